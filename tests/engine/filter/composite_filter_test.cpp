// Composite filtering and selection over a stored table, a view and an
// expression relation, checked against a row-by-row three-valued evaluation
// of the same predicates in the test; the filters' refusals; the IN value
// lists of subqueries.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/expr/subquery_rows.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/projected_relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::TriboolBitmap;
using qor::zo::engine::ExprColumn;
using qor::zo::engine::ExprRelation;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::ObjectRef;
using qor::zo::engine::Relation;
using qor::zo::engine::RelationList;
using qor::zo::engine::SubqueryExpr;
using RelationPtr = std::shared_ptr<const Relation>;
using Int = std::optional<std::int64_t>;
using Str = std::optional<std::string>;

constexpr std::uint64_t kRows = 1000;

// The cells of columns a (int64), b (int64) and s (text); nullopt is null.
Int A(std::uint64_t r) { return r % 13 == 5 ? Int() : Int(static_cast<std::int64_t>((r * 7) % 20)); }
// Never null, which lets the predicates below dereference B(r) unchecked. 31 and 2000 share no
// factor and r stays below 2000, so no two rows have the same b.
Int B(std::uint64_t r) { return Int(static_cast<std::int64_t>((r * 31) % 2000)); }
// The null test comes first and wins where both match: row 357 is 17 * 21 and also 7 modulo 50,
// and it is null. Row 7 holds k% and row 12 holds k3. Text that is not null has two characters,
// which the LIKE predicates rely on.
Str S(std::uint64_t r) {
  if (r % 17 == 0) return Str();
  if (r % 50 == 7) return Str("k%");
  return Str("k" + std::to_string(r % 9));
}

// The helper is written tv_test::Int because plain Int names the optional type in this file.
Object Value(const Int& v) { return v ? tv_test::Int(*v) : Object(); }
Object Value(const Str& v) { return v ? tv_test::Text(v->c_str()) : Object(); }

// Inserts in row order, so table row r holds A(r), B(r) and S(r). The truth functions depend on
// this, since they recompute cells from the row number instead of reading the table.
std::shared_ptr<NormalRelation> Table() {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1}, {1}, {0}});
  for (std::uint64_t r = 0; r < kRows; ++r) table->Insert(tv_test::Row({Value(A(r)), Value(B(r)), Value(S(r))}));
  return table;
}

std::shared_ptr<NormalRelation> OneColumn(const std::vector<Int>& cells) {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1}});
  for (const Int& v : cells) table->Insert(tv_test::Row({Value(v)}));
  return table;
}

// Clears the rows that leave remainder 1: step 3 hides rows 1, 4, 7 and so on. The step has to be
// at least 2, as 1 would hide nothing and 0 would divide by zero.
std::unique_ptr<BaseDynamicBitmap> EveryRowBut(std::uint64_t step) {
  auto rows = std::make_unique<BaseDynamicBitmap>(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    if (r % step != 1) rows->set(r);
  }
  return rows;
}

// Three-valued truth: 0 FALSE, 1 unknown, 2 TRUE.
using Truth = int;
// The order of the three values does the logic: AND is std::min, OR is std::max and NOT is 2 - t,
// which keeps unknown at 1. Renumbering them would break the truth functions below.
Truth Of(bool b) { return b ? 2 : 0; }
// A missing operand on either side makes the comparison unknown. The test is for presence, not
// value, so a stored 0 still compares.
template <class V, class F>
Truth Compare(const V& x, const V& y, F f) {
  return x && y ? Of(f(*x, *y)) : 1;
}

// One predicate in two forms: the expression the engine runs and a function giving its truth for a
// table row number. The name only labels failures.
struct Pred {
  std::string name;
  Expression expr;
  std::function<Truth(std::uint64_t)> truth;
};

