// Each rewrite pass over hand-built trees, one walk per case: the shape of
// the result (optimizer_test_util.h), and that the tree is left as it was
// where the pass does not apply.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/plan/optimizer_test_util.h"

namespace {

using namespace tv_opt;
using F = engine::Optimizer::Functions;
using engine::kFullJoin;
using engine::kInnerJoin;
using engine::kLeftJoin;
using engine::kRightJoin;

// One rewrite and the tree text it must give. The plan is a function rather than a tree because a
// Node can only be moved, while the rows of a braced list are copied into the vector.
struct Case {
  const char* name;
  // A plain function pointer, so only passes that need no optimizer object fit here. The join side
  // swap reads statistics from its optimizer and cannot be a row of these tables.
  void (*pass)(PlanNode*, bool);
  std::function<Node()> plan;
  // The node comes first, its children follow in parentheses. J[I:0=0;L:1=0](S{0}(R1) R2 R3) is a
  // join whose fact is R1 under a selection reading column 0, with R2 joined Inner and R3 Left,
  // each pair written as fact column = dimension column. A number after an exclamation mark is the
  // node flag, and <n> counts subquery inputs.
  const char* shape;
};

// Each plan is built afresh and walked once by its own pass, so a shape that would need a second
// walk to settle shows up as a failure.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The expectation below is the same statement for every row, so the trace is what tells which
    // case failed. A failed row does not stop the later ones.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.pass, c.plan()), c.shape);
  }
}

// Fact R1 (2 columns), dimensions R2 (2) and R3 (2) joined by the given
// types on fact column 0 and 1.
Node Star(std::uint8_t first, std::uint8_t second) {
  // The join's output holds the fact's columns first and then those of each dimension in order: 0
  // and 1 come from R1, 2 and 3 from R2, 4 and 5 from R3. A filter on column 3 therefore reads
  // column 1 of R2, and one on column 4 reads column 0 of R3.
  std::vector<Dim> dims;
  dims.push_back({Leaf(2, 2), first, {{0, 0}}});
  dims.push_back({Leaf(3, 2), second, {{1, 0}}});
  return JoinOf(Leaf(1, 2), std::move(dims));
}

// A join with a single dimension. The first number of a pair counts in the fact's output, the
// second in the dimension's. The list may be empty, which several cases use for a condition
// without key pairs.
Node Join1(Node fact, Node dim, std::uint8_t type, std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  // A Dim owns its Node and cannot be copied, so the list is filled by push_back instead of from
  // braces.
  std::vector<Dim> dims;
  dims.push_back({std::move(dim), type, std::move(pairs)});
  return JoinOf(std::move(fact), std::move(dims));
}

// Folding composes the column lists: [2,0] over [5,7,9] takes entries 2 and 0 of the lower list
// and gives [9,5]. An aggregation over a projection is mapped the same way, so over [4,6] group
// column 1 becomes 6 and aggregate column 0 becomes 4.
TEST(OptimizerPasses, RenamesAndProjections) {
  // The passes over a join keep the columns used above plus the join keys. With R1 of 4 columns
  // and R2 of 3, group column 5 is column 1 of R2. R1 keeps only its key 1, R2 keeps 0 and 1, so
  // the key pair 1=0 becomes 0=0 and the group column becomes 1 + 1 = 2.
  RunCases({
      {"a rename at the root over a rename keeps the upper one", &F::RemoveRenameNode,
       [] { return Rename(Rename(Leaf(1, 2))); }, "N(R1)"},
      {"two renames below the root both go in one walk", &F::RemoveRenameNode,
       [] { return Proj({0}, Rename(Rename(Leaf(1, 2)))); }, "P[0](R1)"},
      {"projection over projection", &F::FoldMultipleProjection, [] { return Proj({2, 0}, Proj({5, 7, 9}, Leaf(1, 10))); },
       "P[9,5](R1)"},
      {"a chain of projections folds in one walk", &F::FoldMultipleProjection,
       [] { return Proj({0}, Proj({1, 0}, Proj({3, 2}, Leaf(1, 4)))); }, "P[2](R1)"},
      {"aggregation over projection", &F::CombineProjectionAndAggregation,
       [] { return Agg({1}, {0}, Proj({4, 6}, Leaf(1, 8))); }, "A[6|4](R1)"},
      {"projection over aggregation stays", &F::CombineProjectionAndAggregation,
       [] { return Proj({0}, Agg({0}, {}, Leaf(1, 2))); }, "P[0](A[0|](R1))"},
      {"aggregation over selection stays", &F::CombineProjectionAndAggregation,
       [] { return Agg({0}, {}, Sel(Gt(0, 1), {0}, Leaf(1, 2))); }, "A[0|](S{0}(R1))"},
      {"aggregation over a join: group by a dimension column", &F::ProjectCommonColumnsOfJoinAndAggregation,
       [] { return Agg({5}, {}, Join1(Leaf(1, 4), Leaf(2, 3), kInnerJoin, {{1, 0}})); },
       "A[2|](J[I:0=0](P[1](R1) P[0,1](R2)))"},
      {"aggregation over a join: group by a fact column", &F::ProjectCommonColumnsOfJoinAndAggregation,
       [] { return Agg({3}, {}, Join1(Leaf(1, 4), Leaf(2, 3), kInnerJoin, {{1, 0}})); },
       "A[1|](J[I:0=0](P[1,3](R1) P[0](R2)))"},
      {"aggregates are renumbered too", &F::ProjectCommonColumnsOfJoinAndAggregation,
       [] { return Agg({0}, {6}, Join1(Leaf(1, 4), Leaf(2, 3), kInnerJoin, {{1, 0}})); },
       "A[0|3](J[I:1=0](P[0,1](R1) P[0,2](R2)))"},
      {"projection over a join; every column used still gets a projection",
       &F::ProjectCommonColumnsOfJoinAndProjection,
       [] { return Proj({5, 0, 1}, Join1(Leaf(1, 2), Leaf(2, 4), kInnerJoin, {{1, 0}})); },
       "P[3,0,1](J[I:1=0](P[0,1](R1) P[0,3](R2)))"},
  });
}

