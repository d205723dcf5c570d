// The star join against a nested-loop join written here: generated facts
// and dimensions of every relation kind (stored table, view, expression
// relation, joined relation), single and compound keys of every comparable
// value-type pair with nullable fields, duplicate dimension keys, visible-row
// bitmaps dense and sparse, every key-map kind, 1 and 8 threads with parts
// of 64 rows. The visible joined rows are compared as multisets, cell by
// cell (null flag and node id), read by cell, by block reads (64 rows and
// all at once, at each column's node-id width, 1 to 8 bytes; and by fact
// key, as a scan reads them), through a view, through TOP and, as values,
// through Fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/relation_fetch.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/join/join_maps.h"
#include "engine/join/star_join.h"
#include "engine/join/top_relation.h"
#include "engine/storage/column.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/projected_relation.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace tv_test::join_test;
using engine::JoinParams;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// --- values and the join's equality --------------------------------------

Object Dt(int d) {
  Object o;
  o.SetDate(Date(2020, 1, d));
  return o;
}
Object Tm(int m) {
  Object o;
  o.SetTime(Time(1, m, 0, 0));
  return o;
}
Object Ts(int h) {
  Object o;
  o.SetTimestamp(Timestamp(2001, 2, 3, h, 0, 0, 0));
  return o;
}
Object Iv(std::int64_t us) {
  Object o;
  o.SetInterval(Interval(us));
  return o;
}

// One key column pair: the value types and value domains of the fact and
// the dimension side. Fact values are distinct in the pair's domain; the
// dimension side may hold several values equal to one fact value.
struct KeyType {
  const char* name;
  int fact_type;
  int dimension_type;
  std::vector<Object> fact;
  std::vector<Object> dimension;
};

std::vector<KeyType> KeyTypes() {
  const double big = static_cast<double>(std::int64_t{1} << 53);
  const std::int64_t big_int = std::int64_t{1} << 53;
  return {
      {"int-int", 1, 1, {I(0), I(1), I(2), I(3), I(4), I(5)}, {I(0), I(1), I(2), I(3), I(4), I(5), I(6), I(-9)}},
      {"int-double",
       1,
       2,
       {I(3), I(big_int + 1), I(-7), I(0)},
       {F(3.0), F(3.5), F(big), F(-7.0), F(-0.0), F(kNaN), F(kInf)}},
      {"double-int",
       2,
       1,
       {F(3.0), F(-0.0), F(big), F(kNaN), F(kInf), F(1.5)},
       {I(3), I(0), I(big_int), I(big_int + 1), I(5)}},
      {"double-double",
       2,
       2,
       {F(-0.0), F(1.5), F(kNaN), F(-kInf), F(7.25)},
       {F(0.0), F(1.5), F(kNaN), F(-kInf), F(kInf), F(2.0)}},
      {"decimal-double",
       3,
       2,
       {Dec("0.3"), Dec("0.1"), Dec("0"), Dec("-1")},
       {F(0.1 + 0.2), F(0.3), F(0.1), F(kInf), F(-kInf), F(kNaN), F(-1.0)}},
      {"double-decimal",
       2,
       3,
       {F(0.1 + 0.2), F(0.1), F(kInf), F(-kInf), F(kNaN), F(0.0)},
       {Dec("0.3"), Dec("0.1"), Dec("0"), Dec("99")}},
      {"int-decimal", 1, 3, {I(1), I(-5), I(7)}, {Dec("1"), Dec("1.5"), Dec("-5"), Dec("7")}},
      {"decimal-int", 3, 1, {Dec("1"), Dec("2.5"), Dec("-3")}, {I(1), I(2), I(-3), I(8)}},
      {"decimal-decimal", 3, 3, {Dec("1.25"), Dec("-2"), Dec("0")}, {Dec("1.25"), Dec("-2.0"), Dec("0.5")}},
      {"string", 0, 0, {S("a"), S("ab"), S("A"), S("\xC3\xA9")}, {S("a"), S("a "), S("ab"), S("B"), S("\xC3\xA9")}},
      {"date", 4, 4, {Dt(1), Dt(2), Dt(3)}, {Dt(2), Dt(3), Dt(9)}},
      {"time", 5, 5, {Tm(1), Tm(2)}, {Tm(2), Tm(5)}},
      {"timestamp", 6, 6, {Ts(1), Ts(2)}, {Ts(1), Ts(7)}},
      {"interval", 7, 7, {Iv(-5), Iv(9)}, {Iv(9), Iv(-5), Iv(0)}},
  };
}