Expression And(std::initializer_list<Expression> ops) { return LogicalExpr(LogicalOpType::And, List(ops)); }
Expression Or(std::initializer_list<Expression> ops) { return LogicalExpr(LogicalOpType::Or, List(ops)); }
Expression Not(Expression op) { return LogicalExpr(LogicalOpType::Not, List({op})); }
// The index is a position in the list that Subqueries() returns. Such an expression must go
// through ExpandSubquery before Filter, or it is refused with an invalid relation id. Pass multi
// as false for the scalar case.
Expression Sub(std::int32_t index, bool multi = true) { return SubqueryExpr(index, multi, 0, 0); }
Expression I(std::int64_t v) { return Lit(tv_test::Int(v)); }
Expression T(const char* s) { return Lit(tv_test::Text(s)); }

// Subquery relations by index: {3, 5, 11}; {7} (scalar); none; {3, null}.
RelationList Subqueries() {
  // Sub(0) to Sub(3) refer to these by position, so a new relation belongs at the end.
  RelationList list;
  list.push_back(OneColumn({3, 5, 11}));
  list.push_back(OneColumn({7}));
  list.push_back(OneColumn({}));
  list.push_back(OneColumn({3, Int()}));
  return list;
}

// A match wins over a null in the list, wherever the null stands: against {1, 2, null}, 2 is TRUE
// while 4 is unknown. A null a gives unknown even for an empty list, so the predicate whose list
// is entirely empty cannot use this function.
Truth InList(const Int& a, const std::vector<Int>& list) {
  if (!a) return 1;
  bool null = false;
  for (const Int& v : list) {
    if (!v) null = true;
    else if (*v == *a) return 2;
  }
  return null ? 1 : 0;
}

