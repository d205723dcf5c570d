// The star join driver: set-up and the dimension phase. Per dimension the
// key is translated into fact keys (one dictionary walk per key pair, and a
// compound key map for a compound key), the dimension rows are listed per
// fact key and the duplicate limit is applied, before any fact row is read.
#include "engine/join/star_join.h"

#include <cstdarg>
#include <cstdio>

#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/join/compound_key_scan.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/fact_to_dim_map.h"
#include "engine/join/join_passes.h"
#include "engine/join/star_join_state.h"
#include "engine/storage/dictionary_key_slots.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace join {

// Formats into a fixed buffer, so a line longer than 127 characters is cut off, not refused.
void Trace(const Context& context, const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  FunctionUtil::LogAnalysis(context.GetSessionInfo(), qor::basic_string<char>(buffer));
}

void ThrowMaxDuplicates() { throw Exception(kMaxDuplicatesError, "Join result exceeds max duplicates."); }

// Only bit 1 is cleared and only bit 0 is tested, so the order of the steps cannot change the
// outcome. Full, Right, Left (3, 2, 1) becomes Left, Right, Left (1, 2, 1): the Right at index 1
// clears bit 1 of the Full before it, and the last Left has bit 0 and clears nothing.
JoinParams NormalizeJoinParams(const JoinParams& params) {
  JoinParams normal = params;
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if ((normal[i].join_type & 1) != 0) continue;
    for (std::size_t j = 0; j < i; ++j) normal[j].join_type &= static_cast<std::uint8_t>(~2u);
  }
  return normal;
}

namespace {

// Refuses what the join cannot read: no dimension, a dimension without a
// condition, a condition without key pairs or with a column outside its
// relation.
void CheckInputs(const Relation& fact, const JoinInputs& dimensions, const JoinParams& params) {
  if (dimensions.empty()) throw Exception(error::kBadState, "a star join needs at least one dimension.");
  if (params.size() < dimensions.size()) throw Exception(error::kBadState, "a join condition is missing.");
  for (std::size_t i = 0; i < dimensions.size(); ++i) {
    // Must come before the column check below, which dereferences the dimension.
    if (!dimensions[i]) throw Exception(error::kBadState, "a dimension relation is missing.");
    // The dimension phase reads columns[0] without a test of its own and relies on this.
    if (params[i].columns.empty()) throw Exception(error::kBadState, "a join condition has no key column.");
    for (const JoinColumnPair& pair : params[i].columns) {
      if (pair.left_column >= fact.GetNumColumns() || pair.right_column >= dimensions[i]->GetNumColumns()) {
        throw Exception(error::kBadState, "invalid join column.");
      }
    }
  }
}

// Keeps the order of the pairs, so entry j of the fact list and entry j of the dimension list
// belong to the same key pair.
qor::vector<std::uint16_t> Columns(const JoinParam& param, bool left, const qor::allocator<void>& allocator) {
  qor::vector<std::uint16_t> columns{qor::allocator<std::uint16_t>(allocator.heap())};
  columns.reserve(param.columns.size());
  for (const JoinColumnPair& pair : param.columns) columns.push_back(left ? pair.left_column : pair.right_column);
  return columns;
}

}  // namespace