int Order(const Decimal& a, const Decimal& b) { return a == b ? 0 : (a < b ? -1 : 1); }

// The join's equality of two non-null values of a comparable pair.
bool JoinEqual(const Object& f, const Object& d) {
  const int a = f.GetIndex();
  const int b = d.GetIndex();
  if (a == 2 && std::isnan(f.GetDouble())) return false;
  if (b == 2 && std::isnan(d.GetDouble())) return false;
  const auto decimal_of = [](const Object& o) -> std::pair<bool, Decimal> {
    if (o.GetIndex() == 1) return {true, Decimal(o.GetInt64())};
    if (o.GetIndex() == 3) return {true, o.GetDecimal()};
    if (std::isinf(o.GetDouble())) return {false, Decimal()};
    return {true, Decimal(o.GetDouble())};
  };
  if (a == 3 || b == 3) {
    const auto x = decimal_of(f);
    const auto y = decimal_of(d);
    return x.first && y.first && Order(x.second, y.second) == 0;
  }
  if (a == 2 || b == 2) {
    const double x = a == 2 ? f.GetDouble() : static_cast<double>(f.GetInt64());
    const double y = b == 2 ? d.GetDouble() : static_cast<double>(d.GetInt64());
    return x == y;
  }
  return f == d;
}

// --- sides ----------------------------------------------------------------

// A column of a stored table from cells of one value type.
std::shared_ptr<engine::Column> ValueColumn(int type, const std::vector<Object>& cells) {
  auto column = std::make_shared<engine::Column>(type, false, false, 0, -1, nullptr);
  for (const Object& cell : cells) {
    if (cell.IsNull()) {
      column->AppendNull();
      continue;
    }
    switch (type) {
      case 0: column->AppendValue<engine::String>(cell.GetString()); break;
      case 1: column->AppendValue<std::int64_t>(cell.GetInt64()); break;
      case 2: column->AppendValue<double>(cell.GetDouble()); break;
      case 3: column->AppendValue<Decimal>(cell.GetDecimal()); break;
      case 4: column->AppendValue<Date>(cell.GetDate()); break;
      case 5: column->AppendValue<Time>(cell.GetTime()); break;
      case 6: column->AppendValue<Timestamp>(cell.GetTimestamp()); break;
      default: column->AppendValue<Interval>(cell.GetInterval()); break;
    }
  }
  return column;
}

// A column of node ids only (no values), row r holding r * stride: node
// ids of the width that stride needs.
std::shared_ptr<engine::Column> RawColumn(std::uint64_t rows, std::uint64_t stride) {
  auto column = std::make_shared<engine::Column>(1, false, false, 0, -1, nullptr);
  for (std::uint64_t r = 0; r < rows; ++r) column->SetNodeID(r, r * stride);
  return column;
}

enum class Kind { kStored, kView, kExpr, kJoined };
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kStored: return "stored";
    case Kind::kView: return "view";
    case Kind::kExpr: return "expression";
    default: return "joined";
  }
}

// A side of the join: the relation, the ids of its key columns (one per
// key slot) and whether its columns hold values (raw node-id columns do
// not).
struct Side {
  RelationPtr relation;
  std::vector<std::uint16_t> keys;
  std::vector<bool> has_values;
};

