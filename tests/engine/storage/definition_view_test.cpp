#include <gtest/gtest.h>

#include <string>

#include "engine/base/serialization.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/table_definition.h"
#include "engine/storage/view_definition.h"
#include "tests/engine/storage/definition_test_util.h"

namespace {

using namespace tv_test;
using qor::zo::Stream;
using qor::zo::engine::BaseDefinition;
using qor::zo::engine::BaseNode;
using qor::zo::engine::NodeCodec;
using qor::zo::engine::PlanNode;
using qor::zo::engine::PlanTree;
using qor::zo::engine::ViewDefinition;
namespace ser = qor::zo::serialization;

using qor::zo::engine::DistStyle;
using qor::zo::engine::NodeType;
constexpr NodeType kTestType = NodeType::kRelation;
constexpr std::uint8_t kTestCode = qor::zo::engine::CodeOf(kTestType);
int g_live_nodes = 0;

// A node standing in for the real node classes: a parameter, an operand
// count and the definition of its result.
// Body: u32 parameter, i32 operand count, the definition.
class TestNode : public BaseNode {
 public:
  TestNode(std::uint32_t param, int operands, Definition definition)
      : param_(param), operands_(operands), definition_(std::move(definition)) {
    ++g_live_nodes;
  }
  TestNode(const TestNode& other)
      : BaseNode(other), param_(other.param_), operands_(other.operands_), definition_(other.definition_) {
    ++g_live_nodes;
  }
  ~TestNode() override { --g_live_nodes; }

  NodeType GetType() const override { return kTestType; }
  int GetNumOperands() const override { return operands_; }
  std::uint32_t Evaluate(const qor::zo::engine::Context&, const Operands&, std::int32_t,
                         qor::zo::engine::Database*) const override {
    return param_;
  }
  Definition* GetDefinition() const override { return &definition_; }
  DistStyle GetDistStyle() const override { return DistStyle::kEven; }
  void SetDistStyle(DistStyle) override {}
  std::unique_ptr<BaseNode> Clone() const override { return std::make_unique<TestNode>(*this); }
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool) const override { return EqualsWithDefinition(other); }
  std::uint64_t HashCode() const override { return param_; }
  bool EqualsWithDefinition(const BaseNode& other) const override {
    if (other.GetType() != kTestType) return false;
    const auto& o = static_cast<const TestNode&>(other);
    return param_ == o.param_ && operands_ == o.operands_ && definition_ == o.definition_;
  }

  static void SaveBody(const BaseNode& node, Stream* s) {
    const auto& n = static_cast<const TestNode&>(node);
    ser::Save(n.param_, s);
    ser::Save(static_cast<std::int32_t>(n.operands_), s);
    n.definition_.Save(s);
  }
  static std::unique_ptr<BaseNode> LoadBody(Stream* s) {
    const auto param = ser::Load<std::uint32_t>(s);
    const auto operands = ser::Load<std::int32_t>(s);
    return std::make_unique<TestNode>(param, operands, Definition::Load(s));
  }

 private:
  std::uint32_t param_;
  int operands_;
  mutable Definition definition_;
};

const bool kRegistered = [] {
  qor::zo::engine::RegisterNodeCodec(kTestCode, NodeCodec{&TestNode::SaveBody, &TestNode::LoadBody});
  return true;
}();

Definition AbDefinition() {
  return Definition(String("r"), String(), ColumnDefinitions{Column("a"), Column("b", "ob", 2)},
                    CompoundKeys{Key({"a"}, true)});
}

std::unique_ptr<PlanNode> Vertex(std::uint32_t param, Definition d, PlanNode::Children children = {}) {
  const int operands = static_cast<int>(children.size());
  return std::make_unique<PlanNode>(std::make_unique<TestNode>(param, operands, std::move(d)), std::move(children));
}

PlanTree Leaf(std::uint32_t param = 7) { return PlanTree(Vertex(param, AbDefinition())); }

PlanTree Chain() {
  PlanNode::Children children;
  children.push_back(Vertex(1, Definition(String("c"), String(), ColumnDefinitions{Column("c")})));
  return PlanTree(Vertex(9, AbDefinition(), std::move(children)));
}

