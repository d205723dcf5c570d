// The long steps of a request end with the cancel's error: the running
// window SUM over one partition and over many small ones, ROW_NUMBER over
// one partition, an aggregation with many groups, a computed column with
// many keys, Fetch and FetchObject (also on a request's heaps, with and
// without texts), and Selections against a scalar and an ANY subquery. Each step's input cancels the request at its first block
// read (the step then reads at most a chunk per worker more) and, in a
// second run, at its last read (the steps after the reads still end with
// the error, not with their answer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_param.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/window/window_agg.h"
#include "engine/window/window_inputs.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/plan/step_names.h"
#include "tests/engine/storage/normal_relation_test_util.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Context;
using engine::Relation;

constexpr std::uint64_t kRows = 400000;
constexpr std::uint64_t kSmallPartition = 50;
constexpr std::uint64_t kGroups = 100000;
// Block reads of 64 rows in one chunk of 16,384.
constexpr int kBlocksPerChunk = 16384 / 64;

// Columns: 0 one partition, 1 partitions of 50 rows, 2 the order within a
// partition, 3 100,000 groups, 4 the value; rows in window order.
enum : std::uint16_t { kOne, kMany, kOrder, kGroup, kValue, kColumns };

std::shared_ptr<engine::NormalRelation> Table() {
  static const std::shared_ptr<engine::NormalRelation> table = [] {
    ColumnDefinitions columns;
    for (int c = 0; c < kColumns; ++c) columns.push_back(ColumnDefinitionBuilder().DataType(1).Build());
    auto t = std::make_shared<engine::NormalRelation>(Definition(String("t"), String("t"), std::move(columns)));
    std::vector<std::uint64_t> values(kRows), node_ids(kRows);
    for (std::uint16_t c = 0; c < kColumns; ++c) {
      for (std::uint64_t r = 0; r < kRows; ++r) {
        const std::uint64_t by_column[] = {0, r / kSmallPartition, r % kSmallPartition, r % kGroups, r * 7 % 997};
        values[r] = by_column[c];
      }
      t->BulkLoad<std::int64_t>(c, kRows, values.data(), nullptr, 4, node_ids.data());
      engine::Column* column = t->GetColumn(c);
      column->BatchAppendStart(kRows, t->GetNumKeys(c) - 1);
      for (std::uint64_t r = 0; r < kRows; ++r) column->BatchAppend(r, node_ids[r]);
      column->BatchAppendEnd(kRows);
    }
    return t;
  }();
  return table;
}

// A one-column table of the values given.
std::shared_ptr<engine::NormalRelation> OneColumn(const std::vector<std::int64_t>& values) {
  auto table = MakeTable({{1}});
  for (const std::int64_t v : values) {
    qor::vector<Object> row(1);
    row[0].SetInt64(v);
    table->Insert(row);
  }
  return table;
}

// A window function over the input, its sort columns read from it.
std::function<void(const Context&, const std::shared_ptr<const Relation>&)> Window(std::uint8_t function,
                                                                                   std::uint16_t partition,
                                                                                   std::uint16_t argument) {
  return [=](const Context& ctx, const std::shared_ptr<const Relation>& input) {
    engine::window_agg::SharedInputs inputs(ctx, *input, {}, true);
    engine::window_agg::CreateWindowAggRelation(ctx, inputs,
                                                MakeParam(ParamSpec(function, 1, argument, {partition}, {kOrder})));
  };
}

struct Step {
  const char* what;
  // Runs the step over input, or with input as its subquery (subquery set).
  std::function<void(const Context&, const std::shared_ptr<const Relation>&)> run;
  std::shared_ptr<engine::NormalRelation> subquery;  // the table the double wraps, when not Table()
  bool pool = false;                                 // run on a resource pool's heaps, as a host request
};

// An integer and a text column (texts past the short-string length).
std::shared_ptr<engine::NormalRelation> TextTable() {
  static const std::shared_ptr<engine::NormalRelation> table = [] {
    std::shared_ptr<engine::NormalRelation> t = MakeTable({{1}, {0}});
    for (std::uint64_t r = 0; r < kRows; ++r) {
      qor::vector<Object> row(2);
      row[0].SetInt64(static_cast<std::int64_t>(r));
      row[1].SetString(Object::String("a text longer than sixteen bytes, " + std::to_string(r % 997)));
      t->Insert(row);
    }
    return t;
  }();
  return table;
}

