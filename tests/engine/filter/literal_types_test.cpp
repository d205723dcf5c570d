// A predicate against a literal of another type than its column's answers
// as the same comparison does as an expression: the column's values and the
// literal compared in their comparison type. Each predicate runs as a
// simple filter (the literal on either side), as a full scan against a
// second column holding the literal, over a dictionary in value order and
// out of it, with the ranges found from the order and value by value, and
// is checked row by row against the expression's answer (or its error).
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "engine/expr/deletion.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_test {
namespace {

using qor::zo::TriboolBitmap;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::RelationList;
using qor::zo::engine::SubqueryExpr;

Object D(double v) { return Dbl(v); }
Object Day(int y, int m, int d) { return DateObj(y, m, d); }
Object Stamp(int y, int m, int d, int h, int mi, int s, int us) { return TsObj(y, m, d, h, mi, s, us); }
Object Clock(int h, int m, int s, int us) { return TimeObj(h, m, s, us); }
Object Span(std::int64_t us) { return IvObj(us); }

// Each row's outcome as an expression: 'T', 'F', '?', or 'E' when it
// raises (codes[r] the error's code).
struct PerRow {
  std::string outcomes;
  std::vector<std::uint32_t> codes;
};

PerRow RowsOf(const Expression& e, const std::vector<ArgumentValues>& rows) {
  const Context ctx;
  PerRow answer;
  for (const ArgumentValues& row : rows) {
    Object value;
    const auto error = Catch([&] { value = e.Evaluate(ctx, row); });
    answer.codes.push_back(error.raised ? static_cast<std::uint32_t>(error.code) : 0);
    answer.outcomes += error.raised ? 'E' : value.IsNull() ? '?' : value.ToInt64() != 0 ? 'T' : 'F';
  }
  return answer;
}

// The rows {v, second} of each value.
std::vector<ArgumentValues> RowsWith(const std::vector<Object>& values, const Object& second) {
  std::vector<ArgumentValues> rows;
  for (const Object& v : values) rows.push_back(Values({v, second}));
  return rows;
}

// The filter's answer expected over the rows it reads (read[r]; none
// given: every row), the others `unread`: "error <code>" of the first read
// row that raises, else "TF?..."; negate gives NOT's answer.
std::string AnswerOver(const PerRow& rows, const std::vector<bool>& read = {}, bool negate = false,
                       char unread = 'F') {
  std::string s;
  for (std::size_t r = 0; r < rows.outcomes.size(); ++r) {
    const bool reads = read.empty() || read[r];
    const char c = reads ? rows.outcomes[r] : unread;
    if (c == 'E') return "error " + std::to_string(rows.codes[r]);
    s += !negate || !reads || c == '?' ? c : c == 'T' ? 'F' : 'T';
  }
  return s;
}

// The row outcomes "TF?..." of a predicate, or "error <code>".
std::string ExpressionAnswer(const Expression& e, const std::vector<Object>& values, const Object& second) {
  return AnswerOver(RowsOf(e, RowsWith(values, second)));
}

std::string FilterAnswer(const Expression& e, const std::shared_ptr<const Relation>& table,
                         const TriboolBitmap* selection = nullptr) {
  const Context ctx;
  TriboolBitmap result;
  const auto error = Catch([&] { e.Filter(ctx, table, {0, 1, 2}, selection, &result); });
  if (error.raised) return "error " + std::to_string(static_cast<std::uint32_t>(error.code));
  // The outcome of a row outside the selection is not the filter's.
  std::string s;
  for (std::uint64_t r = 0; r < table->GetNumAllocatedRows(); ++r) {
    if (selection != nullptr && selection->Get(r) == TriboolBitmap::kFalse) {
      s += '-';
      continue;
    }
    s += result.Get(r) == TriboolBitmap::kTrue ? 'T' : result.Get(r) == TriboolBitmap::kUnknown ? '?' : 'F';
  }
  return s;
}

// A column of type `type` holding values, beside a column of `second`'s
// type holding second on every row and the row numbers; inserted in the
// order given.
std::shared_ptr<NormalRelation> TableOf(int type, const std::vector<Object>& values, const Object& second) {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{type}, {second.GetIndex()}, {1}});
  for (std::size_t r = 0; r < values.size(); ++r) {
    table->Insert(tv_test::Row({values[r], second, Int(static_cast<std::int64_t>(r))}));
  }
  return table;
}

