// The Join node: explain, equality and hash, the normalised definition,
// save and load with the loader's refusals, cost, evaluation (the row flag
// and unknown operands), the merge's early returns, and a join plan over 1
// and 3 in-process data nodes.
#include "engine/plan/join_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/plan_tree.h"
#include "engine/plan/relation_nodes.h"
#include "engine/dist/result_access.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/data_nodes.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Definition;
using engine::JoinNode;
using engine::JoinParam;
using engine::JoinParams;
using tv_test::Int;
using tv_test::Named;
using tv_test::Row;

// Types as the tests here use them: 0 Inner, 1 Left, 2 Right, 3 Full. Each pair is a column of the
// fact, then a column of the dimension, so {0, 1} matches fact column 0 with dimension column 1.
JoinParam Param(std::uint8_t type, std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  JoinParam p;
  p.join_type = type;
  for (const auto& [l, r] : pairs) p.columns.push_back({l, r});
  return p;
}

// The join output of fact and the dimensions.
Definition Output(const Definition& fact, const qor::vector<Definition>& dimensions) {
  // The fact's columns come first, then those of each dimension in list order.
  return engine::ConcatDefinitions(fact, dimensions, qor::allocator<char>());
}

// Without rights, each parameter gets its own two-column cust, which keeps the number of
// definitions equal to the number of parameters. With no parameters either, the list stays empty
// and the node has the fact as its only operand.
JoinNode Node(JoinParams params, std::vector<Definition> rights = {}) {
  qor::vector<Definition> list(rights.begin(), rights.end());
  if (list.empty()) {
    for (std::size_t i = 0; i < params.size(); ++i) list.push_back(Named("cust", {"id", "name"}));
  }
  const Definition fact = Named("sales", {"cust_id", "amount"});
  // Built before the return statement because list is moved from there.
  Definition output = Output(fact, list);
  return JoinNode(std::move(output), fact, std::move(list), std::move(params));
}

std::string Explain(const JoinNode& node) { return node.ToJson().serialize(); }

TEST(JoinNode, Explain) {
  EXPECT_EQ(Explain(Node({Param(0, {{0, 0}})})),
            R"({"join_params":[{"join_type":"Inner","left_column":"{sales.cust_id}","right_column":"{cust.id}"}]})");
  const qor::vector<Definition> u{Named("u", {"x", "y", "z"})};
  // The pairs cross the column order on purpose: a meets z, b meets x, c meets y. The text must
  // keep the two column lists in pair order, not in the order of u's columns.
  const JoinNode compound(Output(Named("t", {"a", "b", "c"}), u), Named("t", {"a", "b", "c"}), u,
                          JoinParams{Param(3, {{0, 2}, {1, 0}, {2, 1}})});
  EXPECT_EQ(Explain(compound),
            R"({"join_params":[{"join_type":"Full","left_column":"{t.a,t.b,t.c}","right_column":"{u.z,u.x,u.y}"}]})");
  const JoinNode none = Node({});
  EXPECT_EQ(Explain(none), R"({"join_params":[]})");
  EXPECT_EQ(none.GetNumOperands(), 1);
  // One operand for the fact and one per join parameter, here 1 + 2.
  EXPECT_EQ(Node({Param(1, {{0, 0}}), Param(2, {{1, 1}})}).GetNumOperands(), 3);
  EXPECT_EQ(none.GetType(), engine::NodeType::kJoin);
}

TEST(JoinNode, EqualityAndHash) {
  // No join parameter: the hash of the eight zero bytes of the count.
  EXPECT_EQ(Node({}).HashCode(), 0xA8C7F832281A39C5ull);
  const JoinNode a = Node({Param(0, {{0, 0}, {1, 1}})});
  // The same parameters over tables with other names and other columns. Equals and HashCode go by
  // the parameters here, so both must agree; EqualsWithDefinition tells the two nodes apart.
  const JoinNode other_definitions(Named("x", {"p", "q", "r", "s"}), Named("y", {"q", "r"}),
                                   qor::vector<Definition>{Named("z", {"s", "t"})},
                                   JoinParams{Param(0, {{0, 0}, {1, 1}})});
  EXPECT_TRUE(a.Equals(other_definitions, false));
  EXPECT_EQ(a.HashCode(), other_definitions.HashCode());
  EXPECT_FALSE(a.EqualsWithDefinition(other_definitions));
  EXPECT_TRUE(a.EqualsWithDefinition(*a.Clone()));
  // Each variant changes one thing: the order of the pairs, the join type, the number of pairs.
  // The order of the pairs is therefore part of a node's identity.
  for (const JoinNode& changed :
       {Node({Param(0, {{1, 1}, {0, 0}})}), Node({Param(1, {{0, 0}, {1, 1}})}), Node({Param(0, {{0, 0}})})}) {
    EXPECT_FALSE(a.Equals(changed, false));
    EXPECT_NE(a.HashCode(), changed.HashCode());
  }
}