Definition View(PlanTree tree, const char* text = "select a, b from r") {
  return Definition(String("v"), String("ov"), std::make_unique<ViewDefinition>(String(text), std::move(tree)));
}

Bytes Record(std::uint32_t param, int operands, const Definition& d, std::uint64_t children) {
  Bytes b{kTestCode};
  I32(b, static_cast<std::int32_t>(param));
  I32(b, operands);
  MemoryStream s;
  d.Save(&s);
  const Bytes body = Content(s);
  b.insert(b.end(), body.begin(), body.end());
  U64(b, children);
  return b;
}

TEST(ViewDefinition, AnswersColumnQuestionsThroughThePlanRoot) {
  ASSERT_TRUE(kRegistered);
  const Definition view = View(Leaf());
  EXPECT_EQ(view.GetTableType(), 1);
  const PlanTree& tree = view.GetPlanTree();
  EXPECT_EQ(&tree, &view.GetPlanTree());
  const Definition& root = tree.GetDefinition();
  EXPECT_EQ(&root, tree.GetRoot()->GetNode()->GetDefinition());

  EXPECT_EQ(view.GetNumColumns(), 2);
  EXPECT_EQ(view.GetColumnID(String("b")), 1);
  EXPECT_EQ(view.GetColumnID(String("b"), String("ob")), 1);
  EXPECT_EQ(view.GetColumnIDOrg(String("ob")), 1);
  EXPECT_EQ(&view.GetColumnDefinition(1), &root.GetColumnDefinition(1));
  EXPECT_EQ(view.begin(), root.begin());
  EXPECT_EQ(view.end(), root.end());
  EXPECT_EQ(view.find(String("a")), root.begin());
  EXPECT_EQ(view.find(String("a"), String("x")), root.end());
  EXPECT_EQ(view.findOrg(String("ob")), root.begin() + 1);
  EXPECT_EQ(&view.GetCompoundKeys(), &root.GetCompoundKeys());

  const auto e = Catch([&] { view.GetColumnID(String("q")); });
  EXPECT_EQ(e.code, kNotFound);
  EXPECT_EQ(e.text,
            "column named q was not found@qor::zo::engine::TableDefinition::GetColumnID"
            "@qor::zo::engine::Definition::GetColumnID@qor::zo::engine::ViewDefinition::GetColumnID"
            "@qor::zo::engine::Definition::GetColumnID");
  const auto bad_id = Catch([&] { view.GetColumnDefinition(2); });
  EXPECT_EQ(bad_id.code, kNotFound);
  EXPECT_EQ(bad_id.text.rfind("column not found@qor::zo::engine::TableDefinition::GetColumnDefinition", 0), 0u);

  // A table and a view with equal names, columns and keys are equal.
  EXPECT_EQ(view, Definition(String("v"), String("ov"), ColumnDefinitions{Column("a"), Column("b", "", 2)},
                             CompoundKeys{Key({"a"}, true)}));
}

TEST(ViewDefinition, TakesTheTreeOverAndDestroysIt) {
  const int before = g_live_nodes;
  {
    PlanTree tree = Chain();
    EXPECT_EQ(g_live_nodes, before + 2);
    const ViewDefinition view(String("text"), std::move(tree));
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_EQ(view.GetTableType(), 1);
    EXPECT_EQ(view.GetText(), "text");
    EXPECT_EQ(g_live_nodes, before + 2);
  }
  EXPECT_EQ(g_live_nodes, before);
}

TEST(ViewDefinition, CopiesCloneThePlan) {
  auto source = std::make_unique<Definition>(View(Chain()));
  const Definition copy(*source);
  EXPECT_NE(&copy.GetPlanTree(), &source->GetPlanTree());
  EXPECT_NE(copy.GetPlanTree().GetRoot(), source->GetPlanTree().GetRoot());
  EXPECT_EQ(copy.GetPlanTree(), source->GetPlanTree());
  EXPECT_EQ(copy, *source);
  source->SetName(String("changed"));
  source.reset();
  EXPECT_EQ(copy.GetName(), "v");
  EXPECT_EQ(copy.GetNumColumns(), 2);
  EXPECT_EQ(copy.GetTableType(), 1);
}