// The new projection below an order by starts with the projected columns in their order and then
// takes missing sort keys. For [2,0] with keys 0 and 3 it is [2,0,3]: key 0 is now at position 1,
// key 3 at position 2, and the upper [0,1] drops the added key again.
TEST(OptimizerPasses, ColumnReduction) {
  // Below window orders the kept columns stay in ascending order instead. Over a leaf of 4 columns
  // the window result is column 4. Projecting [4,2] with argument 2 and key 1 keeps [1,2], so 2
  // becomes 1, 1 becomes 0 and the result column becomes 2. Results of stacked window orders shift
  // in the same way, because each is numbered after the columns below it.
  RunCases({
      {"projection over order by: missing keys appended, flags kept", &F::ReduceOrderedColumns,
       [] { return Proj({2, 0}, Order({{0, 0}, {3, 1}}, Leaf(1, 5), 2), 3); }, "P[0,1]!3(O[1,2]!2(P[2,0,3]!2(R1)))"},
      {"every key projected: still rewritten", &F::ReduceOrderedColumns,
       [] { return Proj({1, 0}, Order({{0, 0}}, Leaf(1, 3))); }, "P[0,1](O[1](P[1,0](R1)))"},
      {"two items on one unprojected column append it once", &F::ReduceOrderedColumns,
       [] { return Proj({1}, Order({{3, 0}, {3, 1}}, Leaf(1, 5))); }, "P[0](O[1,1](P[1,3](R1)))"},
      {"a column projected twice gives the key the first position", &F::ReduceOrderedColumns,
       [] { return Proj({0, 0}, Order({{0, 0}}, Leaf(1, 2))); }, "P[0,1](O[0](P[0,0](R1)))"},
      {"window order: unused input columns go", &F::ReduceWindowOrderColumns,
       [] { return Proj({4, 2}, WinOrder({{2, {1}, {}}}, Leaf(1, 4))); }, "P[2,1](W[1/0/;](P[1,2](R1)))"},
      {"window order: every input column used, no change", &F::ReduceWindowOrderColumns,
       [] { return Proj({0, 1, 4}, WinOrder({{2, {3}, {}}}, Leaf(1, 4))); }, "P[0,1,4](W[2/3/;](R1))"},
      {"projection over order by over window order matches", &F::ReduceWindowOrderColumns,
       [] { return Proj({4}, Order({{1, 0}}, WinOrder({{2, {1}, {}}}, Leaf(1, 4)))); },
       "P[2](O[0](W[1/0/;](P[1,2](R1))))"},
      {"the keys of an order by inside the chain are kept", &F::ReduceWindowOrderColumns,
       [] { return Proj({4}, Order({{3, 0}}, WinOrder({{2, {}, {}}}, Leaf(1, 4)))); },
       "P[2](O[1](W[0//;](P[2,3](R1))))"},
      {"stacked window orders: a lower result column is renumbered", &F::ReduceWindowOrderColumns,
       [] { return Proj({5}, WinOrder({{4, {0}, {}}}, WinOrder({{2, {}, {}}}, Leaf(1, 4)))); },
       "P[3](W[2/0/;](W[1//;](P[0,2](R1))))"},
      {"order keys and window order items renumbered", &F::ReduceWindowOrderColumns,
       [] { return Proj({4}, WinOrder({{engine::kNoArgument, {3}, {1}}}, Leaf(1, 4))); },
       "P[2](W[-/1/0;](P[1,3](R1)))"},
      {"projection over order by over projection over window order does not match", &F::ReduceWindowOrderColumns,
       [] { return Proj({0}, Order({{0, 0}}, Proj({0, 4}, WinOrder({{2, {}, {}}}, Leaf(1, 4))))); },
       // (only the inner projection is rewritten)
       "P[0](O[0](P[0,2](W[1//;](P[0,2](R1)))))"},
      {"distinct over window order", &F::ReduceWindowOrderColumnsDistinct,
       [] { return Agg({4, 2}, {}, WinOrder({{2, {1}, {}}}, Leaf(1, 4)), 5); }, "A[2,1|]!5(W[1/0/;]!5(P[1,2]!5(R1)))"},
      {"an aggregation with an aggregate stays", &F::ReduceWindowOrderColumnsDistinct,
       [] { return Agg({4}, {2}, WinOrder({{2, {1}, {}}}, Leaf(1, 4))); }, "A[4|2](W[2/1/;](R1))"},
      {"a selection without subqueries stays", &F::DistinctWhereSubquery,
       [] { return Sel(Gt(0, 1), {0}, Leaf(1, 2)); }, "S{0}(R1)"},
      {"every subquery input becomes distinct", &F::DistinctWhereSubquery,
       [] {
         // Child 0 is the selection's own input and is left alone; the subquery inputs follow it.
         // Each gets an aggregation that groups by all its columns, two for R2 and one for R3. The
         // filter reads neither input, and both are still made distinct.
         std::vector<Node> subqueries;
         subqueries.push_back(Leaf(2, 2));
         subqueries.push_back(Leaf(3, 1));
         return Sel(Gt(0, 1), {0}, Leaf(1, 2), std::move(subqueries));
       },
       "S{0}<2>(R1 A[0,1|]!1(R2) A[0|]!1(R3))"},
      {"an input a scalar placeholder reads keeps its rows", &F::DistinctWhereSubquery,
       [] {
         // Placeholder 0 is scalar and reads R2, placeholder 1 is a multi-row one and reads R3.
         // Whether a value is in a list does not depend on how often it occurs there, so only R3
         // may lose its duplicates.
         std::vector<Node> subqueries;
         subqueries.push_back(Leaf(2, 1));
         subqueries.push_back(Leaf(3, 1));
         return Sel(And({Op(7, {Arg(0), Subq(0)}), Op(28, {Arg(0), Expression(engine::SubqueryExpr(1, true, 0, 0))})}),
                    {0}, Leaf(1, 2), std::move(subqueries));
       },
       "S{0}<2>(R1 R2 A[0|]!1(R3))"},
      {"an input read by a scalar and a multi-row placeholder keeps its rows", &F::DistinctWhereSubquery,
       [] {
         // Both placeholders name input 0. The scalar one comes second and sits below a Not, so
         // the whole expression has to be searched before the input may be made distinct.
         std::vector<Node> subqueries;
         subqueries.push_back(Leaf(2, 1));
         return Sel(And({Op(28, {Arg(0), Expression(engine::SubqueryExpr(0, true, 0, 0))}), Not(Op(19, {Subq(0), Arg(0)}))}),
                    {0}, Leaf(1, 2), std::move(subqueries));
       },
       "S{0}<1>(R1 R2)"},
  });
}

