#include "engine/window/window_agg.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_avg.h"
#include "engine/window/window_count.h"
#include "engine/window/window_frame.h"
#include "engine/window/window_lead_lag.h"
#include "engine/window/window_max_min.h"
#include "engine/window/window_ordered_set.h"
#include "engine/window/window_rank.h"
#include "engine/window/window_relative_rank.h"
#include "engine/window/window_scan.h"
#include "engine/window/window_sum.h"
#include "engine/window/window_sumsq.h"
#include "engine/window/window_value.h"
#include "engine/window/window_variance.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {
namespace {

// A run of whole partitions handed to one thread holds at least this many
// positions.
constexpr std::uint64_t kMinChunkRows = std::uint64_t{1} << 16;

// The classes in func_type order.
constexpr PartitionRunner kRunners[kNumWindowFunctions] = {
    &Sum::Run,        &Count::Run,       &Max::Run,          &Min::Run,         &First::Run,
    &Avg::Run,        &Sumsq::Run,       &VarSamp::Run,      &VarPop::Run,      &StddevSamp::Run,
    &StddevPop::Run,  &Mode::Run,        &PercentileCont::Run, &PercentileDisc::Run, &RowNumber::Run,
    &Rank::Run,       &DenseRank::Run,   &PercentRank::Run,  &Ntile::Run,       &CumeDist::Run,
    &FirstValue::Run, &LastValue::Run,   &NthValue::Run,     &Lead::Run,        &Lag::Run,
};

// The walk over the partitions of one call.
class WindowFunctions {
 public:
  WindowFunctions(const Context& context, const SharedInputs& inputs, const WindowAggParam& param,
                  const FrameKeys& keys, ResultColumn& result)
      : context_(context), relation_(inputs.GetRelation()), inputs_(inputs), param_(param), keys_(keys), result_(result) {}

  void operator()(PartitionRunner run) const;

 private:
  using Chunks = qor::vector<std::uint64_t>;

  // Chunk bounds: 0, partition starts, n.
  Chunks Split(std::uint64_t n) const;
  // Runs the class on every partition of [first, end); stops early once a
  // chunk before `index` has failed.
  void Walk(PartitionRunner run, std::uint64_t first, std::uint64_t end, std::size_t index,
            const std::atomic<std::size_t>* failed) const;

  const Context& context_;
  const Relation& relation_;
  const SharedInputs& inputs_;
  const WindowAggParam& param_;
  const FrameKeys& keys_;
  ResultColumn& result_;
};

WindowFunctions::Chunks WindowFunctions::Split(std::uint64_t n) const {
  Chunks bounds{qor::allocator<std::uint64_t>(context_.GetAllocator())};
  bounds.push_back(0);
  const std::uint64_t threads = context_.GetNumThreads();
  if (!result_.Direct() && keys_.partition_starts != nullptr && threads > 1 && n >= 2 * kMinChunkRows) {
    const std::uint64_t chunks = std::min<std::uint64_t>(2 * threads, n / kMinChunkRows);
    std::uint64_t scanned = 0;
    for (std::uint64_t j = 1; j < chunks; ++j) {
      // The first partition start at or after j * n / chunks.
      const std::uint64_t s = keys_.NextPartition(std::max(scanned, j * (n / chunks)), n);
      scanned = s;
      if (s < n && s > bounds.back()) bounds.push_back(s);
    }
  }
  bounds.push_back(n);
  return bounds;
}

void WindowFunctions::Walk(PartitionRunner run, std::uint64_t first, std::uint64_t end, std::size_t index,
                           const std::atomic<std::size_t>* failed) const {
  ResultCursor cursor(result_, first);
  Readers readers(inputs_, context_.GetAllocator().heap());
  const std::string trail = CurrentTrail();
  CallState state{&context_, &relation_, &inputs_.NodeIds(), &param_, 0,         0,
                  &cursor,   nullptr,    &keys_,             &readers, &trail,  &inputs_};
  const auto partition = [&](std::uint64_t b, std::uint64_t e) {
    state.begin_ = b;
    state.end_ = e;
    state.heap_ = context_.GetAllocator().heap();
    run(state);
  };
  const auto stop = [&] { return failed != nullptr && failed->load(std::memory_order_relaxed) < index; };
  std::uint64_t start = first;
  for (std::uint64_t i = keys_.NextPartition(first + 1, end); i < end; i = keys_.NextPartition(i + 1, end)) {
    partition(start, i);
    if (stop()) return;
    start = i;
  }
  partition(start, end);
  cursor.Close();
}

void WindowFunctions::operator()(PartitionRunner run) const {
  try {
    const std::uint64_t n = relation_.GetNumAllocatedRows();
    const Chunks bounds = Split(n);
    const std::size_t count = bounds.size() - 1;
    if (count == 1) {
      Walk(run, 0, n, 0, nullptr);
      return;
    }
    const std::string trail = CurrentTrail();
    std::atomic<std::size_t> failed{count};
    qor::vector<std::exception_ptr> errors(count, qor::allocator<std::exception_ptr>(context_.GetAllocator()));
    std::vector<std::string> trails(count);
    qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t c = range.begin(); c != range.end(); ++c) {
                          if (failed.load(std::memory_order_relaxed) < c) continue;
                          try {
                            Walk(run, bounds[c], bounds[c + 1], c, &failed);
                          } catch (...) {
                            errors[c] = std::current_exception();
                            // The error's text as the run raised it, for when
                            // the run again does not fail (a failure of the
                            // moment, such as an allocation's).
                            try {
                              trails[c] = CurrentTrail();
                            } catch (...) {
                            }
                            std::size_t seen = failed.load();
                            while (c < seen && !failed.compare_exchange_weak(seen, c)) {
                            }
                          }
                        }
                      });
    const std::size_t first_failed = failed.load();
    if (first_failed == count) return;
    // The first failing run of partitions is run again on this thread, so
    // that its error comes out as the walk one partition after the other
    // raises it, trail included.
    ResetTrail(trail);
    Walk(run, bounds[first_failed], bounds[first_failed + 1], first_failed, nullptr);
    // It passed this time: the error comes out with the text it had.
    ResetTrail(trails[first_failed]);
    std::rethrow_exception(errors[first_failed]);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::WindowFunctions::operator()");
  }
}

