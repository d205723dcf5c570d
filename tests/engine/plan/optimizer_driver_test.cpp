// The optimizer's walks and step sequence, the cutoff and the side swap's
// coefficient as read from the settings, and what the rewrite promises of
// any tree: the input unchanged, consistent links, node flags kept and
// ignored by the equality, bad trees refused with the listed errors.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/optimizer_test_util.h"

namespace {

using namespace tv_opt;
using F = engine::Optimizer::Functions;
using tv_test::StubSystemProperty;

// A leaf that counts the comparisons made with it.
class CountingLeaf : public tv_test::ProbeNode {
 public:
  explicit CountingLeaf(int* comparisons) : ProbeNode(0, 7), comparisons_(comparisons) {}
  std::unique_ptr<engine::BaseNode> Clone() const override { return std::make_unique<CountingLeaf>(comparisons_); }
  bool EqualsWithDefinition(const BaseNode& other) const override {
    ++*comparisons_;
    return Equals(other, false);
  }

 private:
  int* comparisons_;
};

Node TwoWay(Node fact, Node dim, std::uint8_t type, std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs = {{0, 0}}) {
  std::vector<Dim> dims;
  dims.push_back({std::move(dim), type, std::move(pairs)});
  return JoinOf(std::move(fact), std::move(dims));
}

class OptimizerDriver : public ::testing::Test {
 protected:
  void Setting(const char* key, std::optional<std::string> value) {
    store_.values.erase(key);
    if (value) store_.Set(key, *value);
  }
  StubSystemProperty store_;
  StubSystemProperty::Installed installed_{&store_};
};

TEST_F(OptimizerDriver, AWalkOffersEveryVertexOnceChildrenFirst) {
  std::vector<std::string> seen;
  std::vector<bool> roots;
  const PlanTree input(Proj({0}, TwoWay(Leaf(1, 2), Leaf(2, 2), engine::kInnerJoin)));
  const PlanTree out = F::Optimize(input, [&](PlanNode* n, bool is_root) {
    seen.push_back(Shape(*n));
    roots.push_back(is_root);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"R1", "R2", "J[I:0=0](R1 R2)", "P[0](J[I:0=0](R1 R2))"}));
  EXPECT_EQ(roots, (std::vector<bool>{false, false, false, true}));
  EXPECT_NE(out.GetRoot(), input.GetRoot());
  EXPECT_TRUE(out == input);
  ExpectLinked(*out.GetRoot());
  // One vertex: offered once, as the root.
  int offered = 0;
  F::Optimize(PlanTree(Leaf(1, 1)), [&](PlanNode*, bool is_root) { offered += is_root ? 1 : 100; });
  EXPECT_EQ(offered, 1);
}

TEST_F(OptimizerDriver, RepeatedStepsStopWhenNothingChangesAndAtTheCutoff) {
  int comparisons = 0;
  const PlanTree leaf(tv_test::Vertex(std::make_unique<CountingLeaf>(&comparisons)));
  struct Row {
    int cutoff;
    bool changes;
    int walks;
    int comparisons;
  };
  // A pass that always changes the tree (one vertex more on every walk)
  // walks max(cutoff, 1) times and compares after every walk but the last.
  for (const Row& r : std::vector<Row>{{0, false, 1, 0}, {1, false, 1, 0}, {5, false, 1, 1},
                                       {-3, true, 1, 0}, {1, true, 1, 0}, {4, true, 4, 3}, {63, true, 63, 62}}) {
    SCOPED_TRACE(r.cutoff);
    comparisons = 0;
    int walks = 0;
    const PlanTree out = F::OptimizeUpTo(r.cutoff, leaf, [&](PlanNode* n, bool is_root) {
      if (!is_root) return;
      ++walks;
      if (!r.changes) return;
      PlanNode::Children c;
      c.push_back(std::make_unique<PlanNode>(std::move(*n)));
      *n = PlanNode(std::make_unique<tv_test::ProbeNode>(1, 9), std::move(c));
    });
    EXPECT_EQ(walks, r.walks);
    EXPECT_EQ(comparisons, r.comparisons);
    ExpectLinked(*out.GetRoot());
  }
}

