// ORDER BY against std::stable_sort of the same rows: every value type both
// ways, nulls by sort mode, several keys, every key-map kind, hidden rows,
// the first rows of a TOP, and the chains of a split scan.
#include "engine/sort/order_by.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"
#include "engine/sort/sort_key_scan.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::Context;
using engine::ContextParam;
using engine::OrderedRelation;

// Sets only the sort mode; the rest of the request keeps the defaults of ContextParam. The tests
// below use mode 1 for nulls last ascending and mode 0 for nulls first ascending.
Context WithSortMode(std::uint8_t mode) {
  ContextParam param;
  param.SetSortMode(mode);
  return Context(param);
}

// Reading RowOrder makes the whole order, and the rows are copied out because the result is
// dropped on return. The check inside holds the result to reporting as many rows as it orders, so
// hidden input rows must not count.
std::vector<std::uint64_t> Order(const Context& ctx, std::shared_ptr<const Relation> input, const OrderParams& items) {
  const auto result = engine::OrderBy(ctx, std::move(input), items);
  const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
  EXPECT_EQ(ordered.GetNumAllocatedRows(), ordered.RowOrder().size());
  return {ordered.RowOrder().begin(), ordered.RowOrder().end()};
}

TEST(OrderBy, EveryValueTypeBothWaysWithNullsBySortMode) {
  const auto table = MixedTable(400);
  for (const std::uint8_t mode : {1, 0}) {
    const Context ctx = WithSortMode(mode);
    // Each column is the only sort key here, so rows with equal values must keep their input order
    // to match the stable reference.
    for (std::uint16_t column = 0; column < 8; ++column) {
      for (const std::int32_t direction : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " column " + std::to_string(column) + " dir " +
                     std::to_string(direction));
        const OrderParams items = Items({{column, direction}});
        EXPECT_EQ(Order(ctx, table, items), ReferenceOrder(*table, items, mode));
      }
    }
  }
}

// Rows 0 to 4 hold 3, -1, 2, null, 0. Ascending gives -1, 0, 2, 3, null, which is rows 1, 4, 2, 0,
// 3; descending is the exact reverse because no values tie. Mode 0 moves only the null, row 3, to
// the front of the ascending order.
TEST(OrderBy, NullsLastAscendingFirstDescendingByDefault) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}}));
  for (const int v : {3, -1, 2}) table->Insert(Row({Int(v)}));
  table->Insert(Row({Object()}));
  table->Insert(Row({Int(0)}));
  const Context ctx;
  EXPECT_EQ(Order(ctx, table, Items({{0, 0}})), (std::vector<std::uint64_t>{1, 4, 2, 0, 3}));
  EXPECT_EQ(Order(ctx, table, Items({{0, 1}})), (std::vector<std::uint64_t>{3, 0, 2, 4, 1}));
  EXPECT_EQ(Order(WithSortMode(0), table, Items({{0, 0}})), (std::vector<std::uint64_t>{3, 1, 4, 2, 0}));
}

TEST(OrderBy, SeveralKeysOverVisibleRowsOnly) {
  const auto table = MixedTable(500, 3);
  auto bitmap = std::make_shared<qor::zo::BaseDynamicBitmap>(500, false);
  for (std::uint64_t r = 0; r < 500; ++r) {
    // Hides rows 1, 4, ... 499, which are 167 of the 500, and so leaves the 333 expected below.
    if (r % 3 != 1) bitmap->set(r);
  }
  const Context ctx;
  // The last case names column 2 twice in opposite directions. Rows that tie on the first item tie
  // on the second too, so the descending item alone decides and ties stay in input order.
  const OrderParams cases[] = {
      Items({{0, 0}, {1, 1}}),
      Items({{3, 1}, {2, 0}, {7, 0}}),
      Items({{4, 0}, {5, 1}, {6, 0}, {1, 1}}),
      Items({{2, 1}, {2, 0}}),
  };
  for (const bool hidden : {false, true}) {
    // The bitmap sits on the shared table, so the order and the reference both see the same
    // visible rows. It must be set before Order runs, and null makes all rows visible again for
    // the first pass.
    table->SetResultBitmap(hidden ? bitmap : nullptr);
    for (const OrderParams& items : cases) {
      SCOPED_TRACE(std::to_string(items.size()) + " keys, hidden rows " + std::to_string(hidden));
      const auto rows = Order(ctx, table, items);
      EXPECT_EQ(rows.size(), hidden ? 333u : 500u);
      EXPECT_EQ(rows, ReferenceOrder(*table, items));
    }
  }
}