// The map holds a key per position of a column that the descriptor names.
void CheckKeys(const NodeIdMap& sort_keys, std::uint16_t column, std::uint64_t n) {
  const auto it = sort_keys.find(column);
  if (it == sort_keys.end() || it->second.size() != n) {
    throw Exception(error::kBadState, ("no sort key for every row of column " + std::to_string(column) + ".").c_str());
  }
}

// Where the descriptor's partitions and peer groups begin, and the first
// ORDER BY item's node ids for the ordered-set functions.
FrameKeys KeysOf(SharedInputs& inputs, const WindowAggParam& param, const qor::allocator<char>& allocator) {
  FrameKeys keys;
  qor::vector<std::uint16_t> columns(param.partition_columns.begin(), param.partition_columns.end(),
                                     qor::allocator<std::uint16_t>(allocator));
  if (!columns.empty()) keys.partition_starts = inputs.ChangesOf(columns);
  if (param.order_params.empty()) return keys;
  for (const OrderParam& item : param.order_params) columns.push_back(item.column);
  if (ReadsPeerGroups(param.func_type)) keys.peer_starts = inputs.ChangesOf(std::move(columns));
  if (param.func_type >= 11 && param.func_type <= 13) {
    const std::uint16_t first = param.order_params[0].column;
    if (inputs.ReadsSortColumns()) inputs.ReadColumn(first);
    keys.first_order = inputs.NodeIdsOf(first);
  }
  return keys;
}

// Whether the function reads its first argument column.
bool ReadsArg1(std::uint8_t f) { return f <= 10 || f >= 20; }

// Whether the function is one of the arithmetic aggregates (codes 0 and 5
// to 10), which compute over their argument's values.
bool Arithmetic(std::uint8_t f) { return f == 0 || (f >= 5 && f <= 10); }

// The argument columns the function reads lie inside the input.
void CheckArgumentColumns(const WindowAggParam& param, const Relation& input) {
  const auto check = [&](std::uint16_t column) { CheckColumnId(input, column); };
  const std::uint8_t f = param.func_type;
  if (ReadsArg1(f)) check(param.arg1_column);
  if (f >= 23) {
    if (param.arg2_column != kNoArgument) check(param.arg2_column);
    if (param.arg2_column != kNoArgument && param.arg3_column != kNoArgument) check(param.arg3_column);
  }
  if (f >= 11 && f <= 13 && !param.order_params.empty()) check(param.order_params[0].column);
}

// The dictionary of the first argument when the descriptor's rows are all
// copies of its cells (or null) and the result column takes them as node
// ids; null otherwise. Lead and Lag qualify without an offset column (whose
// defaults may be other values).
std::shared_ptr<Dictionary> NodeIdDictionary(const SharedInputs& inputs, const WindowAggParam& param) {
  const std::uint8_t f = param.func_type;
  const bool copies = (f >= 2 && f <= 4) || (f >= 20 && f <= 22) ||
                      ((f == 23 || f == 24) && param.arg2_column == kNoArgument);
  const ColumnDefinition& result = param.result_column;
  const Relation& input = inputs.GetRelation();
  if (!copies || result.HasUnique() || result.HasNotNull() || inputs.ArgumentNodeIds(param.arg1_column) == nullptr ||
      input.GetDataType(param.arg1_column) != result.GetDataType()) {
    return nullptr;
  }
  return GetDictionary(input, param.arg1_column);
}

