/*
 * Builds small trees by hand and checks what must survive a walk, a copy, a save and load, an
 * explain, a cost estimate and a view expansion. Walk turns a tree into its list of node types in
 * visiting order, which the walk, copy and view tests compare with literal lists. Refusals by the
 * loader and the view expansion go through Catch, which gives the error's code and text as values.
 * The tests share no trees, so each can run alone.
 */
#include "engine/plan/plan_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/view_definition.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/definition_test_util.h"

namespace {

using namespace tv_test;
using qor::zo::engine::CostMemo;
using qor::zo::engine::CostRecord;
using qor::zo::engine::GetNodeTypeName;
using qor::zo::engine::NodeType;
using qor::zo::engine::RelationStatisticsMap;
using qor::zo::engine::ViewDefinition;
using qor::zo::engine::ViewNode;

// Projection(Probe(Relation A, Relation B)).
PlanTree Sample() {
  return PlanTree(
      Proj({1, 0}, Named("p", {"y", "x"}), Probe(5, Kids(Rel(1, Named("A", {"x", "y"})), Rel(2, Named("B", {"z"}))))));
}

// Children come before their parent, operands in order. Types alone do not tell two relations
// apart, so the iterator test also compares addresses.
std::vector<NodeType> Walk(const PlanNode& root) {
  std::vector<NodeType> order;
  for (const PlanNode& v : root) order.push_back(v.GetNodeType());
  return order;
}

TEST(NodeTypeName, TableAndRefusals) {
  const std::vector<std::pair<int, const char*>> names = {
      {0, "CreateTable"},   {2, "Relation"},     {5, "Selection"},       {11, "Extention"},
      {13, "Broadcasting"}, {18, "Materialize"}, {19, "CreateTempTable"}};
  for (const auto& [code, name] : names) EXPECT_STREQ(GetNodeTypeName(static_cast<std::uint8_t>(code)), name);
  // 20 is the first code past the last name, 19, and 255 the largest a byte holds.
  for (const int code : {20, 255}) {
    try {
      GetNodeTypeName(static_cast<std::uint8_t>(code));
      ADD_FAILURE() << code;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid plan type.");
    }
  }
}

TEST(PlanIterator, PostOrderForwardAndBack) {
  const PlanTree tree = Sample();
  const PlanNode& root = *tree.GetRoot();
  EXPECT_EQ(Walk(root),
            (std::vector<NodeType>{NodeType::kRelation, NodeType::kRelation, NodeType::kJoin, NodeType::kProjection}));
  // A walk of an inner subtree ends at its root, though it has a parent.
  const PlanNode& probe = root.GetChild(0);
  EXPECT_EQ(Walk(probe), (std::vector<NodeType>{NodeType::kRelation, NodeType::kRelation, NodeType::kJoin}));
  const PlanNode& a = probe.GetChild(0);
  EXPECT_EQ(Walk(a), (std::vector<NodeType>{NodeType::kRelation}));

  auto it = probe.end();
  --it;
  EXPECT_EQ(it.Get(), &probe);  // from the end to the root of the walk
  --it;
  EXPECT_EQ(it.Get(), &probe.GetChild(1));  // last child
  --it;
  EXPECT_EQ(it.Get(), &a);  // the leaf before it
  --it;
  EXPECT_EQ(it.Get(), &a);  // the first leaf of the tree stays
  auto post = it++;
  EXPECT_EQ(post.Get(), &a);
  EXPECT_EQ(it.Get(), &probe.GetChild(1));

  // A tree without a root gives an empty range, so a loop over it ends at once.
  EXPECT_TRUE(PlanTree().begin() == PlanTree().end());
}

TEST(PlanCopy, KeepsFlagsLinksAndIsIndependent) {
  // On the heap so that it can be destroyed before the copy is walked; a copy sharing vertices
  // with it would not survive that.
  auto source = std::make_unique<PlanTree>(Sample());
  // Set on an inner vertex, so the copy has to carry flags below the root while the root's own
  // stays 0.
  const_cast<BaseNode*>(source->GetRoot()->GetChild(0).GetNode())->SetNodeFlag(1);
  const PlanTree copy(*source);
  EXPECT_TRUE(copy == *source);
  const PlanNode& probe = copy.GetRoot()->GetChild(0);
  EXPECT_EQ(probe.GetNodeFlag(), 1);
  EXPECT_EQ(copy.GetRoot()->GetNodeFlag(), 0);
  EXPECT_EQ(probe.GetParent(), copy.GetRoot());
  EXPECT_EQ(probe.GetChild(1).GetIndex(), 1u);
  EXPECT_EQ(probe.GetChild(1).GetParent(), &probe);
  // An inner clone has no parent.
  const auto inner = source->GetRoot()->GetChild(0).Clone();
  EXPECT_EQ(inner->GetParent(), nullptr);
  EXPECT_EQ(inner->GetNodeFlag(), 1);
  source.reset();
  EXPECT_EQ(Walk(*copy.GetRoot()),
            (std::vector<NodeType>{NodeType::kRelation, NodeType::kRelation, NodeType::kJoin, NodeType::kProjection}));
  // Self move-assignment keeps the vertex whole.
  PlanNode& root = *const_cast<PlanTree&>(copy).GetRoot();
  // A move that cleared its target first would lose the children it is about to take.
  root = std::move(root);
  EXPECT_EQ(Walk(root),
            (std::vector<NodeType>{NodeType::kRelation, NodeType::kRelation, NodeType::kJoin, NodeType::kProjection}));
  EXPECT_EQ(root.GetChild(0).GetParent(), &root);
}

TEST(PlanHash, MixingAndEquality) {
  // With a probe hash of 0 the mixing alone is left: 3937 is 127 * 31, and the value with a second
  // vertex on top is 3937 * 31 = 122047. Changing the mixing breaks these two numbers.
  EXPECT_EQ(Probe(0)->HashCode(), 3937u);
  EXPECT_EQ(Vertex(std::make_unique<qor::zo::engine::RenameNode>(Definition()), Kids(Probe(0)))->HashCode(), 122047u);

  // Only the definitions differ: equal subtrees, unequal trees.
  const PlanTree a(Proj({0}, Named("p", {"x"}), Rel(1, Named("A", {"x"}))));
  const PlanTree b(Proj({0}, Named("q", {"x"}), Rel(1, Named("B", {"x"}))));
  EXPECT_TRUE(a.GetRoot()->Equals(*b.GetRoot(), true));
  // Equal subtrees must hash alike, so the hash cannot depend on the names p, q, A and B.
  EXPECT_EQ(a.GetRoot()->HashCode(), b.GetRoot()->HashCode());
  EXPECT_TRUE(a != b);

  // Swapped children differ unless the subtrees are equal.
  const auto ab = Probe(9, Kids(Probe(1), Probe(2)));
  const auto ba = Probe(9, Kids(Probe(2), Probe(1)));
  EXPECT_FALSE(ab->Equals(*ba, false));
  EXPECT_TRUE(Probe(9, Kids(Probe(1), Probe(1)))->Equals(*Probe(9, Kids(Probe(1), Probe(1))), false));

  // A longer post-order sequence is unequal.
  const PlanTree one(Probe(1));
  // Its walk is the leaf Probe(1) and then the root, so the whole walk of one is a prefix of it;
  // comparing nodes in pairs without the lengths would call them equal.
  const PlanTree two(Probe(1, Kids(Probe(1))));
  EXPECT_FALSE(one == two);
  EXPECT_TRUE(one == PlanTree(one));
}

TEST(PlanStream, RoundTripAndLayout) {
  const PlanTree tree(Proj({0, 1}, Named("p", {"x", "y"}), Rel(7, Named("A", {"x", "y"}))));
  // The flag is not restored from the stream: the loaded root has 0, yet the trees compare equal,
  // so tree equality leaves the flag out.
  const_cast<BaseNode*>(tree.GetRoot()->GetNode())->SetNodeFlag(1);
  MemoryStream stream;
  tree.Save(&stream);
  const Bytes bytes = Content(stream);

  // The definition's bytes come from saving an equal one alone, which keeps this check free of the
  // definition's own format.
  MemoryStream body;
  Named("p", {"x", "y"}).Save(&body);
  Bytes expected{4};
  const Bytes definition = Content(body);
  expected.insert(expected.end(), definition.begin(), definition.end());
  for (const unsigned char b : {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}) expected.push_back(b);     // count 2, ids 0 and 1
  for (const unsigned char b : {1, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 0}) expected.push_back(b);  // 1 child; Relation 7
  // Without this the range below could run past the end. Bytes after the relation's id are covered
  // by the load alone.
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);

