// Grouped aggregation over views and expression relations: a selection, a
// projection that reorders and repeats columns, views of views and
// expression relations (with and without a selection of their own) give
// the groups and values a brute-force std::map aggregation finds over the
// same visible rows, for every key-map kind on one and eight threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/small_join.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::Add;
using agg_test::FromResult;
using agg_test::Groups;
using agg_test::Key;
using agg_test::Show;
using agg_test::WithThreads;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Date;
using RelationPtr = std::shared_ptr<const Relation>;

// Logical columns: 0 string, 1 int64, 2 double, 4 date (all with nulls),
// 3 int64 and 5 double without nulls.
constexpr int kLogical = 6;
constexpr int kRows = 3000;
constexpr int kAdd = 1;

Object ValueOf(int column, int v) {
  Object o;
  switch (column) {
    case 0: {
      char text[16];
      std::snprintf(text, sizeof(text), "k%02d", v);
      o.SetString(String(text));
      break;
    }
    case 1: o.SetInt64(v * 100 - 300); break;
    case 2: o.SetDouble(v * 0.5 - 1.5); break;
    case 3: o.SetInt64(v * 7 - 20); break;
    case 5: o.SetDouble(v * 0.25 - 0.75); break;
    default: o.SetDate(Date(2001 + v, 1 + v, 2 + v)); break;
  }
  return o;
}

struct Table {
  std::shared_ptr<NormalRelation> relation;
  std::vector<std::vector<Object>> rows;
};

Table MakeData() {
  Table t;
  t.relation = tv_test::MakeTable({{0}, {1}, {2}, {1, true}, {4}, {2, true}});
  std::mt19937 rng(11);
  const int domain[kLogical] = {7, 6, 5, 9, 4, 11};
  for (int r = 0; r < kRows; ++r) {
    std::vector<Object> row;
    qor::vector<Object> cells;
    for (int c = 0; c < kLogical; ++c) {
      const bool null = c != 3 && c != 5 && rng() % 7 == 0;
      row.push_back(null ? Object() : ValueOf(c, static_cast<int>(rng() % domain[c])));
      cells.push_back(row.back());
    }
    t.relation->Insert(cells);
    t.rows.push_back(std::move(row));
  }
  return t;
}

// One input relation: where each logical column sits, which table rows it
// shows and the value of a logical column in a table row.
struct Case {
  const char* name;
  RelationPtr relation;
  std::vector<std::uint16_t> column_of;  // logical column -> relation column
  std::vector<int> rows;
  std::function<Object(int logical, int row)> value;
};

std::shared_ptr<BaseDynamicBitmap> RowsWhere(const std::function<bool(int)>& keep) {
  auto bits = std::make_shared<BaseDynamicBitmap>(kRows, false);
  for (int r = 0; r < kRows; ++r) {
    if (keep(r)) bits->set(r);
  }
  return bits;
}

std::vector<int> RowList(const std::function<bool(int)>& keep) {
  std::vector<int> rows;
  for (int r = 0; r < kRows; ++r) {
    if (keep(r)) rows.push_back(r);
  }
  return rows;
}

// Aggregates over logical columns.
struct Agg {
  std::uint8_t type;
  std::uint8_t kind;
  int column;
};

Groups BruteForce(const Case& c, const std::vector<int>& by, const std::vector<Agg>& aggs) {
  std::map<Key, std::vector<std::set<Object>>> distinct;
  Groups groups;
  for (const int r : c.rows) {
    Key key;
    for (const int l : by) key.push_back(c.value(l, r));
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) {
      for (const Agg& a : aggs) {
        Object start;
        if (a.type == agg_type::kCount) start.SetInt64(0);
        it->second.push_back(start);
      }
      distinct[key].resize(aggs.size());
    }
    for (std::size_t i = 0; i < aggs.size(); ++i) {
      const Object v = c.value(aggs[i].column, r);
      Object& acc = it->second[i];
      if (v.IsNull()) {
        if (aggs[i].type == agg_type::kCount && aggs[i].kind == agg_kind::kEveryRow) acc.SetInt64(acc.GetInt64() + 1);
        continue;
      }
      if (aggs[i].kind == agg_kind::kDistinct) {
        distinct[key][i].insert(v);
        acc.SetInt64(static_cast<std::int64_t>(distinct[key][i].size()));
        continue;
      }
      switch (aggs[i].type) {
        case agg_type::kSum: acc = Add(acc, v); break;
        case agg_type::kCount: acc.SetInt64(acc.GetInt64() + 1); break;
        case agg_type::kMax:
          if (acc.IsNull() || acc < v) acc = v;
          break;
        case agg_type::kMin:
          if (acc.IsNull() || v < acc) acc = v;
          break;
      }
    }
  }
  return groups;
}

