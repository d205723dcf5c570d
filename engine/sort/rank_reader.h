#pragma once
// The ranks of one ORDER BY item (rank_sort.h) for blocks of positions,
// read straight from the item's column (internal to the sort library): the
// column is resolved once, whatever the relation's kind; a block's node ids
// come through the column's own block read (a run of a stored table's rows
// is read in place) and each id's rank, by the item's RankWords::Coding, is
// ORed into the block's words at a shift. No sort key is packed first.
#include <cstdint>

#include "engine/sort/rank_sort.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::sort {

class ItemRankReader {
 public:
  static constexpr std::uint64_t kBlock = 1024;

  // nullable: the column's null flags are read (else every row reads as
  // its node id); shift below 64.
  ItemRankReader(const Relation& relation, std::uint16_t column, bool nullable, const RankWords::Coding& coding,
                 unsigned shift);

  // How Add stores a row's rank, shifted: ORed into its word, as the word,
  // or as the word with the row's position added (first + the row's index).
  enum Store : std::uint8_t { kOr, kSet, kSetAbove };

  // Stores the rank of each of rows[0, count) (count at most kBlock, scan
  // as the block reads take it) into words[0, count); false when a row
  // holds a node id without a rank (the words are then not all written).
  bool Add(const std::uint64_t* rows, std::uint64_t count, ScanType scan, Store store, std::uint64_t first,
           std::uint64_t* words) const {
    return add_(*this, rows, count, scan, store, first, words);
  }

  const void* column;
  bool nullable;
  RankWords::Coding coding;
  unsigned shift;

 private:
  using AddFunction = bool (*)(const ItemRankReader&, const std::uint64_t*, std::uint64_t, ScanType, Store,
                               std::uint64_t, std::uint64_t*);
  AddFunction add_;
};

}  // namespace qor::zo::engine::sort