TEST_F(OptimizerDriver, TwentyNineWalksWhenNothingMatches) {
  engine::Optimizer optimizer;
  const PlanTree out = optimizer.Optimize(PlanTree(Leaf(1, 2)));
  EXPECT_EQ(optimizer.GetNumWalks(), 29u);
  EXPECT_EQ(Shape(*out.GetRoot()), "R1");
  EXPECT_EQ(optimizer.Steps().size(), 29u);
}

TEST_F(OptimizerDriver, TheCutoffBoundsEveryRepeatedStep) {
  // A projection over a join is narrowed again on every walk of its step,
  // so that step runs to the cutoff; every other step walks once.
  struct Row {
    std::optional<std::string> value;
    std::uint32_t cutoff;
  };
  for (const Row& r : std::vector<Row>{{std::nullopt, 20}, {"0", 20}, {"64", 20}, {"abc", 20}, {"1", 1}, {"63", 63}}) {
    SCOPED_TRACE(r.value.value_or("absent"));
    Setting("In-MemoryOptimizationCutoff", r.value);
    EXPECT_EQ(engine::GetOptimizationCutoff(), r.cutoff);
    engine::Optimizer optimizer;
    const PlanTree out = optimizer.Optimize(PlanTree(Proj({0, 3}, TwoWay(Leaf(1, 2), Leaf(2, 2), engine::kInnerJoin))));
    EXPECT_EQ(optimizer.GetNumWalks(), 28 + r.cutoff);
    EXPECT_EQ(Shape(*out.GetRoot()), "P[0,2](J[I:0=0](P[0](R1) P[0,1](R2)))");
  }
}

TEST_F(OptimizerDriver, TheInputStaysAsItWasAlsoWhenAPassFails) {
  const PlanTree input(Proj({2, 0}, Proj({1, 0, 1}, Leaf(1, 2))));
  const std::string before = Shape(*input.GetRoot());
  engine::Optimizer optimizer;
  const PlanTree out = optimizer.Optimize(input);
  EXPECT_EQ(Shape(*out.GetRoot()), "P[1,1](R1)");
  EXPECT_EQ(Shape(*input.GetRoot()), before);
  const auto failed = tv_test::Catch([&] {
    F::Optimize(input, [](PlanNode* n, bool is_root) {
      F::FoldMultipleProjection(n, is_root);
      if (is_root) throw std::runtime_error("pass failed");
    });
  });
  EXPECT_EQ(Shape(*input.GetRoot()), before);
  (void)failed;
  // A tree without a root comes back as it is.
  EXPECT_EQ(optimizer.Optimize(PlanTree()).GetRoot(), nullptr);
}