// The lambdas capture one another by value because the returned predicates outlive this function's
// locals.
std::vector<Pred> Predicates() {
  const auto lt = [](auto x, auto y) { return x < y; };
  const auto eq = [](auto x, auto y) { return x == y; };
  const auto a5 = [eq](std::uint64_t r) { return Compare(A(r), Int(5), eq); };
  const auto b_lt = [lt](std::uint64_t r) { return Compare(B(r), Int(1000), lt); };
  // The two bounds combine as an AND, so a null bound does not settle the result alone. For
  // BETWEEN NULL AND 9, a = 12 gives min(1, 0) = FALSE, while a = 3 gives min(1, 2) = unknown.
  const auto between = [](const Int& v, const Int& lo, const Int& hi) {
    if (!v) return 1;
    const Truth low = lo ? Of(*lo <= *v) : 1;
    const Truth high = hi ? Of(*v <= *hi) : 1;
    return std::min(low, high);
  };
  std::vector<Pred> p;
  p.push_back({"a = 5", Op(7, {Arg(0), I(5)}), a5});
  p.push_back({"5 < a", Op(13, {I(5), Arg(0)}), [lt](std::uint64_t r) { return Compare(Int(5), A(r), lt); }});
  // Operator 16 is less-or-equal, so with the literal on the left this reads 12 <= a.
  p.push_back({"a >= 12 (literal left)", Op(16, {I(12), Arg(0)}),
               [](std::uint64_t r) { return A(r) ? Of(12 <= *A(r)) : 1; }});
  // 2 - a5(r) serves as a <> 5: 0 where a is 5, 2 for another value and still 1 for null.
  p.push_back({"a <> 5 AND b < 1000", And({Op(10, {Arg(0), I(5)}), Op(13, {Arg(1), I(1000)})}),
               [a5, b_lt](std::uint64_t r) { return std::min(2 - a5(r), b_lt(r)); }});
  p.push_back({"a = 5 OR s = 'k3'", Or({Op(7, {Arg(0), I(5)}), Op(7, {Arg(2), T("k3")})}),
               [a5, eq](std::uint64_t r) { return std::max(a5(r), Compare(S(r), Str("k3"), eq)); }});
  // With a null and b below 1500 the OR is max(1, 0) = 1, and NOT leaves it unknown, so such a row
  // is not selected.
  p.push_back({"NOT (a = 5 OR b >= 1500)", Not(Or({Op(7, {Arg(0), I(5)}), Op(22, {Arg(1), I(1500)})})),
               [a5](std::uint64_t r) { return 2 - std::max(a5(r), Of(*B(r) >= 1500)); }});
  p.push_back({"a IS NULL OR s IS NULL", Or({Op(26, {Arg(0)}), Op(26, {Arg(2)})}),
               [](std::uint64_t r) { return Of(!A(r) || !S(r)); }});
  p.push_back({"NOT b IS NULL", Not(Op(26, {Arg(1)})), [](std::uint64_t) { return 2; }});
  p.push_back({"a BETWEEN 3 AND 9", Op(25, {Arg(0), I(3), I(9)}),
               [between](std::uint64_t r) { return between(A(r), Int(3), Int(9)); }});
  p.push_back({"a BETWEEN NULL AND 9", Op(25, {Arg(0), Lit(Null()), I(9)}),
               [between](std::uint64_t r) { return between(A(r), Int(), Int(9)); }});
  p.push_back({"a BETWEEN 1 AND b", Op(25, {Arg(0), I(1), Arg(1)}),
               [between](std::uint64_t r) { return between(A(r), Int(1), B(r)); }});
  p.push_back({"a IN (1, 2, NULL)", Op(28, {Arg(0), I(1), I(2), Lit(Null())}),
               [](std::uint64_t r) { return InList(A(r), {1, 2, Int()}); }});
  // With a null in the list, NOT IN is never TRUE: a = 1 gives FALSE and other values give
  // unknown.
  p.push_back({"NOT a IN (1, NULL)", Not(Op(28, {Arg(0), I(1), Lit(Null())})),
               [](std::uint64_t r) { return 2 - InList(A(r), {1, Int()}); }});
  p.push_back({"a IN (subquery {3, 5, 11})", Op(28, {Arg(0), Sub(0)}),
               [](std::uint64_t r) { return InList(A(r), {3, 5, 11}); }});
  p.push_back({"NOT a IN (subquery {3, null})", Not(Op(28, {Arg(0), Sub(3)})),
               [](std::uint64_t r) { return 2 - InList(A(r), {3, Int()}); }});
  p.push_back({"a IN (1, empty subquery)", Op(28, {Arg(0), I(1), Sub(2)}),
               [](std::uint64_t r) { return InList(A(r), {1}); }});
  // FALSE even where a is null, because there is nothing to compare it with. InList would return
  // unknown there, hence the constant.
  p.push_back({"a IN (empty subquery)", Op(28, {Arg(0), Sub(2)}), [](std::uint64_t) { return 0; }});
  // EXISTS over a relation with rows is TRUE for each row, so the truth is that of a < 3 alone.
  // The next predicate is the opposite case: FALSE drops out of the OR.
  p.push_back({"EXISTS {3, 5, 11} AND a < 3", And({Op(29, {Sub(0)}), Op(13, {Arg(0), I(3)})}),
               [lt](std::uint64_t r) { return Compare(A(r), Int(3), lt); }});
  p.push_back({"EXISTS empty OR a = 5", Or({Op(29, {Sub(2)}), Op(7, {Arg(0), I(5)})}), a5});
  p.push_back({"a = (scalar subquery 7)", Op(7, {Arg(0), Sub(1, false)}),
               [eq](std::uint64_t r) { return Compare(A(r), Int(7), eq); }});
  // Same truths as a = 5, null included, but with arithmetic on the left instead of a bare column.
  p.push_back({"a + 1 = 6", Op(7, {Op(1, {Arg(0), I(1)}), I(6)}), a5});
  p.push_back({"a = b", Op(7, {Arg(0), Arg(1)}), [eq](std::uint64_t r) { return Compare(A(r), B(r), eq); }});
  p.push_back({"a < b", Op(13, {Arg(0), Arg(1)}), [lt](std::uint64_t r) { return Compare(A(r), B(r), lt); }});
  // The list member is a column, so the value compared against changes with each row.
  p.push_back({"a IN (b)", Op(28, {Arg(0), Arg(1)}), [](std::uint64_t r) { return InList(A(r), {B(r)}); }});
  p.push_back({"a IN (b, 4)", Op(28, {Arg(0), Arg(1), I(4)}), [](std::uint64_t r) { return InList(A(r), {B(r), 4}); }});
  p.push_back({"s LIKE 'k_'", Op(27, {Arg(2), T("k_")}),
               [](std::uint64_t r) { return S(r) ? Of(S(r)->size() == 2) : 1; }});
  // The escape makes the percent sign literal, so only the cells holding k% match, such as row 7.
  p.push_back({"s LIKE 'k#%' ESCAPE '#'", Op(27, {Arg(2), T("k#%"), T("#")}),
               [](std::uint64_t r) { return S(r) ? Of(*S(r) == "k%") : 1; }});
  // An empty escape text means no escape character: the percent sign remains a wildcard and any s
  // that is not null matches.
  p.push_back({"s LIKE 'k%' ESCAPE ''", Op(27, {Arg(2), T("k%"), T("")}),
               [](std::uint64_t r) { return S(r) ? 2 : 1; }});
  p.push_back({"IsDelta", Op(119, {}), [](std::uint64_t) { return 0; }});
  // An empty pattern matches only empty text, and S never produces that.
  p.push_back({"s LIKE ''", Op(27, {Arg(2), T("")}), [](std::uint64_t r) { return S(r) ? 0 : 1; }});
  p.push_back({"s LIKE NULL", Op(27, {Arg(2), Lit(Null())}), [](std::uint64_t) { return 1; }});
  p.push_back({"NOT s = NULL", Not(Op(7, {Arg(2), Lit(Null())})), [](std::uint64_t) { return 1; }});
  return p;
}

