/*
 * Answers an aggregation request by the first road that accepts it: a bare row count, integer
 * sums, exact sums, a pass by fact key and last the general plan, whose key width picks the
 * template instance to run. A road declines by returning null, so the next one is tried with the
 * same inputs. The order counts, because the parameters are rewritten in place after the row count
 * test, and because a declining road may already have written the log entry. Errors gather their
 * trail names in the catch blocks on the way out.
 */
#include "engine/agg/aggregation.h"

#include <algorithm>
#include <atomic>

#include "engine/agg/aggregation_by_fact_key.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/agg/instance_names.h"
#include "engine/agg/integer_sums.h"
#include "engine/agg/partial_sums.h"
#include "engine/agg/value_bounds.h"
#include "engine/agg/wide_sums.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine {

// The checks throw inside the try, so a refused pair leaves with this function's name on its
// trail. For example, Sum over kString breaks out of the switch to the last throw, while
// PercentileCont over the same text gives kDecimal.
std::int32_t GetResultType(std::uint8_t agg_type, std::int32_t arg_type) {
  try {
    const bool text =
        arg_type == type_code::kString || arg_type == type_code::kString8 || arg_type == type_code::kString9;
    const bool numeric =
        arg_type == type_code::kInt64 || arg_type == type_code::kDouble || arg_type == type_code::kDecimal;
    // Must come before the switch: Count never looks at arg_type and Max hands it back as it is,
    // so a code outside the table would otherwise pass for them.
    if (arg_type < 0 || arg_type >= type_code::kNumCodes)
      throw Exception("invalid aggregation operator for this type.");
    switch (agg_type) {
      case agg_type::kSum:
        if (numeric || arg_type == type_code::kInterval) return arg_type;
        break;
      case agg_type::kSumsq:
        if (numeric) return arg_type;
        break;
      case agg_type::kCount: return type_code::kInt64;
      case agg_type::kMax:
      case agg_type::kMin:
      case agg_type::kFirst:
      case agg_type::kMode:
      case agg_type::kPercentileDisc: return arg_type;
      case agg_type::kPercentileCont:
        if (numeric || text) return type_code::kDecimal;
        break;
      default: break;
    }
    throw Exception("invalid aggregation operator for this type.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetResultType");
  }
}