// Whether the descriptor reads its first argument's values (not only its
// node ids) on every row: arithmetic, a count of distinct values, Lead and
// Lag of values, and Max and Min unless they compare node ids of a
// dictionary whose keys follow value order. node_ids: the result's
// dictionary when the result is node ids.
bool ReadsArgumentValues(const WindowAggParam& param, const Dictionary* node_ids) {
  const std::uint8_t f = param.func_type;
  if (Arithmetic(f)) return true;
  if (f == 1) return param.agg_kind == 2;
  if (f == 2 || f == 3) return node_ids == nullptr || !node_ids->KeysInValueOrder();
  return node_ids == nullptr && (f == 23 || f == 24);
}

// Reads what the descriptor reads of every row into the shared inputs:
// its first argument's node ids and, where it reads their values, those
// values once: at the result type's accumulation for the arithmetic
// functions, as they are for a text or decimal argument. Gives the
// result's dictionary when the result is node ids (NodeIdDictionary).
std::shared_ptr<Dictionary> PrepareInputs(SharedInputs& inputs, const WindowAggParam& param) {
  const std::uint8_t f = param.func_type;
  if (!ReadsArg1(f)) return nullptr;
  inputs.ReadArgument(param.arg1_column);
  std::shared_ptr<Dictionary> node_ids = NodeIdDictionary(inputs, param);
  if (!ReadsArgumentValues(param, node_ids.get())) return node_ids;
  const std::int32_t type = param.result_column.GetDataType();
  // The arithmetic reads a stored column's row-order copy where the sums
  // would read one, else a value table made now.
  if (Arithmetic(f) && (type == type_code::kInt64 || type == type_code::kDouble || type == type_code::kInterval) &&
      !inputs.TakeRowCopy(param.arg1_column, type)) {
    inputs.ValuesOf(param.arg1_column, type);
  }
  const std::int32_t argument = inputs.GetRelation().GetDataType(param.arg1_column);
  // A running Decimal Sum reads the integer form of its argument's values
  // (from the row-order copy or by node id from their dictionary) where
  // their dictionary has one, not the values themselves.
  if (f == 0 /* Sum */ && param.agg_kind != 2 && type == type_code::kDecimal && argument == type_code::kDecimal &&
      (inputs.TakeRowCopy(param.arg1_column, type_code::kDecimal) || inputs.DecimalFormOf(param.arg1_column) != nullptr)) {
    return node_ids;
  }
  if (HoldsObjects(argument)) inputs.ValuesOf(param.arg1_column, argument);
  return node_ids;
}

}  // namespace

std::unique_ptr<NormalRelation> CreateWindowAggRelation(const Context& context, const Relation& input,
                                                        NodeIdMap sort_keys, const WindowAggParam& param) {
  std::unique_ptr<NormalRelation> result;
  {
    SharedInputs inputs(context, input, std::move(sort_keys), false);
    result = CreateWindowAggRelation(context, inputs, param);
  }
  // The inputs are released: a cancel until then ends the call with its
  // error.
  context.ThrowIfCanceled();
  return result;
}

std::unique_ptr<NormalRelation> CreateWindowAggRelation(const Context& context, SharedInputs& inputs,
                                                        const WindowAggParam& param) {
  try {
    if (param.func_type >= kNumWindowFunctions) throw Exception(error::kBadState, "invalid window function.");
    const Relation& input = inputs.GetRelation();
    CheckArgumentColumns(param, input);
    const std::uint64_t n = input.GetNumAllocatedRows();
    const qor::allocator<char>& allocator = context.GetAllocator();
    if (!inputs.ReadsSortColumns()) {
      const NodeIdMap& node_ids = inputs.NodeIds();
      for (const std::uint16_t column : param.partition_columns) CheckKeys(node_ids, column, n);
      for (const OrderParam& item : param.order_params) CheckKeys(node_ids, item.column, n);
    }
    FrameKeys keys;
    std::shared_ptr<Dictionary> node_ids;
    if (n > 0) {
      keys = KeysOf(inputs, param, allocator);
      node_ids = PrepareInputs(inputs, param);
    }
    ResultColumn result(context, param.result_column, n, &inputs, node_ids);
    // RowNumber, DenseRank and Ntile number each partition from 1 on.
    if (param.func_type == 14 || param.func_type == 16 || param.func_type == 18) result.SetContiguous();
    if (n > 0 && !RunAtOnce(context, inputs, param, keys, result)) {
      WindowFunctions(context, inputs, param, keys, result)(kRunners[param.func_type]);
    }
    return result.Finish(context);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::CreateWindowAggRelation");
  }
}

}  // namespace qor::zo::engine::window_agg