TEST(JoinNode, TheOutputDefinitionIsNormalised) {
  engine::ColumnDefinitions columns;
  // Both columns start with the first flag set, but only a with the second. Afterwards neither may
  // be not-null, although the join is Inner, while a keeps its uniqueness.
  columns.emplace_back(engine::ColumnDefinition(qor::basic_string<char>("a"), 1, qor::basic_string<char>("t")), true,
                       true);
  columns.emplace_back(engine::ColumnDefinition(qor::basic_string<char>("b"), 0, qor::basic_string<char>("t")), true,
                       false);
  // The name, the original name and kDistAll are given only so that the checks can see the
  // constructor drop them.
  JoinNode node(Definition(qor::basic_string<char>("named"), qor::basic_string<char>("org"), std::move(columns),
                           Definition::kDistAll),
                Named("sales", {"a"}), qor::vector<Definition>{Named("cust", {"b"})}, JoinParams{Param(0, {{0, 0}})});
  const Definition& out = *node.GetDefinition();
  EXPECT_TRUE(out.GetName().empty());
  EXPECT_TRUE(out.GetOrgName().empty());
  EXPECT_EQ(out.GetDistStyle(), Definition::kDistEven);
  EXPECT_FALSE(out[0].HasNotNull());
  EXPECT_TRUE(out[0].HasUnique());
  EXPECT_FALSE(out[1].HasNotNull());
  EXPECT_FALSE(out[1].HasUnique());
}

std::unique_ptr<qor::zo::MemoryStream> Saved(const JoinNode& node) {
  auto stream = std::make_unique<qor::zo::MemoryStream>();
  node.Save(stream.get());
  // Writing leaves the position at the end; without the rewind a load would start after the last
  // byte.
  stream->seek(0);
  return stream;
}

TEST(JoinNode, SaveAndLoad) {
  JoinNode node = Node({Param(2, {{0, 1}}), Param(1, {{1, 0}, {0, 1}})});
  // The distribution style does not survive a save: the loaded node is back at kEven. It takes no
  // part in comparison or hash either, as the two nodes still count as equal.
  node.SetDistStyle(engine::DistStyle::kAll);
  const auto stream = Saved(node);
  const JoinNode loaded = JoinNode::Load(stream.get());
  EXPECT_TRUE(loaded.EqualsWithDefinition(node));
  EXPECT_EQ(loaded.HashCode(), node.HashCode());
  EXPECT_EQ(loaded.GetDistStyle(), engine::DistStyle::kEven);
  // Through the plan tree's codec of type 12.
  qor::zo::MemoryStream tree_stream;
  engine::BaseNode::Save(node, &tree_stream);
  tree_stream.seek(0);
  const std::unique_ptr<engine::BaseNode> through = engine::BaseNode::Load(&tree_stream);
  EXPECT_TRUE(through->EqualsWithDefinition(node));
  // A node without dimensions saves two zero counts after its definitions.
  const auto empty = Saved(Node({}));
  // The two counts, of definitions and of parameters, take eight bytes each, hence the last
  // sixteen.
  const std::string bytes(empty->GetBuffer()->data(), empty->GetBuffer()->size());
  EXPECT_EQ(bytes.substr(bytes.size() - 16), std::string(16, '\0'));
}

// The body of a node with one dimension whose parameter is written by
// param (definitions as Node's).
std::string ForgedBody(std::uint64_t dimensions, const std::function<void(qor::zo::Stream*)>& param) {
  // The order of the writes is the format JoinNode::Load reads: output definition, fact
  // definition, number of dimensions, their definitions. What param writes comes last and starts
  // with the number of parameters.
  qor::zo::MemoryStream s;
  qor::vector<Definition> rights(dimensions, Named("cust", {"id", "name"}));
  Output(Named("sales", {"cust_id", "amount"}), rights).Save(&s);
  Named("sales", {"cust_id", "amount"}).Save(&s);
  qor::zo::serialization::Save(dimensions, &s);
  for (std::uint64_t i = 0; i < dimensions; ++i) Named("cust", {"id", "name"}).Save(&s);
  param(&s);
  return std::string(s.GetBuffer()->data(), s.GetBuffer()->size());
}