namespace agg {

namespace {

// Completes the plan before running it: the key layout, the number of key words and the array size
// are set here, and the workers' template instance is then chosen from the key's bits.
std::shared_ptr<NormalRelation> RunPlan(Plan& plan) {
  try {
    // Both callbacks take a position in plan.group_by, not a column id; the second one translates
    // it itself.
    const std::uint64_t bits = keys::GetCompressParams(
        plan.group_by.size(), plan.bit_widths, plan.bit_offsets, plan.null_bits,
        [&](std::size_t i) { return keys::GetBitWidth(plan.relation, plan.group_by, i); },
        [&](std::size_t i) { return plan.relation.HasNullValue(plan.group_by[i]); });
    plan.num_key_words = keys::KeyWords(bits);
    // The cap keeps the shift defined, since shifting a 64-bit one by 64 or more is not. 10 key
    // bits give 1024 slots, no key bits give 1, and 70 bits give 2^63.
    plan.array_slots = bits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << bits;
    // The last argument suppresses a second analysis-log entry when a fast path wrote one before
    // it gave up.
    switch (keys::GetGroupingType(plan.context, bits, "Aggregation", !plan.logged)) {
      case keys::kArray: return RunAggregationOfKind<keys::kArray>(plan);
      case keys::kFixed64: return RunAggregationOfKind<keys::kFixed64>(plan);
      case keys::kFixed128: return RunAggregationOfKind<keys::kFixed128>(plan);
      case keys::kFixed192: return RunAggregationOfKind<keys::kFixed192>(plan);
      case keys::kFixed256: return RunAggregationOfKind<keys::kFixed256>(plan);
      case keys::kFixed320: return RunAggregationOfKind<keys::kFixed320>(plan);
      default: return RunAggregationOfKind<keys::kMassive>(plan);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::Aggregation::operator()");
  }
}

// Row counts alone, without group-by columns, outside the merge phase: each
// is the number of live rows, counted from the row bitmap, so no row is
// grouped or read.
bool CountsEveryRow(std::uint8_t mode, const Relation& input, const qor::vector<std::uint16_t>& group_by,
                    const AggregationParams& aggregates) {
  const std::int32_t kind = input.GetKind();
  // Mode 1 must give no row for an empty input, whereas the count road appends its row regardless.
  // An empty aggregate list is refused here because the loop below would accept it without a
  // single test.
  if (mode == 1 || !group_by.empty() || aggregates.empty() || kind < Relation::kNormal || kind > Relation::kJoined) {
    return false;
  }
  for (const AggregationParam& p : aggregates) {
    if (p.agg_type != agg_type::kCount || p.agg_kind != agg_kind::kEveryRow) return false;
  }
  return true;
}

// The count sees a cancel where the general road does: before the first
// chunk of rows its worker scans or, without rows, where the result is
// built; the error leaves with the names it leaves with there on one
// thread.
void ThrowIfCanceledAsGeneralRoad(const Context& context, const Relation& input, int map_kind) {
  try {
    context.ThrowIfCanceled();
  } catch (...) {
    const int kind = input.GetKind();
    // Without allocated rows no chunk is scanned, so the trail is that of building the result. The
    // names run from the innermost to the outermost, and the number passed along must match the
    // array's length.
    if (input.GetNumAllocatedRows() == 0) {
      const std::string names[] = {
          InstanceNameOf(kind, map_kind, "qor::zo::engine::agg::BuildWorker<", true, "operator()"), "qor::parallel_for",
          "qor::zo::engine::agg::Aggregation::operator()"};
      RethrowWithTrails(names, 3);
    }
    const char* const prefix = "qor::zo::engine::agg::AggregateWorker<";
    const std::string names[] = {InstanceNameOf(kind, map_kind, prefix, false, "Execute"),
                                 InstanceNameOf(kind, map_kind, prefix, false, "operator()"), "qor::parallel_reduce",
                                 "qor::zo::engine::agg::Aggregation::operator()"};
    RethrowWithTrails(names, 4);
  }
}

// The definition is made before the cancel check, so an error in it wins over a cancel. With no
// live rows the result is still one row, holding 0.
std::shared_ptr<NormalRelation> CountEveryRow(const Context& context, const Relation& input,
                                              const qor::vector<std::uint16_t>& group_by,
                                              const AggregationParams& aggregates, std::uint8_t mode) {
  const Definition definition = CreateResultDefinition(context, input, group_by, aggregates, mode);
  // The analysis log gets the entry of the general road: no key bits.
  ThrowIfCanceledAsGeneralRoad(context, input, keys::GetGroupingType(context, 0, "Aggregation"));
  const auto rows = static_cast<std::int64_t>(
      CountRows(input, static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads()))));
  auto result = std::make_shared<NormalRelation>(definition, context.GetHeap());
  // There are no group-by columns, so aggregate c is column c, and the one count serves them all.
  for (std::uint16_t c = 0; c < aggregates.size(); ++c) result->AppendValue<std::int64_t>(c, rows);
  return result;
}

// The joined relation whose dimension columns among the columns read
// (group-by and aggregate columns) read by fact key, or null.
std::shared_ptr<const Relation> KeyedJoinReads(const Relation& input, const qor::vector<std::uint16_t>& group_by,
                                               const AggregationParams& aggregates) {
  if (input.GetKind() != Relation::kJoined) return nullptr;
  qor::vector<std::uint16_t> columns(group_by);
  for (const AggregationParam& p : aggregates) {
    // A row count reads no column, so its agg_column must not influence which reads are keyed.
    if (p.agg_type != agg_type::kCount || p.agg_kind != agg_kind::kEveryRow) columns.push_back(p.agg_column);
  }
  return static_cast<const JoinedRelation&>(input).WithKeyedReads(columns);
}

}  // namespace

// True as soon as one plain aggregate folds as kExact and no wide sum takes it over. With
// wide_sums false, an exact fold alone is enough; aggregates of other kinds are passed over.
bool SumsInRowOrder(const Relation& relation, const AggregationParams& aggregates, bool wide_sums) {
  const std::uint64_t rows = relation.GetNumAllocatedRows();
  for (const AggregationParam& p : aggregates) {
    if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) continue;
    const std::int32_t type = relation.GetDataType(p.agg_column);
    if (SumFoldOf(GetDictionary(relation, p.agg_column).get(), type, p.agg_type, rows) == SumFold::kExact &&
        !(wide_sums && WideSumPlanOf(relation, p, 0))) {
      return true;
    }
  }
  return false;
}

std::uint64_t ByKeyRows(const Relation& relation, const qor::vector<std::uint16_t>& group_by,
                        const AggregationParams& aggregates, std::uint32_t folding) {
  // An empty aggregate list is allowed: grouping alone by one column passes the loop below
  // untested.
  if (group_by.size() != 1 || aggregates.size() > 1) return 0;
  for (const AggregationParam& p : aggregates) {
    if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) return 0;
  }
  // 1,000,000 live rows over 8 folding workers give 125,000. With fewer rows than workers the
  // division gives 0, which the workers read as a refusal; a folding of 0 counts as 1.
  return CountRows(relation) / std::max<std::uint32_t>(1, folding);
}

