#pragma once
// The aggregation driver of one relation kind and key-map kind: the parallel
// reduction of the workers over the input rows, the overflow check, the
// result relation and the parallel build of its columns. The kind files
// instantiate it; Aggregation dispatches to them.
//
// Each worker owns an equal share of the rows (one worker takes them all,
// in order, where a Sum must be folded in row order). With a steal step, a
// worker takes its share a step at a time and, once it is done, takes steps
// from the other shares that are not yet done, so a worker that starts late
// or runs slow leaves its rows to the others; the workers, the merges and the
// result stay as they are. Where each group would keep a large state in
// every worker that meets it (KeyClasses, partitioned_aggregation.h), each
// worker reads every row instead and keeps those of its class of keys; once
// every class is done, one of them takes the others in turn.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "engine/agg/aggregation_definition.h"
#include "engine/agg/aggregation_phases.h"
#include "engine/agg/build_worker.h"
#include "engine/agg/merge.h"
#include "engine/agg/node_id_order.h"
#include "engine/agg/partitioned_aggregation.h"
#include "engine/agg/split_partial.h"
#include "engine/agg/wide_sum_steps.h"
#include "engine/base/cpu_resource.h"
#include "engine/base/parallel.h"
#include "engine/base/row_shares.h"
#include "engine/base/settings.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kMinRowGrain = 0x100000;
// The rows a worker takes at a time once it may take rows of other shares.
inline constexpr std::uint64_t kStealRows = 4 * kChunkRows;

// The planning state of one aggregation call.
struct Plan {
  const Context& context;
  const Relation& relation;
  qor::vector<std::uint16_t>& group_by;
  AggregationParams& aggregates;
  std::uint8_t mode;
  std::uint16_t rewritten;
  std::uint64_t num_key_words;
  keys::Layout bit_widths;
  keys::Layout bit_offsets;
  keys::Layout null_bits;
  std::uint64_t array_slots;
  std::uint64_t min_grain = kMinRowGrain;  // the least row range of one worker
  std::uint64_t steal_rows = 0;            // 0: each worker scans its own share only
  bool logged = false;                     // the analysis-log entry of the key-map kind is written
  bool wide_sums = true;                   // FastPaths::wide_sums
  bool split_partials = false;             // FastPaths::split_partials
  KeyClasses key_classes = KeyClasses::kWhereLarge;  // FastPaths::key_classes
  bool groups_by_key = true;                          // FastPaths::groups_by_key
  // Set (ExactSums): a failure of the totals is not raised but held here,
  // and the result returned with its group-by columns built.
  TrailedFailure* held = nullptr;
};

// The aggregation's fast paths, each serving a class of inputs that the
// general path serves too; Aggregation takes each where it applies. Tests
// turn them off to hold each against the general path.
struct FastPaths {
  // Counts and int64 sums over a star join folded per fact key
  // (AggregateByFactKey).
  bool by_fact_key = true;
  // Decimal and double sums through integer forms of their dictionaries'
  // values (SumsByIntegerForms).
  bool integer_sums = true;
  // Not a fast path but the exact sums' own road: the exact Sums and Sumsqs
  // summed by the workers as integers with side sums (wide_sums.h). Off,
  // every exact sum is summed by ExactSums' pass over the rows after an
  // aggregation that takes it as First (partial_sums.h), and Decimal Sums
  // that add exactly in any order as Decimals.
  bool wide_sums = true;
  // Not a fast path: a first phase (mode 0) that a merge follows splits a
  // partial sum that one value cannot hold over rows of its group
  // (partial_sums.h). Off, a first phase gives one row per group, its sums
  // rounded or raising as a whole aggregation's do.
  bool split_partials = false;
  // Where each group's state is large in every worker that meets it, the
  // workers of a large grouped aggregation split the groups, not the rows
  // (SplitsGroups, partitioned_aggregation.h). kEverywhere (tests): in
  // every grouped aggregation of two workers or more that it serves,
  // whatever its size and aggregates.
  KeyClasses key_classes = KeyClasses::kWhereLarge;
  // Where the workers' rows are many against the keys of one group-by
  // column, each group's id is its key (GroupBy::ByKey): no group id is
  // looked up per row, and the workers merge group by group in key order.
  bool groups_by_key = true;
};

