#pragma once
// ORDER BY by packed ranks (internal to the sort library): the whole
// order without a key map, where each item's node ids can be ranked once.
//
// An item's ranks come from its dictionary: a node id is its own rank when
// the keys ascend with the values (KeysInValueOrder) and the type has no
// two distinct values that compare equal (64-bit integers, dates, times,
// timestamps, intervals); otherwise the dictionary is walked once in its
// value order (when its key bound is at most 4 rows + 2^16) and each key
// ranked by its place, provided every value compares strictly after the
// one before it by the item's comparison. A null ranks after every value with sort mode
// non-zero and before every value with sort mode 0; a descending item
// reverses its ranks, nulls included. The ranks of the items are packed,
// first item highest, above the row's position into one word per row,
// when the bits fit in 64; the words are radix sorted by the rank bits
// (stable, so equal keys keep their positions' order) on the context's
// threads, and each word's position becomes its row id.
//
// This gives the order of the general sort exactly: distinct node ids of
// an item get distinct ranks in the comparator's order of their values, so
// the packed ranks order as the comparator orders the keys, and equal keys
// by position. Where an item cannot be ranked so, or a row holds a node id
// without a rank, nothing is made and the general sort serves.
//
// The sorted words are kept: a reader of the order's node ids in a sort
// column (a window over the order) has them decoded from the ranks instead
// of reading the base's rows in the new order, and a reader of where the
// first items' values change (a window's partitions and peer groups) has
// that from the ranks of neighbouring words alone.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/exec/context.h"
#include "engine/sort/sort_key_order.h"
#include "engine/sort/sort_key_scan.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::sort {

struct RankSortInput {
  const Context& context;
  void* heap;
  const Relation& relation;
  const qor::vector<std::uint16_t>& columns;
  const SortKeyLayout& layout;
  std::uint64_t key_words;
  const std::uint64_t* row_ids;  // null: position p is row p
  std::uint64_t rows;
  const qor::vector<ItemOrder>& orders;
  const qor::vector<std::int32_t>& value_types;
  std::uint8_t sort_mode;
  std::uint32_t threads;
};

// Whether ORDER BY tries ranks before the general sort (on unless a test
// turned it off to compare the two).
bool RankedOrderEnabled() noexcept;
void EnableRankedOrder(bool enabled) noexcept;

class RankedOrder {
 public:
  explicit RankedOrder(void* heap);
  ~RankedOrder();
  RankedOrder(const RankedOrder&) = delete;
  RankedOrder& operator=(const RankedOrder&) = delete;

  // Fills row_order with the row id of every position in the items' order
  // and returns true; returns false, row_order untouched, where ranks
  // cannot serve. Follows the context's cancellation.
  bool Make(const RankSortInput& input, OrderedRows& row_order);
  // After a Make that returned true: the node ids of positions [first,
  // first + count) in a column of the items (kNullNodeID for a null); false
  // for another column.
  bool NodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;
  // After a Make that returned true: where the ranks of the first items
  // change, for columns that are those items (OrderProducer::Changes).
  bool Changes(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first, std::uint64_t count,
               std::uint64_t* bits) const;

  struct Item;

 private:
  void* heap_;
  qor::vector<Item> items_;
  qor::vector<std::uint16_t> columns_;
  OrderedRows words_;  // sorted (ranks << position_bits_) | position
  unsigned position_bits_ = 0;
};

// The items' ranks packed above each row's position into one word, as the
// ranked sort packs them, for passes that read the words of a range of
// positions without sorting them all.
class RankWords {
 public:
  explicit RankWords(void* heap);
  ~RankWords();
  RankWords(const RankWords&) = delete;
  RankWords& operator=(const RankWords&) = delete;

  // Ranks every item; false where ranks cannot serve (an item that cannot
  // be ranked, more than 64 bits).
  bool Init(const RankSortInput& input);
  // Ranks every item, whatever the bits of their ranks together; false
  // where an item cannot be ranked. Coding then serves, Pack does not.
  bool InitItems(const RankSortInput& input);
  // How a node id of an item becomes its rank in the item's direction
  // (the rank a packed word holds): a null has null_rank; another id v
  // below bound has (value ^ flip) + offset, where value is v itself
  // (table null) or table[v] (table[bound] too is readable); a value of
  // kNoRank, or an id at or beyond bound, has no rank.
  struct Coding {
    const std::uint32_t* table;
    std::uint64_t bound;
    std::uint64_t flip;  // 0 ascending, all ones descending
    std::uint64_t offset;
    std::uint64_t null_rank;
  };
  static constexpr std::uint32_t kNoRank = ~std::uint32_t{0};
  Coding CodingOf(std::size_t item) const noexcept;
  unsigned PositionBits() const noexcept { return position_bits_; }
  // The shift of an item's ranks above the position bits.
  unsigned ShiftOf(std::size_t item) const noexcept;
  // The bits of an item's ranks.
  unsigned BitsOf(std::size_t item) const noexcept;
  // The words of positions [first, end) into out[0, end - first) on the
  // calling thread; false when a row holds a node id without a rank.
  // Follows the context's cancellation.
  bool Pack(const RankSortInput& input, std::uint64_t first, std::uint64_t end, std::uint64_t* out) const;

 private:
  friend class RankedOrder;
  qor::vector<RankedOrder::Item> items_;
  unsigned position_bits_ = 0;
};

}  // namespace qor::zo::engine::sort
