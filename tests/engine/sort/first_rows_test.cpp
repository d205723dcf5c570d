// The first rows of a TOP over an ORDER BY against a brute-force order of
// the same visible rows, over inputs longer than the leading sample: a
// stored table with and without hidden rows, views (selection, projection),
// expression relations (with and without a selection of their own), first
// items of 1-, 2- and 4-byte node ids, nulls ranking first and last (also
// more nulls than the TOP takes), ties broken by a second item or by
// position, on one and eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/sort/order_by.h"
#include "engine/storage/projected_relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::Context;
using engine::OrderedRelation;
using RelationPtr = std::shared_ptr<const Relation>;

// More distinct values than 2-byte node ids hold.
constexpr std::uint64_t kRows = 70000;

Object TextOf(std::uint64_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "s%llu", static_cast<unsigned long long>(v));
  Object o;
  o.SetString(String(text));
  return o;
}

// Columns: 0 int64 of 6 values (1-byte ids), 1 int64 of 1000 values (2-byte
// ids), 2 int64 of about 70,000 values with 14 nulls (4-byte ids), 3 string
// of 500 values. Nulls in every column.
std::shared_ptr<NormalRelation> MakeData() {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}, {1}, {1}, {0}}));
  for (std::uint64_t r = 0; r < kRows; ++r) {
    table->Insert(Row({r % 9 == 4 ? Null() : Int(static_cast<std::int64_t>(r * 13 % 6)),
                       r % 97 == 3 ? Null() : Int(static_cast<std::int64_t>(r * 31 % 1000) - 500),
                       r % 5003 == 17 ? Null() : Int(static_cast<std::int64_t>(r * 7919 % 70001)),
                       r % 13 == 5 ? Null() : TextOf(r * 17 % 500)}));
  }
  return table;
}

std::shared_ptr<qor::zo::BaseDynamicBitmap> RowsWhere(bool (*keep)(std::uint64_t)) {
  auto bits = std::make_shared<qor::zo::BaseDynamicBitmap>(kRows, false);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    if (keep(r)) bits->set(r);
  }
  return bits;
}

// The first n visible rows in the items' order; equal rows by position.
std::vector<std::uint64_t> ReferenceFirst(const Relation& r, const OrderParams& items, std::uint8_t mode,
                                          std::uint64_t n) {
  std::vector<std::uint64_t> rows(engine::CountRows(r));
  r.BlockReadRowID(0, r.GetNumAllocatedRows(), rows.data());
  std::vector<std::uint64_t> positions(rows.size());
  std::iota(positions.begin(), positions.end(), 0);
  std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(n), positions.end(),
                    [&](std::uint64_t a, std::uint64_t b) {
                      const int c = CompareRows(r, items, rows[a], rows[b], mode);
                      return c < 0 || (c == 0 && a < b);
                    });
  std::vector<std::uint64_t> first(n);
  for (std::uint64_t i = 0; i < n; ++i) first[i] = rows[positions[i]];
  return first;
}

TEST(FirstRows, MatchBruteForceOverEveryRelationKindWidthAndNullOrder) {
  const auto table = MakeData();
  ASSERT_EQ(table->GetCompressMode(0), 0);
  ASSERT_EQ(table->GetCompressMode(1), 1);
  ASSERT_EQ(table->GetCompressMode(2), 2);

  const Context build_context;
  qor::vector<std::unique_ptr<engine::ExprColumn>> columns;
  for (std::uint16_t c = 0; c < 4; ++c) {
    columns.push_back(std::make_unique<engine::ExprColumn>(build_context, table, expr_test::Arg(0),
                                                           qor::vector<std::uint16_t>{c}));
  }
  const auto expr = std::make_shared<engine::ExprRelation>(std::move(columns));
  const auto some = RowsWhere([](std::uint64_t r) { return r % 3 != 1; });
  struct Case {
    const char* name;
    RelationPtr relation;
    std::vector<std::uint16_t> column_of;  // table column -> relation column
  };
  const std::vector<Case> cases = {
      {"stored table", table, {0, 1, 2, 3}},
      {"selection", std::make_shared<engine::SelectedRelation>(table, some), {0, 1, 2, 3}},
      {"projection", std::make_shared<engine::ProjectedRelation>(table, qor::vector<std::uint16_t>{3, 2, 1, 0}),
       {3, 2, 1, 0}},
      {"expression relation", expr, {0, 1, 2, 3}},
      {"selected expression relation",
       std::make_shared<engine::ExprRelation>(
           *expr, std::unique_ptr<qor::zo::BaseDynamicBitmap>(new qor::zo::BaseDynamicBitmap(*some))),
       {0, 1, 2, 3}},
      {"stored table with hidden rows", nullptr, {0, 1, 2, 3}},
  };
  // Items over table columns: (column, descending).
  const std::vector<std::vector<std::pair<std::uint16_t, std::int32_t>>> item_lists = {
      {{2, 1}}, {{2, 0}}, {{0, 1}, {2, 0}}, {{1, 0}, {3, 1}}, {{3, 1}}};
  for (const Case& c : cases) {
    if (c.relation == nullptr) table->SetResultBitmap(some);
    const RelationPtr relation = c.relation != nullptr ? c.relation : table;
    for (const auto& list : item_lists) {
      OrderParams items;
      for (const auto& [column, order] : list) items.push_back(OrderParam{c.column_of[column], 0, order});
      for (const std::uint8_t mode : {1, 0}) {
        const auto longest = ReferenceFirst(*relation, items, mode, 200);
        for (const std::uint64_t n : {1u, 10u, 200u}) {
          const std::vector<std::uint64_t> reference(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(n));
          const std::uint32_t threads = n == 10 ? 1 : 8;  // one range, and several
          SCOPED_TRACE(std::string(c.name) + ", first item " + std::to_string(list[0].first) + " dir " +
                       std::to_string(list[0].second) + ", " + std::to_string(list.size()) + " items, mode " +
                       std::to_string(mode) + ", first " + std::to_string(n) + ", threads " +
                       std::to_string(threads));
          const auto result = engine::OrderBy(WithModeAndThreads(mode, threads), relation, items);
          const auto& ordered = dynamic_cast<const OrderedRelation&>(*result);
          ordered.PrepareFirstRows(n);
          std::vector<std::uint64_t> got(n);
          for (std::uint64_t i = 0; i < n; ++i) ordered.Translate(0, i, nullptr, nullptr, &got[i]);
          ASSERT_EQ(got, reference);
        }
      }
    }
  }
  table->SetResultBitmap(nullptr);
}

}  // namespace
}  // namespace tv_test