class AggregationOverRelations : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = MakeData();
    const RelationPtr table = data_.relation;
    const auto stored = [this](int l, int r) { return data_.rows[r][l]; };
    const auto all = [](int) { return true; };
    const auto sel = [](int r) { return r % 3 != 1; };
    const auto sel2 = [](int r) { return r % 3 != 1 && r % 5 != 2; };
    const auto selection = std::make_shared<SelectedRelation>(table, RowsWhere(sel));
    // View columns 0 to 6 show table columns 4, 3, 2, 1, 0, 1 again and 5.
    const auto projection =
        std::make_shared<ProjectedRelation>(table, qor::vector<std::uint16_t>{4, 3, 2, 1, 0, 1, 5});
    cases_.push_back({"selection", selection, {0, 1, 2, 3, 4, 5}, RowList(sel), stored});
    cases_.push_back({"projection", projection, {4, 5, 2, 1, 0, 6}, RowList(all), stored});
    cases_.push_back({"projection of a selection",
                      std::make_shared<ProjectedRelation>(selection, qor::vector<std::uint16_t>{2, 0, 1, 4, 3, 5}),
                      {1, 2, 0, 4, 3, 5},
                      RowList(sel),
                      stored});
    cases_.push_back({"selection of a selection", std::make_shared<SelectedRelation>(selection, RowsWhere(sel2)),
                      {0, 1, 2, 3, 4, 5}, RowList(sel2), stored});
    cases_.push_back({"selection of a projection", std::make_shared<SelectedRelation>(projection, RowsWhere(sel)),
                      {4, 5, 2, 1, 0, 6}, RowList(sel), stored});

    // Expression columns: the string, int64 + not-null int64, the double,
    // the not-null int64, the date and the not-null double, each its own
    // dictionary.
    qor::vector<std::unique_ptr<ExprColumn>> columns;
    const auto column = [&](Expression e, qor::vector<std::uint16_t> args) {
      columns.push_back(std::make_unique<ExprColumn>(context_, table, std::move(e), std::move(args)));
    };
    column(expr_test::Arg(0), {0});
    column(expr_test::Op(kAdd, {expr_test::Arg(0), expr_test::Arg(1)}), {1, 3});
    column(expr_test::Arg(0), {2});
    column(expr_test::Arg(0), {3});
    column(expr_test::Arg(0), {4});
    column(expr_test::Arg(0), {5});
    const auto expr = std::make_shared<ExprRelation>(std::move(columns));
    const auto computed = [this](int l, int r) {
      if (l != 1) return data_.rows[r][l];
      return data_.rows[r][1].IsNull() ? Object() : Add(data_.rows[r][1], data_.rows[r][3]);
    };
    const auto expr_selected = std::make_shared<ExprRelation>(
        *expr, std::unique_ptr<BaseDynamicBitmap>(new BaseDynamicBitmap(*RowsWhere(sel))));
    cases_.push_back({"expression relation", expr, {0, 1, 2, 3, 4, 5}, RowList(all), computed});
    cases_.push_back({"selected expression relation", expr_selected, {0, 1, 2, 3, 4, 5}, RowList(sel), computed});
    cases_.push_back({"projection of an expression relation",
                      std::make_shared<ProjectedRelation>(expr_selected, qor::vector<std::uint16_t>{3, 4, 0, 1, 2, 5}),
                      {2, 3, 4, 0, 1, 5},
                      RowList(sel),
                      computed});
  }

  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
  const Context context_;
  Table data_;
  std::vector<Case> cases_;
};