// The same rows with rows [visible, end) deleted.
std::shared_ptr<const Relation> DeletedFrom(const std::shared_ptr<NormalRelation>& table, std::size_t visible) {
  const Context ctx;
  return qor::zo::engine::Deletion(ctx, table, RelationList(),
                                   Op(22, {Arg(0), Lit(Int(static_cast<std::int64_t>(visible)))}), {2});
}

// A selection of rows [0, visible) of the table: a relation showing them.
std::shared_ptr<const Relation> SelectedFrom(const std::shared_ptr<NormalRelation>& table, std::size_t visible) {
  const Context ctx;
  return qor::zo::engine::Selection(ctx, table, RelationList(),
                                    Op(13, {Arg(0), Lit(Int(static_cast<std::int64_t>(visible)))}), {2});
}

// A selection of the rows where read holds.
TriboolBitmap SelectionOf(const std::vector<bool>& read) {
  TriboolBitmap selection(read.size());
  for (std::size_t r = 0; r < read.size(); ++r) {
    if (read[r]) selection.SetTrue(r);
  }
  return selection;
}

Expression Not(Expression e) { return LogicalExpr(LogicalOpType::Not, List({std::move(e)})); }

// A predicate over column 0 (and column 1 holding second) checked in every
// shape against the expression row by row: over the values, NOT of it, the
// values with hidden ones appended and deleted, or left out of a Selection,
// or outside the filter's selection; each also with the ranges found value
// by value. (NOT filters its operand over every row the relation shows.)
void CheckShapes(const Expression& e, int type, const std::vector<Object>& values, const std::vector<Object>& hidden,
                 const Object& second) {
  std::vector<Object> all = values;
  all.insert(all.end(), hidden.begin(), hidden.end());
  const PerRow rows = RowsOf(e, RowsWith(all, second));
  std::vector<bool> shown(all.size(), false);
  std::fill(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(values.size()), true);
  const PerRow visible_rows{rows.outcomes.substr(0, values.size()),
                            std::vector<std::uint32_t>(rows.codes.begin(), rows.codes.begin() + values.size())};
  const auto plain = TableOf(type, values, second);
  const auto with_hidden = TableOf(type, all, second);
  const auto deleted = DeletedFrom(TableOf(type, all, second), values.size());
  const auto selected = SelectedFrom(TableOf(type, all, second), values.size());
  const TriboolBitmap selection = SelectionOf(shown);
  for (const bool per_value : {false, true}) {
    SCOPED_TRACE(per_value ? "value by value" : "by the order");
    std::optional<qor::zo::engine::filter::ScopedPerValueRanges> scope;
    if (per_value) scope.emplace();
    EXPECT_EQ(FilterAnswer(e, plain), AnswerOver(visible_rows));
    EXPECT_EQ(FilterAnswer(Not(e), plain), AnswerOver(visible_rows, {}, true));
    EXPECT_EQ(FilterAnswer(e, with_hidden), AnswerOver(rows));
    EXPECT_EQ(FilterAnswer(e, deleted), AnswerOver(rows, shown)) << "after a deletion";
    EXPECT_EQ(FilterAnswer(Not(e), deleted), AnswerOver(rows, shown, true)) << "NOT after a deletion";
    EXPECT_EQ(FilterAnswer(e, selected), AnswerOver(rows, shown)) << "over a Selection";
    EXPECT_EQ(FilterAnswer(Not(e), selected), AnswerOver(rows, shown, true)) << "NOT over a Selection";
    EXPECT_EQ(FilterAnswer(e, with_hidden, &selection), AnswerOver(rows, shown, false, '-')) << "under a selection";
  }
}

