// Column ids, kinds and counts that a plan, a descriptor or a stream names
// are checked where they enter: plans built through the API with each of
// them out of range, and plan streams with every byte replaced, are refused
// with an engine error or answer, and never read out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/base/memory_stream.h"
#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/storage/database.h"
#include "host/host_context.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using namespace tv_test::key_gaps;
using String = qor::basic_string<char>;

// Integer and text literals are wrapped as values here so that the plans below can write a filter
// operand in one word.
Expression IntLit(std::int64_t v) { return Lit(IntValue(v)); }
Expression TextLit(const char* s) { return Lit(TextValue(s)); }

// The two environments are static and shared by every test of a suite. PlanStreamBounds derives
// from this class, so its suite runs the same set-up and tear-down again on the same two pointers.
// GoogleTest runs suites one after another, so the second set-up starts after the first suite has
// deleted its environments.
class PlanBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw pointers own the environments from here until TearDownTestSuite deletes them.
    one_ = MakeEnvironment("bounds_one", 1, Layout::kGapped).release();
    three_ = MakeEnvironment("bounds_three", 3, Layout::kDense).release();
  }
  static void TearDownTestSuite() {
    delete one_;
    delete three_;
  }

  // A new vertex is made on each call, because the vertex built above it takes ownership of its
  // child.
  static std::unique_ptr<PlanNode> Table(const Environment& env) {
    return Vertex(std::make_unique<RelationNode>(env.table, TableDefinition()));
  }

  // The error of evaluating the plan that make builds over env's table.
  static tv_test::CaughtError Refusal(Environment& env, const std::function<std::unique_ptr<PlanNode>()>& make) {
    // The plan is both built and evaluated inside Catch, so a node constructor that throws counts
    // as a refusal just as a failing evaluation does.
    return tv_test::Catch([&] {
      const PlanTree plan(make());
      std::uint32_t id = 0;
      EvaluatePlan(Context(), env.connections, plan, RetainedIds(), env.db.get(), &id, nullptr);
    });
  }

  static Environment* one_;
  static Environment* three_;
};

Environment* PlanBounds::one_ = nullptr;
Environment* PlanBounds::three_ = nullptr;