// Per key-map kind and list of group-by columns (a test each, so that none
// runs long under a sanitizer).
class EveryKeyMapKind : public AggregationOverRelations,
                        public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

const std::vector<std::vector<int>> kGroupLists = {{0}, {1, 4}, {3, 0, 2}, {}};

TEST_P(EveryKeyMapKind, MatchesBruteForceOverTheVisibleRows) {
  const auto [kind, list] = GetParam();
  const std::vector<int>& by = kGroupLists[list];
  const std::vector<Agg> aggs = {
      {agg_type::kSum, agg_kind::kPlain, 1},    {agg_type::kSum, agg_kind::kPlain, 2},
      {agg_type::kSum, agg_kind::kPlain, 3},    {agg_type::kCount, agg_kind::kPlain, 0},
      {agg_type::kCount, agg_kind::kPlain, 3},  {agg_type::kMax, agg_kind::kPlain, 0},
      {agg_type::kMin, agg_kind::kPlain, 0},    {agg_type::kMax, agg_kind::kPlain, 1},
      {agg_type::kMin, agg_kind::kPlain, 4},    {agg_type::kMax, agg_kind::kPlain, 2},
      {agg_type::kCount, agg_kind::kDistinct, 1}, {agg_type::kCount, agg_kind::kDistinct, 0}};
  for (const Case& c : cases_) {
    AggregationParams params;
    for (const Agg& a : aggs) params.emplace_back(c.column_of[a.column], a.type, a.kind, 0);
    qor::vector<std::uint16_t> group_by;
    for (const int l : by) group_by.push_back(c.column_of[l]);
    const Groups expected = BruteForce(c, by, aggs);
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    // Each worker on its own share, and workers that take 64 rows at a
    // time from the others' shares.
    for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 0u}, {8u, 64u}}) {
      const std::string where = std::string(c.name) + ", kind " + std::to_string(kind) + ", threads " +
                                std::to_string(threads) + ", steal " + std::to_string(steal) + ", " +
                                std::to_string(by.size()) + " keys";
      const auto result =
          agg::AggregationWithGrain(WithThreads(threads), *c.relation, group_by, params, 2, 200, steal);
      agg_test::ExpectGroupsAlike(FromResult(*result, by.size(), aggs.size()), expected, aggs.size(), where);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KindsAndKeys, EveryKeyMapKind,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Range<std::size_t>(0, 4)));

// The lists that one-column "array" grouping folds while it groups (a row
// count and an int64 or double sum over a column without nulls), and lists
// it leaves to the separate steps (two row counts; a sum over a column with
// nulls), over every relation kind and key column, and the counted lists
// without GROUP BY: the groups brute force finds.
TEST_F(AggregationOverRelations, RowCountsAndSumsFoldedWhileGroupingMatchBruteForce) {
  const std::vector<std::vector<Agg>> lists = {
      {{agg_type::kSum, agg_kind::kPlain, 3}, {agg_type::kCount, agg_kind::kEveryRow, 1}},
      {{agg_type::kCount, agg_kind::kPlain, 3}, {agg_type::kSum, agg_kind::kEveryRow, 3}},
      {{agg_type::kCount, agg_kind::kEveryRow, 0}},
      {{agg_type::kSum, agg_kind::kPlain, 3}},
      {{agg_type::kCount, agg_kind::kEveryRow, 2}, {agg_type::kSum, agg_kind::kPlain, 3},
       {agg_type::kCount, agg_kind::kEveryRow, 4}},
      {{agg_type::kSum, agg_kind::kPlain, 1}, {agg_type::kCount, agg_kind::kEveryRow, 1}},
      {{agg_type::kSum, agg_kind::kPlain, 5}, {agg_type::kCount, agg_kind::kEveryRow, 0}},
      {{agg_type::kSum, agg_kind::kPlain, 5}, {agg_type::kSum, agg_kind::kPlain, 3},
       {agg_type::kCount, agg_kind::kPlain, 1}, {agg_type::kCount, agg_kind::kEveryRow, 2}}};
  for (const Case& c : cases_) {
    for (const int by : {0, 1, 3, 4, -1}) {
      for (std::size_t l = 0; l < lists.size(); ++l) {
        AggregationParams params;
        for (const Agg& a : lists[l]) params.emplace_back(c.column_of[a.column], a.type, a.kind, 0);
        const std::vector<int> keys = by < 0 ? std::vector<int>{} : std::vector<int>{by};
        qor::vector<std::uint16_t> group_by;
        for (const int l : keys) group_by.push_back(c.column_of[l]);
        const Groups expected = BruteForce(c, keys, lists[l]);
        for (const int kind : {0, 1}) {
          settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
          for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 0u}, {8u, 64u}}) {
            const std::string where = std::string(c.name) + ", key " + std::to_string(by) + ", list " +
                                      std::to_string(l) + ", kind " + std::to_string(kind) + ", threads " +
                                      std::to_string(threads) + ", steal " + std::to_string(steal);
            const auto result =
                agg::AggregationWithGrain(WithThreads(threads), *c.relation, group_by, params, 0, 200, steal);
            EXPECT_EQ(FromResult(*result, keys.size(), lists[l].size()), expected) << where;
          }
        }
      }
    }
  }
}

