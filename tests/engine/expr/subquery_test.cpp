// Subquery placeholders, their binding and typing, and the subquery
// predicates ANY, ALL, IN and EXISTS over stored tables of every node-id
// width the tests can reach.
#include <limits>

#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "host/host_context.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::ColumnDefinition;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Definition;
using qor::zo::engine::ExpandSubquery;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::RelationList;
using qor::zo::engine::SubqueryExpr;
using RelationPtr = std::shared_ptr<const Relation>;

// The predicates answer with the integers 1 and 0, and with null where the answer is unknown.
const Object kTrue = Int(1);
const Object kFalse = Int(0);

// Columns are named c0, c1 and so on in the order of the given type ids.
Definition MakeDefinition(std::initializer_list<int> types) {
  ColumnDefinitions columns;
  int i = 0;
  for (int t : types) columns.emplace_back(ColumnDefinition::String(("c" + std::to_string(i++)).c_str()), t);
  return Definition(Definition::String("t"), Definition::String("t"), std::move(columns));
}

// Builds a table whose column 0 has the given type and holds the given values. Any nonzero
// extra_columns adds a single integer column filled with 99, a value that lets a test notice when
// the wrong column is read.
std::shared_ptr<NormalRelation> Table(int type, const std::vector<Object>& rows, int extra_columns = 0) {
  // A conditional expression cannot choose between braced lists, so both are named first; as
  // locals they also keep their elements alive through the call.
  std::initializer_list<int> one = {type};
  std::initializer_list<int> two = {type, 1};
  auto table = std::make_shared<NormalRelation>(MakeDefinition(extra_columns ? two : one));
  for (const Object& v : rows) {
    qor::vector<Object> row;
    row.push_back(v);
    if (extra_columns) row.push_back(Int(99));
    table->Insert(row);
  }
  return table;
}

// A stored-table selection of rows [first, end) of a table.
RelationPtr Rows(const NormalRelation& table, std::uint64_t first, std::uint64_t end) {
  // The bitmap has one bit for each allocated row, and the range is half open, so first equal to
  // end selects nothing.
  auto bitmap = std::make_unique<BaseDynamicBitmap>(table.GetNumAllocatedRows());
  for (std::uint64_t r = first; r < end; ++r) bitmap->set(r);
  return std::make_shared<NormalRelation>(table, std::move(bitmap));
}

// The same rows through a view (the nested kind).
RelationPtr ViewRows(const std::shared_ptr<NormalRelation>& table, std::uint64_t first, std::uint64_t end) {
  auto bitmap = std::make_shared<BaseDynamicBitmap>(table->GetNumAllocatedRows());
  for (std::uint64_t r = first; r < end; ++r) bitmap->set(r);
  return std::make_shared<qor::zo::engine::SelectedRelation>(table, std::move(bitmap));
}

// The placeholder already carries its relation, so predicates can be evaluated without going
// through ExpandSubquery. The two numbers after the flag are the scale and the precision.
Expression Sub(std::int32_t index, bool multi, const RelationPtr& relation) {
  return SubqueryExpr(index, multi, 0, 10, relation);
}

