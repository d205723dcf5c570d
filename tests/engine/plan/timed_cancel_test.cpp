// Three steps whose later phases read nothing more of their input, so that
// a cancel there is seen only by the checks of those phases, cancelled by
// the host from another thread at several points of their uncancelled time
// (5 % to 98 %, in two slices run as tests of their own) over inputs large
// enough for every phase to take its long road: SUM over one partition by
// an order of 2^21 distinct values through WindowOrder over an ORDER BY
// that the call makes (the sort, the order's hand-over, the running walk,
// the result column's load, whose sort of the 2^21 distinct totals runs in
// buckets), Fetch of every row of a table of an int64 and a text of 1,000
// values (the rows made in steps, the texts freed on the request's
// threads) and FetchObject of the same table. Each run ends with the
// cancel's error, under the step's own name last, or, where the cancel
// came after the call's last check, with its whole answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/sort/order_by.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/window/window_order.h"
#include "host/host_context.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/step_names.h"
#include "tests/engine/storage/normal_relation_test_util.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Context;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRows = std::uint64_t{1} << 21;
constexpr std::uint32_t kThreads = 4;

// Fills column c with row r's value value_of(r): an int64 column by a bulk
// load of the values, any other from a dictionary of its values, value_of
// giving the place of r's value in it.
void FillInts(engine::NormalRelation& table, std::uint16_t c,
              const std::function<std::uint64_t(std::uint64_t)>& value_of) {
  std::vector<std::uint64_t> values(kRows), node_ids(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) values[r] = value_of(r);
  table.BulkLoad<std::int64_t>(c, kRows, values.data(), nullptr, static_cast<std::int32_t>(kThreads), node_ids.data());
  engine::Column* column = table.GetColumn(c);
  column->BatchAppendStart(kRows, table.GetNumKeys(c) - 1);
  for (std::uint64_t r = 0; r < kRows; ++r) column->BatchAppend(r, node_ids[r]);
  column->BatchAppendEnd(kRows);
}
void FillFrom(engine::NormalRelation& table, std::uint16_t c, const engine::Dictionary& values,
              const std::function<std::uint64_t(std::uint64_t)>& value_of) {
  std::vector<std::uint64_t> map(values.Size());
  table.MergeDictionary(c, values, nullptr, map.data());
  const std::uint64_t first = table.BatchAppendStart(c, kRows, values.Size() - 1);
  for (std::uint64_t r = 0; r < kRows; ++r) table.BatchAppend(c, first + r, map[value_of(r)]);
  table.BatchAppendEnd(c, first + kRows);
}

// Columns: 0 one partition (0), 1 the order (r * 7919 mod 2^21: each value
// once, scattered), 2 the argument (r * 7 mod 1,000: zeros among them, so
// that equal totals follow one another and the load sorts the totals).
std::shared_ptr<engine::NormalRelation> WindowTable() {
  static const std::shared_ptr<engine::NormalRelation> table = [] {
    std::shared_ptr<engine::NormalRelation> t = MakeTable({{1}, {1}, {1}});
    FillInts(*t, 0, [](std::uint64_t) { return 0; });
    FillInts(*t, 1, [](std::uint64_t r) { return r * 7919 % kRows; });
    FillInts(*t, 2, [](std::uint64_t r) { return r * 7 % 1000; });
    return t;
  }();
  return table;
}

// An int64 (r mod 100,000) and a text of 1,000 values, each longer than a
// string holds in place.
std::shared_ptr<engine::NormalRelation> TextTable() {
  static const std::shared_ptr<engine::NormalRelation> table = [] {
    std::shared_ptr<engine::NormalRelation> t = MakeTable({{1}, {0}});
    FillInts(*t, 0, [](std::uint64_t r) { return r % 100000; });
    engine::Dictionary texts(0, {});
    char buffer[40];
    for (int i = 0; i < 1000; ++i) {
      std::snprintf(buffer, sizeof buffer, "a text of the table, number %04d", i);
      texts.Set(String(buffer));
    }
    FillFrom(*t, 1, texts, [](std::uint64_t r) { return r * 13 % 1000; });
    return t;
  }();
  return table;
}

