#pragma once
// The working state of one star join call, shared by its dimension phase
// (star_join.cpp) and its fact phase and assembly (star_join_fact.cpp).
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/key_slots.h"
#include "engine/join/compound_map.h"
#include "engine/join/join_param.h"
#include "engine/join/star_join_inputs.h"
#include "engine/storage/fact_dim_rows.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {
class Column;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

inline constexpr int kMaxDuplicatesError = static_cast<int>(0x80003215u);

struct StarJoinState {
  StarJoinState(const Context& context, std::shared_ptr<const Relation> fact, const JoinInputs& dimensions,
                JoinParams params, std::uint64_t min_grain, const FastPaths& paths);

  const Context& context;
  std::shared_ptr<const Relation> fact;
  const JoinInputs& dimensions;
  JoinParams params;  // normalised
  std::uint64_t min_grain;
  FastPaths paths;
  std::uint32_t threads;
  qor::allocator<void> allocator;
  std::uint64_t max_rs;
  ResultBitmap fact_rows_bitmap;        // absent: every fact row is visible
  std::uint64_t fact_visible_rows = 0;  // the bits set in fact_rows_bitmap
  std::uint64_t fact_rows;              // the fact's allocated rows

  // Per dimension of a single key column, the layout of the fact key
  // column's keys: where they are sparse, every structure by fact key
  // below (the lists, the counts, the marks and the join map) holds one
  // slot per entry, at the key's rank (KeySlots), and fact_key_count is
  // the entries.
  qor::vector<KeySlots> fact_slots;
  qor::vector<std::uint64_t> fact_key_count;
  qor::vector<std::uint64_t> max_duplicates;
  bool any_duplicates = false;
  qor::vector<CompoundMap> compound_map;
  // Per compound dimension whose fact pass read every fact row: each fact
  // row's compound id (the map's Size() for none); else null.
  qor::vector<std::shared_ptr<const Column>> compound_ids;
  qor::vector<FactDimRows> fact_nid_to_dim_rids;
  qor::vector<qor::vector<std::uint64_t>> tmp_delta_row_ids;
  qor::vector<qor::vector<std::uint64_t>> dim_row_counts;
  qor::vector<BaseDynamicBitmap> rs_bitmaps;
  qor::vector<std::uint64_t> dup_strides;
  // The surviving rows per fact key of the last dimension, where its pass
  // counted them.
  ShownRowsPerKey shown;

  std::uint64_t RowGrainOf(std::uint64_t rows) const;
};

// "Join result exceeds max duplicates.".
[[noreturn]] void ThrowMaxDuplicates();

// The dimension phase: the row lists of every dimension.
void RunDimensionPhase(StarJoinState& state);
// The fact phase and the assembly of the result.
std::shared_ptr<const Relation> RunFactPhase(StarJoinState& state);

}  // namespace qor::zo::engine::join