TEST(SubqueryExpression, BindingChecksScalarSubqueries) {
  const RelationPtr empty = Table(1, {});
  const RelationPtr two_rows = Table(1, {Int(1), Int(2)});
  const RelationPtr two_columns = Table(1, {Int(1), Int(2)}, 1);
  const RelationPtr one = Table(2, {Dbl(2.5)});
  // The same list is judged differently by the two trees. A scalar placeholder needs one column
  // and at most one row, and a null relation gives it the column error. A placeholder marked multi
  // accepts several rows and columns but reports a null relation as an internal error. An index
  // beyond the list is an internal error for the scalar tree.
  const Expression scalar = Op(7, {Arg(0), SubqueryExpr(0, false, 0, 10)});
  const Expression multi = Op(28, {Arg(0), SubqueryExpr(0, true, 0, 10)});
  struct Case {
    const Expression* expr;
    RelationList list;
    int error;
  } cases[] = {
      {&scalar, {two_rows}, static_cast<int>(0x80003603u)},
      {&scalar, {two_columns}, static_cast<int>(0x80003602u)},  // column count checked first
      {&scalar, {RelationPtr()}, static_cast<int>(0x80003602u)},
      {&scalar, {}, kInternal},
      {&multi, {RelationPtr()}, kInternal},
      {&multi, {two_columns}, 0},
      {&scalar, {one}, 0},
  };
  for (const Case& c : cases) {
    const auto err = Catch([&] { ExpandSubquery(*c.expr, c.list); });
    EXPECT_EQ(err.code, c.error) << err.text;
  }
  const auto missing = Catch([&] { ExpandSubquery(multi, RelationList{RelationPtr()}); });
  EXPECT_EQ(missing.text.rfind("invalid relation id.0@", 0), 0u) << missing.text;

  const Context ctx;
  // A scalar subquery without rows binds without an error and evaluates to null.
  const Expression bound_empty = ExpandSubquery(scalar, {empty});
  // This reference points into the bound tree, so bound_empty must stay alive while it is used.
  const auto& placeholder = bound_empty.As<CompositeExpr>().GetExpr(1).As<SubqueryExpr>();
  EXPECT_TRUE(placeholder.Evaluate(ctx, {}).IsNull());
  EXPECT_EQ(placeholder.GetResultType({}), 9);
  const Expression bound_multi = ExpandSubquery(multi, {two_columns});
  const auto& many = bound_multi.As<CompositeExpr>().GetExpr(1).As<SubqueryExpr>();
  EXPECT_EQ(many.Evaluate(ctx, {}), Int(1));
  // The pointers are compared, so the placeholder must hold the very relation that was passed in
  // and not a copy.
  EXPECT_EQ(many.GetRelation(), two_columns);
  // The input tree is left unbound.
  EXPECT_FALSE(scalar.As<CompositeExpr>().GetExpr(1).As<SubqueryExpr>().GetRelation());
}

TEST(SubqueryExpression, ExpansionDescendsAndLeavesLonePlaceholders) {
  const RelationPtr scalar_rel = Table(1, {Int(5)});
  const RelationPtr multi_rel = Table(1, {Int(1), Int(2)});
  // The placeholders carry indexes 0 and 1, which pick their relations from the list by position.
  // They sit two levels down, below the AND, so binding has to descend through both kinds of node.
  ExpressionList both;
  both.push_back(Op(7, {Arg(0), SubqueryExpr(0, false, 0, 0)}));
  both.push_back(Op(28, {Arg(1), SubqueryExpr(1, true, 0, 0)}));
  const Expression tree = LogicalExpr(LogicalOpType::And, std::move(both));
  const Expression bound = ExpandSubquery(tree, {scalar_rel, multi_rel});
  const auto& logical = bound.As<LogicalExpr>();
  EXPECT_EQ(logical.GetExpr(0).As<CompositeExpr>().GetExpr(1).As<SubqueryExpr>().GetRelation(), scalar_rel);
  EXPECT_EQ(logical.GetExpr(1).As<CompositeExpr>().GetExpr(1).As<SubqueryExpr>().GetRelation(), multi_rel);
  const Context ctx;
  // The arguments 5 and 2 satisfy both sides, since 5 equals the scalar row and 2 is among 1 and
  // 2. With 3 in place of 2 only the IN side fails, so the second relation really takes part.
  EXPECT_EQ(bound.Evaluate(ctx, Values({Int(5), Int(2)})), kTrue);
  EXPECT_EQ(bound.Evaluate(ctx, Values({Int(5), Int(3)})), kFalse);

  // A placeholder that is itself the root comes back unbound; the bound ones above are operands of
  // an operator.
  const Expression lone = SubqueryExpr(0, true, 0, 0);
  EXPECT_FALSE(ExpandSubquery(lone, {multi_rel}).As<SubqueryExpr>().GetRelation());
  // Equality ignores scale and precision but not the multi-row flag, so two placeholders can be
  // equal and still differ in their JSON.
  EXPECT_TRUE(Expression(SubqueryExpr(2, true, 1, 2)).Equals(SubqueryExpr(2, true, 7, 8)));
  EXPECT_FALSE(Expression(SubqueryExpr(2, true, 1, 2)).Equals(SubqueryExpr(2, false, 1, 2)));
  EXPECT_EQ(Expression(SubqueryExpr(2, true, 1, 10)).ToJson().serialize(),
            R"({"expr_type":"Subquery","has_multi_rows":true,"index":2,"precision":10,"scale":1})");
}