struct Fixture {
  const char* name;
  int type;
  std::vector<Object> values;  // in value order, nulls last
  std::vector<Object> literals;
  Object other;  // the other bound of BETWEEN and element of IN
};

// The predicates of one literal l: the six comparisons with l on either
// side, BETWEEN with l as either bound (the other one other or NULL), IN
// (l, other); then the same with the second column (holding l) for l.
std::vector<Expression> PredicatesOf(const Object& l, const Object& other) {
  std::vector<Expression> list;
  for (const Expression& x : {Lit(l), Arg(1)}) {
    for (int op : {7, 10, 13, 16, 19, 22}) {
      list.push_back(Op(op, {Arg(0), x}));
      list.push_back(Op(op, {x, Arg(0)}));
    }
    list.push_back(Op(25, {Arg(0), x, Lit(other)}));
    list.push_back(Op(25, {Arg(0), Lit(other), x}));
    list.push_back(Op(25, {Arg(0), Lit(Null()), x}));
    list.push_back(Op(25, {Arg(0), x, Lit(Null())}));
    list.push_back(Op(28, {Arg(0), Lit(other), x}));
  }
  list.push_back(Op(28, {Arg(0), Lit(l), Lit(Null())}));
  return list;
}

std::string Name(const Expression& e, const Object& l) {
  return std::string(e.ToJson().serialize()) + " with " + (l.IsNull() ? "null" : std::string(l.ToString().c_str()));
}

void CheckFixture(const Fixture& f) {
  std::vector<Object> reversed(f.values.rbegin(), f.values.rend());
  int compared = 0;
  for (const Object& l : f.literals) {
    const auto in_order = TableOf(f.type, f.values, l);
    const auto out_of_order = TableOf(f.type, reversed, l);
    for (const Expression& e : PredicatesOf(l, f.other)) {
      SCOPED_TRACE(std::string(f.name) + ": " + Name(e, l));
      const std::string expected = ExpressionAnswer(e, f.values, l);
      EXPECT_EQ(FilterAnswer(e, in_order), expected);
      const std::string backwards = ExpressionAnswer(e, reversed, l);
      EXPECT_EQ(FilterAnswer(e, out_of_order), backwards);
      {
        const qor::zo::engine::filter::ScopedPerValueRanges per_value;
        EXPECT_EQ(FilterAnswer(e, in_order), expected);
        EXPECT_EQ(FilterAnswer(e, out_of_order), backwards);
      }
      compared += expected.rfind("error", 0) != 0;
    }
  }
  // Most predicates have an answer: the literals compare with the column.
  EXPECT_GT(compared, 0);
}