TEST_F(AggregationOverRelations, GroupingAndExtremesShareTheInputDictionary) {
  // A view column's dictionary is the one of the column it shows; an
  // expression column's is its own.
  for (const Case& c : cases_) {
    const std::uint16_t s = c.column_of[0];
    const auto result = Aggregation(context_, *c.relation, {s},
                                    {AggregationParam(s, agg_type::kMax, agg_kind::kPlain, 0),
                                     AggregationParam(c.column_of[1], agg_type::kCount, agg_kind::kPlain, 0)},
                                    2);
    const auto input = c.relation->GetKind() == Relation::kNested
                           ? static_cast<const NestedRelation&>(*c.relation).GetDictionary(s)
                           : static_cast<const ExprRelationAccess&>(*c.relation).GetDictionary(s);
    EXPECT_EQ(result->GetDictionary(0), input) << c.name;
    // MAX starts from the input dictionary: its values are all there already.
    EXPECT_EQ(result->GetDictionary(1)->Size(), input->Size()) << c.name;
    if (std::string(c.name).find("expression") == std::string::npos) {
      EXPECT_EQ(input, data_.relation->GetDictionary(0)) << c.name;
    }
  }
}

TEST_F(AggregationOverRelations, RowCountsAloneGiveOneRowOfTheVisibleRowCount) {
  // Stored tables with a row bitmap (some rows, none) join the views and
  // expression relations; counts of every row alone never read a row.
  std::vector<Case> all = cases_;
  const auto stored = [this](int l, int r) { return data_.rows[r][l]; };
  const auto some = [](int r) { return r % 64 < 3 || r % 7 == 0; };
  all.push_back({"stored selection",
                 std::make_shared<NormalRelation>(*data_.relation, std::make_unique<BaseDynamicBitmap>(*RowsWhere(some))),
                 {0, 1, 2, 3, 4, 5}, RowList(some), stored});
  all.push_back({"stored empty selection",
                 std::make_shared<NormalRelation>(*data_.relation, std::make_unique<BaseDynamicBitmap>(kRows, false)),
                 {0, 1, 2, 3, 4, 5}, {}, stored});
  all.push_back({"stored table", data_.relation, {0, 1, 2, 3, 4, 5}, RowList([](int) { return true; }), stored});
  for (const Case& c : all) {
    for (const std::uint8_t mode : {0, 2}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        const std::string where = std::string(c.name) + ", mode " + std::to_string(mode) + ", threads " +
                                  std::to_string(threads);
        // Null rows count too: column 0 holds nulls.
        const AggregationParams params = {AggregationParam(c.column_of[0], agg_type::kCount, agg_kind::kEveryRow, 0),
                                          AggregationParam(c.column_of[3], agg_type::kCount, agg_kind::kEveryRow, 0)};
        const auto result = agg::AggregationWithGrain(WithThreads(threads), *c.relation, {}, params, mode, 200);
        ASSERT_EQ(result->GetNumAllocatedRows(), 1u) << where;
        ASSERT_EQ(result->GetNumColumns(), 2u) << where;
        const qor::allocator<void> alloc;
        for (std::uint16_t col = 0; col < 2; ++col) {
          EXPECT_EQ(result->GetDataType(col), 1) << where;
          const Object got = GetValue(alloc, *result, col, 0);
          ASSERT_FALSE(got.IsNull()) << where;
          EXPECT_EQ(got.GetInt64(), static_cast<std::int64_t>(c.rows.size())) << where;
        }
      }
    }
  }
}