// A table of key columns (types per slot, cells from the generator), an
// id column (row r holds r), and, for the stored and view kinds, a raw
// column of 4- or 8-byte node ids; shown as the relation kind asked for,
// with the visible rows of visible (empty: all).
Side MakeSide(const engine::Context& ctx, Kind kind, const std::vector<int>& types,
              const std::vector<std::vector<Object>>& key_cells, const std::vector<bool>& visible,
              std::uint64_t raw_stride) {
  const std::uint64_t rows = key_cells.empty() ? 0 : key_cells[0].size();
  engine::NormalRelation::Columns columns;
  for (std::size_t s = 0; s < types.size(); ++s) columns.push_back(ValueColumn(types[s], key_cells[s]));
  std::vector<Object> ids;
  for (std::uint64_t r = 0; r < rows; ++r) ids.push_back(I(static_cast<std::int64_t>(r)));
  columns.push_back(ValueColumn(1, ids));
  const bool raw = kind == Kind::kStored || kind == Kind::kView;
  if (raw) columns.push_back(RawColumn(rows, raw_stride));
  std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
  if (!visible.empty()) {
    bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(rows, false);
    for (std::uint64_t r = 0; r < rows; ++r) {
      if (visible[r]) bitmap->set(r);
    }
  }
  const std::size_t n = columns.size();
  Side side;
  for (std::size_t s = 0; s < types.size(); ++s) side.keys.push_back(static_cast<std::uint16_t>(s));
  side.has_values.assign(n, true);
  if (raw) side.has_values[n - 1] = false;
  switch (kind) {
    case Kind::kStored:
      side.relation = std::make_shared<engine::NormalRelation>(nullptr, std::move(columns), std::move(bitmap));
      break;
    case Kind::kView: {
      // The columns reversed, over the table with the bitmap.
      auto table = std::make_shared<engine::NormalRelation>(nullptr, std::move(columns), std::move(bitmap));
      qor::vector<std::uint16_t> reversed;
      for (std::size_t c = n; c-- > 0;) reversed.push_back(static_cast<std::uint16_t>(c));
      side.relation = std::make_shared<engine::ProjectedRelation>(table, reversed);
      for (auto& k : side.keys) k = static_cast<std::uint16_t>(n - 1 - k);
      std::reverse(side.has_values.begin(), side.has_values.end());
      break;
    }
    case Kind::kExpr: {
      const auto table = std::make_shared<engine::NormalRelation>(nullptr, std::move(columns), nullptr);
      qor::vector<std::unique_ptr<engine::ExprColumn>> exprs;
      for (std::uint16_t c = 0; c < n; ++c) {
        exprs.push_back(
            std::make_unique<engine::ExprColumn>(ctx, table, expr_test::Arg(0), qor::vector<std::uint16_t>{c}));
      }
      auto expr = std::make_shared<engine::ExprRelation>(std::move(exprs));
      side.relation = bitmap ? std::make_shared<engine::ExprRelation>(*expr, std::move(bitmap)) : RelationPtr(expr);
      break;
    }
    case Kind::kJoined: {
      // The table joined Left with a one-row dimension on its id column:
      // every visible row once, with one more column.
      const auto table = std::make_shared<engine::NormalRelation>(nullptr, std::move(columns), std::move(bitmap));
      const auto unit = Table({{1}}, {{I(0)}});
      side.relation = engine::Join(ctx, table, {unit},
                                   JoinParams{Param(engine::kLeftJoin, {{static_cast<std::uint16_t>(n - 1), 0}})});
      side.has_values.push_back(true);
      break;
    }
  }
  return side;
}

// --- the nested-loop join -------------------------------------------------

Cell CellOf(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  if (row == kNone || engine::IsNull(relation, column, row)) return {true, 0};
  return {false, engine::GetNodeID(relation, column, row)};
}

Object ValueOf(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  Object value;
  if (row != kNone) engine::GetValue(qor::allocator<void>(), relation, column, row, &value);
  return value;
}