// The relations the predicates run over, all showing columns (a, b, s), and
// the table row behind each of their rows.
struct Input {
  std::string name;
  RelationPtr relation;
};

// Hidden rows keep their numbers, so row r means the same cells in all three relations and one
// truth function serves them. The projection test takes the expression relation by index 2, so the
// order here matters.
std::vector<Input> Inputs(const Context& ctx) {
  const std::shared_ptr<NormalRelation> table = Table();
  std::vector<Input> inputs;
  inputs.push_back({"stored table", table});
  inputs.push_back({"view hiding every third row",
                    std::make_shared<qor::zo::engine::SelectedRelation>(
                        table, qor::zo::engine::ResultBitmap(EveryRowBut(3)))});
  qor::vector<std::unique_ptr<ExprColumn>> columns;
  // Each column evaluates Arg(0) against a list holding just column c, so the same expression
  // yields a, b and s in turn.
  for (std::uint16_t c = 0; c < 3; ++c) {
    columns.push_back(std::make_unique<ExprColumn>(ctx, table, Arg(0), qor::vector<std::uint16_t>{c}));
  }
  const ExprRelation computed(std::move(columns));
  inputs.push_back({"expression relation hiding every fourth row",
                    std::make_shared<ExprRelation>(computed, EveryRowBut(4))});
  return inputs;
}

char Symbol(Truth t) { return t == 2 ? 'T' : t == 1 ? '?' : 'F'; }