// An argument number is a position in the selection's column list, not a column of the input. With
// the list {5,3,7}, Gt(2, 1) reads column 7. Splitting the And gives each operand a list of just
// the columns it reads, and the first operand ends up lowest.
TEST(OptimizerPasses, Selections) {
  // Builds a new one-column input R9 on every call, since the selection takes ownership of it. The
  // plans that use this capture it by reference, which holds because they are called before
  // RunCases returns.
  const auto subquery = [] {
    std::vector<Node> s;
    s.push_back(Leaf(9, 1));
    return s;
  };
  // A filter that is never TRUE on nulls removes the rows in which its input was null-extended, so
  // the join types can be narrowed as it moves down. For a filter on R2 in Star(Left, Full), the
  // Left condition becomes Inner, and the Full one becomes Left because rows holding only R3 have
  // nulls for R2.
  RunCases({
      {"And(a, b, c) becomes three selections, a lowest", &F::SeparateLogicalAnd,
       [] { return Sel(And({Gt(2, 1), Gt(0, 1), Op(7, {Arg(1), Arg(2)})}), {5, 3, 7}, Leaf(1, 8)); },
       "S{3,7}(S{5}(S{7}(R1)))"},
      {"And of one operand", &F::SeparateLogicalAnd, [] { return Sel(And({Gt(0, 1)}), {4}, Leaf(1, 5)); }, "S{4}(R1)"},
      {"And without operands: the selection goes", &F::SeparateLogicalAnd,
       [] { return Proj({0}, Sel(And({}), {}, Leaf(1, 5))); }, "P[0](R1)"},
      {"Or is not split", &F::SeparateLogicalAnd,
       [] { return Sel(Logic(engine::LogicalOpType::Or, {Gt(0, 1), Gt(1, 1)}), {0, 1}, Leaf(1, 2)); },
       "S{0,1}(R1)"},
      {"a selection with subqueries is not split", &F::SeparateLogicalAnd,
       [&] { return Sel(And({Gt(0, 1), Gt(1, 1)}), {0, 1}, Leaf(1, 2), subquery()); }, "S{0,1}<1>(R1 R9)"},
      {"stacked selections merge; the new list in the order of first use", &F::CombineLogicalAnd,
       [] { return Sel(Gt(0, 1), {2}, Sel(Gt(0, 5), {4}, Leaf(1, 5))); }, "S{4,2}(R1)"},
      {"selections with subqueries do not merge", &F::CombineLogicalAnd,
       [&] { return Sel(Gt(0, 1), {2}, Sel(Gt(0, 5), {4}, Leaf(1, 5), subquery())); }, "S{2}(S{4}<1>(R1 R9))"},
      {"below a projection: [1, 0] over [5, 2] reads 2 and 5", &F::PushSelectionNode,
       [] { return Sel(Op(7, {Arg(0), Arg(1)}), {1, 0}, Proj({5, 2}, Leaf(1, 6))); }, "P[5,2](S{2,5}(R1))"},
      {"subquery inputs travel with the selection", &F::PushSelectionNode,
       [&] { return Sel(Gt(0, 1), {0}, Proj({1}, Leaf(1, 2)), subquery()); }, "P[1](S{1}<1>(R1 R9))"},
      {"over an extension reading a computed column: stays", &F::PushSelectionNode,
       [] { return Sel(Gt(0, 1), {3}, Ext({{Gt(0, 0), {0}}}, Leaf(1, 3))); }, "S{3}(E{0}(R1))"},
      {"over an extension reading input columns: below it", &F::PushSelectionNode,
       [] { return Sel(Gt(0, 1), {1}, Ext({{Gt(0, 0), {0}}}, Leaf(1, 3))); }, "E{0}(S{1}(R1))"},
      {"below an order by", &F::PushSelectionNode, [] { return Sel(Gt(0, 1), {1}, Order({{0, 0}}, Leaf(1, 2))); },
       "O[0](S{1}(R1))"},
      {"onto a Left dimension: Inner; a later Full loses its right part", &F::PushSelectionNode,
       [] { return Sel(Gt(0, 1), {3}, Star(kLeftJoin, kFullJoin)); }, "J[I:0=0;L:1=0](R1 S{1}(R2) R3)"},
      {"onto a Full dimension: Right", &F::PushSelectionNode,
       [] { return Sel(Gt(0, 1), {4}, Star(kLeftJoin, kFullJoin)); }, "J[L:0=0;R:1=0](R1 R2 S{0}(R3))"},
      {"onto the fact: Right becomes Inner, Full Left", &F::PushSelectionNode,
       [] { return Sel(Gt(0, 1), {0}, Star(kRightJoin, kFullJoin)); }, "J[I:0=0;L:1=0](S{0}(R1) R2 R3)"},
      {"Not(IsNull(x)) moves", &F::PushSelectionNode, [] { return Sel(Not(IsNull(0)), {2}, Star(kInnerJoin, kInnerJoin)); },
       "J[I:0=0;I:1=0](R1 S{0}(R2) R3)"},
      {"IsNull(x) stays", &F::PushSelectionNode, [] { return Sel(IsNull(0), {2}, Star(kInnerJoin, kInnerJoin)); },
       "S{2}(J[I:0=0;I:1=0](R1 R2 R3))"},
      {"Not(Not(IsNull(x))) stays", &F::PushSelectionNode,
       [] { return Sel(Not(Not(IsNull(0))), {2}, Star(kInnerJoin, kInnerJoin)); }, "S{2}(J[I:0=0;I:1=0](R1 R2 R3))"},
      {"Coalesce stays", &F::PushSelectionNode,
       [] { return Sel(Op(7, {Op(99, {Arg(0), Lit(1)}), Lit(1)}), {2}, Star(kInnerJoin, kInnerJoin)); },
       "S{2}(J[I:0=0;I:1=0](R1 R2 R3))"},
      {"Not(IsNull(Nvl(x))) stays", &F::PushSelectionNode,
       [] { return Sel(Not(Op(26, {Op(102, {Arg(0), Lit(1)})})), {2}, Star(kInnerJoin, kInnerJoin)); },
       "S{2}(J[I:0=0;I:1=0](R1 R2 R3))"},
      {"a filter over two inputs stays", &F::PushSelectionNode,
       [] { return Sel(Op(7, {Arg(0), Arg(1)}), {0, 2}, Star(kInnerJoin, kInnerJoin)); },
       "S{0,2}(J[I:0=0;I:1=0](R1 R2 R3))"},
      {"a filter reading no column stays", &F::PushSelectionNode,
       [] { return Sel(Op(19, {Lit(1), Lit(0)}), {}, Star(kInnerJoin, kInnerJoin)); }, "S{}(J[I:0=0;I:1=0](R1 R2 R3))"},
      // Over outer joins only filters that are never TRUE on the nulls of
      // the input they read move, whatever operators they hold.
      {"Case(x, 100, 0, 1) = 1 is TRUE on a null x: stays", &F::PushSelectionNode,
       [] { return Sel(Op(7, {Op(103, {Arg(0), Lit(100), Lit(0), Lit(1)}), Lit(1)}), {2}, Star(kLeftJoin, kInnerJoin)); },
       "S{2}(J[L:0=0;I:1=0](R1 R2 R3))"},
      {"x > 1000 OR 1 = 1 stays", &F::PushSelectionNode,
       [] {
         // The second operand is TRUE whatever x is, so the filter keeps rows whose R2 side is
         // null. Below the Left join it could not act on those rows, as the join adds them later.
         return Sel(Logic(engine::LogicalOpType::Or, {Gt(0, 1000), Op(7, {Lit(1), Lit(1)})}), {2},
                    Star(kLeftJoin, kInnerJoin));
       },
       "S{2}(J[L:0=0;I:1=0](R1 R2 R3))"},
      {"x > 5 OR x < 2 moves; Left becomes Inner", &F::PushSelectionNode,
       [] {
         // Neither comparison is TRUE when x is null, so no null-extended row of R2 passes. That
         // is what lets the filter go onto R2 and the Left condition become Inner.
         return Sel(Logic(engine::LogicalOpType::Or, {Gt(0, 5), Op(13, {Arg(0), Lit(2)})}), {2},
                    Star(kLeftJoin, kInnerJoin));
       },
       "J[I:0=0;I:1=0](R1 S{0}(R2) R3)"},
      {"x IN (subquery) moves with its input; Full becomes Left", &F::PushSelectionNode,
       [&] {
         // Column 0 belongs to the fact, so R9 moves from the selection above the join to the one
         // above R1. Rows without a fact row are dropped by the filter, while fact rows without a
         // match in R2 stay, hence Full becomes Left.
         return Sel(Op(28, {Arg(0), Expression(engine::SubqueryExpr(0, true, 0, 0))}), {0}, Star(kFullJoin, kInnerJoin),
                    subquery());
       },
       "J[L:0=0;I:1=0](S{0}<1>(R1 R9) R2 R3)"},
      // A filter that tests delta-ness reads the relation directly below
      // it, whatever columns it names.
      {"(IsDelta(x) AND x > 0) OR x > 90 stays over a join", &F::PushSelectionNode,
       [] {
         // Column 2 is R2's, which a Right join does not null-extend, and the comparisons alone
         // would not hold the filter back. The delta test in one branch of the Or is enough to
         // keep the whole filter in place.
         return Sel(Logic(engine::LogicalOpType::Or, {And({Op(119, {Arg(0)}), Gt(0, 0)}), Gt(0, 90)}), {2},
                    Star(kRightJoin, kInnerJoin));
       },
       "S{2}(J[R:0=0;I:1=0](R1 R2 R3))"},
      {"IsDelta(x) stays over a projection", &F::PushSelectionNode,
       [] { return Sel(Op(119, {Arg(0)}), {0}, Proj({1, 0}, Leaf(1, 2))); }, "S{0}(P[1,0](R1))"},
      {"IsDelta() stays over an extension", &F::PushSelectionNode,
       [] { return Sel(Op(119, {}), {}, Ext({{Gt(0, 0), {0}}}, Leaf(1, 3))); }, "S{}(E{0}(R1))"},
      {"NOT IsDelta() stays over an order by", &F::PushSelectionNode,
       [] { return Sel(Not(Op(119, {})), {}, Order({{0, 0}}, Leaf(1, 2))); }, "S{}(O[0](R1))"},
      {"NOT x IN (subquery) stays", &F::PushSelectionNode,
       [&] {
         // In SQL a NOT IN over an empty list is TRUE even for a null x, so this filter can accept
         // a null-extended row. It stays above the join, and R9 stays its last child.
         return Sel(Not(Op(28, {Arg(0), Expression(engine::SubqueryExpr(0, true, 0, 0))})), {0},
                    Star(kFullJoin, kInnerJoin), subquery());
       },
       "S{0}<1>(J[F:0=0;I:1=0](R1 R2 R3) R9)"},
  });
}

