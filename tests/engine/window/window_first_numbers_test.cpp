// A window's numbers over an order made on demand: a Selection bounding a
// numbering column reads the first rows of each partition alone, the order
// left unmade; another reader of the same result then gets the whole of it
// as the path switched off gives it; a cancel before the Selection ends it
// with the cancel's error, and one during its pass answers or ends with
// the cancel's error; windows the path does not serve give the whole
// result at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/expr/projection_selection.h"
#include "engine/sort/order_by.h"
#include "engine/storage/ordered_relation.h"
#include "engine/window/window_first_numbers.h"
#include "engine/window/window_order.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Expression;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;

// k: 0 to 9; v: 100 values per k, each twice (ties).
std::shared_ptr<NormalRelation> Input() {
  std::vector<Values> rows;
  for (std::int64_t r = 0; r < 2000; ++r) rows.push_back({Int(r % 10), Int((r * 7) % 1000)});
  return TableOf({1, 1}, rows);
}

WindowAggParam Numbering(std::uint8_t func) {
  ParamSpec spec(func, 1, engine::kNoArgument, {0}, {1});
  WindowAggParam param = MakeParam(spec);
  param.order_params[0].order_type = 1;
  return param;
}

std::shared_ptr<const Relation> Ordered(const engine::Context& ctx, const std::shared_ptr<NormalRelation>& table) {
  return engine::OrderBy(ctx, table, engine::OrderParams{{0, 0, 0}, {1, 0, 1}});
}

