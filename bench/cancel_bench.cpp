// Time from a cancel to the end of the call, for the long steps of a
// request over a stored table of 10^7 rows on 8 threads (CANCEL_BENCH_ROWS
// overrides the rows, CANCEL_BENCH_THREADS the threads): the running window
// SUM over one partition and over 2,000, ROW_NUMBER over one partition, an
// aggregation with 10^6 groups, a computed column with 10^6 keys, Fetch and
// FetchObject of every row (FetchObject also on a resource pool's heaps, as
// a host request runs it), and Selections against a scalar subquery and
// against an ANY subquery of 10 rows; then SUM(v) OVER (PARTITION BY a
// constant ORDER BY o) through WindowOrder over an ORDER BY of rows in
// another order (the sort made inside the call), of an int64 and of a
// double v, Fetch and FetchObject of every row of a table of an int64
// and a text of 1,000 values, and the grouped SUM, Sumsq, AVG, variance and
// SUM(DISTINCT) of a double off any grid over 10^6 groups, on the wide
// sums' road and with the exact sums' pass over the rows.
//
// Each step runs uncancelled twice (T: the faster run), then once per
// cancel point, cancelled from another thread at 5, 25, 50, 75 and 90 % of
// T. A line per run gives the time from the cancel to the call's end, its
// ratio to T, and how the call ended: with the cancel's error, with its
// answer (a fault), or before the cancel came. The call's end is when it
// returns; its answer is released after that, untimed (the caller's work).
// The bound is the larger of 0.1 T and 100 ms; the last column says
// whether the run kept it.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/int_text_table.h"
#include "bench/sort_every_row.h"
#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/agg/aggregation_param.h"
#include "engine/base/host_services.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/sort/order_by.h"
#include "engine/storage/column.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_agg.h"
#include "engine/window/window_order.h"
#include "host/host_context.h"
#include "support/exception/exception.h"