// The shape prints the columns a selection reads but not its expression, so the nesting of the
// merged filter is checked on the expression itself.
TEST(OptimizerPasses, MergedConjunctionsKeepTheUpperFilterWhole) {
  // And(x, y) on And(u, v) gives And(u, v, And(x, y)); x on u gives And(u, x).
  const PlanTree merged = F::Optimize(
      PlanTree(Sel(And({Gt(0, 1), Gt(1, 2)}), {0, 1}, Sel(And({Gt(0, 3), Gt(0, 4)}), {2}, Leaf(1, 3)))),
      &F::CombineLogicalAnd);
  // The reference points into a node owned by the merged tree, which has to stay alive for the
  // checks that follow.
  const auto& filter = static_cast<const engine::SelectionNode*>(merged.GetRoot()->GetNode())->GetExpression();
  // An assertion that ends the test, because the next statement treats the expression as a logical
  // one.
  ASSERT_EQ(filter.GetExprType(), engine::ExprType::Logical);
  const auto& top = filter.As<engine::LogicalExpr>();
  // Also ends the test on failure, since operand 2 is read next and exists only if there are
  // three.
  ASSERT_EQ(top.GetNumExprs(), 3u);
  EXPECT_EQ(top.GetExpr(2).GetExprType(), engine::ExprType::Logical);
  // The lower filter's column 2 comes first in the joint list, so the upper filter's arguments 0
  // and 1 have to become 1 and 2 to keep reading columns 0 and 1.
  EXPECT_EQ(Shape(*merged.GetRoot()), "S{2,0,1}(R1)");
  const PlanTree simple =
      F::Optimize(PlanTree(Sel(Gt(0, 1), {0}, Sel(Gt(0, 3), {1}, Leaf(1, 3)))), &F::CombineLogicalAnd);
  // When the upper filter is no And itself, it is added as a plain second operand and no nested
  // And appears.
  EXPECT_EQ(static_cast<const engine::SelectionNode*>(simple.GetRoot()->GetNode())
                ->GetExpression()
                .As<engine::LogicalExpr>()
                .GetNumExprs(),
            2u);
}