std::vector<Step> Steps() {
  using Input = const std::shared_ptr<const Relation>&;
  std::vector<std::int64_t> ten;
  for (std::int64_t i = 0; i < 10; ++i) ten.push_back(i * 97);
  std::vector<std::int64_t> many;
  for (std::int64_t i = 0; i < 60000; ++i) many.push_back(1000000 + i);
  const auto selection = [](engine::Expression predicate) {
    return [predicate](const Context& ctx, Input subquery) {
      engine::Selection(ctx, Table(), engine::RelationList{subquery}, predicate, {kValue});
    };
  };
  return {
      {"running sum, one partition", Window(0, kOne, kValue), nullptr},
      {"running sum, partitions of 50 rows", Window(0, kMany, kValue), nullptr},
      {"row number, one partition", Window(14, kOne, engine::kNoArgument), nullptr},
      {"aggregation, 100,000 groups",
       [](const Context& ctx, Input input) {
         engine::Aggregation(ctx, *input, {kGroup},
                             {engine::AggregationParam(kValue, engine::agg_type::kSum, engine::agg_kind::kPlain, 1)},
                             0);
       },
       nullptr},
      {"computed column, 100,000 keys",
       [](const Context& ctx, Input input) {
         engine::ExprColumn column(ctx, input, expr_test::Op(1, {expr_test::Arg(0), expr_test::Lit(Int(1))}),
                                   qor::vector<std::uint16_t>{kGroup});
         column.GetNumKeys();
       },
       nullptr},
      {"fetch", [](const Context& ctx, Input input) { engine::Fetch(ctx, *input, 0, kRows); }, nullptr},
      {"fetch as objects", [](const Context& ctx, Input input) { engine::FetchObject(ctx, *input, 0, kRows); },
       nullptr},
      {"fetch as objects on a request's heaps",
       [](const Context& ctx, Input input) { engine::FetchObject(ctx, *input, 0, kRows); }, nullptr, true},
      {"fetch of texts as objects on a request's heaps",
       [](const Context& ctx, Input input) { engine::FetchObject(ctx, *input, 0, kRows); }, TextTable(), true},
      {"selection against a scalar subquery",
       selection(expr_test::Op(13, {expr_test::Arg(0), engine::SubqueryExpr(0, false, 0, 0)})), OneColumn({500})},
      {"selection against an ANY subquery of 10 rows",
       selection(expr_test::Op(8, {expr_test::Arg(0), engine::SubqueryExpr(0, true, 0, 0)})), OneColumn(ten)},
      {"selection against an ANY subquery of 60,000 rows",
       selection(expr_test::Op(8, {expr_test::Arg(0), engine::SubqueryExpr(0, true, 0, 0)})), OneColumn(many)},
  };
}

const std::vector<Step>& AllSteps() {
  static const std::vector<Step> steps = Steps();
  return steps;
}

// One test per step, so that the steps run side by side.
class LongStepCancellation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LongStepCancellation, EndsWithTheCancelsError) {
  const Step& step = AllSteps()[GetParam()];
  const std::shared_ptr<engine::NormalRelation> source = step.subquery ? step.subquery : Table();
  for (const std::uint32_t threads : {1u, 4u}) {
    const std::unique_ptr<qor::zo::ResourcePool> pool = step.pool ? tv::host::CreateResourcePool() : nullptr;
    engine::ContextParam param;
    param.SetNumThreads(threads);
    param.SetResourcePool(pool.get());
    // The block reads of an uncancelled run.
    std::atomic<int> reads{0};
    {
      const Context ctx(param);
      const auto counted = std::make_shared<filter_test::HookedRelation>(source, [&reads] { ++reads; });
      const auto error = Catch([&] { step.run(ctx, counted); });
      ASSERT_FALSE(error.raised) << step.what << ": " << error.text;
    }
    ASSERT_GT(reads.load(), 0) << step.what;
    for (const int at : {1, reads.load()}) {
      SCOPED_TRACE(std::string(step.what) + ", " + std::to_string(threads) + " threads, cancelled at read " +
                   std::to_string(at) + " of " + std::to_string(reads.load()));
      Context ctx(param);
      const auto input = std::make_shared<filter_test::CancelAtRead>(source, &ctx, at);
      const auto error = Catch([&] { step.run(ctx, input); });
      EXPECT_TRUE(input->Fired());
      ASSERT_TRUE(error.raised);
      EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u) << error.text;
      EXPECT_EQ(error.text.rfind("canceled.@", 0), 0u) << error.text;
      // Each worker ends the chunk it was in at most, on every column
      // it reads.
      EXPECT_LE(input->ReadsAfter(), static_cast<int>((threads + 1) * kColumns) * kBlocksPerChunk);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, LongStepCancellation, ::testing::Range<std::size_t>(0, AllSteps().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return StepName(AllSteps()[info.param].what);
                         });

}  // namespace
}  // namespace tv_test
