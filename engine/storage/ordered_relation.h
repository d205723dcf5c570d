#pragma once
// The rows of another relation in a given order: row i is the base's row
// order[i]; column c is the base's column c. It keeps the base alive and
// starts with no result bitmap (every ordered row visible). Block reads
// translate row by row (kRandom); a kSequential block is read from its first
// row id alone, as the scan type promises its callers.
//
// The order is either given, or made on demand by a producer: the whole
// order on the first read that needs it, once. PrepareFirstRows(n) lets a
// reader of only the first n rows (a TOP over the order) have them without
// the whole order, when the producer can make them for less; they are the
// same rows, in the same order, that the whole order starts with. A
// relation and its references share one order. The heap handle given with
// an order (or a producer) is kept until the order is freed: the orders
// may live on a request's heap that must outlive the request. A row at or
// beyond the row count is refused (0x9020FFFF "invalid row id.").
//
// PreparePartitionFirsts hands a window numbering each partition (the
// values of the order's first items) the first rows of every partition
// instead of the whole order, when its producer can find them for less:
// the rows numbered at most n, their positions in the whole order and
// where partitions and peer groups open among them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/containers.h"
#include "engine/storage/nested_relation.h"

namespace qor::zo::engine {

// A whole order: filled right after allocation, so not zeroed first.
using OrderedRows = std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;

// The first rows of the partitions of an order, as PreparePartitionFirsts
// gives them: ascending positions of the whole order, the base's row at
// each, and per position kOpensPartition and kOpensPeers (a position whose
// key differs from that of the position before it, in the partition's
// columns or in any of the order's columns).
struct PartitionFirsts {
  static constexpr std::uint8_t kOpensPartition = 1;
  static constexpr std::uint8_t kOpensPeers = 2;
  qor::vector<std::uint64_t> positions;
  qor::vector<std::uint64_t> rows;
  qor::vector<std::uint8_t> marks;
};

// How rows are numbered in a partition: by row number, by rank (peers
// share a number, a gap after them) or by dense rank (no gap).
enum class Numbering : std::uint8_t { kRowNumber, kRank, kDenseRank };

class OrderProducer {
 public:
  virtual ~OrderProducer();
  // The base's row ids in order, all of them.
  virtual OrderedRows All() = 0;
  // The first n of them (n below the row count), or an empty vector when
  // that would cost no less than All.
  virtual qor::vector<std::uint64_t> First(std::uint64_t n) = 0;
  // After All: whether the producer holds the node ids of the columns it
  // ordered by, which the relation then keeps it for.
  virtual bool HoldsNodeIds() const { return false; }
  // The node ids (kNullNodeID for a null) of positions [first, first +
  // count) of the order in a column the order was made by; false, nothing
  // written, for another column. Only when HoldsNodeIds; safe from several
  // threads at once.
  virtual bool NodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;
  // Where the values of the given columns change, for a set of columns that
  // is that of the order's first items: bit p - first of bits (first a
  // multiple of 64) is set for each position p of [first, first + count)
  // that is 0 or holds another value than p - 1 in one of them, the others
  // cleared. False, nothing written, for any other set. Only when
  // HoldsNodeIds; safe from several threads at once.
  virtual bool Changes(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first,
                       std::uint64_t count, std::uint64_t* bits) const;
  // Whether the order's items are these columns with these order types
  // (0 ascending, 1 descending, -1 either), in this order.
  virtual bool OrdersBy(const std::uint16_t* columns, const std::int32_t* order_types, std::size_t count) const;
  // Every position whose number, counted from 1 in each partition of the
  // first partition_items items by numbering in the order of the others,
  // is at most n (n >= 1), into out; false, out untouched, when that would
  // cost no less than the whole order. Follows the cancellation of the
  // order.
  virtual bool FirstOfPartitions(std::size_t partition_items, std::uint64_t n, Numbering numbering,
                                 PartitionFirsts* out);
};

class OrderedRelation : public NestedRelation {
 public:
  OrderedRelation(std::shared_ptr<const Relation> base, OrderedRows row_order, std::shared_ptr<void> heap = {});
  // Copies the order.
  OrderedRelation(std::shared_ptr<const Relation> base, const qor::vector<std::uint64_t>& row_order,
                  std::shared_ptr<void> heap = {});
  OrderedRelation(std::shared_ptr<const Relation> base, std::uint64_t rows, std::unique_ptr<OrderProducer> producer,
                  std::shared_ptr<void> heap = {});

  std::uint64_t GetNumAllocatedRows() const override { return state_->rows; }
  std::uint16_t GetNumColumns() const override;
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

  // Makes rows [0, n) readable, by the cheaper of the two ways.
  void PrepareFirstRows(std::uint64_t n) const;
  // True once the whole order is made (or was given).
  bool OrderMade() const noexcept { return state_->all_ready.load(std::memory_order_acquire); }
  // OrderProducer::OrdersBy; false once the order is made.
  bool OrdersBy(const std::uint16_t* columns, const std::int32_t* order_types, std::size_t count) const;
  // OrderProducer::FirstOfPartitions, while the whole order is not made;
  // false, out untouched, otherwise. The whole order is not made by it.
  bool PreparePartitionFirsts(std::size_t partition_items, std::uint64_t n, Numbering numbering,
                              PartitionFirsts* out) const;
  const std::shared_ptr<const Relation>& Base() const noexcept { return base_; }
  // The whole order (made now when it is not yet).
  const OrderedRows& RowOrder() const;
  // The node ids of rows [first, first + count) in column, as a block read
  // of them gives them, taken from what the order was made from when its
  // producer holds them (the whole order is made first); false, nothing
  // written, when it does not (read them through the base then).
  bool ReadOrderedNodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count, std::uint64_t* out) const;
  // The same for where the values of a set of columns change
  // (OrderProducer::Changes).
  bool ReadOrderChanges(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first,
                        std::uint64_t count, std::uint64_t* bits) const;

 private:
  struct State {
    std::shared_ptr<void> heap;  // freed after everything below
    std::uint64_t rows = 0;
    std::mutex mutex;
    std::unique_ptr<OrderProducer> producer;
    OrderedRows all;
    qor::vector<std::uint64_t> first;
    std::atomic<bool> all_ready{false};
    std::atomic<std::uint64_t> first_ready{0};
  };
  OrderedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<State> state);
  // The ids of rows [0, end).
  const std::uint64_t* RowsBelow(std::uint64_t end) const;

  std::shared_ptr<const Relation> base_;
  std::shared_ptr<State> state_;
};

}  // namespace qor::zo::engine