struct Expected {
  std::vector<Row> rows;                     // cells of every column
  std::vector<std::vector<Object>> values;   // the columns that hold values
  std::vector<std::uint16_t> value_columns;  // their ids in the result
};

Expected NestedLoop(const Side& fact, const std::vector<Side>& dimensions, const JoinParams& raw_params) {
  const JoinParams params = engine::join::NormalizeJoinParams(raw_params);
  const std::size_t n = dimensions.size();
  const auto fact_rows = VisibleRowIds(*fact.relation);
  std::vector<std::vector<std::uint64_t>> dim_rows;
  for (const Side& d : dimensions) dim_rows.push_back(VisibleRowIds(*d.relation));
  const auto matches = [&](std::size_t i, std::uint64_t f, std::uint64_t d) {
    const auto& pairs = params[i].columns;
    bool any_value = false;
    for (const auto& pair : pairs) {
      const Object a = ValueOf(*fact.relation, pair.left_column, f);
      const Object b = ValueOf(*dimensions[i].relation, pair.right_column, d);
      if (a.IsNull() || b.IsNull()) {
        // A compound key matches a null field with a null field.
        if (pairs.size() == 1 || a.IsNull() != b.IsNull()) return false;
        continue;
      }
      if (!JoinEqual(a, b)) return false;
      any_value = true;
    }
    return any_value;
  };
  // Sides per result row: the fact row and one row (or none) per dimension.
  std::vector<std::vector<std::uint64_t>> results;
  std::vector<std::vector<bool>> used(n);
  for (std::size_t i = 0; i < n; ++i) used[i].assign(dimensions[i].relation->GetNumAllocatedRows(), false);
  for (const std::uint64_t f : fact_rows) {
    std::vector<std::vector<std::uint64_t>> options(n);
    bool alive = true;
    for (std::size_t i = 0; i < n && alive; ++i) {
      for (const std::uint64_t d : dim_rows[i]) {
        if (matches(i, f, d)) options[i].push_back(d);
      }
      if (options[i].empty()) {
        if ((params[i].join_type & 1) != 0) {
          options[i].push_back(kNone);
        } else {
          alive = false;
        }
      }
    }
    if (!alive) continue;
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::uint64_t d : options[i]) {
        if (d != kNone) used[i][d] = true;
      }
    }
    std::vector<std::uint64_t> combination(n + 1, kNone);
    combination[0] = f;
    std::function<void(std::size_t)> expand = [&](std::size_t i) {
      if (i == n) {
        results.push_back(combination);
        return;
      }
      for (const std::uint64_t d : options[i]) {
        combination[i + 1] = d;
        expand(i + 1);
      }
    };
    expand(0);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if ((params[i].join_type & 2) == 0) continue;
    for (const std::uint64_t d : dim_rows[i]) {
      if (used[i][d]) continue;
      std::vector<std::uint64_t> delta(n + 1, kNone);
      delta[i + 1] = d;
      results.push_back(delta);
    }
  }
  std::vector<const Side*> sides = {&fact};
  for (const Side& d : dimensions) sides.push_back(&d);
  Expected expected;
  std::uint16_t column = 0;
  for (const Side* side : sides) {
    for (std::uint16_t c = 0; c < side->relation->GetNumColumns(); ++c, ++column) {
      if (side->has_values[c]) expected.value_columns.push_back(column);
    }
  }
  for (const auto& r : results) {
    Row row;
    std::vector<Object> values;
    for (std::size_t s = 0; s < sides.size(); ++s) {
      for (std::uint16_t c = 0; c < sides[s]->relation->GetNumColumns(); ++c) {
        row.push_back(CellOf(*sides[s]->relation, c, r[s]));
        if (sides[s]->has_values[c]) values.push_back(ValueOf(*sides[s]->relation, c, r[s]));
      }
    }
    expected.rows.push_back(std::move(row));
    expected.values.push_back(std::move(values));
  }
  return expected;
}