TEST(CompositeFilter, SelectionsMatchARowByRowEvaluation) {
  const Context ctx;
  const RelationList subqueries = Subqueries();
  const qor::vector<std::uint16_t> args{0, 1, 2};
  for (const Input& input : Inputs(ctx)) {
    // May be null, which the loop below takes to mean that no row is hidden.
    const auto visible = input.relation->GetResultBitmap();
    for (const Pred& p : Predicates()) {
      // Filter gets the expression with its subqueries already filled in, whereas Selection takes
      // the raw expression and the list. Both routes must agree with the same truth.
      const Expression bound = qor::zo::engine::ExpandSubquery(p.expr, subqueries);
      TriboolBitmap filtered;
      bound.Filter(ctx, input.relation, args, nullptr, &filtered);
      const RelationPtr selected = qor::zo::engine::Selection(ctx, input.relation, subqueries, p.expr, args);
      ASSERT_TRUE(selected);
      EXPECT_EQ(selected->GetKind(), input.relation->GetKind());
      const auto shown = selected->GetResultBitmap();
      ASSERT_TRUE(shown);
      std::string expected;
      std::string got;
      std::string expected_rows;
      std::string got_rows;
      for (std::uint64_t r = 0; r < kRows; ++r) {
        const bool in = !visible || visible->test(r);
        // A hidden row has to come out FALSE, not unknown, whatever its cells would give.
        const Truth t = in ? p.truth(r) : 0;
        expected += Symbol(t);
        got += filtered.Get(r) == TriboolBitmap::kTrue ? 'T' : filtered.Get(r) == TriboolBitmap::kUnknown ? '?' : 'F';
        // A selection keeps only the TRUE rows; unknown counts as not selected.
        expected_rows += t == 2 ? 'T' : 'F';
        got_rows += shown->test(r) ? 'T' : 'F';
      }
      EXPECT_EQ(got, expected) << p.name << " over " << input.name;
      EXPECT_EQ(got_rows, expected_rows) << p.name << " over " << input.name;
      // The selection's rows are counted with it (by the filter's own row
      // pass or at once), and the recorded count is the rows shown.
      const auto shown_rows = static_cast<std::uint64_t>(std::count(got_rows.begin(), got_rows.end(), 'T'));
      ASSERT_NE(selected->GetSharedResultBitmap(), nullptr);
      EXPECT_EQ(selected->GetSharedResultBitmap()->load_counted().second, shown_rows) << p.name << " over " << input.name;
      EXPECT_EQ(qor::zo::engine::CountRows(*selected), shown_rows) << p.name << " over " << input.name;
    }
  }
}

// Rows in another order and no row bitmap: the filters' consecutive blocks
// give only the first row id of each run, and the order translates the run.
TEST(CompositeFilter, RowsInAnotherOrderMatchARowByRowEvaluation) {
  const Context ctx;
  const RelationList subqueries = Subqueries();
  const qor::vector<std::uint16_t> args{0, 1, 2};
  qor::vector<std::uint64_t> order;
  // 7 and 1000 share no factor, so this visits each table row exactly once. Position 142 shows row
  // 994 and position 143 wraps around to row 1.
  for (std::uint64_t r = 0; r < kRows; ++r) order.push_back((r * 7) % kRows);
  const auto ordered = std::make_shared<qor::zo::engine::OrderedRelation>(Table(), std::move(order));
  for (const Pred& p : Predicates()) {
    const Expression bound = qor::zo::engine::ExpandSubquery(p.expr, subqueries);
    TriboolBitmap filtered;
    bound.Filter(ctx, ordered, args, nullptr, &filtered);
    std::string expected;
    std::string got;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      // Position r is checked against the table row it shows. The formula is repeated because
      // order was moved into the relation.
      expected += Symbol(p.truth((r * 7) % kRows));
      got += filtered.Get(r) == TriboolBitmap::kTrue ? 'T' : filtered.Get(r) == TriboolBitmap::kUnknown ? '?' : 'F';
    }
    EXPECT_EQ(got, expected) << p.name;
  }
  // The same rows as a subquery's relation: its IN list in the order's row order.
  RelationList ordered_subquery;
  qor::vector<std::uint64_t> reversed;
  const std::vector<Int> cells{4, Int(), 9, 4, 1};
  // The condition compares before it decrements, so the body sees 4 down to 0 and the loop ends
  // without using a wrapped unsigned index. Reversed, the cells read 1, 4, 9, null, 4, with the
  // duplicate and the null kept.
  for (std::uint64_t r = cells.size(); r-- > 0;) reversed.push_back(r);
  ordered_subquery.push_back(std::make_shared<qor::zo::engine::OrderedRelation>(OneColumn(cells), std::move(reversed)));
  qor::vector<ObjectRef> values;
  qor::zo::engine::expr::AppendSubqueryValues(ctx, *ordered_subquery[0], values);
  ASSERT_EQ(values.size(), cells.size());
  const qor::zo::engine::ResultFormat format;
  std::string listed;
  for (const ObjectRef& v : values) {
    std::int64_t slot = 0;
    listed += v.HasValue() ? std::to_string(v.ToInt64(slot, format)) + " " : "null ";
  }
  EXPECT_EQ(listed, "1 4 9 null 4 ");
}