TEST(OptimizerPasses, Extensions) {
  // Over 4 input columns the computed ones are 4, 5 and 6, and column 5 is just a copy of column
  // 2. Once it is dropped, the last one moves from 6 to 5, so a projection of [0,5,6] becomes
  // [0,2,5].
  const auto copy_extension = [] {
    return Ext({{Op(1, {Arg(0), Arg(1)}), {0, 1}}, {Arg(0), {2}}, {Op(3, {Arg(0), Lit(2)}), {3}}}, Leaf(1, 4));
  };
  // The id is a parameter so that the shape can tell the inputs of two stacked extensions apart.
  // After a merge the lower one's input comes first.
  const auto subquery = [](std::uint32_t id) {
    std::vector<Node> s;
    s.push_back(Leaf(id, 1));
    return s;
  };
  // A pushed expression adds its column to the input it lands on and shifts the columns behind it.
  // With one each on R1 and R2, the join yields R1's 0 and 1, R1's computed column at 2, R2's at 3
  // and 4, and R2's computed column at 5. The projection [0,1,3,4,2,5] puts the computed columns
  // last again.
  RunCases({
      {"copies of input columns are dropped under a projection", &F::SimplifyExtention,
       [&] { return Proj({0, 5, 6}, copy_extension()); }, "P[0,2,5](E{0,1;3}(R1))"},
      {"an extension of copies only goes", &F::SimplifyExtention,
       [] { return Proj({4, 0}, Ext({{Arg(0), {1}}}, Leaf(1, 4))); }, "P[1,0](R1)"},
      {"without copies: no change", &F::SimplifyExtention,
       [] { return Proj({4}, Ext({{Gt(0, 1), {1}}}, Leaf(1, 4))); }, "P[4](E{1}(R1))"},
      {"under a DISTINCT aggregation", &F::SimplifyExtentionDistinct, [&] { return Agg({5, 6}, {}, copy_extension()); },
       "A[2,5|](E{0,1;3}(R1))"},
      {"under an aggregation with an aggregate: no change", &F::SimplifyExtentionDistinct,
       [&] { return Agg({5}, {6}, copy_extension()); }, "A[5|6](E{0,1;2;3}(R1))"},
      {"an upper extension reading a lower computed column stays", &F::CombineExtention,
       [] { return Ext({{Gt(0, 1), {4}}}, Ext({{Gt(0, 1), {0}}}, Leaf(1, 4))); }, "E{4}(E{0}(R1))"},
      {"an upper extension reading input columns merges", &F::CombineExtention,
       [] { return Ext({{Gt(0, 1), {1}}}, Ext({{Gt(0, 1), {0}}}, Leaf(1, 4))); }, "E{0;1}(R1)"},
      {"subquery inputs of both", &F::CombineExtention,
       [&] { return Ext({{Subq(0), {}}}, Ext({{Subq(0), {}}}, Leaf(1, 2), subquery(8)), subquery(9)); },
       "E{;}<2>(R1 R8 R9)"},
      {"a subquery nested in an upper expression: no merge", &F::CombineExtention,
       [&] {
         // Here the placeholder is an operand of another expression, while in the merging case it
         // is the whole expression. Both extensions stay, each with its own subquery input.
         return Ext({{Op(1, {Subq(0), Lit(1)}), {}}}, Ext({{Subq(0), {}}}, Leaf(1, 2), subquery(8)), subquery(9));
       },
       "E{}<1>(E{}<1>(R1 R8) R9)"},
      {"below a projection, which gains the computed column", &F::PushExtentionNode,
       [] { return Ext({{Gt(0, 1), {1}}}, Proj({3, 1}, Leaf(1, 4))); }, "P[3,1,4](E{1}(R1))"},
      {"onto a dimension; one over two inputs stays above", &F::PushExtentionNode,
       [] {
         // Column 3 is column 1 of R2, so the first expression moves there and its result is still
         // the join's column 4. The second reads both inputs, stays above and still yields column
         // 5, so no projection is needed.
         return Ext({{Gt(0, 1), {3}}, {Op(7, {Arg(0), Arg(1)}), {0, 2}}},
                    Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}));
       },
       "E{0,2}(J[I:0=0](R1 E{1}(R2)))"},
      {"onto the fact and a dimension: a projection restores the order", &F::PushExtentionNode,
       [] { return Ext({{Gt(0, 1), {1}}, {Gt(0, 1), {2}}}, Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}})); },
       "P[0,1,3,4,2,5](J[I:0=0](E{1}(R1) E{0}(R2)))"},
      {"two expressions onto one input stack two extensions", &F::PushExtentionNode,
       [] { return Ext({{Gt(0, 1), {2}}, {Gt(0, 1), {3}}}, Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}})); },
       "J[I:0=0](R1 E{1}(E{0}(R2)))"},
      {"a constant and a subquery stay", &F::PushExtentionNode,
       [&] {
         // Neither expression reads a column, so there is no join input to which either could be
         // assigned.
         return Ext({{Lit(1), {}}, {Subq(0), {}}}, Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), subquery(9));
       },
       "E{;}<1>(J[I:0=0](R1 R2) R9)"},
      {"over a Left join: Coalesce of the dimension stays, a strict expression moves", &F::PushExtentionNode,
       [] {
         // For an unmatched fact row Coalesce gives -1 above the join, but computed on R2 below it
         // the result would be null-extended to null. The comparison is null either way and moves.
         // Its column is now 4 and the Coalesce column 5, the reverse of the order written, so the
         // projection ends in 5,4.
         return Ext({{Op(99, {Arg(0), Lit(-1)}), {2}}, {Gt(0, 1), {3}}},
                    Join1(Leaf(1, 2), Leaf(2, 2), kLeftJoin, {{0, 0}}));
       },
       "P[0,1,2,3,5,4](E{2}(J[L:0=0](R1 E{1}(R2))))"},
      {"over a Left join the fact takes any expression", &F::PushExtentionNode,
       [] { return Ext({{IsNull(0), {1}}}, Join1(Leaf(1, 2), Leaf(2, 2), kLeftJoin, {{0, 0}})); },
       "P[0,1,3,4,2](J[L:0=0](E{1}(R1) R2))"},
      {"over a Right join IsNull of the fact stays; of the dimension it moves", &F::PushExtentionNode,
       [] {
         // A Right join null-extends the fact, not the dimension. IsNull on column 1 would miss
         // the added nulls if computed on R1, whereas on column 3 it sees the same R2 rows below
         // the join as above it.
         return Ext({{IsNull(0), {1}}, {IsNull(0), {3}}}, Join1(Leaf(1, 2), Leaf(2, 2), kRightJoin, {{0, 0}}));
       },
       "P[0,1,2,3,5,4](E{1}(J[R:0=0](R1 E{1}(R2))))"},
      {"a later Right join null-extends an earlier dimension", &F::PushExtentionNode,
       [] { return Ext({{Op(102, {Arg(0), Lit(7)}), {2}}}, Star(kInnerJoin, kRightJoin)); },
       "E{2}(J[I:0=0;R:1=0](R1 R2 R3))"},
      {"over a Right join IsDelta of the dimension stays; a comparison moves", &F::PushExtentionNode,
       [] {
         // Both expressions read column 3 of the side that is not null-extended, so only the delta
         // test keeps the first one above the join.
         return Ext({{Op(119, {Arg(0)}), {3}}, {Gt(0, 1), {3}}},
                    Join1(Leaf(1, 2), Leaf(2, 2), kRightJoin, {{0, 0}}));
       },
       "P[0,1,2,3,5,4](E{3}(J[R:0=0](R1 E{1}(R2))))"},
      {"a subquery after a pushed expression keeps its input", &F::PushExtentionNode,
       [&] {
         // The comparison leaves, and the placeholder becomes the only expression. R9 has to
         // remain a child of the extension that still reads it.
         return Ext({{Gt(0, 1), {3}}, {Subq(0), {}}}, Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), subquery(9));
       },
       "E{}<1>(J[I:0=0](R1 E{1}(R2)) R9)"},
  });
}