  MemoryStream in = Over(bytes);
  const PlanTree loaded = PlanTree::Load(&in);
  EXPECT_TRUE(loaded == tree);
  EXPECT_EQ(loaded.GetRoot()->HashCode(), tree.GetRoot()->HashCode());
  EXPECT_EQ(loaded.GetRoot()->GetNodeFlag(), 0);
  // The load stops exactly at the tree's end, so more data could follow it in one stream.
  EXPECT_EQ(in.tell(), bytes.size());
}

TEST(PlanStream, ForgedStreamsAreRefused) {
  const PlanTree tree(Proj({0}, Named("p", {"x"}), Rel(7, Named("A", {"x"}))));
  MemoryStream stream;
  tree.Save(&stream);
  const Bytes good = Content(stream);
  // Each proper prefix, from no bytes to all but the last, must raise an error; which one is left
  // open.
  for (std::size_t n = 0; n < good.size(); ++n) {
    MemoryStream s = Over(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_TRUE(Catch([&] { PlanTree::Load(&s); }).raised) << n;
  }
  Bytes bad_type = good;
  bad_type[0] = 20;
  Bytes unbuilt = good;
  unbuilt[0] = 8;  // a type whose node class has no codec here
  for (const Bytes& b : {bad_type, unbuilt}) {
    MemoryStream s = Over(b);
    const auto e = Catch([&] { PlanTree::Load(&s); });
    EXPECT_EQ(e.code, kBadStream) << e.text;
  }
}

TEST(PlanExplain, EnvelopeAndColumnNames) {
  // Id 1 picks y of the input, shown with its table as A.y. Id 5 is past the input's two columns
  // and gives an empty name, not an error. The projection's own name q does not appear.
  const PlanTree tree(Proj({1, 5}, Named("p", {"y", "q"}), Rel(3, Named("A", {"x", "y"}))));
  EXPECT_EQ(tree.ToJson().serialize(), R"({"nodetype":"Projection","param":{"columns":["A.y",""]},)"
                                       R"("subnodes":[{"nodetype":"Relation","param":{"name":"A","rel_id":3}}]})");
  // Outside a vertex a node has no operand list.
  const qor::zo::engine::ProjectionNode alone(Definition(), qor::vector<std::uint16_t>{0});
  EXPECT_EQ(alone.ToJson().serialize(), R"({"columns":[""]})");
  const auto three = Probe(1, Kids(Probe(2), Probe(3, Kids(Probe(4))), Probe(5)));
  const picojson::value json = three->ToJson();
  const auto& subnodes = json.get("subnodes").get<picojson::array>();
  // Asserted because the lines below index the array. A leaf has no subnodes key at all, rather
  // than an empty array.
  ASSERT_EQ(subnodes.size(), 3u);
  EXPECT_FALSE(subnodes[0].contains("subnodes"));
  EXPECT_EQ(subnodes[1].get("subnodes").get<picojson::array>().size(), 1u);
}

TEST(PlanCost, ProjectionOfStatisticsMemoAndShortStack) {
  RelationStatisticsMap statistics;
  statistics[7].rows = 100;
  statistics[7].columns = {10, 20, 30};
  // Ids {2, 0} pick 30 and 10 from {10, 20, 30}, while the row count passes through unchanged. The
  // memo then holds one entry for each of the two vertices.
  const auto plan = Proj({2, 0}, Named("p", {"c", "a"}), Rel(7, Named("A", {"a", "b", "c"})));
  CostMemo memo;
  CostRecord out;
  plan->EstimateCost(statistics, &memo, &out);
  EXPECT_EQ(out.rows, 100u);
  EXPECT_EQ(std::vector<std::uint64_t>(out.columns.begin(), out.columns.end()), (std::vector<std::uint64_t>{30, 10}));
  EXPECT_EQ(memo.size(), 2u);
  // The memo answers a second call even after the statistics are gone.
  CostRecord again;
  plan->EstimateCost(RelationStatisticsMap(), &memo, &again);
  EXPECT_EQ(again.rows, 100u);
  // No output: nothing is visited.
  CostMemo untouched;
  plan->EstimateCost(statistics, &untouched, nullptr);
  EXPECT_TRUE(untouched.empty());
  // A Relation without statistics gives a fresh record, passed on.
  CostRecord fresh;
  // Id 8 is missing from the statistics, and the null memo shows that an estimate works without
  // one.
  Proj({0}, Named("p", {"a"}), Rel(8, Named("B", {"a"})))->EstimateCost(statistics, nullptr, &fresh);
  EXPECT_EQ(fresh.rows, 0u);
}

// The plan is taken by value and moved into the view, so a caller that still needs its tree passes
// a copy.
Definition ViewOf(const char* name, PlanTree plan) {
  auto view = std::make_unique<ViewDefinition>(qor::basic_string<char>("select"), std::move(plan));
  return Definition(qor::basic_string<char>(name), qor::basic_string<char>(name), std::move(view));
}

TEST(ViewExpansion, NestedViewsAndSelfReference) {
  const PlanTree w(Proj({0}, Named("w", {"x"}), Rel(1, Named("t", {"x"}))));
  const PlanTree v(Vertex(std::make_unique<ViewNode>(40, ViewOf("w", PlanTree(w)))));
  // Expansion replaces view 41 by v's plan, which is view 40, and that by w's plan,
  // Projection(Relation). With the outer projection this leaves three vertices and none for the
  // views themselves.
  const auto plan = Proj({0}, Named("p", {"x"}), Vertex(std::make_unique<ViewNode>(41, ViewOf("v", PlanTree(v)))));
  EXPECT_TRUE(plan->HasViewNode());
  const auto expanded = plan->ExpandViewNode();
  EXPECT_EQ(Walk(*expanded),
            (std::vector<NodeType>{NodeType::kRelation, NodeType::kProjection, NodeType::kProjection}));
  EXPECT_FALSE(expanded->HasViewNode());
  // Without views, expansion is a plain copy.
  const PlanTree plain(w);
  EXPECT_TRUE(PlanTree(plain.GetRoot()->ExpandViewNode()) == plain);

  // A view whose plan reads the view itself.
  const PlanTree inner(Vertex(std::make_unique<ViewNode>(42, ViewOf("loop", PlanTree(w)))));
  const auto looping = Vertex(std::make_unique<ViewNode>(42, ViewOf("loop", PlanTree(inner))));
  const auto e = Catch([&] { looping->ExpandViewNode(); });
  EXPECT_EQ(e.code, kBadStream);
  // rfind from position 0 is a prefix test: more text may follow the message.
  EXPECT_EQ(e.text.rfind("view [loop] refers to itself.", 0), 0u) << e.text;
  // A View node over a table definition.
  const auto table_view = Vertex(std::make_unique<ViewNode>(43, Named("t", {"x"})));
  EXPECT_EQ(Catch([&] { table_view->ExpandViewNode(); }).code, static_cast<int>(0x80003704u));
}

}  // namespace