struct Step {
  const char* what;
  const char* entry;  // the last name of the error's trail
  // Makes the call's inputs (untimed) and gives the call, which returns
  // the rows of its answer.
  std::function<std::function<std::uint64_t(const Context&)>(const Context&)> prepare;
};

std::vector<Step> Steps() {
  return {
      {"running sum through WindowOrder", "qor::zo::engine::WindowOrder",
       [](const Context& ctx) {
         engine::OrderParams by;
         by.push_back(engine::OrderParam{0, 0, 0});
         by.push_back(engine::OrderParam{1, 0, 0});
         // The order is made on the first read, inside the call.
         std::shared_ptr<const engine::Relation> ordered = engine::OrderBy(ctx, WindowTable(), by);
         return [ordered](const Context& c) -> std::uint64_t {
           const auto result = engine::WindowOrder(c, ordered, {MakeParam(ParamSpec(0, 1, 2, {0}, {1}))});
           return result->GetNumAllocatedRows();
         };
       }},
      {"fetch of an int64 and a text", "qor::zo::engine::Fetch",
       [](const Context&) {
         return [](const Context& c) -> std::uint64_t {
           return engine::Fetch(c, *TextTable(), 0, kRows).GetNumRows();
         };
       }},
      {"fetch as objects of an int64 and a text", "qor::zo::engine::FetchObject",
       [](const Context&) {
         return [](const Context& c) -> std::uint64_t { return engine::FetchObject(c, *TextTable(), 0, kRows).size(); };
       }},
  };
}

const std::vector<Step>& AllSteps() {
  static const std::vector<Step> steps = Steps();
  return steps;
}

// The cancel points, in two slices (each test measures the step's time
// first, by two runs).
constexpr double kPoints[2][4] = {{0.05, 0.3, 0.6, 0.9}, {0.15, 0.45, 0.75, 0.98}};

// Parameter: step * 2 + slice.
class TimedCancellation : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TimedCancellation, EndsWithTheCancelsErrorOrTheWholeAnswer) {
  StubSystemProperty settings;
  settings.values["MaxSortTuple"] = "99999999";
  StubSystemProperty::Installed installed(&settings);
  const Step& step = AllSteps()[GetParam() / 2];
  engine::ContextParam param;
  param.SetNumThreads(kThreads);
  // The uncancelled time: the faster of two runs (the first takes the
  // faults of memory not touched before).
  double whole_ms = 0;
  for (int run = 0; run < 2; ++run) {
    const Context ctx(param);
    const auto call = step.prepare(ctx);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(call(ctx), kRows) << step.what;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    whole_ms = run == 0 ? ms : std::min(whole_ms, ms);
  }
  for (const double point : kPoints[GetParam() % 2]) {
    SCOPED_TRACE(std::string(step.what) + ", cancelled at " + std::to_string(point) + " of " +
                 std::to_string(whole_ms) + " ms");
    Context ctx(param);
    const auto call = step.prepare(ctx);
    std::uint64_t rows = 0;
    CaughtError error;
    {
      const Clock::time_point start = Clock::now();
      std::thread canceller([&] {
        const auto after = std::chrono::microseconds(static_cast<std::int64_t>(point * whole_ms * 1000));
        std::this_thread::sleep_until(start + after);
        tv::host::Cancel(ctx);
      });
      error = Catch([&] { rows = call(ctx); });
      canceller.join();
    }
    if (!error.raised) {
      EXPECT_EQ(rows, kRows);
      continue;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u) << error.text;
    EXPECT_EQ(error.text.rfind("canceled.@", 0), 0u) << error.text;
    EXPECT_TRUE(error.text.ends_with(std::string("@") + step.entry)) << error.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, TimedCancellation, ::testing::Range<std::size_t>(0, 2 * AllSteps().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return StepName(AllSteps()[info.param / 2].what) + "_points" +
                                  std::to_string(info.param % 2);
                         });

}  // namespace
}  // namespace tv_test