// While one lives (on any thread), every aggregation sums its exact sums
// by ExactSums' pass over the rows (FastPaths::wide_sums off), also where
// a plan's aggregation picks its own paths: the reference that the wide
// sums are tested against over data nodes. Same answers, errors and
// trails either way.
class ScopedExactSumsPass {
 public:
  ScopedExactSumsPass() noexcept;
  ~ScopedExactSumsPass();
  ScopedExactSumsPass(const ScopedExactSumsPass&) = delete;
  ScopedExactSumsPass& operator=(const ScopedExactSumsPass&) = delete;
};

// Aggregation whose workers may take row ranges down to min_grain rows, so
// that small inputs split over several workers too; with steal_rows (0:
// none) a worker that is done takes that many rows at a time from the
// others' shares; only the fast paths that paths allows.
std::shared_ptr<NormalRelation> AggregationWithGrain(const Context& context, const Relation& input,
                                                     qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                                     std::uint8_t mode, std::uint64_t min_grain,
                                                     std::uint64_t steal_rows = 0, const FastPaths& paths = FastPaths());

// AggregationWithGrain without the trail name of its own (for an
// aggregation that runs inside another). With held, a failure of the
// totals that the general aggregation meets (total_failure.h) is not
// raised but held there, with its trail, for the caller to rank among its
// own; the result then holds its group-by columns and is not to be
// answered.
std::shared_ptr<NormalRelation> AggregationUntrailed(const Context& context, const Relation& input,
                                                     qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                                     std::uint8_t mode, std::uint64_t min_grain,
                                                     std::uint64_t steal_rows, const FastPaths& paths,
                                                     TrailedFailure* held = nullptr);

// Whether some Sum or Sumsq of the aggregates needs the exact sums
// (SumFold::kExact, value_bounds.h) and reached the driver all the same
// without being summed as a wide sum (wide_sums.h; with wide_sums off, a
// first phase that groups by DISTINCT arguments too): the driver then
// gives every row, in order, to one worker, and no partial sums are merged.
bool SumsInRowOrder(const Relation& relation, const AggregationParams& aggregates, bool wide_sums);

// Appends to result the rows of the pieces beyond the first of the wide
// sums' partials that FinishWideSums split (split_partial.h); rows gives
// a group's result row by its group id (null: the group id).
void AppendWidePieces(NormalRelation& result, std::size_t keys, const AggregationParams& aggregates,
                      const qor::vector<GroupStates>& states, const qor::vector<std::uint64_t>* rows,
                      std::int32_t threads);

// The workers of disjoint classes of keys joined into the one with the
// most groups (the first of those), the others in class order, and each
// freed once joined; the receiver's states are first reserved for every
// group. Each group's state is then copied once and, but for the worker
// being joined, lies in memory once (a tree of joins would copy it at every
// level, and hold both halves beside the grown whole at the last).
template <class Source, int Kind>
std::shared_ptr<AggregateWorker<Source, Kind>> JoinKeyClasses(
    qor::vector<std::shared_ptr<AggregateWorker<Source, Kind>>>& workers, std::uint64_t max_groups) {
  std::shared_ptr<AggregateWorker<Source, Kind>>* largest = nullptr;
  std::uint64_t total = 0;
  for (auto& worker : workers) {
    if (!worker) continue;
    total += worker->GroupCount();
    if (largest == nullptr || worker->GroupCount() > (*largest)->GroupCount()) largest = &worker;
  }
  if (largest == nullptr) return nullptr;
  std::shared_ptr<AggregateWorker<Source, Kind>> root = std::move(*largest);
  // Beyond the group limit the first join that passes it raises the error.
  if (max_groups == 0 || total <= max_groups) {
    try {
      root->ReserveGroups(total);
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "join").c_str());
    }
  }
  for (auto& worker : workers) {
    if (!worker) continue;
    root->join(*worker);
    worker.reset();
  }
  return root;
}