TEST(OrderBy, EveryKeyMapKindGivesTheSameOrder) {
  const auto table = MixedTable(300);
  // Three bits and a null flag per item: 90 items need 360 bits.
  OrderParams massive;
  // Columns 0 to 7 repeat, ascending for items 0 to 7, descending for 8 to 15, and so on. Rows
  // that tie on the first eight items tie on all later ones, so the repeats widen the key past 320
  // bits without changing the expected order.
  for (std::uint16_t i = 0; i < 90; ++i) massive.push_back(OrderParam{static_cast<std::uint16_t>(i % 8), 0, (i / 8) % 2});
  struct Case {
    const char* name;
    const char* boundary;  // "In-MemoryAggKeyBitsBoundary"
    const char* intend;    // "In-MemoryIntendAggMap"
  };
  // A null setting is left out of the stub, so the first case runs with neither setting given.
  const Case cases[] = {{"array", nullptr, nullptr},   {"fixed64", "1", nullptr}, {"fixed128", nullptr, "2"},
                        {"fixed192", nullptr, "3"},    {"fixed320", nullptr, "5"}, {"massive", nullptr, "6"}};
  const Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the installer that holds its address, so it outlives it; a new stub for each
    // case keeps one case's settings out of the next.
    StubSystemProperty settings;
    if (c.boundary != nullptr) settings.values["In-MemoryAggKeyBitsBoundary"] = c.boundary;
    if (c.intend != nullptr) settings.values["In-MemoryIntendAggMap"] = c.intend;
    StubSystemProperty::Installed installed(&settings);
    for (const OrderParams& items : {Items({{1, 1}}), Items({{5, 0}, {0, 1}, {3, 0}}), massive}) {
      EXPECT_EQ(Order(ctx, table, items), ReferenceOrder(*table, items));
    }
  }
}

TEST(OrderBy, NoItemsAndNoRows) {
  const Context ctx;
  const auto table = MixedTable(70);
  std::vector<std::uint64_t> input(70);
  for (std::uint64_t r = 0; r < 70; ++r) input[r] = r;
  // Without items all rows tie, so the result is the input order 0 to 69.
  EXPECT_EQ(Order(ctx, table, OrderParams()), input);
  EXPECT_TRUE(Order(ctx, MixedTable(0), Items({{1, 0}})).empty());
}

TEST(OrderBy, RowLimitAndBadItems) {
  StubSystemProperty settings;
  settings.values["MaxSortTuple"] = "20";
  StubSystemProperty::Installed installed(&settings);
  const Context ctx;
  // The limit is inclusive: 20 rows still sort, and the 21 of the next check are refused.
  EXPECT_EQ(Order(ctx, MixedTable(20), Items({{1, 0}})).size(), 20u);
  ExpectError([&] { engine::OrderBy(ctx, MixedTable(21), Items({{1, 0}})); }, 0x80003504u,
              "maximum sort count overflowed.");
  // Neither lambda reads the result, so bad items must fail in the call itself. Column 8 is one
  // past the last column, 7, and direction 2 is neither 0 nor 1. Five rows stay under the limit of
  // 20, so the row count cannot raise its error first.
  ExpectError([&] { engine::OrderBy(ctx, MixedTable(5), Items({{8, 0}})); }, 0x9020FFFFu, "invalid column id.8");
  ExpectError([&] { engine::OrderBy(ctx, MixedTable(5), Items({{1, 2}})); }, 0x9020FFFFu, "invalid order type.");
}

TEST(OrderBy, FirstRowsOfATopAreTheWholeOrdersFirstRows) {
  const auto table = MixedTable(3000, 4);
  const Context ctx;
  for (const OrderParams& items : {Items({{1, 1}}), Items({{0, 0}, {2, 1}}), Items({{6, 0}, {3, 1}, {1, 0}})}) {
    const auto reference = ReferenceOrder(*table, items);
    // Runs from a single row to all but one of the 3000, so both small TOPs and one nearly as long
    // as the table are compared.
    for (const std::uint64_t n : {1u, 10u, 150u, 2999u}) {
      SCOPED_TRACE(std::to_string(items.size()) + " keys, first " + std::to_string(n));
      // A new result for each n, so rows prepared for a shorter TOP cannot serve a longer one.
      const auto result = engine::OrderBy(ctx, table, items);
      const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
      ordered.PrepareFirstRows(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t row = 0;
        ordered.Translate(0, i, nullptr, nullptr, &row);
        ASSERT_EQ(row, reference[i]) << i;
      }
      // Read after the first rows on purpose: preparing a part must not keep the same result from
      // giving the whole order later.
      EXPECT_EQ(std::vector<std::uint64_t>(ordered.RowOrder().begin(), ordered.RowOrder().end()), reference);
    }
  }
}