TEST_F(OptimizerDriver, BadTreesAreRefused) {
  // A vertex with fewer, or more, children than its node's operands.
  PlanNode::Children one;
  one.push_back(Leaf(1, 1));
  const PlanTree short_of_children(std::make_unique<PlanNode>(std::make_unique<tv_test::ProbeNode>(2, 5), std::move(one)));
  engine::Optimizer optimizer;
  const auto copied = tv_test::Catch([&] { optimizer.Optimize(short_of_children); });
  EXPECT_EQ(copied.code, tv_test::kBadStream);
  const auto walked = tv_test::Catch([&] { F::Optimize(short_of_children, [](PlanNode*, bool) {}); });
  EXPECT_EQ(walked.code, tv_test::kBadStream);
  EXPECT_NE(walked.text.find("qor::zo::engine::Optimizer::Functions::Optimize"), std::string::npos) << walked.text;
  EXPECT_EQ(short_of_children.GetRoot()->GetNumChildren(), 1u);
  PlanNode::Children extra;
  extra.push_back(Leaf(1, 1));
  const PlanTree extra_child(std::make_unique<PlanNode>(std::make_unique<tv_test::ProbeNode>(0, 5), std::move(extra)));
  const auto too_many = tv_test::Catch([&] { F::Optimize(extra_child, [](PlanNode*, bool) {}); });
  EXPECT_EQ(too_many.code, tv_test::kBadStream);
  EXPECT_NE(too_many.text.find("child count other than its operand count"), std::string::npos) << too_many.text;

  // Indices past their lists: a projected column, a join column pair.
  const PlanTree past_projection(
      One(std::make_unique<engine::ProjectionNode>(Cols("x", 1), Q({5})), Proj({0, 1}, Leaf(1, 2))));
  const auto projection = tv_test::Catch([&] { optimizer.Optimize(past_projection); });
  EXPECT_EQ(projection.code, tv_test::kStdError);
  EXPECT_NE(projection.text.find("invalid vector<T> subscript"), std::string::npos);
  EXPECT_NE(projection.text.find("qor::zo::engine::Optimizer::Functions::FoldMultipleProjection"), std::string::npos);

  // A join column pair past its input is refused where the join is built.
  const auto pair = tv_test::Catch([&] { TwoWay(Leaf(1, 2), Leaf(2, 2), engine::kInnerJoin, {{7, 0}}); });
  EXPECT_EQ(pair.code, tv_test::kBadStream);
  EXPECT_EQ(pair.text.rfind("invalid join column.", 0), 0u) << pair.text;
}

TEST_F(OptimizerDriver, NodeFlagsSurviveTheWalksAndTakeNoPartInTheEquality) {
  engine::Optimizer optimizer;
  const PlanTree out = optimizer.Optimize(PlanTree(Agg({0}, {}, Leaf(1, 2), 4)));
  EXPECT_EQ(out.GetRoot()->GetNodeFlag(), 4);
  EXPECT_TRUE(out == PlanTree(Agg({0}, {}, Leaf(1, 2), 0)));
}

TEST_F(OptimizerDriver, LinksAreConsistentAfterEveryStep) {
  // Renames, stacked selections over a projection over a star join with a
  // window chain above, and a subquery selection.
  std::vector<Dim> dims;
  dims.push_back({Proj({1, 0}, Leaf(2, 2)), engine::kLeftJoin, {{0, 0}}});
  dims.push_back({Leaf(3, 2), engine::kRightJoin, {{1, 1}}});
  Node star = JoinOf(Proj({0, 1, 2}, Leaf(1, 3)), std::move(dims));
  Node filtered = Sel(And({Gt(0, 1), Gt(1, 2)}), {2, 4}, Rename(std::move(star)));
  Node window = Proj({0, 7}, WinOrder({{1, {0}, {}}}, Order({{0, 0}}, std::move(filtered))));
  std::vector<Node> sub;
  sub.push_back(Leaf(4, 1));
  PlanTree current(Sel(Op(7, {Arg(0), Subq(0)}), {0}, std::move(window), std::move(sub)));
  engine::Optimizer optimizer;
  for (const auto& step : optimizer.Steps()) {
    SCOPED_TRACE(step.name);
    current = step.repeated ? F::OptimizeUpTo(20, current, step.pass) : F::Optimize(current, step.pass);
    ExpectLinked(*current.GetRoot());
  }
}

TEST_F(OptimizerDriver, TheSwapCoefficientSetting) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> rows = {
      {std::nullopt, 1}, {"0", 1}, {"abc", 1}, {"3", 3}, {" 7x", 7}, {"-1", kMax}, {"99999999999999999999", kMax}};
  for (const auto& [value, expected] : rows) {
    Setting("In-MemoryJoinSwapCoefficient", value);
    EXPECT_EQ(engine::GetJoinSwapCoefficient(), expected) << value.value_or("absent");
  }
}