template <class Source, int Kind>
std::shared_ptr<NormalRelation> RunAggregation(const Plan& plan) {
  using Worker = AggregateWorker<Source, Kind>;
  const Context& context = plan.context;
  const std::uint64_t max_groups = GetMaxAggRows();
  const std::uint32_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  // The workers that fold the rows.
  const std::uint32_t folding = SumsInRowOrder(plan.relation, plan.aggregates, plan.wide_sums) ? 1 : threads;
  // A first phase that splits its partials sums its one-sign int64 sums
  // exactly too (WideSumPlanOf).
  const bool split = plan.mode == 0 && plan.split_partials;
  std::mutex build_mutex;
  const qor::vector<std::uint8_t> node_id_order =
      NodeIdOrder(plan.relation, plan.aggregates, context.GetAllocator().heap());
  const WorkerInputs in{
      context,          plan.group_by,  plan.aggregates, plan.relation, plan.num_key_words, plan.bit_widths,
      plan.bit_offsets, plan.null_bits, max_groups,      plan.mode,     plan.array_slots,   folding,
      &build_mutex,     node_id_order,  plan.wide_sums,  split,
      plan.groups_by_key ? ByKeyRows(plan.relation, plan.group_by, plan.aggregates, folding) : 0};
  const std::uint64_t rows = plan.relation.GetNumAllocatedRows();
  std::uint64_t grain = std::max<std::uint64_t>((rows + folding - 1) / folding, plan.min_grain);
  const std::uint32_t pieces = ThreadsForGrain(rows, grain);
  std::shared_ptr<Worker> root;
  bool dense = false;
  if constexpr (Kind == keys::kFixed64) {
    root = AggregatePartitioned<Source, Kind>(in, rows, plan.min_grain, plan.steal_rows, &dense);
  }
  if (!root && rows != 0) {
    CalculateCpuResource grant(pieces);
    grain = GrainForGrant(rows, grain, pieces, grant.GetNumThreads());
    RowShares shares(rows, ThreadsForGrain(rows, grain), plan.steal_rows, context.GetAllocator().heap());
    const bool steal = plan.steal_rows != 0;
    // Where a group's state in every worker that meets it would be large,
    // the workers split the groups by classes of their keys instead, one
    // class per share (0: the rows are split); a worker is made to see.
    std::shared_ptr<Worker> probe;
    std::uint32_t classes = 0;
    if (SplitsGroups(in, rows, shares.size(), plan.key_classes)) {
      // A worker that cannot be made here raises its error in the
      // reduction, as the row shares' workers do.
      try {
        probe = std::make_shared<Worker>(in);
      } catch (...) {
      }
      if (probe && (plan.key_classes == KeyClasses::kEverywhere || probe->HoldsLargeGroups()) &&
          probe->TakesListedRows()) {
        classes = shares.size();
      }
    }
    // The key classes' workers by their first class, joined once they are
    // all done (JoinKeyClasses).
    qor::vector<std::shared_ptr<Worker>> class_workers(
        classes, nullptr, qor::allocator<std::shared_ptr<Worker>>(context.GetAllocator().heap()));
    root = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, shares.size(), 1), std::shared_ptr<Worker>(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const std::shared_ptr<Worker>&) {
          const auto own = static_cast<std::uint32_t>(range.begin());
          if (classes != 0) {
            // Each key class once, every row read for it; one worker takes
            // the classes of its range, kept to be joined after the
            // reduction.
            std::shared_ptr<Worker> worker = own == 0 ? std::move(probe) : std::make_shared<Worker>(in);
            if (own != 0) worker->TakesListedRows();
            for (std::uint64_t c = range.begin(); c != range.end(); ++c) {
              (*worker)(oneapi::tbb::blocked_range<std::uint64_t>(0, rows), static_cast<std::uint32_t>(c), classes);
            }
            worker->results();
            class_workers[own] = std::move(worker);
            return std::shared_ptr<Worker>();
          }
          std::uint32_t at = own;
          std::uint64_t first = 0;
          std::uint64_t end = 0;
          // A leaf that starts once its own share is taken makes no worker:
          // the workers that took it run until every share is done.
          if (!shares.Take(own, &at, false, &first, &end)) return std::shared_ptr<Worker>();
          std::shared_ptr<Worker> worker;
          try {
            // The first share's worker may have been made to see whether
            // the groups split.
            worker = own == 0 && probe ? std::move(probe) : std::make_shared<Worker>(in);
            do {
              (*worker)(oneapi::tbb::blocked_range<std::uint64_t>(first, end));
            } while (shares.Take(own, &at, steal, &first, &end));
            // The counts are folded here, on the leaf's thread, rather than
            // one merge after another.
            worker->results();
          } catch (...) {
            shares.Stop();
            throw;
          }
          return worker;
        },
        [](std::shared_ptr<Worker> lower, std::shared_ptr<Worker> upper) {
          if (!upper) return lower;
          if (!lower) return upper;
          // The worker with more groups receives the other; a tie keeps the left.
          if (upper->GroupCount() > lower->GroupCount()) lower.swap(upper);
          lower->join(*upper);
          return lower;
        });
    probe.reset();
    if (classes != 0) root = JoinKeyClasses<Source, Kind>(class_workers, max_groups);
  }
  // Without rows a bare worker (no chunk buffers) gives the result.
  if (!root) root = std::make_shared<Worker>(in, false);
  // A cancel during the workers' merges ends the request here (without
  // rows, where the result is built, as before).
  if (rows != 0) context.ThrowIfCanceled();
  // The failures of the totals, of which the first is raised
  // (total_failure.h): a checked fold's overflow, the exact sums' totals,
  // each rounded once (a first phase's partial that one value cannot hold
  // is split where no other aggregate would take its rows), and the
  // DISTINCT columns' totals as the result is built.
  const bool splits = split && SplitsPartials(plan.aggregates);
  TotalFailure failure;
  bool overflowed = false;  // a checked fold's: it comes before any later aggregate's failure
  for (std::size_t a = 0; a < root->results().size() && !overflowed; ++a) {
    if (!root->results()[a].overflow_) continue;
    overflowed = true;
    failure.rank = 0;
    failure.aggregate = a;
  }
  const auto wide = [](const GroupStates& s) { return s.wide_ != nullptr; };
  if (!overflowed && std::any_of(root->results().begin(), root->results().end(), wide)) {
    EnterPhase(context, Phase::kFinishSums);
  }
  for (std::size_t a = 0; a < root->results().size() && !overflowed && !failure.Settles(a); ++a) {
    GroupStates& s = root->results()[a];
    if (!s.wide_) continue;
    TotalFailure met = FinishWideSums(s, context, splits);
    met.aggregate = a;
    if (met.Before(failure)) failure = met;
  }
  // Once a total failed, only the columns whose failure may come before it
  // are built (and the group-by columns, for a caller that holds the
  // failure, ExactSums).
  bool build_any = !failure.failed() || plan.held != nullptr;
  for (std::size_t a = 0; a < plan.aggregates.size() && !build_any; ++a) {
    const std::uint8_t kind = plan.aggregates[a].agg_kind;
    TotalFailure earliest;
    earliest.rank = 0;
    earliest.aggregate = a;
    build_any = (kind == agg_kind::kDistinct || kind == agg_kind::kWithinGroup) && earliest.Before(failure);
  }
  const auto raise_total = [&] {
    if (overflowed) throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error.");
    RaiseWideSumFailure(root->results()[failure.aggregate], failure, splits);
  };
  if (!build_any) raise_total();
  const Definition definition =
      CreateResultDefinition(context, plan.relation, plan.group_by, plan.aggregates, plan.mode);
  const std::uint64_t g = plan.group_by.size();
  qor::vector<std::uint16_t> sources(plan.group_by, qor::allocator<std::uint16_t>(context.GetAllocator()));
  for (const AggregationParam& p : plan.aggregates) sources.push_back(p.agg_column);
  auto result = std::make_shared<NormalRelation>(definition, context.GetHeap());
  const bool empty_input = plan.rewritten == g && plan.mode != 1 && CountRows(plan.relation) < 1;
  ColumnFailures columns_failed;
  const BuildWorker<Source, Kind> build{context,
                                        sources,
                                        plan.aggregates,
                                        static_cast<const typename Source::Relation&>(plan.relation),
                                        g,
                                        plan.bit_widths,
                                        plan.bit_offsets,
                                        plan.null_bits,
                                        root->maps(),
                                        root->results(),
                                        threads,
                                        *result,
                                        context.GetAllocator().heap(),
                                        empty_input,
                                        GroupCount(root->maps()),
                                        node_id_order,
                                        dense,
                                        columns_failed,
                                        failure.failed()};
  const std::uint64_t n = sources.size();
  // A few groups are built on this thread, in one piece (InOnePiece).
  const std::uint64_t column_grain = InOnePiece(plan.aggregates, GroupCount(root->maps()))
                                         ? std::max<std::uint64_t>(1, n)
                                         : std::max<std::uint64_t>(1, (n + threads - 1) / threads);
  EnterPhase(context, Phase::kBuild);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, column_grain), build);
  // A cancel while the columns were built ends the request with its error,
  // not with the result.
  context.ThrowIfCanceled();
  const TrailedFailure& built = columns_failed.first;
  if (built.failure.failed() || failure.failed()) {
    const auto raise = [&] {
      if (built.failure.Before(failure)) build.Raise(built);
      raise_total();
    };
    if (plan.held == nullptr) raise();
    // The caller ranks the failure among its own (ExactSums): the error as
    // raised here, with its trail, and the result with its group-by
    // columns; where the trail cannot be kept, the error is raised here.
    const std::string before = CurrentTrail();
    try {
      raise();
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      try {
        plan.held->trail = CurrentTrail();
      } catch (...) {
        std::rethrow_exception(error);
      }
      plan.held->failure = built.failure.Before(failure) ? built.failure : failure;
      plan.held->failure.error = error;
      PutTrailBack(before);
    }
    return result;
  }
  if (splits) {
    std::uint64_t groups = 0;
    bool pieces = false;
    for (const GroupStates& s : root->results()) {
      if (!s.wide_ || s.wide_->pieces().empty()) continue;
      pieces = true;
      groups = std::max<std::uint64_t>(groups, s.values_.size());
    }
    if (pieces) {
      // The result row of each group id: the id itself for dense groups,
      // else the group's place in enumeration order.
      qor::vector<std::uint64_t> rows_of(qor::allocator<std::uint64_t>(context.GetAllocator()));
      if (!dense) {
        rows_of.resize(groups, 0);
        std::uint64_t row = 0;
        ForEachGroup(root->maps(), [&](const auto&, std::uint64_t group) {
          if (group < groups) rows_of[group] = row;
          ++row;
        });
      }
      AppendWidePieces(*result, g, plan.aggregates, root->results(), dense ? nullptr : &rows_of,
                       static_cast<std::int32_t>(threads));
    }
  }
  return result;
}