TEST(JoinNode, TheLoaderRefusesWhatItCannotTrust) {
  namespace ser = qor::zo::serialization;
  const auto one = [](std::uint8_t type, std::uint64_t pairs, std::uint16_t left, std::uint16_t right) {
    // Captured by value, since the returned writer runs after the arguments of one are gone.
    return [=](qor::zo::Stream* s) {
      ser::Save(std::uint64_t{1}, s);
      ser::Save(type, s);
      ser::Save(pairs, s);
      // At most four pairs are written whatever the count claims. A claim of 1 << 40 pairs is thus
      // followed by only 16 bytes, and the loader has to refuse it.
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(pairs, 4); ++i) {
        ser::Save(left, s);
        ser::Save(right, s);
      }
    };
  };
  struct Case {
    const char* what;
    std::string body;
    bool refused;
  };
  // Both tables have two columns, so 1 is the last valid index and 2 the first refused one. In the
  // same way type 3 is the last accepted and 4 the first refused.
  const Case cases[] = {
      {"a valid body", ForgedBody(1, one(3, 1, 1, 1)), false},
      {"join type 4", ForgedBody(1, one(4, 1, 0, 0)), true},
      {"left column outside", ForgedBody(1, one(0, 1, 2, 0)), true},
      {"right column outside", ForgedBody(1, one(0, 1, 0, 2)), true},
      {"pair count beyond the bytes", ForgedBody(1, one(0, std::uint64_t{1} << 40, 0, 0)), true},
      {"two definitions, one parameter", ForgedBody(2, one(0, 1, 0, 0)), true},
      {"definition count beyond the bytes",
       ForgedBody(0, [](qor::zo::Stream* s) { ser::Save(std::uint64_t{1} << 50, s); }), true},
  };
  for (const Case& c : cases) {
    qor::zo::MemoryStream s;
    s.write(c.body.data(), c.body.size());
    s.seek(0);
    const auto e = tv_test::Catch([&] { JoinNode::Load(&s); });
    EXPECT_EQ(e.raised, c.refused) << c.what << ": " << e.text;
    if (c.refused) {
      EXPECT_EQ(e.code, tv_test::kBadStream) << c.what;
    }
  }
}

TEST(JoinNode, CostIsTheLargestOperand) {
  const JoinNode node = Node({Param(0, {{0, 0}})});
  // Operands go fact first, then dimensions, as in the output's columns.
  std::vector<engine::CostRecord> operands(2);
  operands[0].rows = 1000;
  operands[0].columns = {10, 20};
  operands[1].rows = 50;
  operands[1].columns = {5};  // one value fewer than its definition's columns
  engine::CostRecord out;
  node.EstimateCost(operands, {}, &out);
  // The larger of 1000 and 50. The column values are joined end to end instead: 10 and 20 from the
  // fact, 5 from the dimension, and 0 for the value the dimension lacks.
  EXPECT_EQ(out.rows, 1000u);
  EXPECT_EQ(std::vector<std::uint64_t>(out.columns.begin(), out.columns.end()),
            (std::vector<std::uint64_t>{10, 20, 5, 0}));
}

// A database holding a fact of fact_rows rows and dimensions of the given
// row counts (int64 key column 0 and a value column).
struct Operands {
  Operands(std::uint64_t fact_rows, std::vector<std::uint64_t> dimension_rows) : db("join_node_checks", "") {
    // The fact's id must come first, as Evaluate takes the operands in that order.
    ids.push_back(Add(fact_rows));
    for (const std::uint64_t rows : dimension_rows) ids.push_back(Add(rows));
  }
  std::uint32_t Add(std::uint64_t rows) {
    auto table = std::make_shared<engine::NormalRelation>(Named("t", {"k", "v"}));
    // Keys run from 0 to rows - 1, so a key occurs once per table and two filled tables always
    // share key 0.
    for (std::uint64_t r = 0; r < rows; ++r) table->Insert(Row({Int(static_cast<std::int64_t>(r)), Int(7)}));
    return db.AddTempRelation(Named("t", {"k", "v"}), table);
  }
  engine::Database db;
  engine::BaseNode::Operands ids;
};

