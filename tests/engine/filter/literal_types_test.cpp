// A predicate against a literal of another type than its column's answers
// as the same comparison does as an expression: the column's values and the
// literal compared in their comparison type. Each predicate runs as a
// simple filter (the literal on either side), as a full scan against a
// second column holding the literal, over a dictionary in value order and
// out of it, with the ranges found from the order and value by value, and
// is checked row by row against the expression's answer (or its error).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "engine/expr/subquery_expr.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_test {
namespace {

using qor::zo::TriboolBitmap;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::RelationList;
using qor::zo::engine::SubqueryExpr;

Object D(double v) { return Dbl(v); }
Object Day(int y, int m, int d) { return DateObj(y, m, d); }
Object Stamp(int y, int m, int d, int h, int mi, int s, int us) { return TsObj(y, m, d, h, mi, s, us); }
Object Clock(int h, int m, int s, int us) { return TimeObj(h, m, s, us); }
Object Span(std::int64_t us) { return IvObj(us); }

// The row outcomes "TF?..." of a predicate, or "error <code>".
std::string ExpressionAnswer(const Expression& e, const std::vector<Object>& values, const Object& second) {
  const Context ctx;
  std::string s;
  for (const Object& v : values) {
    Object answer;
    const auto error = Catch([&] { answer = e.Evaluate(ctx, Values({v, second})); });
    if (error.raised) return "error " + std::to_string(static_cast<std::uint32_t>(error.code));
    s += answer.IsNull() ? '?' : answer.ToInt64() != 0 ? 'T' : 'F';
  }
  return s;
}

std::string FilterAnswer(const Expression& e, const std::shared_ptr<NormalRelation>& table) {
  const Context ctx;
  TriboolBitmap result;
  const auto error = Catch([&] { e.Filter(ctx, table, {0, 1}, nullptr, &result); });
  if (error.raised) return "error " + std::to_string(static_cast<std::uint32_t>(error.code));
  std::string s;
  for (std::uint64_t r = 0; r < table->GetNumAllocatedRows(); ++r) {
    s += result.Get(r) == TriboolBitmap::kTrue ? 'T' : result.Get(r) == TriboolBitmap::kUnknown ? '?' : 'F';
  }
  return s;
}

// A column of type `type` holding values, beside a column of `second`'s
// type holding second on every row; inserted in the order given.
std::shared_ptr<NormalRelation> TableOf(int type, const std::vector<Object>& values, const Object& second) {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{type}, {second.GetIndex()}});
  for (const Object& v : values) table->Insert(tv_test::Row({v, second}));
  return table;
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

}  // namespace
}  // namespace expr_test