TEST(OptimizerPasses, Joins) {
  // The column is the upper join's key in the lower join's output: 0 and 1 belong to R1, 2 and 3
  // to R2. Column 3 is column 1 of R2, so regrouping turns the pair 3=0 into 1=0 and leaves the
  // output order R1, R2, R3 unchanged.
  const auto nested = [](std::uint8_t lower, std::uint8_t upper, std::uint16_t column) {
    return Join1(Join1(Leaf(1, 2), Leaf(2, 2), lower, {{0, 0}}), Leaf(3, 2), upper, {{column, 0}});
  };
  // The lower star has a Right and a Full condition, both of which yield rows with a null fact. An
  // Inner join on a fact column drops those rows, so Right may become Inner and Full Left; a Left
  // join above would keep them.
  const auto star_under = [](std::uint8_t upper, std::uint16_t column) {
    return Join1(Star(kRightJoin, kFullJoin), Leaf(4, 2), upper, {{column, 0}});
  };
  RunCases({
      {"a join on the lower dimension's columns moves onto it", &F::PushJoinNode,
       [&] { return nested(kInnerJoin, kInnerJoin, 3); }, "J[I:0=0](R1 J[I:1=0](R2 R3))"},
      {"a join on a fact column stays", &F::PushJoinNode, [&] { return nested(kInnerJoin, kInnerJoin, 1); },
       "J[I:1=0](J[I:0=0](R1 R2) R3)"},
      {"different join types stay", &F::PushJoinNode, [&] { return nested(kInnerJoin, kLeftJoin, 3); },
       "J[L:3=0](J[I:0=0](R1 R2) R3)"},
      {"an Inner join on fact columns removes the right parts below", &F::RemoveRightOuterFromStarSchema,
       [&] { return star_under(kInnerJoin, 0); }, "J[I:0=0](J[I:0=0;L:1=0](R1 R2 R3) R4)"},
      {"a Left join above: no change", &F::RemoveRightOuterFromStarSchema, [&] { return star_under(kLeftJoin, 0); },
       "J[L:0=0](J[R:0=0;F:1=0](R1 R2 R3) R4)"},
      {"a join on a dimension column above: no change", &F::RemoveRightOuterFromStarSchema,
       [&] { return star_under(kInnerJoin, 2); }, "J[I:2=0](J[R:0=0;F:1=0](R1 R2 R3) R4)"},
      // A condition without key pairs matches rows of nulls too.
      {"outer joins without key pairs are not regrouped", &F::PushJoinNode,
       [] { return Join1(Join1(Leaf(1, 2), Leaf(2, 2), kLeftJoin, {{0, 0}}), Leaf(3, 2), kLeftJoin, {}); },
       "J[L:](J[L:0=0](R1 R2) R3)"},
      {"an Inner join without key pairs keeps the right parts below", &F::RemoveRightOuterFromStarSchema,
       [] { return Join1(Star(kRightJoin, kFullJoin), Leaf(4, 2), kInnerJoin, {}); },
       "J[I:](J[R:0=0;F:1=0](R1 R2 R3) R4)"},
  });
  // One join with a list of condition types, all on fact column 0, and the types expected after
  // the pass.
  struct Redundant {
    std::vector<std::uint8_t> in;
    std::string out;
    // Clears the key pairs of the last condition. It then matches rows with a null fact too, so
    // the Right part before it still counts and has to stay.
    bool last_without_pairs = false;
  };
  // A later Inner or Right condition on a fact key discards earlier rows whose fact is null. In
  // Right, Left, Right the first therefore becomes Inner, the Left has no right part to lose, and
  // the last stays Right because nothing follows it.
  const std::vector<Redundant> table = {
      {{kRightJoin, kFullJoin, kInnerJoin}, "I,L,I"},
      {{kRightJoin, kLeftJoin, kRightJoin}, "I,L,R"},
      {{kFullJoin, kRightJoin}, "L,R"},
      {{kInnerJoin, kRightJoin}, "I,R"},
      {{kRightJoin, kInnerJoin}, "R,I", true},
  };
  for (const Redundant& r : table) {
    std::vector<Dim> dims;
    // The fact is R1, so the dimensions are numbered from 2.
    for (std::size_t i = 0; i < r.in.size(); ++i) {
      dims.push_back({Leaf(static_cast<std::uint32_t>(2 + i), 1), r.in[i], {{0, 0}}});
    }
    if (r.last_without_pairs) dims.back().pairs.clear();
    const PlanTree out = F::Optimize(PlanTree(JoinOf(Leaf(1, 1), std::move(dims))), &F::RemoveRedundantRightOuter);
    std::string types;
    for (const auto& p : static_cast<const engine::JoinNode*>(out.GetRoot()->GetNode())->GetJoinParams()) {
      // The join type is used as an index into the letters, which relies on Inner, Left, Right and
      // Full having the values 0 to 3 in that order.
      types += (types.empty() ? "" : ",") + std::string("ILRF").substr(p.join_type, 1);
    }
    EXPECT_EQ(types, r.out);
  }
}