// The fact parameter is moved into the member of the same name, so later reads go through
// this->fact. dup_strides has one entry more than there are dimensions; that last entry stays 1,
// so that the fact phase can multiply from the end: level counts 2 and 3 give {2, 3, 1}, then {6,
// 3, 1}.
StarJoinState::StarJoinState(const Context& context, std::shared_ptr<const Relation> fact, const JoinInputs& dimensions,
                             JoinParams params, std::uint64_t min_grain, const FastPaths& paths)
    : context(context),
      fact(std::move(fact)),
      dimensions(dimensions),
      params(std::move(params)),
      min_grain(min_grain == 0 ? 1 : min_grain),
      paths(paths),
      threads(context.GetNumThreads() == 0 ? 1 : context.GetNumThreads()),
      allocator(context.GetAllocator()),
      max_rs(GetNotUniqueJoinMaxRS()),
      fact_rows(this->fact->GetNumAllocatedRows()),
      fact_slots(qor::allocator<KeySlots>(allocator.heap())),
      fact_key_count(dimensions.size(), 0, qor::allocator<std::uint64_t>(allocator.heap())),
      max_duplicates(dimensions.size(), 0, qor::allocator<std::uint64_t>(allocator.heap())),
      compound_map(qor::allocator<CompoundMap>(allocator.heap())),
      compound_ids(dimensions.size(), nullptr, qor::allocator<std::shared_ptr<const Column>>(allocator.heap())),
      fact_nid_to_dim_rids(qor::allocator<FactDimRows>(allocator.heap())),
      tmp_delta_row_ids(qor::allocator<qor::vector<std::uint64_t>>(allocator.heap())),
      dim_row_counts(qor::allocator<qor::vector<std::uint64_t>>(allocator.heap())),
      rs_bitmaps(qor::allocator<BaseDynamicBitmap>(allocator.heap())),
      dup_strides(dimensions.size() + 1, 1, qor::allocator<std::uint64_t>(allocator.heap())) {
  const std::size_t n = dimensions.size();
  // A dimension with a single key column keeps its default-made map, so that every per-dimension
  // vector can be indexed by i.
  compound_map.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    fact_slots.emplace_back(qor::allocator<char>(allocator.heap()));
    fact_nid_to_dim_rids.emplace_back(qor::allocator<ElementOfFactNidToDimRid>(allocator.heap()));
    tmp_delta_row_ids.emplace_back(qor::allocator<std::uint64_t>(allocator.heap()));
    dim_row_counts.emplace_back(qor::allocator<std::uint64_t>(allocator.heap()));
  }
  fact_rows_bitmap = this->fact->GetResultBitmap();
  if (fact_rows_bitmap) {
    // The fact phase weighs this count against the bitmap's words to choose the single pass, and
    // against the number of keys to decide on counting rows per key.
    fact_visible_rows = BaseDynamicBitmap::count(fact_rows_bitmap->data(), fact_rows_bitmap->size(),
                                                 static_cast<std::int32_t>(threads));
    // Only a bitmap of exactly the fact's rows, every bit set, shows every
    // row: the rows past a shorter one are hidden.
    if (paths.no_bitmap && fact_rows_bitmap->size() == fact_rows && fact_visible_rows == fact_rows) {
      // From here on a null bitmap means that no fact row is hidden, which lets the fact phase
      // return a result without a bitmap.
      fact_rows_bitmap.reset();
    }
  }
}

// With 8 threads and a min_grain of 1,048,576, 10,000,000 rows give parts of 1,250,000; 4,000,000
// rows would give 500,000 and are raised to 1,048,576.
std::uint64_t StarJoinState::RowGrainOf(std::uint64_t rows) const { return RowGrain(rows, threads, min_grain); }