TEST(SubqueryExpression, TypingBindsDummyRelationsOfTheComparedType) {
  const Definition definition = MakeDefinition({6, 2, 1});
  // The vector maps an argument number to a column of the definition: argument 0 reads column 1,
  // of type 2, and argument 1 reads column 0, of type 6.
  qor::vector<std::uint16_t> columns;
  columns.push_back(1);  // arg 0: the double column
  columns.push_back(0);  // arg 1: the timestamp column
  // No relation is bound here, so the placeholder borrows the type of the operand beside it:
  // operator 3 on a double stays type 2. Operator 7 is a comparison and gives 1 whatever the
  // column type. Operator 29 has no other operand and is typed without one.
  EXPECT_EQ(Expression(Op(3, {Arg(0), SubqueryExpr(0, false, 0, 0)})).GetResultType(definition, columns), 2);
  EXPECT_EQ(Expression(Op(7, {Arg(1), SubqueryExpr(0, false, 0, 0)})).GetResultType(definition, columns), 1);
  EXPECT_EQ(Expression(Op(29, {SubqueryExpr(3, true, 0, 0)})).GetResultType(definition, columns), 1);
  // A placeholder below the top node is typed from its own partner.
  EXPECT_EQ(Expression(Op(1, {Op(3, {Arg(0), SubqueryExpr(0, false, 0, 0)}), Lit(Int(1))}))
                .GetResultType(definition, columns),
            2);
  // With the placeholder first, the same operator is refused, so the operand it takes its type
  // from has to come before it.
  const auto err = Catch([&] {
    Expression(Op(3, {SubqueryExpr(0, false, 0, 0), Arg(0)})).GetResultType(definition, columns);
  });
  EXPECT_EQ(err.code, kInternal);
}

// ANY, ALL, IN and EXISTS truth tables.
enum {
  // These codes must agree with the dispatcher's numbering. The quantified comparisons take a
  // value and a subquery, while kIn accepts either a subquery or a plain list of operands.
  kEqAny = 8, kEqAll = 9, kNeAny = 11, kNeAll = 12, kLtAny = 14, kLtAll = 15, kGeAny = 23, kGeAll = 24,
  kIn = 28, kExists = 29
};

struct QuantCase {
  int code;
  Object value;
  std::vector<Object> rows;
  Object expected;
};

// With no rows ANY is false and ALL is true, even for a null value. With rows, a null value gives
// null. Otherwise one deciding row outweighs any nulls: a match settles ANY as true and a mismatch
// settles ALL as false, in whatever order the rows come. So 2 against null and 3 is null for =
// ANY, because the null might have matched, but false for = ALL, because 3 already differs.
std::vector<QuantCase> QuantCases() {
  return {
      {kEqAny, Int(1), {}, kFalse},
      {kEqAll, Int(1), {}, kTrue},
      {kEqAny, Null(), {}, kFalse},
      {kEqAll, Null(), {}, kTrue},
      {kEqAny, Null(), {Int(1)}, Null()},
      {kGeAll, Null(), {Int(1)}, Null()},
      {kEqAny, Int(2), {Null(), Int(2)}, kTrue},
      {kEqAny, Int(2), {Int(2), Null()}, kTrue},
      {kEqAny, Int(2), {Null(), Int(3)}, Null()},
      {kEqAny, Int(2), {Int(1), Int(3)}, kFalse},
      {kEqAll, Int(2), {Null(), Int(3)}, kFalse},
      {kEqAll, Int(2), {Int(2), Null()}, Null()},
      {kEqAll, Int(2), {Int(2), Int(2)}, kTrue},
      {kNeAll, Int(2), {Int(1), Int(3)}, kTrue},
      {kNeAny, Int(2), {Int(2), Int(2)}, kFalse},
      {kLtAny, Int(2), {Int(1), Int(3)}, kTrue},
      {kLtAll, Int(2), {Int(3), Int(1)}, kFalse},
      {kGeAll, Int(3), {Int(1), Int(3)}, kTrue},
      {kGeAny, Int(0), {Int(1), Int(3)}, kFalse},
      {kIn, Int(3), {Int(1), Int(3)}, kTrue},
      {kIn, Null(), {}, kFalse},
      {kIn, Null(), {Int(1)}, Null()},
      {kEqAny, Text("3"), {Int(1), Int(3)}, kTrue},  // the value takes the column's type
  };
}