TEST(OptimizerPasses, StarSchemas) {
  // Lifting [2,0] off the fact changes the key from position 1 to the column it named, 0. The fact
  // now has 3 columns instead of 2, so R2's columns start at 3 and the lifted projection becomes
  // [2,0,3,4].
  RunCases({
      {"a fact projection lifts above the join", &F::PopUpFactProjection,
       [] { return Join1(Proj({2, 0}, Leaf(1, 3)), Leaf(2, 2), kInnerJoin, {{1, 0}}); },
       "P[2,0,3,4](J[I:0=0](R1 R2))"},
      {"a fact that is no projection: no change", &F::PopUpFactProjection,
       [] { return Join1(Leaf(1, 3), Leaf(2, 2), kInnerJoin, {{1, 0}}); }, "J[I:1=0](R1 R2)"},
      {"a join on the lower fact folds into it", &F::FoldStarSchema,
       [] { return Join1(Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), Leaf(3, 2), kLeftJoin, {{1, 0}}); },
       "J[I:0=0;L:1=0](R1 R2 R3)"},
      {"a join on a dimension column does not fold", &F::FoldStarSchema,
       [] { return Join1(Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), Leaf(3, 2), kInnerJoin, {{2, 0}}); },
       "J[I:2=0](J[I:0=0](R1 R2) R3)"},
      {"the first of two upper dimensions folds; the second keeps its columns", &F::FoldStarSchema,
       [] {
         // Key 1 is a column of R1, so R3 can join the lower star. Key 3 is column 1 of R2, so R4
         // stays above. R3 is added behind R2, which leaves R2 at columns 2 and 3 and the key of
         // R4 as it was.
         std::vector<Dim> dims;
         dims.push_back({Leaf(3, 2), kInnerJoin, {{1, 0}}});
         dims.push_back({Leaf(4, 2), kInnerJoin, {{3, 0}}});
         return JoinOf(Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), std::move(dims));
       },
       "J[I:3=0](J[I:0=0;I:1=0](R1 R2 R3) R4)"},
      {"a join on one dimension's column moves onto that dimension", &F::PushJoinNodeToStarSchema,
       [] {
         // R3 has 3 columns here, so the two blocks that change places differ in width. Joining R4
         // onto R2 puts R4 at 4 and 5 and R3 at 6 to 8, and the projection [0,1,2,3,6,7,8,4,5]
         // restores the order R1, R2, R3, R4.
         std::vector<Dim> dims;
         dims.push_back({Leaf(2, 2), kInnerJoin, {{0, 0}}});
         dims.push_back({Leaf(3, 3), kInnerJoin, {{1, 0}}});
         return Join1(JoinOf(Leaf(1, 2), std::move(dims)), Leaf(4, 2), kInnerJoin, {{3, 0}});
       },
       "P[0,1,2,3,6,7,8,4,5](J[I:0=0;I:1=0](R1 J[I:1=0](R2 R4) R3))"},
      {"one lower dimension: left to PushJoinNode", &F::PushJoinNodeToStarSchema,
       [] { return Join1(Join1(Leaf(1, 2), Leaf(2, 2), kInnerJoin, {{0, 0}}), Leaf(3, 2), kInnerJoin, {{3, 0}}); },
       "J[I:3=0](J[I:0=0](R1 R2) R3)"},
      {"a Right join above: no change", &F::PushJoinNodeToStarSchema,
       [] { return Join1(Star(kRightJoin, kRightJoin), Leaf(4, 2), kRightJoin, {{3, 0}}); },
       "J[R:3=0](J[R:0=0;R:1=0](R1 R2 R3) R4)"},
      {"lower join types other than the upper one: no change", &F::PushJoinNodeToStarSchema,
       [] { return Join1(Star(kInnerJoin, kLeftJoin), Leaf(4, 2), kInnerJoin, {{3, 0}}); },
       "J[I:3=0](J[I:0=0;L:1=0](R1 R2 R3) R4)"},
      {"a Right part below and an Inner join without key pairs above: no fold", &F::FoldStarSchema,
       [] { return Join1(Join1(Leaf(1, 2), Leaf(2, 2), kRightJoin, {{0, 0}}), Leaf(3, 2), kInnerJoin, {}); },
       "J[I:](J[R:0=0](R1 R2) R3)"},
      {"a Left join without key pairs: no change", &F::PushJoinNodeToStarSchema,
       [] { return Join1(Star(kLeftJoin, kLeftJoin), Leaf(4, 2), kLeftJoin, {}); },
       "J[L:](J[L:0=0;L:1=0](R1 R2 R3) R4)"},
      {"a join on a fact column: no change", &F::PushJoinNodeToStarSchema,
       [] { return Join1(Star(kInnerJoin, kInnerJoin), Leaf(4, 2), kInnerJoin, {{1, 0}}); },
       "J[I:1=0](J[I:0=0;I:1=0](R1 R2 R3) R4)"},
  });
}