TEST(AggregationOverJoinedRelations, CountsAndSumsTheJoinedRows) {
  // Fact keys 1, 1, 2, 3 against dimension keys 1, 2, 2: Inner gives the
  // rows (1,1) twice and (2,2) twice.
  std::shared_ptr<NormalRelation> fact = tv_test::MakeTable({{1}});
  for (const int v : {1, 1, 2, 3}) fact->Insert(tv_test::Row({tv_test::Int(v)}));
  std::shared_ptr<NormalRelation> dimension = tv_test::MakeTable({{1}});
  for (const int v : {1, 2, 2}) dimension->Insert(tv_test::Row({tv_test::Int(v)}));
  const auto joined = tv_test::SmallJoin(fact, 0, dimension, 0, 0);
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
    const auto counted = Aggregation(Context(), *joined, {},
                                     {AggregationParam(0, agg_type::kCount, agg_kind::kPlain, 0),
                                      AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0)},
                                     mode);
    const qor::allocator<void> alloc;
    ASSERT_EQ(counted->GetNumAllocatedRows(), 1u);
    EXPECT_EQ(GetValue(alloc, *counted, 0, 0).GetInt64(), 4);
    EXPECT_EQ(GetValue(alloc, *counted, 1, 0).GetInt64(), 6);
    const auto grouped = Aggregation(Context(), *joined, {1}, {AggregationParam(0, agg_type::kCount, agg_kind::kPlain, 0)},
                                     mode);
    EXPECT_EQ(grouped->GetNumAllocatedRows(), 2u);
  }
}

