// ORDER BY by packed ranks against the general sort (turned on and off in
// one run) and the reference order: several items both ways, nulls by sort
// mode, hidden rows, dictionaries walked (values inserted out of order,
// doubles with -0.0 beside 0.0 and a NaN, texts) and dictionaries whose
// keys are in value order; the node ids the order hands over against
// reading the ordered rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/sort/order_by.h"
#include "engine/sort/rank_sort.h"
#include "engine/window/window_reader.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::Context;
using engine::ContextParam;
using engine::OrderedRelation;

// int64, decimal, date, timestamp, interval and a wider int64: the first
// rows insert each column's values ascending (so the keys stay in value
// order), the rest reuse them in a pseudo-random order with nulls.
std::shared_ptr<NormalRelation> InValueOrderTable(std::uint64_t rows) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}, {3}, {4}, {6}, {7}, {1}}));
  const auto cell = [](int column, int k) {
    Object o;
    switch (column) {
      case 0: o.SetInt64(k * 1000 - 5000); break;
      case 1: o.SetDecimal(Decimal::FromString((std::to_string(k - 20) + ".25").c_str())); break;
      case 2: o.SetDate(Date(1990 + k, 1 + k % 12, 1)); break;
      case 3: o.SetTimestamp(Timestamp(2000 + k, 1, 1, 0, 0, k % 60, 0)); break;
      case 4: o.SetInterval(Interval(std::int64_t{1000000} * (k - 20))); break;
      default: o.SetInt64(k * 7 - 100); break;
    }
    return o;
  };
  const int distinct[] = {40, 40, 40, 40, 40, 1000};
  for (int k = 0; k < 1000; ++k) {
    qor::vector<Object> row;
    for (int c = 0; c < 6; ++c) row.push_back(k < distinct[c] ? cell(c, k) : cell(c, k % distinct[c]));
    table->Insert(row);
  }
  std::uint64_t seed = 99;
  for (std::uint64_t r = 1000; r < rows; ++r) {
    qor::vector<Object> row;
    for (int c = 0; c < 6; ++c) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int k = static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(distinct[c] + 1));
      row.push_back(k == distinct[c] ? Object() : cell(c, k));
    }
    table->Insert(row);
  }
  return table;
}

struct Made {
  std::vector<std::uint64_t> rows;
  std::shared_ptr<const Relation> relation;
};

Made Order(const Context& ctx, const std::shared_ptr<const Relation>& input, const OrderParams& items, bool ranks) {
  engine::sort::EnableRankedOrder(ranks);
  auto result = engine::OrderBy(ctx, input, items);
  const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
  Made made{{ordered.RowOrder().begin(), ordered.RowOrder().end()}, result};
  engine::sort::EnableRankedOrder(true);
  return made;
}

TEST(RankedOrder, MatchesTheGeneralSortAndHandsOverTheNodeIds) {
  struct Table {
    const char* name;
    std::shared_ptr<NormalRelation> table;
    std::vector<OrderParams> cases;
    bool ranked;  // every case is served by ranks
  };
  std::vector<Table> tables;
  tables.push_back({"keys in value order",
                    InValueOrderTable(3000),
                    {Items({{0, 0}, {5, 1}}), Items({{5, 1}, {1, 0}, {2, 1}}), Items({{3, 1}, {4, 0}, {0, 1}, {5, 0}}),
                     Items({{5, 0}, {5, 1}})},
                    true});
  tables.push_back({"values inserted out of order",
                    MixedTable(2500, 7),
                    {Items({{1, 0}, {0, 1}}), Items({{4, 1}, {3, 0}, {7, 1}}), Items({{6, 0}, {5, 1}, {1, 0}}),
                     Items({{0, 1}, {6, 0}, {4, 1}, {3, 0}, {1, 0}})},
                    true});
  // Column 2 holds 0.0 beside -0.0, and a NaN: these orders may take the
  // general sort, with the same result.
  tables.push_back({"doubles", MixedTable(2500, 7), {Items({{2, 0}, {1, 1}}), Items({{1, 1}, {2, 1}, {0, 0}})}, false});
  for (Table& t : tables) {
    const std::uint64_t n = t.table->GetNumAllocatedRows();
    auto bitmap = std::make_shared<qor::zo::BaseDynamicBitmap>(n, false);
    for (std::uint64_t r = 0; r < n; ++r) {
      if (r % 5 != 2) bitmap->set(r);
    }
    for (const bool hidden : {false, true}) {
      t.table->SetResultBitmap(hidden ? bitmap : nullptr);
      for (const std::uint8_t mode : {1, 0}) {
        ContextParam param;
        param.SetSortMode(mode);
        const Context ctx(param);
        for (const OrderParams& items : t.cases) {
          SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(items.size()) + " items, mode " +
                       std::to_string(mode) + ", hidden rows " + std::to_string(hidden));
          const Made ranked = Order(ctx, t.table, items, true);
          const Made general = Order(ctx, t.table, items, false);
          EXPECT_EQ(ranked.rows, general.rows);
          EXPECT_EQ(ranked.rows, ReferenceOrder(*t.table, items, mode));
          const auto& ordered = dynamic_cast<const OrderedRelation&>(*ranked.relation);
          const std::uint64_t count = ranked.rows.size();
          std::vector<std::uint64_t> handed(count), read(count);
          for (const OrderParam& item : items) {
            const bool held = ordered.ReadOrderedNodeIds(item.column, 0, count, handed.data());
            if (t.ranked) {
              EXPECT_TRUE(held);
            }
            if (!held) continue;
            engine::window_agg::NodeIdReader(ordered, item.column).ReadAll(0, count, read.data());
            EXPECT_EQ(handed, read) << "column " << item.column;
          }
          // A column the order was not made by is read through the base.
          for (std::uint16_t c = 0; c < t.table->GetNumColumns(); ++c) {
            if (std::none_of(items.begin(), items.end(), [&](const OrderParam& item) { return item.column == c; })) {
              EXPECT_FALSE(ordered.ReadOrderedNodeIds(c, 0, count, handed.data()));
              break;
            }
          }
          EXPECT_FALSE(dynamic_cast<const OrderedRelation&>(*general.relation)
                           .ReadOrderedNodeIds(items[0].column, 0, count, handed.data()));
        }
      }
    }
    t.table->SetResultBitmap(nullptr);
  }
}

}  // namespace
}  // namespace tv_test