std::string Text(const Object& o) {
  if (o.IsNull()) return "null";
  switch (o.GetIndex()) {
    case 0: return "s:" + std::string(o.GetString().data(), o.GetString().size());
    case 1: return "i:" + std::to_string(o.GetInt64());
    case 2: return std::isnan(o.GetDouble()) ? "d:nan" : "d:" + std::to_string(o.GetDouble());
    case 3: {
      qor::basic_string<char> text;
      o.GetDecimal().ToString(38, 12, text);
      return "m:" + std::string(text.data(), text.size());
    }
    default: return std::to_string(o.GetIndex()) + ":" + std::to_string(o.GetInt64());
  }
}

std::vector<std::string> RowTexts(const std::vector<std::vector<Object>>& rows) {
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    std::string t;
    for (const Object& o : row) t += Text(o) + "|";
    texts.push_back(t);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// --- the cases --------------------------------------------------------------

struct Generator {
  explicit Generator(std::uint32_t seed) : random(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : random() % n; }
  std::mt19937 random;
};

// What the cases reached: the key-map kinds of the compound keys and the
// number of joins of more than one level.
struct Reached {
  std::set<int> kinds;
  int levels = 0;
  int keyed = 0;  // joins read by fact key
};

void CheckJoin(const engine::Context& ctx, const Side& fact, const std::vector<Side>& dimensions,
               const JoinParams& params, std::uint64_t min_grain, Reached* reached) {
  engine::JoinInputs inputs;
  for (const Side& d : dimensions) inputs.push_back(d.relation);
  const RelationPtr result = engine::join::JoinWithGrain(ctx, fact.relation, inputs, params, min_grain);
  const auto& joined = static_cast<const engine::JoinedRelation&>(*result);
  for (const auto& map : joined.GetJoinMaps()) {
    if (const auto* compound = dynamic_cast<const engine::CompoundJoinMap*>(map.get())) {
      reached->kinds.insert(compound->GetCompoundMap().GetGroupingType());
    }
  }
  if (joined.GetNumIterations() > 1) ++reached->levels;
  const Expected expected = NestedLoop(fact, dimensions, params);
  const std::vector<Row> want = Sorted(expected.rows);
  ASSERT_EQ(result->GetKind(), Relation::kJoined);
  ASSERT_EQ(Sorted(RowsByCell(*result)), want);
  ASSERT_EQ(Sorted(RowsByBlock(*result)), want);
  ASSERT_EQ(Sorted(RowsByBlock(*result, true)), want);
  // The scan's reads by fact key: each unique dimension's columns through
  // a table of node ids per key.
  qor::vector<std::uint16_t> every_column;
  for (std::uint16_t c = 0; c < result->GetNumColumns(); ++c) every_column.push_back(c);
  if (const auto keyed = joined.WithKeyedReads(every_column)) {
    ++reached->keyed;
    ASSERT_EQ(Sorted(RowsByBlock(*keyed)), want);
    ASSERT_EQ(Sorted(RowsByBlock(*keyed, true)), want);
  }
  // Through a view: the columns reversed.
  const std::uint16_t n = result->GetNumColumns();
  qor::vector<std::uint16_t> reversed;
  for (std::uint16_t c = n; c-- > 0;) reversed.push_back(c);
  const auto view = std::make_shared<engine::ProjectedRelation>(result, reversed);
  std::vector<Row> want_reversed;
  for (Row row : expected.rows) {
    std::reverse(row.begin(), row.end());
    want_reversed.push_back(std::move(row));
  }
  ASSERT_EQ(Sorted(RowsByBlock(*view)), Sorted(want_reversed));
  // TOP: the first visible rows in row order.
  const std::vector<Row> in_order = RowsByCell(*result);
  const std::uint64_t top = std::min<std::uint64_t>(in_order.size(), 70);
  const auto first = std::make_shared<engine::TopRelation>(result, top);
  ASSERT_EQ(RowsByBlock(*first), std::vector<Row>(in_order.begin(), in_order.begin() + top));
  // Fetch of the value columns, a projection of the joined relation.
  const auto values = std::make_shared<engine::JoinedRelation>(
      static_cast<const engine::JoinedRelation&>(*result),
      qor::vector<std::uint16_t>(expected.value_columns.begin(), expected.value_columns.end()));
  const auto fetched = engine::FetchObject(ctx, *values, 0, ~std::uint64_t{0} >> 1);
  std::vector<std::vector<Object>> got;
  for (const auto& row : fetched) got.emplace_back(row.begin(), row.end());
  ASSERT_EQ(RowTexts(got), RowTexts(expected.values));
}

TEST(StarJoinDifferential, AgainstANestedLoopJoin) {
  JoinLog log;
  const std::vector<KeyType> key_types = KeyTypes();
  const engine::Context context;
  Generator g(20240613);
  const Kind kinds[] = {Kind::kStored, Kind::kView, Kind::kExpr, Kind::kJoined};
  constexpr int kCases = 120;
  Reached reached;
  for (int c = 0; c < kCases; ++c) {
    // Key slots: 4 fact key columns, each of one key type.
    std::vector<const KeyType*> slots;
    const bool one_type = g.Below(3) == 0;
    for (int s = 0; s < 4; ++s) slots.push_back(&key_types[one_type && s > 0 ? 0 : g.Below(key_types.size())]);
    const std::size_t dims = 1 + g.Below(3);
    const bool sparse = g.Below(5) == 0;
    const bool unique = sparse || g.Below(3) == 0;
    const std::uint32_t threads = g.Below(2) == 0 ? 1 : 8;
    const Kind fact_kind = kinds[g.Below(4)];
    const int floor = static_cast<int>(g.Below(8)) - 1;  // -1: none
    if (floor < 0) {
      log.settings.values.erase("In-MemoryIntendAggMap");
    } else {
      log.settings.values["In-MemoryIntendAggMap"] = std::to_string(floor);
    }
    std::string what = "case " + std::to_string(c) + ": fact " + KindName(fact_kind) + ", threads " +
                       std::to_string(threads) + ", floor " + std::to_string(floor) + (sparse ? ", sparse" : "");
    // The fact: 600 rows (key cells from the slots' fact domains, some
    // null), visible rows all, most or one in 70.
    const std::uint64_t fact_rows = 600;
    std::vector<std::vector<Object>> fact_cells(4);
    std::vector<int> fact_types;
    // Some facts hold no null key: every row may then meet its dimension.
    const bool fact_nulls = g.Below(3) != 0;
    for (int s = 0; s < 4; ++s) {
      fact_types.push_back(slots[s]->fact_type);
      for (std::uint64_t r = 0; r < fact_rows; ++r) {
        const auto& domain = slots[s]->fact;
        fact_cells[s].push_back(fact_nulls && g.Below(9) == 0 ? Null() : domain[g.Below(domain.size())]);
      }
    }
    std::vector<bool> fact_visible;
    const std::uint64_t fact_pattern = g.Below(3);
    if (sparse) {
      for (std::uint64_t r = 0; r < fact_rows; ++r) fact_visible.push_back(r % 70 == 3);
    } else if (fact_pattern == 1) {
      for (std::uint64_t r = 0; r < fact_rows; ++r) fact_visible.push_back(r % 3 != 1);
    }
    const Side fact = MakeSide(context, fact_kind, fact_types, fact_cells, fact_visible,
                               g.Below(2) == 0 ? 70000 : std::uint64_t{1} << 34);
    std::vector<Side> dimensions;
    JoinParams params;
    for (std::size_t i = 0; i < dims; ++i) {
      const std::uint64_t pairs = 1 + g.Below(4);
      const std::uint64_t start = g.Below(5 - pairs);
      std::vector<int> types;
      std::vector<std::vector<Object>> cells(pairs);
      // Distinct key tuples, each repeated 1 to 3 times (once for a unique
      // dimension), then nulls and values the fact lacks.
      const std::uint64_t tuples = 3 + g.Below(6);
      const std::uint64_t repeat = unique ? 1 : 1 + g.Below(dims == 3 ? 2 : 3);
      std::vector<std::string> seen;
      for (std::uint64_t t = 0; t < tuples; ++t) {
        std::vector<Object> tuple;
        std::string text;
        // Half the tuples are those of a fact row, through dimension values
        // equal to its values where the domain has one.
        const bool from_fact = g.Below(2) == 0;
        const std::uint64_t row = g.Below(fact_rows);
        for (std::uint64_t p = 0; p < pairs; ++p) {
          const auto& domain = slots[start + p]->dimension;
          Object value = g.Below(10) == 0 ? Null() : domain[g.Below(domain.size())];
          if (from_fact) {
            const Object& f = fact_cells[start + p][row];
            std::vector<const Object*> equal;
            for (const Object& d : domain) {
              if (!f.IsNull() && JoinEqual(f, d)) equal.push_back(&d);
            }
            if (f.IsNull()) value = Null();
            if (!equal.empty()) value = *equal[g.Below(equal.size())];
          }
          tuple.push_back(value);
          text += Text(tuple.back()) + "|";
        }
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.push_back(text);
        for (std::uint64_t k = 0; k < repeat; ++k) {
          for (std::uint64_t p = 0; p < pairs; ++p) cells[p].push_back(tuple[p]);
        }
      }
      for (std::uint64_t p = 0; p < pairs; ++p) types.push_back(slots[start + p]->dimension_type);
      std::vector<bool> visible;
      if (g.Below(3) == 0) {
        for (std::size_t r = 0; r < cells[0].size(); ++r) visible.push_back(r % 4 != 2);
      }
      const Kind kind = kinds[g.Below(4)];
      dimensions.push_back(MakeSide(context, kind, types, cells, visible, g.Below(2) == 0 ? 300 : 70000));
      engine::JoinParam param;
      param.join_type = static_cast<std::uint8_t>(g.Below(4));
      for (std::uint64_t p = 0; p < pairs; ++p) {
        param.columns.push_back({fact.keys[start + p], dimensions.back().keys[p]});
      }
      params.push_back(param);
      what += "; dimension " + std::string(KindName(kind)) + " " + engine::JoinTypeName(param.join_type) + " on";
      for (std::uint64_t p = 0; p < pairs; ++p) what += std::string(" ") + slots[start + p]->name;
    }
    SCOPED_TRACE(what);
    CheckJoin(ContextOf(threads), fact, dimensions, params, 64, &reached);
    if (HasFatalFailure()) return;
  }
  // Every key-map kind, joins of several levels and the single pass.
  EXPECT_EQ(reached.kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_GT(reached.levels, 10);
  EXPECT_GT(reached.keyed, 10);
  const auto lines = log.Lines();
  EXPECT_GT(std::count(lines.begin(), lines.end(), "{Join: {state: start fact(unique)}}"), 3);
}

TEST(StarJoinDifferential, KeysOfTypesThatCannotJoinAreRefused) {
  const engine::Context ctx;
  const auto fact = Table({{1}, {4}}, {{I(1), Dt(1)}});
  const auto dimension = Table({{0}, {6}}, {{S("1"), Ts(1)}});
  for (const auto& keys : {std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 0}},
                           std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 0}, {1, 1}}}) {
    engine::JoinParam param;
    for (const auto& [l, r] : keys) param.columns.push_back({l, r});
    const auto e = tv_test::Catch([&] { engine::Join(ctx, fact, {dimension}, JoinParams{param}); });
    EXPECT_EQ(e.code, static_cast<int>(0x80003207u));
    EXPECT_EQ(e.text.rfind("invalid join expression(type mismatch).", 0), 0u) << e.text;
  }
}

}  // namespace