TEST(JoinNode, TheRowFlagDecidesWhetherTheStarJoinRuns) {
  struct Case {
    std::uint64_t fact;
    std::vector<std::uint64_t> dimensions;
    std::vector<std::uint8_t> types;
    bool joined;
  };
  // The outcomes fit a flag that starts as "the fact has rows" and is updated per dimension: Inner
  // needs both sides, Left keeps the flag, Right takes the dimension's side, Full needs either.
  // For {3, {0, 2}, {0, 3}} the empty Inner dimension clears it and the Full one with two rows
  // sets it again, so the join runs.
  const Case cases[] = {
      {3, {0}, {0}, false},      {3, {0}, {1}, true},        {0, {2}, {2}, true}, {0, {0}, {2}, false},
      {3, {0, 2}, {0, 3}, true}, {0, {2, 2}, {1, 1}, false}, {3, {2}, {3}, true}, {0, {0}, {3}, false},
  };
  const engine::Context ctx;
  for (const Case& c : cases) {
    Operands in(c.fact, c.dimensions);
    JoinParams params;
    for (const std::uint8_t t : c.types) params.push_back(Param(t, {{0, 0}}));
    const qor::vector<Definition> rights(c.types.size(), Named("t", {"k", "v"}));
    const JoinNode node(engine::ConcatDefinitions(Named("t", {"k", "v"}), rights, qor::allocator<char>()),
                        Named("t", {"k", "v"}), rights, params);
    const std::uint32_t id = node.Evaluate(ctx, in.ids, -1, &in.db);
    const auto result = in.db.GetConstRelation(id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetKind() == engine::Relation::kJoined, c.joined) << c.fact << " " << c.types.size();
    if (!c.joined) {
      // When the join is skipped, the result is still a relation with all the output columns, just
      // without rows.
      EXPECT_EQ(result->GetNumAllocatedRows(), 0u);
      EXPECT_EQ(result->GetNumColumns(), node.GetDefinition()->GetNumColumns());
    }
  }
}

TEST(JoinNode, UnknownOperandsAreRefused) {
  Operands in(2, {2});
  const JoinNode node = Node({Param(0, {{0, 0}})});
  const engine::Context ctx;
  // Only the second operand is unknown; its id, 99, has to appear in the error text.
  const auto e = tv_test::Catch([&] { node.Evaluate(ctx, {in.ids[0], 99}, -1, &in.db); });
  EXPECT_EQ(e.code, tv_test::kBadStream);
  EXPECT_EQ(e.text, "invalid relation id.99@qor::zo::engine::JoinNode::Evaluate");
  // One operand for a node that needs two fails with a different code from an unknown id.
  EXPECT_EQ(tv_test::Catch([&] { node.Evaluate(ctx, {in.ids[0]}, -1, &in.db); }).code, tv_test::kStdError);
}

TEST(JoinNode, MergeReturnsWhereNoRepairIsNeeded) {
  const engine::Context ctx;
  const tv_test::DataNodes fleet(2, "m");
  const engine::Connections& two = fleet.connections;
  const engine::Connections one = tv::host::Connect({fleet.nodes[0]});
  engine::Database db("merge_checks", "");
  const engine::ResultSetHandles handles(2, 1);
  // One data node; only Inner and Left: nothing to do.
  Node({Param(2, {{0, 0}})}).Merge(ctx, 1, handles, one, &db);
  // The calls that return early are checked by not throwing: no join result exists here, so
  // running the merge's plans would raise, as the last call does.
  Node({Param(0, {{0, 0}}), Param(1, {{0, 0}})}).Merge(ctx, 1, handles, two, &db);
  // A replicated fact.
  JoinNode replicated(Named("out", {"a", "b"}), Named("sales", {"a"}, Definition::kDistAll),
                      qor::vector<Definition>{Named("cust", {"b"})}, JoinParams{Param(3, {{0, 0}})});
  // The fact's kDistAll decides here, even with a Full join over two data nodes.
  replicated.Merge(ctx, 1, handles, two, &db);
  // A Right condition over two data nodes runs the merge's plans, which
  // here find no join result.
  const auto e = tv_test::Catch([&] {
    // One Right condition is enough to need the merge, even after a Left one.
    Node({Param(1, {{0, 0}}), Param(2, {{0, 0}})}).Merge(ctx, 1, handles, two, &db);
  });
  EXPECT_TRUE(e.raised);
  // Only the method's name is looked for, which shows that the error was raised through Merge
  // without fixing the rest of the text.
  EXPECT_NE(e.text.find("qor::zo::engine::JoinNode::Merge"), std::string::npos) << e.text;
}

}  // namespace