namespace {

namespace engine = qor::zo::engine;
using Clock = std::chrono::steady_clock;

std::uint64_t EnvOr(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

const std::uint64_t kRows = EnvOr("CANCEL_BENCH_ROWS", 10'000'000);
const std::uint32_t kThreads = static_cast<std::uint32_t>(EnvOr("CANCEL_BENCH_THREADS", 8));

// Columns: 0 one partition (0), 1 2,000 partitions, 2 the order within a
// partition (four rows per peer group), 3 10^6 groups (r % 10^6), 4 a value
// (r * 7 % 100,000). Rows are in window order for both partitionings.
enum : std::uint16_t { kOne, kMany, kOrder, kGroup, kValue, kColumns };
constexpr std::uint64_t kManyPartitions = 2000;
constexpr std::uint64_t kGroups = 1'000'000;

// Loads column c's rows from values (the words of values of type T),
// node_ids the room for their node ids.
template <class T>
void LoadColumn(engine::NormalRelation& table, std::uint16_t c, const std::vector<std::uint64_t>& values,
                std::vector<std::uint64_t>& node_ids) {
  table.BulkLoad<T>(c, kRows, values.data(), nullptr, static_cast<std::int32_t>(kThreads), node_ids.data());
  engine::Column* column = table.GetColumn(c);
  column->BatchAppendStart(kRows, table.GetNumKeys(c) - 1);
  for (std::uint64_t r = 0; r < kRows; ++r) column->BatchAppend(r, node_ids[r]);
  column->BatchAppendEnd(kRows);
}

std::shared_ptr<engine::NormalRelation> MakeTable() {
  engine::ColumnDefinitions columns;
  for (const char* name : {"one", "many", "o", "g", "v"}) columns.emplace_back(engine::String(name), 1);
  auto table = std::make_shared<engine::NormalRelation>(
      engine::Definition(engine::String("t"), engine::String("t"), std::move(columns)));
  const std::uint64_t per = (kRows + kManyPartitions - 1) / kManyPartitions;
  std::vector<std::uint64_t> values(kRows), node_ids(kRows);
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    for (std::uint64_t r = 0; r < kRows; ++r) {
      std::uint64_t v = 0;
      switch (c) {
        case kOne: v = 0; break;
        case kMany: v = r / per; break;
        case kOrder: v = (r % per) / 4; break;
        case kGroup: v = r % kGroups; break;
        default: v = r * 7 % 100000; break;
      }
      values[r] = v;
    }
    LoadColumn<std::int64_t>(*table, c, values, node_ids);
  }
  return table;
}

engine::NodeIds NodeIdsOf(const engine::Relation& relation, std::uint16_t c) {
  engine::NodeIds ids(relation.GetNumAllocatedRows());
  for (std::uint64_t r = 0; r < ids.size(); ++r) ids[r] = engine::GetNodeIDCheckNull(relation, c, r);
  return ids;
}

engine::WindowAggParam WindowParam(std::uint8_t code, std::uint16_t partition, std::uint16_t argument) {
  engine::OrderParams order;
  order.push_back(engine::OrderParam{kOrder, 0, 0});
  return engine::WindowAggParam(engine::ColumnDefinition(engine::String("w"), 1), argument, engine::kNoArgument,
                                engine::kNoArgument, code, 0, false, engine::Object(),
                                qor::vector<std::uint16_t>{partition}, std::move(order));
}

engine::Object Int(std::int64_t v) {
  engine::Object o;
  o.SetInt64(v);
  return o;
}

engine::Expression Compare(int code, std::uint16_t argument, engine::Expression right) {
  engine::ExpressionList operands;
  operands.push_back(engine::ArgumentExpr(argument));
  operands.push_back(std::move(right));
  return engine::CompositeExpr(code, std::move(operands));
}

// The table of the window through WindowOrder, in no order of its own: 0
// one partition (0), 1 the order (r * 7919 mod n: each value once, as 7919
// does not divide 10^7), 2 an int64 value (r * 7 mod 100,000: zeros among
// them, so that equal totals follow one another and the result's load
// sorts its values), 3 a double of 53 random bits below 2^13 (totals off
// any grid, rounded at every row).
enum : std::uint16_t { kSortedOne, kSortedOrder, kSortedInt, kSortedDouble, kSortedColumns };

std::shared_ptr<engine::NormalRelation> MakeUnorderedTable() {
  engine::ColumnDefinitions columns;
  for (const char* name : {"one", "o", "v", "d"}) {
    columns.emplace_back(engine::String(name), std::string(name) == "d" ? 2 : 1);
  }
  auto table = std::make_shared<engine::NormalRelation>(
      engine::Definition(engine::String("u"), engine::String("u"), std::move(columns)));
  std::uint64_t x = 88172645463325252ull;
  std::vector<std::uint64_t> values(kRows), node_ids(kRows);
  for (std::uint16_t c = 0; c < kSortedColumns; ++c) {
    for (std::uint64_t r = 0; r < kRows; ++r) {
      switch (c) {
        case kSortedOne: values[r] = 0; break;
        case kSortedOrder: values[r] = r * 7919 % kRows; break;
        case kSortedInt: values[r] = r * 7 % 100000; break;
        default:
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          values[r] = std::bit_cast<std::uint64_t>(static_cast<double>(x >> 11) * 0x1p-40);
          break;
      }
    }
    if (c == kSortedDouble) {
      LoadColumn<double>(*table, c, values, node_ids);
    } else {
      LoadColumn<std::int64_t>(*table, c, values, node_ids);
    }
  }
  return table;
}

// The table of the grouped sums: 0 10^6 groups (r % 10^6), 1 a double of
// 53 random bits below 2^13 (off any grid: every total rounded, and a side
// sum in groups whose values spread), every value distinct.
enum : std::uint16_t { kSumGroup, kSumValue, kSumColumns };

std::shared_ptr<engine::NormalRelation> MakeSumTable() {
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::String("g"), 1);
  columns.emplace_back(engine::String("y"), 2);
  auto table = std::make_shared<engine::NormalRelation>(
      engine::Definition(engine::String("w"), engine::String("w"), std::move(columns)));
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint64_t> values(kRows), node_ids(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) values[r] = r % kGroups;
  LoadColumn<std::int64_t>(*table, kSumGroup, values, node_ids);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    values[r] = std::bit_cast<std::uint64_t>(static_cast<double>(x >> 11) * 0x1p-40);
  }
  LoadColumn<double>(*table, kSumValue, values, node_ids);
  return table;
}