// Each entry of the table is a recipe for a plan, run on a single node with gapped keys and on
// three nodes with dense ones, since a bad id may be met on different paths. The later blocks skip
// the plan and call the constructors directly, to show that a code or id is refused where the
// object is made.
TEST_F(PlanBounds, OutOfRangeIdsAndKindsBuiltThroughTheApiAreRefused) {
  using namespace agg_type;
  using namespace agg_kind;
  const Definition t = TableDefinition();
  const auto aggregation = [&](Environment& env, qor::vector<std::uint16_t> by, AggregationParams aggs,
                               std::uint8_t phase) {
    // The column list and the aggregates are captured by copy because the returned function
    // outlives the arguments of this call. The environment is captured by reference, as it lives
    // as long as the suite.
    return [&env, by, aggs, phase] {
      // The output has one column per grouping column and one per aggregate: grouping by {1} with
      // one aggregate gives IntColumns(2). A matching width leaves the bad id as the reason for
      // the refusal.
      return Vertex(std::make_unique<AggregationNode>(IntColumns(by.size() + aggs.size()), by, aggs, phase),
                    Table(env));
    };
  };
  for (Environment* env : {one_, three_}) {
    SCOPED_TRACE(env->name);
    struct Case {
      const char* name;
      std::function<std::unique_ptr<PlanNode>()> make;
      // A null message accepts an engine error of any text; otherwise the text must begin with it.
      const char* message;
    };
    // Column 4 holds text while the descriptor declares type code 3. The case below runs it with
    // phase 1, where the declared type is compared with the column.
    AggregationParam text_as_decimal(4, kMax, kPlain, 3);
    AggregationParam within(1, kMode, kWithinGroup, 1);
    within.count_column = 9;  // a column of intervals
    // The copy differs from within in its count column alone, so the two cases separate a column
    // of the wrong type from one that does not exist.
    AggregationParam within_far = within;
    within_far.count_column = 40;
    // The functions capture the loop's locals by reference, which holds because they run before
    // this iteration ends.
    const std::vector<Case> cases = {
        {"selection argument column 40",
         [&] {
           return Vertex(std::make_unique<SelectionNode>(Definition(t), 0, Op(13, {Arg(0), IntLit(5)}),
                                                         qor::vector<std::uint16_t>{40}),
                         Table(*env));
         },
         "invalid column id.40"},
        {"selection filter argument 3 of 1",
         [&] {
           // Argument ids index the node's list of argument columns, not the table. Arg(3) has no
           // entry in the one-element list {1}, although the table does have a column 3. In the
           // case before, Arg(0) is a good id and the listed column 40 is the bad one.
           return Vertex(std::make_unique<SelectionNode>(Definition(t), 0, Op(13, {Arg(3), IntLit(5)}),
                                                         qor::vector<std::uint16_t>{1}),
                         Table(*env));
         },
         nullptr},
        {"group by column 40", aggregation(*env, {40}, {AggregationParam(1, kSum, kPlain, 0)}, 0),
         "invalid column id.40"},
        {"aggregate column 40", aggregation(*env, {1}, {AggregationParam(40, kSum, kPlain, 0)}, 0),
         "invalid column id.40"},
        {"aggregate column 40 without grouping", aggregation(*env, {}, {AggregationParam(40, kMax, kPlain, 0)}, 0),
         "invalid column id.40"},
        {"merge-phase Max of a text column declared decimal", aggregation(*env, {1}, {text_as_decimal}, 1),
         "descriptor type differs from its column."},
        {"merge-phase count column of intervals", aggregation(*env, {}, {within}, 1),
         "count column is not an integer column."},
        {"merge-phase count column 40", aggregation(*env, {}, {within_far}, 1), "invalid column id.40"},
        {"projection column 40",
         [&] {
           return Vertex(std::make_unique<ProjectionNode>(IntColumns(1), qor::vector<std::uint16_t>{40}), Table(*env));
         },
         "column not found"},
        {"ORDER BY column 40",
         [&] {
           OrderParams items;
           items.push_back({40, 0, 0});
           return Vertex(std::make_unique<OrderByNode>(Definition(t), items), Table(*env));
         },
         nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const tv_test::CaughtError e = Refusal(*env, c.make);
      // ASSERT rather than EXPECT: without an error there is no text to compare, and the test ends
      // at the first plan that is answered.
      ASSERT_TRUE(e.raised);
      if (c.message != nullptr) {
        // rfind with position 0 can match at the start only, so this is a prefix test and the
        // engine may append details to its message.
        EXPECT_EQ(e.text.rfind(c.message, 0), 0u) << e.text;
      }
    }
    // Hash keys: only where rows move (three nodes).
    if (env == three_) {
      const tv_test::CaughtError e = Refusal(*env, [&] {
        return Vertex(std::make_unique<BroadcastingNode>(
                          Definition(t), Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{40}))),
                      Table(*env));
      });
      EXPECT_TRUE(e.raised);
    }
  }
  // Codes out of range are refused where the node is built.
  for (const AggregationParam& p :
       {AggregationParam(1, 9, kPlain, 0), AggregationParam(1, kSum, 9, 0), AggregationParam(1, kSum, kPlain, 12)}) {
    // One code is out of range per descriptor: the type 9, then the kind 9, then the last argument
    // 12. No plan is evaluated, so the error can come from the constructor alone.
    const tv_test::CaughtError e = tv_test::Catch([&] { AggregationNode node(IntColumns(2), {0}, {p}); });
    EXPECT_EQ(e.code, tv_test::kBadStream) << e.text;
  }
  // ... and so are they by the aggregation itself.
  const auto table = one_->db->GetConstRelation(one_->table);
  // The aggregation is built over the stored table without an AggregationNode, since the node's
  // constructor would refuse the kind 9 first and hide this second check.
  AggregationParams bad_kind;
  bad_kind.emplace_back(1, kSum, 9, 0);
  EXPECT_EQ(tv_test::Catch([&] { Aggregation(Context(), *table, {0}, bad_kind, 0); }).code, tv_test::kBadStream);
  OrderParams bad_order;
  bad_order.push_back({0, 0, 5});
  EXPECT_EQ(tv_test::Catch([&] { OrderByNode node(Definition(t), bad_order); }).code, tv_test::kBadStream);
  // Expression columns check their argument columns and argument ids.
  EXPECT_EQ(tv_test::Catch([&] { ExprColumn(Context(), table, Arg(0), qor::vector<std::uint16_t>{40}); }).code,
            tv_test::kBadStream);
  // Column 1 exists here, but the list has one entry and Arg(2) asks for a third.
  EXPECT_EQ(tv_test::Catch([&] { ExprColumn(Context(), table, Arg(2), qor::vector<std::uint16_t>{1}); }).code,
            tv_test::kBadStream);
}

// Plans of every node kind with a column id, kind or count.
enum class StreamPlan { kSelection, kProjection, kAggregation, kTopOverOrderBy, kBroadcasting, kMaterialize };
// Indexed by the value of StreamPlan, so the order must follow the enumerators. The names also end
// up in test names, which GoogleTest wants unique and free of spaces and punctuation.
constexpr const char* kStreamPlanNames[] = {"Selection",      "Projection",   "Aggregation",
                                            "TopOverOrderBy", "Broadcasting", "Materialize"};