// The relation is a separate parameter, so one case can run over a plain table, a selection and a
// view. The rows member of the case is not read here.
Object RunQuant(const QuantCase& c, const RelationPtr& relation) {
  return CallExprs(c.code, {Lit(c.value), Sub(0, true, relation)});
}

// A double against a subquery of Decimals keeps its place among them.
TEST(SubqueryPredicates, NonFiniteDoublesAgainstDecimalRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The rows are left empty because every case runs against the shared table of 0 and 5. Infinity
  // is above both and minus infinity below both. NaN equals nothing and is not ordered, so of its
  // cases only the one for "unequal to all" is true. The finite 0.5 is below 5, which is enough
  // for < ANY.
  const std::vector<QuantCase> cases = {
      {kEqAny, Dbl(inf), {}, kFalse},  {kGeAll, Dbl(inf), {}, kTrue},   {kLtAll, Dbl(inf), {}, kFalse},
      {kLtAll, Dbl(-inf), {}, kTrue},  {kGeAny, Dbl(-inf), {}, kFalse}, {kEqAny, Dbl(nan), {}, kFalse},
      {kNeAll, Dbl(nan), {}, kTrue},   {kGeAny, Dbl(nan), {}, kFalse},  {kIn, Dbl(nan), {}, kFalse},
      {kIn, Dbl(-inf), {}, kFalse},    {kIn, Dbl(5.0), {}, kTrue},      {kLtAny, Dbl(0.5), {}, kTrue},
  };
  const RelationPtr decimals = Table(3, {Dec("0"), Dec("5")});
  for (const QuantCase& c : cases) {
    EXPECT_EQ(RunQuant(c, decimals), c.expected) << c.code << " " << Str(c.value);
  }
}

TEST(SubqueryPredicates, TruthTablesOverEveryReachableNodeIdWidth) {
  const std::vector<QuantCase> cases = QuantCases();
  // Without a visible-row bitmap, one small table per case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RunQuant(cases[i], Table(1, cases[i].rows)), cases[i].expected) << "plain case " << i;
  }
  // Hidden padding rows widen the node ids; each case sees only its rows.
  struct Width {
    // The padding values are all distinct. 300 of them exceed the 256 ids that fit in one byte and
    // 70,000 exceed the 65,536 that fit in two. The mode is the value GetCompressMode must then
    // report.
    int padding;
    int mode;
  } widths[] = {{0, 0}, {300, 1}, {70000, 2}};
  for (const Width& w : widths) {
    auto table = Table(1, {});
    // The padding starts at 1,000,000, far from the values in the cases, so a hidden row that
    // leaked in would change answers: = ALL over no rows would turn from true to false.
    for (int p = 0; p < w.padding; ++p) table->Insert(Values({Int(1000000 + p)}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const QuantCase& c : cases) {
      // The row count before and after the inserts bounds the rows of this case. A case without
      // rows gets an empty range and so a bitmap with no bit set.
      const std::uint64_t first = table->GetNumAllocatedRows();
      for (const Object& v : c.rows) table->Insert(Values({v}));
      ranges.emplace_back(first, table->GetNumAllocatedRows());
    }
    // All cases are inserted before the first one runs, so they share one id width. Without this
    // check a change in the thresholds would leave a width untested and the test still passing.
    ASSERT_EQ(table->GetCompressMode(0), w.mode);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const RelationPtr view = Rows(*table, ranges[i].first, ranges[i].second);
      EXPECT_EQ(RunQuant(cases[i], view), cases[i].expected) << "width " << w.mode << " case " << i;
      const RelationPtr nested = ViewRows(table, ranges[i].first, ranges[i].second);
      // The view must be of the nested kind; otherwise this pass would only repeat the one over
      // the stored selection.
      ASSERT_EQ(nested->GetKind(), Relation::kNested);
      EXPECT_EQ(RunQuant(cases[i], nested), cases[i].expected) << "view, width " << w.mode << " case " << i;
    }
  }
}