// A stored table with a visible-row bitmap whose workers each take several
// chunks (listed, the listing asking for the columns' lines as it goes, or,
// by a key without nulls folded by key, a bitmap word at a time): bitmaps
// with rows clear, with whole chunks clear, shorter than the rows and
// ending mid-word, sparse, and all set, for the folded, single-group,
// one-column and packed-key roads on one worker, on two (each a share of
// several chunks) and on two taking steps of the other's share.
TEST(AggregationOverStoredSelections, WorkersListingSeveralChunksMatchBruteForce) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  constexpr int kChunk = 16384;
  constexpr int kBig = 2 * kChunk + kChunk / 2 + 45;
  // 0 key (int64 with nulls), 1 value (int64, 40,000 values), 2 text, 3
  // double, 4 key (int64, 300 values, no nulls), 5 int64 at the range's
  // ends.
  std::shared_ptr<NormalRelation> table =
      tv_test::MakeTable({{1}, {1, true}, {0}, {2, true}, {1, true}, {1, true}});
  std::vector<std::vector<Object>> rows;
  constexpr std::int64_t kEnds[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                    -1, 0};
  for (int r = 0; r < kBig; ++r) {
    std::vector<Object> row(6);
    if (r % 11 != 4) row[0].SetInt64(r * 7 % 23);
    row[1].SetInt64(r % 40000 - 20000);
    char text[16];
    std::snprintf(text, sizeof(text), "t%d", r % 3);
    row[2].SetString(String(text));
    row[3].SetDouble((r % 17) * 0.25);
    row[4].SetInt64((r / 3 + r * r % 7) % 300 - 150);
    row[5].SetInt64(r % 5 < 4 ? kEnds[(r / 5 + r) % 4] : r % 1000);
    table->Insert(qor::vector<Object>(row.begin(), row.end()));
    rows.push_back(std::move(row));
  }
  const auto value = [&rows](int l, int r) { return rows[r][l]; };
  const auto bitmap = [&](int size, const std::function<bool(int)>& keep) {
    auto bits = std::make_unique<BaseDynamicBitmap>(size, false);
    std::vector<int> shown;
    for (int r = 0; r < size; ++r) {
      if (keep(r)) {
        bits->set(r);
        shown.push_back(r);
      }
    }
    return std::pair{std::make_shared<NormalRelation>(*table, std::move(bits)), shown};
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, int size, const std::function<bool(int)>& keep) {
    auto [relation, shown] = bitmap(size, keep);
    cases.push_back({name, relation, {0, 1, 2, 3, 4, 5}, shown, value});
  };
  add("rows clear", kBig, [](int r) { return r % 5 != 3 && r % 64 != 63; });
  add("a whole chunk clear", kBig, [](int r) { return r / kChunk != 1 && r % 3 != 1; });
  add("short, ending mid-word, rows clear", kBig - 1000 - 21, [](int r) { return r % 4 != 0; });
  add("all set", kBig, [](int) { return true; });
  add("sparse", kBig, [](int r) { return r % 97 == 5 || r % 1031 == 0; });
  const std::vector<std::vector<Agg>> lists = {
      {{agg_type::kSum, agg_kind::kPlain, 1}, {agg_type::kCount, agg_kind::kEveryRow, 1}},
      {{agg_type::kSum, agg_kind::kPlain, 1}},
      {{agg_type::kCount, agg_kind::kPlain, 0}, {agg_type::kMax, agg_kind::kPlain, 1},
       {agg_type::kSum, agg_kind::kPlain, 3}, {agg_type::kMin, agg_kind::kPlain, 2}},
      {{agg_type::kCount, agg_kind::kEveryRow, 0}},
      {{agg_type::kMax, agg_kind::kPlain, 5}, {agg_type::kCount, agg_kind::kPlain, 5},
       {agg_type::kMin, agg_kind::kPlain, 5}},
      {{agg_type::kSum, agg_kind::kPlain, 3}, {agg_type::kCount, agg_kind::kEveryRow, 3}},
      {{agg_type::kMin, agg_kind::kPlain, 1}, {agg_type::kSum, agg_kind::kPlain, 1},
       {agg_type::kCount, agg_kind::kPlain, 4}, {agg_type::kMax, agg_kind::kPlain, 1}}};
  const std::vector<std::vector<int>> group_lists = {{0}, {4}, {0, 2}, {}};
  for (const Case& c : cases) {
    for (const auto& by : group_lists) {
      qor::vector<std::uint16_t> group_by(by.begin(), by.end());
      for (std::size_t l = 0; l < lists.size(); ++l) {
        AggregationParams params;
        for (const Agg& a : lists[l]) params.emplace_back(a.column, a.type, a.kind, 0);
        const Groups expected = BruteForce(c, by, lists[l]);
        for (const int kind : {0, 1}) {
          settings.values["In-MemoryIntendAggMap"] = std::to_string(kind);
          for (const auto& [threads, steal] : {std::pair{1u, 0u}, {2u, 0u}, {2u, 5000u}}) {
            const std::string where = std::string(c.name) + ", " + std::to_string(by.size()) + " keys, list " +
                                      std::to_string(l) + ", kind " + std::to_string(kind) + ", threads " +
                                      std::to_string(threads) + ", steal " + std::to_string(steal);
            const auto result =
                agg::AggregationWithGrain(WithThreads(threads), *c.relation, group_by, params, 0, 200, steal);
            agg_test::ExpectGroupsAlike(FromResult(*result, by.size(), lists[l].size()), expected, lists[l].size(),
                                        where);
          }
        }
      }
    }
  }
}

}  // namespace