TEST(PlanTree, CopyKeepsFlagsAndLinks) {
  PlanNode::Children children;
  children.push_back(std::make_unique<PlanNode>(std::make_unique<TestNode>(1, 0, Definition()), PlanNode::Children(),
                                                std::uint8_t{1}));
  children.push_back(Vertex(2, Definition()));
  const PlanTree tree(Vertex(3, AbDefinition(), std::move(children)));
  const PlanTree copy(tree);
  const PlanNode& root = *copy.GetRoot();
  ASSERT_EQ(root.GetNumChildren(), 2u);
  EXPECT_EQ(root.GetParent(), nullptr);
  EXPECT_EQ(root.GetChild(0).GetNode()->GetNodeFlag(), 1);
  EXPECT_EQ(root.GetChild(1).GetNode()->GetNodeFlag(), 0);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(root.GetChild(i).GetParent(), &root);
    EXPECT_EQ(root.GetChild(i).GetIndex(), i);
  }
  EXPECT_EQ(copy, tree);
  EXPECT_NE(copy, Chain());
  EXPECT_NE(Leaf(1), Leaf(2));
  EXPECT_EQ(PlanTree(), PlanTree());
  EXPECT_NE(PlanTree(), Leaf());

  PlanTree moved(std::move(const_cast<PlanTree&>(copy)));
  EXPECT_EQ(copy.GetRoot(), nullptr);
  EXPECT_EQ(moved, tree);
}

TEST(PlanTree, NullNodeIsRefusedAndTheChildrenAreDestroyed) {
  const int before = g_live_nodes;
  const auto e = Catch([] {
    PlanNode::Children children;
    children.push_back(Vertex(1, Definition()));
    PlanNode node(std::unique_ptr<BaseNode>(), std::move(children));
  });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text, "node_ is null.@qor::zo::engine::PlanNode::PlanNode");
  EXPECT_EQ(g_live_nodes, before);
}

TEST(ViewDefinitionForm, ViewLayoutAndRoundTrip) {
  const Definition view = View(Chain(), "");
  MemoryStream s;
  view.Save(&s);
  Bytes expected;
  Text(expected, "v");
  Text(expected, "ov");
  expected.insert(expected.end(), {0, 1});  // style, kind view
  U64(expected, 0);                         // the empty text
  const Bytes root = Record(9, 1, AbDefinition(), 1);
  const Bytes child = Record(1, 0, Definition(String("c"), String(), ColumnDefinitions{Column("c")}), 0);
  expected.insert(expected.end(), root.begin(), root.end());
  expected.insert(expected.end(), child.begin(), child.end());
  EXPECT_EQ(Content(s), expected);

  s.seek(0);
  const Definition loaded = Definition::Load(&s);
  EXPECT_EQ(s.tell(), s.size());
  EXPECT_EQ(loaded.GetTableType(), 1);
  EXPECT_EQ(loaded, view);
  EXPECT_EQ(loaded.GetPlanTree(), view.GetPlanTree());
  EXPECT_EQ(loaded.GetPlanTree().GetRoot()->GetChild(0).GetParent(), loaded.GetPlanTree().GetRoot());
}

TEST(ViewDefinitionForm, TextRoundTrips) {
  MemoryStream s;
  const ViewDefinition view(String("select a, b from r where a > 1"), Leaf());
  view.Save(&s);
  s.seek(0);
  const auto loaded = ViewDefinition::Load(&s);
  EXPECT_EQ(loaded->GetText(), "select a, b from r where a > 1");
  EXPECT_EQ(loaded->GetPlanTree(), view.GetPlanTree());
}

Bytes ViewBytes() {
  MemoryStream s;
  View(Chain()).Save(&s);
  return Content(s);
}

TEST(ViewDefinitionForm, TruncatedStreamsAreRefused) {
  ExpectEveryPrefixRefused(ViewBytes(), [](MemoryStream* s) { Definition::Load(s); });
}