TEST(SubqueryPredicates, ValueTypesAndConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RelationPtr texts = Table(0, {Text("4"), Text("5")});
  EXPECT_EQ(CallExprs(kEqAny, {Lit(Int(5)), Sub(0, true, texts)}), kTrue);  // the text of 5
  // The table is empty, yet the value is still converted to the column's type, so "x" raises a
  // number format error instead of giving false.
  const RelationPtr ints = Table(1, {});
  EXPECT_EQ(Catch([&] { CallExprs(kEqAny, {Lit(Text("x")), Sub(0, true, ints)}); }).code, kNumberFormat);
  const RelationPtr doubles = Table(2, {Dbl(1.0), Dbl(2.0)});
  // NaN differs from every stored double, so = ANY is false and the matching "unequal to all" is
  // true, not null.
  EXPECT_EQ(CallExprs(kEqAny, {Lit(Dbl(nan)), Sub(0, true, doubles)}), kFalse);
  EXPECT_EQ(CallExprs(kNeAll, {Lit(Dbl(nan)), Sub(0, true, doubles)}), kTrue);
  const RelationPtr dates = Table(4, {DateObj(2020, 1, 1), DateObj(2021, 1, 1)});
  EXPECT_EQ(CallExprs(kLtAll, {Lit(DateObj(2019, 5, 5)), Sub(0, true, dates)}), kTrue);
  // The text is converted to the column's date type before the comparison, as text is for integer
  // columns.
  EXPECT_EQ(CallExprs(kEqAny, {Lit(Text("2021-01-01")), Sub(0, true, dates)}), kTrue);
  const RelationPtr two_columns = Table(1, {Int(7)}, 1);
  EXPECT_EQ(CallExprs(kEqAny, {Lit(Int(99)), Sub(0, true, two_columns)}), kFalse);  // column 0 only
  // The trail names the predicate's Call first and the operator that invoked it second. The
  // template arguments are part of the expected text, so renaming those types changes it.
  const auto err = Catch([&] { CallExprs(kEqAny, {Lit(Text("x")), Sub(0, true, ints)}); });
  EXPECT_NE(err.text.find("@qor::zo::engine::expr::<unnamed>::PredicateSubquery<std::equal_to<void>, "
                          "qor::zo::engine::expr::<unnamed>::AnyParam>::Call@qor::zo::engine::expr::IsEqualToAny::"
                          "operator()"),
            std::string::npos)
      << err.text;
}

TEST(SubqueryPredicates, MissingRelationsAreRefused) {
  // The number in the message is the placeholder's own index, 4, which tells the reader which
  // subquery was left unbound.
  for (int code : {kEqAny, kGeAll, kIn}) {
    const auto err = Catch([&] { CallExprs(code, {Lit(Int(1)), SubqueryExpr(4, true, 0, 0)}); });
    EXPECT_EQ(err.code, kInternal);
    EXPECT_EQ(err.text.rfind("invalid relation id.4@", 0), 0u) << err.text;
  }
  EXPECT_EQ(Catch([&] { CallExprs(kExists, {SubqueryExpr(4, true, 0, 0)}); }).code, kInternal);
  EXPECT_EQ(Catch([&] { CallExprs(kExists, {Lit(Int(1))}); }).code, kInternal);
  // A plain literal in place of the subquery is an internal error for ANY and EXISTS. IN differs,
  // because its further operands may form a list, and a value with nothing after it is tested
  // against an empty list and gives false.
  EXPECT_EQ(Catch([&] { CallExprs(kEqAny, {Lit(Int(1)), Lit(Int(1))}); }).code, kInternal);
  EXPECT_EQ(Catch([&] { CallExprs(kExists, {}); }).code, tv_test::kStdError);
  EXPECT_EQ(CallExprs(kIn, {Lit(Int(1))}), kFalse);
}

