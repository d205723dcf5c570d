#pragma once
// Grouping the rows of an ORDER BY by packed sort key (internal to the
// sort library). A scan body owns one key map of the chosen key-map kind
// and one SortKeyRows record per distinct key it met; the map's value of a
// key is its record's index. The row positions (indexes into the vector of
// visible row ids) of one key form a chain through a row-link vector that
// all bodies share: entry p names the next position with the same key, -1
// ends the chain.
//
// A leaf scans one contiguous range of positions in blocks of 64 rows: the
// block's keys are packed column by column, then each row finds or inserts
// its key (a row whose key equals the previous row's skips the map) and
// joins the end of its key's chain, so a chain lists ascending positions.
// Join merges the body with fewer records into the other and keeps every
// chain in ascending positions: the lower range's part of a chain comes
// first whichever body receives the merge, so equal keys keep the input
// order however the scan was split.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

#include "engine/exec/context.h"
#include "engine/keys/agg_hasher.h"
#include "engine/keys/array_map.h"
#include "engine/keys/hopscotch_map.h"
#include "engine/keys/key_layout.h"
#include "engine/keys/key_scan.h"
#include "engine/keys/result_cache.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::sort {

inline constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};
// Rows (or ranks) an ORDER BY handles between two cancellation checks; a
// multiple of the 64-row block.
inline constexpr std::uint64_t kCheckRows = 16384;

// One distinct key: the first and last position of its chain and its rows.
struct SortKeyRows {
  std::uint64_t first;
  std::uint64_t last;
  std::uint64_t count;
};

using SortKeyField = KeyField;
using SortKeyLayout = KeyLayout;

template <class Key>
using SortKeyHashMap = ResultCache::HashMap<Key>;
using SortKeyMaps = ResultCache::Maps;

// Packs the sort keys of positions [p, p + count) (at most one block) into
// block: the rows are row_ids[p ...], or the positions themselves when
// row_ids is null (a sequential read, sequence holding the run).
template <class Source, class Block>
void PackSortKeyBlock(const typename Source::Relation& source, const qor::vector<std::uint16_t>& columns,
                      const SortKeyLayout& layout, const std::uint64_t* row_ids, std::uint64_t p,
                      std::uint64_t count, std::uint64_t* sequence, Block& block) {
  const std::uint64_t* rows = sequence;
  if (row_ids == nullptr) {
    for (std::uint64_t r = 0; r < count; ++r) sequence[r] = p + r;
  } else {
    rows = row_ids + p;
  }
  block.Clear();
  const ScanType consecutive = row_ids == nullptr ? kSequential : kRandom;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    detail::PackArgument<Source>(source, columns[i], layout[i], rows, count, consecutive, block.keys.data());
  }
}

// What every body of one ORDER BY reads.
struct SortKeyScanInput {
  const Context& context;
  void* heap;
  const Relation& relation;
  const qor::vector<std::uint16_t>& columns;
  const SortKeyLayout& layout;
  const std::uint64_t* row_ids;  // null: position p is row p
  std::uint64_t capacity_hint;   // starting slots of an "array" map
  int key_kind;
  std::uint64_t key_words;  // words of a "massive" key
  std::uint64_t* row_links;
};

struct ScanSortKeys {
  explicit ScanSortKeys(const SortKeyScanInput& input);

  // Scans positions [first, end) into this fresh body.
  void Scan(std::uint64_t first, std::uint64_t end);
  // Merges the body of the range right after this body's range into this
  // one (exchanging maps and records first when it holds more records).
  void Join(ScanSortKeys& upper);

  const SortKeyScanInput& input;
  SortKeyMaps map;
  qor::vector<SortKeyRows> records;
};

}  // namespace qor::zo::engine::sort