// Writes the pieces of each wide sum into that aggregate's result column. The states must be in
// the order of the aggregates, since state a goes to column keys + a: with 2 keys, the first
// aggregate is column 2.
void AppendWidePieces(NormalRelation& result, std::size_t keys, const AggregationParams& aggregates,
                      const qor::vector<GroupStates>& states, const qor::vector<std::uint64_t>* rows,
                      std::int32_t threads) {
  std::vector<PieceRow> pieces;
  for (std::size_t a = 0; a < states.size(); ++a) {
    if (!states[a].wide_) continue;
    pieces.clear();
    for (const auto& [group, piece] : states[a].wide_->pieces()) {
      // Without a rows list the group number is the row. With rows {4, 9}, group 1 goes to row 9.
      // The entry holds the piece's address, so the states must not change before the append below
      // is done.
      pieces.push_back(PieceRow{rows == nullptr ? group : (*rows)[group], &piece});
    }
    AppendPieceRows(result, keys, aggregates, static_cast<std::uint16_t>(keys + a), states[a].wide_->plan().type,
                    pieces, threads);
  }
}

namespace {

// A count rather than a flag, so that nested or concurrent scopes keep the pass on until the last
// one ends. It is process-wide: aggregations started on other threads meanwhile see it too.
std::atomic<int> g_exact_sums_pass{0};

}  // namespace

ScopedExactSumsPass::ScopedExactSumsPass() noexcept { g_exact_sums_pass.fetch_add(1); }
ScopedExactSumsPass::~ScopedExactSumsPass() { g_exact_sums_pass.fetch_sub(1); }

// Adds no trail name of its own; AggregationWithGrain does that for its callers. Only the general
// plan receives held.
std::shared_ptr<NormalRelation> AggregationUntrailed(const Context& context, const Relation& input,
                                                     qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                                     std::uint8_t mode, std::uint64_t min_grain,
                                                     std::uint64_t steal_rows, const FastPaths& asked_paths,
                                                     TrailedFailure* held) {
  FastPaths paths = asked_paths;
  if (g_exact_sums_pass.load() > 0) paths.wide_sums = false;
  if (CountsEveryRow(mode, input, group_by, aggregates)) {
    return CountEveryRow(context, input, group_by, aggregates, mode);
  }
  // The exact sums' general pass takes the aggregation as asked.
  const qor::vector<std::uint16_t> asked_group_by(group_by);
  // Copied before RewriteParams changes the lists. In mode 0, grouping by {1} with a DISTINCT
  // aggregate over column 3 becomes grouping by {1, 3} with the descriptor dropped, while
  // ExactSums still needs the original request.
  const AggregationParams asked(aggregates);
  const std::uint16_t rewritten = RewriteParams(mode, input, group_by, aggregates);
  // A fast path that leaves an error to the general path (which raises
  // it with its own trail) may have written the analysis-log entry.
  bool logged = false;
  if (paths.integer_sums) {
    if (auto sums = SumsByIntegerForms(context, input, group_by, aggregates, mode, rewritten, paths.split_partials,
                                       &logged)) {
      return sums;
    }
  }
  // ExactSums is not told about the log entry, so it is tried only while none has been written.
  if (!logged) {
    if (auto exact = ExactSums(context, input, asked_group_by, asked, mode, min_grain, steal_rows, paths)) {
      return exact;
    }
  }
  if (paths.by_fact_key && !logged) {
    if (auto by_key = AggregateByFactKey(context, input, group_by, aggregates, mode, rewritten, &logged)) {
      return by_key;
    }
  }
  const qor::allocator<std::uint64_t> alloc(context.GetAllocator());
  // A join's dimension columns read by fact key where that pays.
  const std::shared_ptr<const Relation> keyed = KeyedJoinReads(input, group_by, aggregates);
  // The values go by position and must follow the order of Plan's fields. The two zeros and three
  // empty layouts are placeholders that RunPlan fills in. The local keyed owns the substituted
  // relation and outlives the run.
  Plan plan{context,
            keyed ? *keyed : input,
            group_by,
            aggregates,
            mode,
            rewritten,
            0,
            keys::Layout(alloc),
            keys::Layout(alloc),
            keys::Layout(alloc),
            0,
            std::max<std::uint64_t>(1, min_grain),
            steal_rows,
            logged,
            paths.wide_sums,
            paths.split_partials,
            paths.key_classes,
            paths.groups_by_key,
            held};
  return RunPlan(plan);
}

std::shared_ptr<NormalRelation> AggregationWithGrain(const Context& context, const Relation& input,
                                                     qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                                     std::uint8_t mode, std::uint64_t min_grain,
                                                     std::uint64_t steal_rows, const FastPaths& paths) {
  try {
    return AggregationUntrailed(context, input, std::move(group_by), std::move(aggregates), mode, min_grain,
                                steal_rows, paths);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Aggregation");
  }
}

}  // namespace agg

// Runs with the default grain and steal sizes and the default fast paths; callers that need others
// use AggregationWithGrain.
std::shared_ptr<NormalRelation> Aggregation(const Context& context, const Relation& input,
                                            qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                            std::uint8_t mode) {
  return agg::AggregationWithGrain(context, input, std::move(group_by), std::move(aggregates), mode, agg::kMinRowGrain,
                                   agg::kStealRows);
}

}  // namespace qor::zo::engine