// A one-column table of the values given.
std::shared_ptr<engine::NormalRelation> Values(const std::vector<std::int64_t>& values) {
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::String("x"), 1);
  auto table = std::make_shared<engine::NormalRelation>(
      engine::Definition(engine::String("s"), engine::String("s"), std::move(columns)));
  for (const std::int64_t v : values) {
    qor::vector<engine::Object> row(1);
    row[0].SetInt64(v);
    table->Insert(row);
  }
  return table;
}

// A call gives its answer, kept until the end time is taken.
using Answer = std::shared_ptr<void>;
using Call = std::function<Answer(const engine::Context&)>;

template <class T>
Answer Keep(T&& answer) {
  return std::make_shared<std::decay_t<T>>(std::forward<T>(answer));
}

// A step: prepare() makes the call's inputs (untimed) and gives the call;
// with pool set, the call runs as a host request does, on the heaps of a
// resource pool (ended after the answer, untimed).
struct Step {
  const char* name;
  std::function<Call()> prepare;
  bool pool = false;
};

// A step without inputs of its own.
std::function<Call()> Plain(Call call) {
  return [call = std::move(call)] { return call; };
}

enum class End { kError, kAnswer, kBeforeCancel, kOtherError };

struct Run {
  double cancel_ms = 0;  // from the start
  double end_ms = 0;
  End end = End::kAnswer;
  std::string error;
};

Run RunOnce(const Step& step, double cancel_ms) {
  engine::ContextParam param;
  param.SetNumThreads(kThreads);
  const std::unique_ptr<qor::zo::ResourcePool> pool = step.pool ? tv::host::CreateResourcePool() : nullptr;
  param.SetResourcePool(pool.get());
  engine::Context ctx(param);
  Run run;
  const Call call = step.prepare();
  const Clock::time_point start = Clock::now();
  Clock::time_point cancelled = Clock::time_point::max();
  std::thread canceller;
  if (cancel_ms >= 0) {
    canceller = std::thread([&] {
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<std::int64_t>(cancel_ms * 1000)));
      cancelled = Clock::now();
      tv::host::Cancel(ctx);
    });
  }
  bool answered = false;
  Answer answer;
  try {
    answer = call(ctx);
    answered = true;
  } catch (const qor::zo::Exception& e) {
    run.error = e.what();
    run.end = static_cast<std::uint32_t>(e.GetErrorCode()) == 0xA00A4001u ? End::kError : End::kOtherError;
  } catch (const std::exception& e) {
    run.error = e.what();
    run.end = End::kOtherError;
  }
  const Clock::time_point end = Clock::now();
  answer.reset();
  if (canceller.joinable()) canceller.join();
  run.end_ms = std::chrono::duration<double, std::milli>(end - start).count();
  if (cancel_ms >= 0) run.cancel_ms = std::chrono::duration<double, std::milli>(cancelled - start).count();
  if (answered) run.end = cancel_ms >= 0 && run.end_ms < run.cancel_ms ? End::kBeforeCancel : End::kAnswer;
  return run;
}