// The drivers over views, expression relations and joined relations live in
// sources of their own, one per relation kind and key-map group.
#define TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, KIND) \
  KEYWORD template std::shared_ptr<NormalRelation> RunAggregation<SOURCE, KIND>(const Plan&);
#define TV_AGGREGATION_DRIVERS(KEYWORD, SOURCE)        \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kArray)       \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kFixed64)     \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kFixed128)    \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kFixed192)    \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kFixed256)    \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kFixed320)    \
  TV_AGGREGATION_DRIVER(KEYWORD, SOURCE, keys::kMassive)
TV_AGGREGATION_DRIVERS(extern, engine::detail::NestedSource)
TV_AGGREGATION_DRIVERS(extern, engine::detail::ExprSource)
TV_AGGREGATION_DRIVERS(extern, engine::detail::JoinedSource)

// The driver of the input's relation kind.
template <int Kind>
std::shared_ptr<NormalRelation> RunAggregationOverRelation(const Plan& plan) {
  switch (plan.relation.GetKind()) {
    case Relation::kNormal: return RunAggregation<engine::detail::NormalSource, Kind>(plan);
    case Relation::kNested: return RunAggregation<engine::detail::NestedSource, Kind>(plan);
    case Relation::kExpr: return RunAggregation<engine::detail::ExprSource, Kind>(plan);
    case Relation::kJoined: return RunAggregation<engine::detail::JoinedSource, Kind>(plan);
    default: engine::detail::ThrowInvalidRelationKind();
  }
}

// The drivers of one key-map kind, by relation kind.
template <int Kind>
std::shared_ptr<NormalRelation> RunAggregationOfKind(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kArray>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed64>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed128>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed192>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed256>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed320>(const Plan& plan);
template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kMassive>(const Plan& plan);

}  // namespace qor::zo::engine::agg