TEST(PlanTreeForm, ForgedStreamsAreRefused) {
  const Bytes leaf = Record(7, 0, AbDefinition(), 0);
  auto with = [&](std::size_t offset, Bytes bytes) {
    Bytes b = leaf;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    return b;
  };
  const std::size_t count_at = leaf.size() - 8;
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
  };
  const std::string base_load = "@qor::zo::engine::BaseNode::Load@qor::zo::engine::PlanNode::Load";
  const std::string tree_load = "@qor::zo::serialization::Load@qor::zo::engine::PlanTree::Load";
  const Case cases[] = {
      {"type code 20", with(0, {20}), "invalid plan node type." + base_load + tree_load},
      {"type code 255", with(0, {255}), "invalid plan node type." + base_load + tree_load},
      {"child count beyond the stream", with(count_at, {1}),
       "element count exceeds the stream.@qor::zo::engine::PlanNode::Load" + tree_load},
  };
  for (const Case& c : cases) {
    MemoryStream s = Over(c.bytes);
    const auto e = Catch([&] { PlanTree::Load(&s); });
    EXPECT_EQ(e.code, kBadStream) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
  }

  // A child where the node takes no operand.
  Bytes extra = with(count_at, {1});
  extra.insert(extra.end(), leaf.begin(), leaf.end());
  MemoryStream s = Over(extra);
  const auto e = Catch([&] { PlanTree::Load(&s); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text, "child count differs from the node's operand count.@qor::zo::engine::PlanNode::Load" + tree_load);
}

TEST(PlanTreeForm, DeepNestingIsRefused) {
  const int before = g_live_nodes;
  auto chain = [](int depth) {
    Bytes b;
    const Definition d;
    for (int i = 0; i < depth; ++i) {
      const Bytes r = Record(0, i + 1 < depth ? 1 : 0, d, i + 1 < depth ? 1 : 0);
      b.insert(b.end(), r.begin(), r.end());
    }
    return b;
  };
  MemoryStream ok = Over(chain(1024));
  EXPECT_NE(PlanTree::Load(&ok).GetRoot(), nullptr);
  MemoryStream deep = Over(chain(1025));
  const auto e = Catch([&] { PlanTree::Load(&deep); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text.rfind("plan nested too deeply.@qor::zo::engine::PlanNode::Load@qor::zo::serialization::Load", 0),
            0u);
  EXPECT_EQ(g_live_nodes, before);
}

TEST(PlanTreeForm, SaveErrors) {
  MemoryStream s;
  const auto no_root = Catch([&] { PlanTree().Save(&s); });
  EXPECT_EQ(no_root.code, kStdError);
  EXPECT_EQ(no_root.text, "saved ptr is null.@qor::zo::serialization::Save@qor::zo::engine::PlanTree::Save");

  auto vertex = Vertex(1, Definition());
  const PlanNode taken(std::move(*vertex));
  const PlanTree emptied(std::move(vertex));
  const auto no_node = Catch([&] { emptied.Save(&s); });
  EXPECT_EQ(no_node.code, kBadStream);
  EXPECT_EQ(no_node.text,
            "value.node_ is null.@qor::zo::engine::PlanNode::Save@qor::zo::serialization::Save"
            "@qor::zo::engine::PlanTree::Save");

  const auto null_stream = Catch([] { Leaf().Save(nullptr); });
  EXPECT_EQ(null_stream.code, kBadStream);
  EXPECT_EQ(null_stream.text,
            "stream is null.@qor::zo::engine::PlanNode::Save@qor::zo::serialization::Save"
            "@qor::zo::engine::PlanTree::Save");

  const auto view_null = Catch([] { ViewDefinition(String("v"), Leaf()).Save(nullptr); });
  EXPECT_EQ(view_null.text, "stream is null.@qor::zo::engine::ViewDefinition::Save");
  EXPECT_EQ(Catch([] { ViewDefinition::Load(nullptr); }).text, "stream is null.@qor::zo::engine::ViewDefinition::Load");
}

}  // namespace