const char* EndName(End end) {
  switch (end) {
    case End::kError: return "cancel's error";
    case End::kAnswer: return "ANSWERED";
    case End::kBeforeCancel: return "ended before the cancel";
    default: return "OTHER ERROR";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // The ORDER BY before WindowOrder sorts every row.
  static bench_settings::SortEveryRow settings;
  qor::zo::system::g_system_property = &settings;
  std::printf("cancel_bench: %llu rows, %u threads, %u hardware threads\n", static_cast<unsigned long long>(kRows),
              kThreads, std::thread::hardware_concurrency());
  const std::shared_ptr<engine::NormalRelation> table = MakeTable();
  const engine::NodeIds one = NodeIdsOf(*table, kOne);
  const engine::NodeIds many = NodeIdsOf(*table, kMany);
  const engine::NodeIds order = NodeIdsOf(*table, kOrder);
  // The sort keys are copied before the call: it takes them over.
  const auto window = [&](std::uint8_t code, std::uint16_t partition, std::uint16_t argument) {
    return [&, code, partition, argument]() -> Call {
      auto keys = std::make_shared<engine::NodeIdMap>();
      keys->emplace(partition, partition == kOne ? one : many);
      keys->emplace(kOrder, order);
      return [&, keys, code, partition, argument](const engine::Context& ctx) {
        return Keep(engine::window_agg::CreateWindowAggRelation(ctx, *table, std::move(*keys),
                                                                WindowParam(code, partition, argument)));
      };
    };
  };
  // SUM of the argument (result type 1 or 2) over one partition by the
  // order, through WindowOrder over an ORDER BY of the partition and the
  // order, made on the call's first read.
  std::shared_ptr<engine::NormalRelation> unordered;
  std::shared_ptr<engine::NormalRelation> texts;
  std::shared_ptr<engine::NormalRelation> sums;
  // y's aggregates GROUP BY g as plans compute them (AVG: Sum and Count;
  // the variance: Sum, Sumsq and Count), on the wide sums' road or with
  // every exact sum summed by the pass over the rows.
  const auto grouped = [&](std::vector<std::pair<std::uint8_t, std::uint8_t>> list, bool wide) {
    return Plain([&, list, wide](const engine::Context& ctx) {
      engine::AggregationParams aggregates;
      for (const auto& [type, kind] : list) aggregates.emplace_back(kSumValue, type, kind, 2);
      std::optional<engine::agg::ScopedExactSumsPass> pass;
      if (!wide) pass.emplace();
      return Keep(engine::Aggregation(ctx, *sums, {kSumGroup}, aggregates, 2));
    });
  };
  using engine::agg_kind::kDistinct;
  using engine::agg_kind::kPlain;
  using engine::agg_type::kCount;
  using engine::agg_type::kSum;
  using engine::agg_type::kSumsq;
  const auto ordered_sum = [&](std::uint16_t argument, std::int32_t type) {
    return Plain([&, argument, type](const engine::Context& ctx) {
      engine::OrderParams by;
      by.push_back(engine::OrderParam{kSortedOne, 0, 0});
      by.push_back(engine::OrderParam{kSortedOrder, 0, 0});
      engine::OrderParams order;
      order.push_back(engine::OrderParam{kSortedOrder, 0, 0});
      qor::vector<engine::WindowAggParam> params;
      params.emplace_back(engine::ColumnDefinition(engine::String("w"), type), argument, engine::kNoArgument,
                          engine::kNoArgument, 0, 0, false, engine::Object(), qor::vector<std::uint16_t>{kSortedOne},
                          std::move(order));
      return Keep(engine::WindowOrder(ctx, engine::OrderBy(ctx, unordered, by), params));
    });
  };
  const std::shared_ptr<engine::NormalRelation> scalar = Values({50000});
  std::vector<std::int64_t> ten;
  for (std::int64_t i = 0; i < 10; ++i) ten.push_back(i * 9973);
  const std::shared_ptr<engine::NormalRelation> any = Values(ten);
  std::vector<Step> steps = {
      {"window SUM, one partition", window(0, kOne, kValue)},
      {"window SUM, 2,000 partitions", window(0, kMany, kValue)},
      {"ROW_NUMBER, one partition", window(14, kOne, engine::kNoArgument)},
      {"aggregation, 10^6 groups",
       Plain([&](const engine::Context& ctx) {
         engine::AggregationParams aggregates{
             engine::AggregationParam(kValue, engine::agg_type::kSum, engine::agg_kind::kPlain, 1)};
         return Keep(engine::Aggregation(ctx, *table, {kGroup}, aggregates, 0));
       })},
      {"computed column, 10^6 keys",
       Plain([&](const engine::Context& ctx) {
         auto column = std::make_shared<engine::ExprColumn>(ctx, table, Compare(1, 0, engine::LiteralExpr(Int(1))),
                                                            qor::vector<std::uint16_t>{kGroup});
         column->GetNumKeys();
         return Answer(std::move(column));
       })},
      {"Fetch", Plain([&](const engine::Context& ctx) { return Keep(engine::Fetch(ctx, *table, 0, kRows)); })},
      {"FetchObject", Plain([&](const engine::Context& ctx) { return Keep(engine::FetchObject(ctx, *table, 0, kRows)); })},
      {"FetchObject on a request's heaps",
       Plain([&](const engine::Context& ctx) { return Keep(engine::FetchObject(ctx, *table, 0, kRows)); }), true},
      {"Selection, scalar subquery",
       Plain([&](const engine::Context& ctx) {
         return Keep(engine::Selection(ctx, table, engine::RelationList{scalar},
                                       Compare(13, 0, engine::SubqueryExpr(0, false, 0, 0)), {kValue}));
       })},
      {"Selection, ANY subquery of 10 rows",
       Plain([&](const engine::Context& ctx) {
         return Keep(engine::Selection(ctx, table, engine::RelationList{any},
                                       Compare(8, 0, engine::SubqueryExpr(0, true, 0, 0)), {kValue}));
       })},
      {"WindowOrder SUM of an int64 after an ORDER BY", ordered_sum(kSortedInt, 1)},
      {"WindowOrder SUM of a double after an ORDER BY", ordered_sum(kSortedDouble, 2)},
      {"Fetch of an int64 and a text",
       Plain([&](const engine::Context& ctx) { return Keep(engine::Fetch(ctx, *texts, 0, kRows)); })},
      {"FetchObject of an int64 and a text",
       Plain([&](const engine::Context& ctx) { return Keep(engine::FetchObject(ctx, *texts, 0, kRows)); })},
  };
  for (const bool wide : {true, false}) {
    const char* const names[2][5] = {
        {"grouped SUM, wide sums", "grouped Sumsq, wide sums", "grouped AVG, wide sums",
         "grouped variance, wide sums", "grouped SUM(DISTINCT), wide sums"},
        {"grouped SUM, exact sums' pass", "grouped Sumsq, exact sums' pass", "grouped AVG, exact sums' pass",
         "grouped variance, exact sums' pass", "grouped SUM(DISTINCT), exact sums' pass"}};
    const auto* const name = names[wide ? 0 : 1];
    steps.push_back({name[0], grouped({{kSum, kPlain}}, wide)});
    steps.push_back({name[1], grouped({{kSumsq, kPlain}}, wide)});
    steps.push_back({name[2], grouped({{kSum, kPlain}, {kCount, kPlain}}, wide)});
    steps.push_back({name[3], grouped({{kSum, kPlain}, {kSumsq, kPlain}, {kCount, kPlain}}, wide)});
    steps.push_back({name[4], grouped({{kSum, kDistinct}}, wide)});
  }
  const double points[] = {0.05, 0.25, 0.50, 0.75, 0.90};
  int faults = 0;
  for (const Step& step : steps) {
    if (!only.empty() && std::string(step.name).find(only) == std::string::npos) continue;
    // The further tables are made when a step first needs them.
    if (!unordered && std::string(step.name).find("WindowOrder") != std::string::npos) unordered = MakeUnorderedTable();
    if (!texts && std::string(step.name).find("text") != std::string::npos) {
      texts = bench_table::IntTextTable(kRows, 1000);
    }
    if (!sums && std::string(step.name).find("grouped") != std::string::npos) sums = MakeSumTable();
    const double t = std::min(RunOnce(step, -1).end_ms, RunOnce(step, -1).end_ms);
    const double bound = std::max(0.1 * t, 100.0);
    std::printf("\n%s: T = %.0f ms, bound %.0f ms\n", step.name, t, bound);
    for (const double point : points) {
      const Run run = RunOnce(step, point * t);
      const double after = run.end_ms - run.cancel_ms;
      const bool kept = run.end == End::kBeforeCancel || (run.end == End::kError && after <= bound);
      if (!kept) ++faults;
      std::printf("  cancel at %3.0f %% (%6.0f ms): end %6.0f ms after (%.3f T), %s%s%s\n", point * 100,
                  run.cancel_ms, after, after / t, EndName(run.end), kept ? "" : "  ** OVER THE BOUND",
                  run.end == End::kOtherError ? (" " + run.error).c_str() : "");
    }
  }
  std::printf("\n%d run(s) over the bound or not ended with the cancel's error\n", faults);
  return 0;
}
