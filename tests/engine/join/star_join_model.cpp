/*
 * Makes random star-join inputs, works out the right result with a plain nested loop, and compares
 * it with what the engine returns. Key cells drawn from the small domains of KeyTypes go into
 * MakeSide, which wraps them in one of several relation kinds and records in a Side which rows
 * must be visible and where the keys ended up. KeyCondition ties a fact side to a dimension side,
 * and NestedLoop turns the sides and conditions into an Expected. CheckJoin then runs the engine's
 * join on the same relations and CheckResult reads the result back in several ways. Cells are
 * compared by null flag and node id, so NestedLoop has to read the very relations that are joined.
 */
#include "tests/engine/join/star_join_model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>

#include "engine/exec/relation_fetch.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/join/join_maps.h"
#include "engine/storage/column.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/top_relation.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/expr/expr_test_util.h"

namespace tv_test::star_join_model {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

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

// Equality is tested first, so the less-than only has to decide between unequal values; JoinEqual
// needs just the zero.
int Order(const Decimal& a, const Decimal& b) { return a == b ? 0 : (a < b ? -1 : 1); }

// A column of a stored table from cells of one value type; the unused
// values enter its dictionary, half before the first row and half after
// half the rows.
std::shared_ptr<engine::Column> ValueColumn(int type, const std::vector<Object>& cells,
                                            const std::vector<Object>& unused = {}) {
  auto column = std::make_shared<engine::Column>(type, false, false, 0, -1, nullptr);
  // Builds a second column from a slice of the unused values and merges its dictionary into this
  // one, so the values get into the dictionary without any row holding them.
  const auto merge = [&](std::size_t first, std::size_t end) {
    // This also ends the recursion: the inner ValueColumn call has no unused values, so both of
    // its slices are empty and it merges nothing.
    if (first >= end) return;
    const auto values = ValueColumn(type, std::vector<Object>(unused.begin() + first, unused.begin() + end));
    column->MergeDictionary(*values->GetDictionary(), nullptr, nullptr);
  };
  merge(0, unused.size() / 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // With 600 cells and 5 unused values, 2 are merged before row 0 and 3 before row 300. With a
    // single cell both halves go in before it, because 1 / 2 is 0.
    if (i == cells.size() / 2) merge(unused.size() / 2, unused.size());
    const Object& cell = cells[i];
    if (cell.IsNull()) {
      column->AppendNull();
      continue;
    }
    // The type number picks the getter, and the cell's own type is not checked here, so cells must
    // hold values of that type. Any number other than 0 to 6 is taken as an interval.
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
  // Without cells the loop never reaches its halfway point, so the second half is merged here.
  if (cells.empty()) merge(unused.size() / 2, unused.size());
  return column;
}

// A column of node ids only (no values), row r holding r * stride: node
// ids of the width that stride needs.
std::shared_ptr<engine::Column> RawColumn(std::uint64_t rows, std::uint64_t stride) {
  auto column = std::make_shared<engine::Column>(1, false, false, 0, -1, nullptr);
  // In 600 rows a stride of 70000 reaches 599 * 70000 = 41930000, more than three bytes can hold,
  // and a stride of 2^34 goes beyond 2^43.
  for (std::uint64_t r = 0; r < rows; ++r) column->SetNodeID(r, r * stride);
  return column;
}

Cell CellOf(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  // kNone is tested first because it is no row number to read with. Every null gives the same cell
  // with node 0, so a null field and the missing side of an outer join compare equal.
  if (row == kNone || engine::IsNull(relation, column, row)) return {true, 0};
  return {false, engine::GetNodeID(relation, column, row)};
}

Object ValueOf(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  Object value;
  if (row != kNone) engine::GetValue(qor::allocator<void>(), relation, column, row, &value);
  return value;
}

}  // namespace

// The fact and dimension domains of a pair overlap only in part, so random draws give both
// matching and unmatched keys. Tests pick entries by random index, so adding or moving one changes
// the cases that a seed generates.
std::vector<KeyType> KeyTypes(bool edges) {
  // From 2^53 on a double can't hold every integer: 2^53 + 1 converts to the double 2^53. The
  // double key 2^53 therefore equals two different int keys in the double-int pair.
  const double big = static_cast<double>(std::int64_t{1} << 53);
  const std::int64_t big_int = std::int64_t{1} << 53;
  // Each entry is the name, the fact type, the dimension type, the fact domain and the dimension
  // domain. The differential test uses entry 0 for all key slots after the first in some cases, so
  // that place should stay with a plain pair.
  std::vector<KeyType> types = {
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
  if (!edges) return types;
  // Extends the pair with exactly this name; a name that matches no entry adds nothing and raises
  // no error.
  const auto add = [&](const char* name, std::vector<Object> fact, std::vector<Object> dimension) {
    for (KeyType& t : types) {
      if (std::string(t.name) != name) continue;
      t.fact.insert(t.fact.end(), fact.begin(), fact.end());
      t.dimension.insert(t.dimension.end(), dimension.begin(), dimension.end());
    }
  };
  // kInt64Min and kInt64Min + 1 round to the same double, so int keys compared as doubles would
  // join here where JoinEqual keeps them apart.
  add("int-int", {I(kInt64Min), I(kInt64Max)}, {I(kInt64Max), I(kInt64Min), I(kInt64Min + 1)});
  // kInt64Min is exactly -2^63 and meets its double, while kInt64Max rounds up to 2^63 and finds
  // no equal in this domain.
  add("int-double", {I(kInt64Min), I(kInt64Max)}, {F(-9223372036854775808.0), F(1e308)});
  add("double-int", {F(-9223372036854775808.0), F(-1e308)}, {I(kInt64Min), I(kInt64Max)});
  // DBL_MIN is the smallest positive normal double, not the most negative one.
  add("double-double", {F(1e308), F(-1e308), F(DBL_MIN)}, {F(-1e308), F(DBL_MIN), F(DBL_MAX)});
  return types;
}

// Decides whether two non-null key values join; callers deal with nulls beforehand. The order of
// the tests matters: NaN first, then decimal if either side is one, then double, and last the
// plain comparison of values of one type.
bool JoinEqual(const Object& f, const Object& d) {
  const int a = f.GetIndex();
  const int b = d.GetIndex();
  // NaN joins nothing, not even NaN. It has to be turned away before decimal_of, which singles out
  // infinity only and would convert a NaN.
  if (a == 2 && std::isnan(f.GetDouble())) return false;
  if (b == 2 && std::isnan(d.GetDouble())) return false;
  // The flag is false for an infinity, which has no decimal to compare with, so an infinite double
  // never equals a decimal key. Only int, decimal and double values may come in.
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
  // An int is converted to double here, so 2^53 + 1 equals the double 2^53, and -0.0 equals both
  // 0.0 and the int 0.
  if (a == 2 || b == 2) {
    const double x = a == 2 ? f.GetDouble() : static_cast<double>(f.GetInt64());
    const double y = b == 2 ? d.GetDouble() : static_cast<double>(d.GetInt64());
    return x == y;
  }
  return f == d;
}

// Gives values that lie outside the KeyTypes domains, for instance dates in 2021 where the keys
// are in 2020, so they can fill a dictionary without matching a key. Different k may give the same
// value: timestamps repeat after 12, times after 60 and dates after 84.
Object UnusedValue(int type, int k) {
  Object o;
  switch (type) {
    case 0: o.SetString(qor::basic_string<char>(("unused " + std::to_string(k)).c_str())); break;
    case 1: o.SetInt64(1000003 + 7 * k); break;
    case 2: o.SetDouble(-1000.25 - k); break;
    case 3: o.SetDecimal(Decimal(("777." + std::to_string(k + 1)).c_str())); break;
    // The day stops at 28, so it exists in every month.
    case 4: o.SetDate(Date(2021, 1 + k % 12, 1 + k % 28)); break;
    case 5: o.SetTime(Time(2, k % 60, 0, 0)); break;
    case 6: o.SetTimestamp(Timestamp(2002, 1 + k % 12, 1, 0, 0, 0, 0)); break;
    default: o.SetInterval(Interval(1000000 + k)); break;
  }
  return o;
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kStored: return "stored";
    case Kind::kView: return "view";
    case Kind::kExpr: return "expression";
    case Kind::kJoined: return "joined";
    case Kind::kSelected: return "selected";
    case Kind::kSelection: return "selection";
    default: return "selection of a join";
  }
}

// Has to drop exactly the rows that MakeSide leaves out of side.visible for the selection kinds:
// ids from kOutFirst up to, but not including, kOutEnd. Change the two together.
RelationPtr WithoutTheOutRows(const engine::Context& ctx, const RelationPtr& relation, std::uint16_t id) {
  using expr_test::Arg;
  using expr_test::Lit;
  using expr_test::Op;
  engine::ExpressionList negated;
  // Arg(0) stands for the first column in the list given to Selection, which is the id column
  // alone.
  negated.push_back(Op(13, {Arg(0), Lit(I(kOutEnd))}));
  engine::ExpressionList either;
  either.push_back(engine::LogicalExpr(engine::LogicalOpType::Not, std::move(negated)));
  either.push_back(Op(13, {Arg(0), Lit(I(kOutFirst))}));
  return engine::Selection(ctx, relation, {}, engine::LogicalExpr(engine::LogicalOpType::Or, std::move(either)),
                           qor::vector<std::uint16_t>{id});
}

// Lays the columns out as the keys, then the id, then for some kinds the column of bare node ids.
// With 4 keys these are columns 0 to 3, 4 and 5. The Side returned describes the finished
// relation, so a kind that moves or adds columns must also adjust keys, id and has_values.
Side MakeSide(const engine::Context& ctx, Kind kind, const std::vector<int>& types,
              const std::vector<std::vector<Object>>& key_cells, const SideShape& shape) {
  // The first key column sets the row count, so all key columns need the same length.
  const std::uint64_t rows = key_cells.empty() ? 0 : key_cells[0].size();
  engine::NormalRelation::Columns columns;
  for (std::size_t s = 0; s < types.size(); ++s) {
    columns.push_back(
        ValueColumn(types[s], key_cells[s], s < shape.unused.size() ? shape.unused[s] : std::vector<Object>{}));
  }
  std::vector<Object> ids;
  // Each row's id is its own row number, which lets the selection kinds and the join with the unit
  // table address rows by value.
  for (std::uint64_t r = 0; r < rows; ++r) ids.push_back(I(static_cast<std::int64_t>(r)));
  columns.push_back(ValueColumn(1, ids));
  // This column has no values, so it is kept away from kinds such as the expression relation,
  // where each column is evaluated through an ExprColumn.
  const bool raw = (kind == Kind::kStored || kind == Kind::kView) && !shape.rebuilt;
  if (raw) columns.push_back(RawColumn(rows, shape.raw_stride));
  std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
  // An empty visible list means no bitmap at all, which is a different input from a bitmap with
  // every bit set.
  if (!shape.visible.empty()) {
    bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(shape.visible.size(), false);
    for (std::uint64_t r = 0; r < shape.visible.size(); ++r) {
      if (shape.visible[r]) bitmap->set(r);
    }
  }
  const std::size_t n = columns.size();
  Side side;
  for (std::size_t s = 0; s < types.size(); ++s) side.keys.push_back(static_cast<std::uint16_t>(s));
  side.id = static_cast<std::uint16_t>(types.size());
  side.has_values.assign(n, true);
  if (raw) side.has_values[n - 1] = false;
  const bool selection = kind == Kind::kSelection || kind == Kind::kJoinedSelection;
  for (std::uint64_t r = 0; r < rows; ++r) {
    // Rows past the end of the visible list count as hidden: with 600 rows and a list of 100, row
    // 100 is already out.
    const bool shown = shape.visible.empty() || (r < shape.visible.size() && shape.visible[r]);
    const auto id = static_cast<std::int64_t>(r);
    if (shown && !(selection && id >= kOutFirst && id < kOutEnd)) side.visible.push_back(r);
  }
  // The stored table of the columns with the bitmap (or without).
  const auto table = [&](bool with_bitmap) -> std::shared_ptr<engine::NormalRelation> {
    auto stored = std::make_shared<engine::NormalRelation>(nullptr, columns, nullptr);
    // The rebuild comes before the bitmap is attached, so the streams are written from a table
    // without one.
    if (shape.rebuilt) stored = key_gaps::RebuildFromPersistentStreams(*stored);
    if (!with_bitmap || !bitmap) return stored;
    // The table gets a copy, so the original bitmap is still there for the kinds below that move
    // it into their own relation.
    return std::make_shared<engine::NormalRelation>(*stored, std::make_unique<qor::zo::BaseDynamicBitmap>(*bitmap));
  };
  // The table joined Left with a one-row dimension on its id column: every
  // visible row once, with one more column.
  const auto joined = [&]() -> RelationPtr {
    // The unit table holds only key 0, so row 0 finds a match and the Left join keeps every other
    // row with a null in the added column.
    const auto unit = Table({{1}}, {{I(0)}});
    // Each call adds an entry for the new column, so joined() may run only once per side.
    side.has_values.push_back(true);
    return engine::Join(ctx, table(true), {unit}, JoinParams{Param(engine::kLeftJoin, {{side.id, 0}})});
  };
  switch (kind) {
    case Kind::kStored: side.relation = table(true); break;
    case Kind::kView: {
      // The columns reversed, over the table with the bitmap.
      qor::vector<std::uint16_t> reversed;
      for (std::size_t c = n; c-- > 0;) reversed.push_back(static_cast<std::uint16_t>(c));
      side.relation = std::make_shared<engine::ProjectedRelation>(table(true), reversed);
      // Column c moves to n - 1 - c: with n = 6, key 0 goes to column 5, key 3 to column 2 and the
      // id from 4 to 1.
      for (auto& k : side.keys) k = static_cast<std::uint16_t>(n - 1 - k);
      side.id = static_cast<std::uint16_t>(n - 1 - side.id);
      std::reverse(side.has_values.begin(), side.has_values.end());
      break;
    }
    case Kind::kExpr: {
      // The source carries no bitmap because the hidden rows are applied to the expression
      // relation itself further down.
      const auto source = table(false);
      qor::vector<std::unique_ptr<engine::ExprColumn>> exprs;
      for (std::uint16_t c = 0; c < n; ++c) {
        exprs.push_back(
            std::make_unique<engine::ExprColumn>(ctx, source, expr_test::Arg(0), qor::vector<std::uint16_t>{c}));
      }
      auto expr = std::make_shared<engine::ExprRelation>(std::move(exprs));
      // The condition is evaluated before the bitmap is moved, so the test still sees the pointer.
      side.relation = bitmap ? std::make_shared<engine::ExprRelation>(*expr, std::move(bitmap)) : RelationPtr(expr);
      break;
    }
    case Kind::kJoined: side.relation = joined(); break;
    case Kind::kSelected:
      side.relation = std::make_shared<engine::SelectedRelation>(table(false), engine::ResultBitmap(std::move(bitmap)));
      break;
    case Kind::kSelection: side.relation = WithoutTheOutRows(ctx, table(true), side.id); break;
    // The join appends its column at the end, so side.id still points at the id column.
    case Kind::kJoinedSelection: side.relation = WithoutTheOutRows(ctx, joined(), side.id); break;
  }
  return side;
}

FactKeys DrawFactKeys(Generator& g, const std::vector<const KeyType*>& slots, std::uint64_t rows, bool nulls,
                      const std::function<bool(std::uint64_t)>& null_rows) {
  FactKeys keys;
  keys.cells.resize(slots.size());
  for (std::size_t s = 0; s < slots.size(); ++s) {
    keys.types.push_back(slots[s]->fact_type);
    const auto& domain = slots[s]->fact;
    for (std::uint64_t r = 0; r < rows; ++r) {
      // The tests short-circuit, so a row forced to null, or a fact without nulls, uses up no
      // draw. Reordering them shifts all later random choices of a seed.
      const bool null = nulls && ((null_rows && null_rows(r)) || g.Below(9) == 0);
      keys.cells[s].push_back(null ? Null() : domain[g.Below(domain.size())]);
    }
  }
  return keys;
}

// Draws the keys of one dimension for a run of neighbouring key slots. It needs 1 to 4 pairs, at
// least 4 slots and at least one fact row.
DimensionKeys DrawDimensionKeys(Generator& g, const std::vector<const KeyType*>& slots, std::uint64_t pairs,
                                bool unique, std::size_t dims, const std::vector<std::vector<Object>>& fact_cells) {
  DimensionKeys keys;
  // Keeps the run inside 4 slots: 4 pairs can only start at 0, while 1 pair can start at 0 to 3.
  keys.start = g.Below(5 - pairs);
  const std::uint64_t start = keys.start;
  const std::uint64_t tuples = 3 + g.Below(6);
  // Duplicates multiply across dimensions. With three copies of a key in each of three dimensions
  // one fact row becomes 27 rows, so three dimensions get at most two copies, which makes 8.
  const std::uint64_t repeat = unique ? 1 : 1 + g.Below(dims == 3 ? 2 : 3);
  std::vector<std::vector<Object>>& cells = keys.cells;
  cells.resize(pairs);
  const std::uint64_t fact_rows = fact_cells[0].size();
  std::vector<std::string> seen;
  for (std::uint64_t t = 0; t < tuples; ++t) {
    std::vector<Object> tuple;
    std::string text;
    // About half the tuples imitate the key of an existing fact row, since independent draws would
    // seldom match in every field of a compound key.
    const bool from_fact = g.Below(2) == 0;
    const std::uint64_t row = g.Below(fact_rows);
    for (std::uint64_t p = 0; p < pairs; ++p) {
      const auto& domain = slots[start + p]->dimension;
      Object value = g.Below(10) == 0 ? Null() : domain[g.Below(domain.size())];
      if (from_fact) {
        const Object& f = fact_cells[start + p][row];
        // More than one domain value can equal the fact value, as 2^53 and 2^53 + 1 do for the
        // double 2^53. If none does, the random value drawn above stays and the tuple may match
        // nothing.
        std::vector<const Object*> equal;
        for (const Object& d : domain) {
          if (!f.IsNull() && JoinEqual(f, d)) equal.push_back(&d);
        }
        // A null is copied as a null because compound keys match null with null.
        if (f.IsNull()) value = Null();
        if (!equal.empty()) value = *equal[g.Below(equal.size())];
      }
      tuple.push_back(value);
      text += Text(tuple.back()) + "|";
    }
    // Tuples are told apart by their text, so fewer than the drawn number may remain. Doubles are
    // printed with six decimals, so 0.1 + 0.2 and 0.3 both read 0.300000 and only the first is
    // kept.
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    for (std::uint64_t k = 0; k < repeat; ++k) {
      for (std::uint64_t p = 0; p < pairs; ++p) cells[p].push_back(tuple[p]);
    }
  }
  for (std::uint64_t p = 0; p < pairs; ++p) keys.types.push_back(slots[start + p]->dimension_type);
  return keys;
}

engine::JoinParam KeyCondition(std::uint8_t type, const Side& fact, const Side& dimension, Kind kind,
                               const std::vector<const KeyType*>& slots, std::uint64_t start, std::uint64_t pairs,
                               std::string* what) {
  engine::JoinParam param;
  param.join_type = type;
  // The dimension has columns for its own slots only and counts from 0, while the fact holds all
  // slots. With start 1 and 2 pairs, fact keys 1 and 2 meet dimension keys 0 and 1.
  for (std::uint64_t p = 0; p < pairs; ++p) param.columns.push_back({fact.keys[start + p], dimension.keys[p]});
  *what += "; dimension " + std::string(KindName(kind)) + " " + engine::JoinTypeName(type) + " on";
  for (std::uint64_t p = 0; p < pairs; ++p) *what += std::string(" ") + slots[start + p]->name;
  return param;
}

void SetKeyMapFloor(StubSystemProperty& settings, int floor) {
  if (floor < 0) {
    // The settings outlive a single case, so the entry must be erased or the floor of an earlier
    // case would still apply.
    settings.values.erase("In-MemoryIntendAggMap");
  } else {
    settings.values["In-MemoryIntendAggMap"] = std::to_string(floor);
  }
}

// Collects row numbers first, one per side with kNone for a missing side, and turns them into
// cells and values at the end. Result rows come in fact order, followed by the unmatched dimension
// rows.
Expected NestedLoop(const Side& fact, const std::vector<Side>& dimensions, const JoinParams& raw_params) {
  const JoinParams params = engine::join::NormalizeJoinParams(raw_params);
  const std::size_t n = dimensions.size();
  const auto matches = [&](std::size_t i, std::uint64_t f, std::uint64_t d) {
    const auto& pairs = params[i].columns;
    // At least one field pair must match by value. (null, 5) joins (null, 5), but a compound key
    // that is null in every field joins nothing.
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
  // Indexed by row number, not by position among the visible rows, hence the size of all allocated
  // rows.
  for (std::size_t i = 0; i < n; ++i) used[i].assign(dimensions[i].relation->GetNumAllocatedRows(), false);
  for (const std::uint64_t f : fact.visible) {
    std::vector<std::vector<std::uint64_t>> options(n);
    bool alive = true;
    for (std::size_t i = 0; i < n && alive; ++i) {
      for (const std::uint64_t d : dimensions[i].visible) {
        if (matches(i, f, d)) options[i].push_back(d);
      }
      if (options[i].empty()) {
        // Bit 1 of the join type keeps a fact row that has no match in this dimension; without it
        // the fact row is dropped, whatever the other dimensions hold.
        if ((params[i].join_type & 1) != 0) {
          options[i].push_back(kNone);
        } else {
          alive = false;
        }
      }
    }
    if (!alive) continue;
    // Rows are marked only once the fact row is known to survive. A dimension row whose sole
    // partner is dropped by another dimension's condition thus still counts as unmatched below.
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::uint64_t d : options[i]) {
        if (d != kNone) used[i][d] = true;
      }
    }
    std::vector<std::uint64_t> combination(n + 1, kNone);
    combination[0] = f;
    // Walks all combinations of the options, so 2 matches in one dimension and 3 in the next give
    // 6 rows. One vector is reused at all depths, which works because each level overwrites its
    // own place and the result is stored as a copy.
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
  // Bit 2 keeps dimension rows that no surviving fact row used, once each with all other sides
  // empty. This has to wait until the fact loop has finished marking.
  for (std::size_t i = 0; i < n; ++i) {
    if ((params[i].join_type & 2) == 0) continue;
    for (const std::uint64_t d : dimensions[i].visible) {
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
    // c restarts for each side while column runs on across the joined relation: after a fact of 6
    // columns the first dimension starts at column 6.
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
    // sources, rows and values are parallel: index i is the same result row in all three, and
    // Filtered depends on that.
    expected.sources.push_back(r);
    expected.rows.push_back(std::move(row));
    expected.values.push_back(std::move(values));
  }
  return expected;
}

// keep is called with the index of a row in expected, so it can decide by the sources, cells or
// values found there.
Expected Filtered(const Expected& expected, const std::function<bool(std::size_t)>& keep) {
  Expected kept;
  kept.value_columns = expected.value_columns;
  for (std::size_t i = 0; i < expected.rows.size(); ++i) {
    if (!keep(i)) continue;
    kept.sources.push_back(expected.sources[i]);
    kept.rows.push_back(expected.rows[i]);
    kept.values.push_back(expected.values[i]);
  }
  return kept;
}

// Compares as multisets and returns an empty text when they are equal. The arguments are copies
// because both get sorted, which set_difference requires; it respects counts, so a row found 3
// times but wanted twice shows up as one extra.
std::string Difference(std::vector<Row> got, std::vector<Row> want) {
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  if (got == want) return "";
  std::vector<Row> extra, missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  const auto show = [](const std::vector<Row>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
      text += " (";
      for (const Cell& cell : rows[i]) text += cell.null ? "null," : std::to_string(cell.node) + ",";
      text += ")";
    }
    return text;
  };
  return std::to_string(got.size()) + " rows for " + std::to_string(want.size()) + "; extra " +
         std::to_string(extra.size()) + show(extra) + "; missing " + std::to_string(missing.size()) + show(missing);
}

std::string Text(const Object& o) {
  if (o.IsNull()) return "null";
  switch (o.GetIndex()) {
    case 0: return "s:" + std::string(o.GetString().data(), o.GetString().size());
    case 1: return "i:" + std::to_string(o.GetInt64());
    // NaN gets a fixed text because to_string may print it with or without a sign.
    case 2: return std::isnan(o.GetDouble()) ? "d:nan" : "d:" + std::to_string(o.GetDouble());
    case 3: {
      qor::basic_string<char> text;
      o.GetDecimal().ToString(38, 12, text);
      return "m:" + std::string(text.data(), text.size());
    }
    // Dates, times, timestamps and intervals are written as their integer, with the type index in
    // front to keep equal integers of different types apart.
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
  // Sorting makes the comparison independent of row order, while repeated rows stay repeated.
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A failed ASSERT returns from this function only, so the checks after it are skipped and the
// caller has to ask for HasFatalFailure.
void CheckResult(const engine::Context& ctx, const RelationPtr& result, const Expected& expected, Reached* reached) {
  const std::vector<Row>& want = expected.rows;
  // Must come before the cast below, which is valid only for a joined relation.
  ASSERT_EQ(result->GetKind(), Relation::kJoined);
  const auto& joined = static_cast<const engine::JoinedRelation&>(*result);
  ASSERT_EQ(Difference(RowsByCell(*result), want), "");
  ASSERT_EQ(Difference(RowsByBlock(*result), want), "");
  ASSERT_EQ(Difference(RowsByBlock(*result, true), want), "");
  // The scan's reads by fact key: each unique dimension's columns through
  // a table of node ids per key.
  qor::vector<std::uint16_t> every_column;
  for (std::uint16_t c = 0; c < result->GetNumColumns(); ++c) every_column.push_back(c);
  // The result may be null, and then this check is skipped. The count in reached lets a test
  // demand that keyed reads did happen often enough.
  if (const auto keyed = joined.WithKeyedReads(every_column)) {
    ++reached->keyed;
    ASSERT_EQ(Difference(RowsByBlock(*keyed), want), "");
    ASSERT_EQ(Difference(RowsByBlock(*keyed, true), want), "");
  }
  // Through a view: the columns reversed.
  const std::uint16_t n = result->GetNumColumns();
  qor::vector<std::uint16_t> reversed;
  for (std::uint16_t c = n; c-- > 0;) reversed.push_back(c);
  const auto view = std::make_shared<engine::ProjectedRelation>(result, reversed);
  std::vector<Row> want_reversed;
  // Each row is copied, since expected is needed unreversed for the checks that follow.
  for (Row row : expected.rows) {
    std::reverse(row.begin(), row.end());
    want_reversed.push_back(std::move(row));
  }
  ASSERT_EQ(Difference(RowsByBlock(*view), want_reversed), "");
  // TOP: the first visible rows in row order.
  const std::vector<Row> in_order = RowsByCell(*result);
  // 70 is more than one block of 64 rows, so with enough rows the limit falls inside the second
  // block.
  const std::uint64_t top = std::min<std::uint64_t>(in_order.size(), 70);
  const auto first = std::make_shared<engine::TopRelation>(result, top);
  // Compared without sorting, because TOP has to return the first rows in their order and not just
  // some 70 of them.
  ASSERT_EQ(RowsByBlock(*first), std::vector<Row>(in_order.begin(), in_order.begin() + top));
  // Fetch of the value columns, a projection of the joined relation.
  const auto values = std::make_shared<engine::JoinedRelation>(
      joined, qor::vector<std::uint16_t>(expected.value_columns.begin(), expected.value_columns.end()));
  // The limit is the largest signed 64-bit number, so it takes in every row.
  const auto fetched = engine::FetchObject(ctx, *values, 0, ~std::uint64_t{0} >> 1);
  std::vector<std::vector<Object>> got;
  for (const auto& row : fetched) got.emplace_back(row.begin(), row.end());
  ASSERT_EQ(RowTexts(got), RowTexts(expected.values));
}

RelationPtr CheckJoin(const engine::Context& ctx, const Side& fact, const std::vector<Side>& dimensions,
                      const JoinParams& params, std::uint64_t min_grain, const Expected& expected, Reached* reached,
                      const engine::join::FastPaths& paths) {
  engine::JoinInputs inputs;
  // Same order as the sides in NestedLoop, on which the column positions in expected depend.
  for (const Side& d : dimensions) inputs.push_back(d.relation);
  const RelationPtr result = engine::join::JoinWithGrain(ctx, fact.relation, inputs, params, min_grain, paths);
  const auto& joined = static_cast<const engine::JoinedRelation&>(*result);
  for (const auto& map : joined.GetJoinMaps()) {
    // Only compound maps have a grouping type to record; for other maps the cast gives null and
    // they are passed over.
    if (const auto* compound = dynamic_cast<const engine::CompoundJoinMap*>(map.get())) {
      reached->kinds.insert(compound->GetCompoundMap().GetGroupingType());
    }
  }
  if (joined.GetNumIterations() > 1) ++reached->levels;
  CheckResult(ctx, result, expected, reached);
  return result;
}

std::vector<PathConfig> PathConfigs() {
  using engine::join::FastPaths;
  std::vector<PathConfig> configs = {{"general", kGeneralPath}, {"every fast path", FastPaths{}}};
  const std::pair<const char*, bool FastPaths::*> paths[] = {
      {"single pass", &FastPaths::single_pass},   {"whole fact", &FastPaths::whole_fact},
      {"word passes", &FastPaths::word_passes},   {"key counts", &FastPaths::key_counts},
      {"compound ids", &FastPaths::compound_ids}, {"no bitmap", &FastPaths::no_bitmap}};
  for (const auto& [name, path] : paths) {
    // Each of these configurations starts from the general path and switches on one fast path, so
    // a wrong result points to that path. A flag missing from the list above is never run alone.
    FastPaths alone = kGeneralPath;
    alone.*path = true;
    // The counts per key ride on the word pass.
    if (path == &FastPaths::key_counts) alone.word_passes = true;
    configs.push_back({name, alone});
  }
  return configs;
}

}  // namespace tv_test::star_join_model