TEST(CompositeFilter, ASelectionLimitsTheRowsDecidedAndAShortResultGrows) {
  const Context ctx;
  const RelationPtr table = Table();
  // Only even rows are selected. Odd rows must come out FALSE even where the predicate holds, as
  // EXISTS does on all of them.
  TriboolBitmap selection(kRows);
  for (std::uint64_t r = 0; r < kRows; r += 2) selection.SetTrue(r);
  for (const Expression& e : {Op(7, {Arg(0), I(5)}), Op(29, {Sub(0)}), Op(7, {Op(1, {Arg(0), I(1)}), I(6)})}) {
    const Expression bound = qor::zo::engine::ExpandSubquery(e, Subqueries());
    // Deliberately too short: Filter has to grow the result from 3 entries to one per table row.
    TriboolBitmap result(3);
    bound.Filter(ctx, table, {0}, &selection, &result);
    ASSERT_EQ(result.size(), kRows);
    for (std::uint64_t r = 1; r < kRows; r += 2) ASSERT_EQ(result.Get(r), TriboolBitmap::kFalse) << r;
    // Guards against a filter that answers FALSE throughout. An a of 5 occurs only where r is 15
    // modulo 20, so on odd rows; for the two comparisons the count therefore rests on even rows
    // with a null a, such as row 18, which are unknown. Changing the formula of A can empty this
    // count.
    std::uint64_t decided = 0;
    for (std::uint64_t r = 0; r < kRows; r += 2) decided += result.Get(r) != TriboolBitmap::kFalse;
    EXPECT_GT(decided, 0u);
  }
}

TEST(CompositeFilter, RefusedPredicates) {
  const Context ctx;
  const RelationPtr table = Table();
  Object day;
  day.SetDate(qor::zo::Date(2020, 1, 1));
  // The text is only the start of the expected message, so a case may stop before the part that
  // names the functions. The args list passed below has three entries, which is why Arg(3) and
  // Arg(5) are out of range, and Sub(0) is refused because it was never expanded.
  struct Case {
    Expression expr;
    int code;
    std::string text;
  } cases[] = {
      {Op(7, {Arg(0), Lit(day)}), kInvalidOp, "invalid operation for this type.@qor::zo::engine::<unnamed>::FilterImpl::"
                                              "GetBinaryOperationCompType@qor::zo::engine::<unnamed>::FilterImpl::"
                                              "SimpleBinaryFilter"},
      {Op(28, {Arg(0), I(1), Lit(day)}), kInvalidOp, "invalid operation for this type."},
      {Op(27, {Arg(0), T("1%")}), kInvalidOp, "invalid operation for this type."},
      {Op(27, {Arg(0), Lit(Null())}), kInvalidOp, "invalid operation for this type."},
      {Op(27, {Arg(0), Arg(1)}), kInvalidOp, "invalid operation for this type.@qor::zo::engine::<unnamed>::FilterImpl::"
                                             "FullScanLike@qor::zo::engine::<unnamed>::FilterImpl::FullScan"},
      {Op(27, {Arg(2), T("k%"), Lit(Null())}), static_cast<int>(0x9000F001u), "escape character must not be NULL."},
      {Op(27, {Arg(2), T("k%"), T("##")}), static_cast<int>(0x80003401u), "escape charactor must be length 1."},
      {Op(7, {Arg(5), I(1)}), tv_test::kStdError, "invalid vector<T> subscript"},
      {Op(7, {Arg(3), Arg(0)}), tv_test::kStdError, "invalid vector<T> subscript"},
      {Op(28, {Arg(0), Sub(0)}), kInternal, "invalid relation id.0"},
      {Op(29, {I(1)}), kInternal, "invalid relation id."},
  };
  for (const Case& c : cases) {
    TriboolBitmap result;
    const auto e = Catch([&] { c.expr.Filter(ctx, table, {0, 1, 2}, nullptr, &result); });
    EXPECT_EQ(e.code, c.code) << e.text;
    EXPECT_EQ(e.text.substr(0, c.text.size()), c.text);
    // A refusal still leaves a defined result: one entry per row, all of them FALSE.
    EXPECT_EQ(result.size(), kRows);
    EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(result.NotFalseRows().data(), kRows, 1), 0u) << c.text;
  }
  const Expression a5 = Op(7, {Arg(0), I(5)});
  TriboolBitmap result;
  // 22 is the length of the expected text, so whatever follows it in the message is ignored.
  EXPECT_EQ(Catch([&] { a5.Filter(ctx, table, {0}, nullptr, nullptr); }).text.substr(0, 22), "result buffer is null.");
  EXPECT_EQ(Catch([&] { a5.Filter(ctx, nullptr, {0}, nullptr, &result); }).code, kInternal);
}

