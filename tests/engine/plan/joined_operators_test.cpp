// Every operator over a star join's result gives what it gives over that
// result materialised into a stored table: Inner, Left, Right and Full
// joins with duplicate dimension keys, null keys, unmatched fact rows and
// delta rows, one and two dimensions, on one and eight threads; the same
// joins with a dimension unique on its key (read by fact key), over tables
// whose dictionaries' keys are dense and have gaps, and with a unique
// compound key. The materialised table itself is checked against a
// nested-loop join.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/base/memory_stream.h"
#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/exec/relation_stream.h"
#include "engine/expr/extention.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/join/star_join.h"
#include "engine/sort/order_by.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/top_relation.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/join/join_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::AggregationParam;
using engine::AggregationParams;
using engine::Context;
using engine::Expression;
using engine::NormalRelation;
using engine::Relation;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
using tv_test::join_test::I;
using tv_test::join_test::Null;
using tv_test::join_test::S;
using RelationPtr = std::shared_ptr<const Relation>;
using Rows = std::vector<std::vector<std::string>>;
namespace agg_type = engine::agg_type;
namespace agg_kind = engine::agg_kind;

constexpr const char* kJoinNames[] = {"Inner", "Left", "Right", "Full"};

// The visible rows as text cells ("null" for a null cell), sorted.
Rows RowsOf(const Relation& relation) {
  const qor::allocator<void> alloc;
  Rows rows;
  for (const std::uint64_t r : tv_test::join_test::VisibleRowIds(relation)) {
    std::vector<std::string> row;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      const engine::Object v = engine::GetValue(alloc, relation, c, r);
      row.push_back(v.IsNull() ? "null" : std::string(v.ToString().c_str()));
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// An empty stored table of the relation's column types.
std::shared_ptr<NormalRelation> EmptyLike(const Relation& relation) {
  engine::ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
    columns.emplace_back(qor::basic_string<char>(("c" + std::to_string(c)).c_str()), relation.GetDataType(c),
                         qor::basic_string<char>("m"));
  }
  return std::make_shared<NormalRelation>(
      engine::Definition(qor::basic_string<char>("m"), qor::basic_string<char>("m"), std::move(columns)));
}

std::shared_ptr<NormalRelation> Materialized(const Context& ctx, const Relation& relation) {
  auto table = EmptyLike(relation);
  engine::Materialize(ctx, relation, table.get());
  return table;
}

using Cells = std::vector<std::vector<engine::Object>>;
const std::vector<tv_test::join_test::Col> kIntIntText = {{1}, {1}, {0}};
const std::vector<tv_test::join_test::Col> kTextInt = {{0}, {1}};

// A stored table of the rows whose dictionaries' keys have gaps: values no
// row holds take the first keys of every dictionary, the rows come after
// them, and the table is rebuilt from its persistent streams, which keep
// only the keys the rows use.
std::shared_ptr<NormalRelation> Gapped(const std::vector<tv_test::join_test::Col>& columns, const Cells& rows) {
  Cells unused;
  for (int k = 0; k < 5; ++k) {
    std::vector<engine::Object> row;
    const std::string text = "zz" + std::to_string(k);
    for (const auto& c : columns) row.push_back(c.type == 0 ? S(text.c_str()) : I(-1000 - k));
    unused.push_back(std::move(row));
  }
  const auto values = tv_test::join_test::Table(columns, unused);
  auto table = tv_test::join_test::Table(columns, {});
  for (std::uint16_t c = 0; c < columns.size(); ++c) {
    table->MergeDictionary(c, *values->GetColumn(c)->GetDictionary(), nullptr, nullptr);
  }
  for (const auto& cells : rows) {
    qor::vector<engine::Object> row(cells.begin(), cells.end());
    table->Insert(row);
  }
  return tv_test::key_gaps::RebuildFromPersistentStreams(*table);
}

// Fact rows r = 0 .. 199: key r % 11 (null when r % 13 == 0; key 10 has no
// dimension row), value r % 17, text "s" (r % 4).
Cells FactRows(int n = 200) {
  Cells rows;
  for (int r = 0; r < n; ++r) {
    const std::string s = "s" + std::to_string(r % 4);
    rows.push_back({r % 13 == 0 ? Null() : I(r % 11), I(r % 17), S(s.c_str())});
  }
  return rows;
}
std::shared_ptr<NormalRelation> Fact() { return tv_test::join_test::Table(kIntIntText, FactRows(), "f"); }

// Keys 0 .. 9 once each, and 12 and 13 (no fact row), one null key; an
// attribute w = 100 + key and a text t (null for key 4).
Cells UniqueRows() {
  Cells rows;
  for (const int k : {3, 0, 12, 1, 2, 9, 4, 5, 6, 13, 7, 8}) {
    const std::string t = "t" + std::to_string(k % 3);
    rows.push_back({I(k), I(100 + k), k == 4 ? Null() : S(t.c_str())});
  }
  rows.push_back({Null(), I(999), S("tn")});
  return rows;
}

// The keys (k, s) for k = 0 .. 9 and 12 (no fact row) and s = "s0" .. "s3"
// where (k + s) % 3 is not 1, once each: the fact's key and text; an
// attribute w = 100 + 4 k + s.
Cells CompoundRows() {
  Cells rows;
  for (int k = 12; k >= 0; --k) {
    if (k == 10 || k == 11) continue;
    for (int s = 0; s < 4; ++s) {
      if ((k + s) % 3 == 1) continue;
      const std::string text = "s" + std::to_string(s);
      rows.push_back({I(k), I(100 + 4 * k + s), S(text.c_str())});
    }
  }
  return rows;
}

// Dimension keys 0 .. 9 and 12 .. 13 (no fact row), 2 twice and 5 three
// times, one null key; an attribute w and a text t (null for key 4).
std::shared_ptr<NormalRelation> Dimension() {
  std::vector<std::vector<engine::Object>> rows;
  int n = 0;
  for (const int k : {0, 1, 2, 2, 3, 4, 5, 5, 5, 6, 7, 8, 9, 12, 13}) {
    const std::string t = "t" + std::to_string(n % 3);
    rows.push_back({I(k), I(100 + n), k == 4 ? Null() : S(t.c_str())});
    ++n;
  }
  rows.push_back({Null(), I(999), S("tn")});
  return tv_test::join_test::Table({{1}, {1}, {0}}, rows, "d");
}

// A second dimension on the fact's text: "s0" and "s2" (twice).
std::shared_ptr<NormalRelation> Second() {
  return tv_test::join_test::Table({{0}, {1}}, {{S("s0"), I(1)}, {S("s2"), I(2)}, {S("s2"), I(3)}, {S("s9"), I(4)}},
                                   "e");
}

// The nested-loop model of fact JOIN dimension on the column pairs (fact,
// dimension), column 0 of both unless given. A single-column null key
// matches nothing; a compound key matches a null field with a null field,
// and a key null in every field matches nothing.
Rows NestedLoop(const Relation& fact, const Relation& dim, std::uint8_t type,
                const std::vector<std::pair<std::size_t, std::size_t>>& pairs = {{0, 0}}) {
  const Rows f = RowsOf(fact);
  const Rows d = RowsOf(dim);
  const auto equal = [&](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    bool any_value = false;
    for (const auto& [l, r] : pairs) {
      if (a[l] == "null" || b[r] == "null") {
        if (pairs.size() == 1 || a[l] != b[r]) return false;
        continue;
      }
      if (a[l] != b[r]) return false;
      any_value = true;
    }
    return any_value;
  };
  Rows out;
  std::vector<bool> dim_matched(d.size(), false);
  for (const auto& fr : f) {
    bool matched = false;
    for (std::size_t j = 0; j < d.size(); ++j) {
      if (!equal(fr, d[j])) continue;
      matched = true;
      dim_matched[j] = true;
      auto row = fr;
      row.insert(row.end(), d[j].begin(), d[j].end());
      out.push_back(row);
    }
    if (!matched && (type & 1) != 0) {
      auto row = fr;
      row.insert(row.end(), d[0].size(), "null");
      out.push_back(row);
    }
  }
  if ((type & 2) != 0) {
    for (std::size_t j = 0; j < d.size(); ++j) {
      if (dim_matched[j]) continue;
      std::vector<std::string> row(f[0].size(), "null");
      row.insert(row.end(), d[j].begin(), d[j].end());
      out.push_back(row);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct JoinCase {
  std::string name;
  RelationPtr joined;
  std::shared_ptr<NormalRelation> stored;
  std::uint64_t delta_rows = 0;  // visible delta rows
};

class JoinedOperators : public ::testing::Test {
 protected:
  void SetUp() override {
    fact_ = Fact();
    dim_ = Dimension();
    second_ = Second();
    for (std::uint8_t type = 0; type < 4; ++type) {
      engine::JoinParams params;
      params.push_back(tv_test::join_test::Param(type, {{0, 0}}));
      Add(kJoinNames[type], engine::Join(ctx_, fact_, {dim_}, params));
      EXPECT_EQ(RowsOf(*cases_.back().stored), NestedLoop(*fact_, *dim_, type)) << kJoinNames[type];
    }
    engine::JoinParams two;
    two.push_back(tv_test::join_test::Param(engine::kInnerJoin, {{0, 0}}));
    two.push_back(tv_test::join_test::Param(engine::kLeftJoin, {{2, 0}}));
    Add("Inner and Left", engine::Join(ctx_, fact_, {dim_, second_}, two));
    // A unique dimension over dense and gapped keys, and a unique compound
    // key (fact key and text against dimension key and t).
    const auto unique = tv_test::join_test::Table(kIntIntText, UniqueRows(), "u");
    const auto gapped_fact = Gapped(kIntIntText, FactRows());
    const auto gapped_unique = Gapped(kIntIntText, UniqueRows());
    const auto compound = tv_test::join_test::Table(kIntIntText, CompoundRows(), "c");
    for (std::uint8_t type = 0; type < 4; ++type) {
      engine::JoinParams params;
      params.push_back(tv_test::join_test::Param(type, {{0, 0}}));
      Add(std::string("unique ") + kJoinNames[type], engine::Join(ctx_, fact_, {unique}, params));
      EXPECT_EQ(RowsOf(*cases_.back().stored), NestedLoop(*fact_, *unique, type)) << kJoinNames[type];
      Add(std::string("gapped unique ") + kJoinNames[type], engine::Join(ctx_, gapped_fact, {gapped_unique}, params));
      EXPECT_EQ(RowsOf(*cases_.back().stored), RowsOf(*cases_[cases_.size() - 2].stored)) << kJoinNames[type];
      engine::JoinParams pairs;
      pairs.push_back(tv_test::join_test::Param(type, {{0, 0}, {2, 2}}));
      Add(std::string("compound ") + kJoinNames[type], engine::Join(ctx_, fact_, {compound}, pairs));
      EXPECT_EQ(RowsOf(*cases_.back().stored), NestedLoop(*fact_, *compound, type, {{0, 0}, {2, 2}}))
          << kJoinNames[type];
    }
  }

  void Add(const std::string& name, RelationPtr joined) {
    ASSERT_EQ(joined->GetKind(), Relation::kJoined) << name;
    const auto& j = static_cast<const engine::JoinedRelation&>(*joined);
    std::uint64_t delta = 0;
    for (const std::uint64_t r : tv_test::join_test::VisibleRowIds(j)) delta += r >= j.GetNumRows() ? 1 : 0;
    cases_.push_back({name, joined, Materialized(ctx_, *joined), delta});
    EXPECT_EQ(RowsOf(*cases_.back().stored), RowsOf(*joined)) << name;
  }

  static Context Threads(std::uint32_t n) { return tv_test::join_test::ContextOf(n); }

  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
  Context ctx_;
  std::shared_ptr<NormalRelation> fact_, dim_, second_;
  std::vector<JoinCase> cases_;
};

// Rows fetched by value, in row order, "null" for a null cell.
Rows Fetched(const Context& ctx, const Relation& relation) {
  const engine::FetchResult result = engine::Fetch(ctx, relation, 0, 1u << 20);
  Rows rows;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    std::vector<std::string> row;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
      const engine::Object& v = result.Get(r, c);
      row.push_back(v.IsNull() ? "null" : std::string(v.ToString().c_str()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST_F(JoinedOperators, FetchReadsTheRowsInOrder) {
  for (const JoinCase& c : cases_) EXPECT_EQ(Fetched(ctx_, *c.joined), Fetched(ctx_, *c.stored)) << c.name;
}

TEST_F(JoinedOperators, DeltaRowsExistWhereTheJoinKeepsDimensionRows) {
  const auto ends_with = [](const std::string& name, const std::string& end) {
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  for (const JoinCase& c : cases_) {
    const bool right = ends_with(c.name, "Right") || ends_with(c.name, "Full");
    // Keys 12, 13 and the null key; the compound keys of no fact row.
    EXPECT_EQ(c.delta_rows != 0, right) << c.name;
  }
}

TEST_F(JoinedOperators, GroupByFactAndDimensionColumnsEveryKeyMapKind) {
  // Columns: 0 to 2 fact (key, value, text), 3 to 5 dimension (key, w, t).
  const std::vector<std::vector<std::uint16_t>> groupings = {{2, 5}, {4}, {3, 1}, {}};
  AggregationParams aggs;
  aggs.emplace_back(1, agg_type::kSum, agg_kind::kPlain, 0);
  aggs.emplace_back(4, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 0);
  aggs.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
  aggs.emplace_back(5, agg_type::kMax, agg_kind::kPlain, 0);
  aggs.emplace_back(1, agg_type::kMin, agg_kind::kPlain, 0);
  aggs.emplace_back(4, agg_type::kMin, agg_kind::kPlain, 0);
  // MODE breaks ties by the dictionary's order, which a materialised copy
  // numbers afresh: it is compared where each group has one mode.
  AggregationParams with_mode = aggs;
  for (const JoinCase& c : cases_) {
    for (const auto& by : groupings) {
      const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
      const Rows expected = RowsOf(*engine::Aggregation(ctx_, *c.stored, group_by, with_mode, 2));
      for (int kind = 0; kind <= 6; ++kind) {
        settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
        for (const std::uint32_t threads : {1u, 8u}) {
          const std::string where =
              c.name + ", kind " + std::to_string(kind) + ", threads " + std::to_string(threads) + ", " +
              std::to_string(by.size()) + " keys";
          const auto got = engine::agg::AggregationWithGrain(Threads(threads), *c.joined, group_by, with_mode, 2, 16);
          EXPECT_EQ(RowsOf(*got), expected) << where;
        }
      }
      settings_.values.erase("In-MemoryIntendAggMap");
    }
    AggregationParams mode;
    mode.emplace_back(4, agg_type::kMode, agg_kind::kWithinGroup, 0);
    mode.emplace_back(1, agg_type::kMode, agg_kind::kWithinGroup, 0);
    EXPECT_EQ(RowsOf(*engine::Aggregation(ctx_, *c.joined, {4, 1}, mode, 2)),
              RowsOf(*engine::Aggregation(ctx_, *c.stored, {4, 1}, mode, 2)))
        << c.name;
    // COUNT(*) alone counts the visible rows without reading any.
    const auto count = engine::Aggregation(ctx_, *c.joined, {}, {AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0)}, 0);
    EXPECT_EQ(RowsOf(*count), (Rows{{std::to_string(engine::CountRows(*c.stored))}})) << c.name;
  }
}

// Counts and int64 sums grouped by a unique dimension's attribute or the
// fact key (or not grouped), over every row or a selection: the rows are
// counted per fact key first where the fact key has few keys beside the
// rows; the joins with delta rows, with other aggregates or other columns
// go the general way. Joins of a selected fact (whose last dimension's pass
// counts its rows per key, on eight threads in small tasks) too, one of
// them after a first dimension whose attributes are counted again. Every
// answer is the materialised join's.
TEST_F(JoinedOperators, CountsAndSumsOfTheKeysAttributes) {
  const Cells facts = FactRows(2000);
  const auto fact = tv_test::join_test::Table(kIntIntText, facts, "f");
  const auto gapped_fact = Gapped(kIntIntText, facts);
  const auto unique = tv_test::join_test::Table(kIntIntText, UniqueRows(), "u");
  const auto gapped_unique = Gapped(kIntIntText, UniqueRows());
  const auto compound = tv_test::join_test::Table(kIntIntText, CompoundRows(), "c");
  struct Join {
    std::string name;
    RelationPtr joined;
  };
  std::vector<Join> joins;
  for (std::uint8_t type = 0; type < 4; ++type) {
    engine::JoinParams on_key, on_pair;
    on_key.push_back(tv_test::join_test::Param(type, {{0, 0}}));
    on_pair.push_back(tv_test::join_test::Param(type, {{0, 0}, {2, 2}}));
    joins.push_back({std::string("unique ") + kJoinNames[type], engine::Join(ctx_, fact, {unique}, on_key)});
    joins.push_back(
        {std::string("gapped unique ") + kJoinNames[type], engine::Join(ctx_, gapped_fact, {gapped_unique}, on_key)});
    joins.push_back({std::string("compound ") + kJoinNames[type], engine::Join(ctx_, fact, {compound}, on_pair)});
  }
  const Expression v_small = Op(13, {Arg(0), Lit(expr_test::Int(12))});
  const RelationPtr fact_selected = engine::Selection(ctx_, fact, {}, v_small, {1});
  const RelationPtr gapped_selected = engine::Selection(ctx_, gapped_fact, {}, v_small, {1});
  for (std::uint8_t type = 0; type < 4; ++type) {
    const engine::JoinParams on_key{tv_test::join_test::Param(type, {{0, 0}})};
    joins.push_back({std::string("selected unique ") + kJoinNames[type],
                     engine::join::JoinWithGrain(Threads(8), fact_selected, {unique}, on_key, 64)});
    joins.push_back({std::string("selected gapped unique ") + kJoinNames[type],
                     engine::join::JoinWithGrain(Threads(8), gapped_selected, {gapped_unique}, on_key, 64)});
  }
  // Columns 3 to 5 and 6 to 8: the first and the second dimension.
  const engine::JoinParams two{tv_test::join_test::Param(engine::kInnerJoin, {{0, 0}}),
                               tv_test::join_test::Param(engine::kInnerJoin, {{0, 0}})};
  joins.push_back({"selected unique twice", engine::join::JoinWithGrain(Threads(8), fact_selected, {unique, unique},
                                                                         two, 64)});
  // Columns: 0 to 2 fact (key, value, text), 3 to 5 dimension (key, w, t)
  // and, of two dimensions, 6 to 8 the second's.
  const std::vector<std::vector<std::uint16_t>> groupings = {{4}, {5}, {3}, {0}, {}, {7}};
  AggregationParams aggs;
  aggs.emplace_back(1, agg_type::kCount, agg_kind::kEveryRow, 0);
  aggs.emplace_back(4, agg_type::kSum, agg_kind::kPlain, 0);
  aggs.emplace_back(5, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(3, agg_type::kCount, agg_kind::kPlain, 0);
  const AggregationParams with_fact_key = {AggregationParam(0, agg_type::kSum, agg_kind::kPlain, 0),
                                           AggregationParam(0, agg_type::kCount, agg_kind::kPlain, 0)};
  const Expression w_small = Op(13, {Arg(0), Lit(expr_test::Int(106))});
  for (const Join& j : joins) {
    const auto stored = Materialized(ctx_, *j.joined);
    const RelationPtr selected = engine::Selection(ctx_, j.joined, {}, w_small, {4});
    const auto stored_selected = Materialized(ctx_, *selected);
    for (const auto& by : groupings) {
      if (!by.empty() && by[0] >= j.joined->GetNumColumns()) continue;
      const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
      for (const AggregationParams* list : {static_cast<const AggregationParams*>(&aggs), &with_fact_key}) {
        for (const std::uint32_t threads : {1u, 8u}) {
          const std::string where = j.name + ", threads " + std::to_string(threads) + ", group by " +
                                    (by.empty() ? std::string("nothing") : std::to_string(by[0]));
          EXPECT_EQ(RowsOf(*engine::agg::AggregationWithGrain(Threads(threads), *j.joined, group_by, *list, 2, 16)),
                    RowsOf(*engine::Aggregation(ctx_, *stored, group_by, *list, 2)))
              << where;
          EXPECT_EQ(RowsOf(*engine::agg::AggregationWithGrain(Threads(threads), *selected, group_by, *list, 0, 16)),
                    RowsOf(*engine::Aggregation(ctx_, *stored_selected, group_by, *list, 0)))
              << where << ", selected";
        }
      }
    }
  }
}

TEST_F(JoinedOperators, PredicatesProjectionsAndSelections) {
  using engine::LogicalExpr;
  using engine::LogicalOpType;
  const auto And = [](Expression a, Expression b) {
    return Expression(LogicalExpr(LogicalOpType::And, expr_test::List({a, b})));
  };
  const auto Or = [](Expression a, Expression b) {
    return Expression(LogicalExpr(LogicalOpType::Or, expr_test::List({a, b})));
  };
  struct Predicate {
    const char* what;
    Expression expr;
    std::vector<std::uint16_t> args;
  } predicates[] = {
      {"dimension value", Op(19, {Arg(0), Lit(expr_test::Int(105))}), {4}},
      {"fact value between", Op(25, {Arg(0), Lit(expr_test::Int(3)), Lit(expr_test::Int(9))}), {1}},
      {"dimension text is null", Op(26, {Arg(0)}), {5}},
      {"fact key in", Op(28, {Arg(0), Lit(expr_test::Int(2)), Lit(expr_test::Int(5)), Lit(expr_test::Int(10))}), {0}},
      {"text like", Op(27, {Arg(0), Lit(expr_test::Text("t%"))}), {5}},
      {"column to column", Op(13, {Arg(0), Arg(1)}), {1, 3}},
      {"fact key equals dimension key", Op(7, {Arg(0), Arg(1)}), {0, 3}},
      {"and", And(Op(19, {Arg(0), Lit(expr_test::Int(4))}), Op(16, {Arg(1), Arg(0)})), {1, 3}},
      {"or", Or(Op(26, {Arg(0)}), Op(7, {Arg(1), Lit(expr_test::Text("s1"))})), {3, 2}},
  };
  for (const JoinCase& c : cases_) {
    for (const Predicate& p : predicates) {
      const qor::vector<std::uint16_t> args(p.args.begin(), p.args.end());
      const Rows expected = RowsOf(*engine::Selection(ctx_, c.stored, {}, p.expr, args));
      for (const std::uint32_t threads : {1u, 8u}) {
        const RelationPtr selected = engine::Selection(Threads(threads), c.joined, {}, p.expr, args);
        EXPECT_EQ(selected->GetKind(), Relation::kJoined);
        EXPECT_EQ(RowsOf(*selected), expected) << c.name << ", " << p.what << ", threads " << threads;
      }
    }
    // Projections that reorder and repeat columns, a selection of one and
    // a projection of a selection, read again.
    const qor::vector<std::uint16_t> columns{5, 0, 5, 1};
    const RelationPtr projected = engine::Projection(ctx_, c.joined, columns);
    EXPECT_EQ(RowsOf(*projected), RowsOf(*engine::Projection(ctx_, c.stored, columns))) << c.name;
    const Expression w_even = Op(7, {Op(6, {Arg(0), Lit(expr_test::Int(2))}), Lit(expr_test::Int(0))});
    const RelationPtr again = engine::Selection(ctx_, projected, {}, w_even, {3});
    const RelationPtr stored_again =
        engine::Selection(ctx_, engine::Projection(ctx_, c.stored, columns), {}, w_even, {3});
    EXPECT_EQ(RowsOf(*again), RowsOf(*stored_again)) << c.name;
    EXPECT_EQ(RowsOf(*engine::Projection(ctx_, again, {2, 1})), RowsOf(*engine::Projection(ctx_, stored_again, {2, 1})))
        << c.name;
  }
}

TEST_F(JoinedOperators, IsDeltaSelectsTheVisibleDeltaRows) {
  const Expression is_delta = Op(119, {});
  for (const JoinCase& c : cases_) {
    const RelationPtr delta = engine::Selection(ctx_, c.joined, {}, is_delta, {});
    EXPECT_EQ(engine::CountRows(*delta), c.delta_rows) << c.name;
    for (const auto& row : RowsOf(*delta)) EXPECT_EQ(row[0], "null") << c.name;  // no fact side
    EXPECT_EQ(engine::CountRows(*engine::Selection(ctx_, c.stored, {}, is_delta, {})), 0u) << c.name;
    // Rows hidden from the join stay hidden: the delta rows of a selection.
    const RelationPtr keyed = engine::Selection(ctx_, c.joined, {}, Op(19, {Arg(0), Lit(expr_test::Int(12))}), {3});
    const RelationPtr keyed_delta = engine::Selection(ctx_, keyed, {}, is_delta, {});
    EXPECT_EQ(RowsOf(*keyed_delta), RowsOf(*keyed).size() == 0 ? Rows{} : RowsOf(*keyed)) << c.name;
  }
}

TEST_F(JoinedOperators, OrderByTopAndExpressionColumns) {
  const engine::OrderParams items = {{5, 0, 1}, {1, 0, 0}, {3, 0, 0}, {0, 0, 0}, {4, 0, 0}};
  for (const JoinCase& c : cases_) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const Context ctx = Threads(threads);
      const RelationPtr ordered = engine::OrderBy(ctx, c.joined, items);
      const RelationPtr stored = engine::OrderBy(ctx, c.stored, items);
      // The same order, row for row, and the same first 7 rows.
      const auto in_order = [](const Relation& r) {
        Rows rows;
        const qor::allocator<void> alloc;
        for (std::uint64_t i = 0; i < r.GetNumAllocatedRows(); ++i) {
          std::vector<std::string> row;
          for (std::uint16_t col = 0; col < r.GetNumColumns(); ++col) {
            const engine::Object v = engine::GetValue(alloc, r, col, i);
            row.push_back(v.IsNull() ? "null" : std::string(v.ToString().c_str()));
          }
          rows.push_back(row);
        }
        return rows;
      };
      EXPECT_EQ(in_order(*ordered), in_order(*stored)) << c.name;
      const engine::TopRelation top(ordered, 7);
      const engine::TopRelation top_stored(stored, 7);
      EXPECT_EQ(in_order(top), in_order(top_stored)) << c.name;
    }
    // Expression and Extention columns: w + value, a scalar subquery over
    // a joined relation of one row, and the text twice.
    const RelationPtr one_row = std::make_shared<engine::TopRelation>(
        engine::Projection(
            ctx_, engine::Selection(ctx_, c.joined, {}, Op(7, {Arg(0), Lit(expr_test::Int(109))}), {4}), {4}),
        1);
    ASSERT_EQ(engine::CountRows(*one_row), 1u) << c.name;
    qor::vector<Expression> exprs;
    exprs.push_back(Op(1, {Arg(0), Arg(1)}));
    exprs.push_back(Op(1, {Arg(0), engine::SubqueryExpr(0, false, 0, 0)}));
    exprs.push_back(Op(36, {Arg(0), Arg(0)}));
    qor::vector<qor::vector<std::uint16_t>> args = {{4, 1}, {1}, {5}};
    const engine::RelationList subqueries = {one_row};
    const RelationPtr extended = engine::Extention(ctx_, c.joined, subqueries, exprs, args);
    const RelationPtr extended_stored = engine::Extention(ctx_, c.stored, subqueries, exprs, args);
    ASSERT_EQ(extended->GetNumColumns(), c.joined->GetNumColumns() + 3);
    EXPECT_EQ(RowsOf(*extended), RowsOf(*extended_stored)) << c.name;
    // Grouping by a computed column reads it through the joined rows.
    const qor::vector<std::uint16_t> by{static_cast<std::uint16_t>(c.joined->GetNumColumns() + 2)};
    const AggregationParams count = {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0)};
    EXPECT_EQ(RowsOf(*engine::Aggregation(ctx_, *extended, by, count, 2)),
              RowsOf(*engine::Aggregation(ctx_, *extended_stored, by, count, 2)))
        << c.name;
  }
}

TEST_F(JoinedOperators, SubqueryPredicatesOverAJoinedSubquery) {
  for (const JoinCase& c : cases_) {
    // Column 4 (w) of the join as the subquery's one column.
    const RelationPtr sub = engine::Projection(ctx_, c.joined, {4});
    const RelationPtr sub_stored = engine::Projection(ctx_, c.stored, {4});
    const Expression predicates[] = {
        Op(28, {Arg(0), engine::SubqueryExpr(0, true, 0, 0)}),  // IN
        Op(20, {Arg(0), engine::SubqueryExpr(0, true, 0, 0)}),  // > ANY
        Op(29, {engine::SubqueryExpr(0, true, 0, 0)}),          // EXISTS
    };
    for (const Expression& p : predicates) {
      // The fact's value + 100 against the join's w values.
      const auto run = [&](const RelationPtr& subquery) {
        const RelationPtr shifted = engine::Extention(ctx_, fact_, {}, {Op(1, {Arg(0), Lit(expr_test::Int(100))})},
                                                      {{1}});
        return RowsOf(*engine::Selection(ctx_, shifted, {subquery}, p, {3}));
      };
      EXPECT_EQ(run(sub), run(sub_stored)) << c.name << ", " << p.ToJson().serialize();
    }
  }
}

TEST_F(JoinedOperators, SavedLoadedAndPartitionedLikeTheStoredTable) {
  for (const JoinCase& c : cases_) {
    const std::uint16_t n = c.joined->GetNumColumns();
    qor::vector<std::shared_ptr<qor::zo::Stream>> streams;
    for (std::uint16_t i = 0; i < n; ++i) streams.push_back(std::make_shared<qor::zo::MemoryStream>());
    qor::vector<qor::zo::BaseDynamicBitmap> nulls, used;
    engine::SaveRelation(ctx_, *c.joined, streams, nulls, used);
    for (auto& s : streams) s->seek(0);
    auto loaded = EmptyLike(*c.joined);
    qor::vector<qor::vector<std::uint64_t>> maps;
    engine::LoadRelation(ctx_, streams, *loaded, maps);
    EXPECT_EQ(RowsOf(*loaded), RowsOf(*c.stored)) << c.name;

    // Hash targets over 3 data nodes by the fact text and the dimension
    // key: equal per row to the stored table's, row for row.
    const engine::HashKeyPartitioner by_key(qor::vector<std::uint16_t>{2, 3});
    const auto targets = [&](const Relation& r) {
      const std::vector<std::uint64_t> ids = tv_test::join_test::VisibleRowIds(r);
      std::vector<std::uint64_t> out(ids.size());
      const auto parameter = by_key.CreateParameter(3, &r);
      by_key.ComputeTargets(*parameter, ids.size(), ids.data(), out.data());
      return out;
    };
    // The stored table holds the visible joined rows in joined row order.
    EXPECT_EQ(targets(*c.joined), targets(*c.stored)) << c.name;
  }
}

}  // namespace