TEST(SubqueryPredicates, ExistsAndMarkers) {
  auto table = Table(1, {Null(), Null()});
  EXPECT_EQ(CallExprs(kExists, {Sub(0, true, table)}), kTrue);  // rows of nulls exist
  // The table has two allocated rows but this selection shows none, so EXISTS must go by the
  // visible rows.
  EXPECT_EQ(CallExprs(kExists, {Sub(0, true, Rows(*table, 0, 0))}), kFalse);
  EXPECT_EQ(CallExprs(kExists, {Sub(0, true, Table(1, {}))}), kFalse);
  // Operators 30 and 31 must give true without touching their operands: the null does not turn the
  // answer into null, and the counter handed to Failing is still zero afterwards.
  auto count = std::make_shared<std::atomic<int>>(0);
  for (int code : {30, 31}) EXPECT_EQ(CallExprs(code, {Failing(count), Lit(Null())}), kTrue);
  EXPECT_EQ(count->load(), 0);
}

TEST(SubqueryPredicates, InListTruthTableAndTypes) {
  struct Case {
    // The first operand is the value and the rest form the list. As with a subquery, a match beats
    // a null, and a null without a match gives null. The args supply the columns that Arg refers
    // to. A column decides the type of the comparison wherever it stands: 5 against a column
    // holding "05" compares texts and fails, while the literals 5 and "05" compare as integers and
    // match.
    std::vector<Expression> operands;
    ArgumentValues args;
    Object expected;
    int error = 0;
  } cases[] = {
      {{Lit(Int(2)), Lit(Int(1)), Lit(Int(2))}, {}, kTrue},
      {{Lit(Int(2)), Lit(Null()), Lit(Int(2))}, {}, kTrue},
      {{Lit(Int(2)), Lit(Null()), Lit(Int(3))}, {}, Null()},
      {{Lit(Int(2)), Lit(Int(1)), Lit(Int(3))}, {}, kFalse},
      {{Lit(Null()), Lit(Int(1))}, {}, Null()},
      {{Arg(0), Lit(Int(1)), Lit(Int(2))}, Values({Text("01")}), kFalse},  // text column: texts of 1, 2
      {{Arg(0), Lit(Int(1)), Lit(Int(2))}, Values({Text("1")}), kTrue},
      {{Lit(Int(5)), Arg(0)}, Values({Text("05")}), kFalse},              // column type first: texts
      {{Lit(Int(5)), Lit(Text("05"))}, {}, kTrue},                         // no column: integers
      {{Arg(0), Lit(Text("2021-01-01 00:00:00"))}, Values({DateObj(2021, 1, 1)}), kTrue},
      {{Lit(Int(1)), Lit(Int(1)), Lit(Text("x"))}, {}, {}, kNumberFormat},  // every element converts
      {{Lit(Int(1)), Lit(DateObj(2021, 1, 1))}, {}, {}, kInvalidOp},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Object got;
    const auto err = Catch([&] { got = CallExprs(kIn, cases[i].operands, cases[i].args); });
    if (cases[i].error) {
      EXPECT_EQ(err.code, cases[i].error) << i << " " << err.text;
    } else {
      ASSERT_FALSE(err.raised) << i << " " << err.text;
      EXPECT_EQ(got, cases[i].expected) << i << " gave " << Str(got);
    }
  }
}

TEST(SubqueryPredicates, CancellationIsNoticedBeforeTheFirstChunk) {
  auto table = Table(1, {Int(1)});
  Context ctx;
  tv::host::Cancel(ctx);
  const Expression value = Lit(Int(2));
  const Expression sub = Sub(0, true, table);
  // The thunks hold the addresses of the context and the expressions, so those locals must outlive
  // the calls. The operator is called directly because the cancelled context has to reach it.
  ThunkList operands;
  operands.emplace_back(&ctx, &value, nullptr);
  operands.emplace_back(&ctx, &sub, nullptr);
  // Without the cancel this would answer false, as 2 is not in the table, so a missed cancel shows
  // up as no error at all.
  const auto err = Catch([&] { qor::zo::engine::expr::CallOperator(ctx, kEqAny, operands, {}); });
  EXPECT_EQ(err.code, static_cast<int>(0xA00A4001u));
  auto empty = Table(1, {});
  const Expression none = Sub(0, true, empty);
  // Only the subquery operand is exchanged; the context remains cancelled.
  operands[1] = Thunk(&ctx, &none, nullptr);
  EXPECT_EQ(qor::zo::engine::expr::CallOperator(ctx, kEqAny, operands, {}), kFalse);  // no rows, no check
}

}  // namespace
}  // namespace expr_test
