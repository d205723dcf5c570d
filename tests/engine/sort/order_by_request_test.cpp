// ORDER BY keeps its request: an order made on its first read follows the
// request's cancellation and stores its bytes on the request's heap, and a
// computed sort column that fails on a row fails the call itself, so that a
// TOP over the order raises what the whole order raises.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/sort/order_by.h"
#include "host/host_context.h"
#include "support/allocator/heap.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::Context;
using engine::ContextParam;
using engine::OrderedRelation;

constexpr int kDivide = 4;

// (k, (k * 7919) % rows): distinct values in no order.
std::shared_ptr<NormalRelation> Shuffled(std::int64_t rows) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}, {1}}));
  for (std::int64_t k = 0; k < rows; ++k) table->Insert(Row({Int(k), Int(k * 7919 % rows)}));
  return table;
}

const OrderedRelation& Ordered(const std::shared_ptr<const Relation>& relation) {
  return dynamic_cast<const OrderedRelation&>(*relation);
}

TEST(OrderByRequest, ACancelAfterTheCallStopsTheOrderWithTheRequestsError) {
  const auto table = Shuffled(50000);
  const OrderParams items = Items({{1, 1}});
  struct Case {
    std::uint32_t code;
    const char* message;
    std::uint32_t expected_code;
    std::string expected;
  };
  const Case cases[] = {{0, "", 0xA00A4001u, "canceled."},
                        {0x80001234u, "stopped by host", 0x80001234u, "stopped by host"}};
  for (const Case& c : cases) {
    for (const bool top : {false, true}) {
      SCOPED_TRACE(c.expected + (top ? ", first rows" : ", whole order"));
      Context ctx;
      const auto result = engine::OrderBy(ctx, table, items);  // made on its first read
      tv::host::Cancel(ctx, c.code, c.message);
      const auto e = Catch([&] {
        if (top) {
          Ordered(result).PrepareFirstRows(10);
        } else {
          Ordered(result).RowOrder();
        }
      });
      EXPECT_EQ(static_cast<std::uint32_t>(e.code), c.expected_code);
      EXPECT_EQ(e.text.rfind(c.expected, 0), 0u) << e.text;
    }
  }
}

TEST(OrderByRequest, TheOrdersBytesAreCountedOnTheRequestsHeap) {
  constexpr std::int64_t kRows = 90000;  // within the default "MaxSortTuple"
  const auto table = Shuffled(kRows);
  qor::zo::ResourcePool pool;
  ContextParam param;
  param.SetResourcePool(&pool);
  const Context ctx(param);
  void* const heap = ctx.GetHeap().get();
  const std::size_t before = qor::heap::AllocatedBytes(heap);
  const auto result = engine::OrderBy(ctx, table, Items({{1, 0}}));
  const auto& order = Ordered(result).RowOrder();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kRows));
  // The row order alone is 8 bytes a row.
  EXPECT_GE(qor::heap::AllocatedBytes(heap), before + kRows * sizeof(std::uint64_t));
  for (std::int64_t p = 0; p < kRows; ++p) {
    ASSERT_EQ(static_cast<std::int64_t>(order[static_cast<std::size_t>(p)] * 7919 % kRows), p);
  }
}

// Columns c0 = k % 10 and c1 = a / y over (k, a = k, y = 1, or 0 on row 500).
std::shared_ptr<engine::ExprRelation> Quotients(std::shared_ptr<NormalRelation>& table) {
  table = std::make_shared<NormalRelation>(MakeDefinition({{1}, {1}, {1}}));
  for (std::int64_t k = 0; k < 1000; ++k) table->Insert(Row({Int(k % 10), Int(k), Int(k == 500 ? 0 : 1)}));
  const Context build;
  qor::vector<std::unique_ptr<engine::ExprColumn>> columns;
  columns.push_back(
      std::make_unique<engine::ExprColumn>(build, table, expr_test::Arg(0), qor::vector<std::uint16_t>{0}));
  columns.push_back(std::make_unique<engine::ExprColumn>(
      build, table, expr_test::Op(kDivide, {expr_test::Arg(0), expr_test::Arg(1)}), qor::vector<std::uint16_t>{1, 2}));
  return std::make_shared<engine::ExprRelation>(std::move(columns));
}

TEST(OrderByRequest, AComputedColumnThatFailsOnARowFailsTheCallAndItsTopAlike) {
  std::shared_ptr<NormalRelation> table;
  const auto quotients = Quotients(table);
  const OrderParams items = Items({{0, 1}, {1, 0}});  // ORDER BY c0 DESC, c1
  const Context ctx;
  const auto e = Catch([&] { engine::OrderBy(ctx, quotients, items); });
  EXPECT_EQ(e.code, expr_test::kZeroDiv);
  EXPECT_EQ(e.text.rfind("zero division error.", 0), 0u) << e.text;

  // With the failing row hidden the whole order and its first rows agree.
  auto visible = std::make_unique<qor::zo::BaseDynamicBitmap>(1000, true);
  visible->reset(500);
  const auto hidden = std::make_shared<engine::ExprRelation>(*quotients, std::move(visible));
  const auto whole = engine::OrderBy(ctx, hidden, items);
  const auto& order = Ordered(whole).RowOrder();
  ASSERT_EQ(order.size(), 999u);
  EXPECT_EQ(std::vector<std::uint64_t>(order.begin(), order.begin() + 3), (std::vector<std::uint64_t>{9, 19, 29}));
  const auto top = engine::OrderBy(ctx, hidden, items);
  Ordered(top).PrepareFirstRows(5);
  for (std::uint64_t i = 0; i < 5; ++i) {
    std::uint64_t row = 0;
    Ordered(top).Translate(0, i, nullptr, nullptr, &row);
    EXPECT_EQ(row, order[i]) << i;
  }
}

}  // namespace
}  // namespace tv_test