// The visible rows' cells of every column.
std::vector<Values> Shown(const Relation& relation) {
  std::vector<Values> out;
  std::vector<std::uint64_t> rows(engine::CountRows(relation, 1));
  relation.BlockReadRowID(0, relation.GetNumAllocatedRows(), rows.data());
  for (const std::uint64_t r : rows) {
    Values row;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      row.push_back(engine::GetValue(qor::allocator<void>(), relation, c, r));
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string Text(const std::vector<Values>& rows) {
  std::string out;
  for (const Values& row : rows) out += Show(row) + ";";
  return out;
}

TEST(WindowFirstNumbers, ASecondReaderGetsTheWholeResult) {
  const auto table = Input();
  for (const std::uint8_t func : {14, 15, 16}) {
    SCOPED_TRACE(static_cast<int>(func));
    const qor::vector<WindowAggParam> params{Numbering(func)};
    const Expression predicate = Op(16, {Arg(0), Lit(Int(2))});
    engine::Context ctx;
    engine::EnableFirstNumbers(false);
    const auto whole = engine::WindowOrder(ctx, Ordered(ctx, table), params);
    const auto whole_selected = engine::Selection(ctx, whole, {}, predicate, {2});
    engine::EnableFirstNumbers(true);
    const auto ordered = Ordered(ctx, table);
    const auto numbered = engine::WindowOrder(ctx, ordered, params);
    ASSERT_NE(dynamic_cast<const engine::NumberedRelation*>(numbered.get()), nullptr);
    const auto selected = engine::SelectFirstNumbers(ctx, numbered, {}, predicate, {2});
    ASSERT_NE(selected, nullptr);
    EXPECT_FALSE(dynamic_cast<const engine::OrderedRelation&>(*ordered).OrderMade());
    EXPECT_EQ(Text(Shown(*selected)), Text(Shown(*whole_selected)));
    EXPECT_EQ(engine::CountRows(*selected, 1), engine::CountRows(*whole_selected, 1));
    // The other reader: every row and number of the same result.
    EXPECT_EQ(Text(Shown(*numbered)), Text(Shown(*whole)));
    EXPECT_TRUE(dynamic_cast<const engine::OrderedRelation&>(*ordered).OrderMade());
    // Once the whole result is made, a Selection reads it as before.
    EXPECT_EQ(engine::SelectFirstNumbers(ctx, numbered, {}, predicate, {2}), nullptr);
  }
}

TEST(WindowFirstNumbers, ACancelBeforeTheSelectionEndsItWithTheCancelsError) {
  const auto table = Input();
  for (const std::uint32_t threads : {1u, 4u}) {
    engine::ContextParam param;
    param.SetNumThreads(threads);
    engine::Context ctx(param);
    const auto numbered = engine::WindowOrder(ctx, Ordered(ctx, table), {Numbering(14)});
    tv::host::Cancel(ctx, 0x80001234u, "stopped by host");
    const auto e = Catch([&] { engine::SelectFirstNumbers(ctx, numbered, {}, Op(16, {Arg(0), Lit(Int(3))}), {2}); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80001234u);
    EXPECT_EQ(e.text.rfind("stopped by host@", 0), 0u) << e.text;
  }
}

// Cancels from another thread at a spread of delays, most of the early
// ones inside the pass over 100,000 rows (the default sort limit): each
// call answers the uncancelled rows or ends with the cancel's error and
// the Selection's trail.
TEST(WindowFirstNumbers, ACancelDuringThePassAnswersOrEndsWithTheCancelsError) {
  std::vector<Values> rows;
  for (std::int64_t r = 0; r < 100000; ++r) rows.push_back({Int(r % 1000), Int((r * 7) % 1000)});
  const auto table = TableOf({1, 1}, rows);
  const Expression predicate = Op(16, {Arg(0), Lit(Int(3))});
  engine::ContextParam param;
  param.SetNumThreads(4);
  std::string expected;
  {
    engine::Context ctx(param);
    const auto numbered = engine::WindowOrder(ctx, Ordered(ctx, table), {Numbering(14)});
    const auto selected = engine::SelectFirstNumbers(ctx, numbered, {}, predicate, {2});
    ASSERT_NE(selected, nullptr);
    expected = Text(Shown(*selected));
  }
  const std::string tail = "@qor::zo::engine::detail::Selection";
  for (const int delay_us : {0, 50, 100, 200, 500, 1000, 3000, 10000}) {
    SCOPED_TRACE("cancelled after " + std::to_string(delay_us) + " us");
    engine::Context ctx(param);
    const auto numbered = engine::WindowOrder(ctx, Ordered(ctx, table), {Numbering(14)});
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      tv::host::Cancel(ctx);
    });
    std::shared_ptr<const Relation> selected;
    const auto e = Catch([&] { selected = engine::SelectFirstNumbers(ctx, numbered, {}, predicate, {2}); });
    canceller.join();
    if (!e.raised) {
      ASSERT_NE(selected, nullptr);
      EXPECT_EQ(Text(Shown(*selected)), expected);
      continue;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u) << e.text;
    EXPECT_EQ(e.text.rfind("canceled.@", 0), 0u) << e.text;
    ASSERT_GE(e.text.size(), tail.size());
    EXPECT_EQ(e.text.substr(e.text.size() - tail.size()), tail) << e.text;
  }
}

TEST(WindowFirstNumbers, OtherWindowsAndPredicatesTakeTheWholeResult) {
  const auto table = Input();
  engine::Context ctx;
  struct Case {
    const char* what;
    WindowAggParam param;
    Expression predicate;
  };
  WindowAggParam ascending = Numbering(14);
  ascending.order_params[0].order_type = 0;  // the order is descending
  WindowAggParam sum = Numbering(0);
  sum.arg1_column = 1;
  const std::vector<Case> cases = {
      {"another direction", ascending, Op(16, {Arg(0), Lit(Int(2))})},
      {"a running sum", sum, Op(16, {Arg(0), Lit(Int(2))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = engine::WindowOrder(ctx, Ordered(ctx, table), {c.param});
    EXPECT_EQ(dynamic_cast<const engine::NumberedRelation*>(result.get()), nullptr);
  }
  // Predicates that bound no number, or do more than compare.
  const auto numbered = engine::WindowOrder(ctx, Ordered(ctx, table), {Numbering(14)});
  const std::vector<Case> predicates = {
      {"n >= 2", Numbering(14), Op(22, {Arg(0), Lit(Int(2))})},
      {"n <= 2.5", Numbering(14), Op(16, {Arg(0), Lit(Dbl(2.5))})},
      {"n + 0 <= 2", Numbering(14), Op(16, {Op(1, {Arg(0), Lit(Int(0))}), Lit(Int(2))})},
  };
  for (const Case& c : predicates) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine::SelectFirstNumbers(ctx, numbered, {}, c.predicate, {2}), nullptr);
  }
}

}  // namespace
}  // namespace tv_test