TEST_F(OptimizerDriver, TheJoinSideSwap) {
  struct Row {
    const char* name;
    std::optional<std::string> coefficient;
    std::uint8_t type;
    std::uint64_t fact_rows, dim_rows, fact_keys, dim_keys;
    const char* shape;
  };
  const char* kKept = "J[I:0=0](R1 R2)";
  const std::vector<Row> rows = {
      {"absent: 10 under 11", std::nullopt, engine::kInnerJoin, 10, 11, 1, 1, "P[3,4,0,1,2](J[I:0=0](R2 R1))"},
      {"absent: 11 and 11", std::nullopt, engine::kInnerJoin, 11, 11, 1, 1, kKept},
      {"0", "0", engine::kInnerJoin, 10, 11, 1, 1, "P[3,4,0,1,2](J[I:0=0](R2 R1))"},
      {"abc", "abc", engine::kInnerJoin, 10, 11, 1, 1, "P[3,4,0,1,2](J[I:0=0](R2 R1))"},
      {"3: 3 under 10 / 3", "3", engine::kInnerJoin, 3, 10, 1, 1, "P[3,4,0,1,2](J[I:0=0](R2 R1))"},
      {"3: 4 and 10 / 3", "3", engine::kInnerJoin, 4, 10, 1, 1, kKept},
      {"-1: 0 under 1", "-1", engine::kInnerJoin, 0, 1, 1, 1, "P[3,4,0,1,2](J[I:0=0](R2 R1))"},
      {"-1: 1 and 1000", "-1", engine::kInnerJoin, 1, 1000, 1, 1, kKept},
      {"Left, 10 key bits over 2: swapped into Right", std::nullopt, engine::kLeftJoin, 10, 11, 1000, 4,
       "P[3,4,0,1,2](J[R:0=0](R2 R1))"},
      {"Left, 2 key bits under 10: kept", std::nullopt, engine::kLeftJoin, 10, 11, 4, 1000, "J[L:0=0](R1 R2)"},
      {"Full stays Full", std::nullopt, engine::kFullJoin, 10, 11, 1000, 4, "P[3,4,0,1,2](J[F:0=0](R2 R1))"},
      {"Right becomes Left", std::nullopt, engine::kRightJoin, 10, 11, 1, 1, "P[3,4,0,1,2](J[L:0=0](R2 R1))"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Setting("In-MemoryJoinSwapCoefficient", r.coefficient);
    engine::RelationStatisticsMap statistics;
    statistics[1] = {r.fact_rows, qor::vector<std::uint64_t>{r.fact_keys, 1}};
    statistics[2] = {r.dim_rows, qor::vector<std::uint64_t>{r.dim_keys, 1, 1}};
    engine::Optimizer optimizer(std::move(statistics));
    const PlanTree input(TwoWay(Leaf(1, 2), Leaf(2, 3), r.type));
    const PlanTree out = F::Optimize(input, [&](PlanNode* n, bool is_root) { optimizer.SwapJoinSides(n, is_root); });
    EXPECT_EQ(Shape(*out.GetRoot()), r.shape);
    // The output columns, their names and order are the join's.
    EXPECT_TRUE(out.GetRoot()->GetDefinition() == input.GetRoot()->GetDefinition());
    ExpectLinked(*out.GetRoot());
  }
  Setting("In-MemoryJoinSwapCoefficient", std::nullopt);
  engine::RelationStatisticsMap statistics;
  statistics[1] = {0, qor::vector<std::uint64_t>{1}};
  statistics[2] = {1000, qor::vector<std::uint64_t>{1000}};
  statistics[3] = {1000, qor::vector<std::uint64_t>{1000}};
  engine::Optimizer optimizer(std::move(statistics));
  const auto swap = [&](Node plan) {
    return Shape(*F::Optimize(PlanTree(std::move(plan)), [&](PlanNode* n, bool r) { optimizer.SwapJoinSides(n, r); })
                      .GetRoot());
  };
  // A replicated dimension, or two dimensions: never swapped.
  EXPECT_EQ(swap(TwoWay(Leaf(1, 2), Leaf(2, 3, 1), engine::kInnerJoin)), "J[I:0=0](R1 R2)");
  std::vector<Dim> dims;
  dims.push_back({Leaf(2, 1), engine::kInnerJoin, {{0, 0}}});
  dims.push_back({Leaf(3, 1), engine::kInnerJoin, {{0, 0}}});
  EXPECT_EQ(swap(JoinOf(Leaf(1, 2), std::move(dims))), "J[I:0=0;I:0=0](R1 R2 R3)");
  // A join column beyond the fact's estimate counts as no values (0 bits).
  EXPECT_EQ(swap(TwoWay(Leaf(1, 6), Leaf(2, 1), engine::kLeftJoin, {{5, 0}})), "J[L:5=0](R1 R2)");
}

// Below a filter that tests delta-ness, the rewrite leaves everything down
// to the first join as written: the join keeps its type, sides and
// grouping, and no node that changes the relation's kind goes. The same
// plans under a filter that reads no column are rewritten.
TEST_F(OptimizerDriver, WhatADeltaTestReadsStaysAsWritten) {
  Setting("In-MemoryJoinSwapCoefficient", std::nullopt);
  // R1 of 10 rows and R2 of 11: a join of the two is swapped unless R2 is
  // replicated (the lower joins of nested ones, which their upper join's
  // delta rows do not depend on).
  const auto two = [](std::uint8_t type, std::uint16_t column, int style = Definition::kDistEven) {
    return TwoWay(Leaf(1, 2), Leaf(2, 3, style), type, {{column, 0}});
  };
  const std::vector<std::pair<const char*, std::function<Node()>>> plans = {
      {"a Right join whose fact is the smaller (swapped)", [&] { return two(engine::kRightJoin, 0); }},
      {"a join on the lower dimension's key (regrouped)",
       [&] { return TwoWay(two(engine::kInnerJoin, 0, 1), Leaf(3, 2), engine::kInnerJoin, {{3, 0}}); }},
      {"a Left join on the lower fact's key (folded)",
       [&] { return TwoWay(two(engine::kRightJoin, 0, 1), Leaf(3, 2), engine::kLeftJoin, {{0, 0}}); }},
      {"a Right condition before an Inner one (loses its right part)",
       [] {
         std::vector<Dim> dims;
         dims.push_back({Leaf(2, 1), engine::kRightJoin, {{0, 0}}});
         dims.push_back({Leaf(3, 1), engine::kInnerJoin, {{0, 0}}});
         return JoinOf(Leaf(1, 2), std::move(dims));
       }},
      {"a computed column of the dimension (moves into it)",
       [&] { return Ext({{Op(1, {Arg(0), Lit(1)}), {3}}}, two(engine::kRightJoin, 0)); }},
      {"a copy of a column under a projection (goes)",
       [&] { return Proj({0, 2, 5}, Ext({{Arg(0), {1}}}, two(engine::kRightJoin, 0))); }},
      {"an order (the filter would move below it)", [&] { return Order({{0, 0}}, two(engine::kRightJoin, 0)); }},
  };
  for (const auto& [name, plan] : plans) {
    SCOPED_TRACE(name);
    engine::RelationStatisticsMap statistics;
    statistics[1] = {10, qor::vector<std::uint64_t>{1, 1}};
    statistics[2] = {11, qor::vector<std::uint64_t>{1, 1, 1}};
    const auto optimized = [&](Expression filter) {
      engine::Optimizer optimizer{engine::RelationStatisticsMap(statistics)};
      return Shape(*optimizer.Optimize(PlanTree(Sel(std::move(filter), {}, plan()))).GetRoot());
    };
    const std::string written = "S{}(" + Shape(*plan()) + ")";
    EXPECT_EQ(optimized(Op(119, {})), written);
    EXPECT_EQ(optimized(Logic(engine::LogicalOpType::Or, {Op(119, {}), Op(19, {Lit(1), Lit(0)})})), written);
    EXPECT_NE(optimized(Op(19, {Lit(1), Lit(0)})), written);
  }
}

}  // namespace