TEST(Projection, OfAnExpressionRelationSharesItsColumns) {
  const Context ctx;
  const RelationPtr computed = Inputs(ctx)[2].relation;
  // Asking for the columns in their existing order returns the same relation object, not an equal
  // copy.
  EXPECT_EQ(qor::zo::engine::Projection(ctx, computed, {0, 1, 2}), computed);
  const RelationPtr swapped = qor::zo::engine::Projection(ctx, computed, {2, 0, 0});
  // Has to be an assertion that stops the test, since the cast below is valid only for an
  // expression relation.
  ASSERT_EQ(swapped->GetKind(), Relation::kExpr);
  const auto& from = static_cast<const ExprRelation&>(*computed);
  const auto& to = static_cast<const ExprRelation&>(*swapped);
  // Compares addresses: the projection reorders and repeats the existing column objects without
  // building new ones.
  EXPECT_EQ(to.GetColumn(0), from.GetColumn(2));
  EXPECT_EQ(to.GetColumn(2), from.GetColumn(0));
  EXPECT_EQ(swapped->GetResultBitmap(), computed->GetResultBitmap());
  // Allocated rows include the hidden ones, so the number stays 1000 although 250 rows are not
  // shown.
  EXPECT_EQ(swapped->GetNumAllocatedRows(), kRows);
}

TEST(AppendSubqueryValues, ViewsOfColumnZeroInRowOrder) {
  const Context ctx;
  std::shared_ptr<NormalRelation> texts = tv_test::MakeTable({{0}, {1}});
  for (const char* s : {"x", "y", "x"}) texts->Insert(tv_test::Row({tv_test::Text(s), tv_test::Int(1)}));
  texts->Insert(tv_test::Row({Object(), tv_test::Int(2)}));
  qor::vector<ObjectRef> values;
  qor::zo::engine::expr::AppendSubqueryValues(ctx, *texts, values);
  ASSERT_EQ(values.size(), 4u);
  qor::zo::engine::String slot0;
  // Two separate slots make the address check below meaningful. If the text were written into the
  // slots, the addresses would differ; equal ones mean that both values refer to the same stored
  // x.
  qor::zo::engine::String slot2;
  const qor::zo::engine::ResultFormat format;
  EXPECT_EQ(&values[0].ToString(slot0, format), &values[2].ToString(slot2, format));  // one dictionary element
  EXPECT_EQ(values[1].ToString(slot0, format), "y");
  EXPECT_FALSE(values[3].HasValue());

  auto shown = std::make_unique<BaseDynamicBitmap>(4);
  // Only row 1 is shown, so one value is appended, yet the capacity check expects room for all 4
  // table rows, hidden ones included.
  shown->set(1);
  const NormalRelation hidden(*texts, std::move(shown));
  qor::vector<ObjectRef> one;
  qor::zo::engine::expr::AppendSubqueryValues(ctx, hidden, one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_GE(one.capacity(), 4u);
  qor::vector<ObjectRef> none;
  qor::zo::engine::expr::AppendSubqueryValues(ctx, *OneColumn({}), none);
  // An empty relation must not cause an allocation, so the capacity stays 0.
  EXPECT_EQ(none.capacity(), 0u);
}

}  // namespace
}  // namespace expr_test