// Fills, for each dimension, the state that the fact phase reads: the number of fact keys, the
// dimension rows listed per fact key, the first delta rows and the longest list. Dimensions run
// one after the other because they share dim_to_fact_nid and link.
void RunDimensionPhase(StarJoinState& s) {
  const Relation& fact = *s.fact;
  DimToFactNodeIds dim_to_fact_nid{qor::allocator<char>(s.allocator.heap())};
  qor::vector<std::uint64_t> link{qor::allocator<std::uint64_t>(s.allocator.heap())};
  for (std::size_t i = 0; i < s.dimensions.size(); ++i) {
    const Relation& dimension = *s.dimensions[i];
    const JoinParam& param = s.params[i];
    Trace(s.context, "{Join: {iteration: %zu, state: start dim}}", i);
    s.context.ThrowIfCanceled();
    // A compound dimension hands this on without filling it, so entries of the dimension before
    // must not remain.
    dim_to_fact_nid.fact.clear();
    qor::vector<DimToFactNodeIds> key_dim_to_fact_nids{qor::allocator<DimToFactNodeIds>(s.allocator.heap())};
    if (param.columns.size() < 2) {
      const JoinColumnPair pair = param.columns[0];
      const std::shared_ptr<Dictionary> fact_dictionary = GetDictionary(fact, pair.left_column);
      const std::shared_ptr<Dictionary> dimension_dictionary = GetDictionary(dimension, pair.right_column);
      KeySlots& fact_slots = s.fact_slots[i];
      BuildKeySlots(*fact_dictionary, fact_slots);
      // Sparse keys are numbered by slot, so the lists need one entry per slot instead of one per
      // node id of the column.
      s.fact_key_count[i] = fact_slots.Sparse() ? fact_slots.Count() : fact.GetNumKeys(pair.left_column);
      s.fact_nid_to_dim_rids[i].resize(static_cast<std::size_t>(s.fact_key_count[i]));
      CreateDimToFactNodeId(s.context, *fact_dictionary, *dimension_dictionary, dim_to_fact_nid);
      // Has to follow the translation, whose fact keys it turns into slots, and precede
      // MakeFactToDimMap, because the lists were sized by slot.
      if (fact_slots.Sparse()) ToFactSlots(s.context, fact_slots, dim_to_fact_nid);
      Trace(s.context, "{Join: {iteration: %zu, dim_to_fact_nid.size(): %zu}}", i,
            static_cast<std::size_t>(dim_to_fact_nid.fact.size()));
    } else {
      const std::size_t p = param.columns.size();
      const qor::vector<std::uint16_t> fact_columns = Columns(param, true, s.allocator);
      const qor::vector<std::uint16_t> dimension_columns = Columns(param, false, s.allocator);
      qor::vector<std::shared_ptr<Dictionary>> fact_dictionaries;
      qor::vector<std::shared_ptr<Dictionary>> dimension_dictionaries;
      for (std::size_t j = 0; j < p; ++j) {
        fact_dictionaries.push_back(GetDictionary(fact, fact_columns[j]));
        dimension_dictionaries.push_back(GetDictionary(dimension, dimension_columns[j]));
        // All p elements exist before the parallel loop starts, so the vector does not grow while
        // tasks hold references into it.
        key_dim_to_fact_nids.emplace_back(qor::allocator<char>(s.allocator.heap()));
      }
      // One dictionary walk per key pair, one thread requested per pair.
      qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, p, 1), [&](const auto& range) {
        for (std::size_t j = range.begin(); j != range.end(); ++j) {
          // Each task writes element j alone, so the walks need no lock.
          CreateDimToFactNodeId(s.context, *fact_dictionaries[j], *dimension_dictionaries[j], key_dim_to_fact_nids[j]);
        }
      });
      Trace(s.context, "{Join: {iteration, %zu, dim_to_fact_nid.size(): %zu}}", i,
            static_cast<std::size_t>(dim_to_fact_nid.fact.size()));
      CompoundMap empty = CompoundMap::Create(s.context, s.allocator, dimension, dimension_columns, fact, fact_columns);
      // Needs the finished translation of every key pair, and takes over the map created above.
      s.compound_map[i] = ScanCompoundKey(s.context, s.allocator, dimension, dimension_columns, key_dim_to_fact_nids,
                                          std::move(empty), s.min_grain);
      Trace(s.context, "{Join: {iteration: %zu, compound_map.Size(): %zu, status: created}}", i,
            static_cast<std::size_t>(s.compound_map[i].Size()));
      // Read only after the scan, when the map has its final size. Compound ids run from 0 to
      // Size() - 1, and Size() itself stands for no id, so the lists need exactly this many
      // entries.
      s.fact_key_count[i] = s.compound_map[i].Size();
      s.fact_nid_to_dim_rids[i].resize(static_cast<std::size_t>(s.fact_key_count[i]));
    }
    // The delta rows stored here are not final: for Right and Full the fact phase appends the rows
    // of lists that no surviving fact row uses.
    MakeFactToDimMap(s.context, dimension, s.fact_key_count[i], param, dim_to_fact_nid, s.compound_map[i],
                     key_dim_to_fact_nids, link, s.fact_nid_to_dim_rids[i], s.tmp_delta_row_ids[i], s.min_grain);
    Trace(s.context, "{Join: {iteration: %zu, fact_nid_to_dim_rids.size(): %zu, tmp_delta_row_ids.size(): %zu}}", i,
          static_cast<std::size_t>(s.fact_nid_to_dim_rids[i].size()),
          static_cast<std::size_t>(s.tmp_delta_row_ids[i].size()));
    // Starts at 1 so that a dimension whose lists are all empty still gets one level bitmap in the
    // fact phase. List sizes 0, 3 and 1 give 3 levels.
    std::uint64_t most = 1;
    for (const ElementOfFactNidToDimRid& element : s.fact_nid_to_dim_rids[i]) most = std::max(most, element.size());
    s.max_duplicates[i] = most;
    // A list of exactly max_rs rows passes. Throwing here comes before the fact phase allocates
    // one bitmap over all fact rows per level.
    if (most > s.max_rs) ThrowMaxDuplicates();
    // Set by one dimension and not cleared by the next: a single key with several rows anywhere
    // rules out the one pass for all dimensions.
    if (most > 1) s.any_duplicates = true;
    Trace(s.context, "{Join: {iteration: %zu, state: end dim}}", i);
  }
}

// The checks come before the state is built, since its constructor already dereferences the fact,
// and the fact is moved only after its last use here. Errors of either phase leave through the
// same handler.
std::shared_ptr<const Relation> JoinWithGrain(const Context& context, std::shared_ptr<const Relation> fact,
                                              const JoinInputs& dimensions, const JoinParams& params,
                                              std::uint64_t min_grain, const FastPaths& paths) {
  try {
    if (!fact) throw Exception(error::kBadState, "the fact relation is missing.");
    CheckInputs(*fact, dimensions, params);
    // Both phases see only the normalised types, so a bit 1 cleared here yields no delta rows for
    // that dimension.
    StarJoinState state(context, std::move(fact), dimensions, NormalizeJoinParams(params), min_grain, paths);
    RunDimensionPhase(state);
    // Runs last and once per state: it moves the lists, slots and compound maps out into the join
    // maps of the result.
    return RunFactPhase(state);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Join");
  }
}

}  // namespace join

std::shared_ptr<const Relation> Join(const Context& context, std::shared_ptr<const Relation> fact,
                                     const JoinInputs& dimensions, const JoinParams& params) {
  return join::JoinWithGrain(context, std::move(fact), dimensions, params, join::kMinRowGrain);
}

}  // namespace qor::zo::engine