// The same predicates in every shape (CheckShapes), the values in order
// visible and the same values reversed hidden.
void CheckFixtureShapes(const Fixture& f) {
  const std::vector<Object> reversed(f.values.rbegin(), f.values.rend());
  for (const Object& l : f.literals) {
    for (const Expression& e : PredicatesOf(l, f.other)) {
      SCOPED_TRACE(std::string(f.name) + ": " + Name(e, l));
      CheckShapes(e, f.type, f.values, reversed, l);
    }
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t k53 = std::int64_t{1} << 53;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(LiteralTypes, Int64ColumnsAgainstDoublesAndDecimals) {
  CheckFixture({"int64",
                1,
                {Int(kMin), Int(kMin + 1), Int(-1), Int(0), Int(1), Int(2), Int(3), Int(12), Int(k53 - 1), Int(k53),
                 Int(k53 + 1), Int(k53 + 2), Int(k53 + 3), Int(kMax - 1024), Int(kMax - 512), Int(kMax), Null()},
                {D(2.5), D(-0.5), D(0.5), D(3.0), D(kInf), D(-kInf), D(std::nan("")), D(9007199254740992.0),
                 D(9007199254740994.0), D(9223372036854775808.0), D(-9223372036854775808.0), D(9223372036854774784.0),
                 Dec("2.5"), Dec("-0.5"), Dec("12"), Dec("100000000000000000000000000000"), Dec("-9223372036854775808")},
                Int(12)});
}

TEST(LiteralTypes, DateColumnsAgainstTimestampsAndTexts) {
  CheckFixture({"date",
                4,
                {Day(2024, 2, 28), Day(2024, 2, 29), Day(2024, 3, 1), Null()},
                {Stamp(2024, 2, 29, 0, 0, 0, 1), Stamp(2024, 2, 29, 0, 0, 0, 0), Stamp(2024, 2, 28, 23, 59, 59, 999999),
                 Stamp(2024, 3, 1, 12, 0, 0, 0), Text("2024-02-29 10:00:00"), Text("2024-02-29")},
                Day(2024, 2, 29)});
}

TEST(LiteralTypes, TimeColumnsAgainstIntervals) {
  constexpr std::int64_t kHour = std::int64_t{3600} * 1000000;
  CheckFixture({"time",
                5,
                {Clock(0, 0, 0, 0), Clock(1, 30, 0, 0), Clock(1, 30, 0, 1), Clock(23, 59, 59, 999999), Null()},
                {Span(kHour * 3 / 2), Span(25 * kHour), Span(-kHour), Span(0), Span(24 * kHour - 1)},
                Clock(1, 30, 0, 0)});
}

TEST(LiteralTypes, DoubleColumnsAgainstDecimals) {
  CheckFixture({"double",
                2,
                {D(-1e20), D(-1.5), D(0.1), D(0.30000000000000004), D(0.3), D(1.0 / 3), D(12.0), D(1e20), Null()},
                {Dec("0.1"), Dec("0.3"), Dec("0.3333333333333333"), Dec("-1.5"), Dec("100000000000000000000"),
                 Dec("12.0000000000000001")},
                D(12.0)});
}

// A Decimal column against doubles: a finite double compares as its
// Decimal, -inf below and +inf above every value, NaN unordered (only <>
// holds); with the other bound or element finite, infinite or a Decimal.
TEST(LiteralTypes, DecimalColumnsAgainstNonFiniteDoubles) {
  const double nan = std::nan("");
  for (const Object& other : {D(1.5), D(kInf), D(-kInf), D(nan), Dec("-2")}) {
    CheckFixture({"decimal",
                  3,
                  {Dec("-100000000000000000000000000000"), Dec("-2"), Dec("0"), Dec("0.1"), Dec("1.5"),
                   Dec("1.5000000000000001"), Dec("100000000000000000000000000000"), Null()},
                  {D(kInf), D(-kInf), D(nan), D(1.5), D(0.1), D(-2.0), D(0.0)},
                  other});
  }
}

// Compound key values compare element by element under =, and refuse the
// other relations, as a filter as they do as an expression; BETWEEN and IN
// compare their bytes either way.
TEST(LiteralTypes, CompoundKeysOfMixedElementTypes) {
  const Object two_double = Call(120, {D(2.0)});
  const Object two_int = Call(120, {Int(2)});
  const Object pair = Call(120, {Int(2), Text("x")});
  const Object pair_double = Call(120, {D(2.0), Text("x")});
  const Object three = Call(120, {Int(3)});
  CheckFixture({"compound keys",
                0,
                {Text(""), two_double, two_int, pair, three, Text("\x1D" "x"), Text("a"), Null()},
                {two_int, two_double, pair_double, Text("a"), Text("\x1D" "x")},
                Text("b")});
}

// IN over a subquery is = ANY over its rows: the column's values compare
// in the subquery's type, whatever the type of a literal list would be.
TEST(LiteralTypes, InOverASubqueryComparesInTheSubquerysType) {
  struct Case {
    const char* name;
    int type;
    std::vector<Object> values;
    std::shared_ptr<NormalRelation> subquery;
  };
  const auto subquery = [](int type, const std::vector<Object>& values) { return TableOf(type, values, Int(0)); };
  const std::vector<Object> ints = {Int(0), Int(10), Int(2), Int(5), Null()};
  const std::vector<Case> cases = {
      {"int64 in texts", 1, ints, subquery(0, {Text(""), Text("10"), Text("\xC3\xA9")})},
      {"int64 in doubles", 1, ints, subquery(2, {D(2.0), D(0.0), D(0.5)})},
      {"int64 in doubles and null", 1, ints, subquery(2, {D(0.5), Null(), D(10.0)})},
      {"int64 in nothing", 1, ints, subquery(2, {})},
      {"texts in int64", 0, {Text("10"), Text("2"), Null()}, subquery(1, {Int(10)})},
      {"doubles in int64", 2, {D(2.0), D(3.0)}, subquery(1, {Int(2), Int(4)})},
      {"a double that is no integer in int64", 2, {D(2.0), D(2.5)}, subquery(1, {Int(2)})},
      {"dates in texts", 4, {Day(2024, 2, 29), Day(2024, 3, 1)}, subquery(0, {Text("2024-02-29"), Text("2024-3-1")})},
  };
  int answered = 0;
  for (const Case& c : cases) {
    RelationList subqueries;
    subqueries.push_back(c.subquery);
    const auto table = TableOf(c.type, c.values, Int(0));
    for (int op : {28, 8}) {
      SCOPED_TRACE(std::string(c.name) + (op == 28 ? " (IN)" : " (= ANY)"));
      const Expression e = qor::zo::engine::ExpandSubquery(Op(op, {Arg(0), SubqueryExpr(0, true, 0, 0)}), subqueries);
      const std::string expected = ExpressionAnswer(e, c.values, Int(0));
      EXPECT_EQ(FilterAnswer(e, table), expected);
      answered += expected.rfind("error", 0) != 0;
    }
  }
  EXPECT_GE(answered, 12);
}

// A non-finite double beside a Decimal compares by its place among the
// Decimals over int64 and double columns too: IN and BETWEEN with the
// other element or bound a Decimal or non-finite, in every shape.
void CheckNonFiniteBesideDecimals(const char* name, int type, const std::vector<Object>& values) {
  const double nan = std::nan("");
  for (const Object& other : {Dec("2"), Dec("2.5"), D(kInf), D(-kInf), D(nan)}) {
    const Fixture f{name, type, values, {D(kInf), D(-kInf), D(nan), Dec("2"), Dec("2.5")}, other};
    CheckFixture(f);
    CheckFixtureShapes(f);
  }
}

TEST(LiteralTypes, NonFiniteDoublesBesideDecimalsOverInt64Columns) {
  CheckNonFiniteBesideDecimals("int64", 1, {Int(kMin), Int(1), Int(2), Int(3), Int(kMax), Null()});
}

TEST(LiteralTypes, NonFiniteDoublesBesideDecimalsOverDoubleColumns) {
  CheckNonFiniteBesideDecimals("double", 2,
                               {D(-kInf), D(-1e300), D(1.0), D(2.0), D(2.5), D(kInf), D(std::nan("")), Null()});
}

Expression InSubquery(const std::shared_ptr<NormalRelation>& subquery) {
  RelationList subqueries;
  subqueries.push_back(subquery);
  return qor::zo::engine::ExpandSubquery(Op(28, {Arg(0), SubqueryExpr(0, true, 0, 0)}), subqueries);
}

// IN over a subquery converts each row's value into the subquery column's
// type, also when the subquery has no row or only nulls: a value that does
// not convert raises where a row the filter reads holds it, and nowhere
// else (not from a deleted row, nor from one outside the selection).
TEST(LiteralTypes, InOverASubqueryRaisesOnlyForTheRowsItReads) {
  struct Case {
    const char* name;
    int type;
    std::vector<Object> values;
    std::vector<Object> hidden;
    std::shared_ptr<NormalRelation> subquery;
  };
  const auto subquery = [](int type, const std::vector<Object>& values) { return TableOf(type, values, Int(0)); };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"texts in int64", 0, {Text("1"), Text("2"), Null()}, {Text("x")}, subquery(1, {Int(1)})},
      {"texts in int64 and null", 0, {Text("1"), Null()}, {Text("1.5"), Text("x")}, subquery(1, {Null(), Int(1)})},
      {"doubles in decimals", 2, {D(1.0), D(2.0), Null()}, {D(kInf), D(-kInf), D(nan)}, subquery(3, {Dec("1")})},
      {"non-finite doubles in decimals", 2, {D(kInf), D(-kInf), D(nan), D(2.5)}, {}, subquery(3, {Dec("2.5"), Null()})},
      {"doubles in int64", 2, {D(2.0), D(3.0)}, {D(2.5), D(kInf)}, subquery(1, {Int(2)})},
      {"texts in intervals of nulls", 0, {Null()}, {Text("x")}, subquery(7, {Null()})},
      {"texts in intervals of nulls, read", 0, {Text("x"), Null()}, {}, subquery(7, {Null(), Null()})},
      {"texts in no intervals", 0, {Null()}, {Text("x")}, subquery(7, {})},
      {"texts in no intervals, read", 0, {Null(), Text("x")}, {}, subquery(7, {})},
      {"int64 in no texts", 1, {Int(1), Null()}, {Int(kMax)}, subquery(0, {})},
      {"int64 in doubles of nulls", 1, {Int(1), Null()}, {}, subquery(2, {Null()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckShapes(InSubquery(c.subquery), c.type, c.values, c.hidden, Int(0));
  }
}

// A compound-key literal refuses every relation but = with a compound-key
// value: only where a row read holds one.
TEST(LiteralTypes, CompoundKeyRefusalsOnlyForTheRowsRead) {
  const Object key = Call(120, {Int(2), Text("x")});
  const Object other_key = Call(120, {Int(3)});
  for (int op : {7, 10, 13, 16, 19, 22}) {
    for (const bool literal_left : {false, true}) {
      SCOPED_TRACE(std::to_string(op) + (literal_left ? " literal left" : ""));
      const Expression e = literal_left ? Op(op, {Lit(key), Arg(0)}) : Op(op, {Arg(0), Lit(key)});
      CheckShapes(e, 0, {Text("a"), Text(""), Null()}, {other_key}, Int(0));
      CheckShapes(e, 0, {Text("a"), other_key}, {}, Int(0));
    }
  }
}

// BETWEEN makes its upper test only when the lower one holds (or the lower
// bound is null): a bound that does not convert raises for the rows whose
// test with it is made, and for no other.
TEST(LiteralTypes, BetweenConvertsItsUpperBoundOnlyPastTheLowerTest) {
  struct Case {
    const char* name;
    int type;
    Object lower;
    Object upper;
    std::vector<Object> values;
    std::vector<Object> hidden;
  };
  const std::vector<Case> cases = {
      {"int64, upper fails", 1, Int(10), Text("x"), {Int(1), Int(9), Null()}, {Int(10), Int(11)}},
      {"int64, upper fails, read", 1, Int(10), Text("x"), {Int(1), Int(12)}, {}},
      {"int64, lower fails", 1, Text("x"), Int(10), {Null()}, {Int(1)}},
      {"int64, lower fails, read", 1, Text("x"), Int(10), {Int(20)}, {}},
      {"int64, lower null, upper fails", 1, Null(), Text("x"), {Null()}, {Int(1)}},
      {"int64, lower null, upper fails, read", 1, Null(), Text("x"), {Int(1)}, {}},
      {"int64 as decimals, upper fails", 1, Dec("10"), Text("x"), {Int(1), Int(9)}, {Int(10), Int(kMax)}},
      {"int64 as decimals, lower -inf", 1, D(-kInf), Text("x"), {Null()}, {Int(kMin)}},
      {"int64 as decimals, lower NaN", 1, D(std::nan("")), Text("x"), {Int(kMin), Int(1)}, {}},
      {"doubles as decimals, upper fails", 2, Dec("2.5"), Text("x"), {D(-kInf), D(2.0), D(std::nan(""))}, {D(2.5), D(kInf)}},
      {"decimals, upper fails", 3, Dec("2.5"), Text("x"), {Dec("1"), Dec("2.4")}, {Dec("2.5")}},
      {"dates, upper fails", 4, Text("2024-02-29"), Text("x"), {Day(2024, 2, 28)}, {Day(2024, 2, 29)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckShapes(Op(25, {Arg(0), Lit(c.lower), Lit(c.upper)}), c.type, c.values, c.hidden, Int(0));
  }
}

// The full scan types each row's IN or BETWEEN as the expression does: a
// null member or bound leaves the fold, every member is converted, and the
// upper test comes only after the lower one holds.
TEST(LiteralTypes, TheFullScanTypesEachRowAsTheExpression) {
  struct Case {
    const char* name;
    std::vector<int> types;
    std::vector<std::vector<Object>> rows;
    int op;
  };
  const std::int64_t big = k53 + 1;
  const std::vector<Case> cases = {
      {"time in interval and text",
       {5, 7, 0},
       {{Clock(12, 0, 0, 1), Null(), Text("12:00:00.000001")},
        {Clock(12, 0, 0, 1), Span(1), Text("12:00:00.000001")},
        {Null(), Null(), Text("1")}},
       28},
      {"int64 in double and decimal",
       {1, 2, 3},
       {{Int(big), D(9007199254740992.0), Null()},
        {Int(big), D(9007199254740992.0), Dec("1")},
        {Int(big), Null(), Dec("9007199254740993")},
        {Int(big), Null(), Null()}},
       28},
      {"int64 in int64 and text", {1, 1, 0}, {{Int(5), Int(5), Null()}, {Int(5), Int(5), Text("x")}}, 28},
      {"int64 between int64 and text",
       {1, 1, 0},
       {{Int(5), Int(6), Text("x")}, {Int(5), Null(), Null()}, {Int(5), Int(1), Text("9")}},
       25},
      {"int64 between int64 and text, read", {1, 1, 0}, {{Int(5), Int(6), Text("x")}, {Int(5), Int(5), Text("x")}}, 25},
      {"int64 between double and decimal",
       {1, 2, 3},
       {{Int(big), D(9007199254740992.0), Null()}, {Int(big), Null(), Dec("9007199254740992")},
        {Int(big), D(9007199254740992.0), Dec("9007199254740992")}},
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{c.types[0]}, {c.types[1]}, {c.types[2]}});
    std::vector<ArgumentValues> rows;
    std::vector<bool> even;
    for (const std::vector<Object>& row : c.rows) {
      table->Insert(tv_test::Row({row[0], row[1], row[2]}));
      rows.push_back(Values({row[0], row[1], row[2]}));
      even.push_back(even.size() % 2 == 0);
    }
    const Expression e = Op(c.op, {Arg(0), Arg(1), Arg(2)});
    const PerRow expected = RowsOf(e, rows);
    EXPECT_EQ(FilterAnswer(e, table), AnswerOver(expected));
    EXPECT_EQ(FilterAnswer(Not(e), table), AnswerOver(expected, {}, true));
    const TriboolBitmap selection = SelectionOf(even);
    EXPECT_EQ(FilterAnswer(e, table, &selection), AnswerOver(expected, even, false, '-'));
  }
}

}  // namespace
}  // namespace expr_test