// The order is made on first read, which may come after the request that
// asked for it (and its resource pool) has ended; the result then still
// reads, and ends, without touching the pool's heaps.
TEST(OrderBy, OrderReadAndDroppedAfterItsRequestEnds) {
  const auto table = MixedTable(3000, 4);
  const OrderParams items = Items({{1, 1}, {0, 0}});
  const auto reference = ReferenceOrder(*table, items);
  // In the first pass nothing is read before the request ends; in the second, ten rows are already
  // prepared and must outlive it.
  for (const bool first_rows : {false, true}) {
    std::shared_ptr<const Relation> result;
    {
      // The context gets only a raw pointer, so the pool is declared first and destroyed last.
      // Both end with this block, while the result, declared outside, lives on.
      auto pool = std::make_unique<qor::zo::ResourcePool>();
      ContextParam param;
      param.SetResourcePool(pool.get());
      const Context ctx(param);
      result = engine::OrderBy(ctx, table, items);
      if (first_rows) dynamic_cast<const OrderedRelation&>(*result).PrepareFirstRows(10);
    }
    const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
    // Asks for more than the ten rows prepared earlier, so the second pass has to order more rows
    // after the pool is gone.
    ordered.PrepareFirstRows(20);
    EXPECT_EQ(std::vector<std::uint64_t>(ordered.RowOrder().begin(), ordered.RowOrder().end()), reference);
  }
}

TEST(OrderBy, FirstRowsBeyondTheLeadingSample) {
  // The best rows lie after the first 65,536: rising values, then nulls.
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}}));
  // Division by 3 gives each value to up to three neighbouring rows, so position must break ties;
  // the last ten rows are null. In mode 1, descending starts with nulls 98990 to 98999 and then
  // rows 98988 and 98989, which share 32996. Ascending starts with rows 0 to 24, so the sample's
  // own rows must also survive the rest of the scan.
  for (int r = 0; r < 99000; ++r) table->Insert(Row({r < 98990 ? Int(r / 3) : Object()}));
  for (const std::uint8_t mode : {1, 0}) {
    const Context ctx = WithSortMode(mode);
    for (const std::int32_t direction : {1, 0}) {
      const OrderParams items = Items({{0, direction}});
      const auto reference = ReferenceOrder(*table, items, mode);
      const auto result = engine::OrderBy(ctx, table, items);
      const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
      ordered.PrepareFirstRows(25);
      for (std::uint64_t i = 0; i < 25; ++i) {
        std::uint64_t row = 0;
        ordered.Translate(0, i, nullptr, nullptr, &row);
        ASSERT_EQ(row, reference[i]) << "mode " << int(mode) << " dir " << direction << " row " << i;
      }
    }
  }
}

TEST(SortKeyScan, AJoinKeepsEveryChainInPositionOrder) {
  // Positions 0-3 hold key K; positions 4-7 hold K, L, K, L. The right body
  // has more keys and receives the merge; K's chain still starts at 0.
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}}));
  for (const int v : {1, 1, 1, 1, 1, 2, 1, 2}) table->Insert(Row({Int(v)}));
  const Context ctx;
  void* heap = ctx.GetAllocator().heap();
  qor::vector<std::uint16_t> columns{0};
  engine::sort::SortKeyLayout layout{{0, 1, ~std::uint64_t{0}}};
  // Both scans write their chains into this one array, indexed by position; their ranges do not
  // overlap.
  std::vector<std::uint64_t> links(8, engine::sort::kNoPosition);
  const engine::sort::SortKeyScanInput input{ctx, heap, *table, columns, layout, nullptr, 4, 0, 1, links.data()};
  engine::sort::ScanSortKeys lower(input);
  engine::sort::ScanSortKeys upper(input);
  // Ranges are half-open, so position 4 belongs to the upper scan alone.
  lower.Scan(0, 4);
  upper.Scan(4, 8);
  ASSERT_EQ(lower.records.size(), 1u);
  ASSERT_EQ(upper.records.size(), 2u);
  // The lower scan takes in the one that covers the later positions, and the joined records are
  // then read from it.
  lower.Join(upper);
  ASSERT_EQ(lower.records.size(), 2u);
  std::vector<std::vector<std::uint64_t>> chains;
  std::uint64_t total = 0;
  for (const auto& record : lower.records) {
    std::vector<std::uint64_t> chain;
    // Follows one key from its first position through the links until the end mark. The record's
    // count and last position must agree with this walk, or a later append would go wrong.
    for (std::uint64_t p = record.first; p != engine::sort::kNoPosition; p = links[p]) chain.push_back(p);
    EXPECT_EQ(chain.size(), record.count);
    EXPECT_EQ(chain.back(), record.last);
    total += record.count;
    chains.push_back(chain);
  }
  // Together with the two exact chains this shows that no position is lost or linked twice.
  EXPECT_EQ(total, 8u);
  // Key 1 is at 0 to 3, then 4 and 6; key 2 is at 5 and 7. The record order matters as well: the
  // key seen first stays first after the join.
  EXPECT_EQ(chains[0], (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 6}));
  EXPECT_EQ(chains[1], (std::vector<std::uint64_t>{5, 7}));
}

}  // namespace
}  // namespace tv_test