// PlanBounds is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PlanStreamBounds : public PlanBounds, public ::testing::WithParamInterface<StreamPlan> {
 protected:
  // The plan of kind over env's table.
  static std::unique_ptr<PlanNode> Plan(StreamPlan kind, Environment& env) {
    using namespace agg_type;
    using namespace agg_kind;
    const Definition t = TableDefinition();
    // Shared by the selection, projection and materialize plans, so their streams also carry
    // expressions, literals and an argument list. Arg(0) reads column 1 and Arg(1) reads column 4,
    // through the list {1, 4}.
    const auto selection = [&] {
      ExpressionList both;
      both.push_back(Op(13, {Arg(0), IntLit(5)}));
      both.push_back(Op(27, {Arg(1), TextLit("a%")}));
      return Vertex(std::make_unique<SelectionNode>(Definition(t), 0, LogicalExpr(LogicalOpType::And, std::move(both)),
                                                    qor::vector<std::uint16_t>{1, 4}),
                    Table(env));
    };
    switch (kind) {
      case StreamPlan::kSelection: return selection();
      case StreamPlan::kProjection:
        return Vertex(std::make_unique<ProjectionNode>(IntColumns(2), qor::vector<std::uint16_t>{4, 0}), selection());
      case StreamPlan::kAggregation: {
        AggregationParams aggs;
        aggs.emplace_back(1, kSum, kPlain, 0);
        aggs.emplace_back(0, kCount, kEveryRow, 0);
        aggs.emplace_back(5, kMax, kPlain, 0);
        aggs.emplace_back(6, kCount, kDistinct, 0);
        aggs.emplace_back(2, kMode, kWithinGroup, 0);
        // Six output columns: the grouping column 4 and the five aggregates above. An aggregate
        // added here needs the count raised too.
        return Vertex(std::make_unique<AggregationNode>(IntColumns(6), qor::vector<std::uint16_t>{4}, aggs), Table(env));
      }
      case StreamPlan::kTopOverOrderBy: {
        OrderParams items;
        items.push_back({4, 0, 0});
        items.push_back({0, 0, 1});
        return Vertex(std::make_unique<TopNode>(10, Definition(t)),
                      Vertex(std::make_unique<OrderByNode>(Definition(t), items), Table(env)));
      }
      case StreamPlan::kBroadcasting:
        return Vertex(std::make_unique<BroadcastingNode>(
                          Definition(t), Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{4, 1}))),
                      Table(env));
      case StreamPlan::kMaterialize: return Vertex(std::make_unique<MaterializeNode>(Definition(t)), selection());
    }
    return nullptr;
  }
};

// Every byte of the stream of a plan (a test per plan) replaced by 0x00,
// 0x0B and 0xFF: the load refuses, or the plan loads and evaluates or is
// refused, with an engine error.
TEST_P(PlanStreamBounds, EveryByteOfAPlanStreamReplacedIsRefusedOrAnswered) {
  Environment& env = *one_;
  int loaded = 0, refused = 0;
  qor::zo::MemoryStream saved;
  PlanTree(Plan(GetParam(), env)).Save(&saved);
  const std::string good(saved.GetBuffer()->data(), saved.GetBuffer()->size());
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const char value : {'\x00', '\x0B', '\xFF'}) {
      // Replacing a byte by itself would load the unchanged plan and count it as loaded, which
      // would make the check on loaded below meaningless.
      if (good[at] == value) continue;
      std::string bytes = good;
      bytes[at] = value;
      const tv_test::CaughtError e = tv_test::Catch([&] {
        // The size is passed along with the data because the bytes may contain zeros, which would
        // otherwise end the string early.
        qor::zo::MemoryStream stream(qor::basic_string<char>(bytes.data(), bytes.size()));
        const PlanTree plan = PlanTree::Load(&stream);
        // Counted between load and evaluation, so a plan that loads and is then refused adds to
        // both counters, and their sum can exceed the number of replacements.
        ++loaded;
        // A pool per evaluation drops its results: thousands of them
        // would otherwise stay on the nodes until the suite ends.
        const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
        ContextParam param;
        param.SetResourcePool(pool.get());
        std::uint32_t id = 0;
        EvaluatePlan(Context(param), env.connections, plan, RetainedIds(), env.db.get(), &id, nullptr);
      });
      if (e.raised) ++refused;
    }
  }
  // Both outcomes must occur. If no altered stream loaded, evaluation would never be reached, and
  // if none was refused, the checks would never have fired.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

// A new StreamPlan value is tested only once it is listed here and has its name in
// kStreamPlanNames.
INSTANTIATE_TEST_SUITE_P(Plans, PlanStreamBounds,
                         ::testing::Values(StreamPlan::kSelection, StreamPlan::kProjection, StreamPlan::kAggregation,
                                           StreamPlan::kTopOverOrderBy, StreamPlan::kBroadcasting,
                                           StreamPlan::kMaterialize),
                         [](const ::testing::TestParamInfo<StreamPlan>& info) {
                           return std::string(kStreamPlanNames[static_cast<int>(info.param)]);
                         });

}  // namespace