// Styles do not appear in the shapes, so they are read from the nodes directly.
TEST(OptimizerPasses, DistributionStyles) {
  // A projection over a replicated leaf takes its style; a join keeps its
  // fact's style and stores each input's.
  const PlanTree out = F::Optimize(PlanTree(Proj({0}, Join1(Leaf(1, 2, Definition::kDistEven),
                                                            Leaf(2, 2, Definition::kDistAll), kInnerJoin, {{0, 0}}))),
                                   &F::SetDistStyleAll);
  // The root is the projection; the join is its only child.
  const PlanNode& join = out.GetRoot()->GetChild(0);
  const auto* node = static_cast<const engine::JoinNode*>(join.GetNode());
  // The replicated dimension does not make the join replicated, as the fact is spread evenly.
  EXPECT_EQ(join.GetDistStyle(), engine::DistStyle::kEven);
  EXPECT_EQ(node->GetLeftDefinition()->GetDistStyle(), Definition::kDistEven);
  EXPECT_EQ(node->GetRightDefinitions()[0].GetDistStyle(), Definition::kDistAll);
  // The leaf's third argument is the replicated style. It has to pass through the selection to
  // reach the projection within one walk, which works because children are offered before their
  // parents.
  const PlanTree leaf = F::Optimize(PlanTree(Proj({0}, Sel(Gt(0, 1), {0}, Leaf(1, 2, 1)))), &F::SetDistStyleAll);
  EXPECT_EQ(leaf.GetRoot()->GetDistStyle(), engine::DistStyle::kAll);
  EXPECT_EQ(leaf.GetRoot()->GetChild(0).GetDistStyle(), engine::DistStyle::kAll);
  EXPECT_EQ(leaf.GetRoot()->GetChild(0).GetChild(0).GetDistStyle(), engine::DistStyle::kAll);
}

}  // namespace
