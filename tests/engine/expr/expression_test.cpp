// Expression nodes, the wrapper and the leaf and composite kinds.
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::GetExprTypeName;

// picojson holds object members in a sorted map, so the text does not depend on the order in which
// a node adds its keys.
std::string Json(const Expression& e) { return e.ToJson().serialize(); }

TEST(ExpressionKinds, NamesOfEveryKindAndRefusalBeyond) {
  const char* expected[] = {"Argument", "Literal", "Composite", "Logical",
                            "Subquery", "Join",    "CompoundKey", "CompoundJoin"};
  // The cast pins the numeric value of each kind as well as its name, so reordering the enum fails
  // here.
  for (int k = 0; k < 8; ++k) EXPECT_STREQ(GetExprTypeName(static_cast<ExprType>(k)), expected[k]) << k;
  EXPECT_EQ(Catch([] { GetExprTypeName(static_cast<ExprType>(8)); }).code, kInternal);
}

// Arg(1) and Lit(Int(1)) carry the same number but differ in kind, and Int(7) and Dbl(7.0) differ
// only in value type; both pairs are unequal. Two null literals are equal, because this compares
// structure and not SQL values. Operand order and count matter as well.
TEST(ExpressionEquality, KindFirstThenMembers) {
  struct Case {
    Expression a, b;
    bool equal;
  } cases[] = {
      {Arg(3), Arg(3), true},
      {Arg(3), Arg(4), false},
      {Arg(1), Lit(Int(1)), false},
      {Lit(Int(7)), Lit(Dbl(7.0)), false},
      {Lit(Text("abc")), Lit(Text("abc")), true},
      {Lit(Null()), Lit(Null()), true},
      {Op(1, {Arg(0), Lit(Int(2))}), Op(1, {Arg(0), Lit(Int(2))}), true},
      {Op(1, {Arg(0), Lit(Int(2))}), Op(2, {Arg(0), Lit(Int(2))}), false},
      {Op(1, {Arg(0), Lit(Int(2))}), Op(1, {Arg(0)}), false},
      {Op(1, {Arg(0), Lit(Int(2))}), Op(1, {Lit(Int(2)), Arg(0)}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Equals(c.b), c.equal) << Json(c.a) << " vs " << Json(c.b);
    // Equals dispatches on its left side, so the swapped call runs the other kind's method and
    // checks that the answer is symmetric.
    EXPECT_EQ(c.b.Equals(c.a), c.equal);
  }
}

TEST(ExpressionValue, DeepCopySelfAssignAndMove) {
  auto source = std::make_unique<Expression>(Op(7, {Op(1, {Arg(0), Lit(Text("x"))}), Lit(Int(5))}));
  Expression copy = *source;
  EXPECT_TRUE(copy.Equals(*source));
  const auto* inner = &source->As<CompositeExpr>().GetExpr(0).Get();
  EXPECT_NE(&copy.As<CompositeExpr>().GetExpr(0).Get(), inner);  // no node is shared
  // Destroying the source first means that a node the copy merely borrowed would now be dangling
  // when the copy is serialised.
  source.reset();
  EXPECT_EQ(Json(copy), Json(Op(7, {Op(1, {Arg(0), Lit(Text("x"))}), Lit(Int(5))})));

  Expression& alias = copy;
  // A self-assignment at run time: an operator that dropped its old node before cloning the right
  // side would read a destroyed tree.
  copy = alias;
  EXPECT_TRUE(copy.Equals(Op(7, {Op(1, {Arg(0), Lit(Text("x"))}), Lit(Int(5))})));

  const qor::zo::engine::BaseExpr* node = &copy.Get();
  Expression moved = std::move(copy);
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT: the moved-from state is the point
  // The same node address shows that a move hands the node over without cloning it.
  EXPECT_EQ(&moved.Get(), node);
  // An emptied wrapper must still accept a new value.
  copy = Arg(1);
  EXPECT_EQ(copy.As<ArgumentExpr>().GetArgId(), 1);
}

TEST(LeafExpressions, EvaluateAndType) {
  const Context ctx;
  ArgumentValues args;
  args.push_back(Int(1));
  args.push_back(Text("b"));
  args.push_back(Dbl(2.5));
  Object third = Arg(2).Evaluate(ctx, args);
  EXPECT_EQ(third, Dbl(2.5));
  third.SetInt64(9);
  EXPECT_EQ(args[2], Dbl(2.5));  // the result is a copy

  ArgumentTypes types;
  types.push_back(6);
  EXPECT_EQ(Arg(0).GetResultType(types), 6);
  // Argument ids count from 0. types holds one entry, so id 1 is the first beyond it; args holds
  // three, so id 5 is beyond them. Both must raise instead of reading past the end.
  EXPECT_EQ(Catch([&] { Arg(1).GetResultType(types); }).code, kInternal);
  EXPECT_EQ(Catch([&] { Arg(5).Evaluate(ctx, args); }).code, kInternal);

  EXPECT_TRUE(Lit(Null()).Evaluate(ctx, args).IsNull());
  // The type comes from the literal's own value: types holds only 6, yet a null gives 9 and the
  // decimal 3.
  EXPECT_EQ(Lit(Null()).GetResultType(types), 9);
  EXPECT_EQ(Lit(Dec("1.5")).GetResultType(types), 3);
  EXPECT_EQ(Lit(Text("abc")).Evaluate(ctx, args), Text("abc"));
}

TEST(LeafExpressions, FilterIsRefusedWithTheKindsTrail) {
  const Context ctx;
  qor::zo::engine::ArgumentColumns columns;
  struct Case {
    Expression e;
    const char* trail;
  } cases[] = {{Arg(0), "qor::zo::engine::ArgumentExpr::Filter"}, {Lit(Int(1)), "qor::zo::engine::LiteralExpr::Filter"}};
  for (const Case& c : cases) {
    // Relation, selection and result are all null here, so the refusal has to come before any of
    // them is used.
    const auto err = Catch([&] { c.e.Filter(ctx, nullptr, columns, nullptr, nullptr); });
    EXPECT_EQ(err.code, tv_test::kStdError);
    // The trail runs from the innermost frame outwards: the node's own method first, then the
    // wrapper's.
    EXPECT_EQ(err.text, std::string("cannot filter this expression.@") + c.trail + "@qor::zo::engine::Expression::Filter");
  }
}

TEST(LeafExpressions, CloneOfALiteralIsIndependent) {
  Expression source = Lit(Text("keep"));
  { Expression clone = source; }
  EXPECT_EQ(source.As<LiteralExpr>().GetValue(), Text("keep"));
}

TEST(ExpressionJson, FramesOfTheKinds) {
  EXPECT_EQ(Json(Arg(3)), R"({"arg_id":3,"expr_type":"Argument"})");
  EXPECT_EQ(Json(Lit(Int(42))), R"({"expr_type":"Literal"})");
  EXPECT_EQ(Json(Op(7, {Arg(0), Lit(Int(5))})),
            R"({"expr_type":"Composite","exprs":[{"arg_id":0,"expr_type":"Argument"},{"expr_type":"Literal"}],)"
            R"("op_type":"IsEqualTo"})");
}

TEST(CompositeExpression, ConstructorsAndFormat) {
  qor::zo::engine::ResultFormat format;
  format.precision = 3;
  format.scale = 1;
  format.date_format = "YYYY";
  const CompositeExpr plain(1, List({Arg(0), Arg(1)}));
  EXPECT_EQ(plain.GetPrecision(), 0);
  EXPECT_EQ(plain.GetScale(), -1);
  // The explicit precision 10 and scale 2 replace the format's 3 and 1, while the date format is
  // kept.
  const CompositeExpr replaced(1, List({Arg(0)}), format, 10, 2);
  EXPECT_EQ(replaced.GetPrecision(), 10);
  EXPECT_EQ(replaced.GetScale(), 2);
  EXPECT_EQ(replaced.GetResultFormat().date_format, "YYYY");
  // Takes the operator code and format from an existing node and only the operands from the new
  // list.
  const CompositeExpr rebuilt(replaced, List({Arg(4)}));
  EXPECT_EQ(rebuilt.GetOpType(), 1);
  EXPECT_EQ(rebuilt.GetPrecision(), 10);
  EXPECT_EQ(rebuilt.GetNumExprs(), 1u);
  // Format is no part of equality.
  EXPECT_TRUE(Expression(CompositeExpr(1, List({Arg(0)}), format)).Equals(Op(1, {Arg(0)})));

  for (int bad : {-1, 121, 1000}) {
    // A bad operator code is refused on construction, so no node with such a code comes to be
    // evaluated.
    EXPECT_EQ(Catch([&] { CompositeExpr(bad, List({Arg(0)})); }).code, kInternal) << bad;
  }
}

TEST(CompositeExpression, ResultTypeErrorCarriesTheNodesName) {
  ArgumentTypes types;
  // Add with one operand: its own argument-count error, under the node's frames.
  const auto err = Catch([&] { Op(1, {Lit(Int(1))}).GetResultType(types); });
  EXPECT_EQ(err.code, kArgCount);
  EXPECT_NE(err.text.find("@qor::zo::engine::CompositeExpr::GetResultType@qor::zo::engine::Expression::GetResultType"),
            std::string::npos)
      << err.text;
}

}  // namespace
}  // namespace expr_test
