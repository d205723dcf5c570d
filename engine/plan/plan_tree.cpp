/*
 * Holds a query plan as a tree in which each vertex owns one node object and its child vertices.
 * Besides ownership there are plain back pointers: a child knows its parent and its index, and a
 * node object sees its vertex's child list as its operands. Link sets them after construction and
 * after moves; the post-order iterator, and with it tree comparison and the view search, depends
 * on them. Saving and loading recurse from a vertex into its children under a depth limit, while
 * ToJson uses a work list. The last part lets view definitions hold trees through an access
 * object.
 */
#include "engine/plan/plan_tree.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/view_definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The smallest node record: the type code and the child count.
constexpr std::size_t kMinRecordBytes = 9;

// Indexed by type code, so the order must follow the codes: OrderBy, code 10, is the eleventh
// entry.
constexpr const char* kTypeNames[kNumNodeTypes] = {
    "CreateTable", "CreateView",      "Relation",    "View",    "Projection",  "Selection",      "DropTable",
    "DropView",    "Aggregation",     "WindowOrder", "OrderBy", "Extention",   "Join",           "Broadcasting",
    "Deletion",    "AdjustRightJoin", "Top",         "Rename",  "Materialize", "CreateTempTable"};

// Writes an owned vertex without any marker for null; a null pointer is therefore an error and not
// a stored state.
void SaveOwned(const std::unique_ptr<PlanNode>& value, Stream* stream) {
  try {
    if (!value) serialization::detail::ThrowNullPointer();
    PlanNode::Save(*value, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

// Records nest no deeper than serialization::detail::kMaxLoadDepth on
// loading, nested view plans included.
struct PlanDepthTag {};
// One guard lives in each active PlanNode::Load call, so the guards alive at once measure the
// nesting.
struct DepthGuard : serialization::detail::LoadDepthGuard<PlanDepthTag> {
  DepthGuard() : LoadDepthGuard("plan nested too deeply.") {}
};

}  // namespace

const char* GetNodeTypeName(std::uint8_t code) {
  if (code >= kNumNodeTypes) throw std::out_of_range("invalid plan type.");
  return kTypeNames[code];
}

// --- BaseNode ---------------------------------------------------------------

BaseNode::~BaseNode() = default;

// By default there is nothing to do after the data nodes have evaluated the node; types that need
// a step across them override this, as OrderByNode does.
void BaseNode::Merge(const Context&, std::uint32_t, const ResultSetHandles&, const Connections&, Database*) const {}

// The default passes the cost of the first operand on. Without operands or without an output
// nothing is written, so the caller's record keeps what it held.
void BaseNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                            CostRecord* output) const {
  if (operands.empty() || output == nullptr || output == &operands[0]) return;
  *output = operands[0];
}

void BaseNode::PrepareOwnNode(const Context&, const Connections&) {}

// Builds table name, dot, column name from the definition of child number operand, for example
// "t.a". The result is empty when the node has no vertex, the child is absent or the column is out
// of range, so explaining a detached node does not fail.
qor::basic_string<char> BaseNode::ColumnName(std::uint16_t column, std::size_t operand) const {
  try {
    qor::basic_string<char> name;
    if (operands_ == nullptr || operand >= operands_->size() || !(*operands_)[operand]) return name;
    const Definition& definition = (*operands_)[operand]->GetDefinition();
    if (column >= definition.GetNumColumns()) return name;
    const ColumnDefinition& c = definition[column];
    name.append(c.GetTableName().data(), c.GetTableName().size());
    name.push_back('.');
    name.append(c.GetName().data(), c.GetName().size());
    return name;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::ColumnName");
  }
}

// --- iterator -----------------------------------------------------------------

template <class Vertex>
Vertex* PostOrderIterator<Vertex>::LeftmostLeaf(Vertex* vertex) {
  while (vertex != nullptr && vertex->GetNumChildren() > 0) vertex = &vertex->GetChild(0);
  return vertex;
}

// Moves on in post-order: to the leftmost leaf below the next sibling, or to the parent after the
// last sibling. For a root J with children A and B, where A has the child R, the order is R, A, B,
// J. The end is a null current_, and advancing from there changes nothing.
template <class Vertex>
PostOrderIterator<Vertex>& PostOrderIterator<Vertex>::operator++() {
  if (root_ == nullptr || current_ == nullptr) return *this;
  Vertex* parent = current_->GetParent();
  // The root is tested before its parent is used, so a walk over a subtree ends at that subtree's
  // root and does not climb out of it.
  if (current_ == root_ || parent == nullptr) {
    current_ = nullptr;
  } else if (current_->GetIndex() + 1 < parent->GetNumChildren()) {
    current_ = LeftmostLeaf(&parent->GetChild(current_->GetIndex() + 1));
  } else {
    current_ = parent;
  }
  return *this;
}

// The reverse order: from the end to the root, from a vertex to its last child, and from a leaf to
// the previous sibling of the nearest vertex on its way up that has one. In the tree J(A(R), B)
// this gives J, B, A, R.
template <class Vertex>
PostOrderIterator<Vertex>& PostOrderIterator<Vertex>::operator--() {
  if (root_ == nullptr) return *this;
  if (current_ == nullptr) {
    current_ = root_;
  } else if (current_->GetNumChildren() > 0) {
    current_ = &current_->GetChild(current_->GetNumChildren() - 1);
  } else {
    // From the first leaf of a whole tree the loop runs up to the top without finding an earlier
    // sibling, and the iterator stays where it is.
    for (Vertex* v = current_; v->GetParent() != nullptr; v = v->GetParent()) {
      if (v->GetIndex() != 0) {
        current_ = &v->GetParent()->GetChild(v->GetIndex() - 1);
        break;
      }
    }
  }
  return *this;
}

// The member templates are defined in this source file, so other files can link against them only
// through this instantiation.
template class PostOrderIterator<const PlanNode>;

// --- PlanNode -------------------------------------------------------------------

PlanNode::PlanNode(std::unique_ptr<BaseNode> node, Children children)
    : node_(std::move(node)), children_(std::move(children)) {
  try {
    // GetNodeType and the flag constructor use node_ without a test and rely on this check. Only a
    // vertex that has been moved from is left without a node.
    if (!node_) throw Exception(error::kBadState, "node_ is null.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::PlanNode");
  }
  Link();
}

// The delegated constructor has already refused a null node, so the flag can be set directly. It
// is stored in the node object and moves with it.
PlanNode::PlanNode(std::unique_ptr<BaseNode> node, Children children, std::uint8_t flag)
    : PlanNode(std::move(node), std::move(children)) {
  node_->SetNodeFlag(flag);
}

// The children and the node still point at the old vertex after the move, so Link must direct them
// to this one. The place under a parent is not taken over; the parent's own Link sets it.
PlanNode::PlanNode(PlanNode&& other) noexcept : node_(std::move(other.node_)), children_(std::move(other.children_)) {
  other.children_.clear();
  Link();
}

PlanNode& PlanNode::operator=(PlanNode&& other) noexcept {
  if (this != &other) {
    node_ = std::move(other.node_);
    // The new children are taken out before the old ones are destroyed, so other may even lie
    // inside the subtree being replaced. The old children end up in taken and die at the end of
    // the block.
    Children taken(std::move(other.children_));
    other.children_.clear();
    children_.swap(taken);
  }
  // Neither parent_ nor index_ is assigned here: the vertex stays where it is in its tree and only
  // its content changes.
  Link();
  return *this;
}

PlanNode::~PlanNode() {
  // Children first, then the node.
  children_.clear();
  // The node goes while children_ still exists, so its operand pointer refers to a live, empty
  // list until the end.
  node_.reset();
}

// Must run whenever the child list or the address of the vertex changes, or the iterator and
// ColumnName would follow stale pointers. Null entries, as left by a taken child, are skipped.
void PlanNode::Link() {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]) {
      children_[i]->parent_ = this;
      children_[i]->index_ = i;
    }
  }
  if (node_) node_->operands_ = &children_;
}

NodeType PlanNode::GetNodeType() const { return node_->GetType(); }

// Separates two failures: a vertex whose node has been moved away, and a node that has no
// definition.
const Definition& PlanNode::GetDefinition() const {
  try {
    if (!node_) throw Exception(error::kBadState, "node_ is null.");
    const Definition* definition = node_->GetDefinition();
    if (definition == nullptr) throw Exception(error::kBadState, "plan node holds no definition.");
    return *definition;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::GetDefinition");
  }
}

bool PlanNode::HasViewNode() const {
  try {
    for (const PlanNode& vertex : *this) {
      if (vertex.GetNodeType() == NodeType::kView) return true;
    }
    return false;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::HasViewNode");
  }
}

// A record is the node, a 64-bit child count and then the child records in order. Parent and index
// are not written, since building the vertices again restores them.
void PlanNode::Save(const PlanNode& value, Stream* stream) {
  try {
    if (!value.node_) throw Exception(error::kBadState, "value.node_ is null.");
    serialization::detail::CheckStream(stream);
    BaseNode::Save(*value.node_, stream);
    serialization::Save(static_cast<std::uint64_t>(value.children_.size()), stream);
    for (const auto& child : value.children_) SaveOwned(child, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Save");
  }
}

std::unique_ptr<PlanNode> PlanNode::Load(Stream* stream) {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    // Taken before the node is read, because a view node can load a whole plan of its own, and
    // that nesting has to count as well.
    DepthGuard depth;
    std::unique_ptr<BaseNode> node = BaseNode::Load(stream);
    Children children{qor::allocator<std::unique_ptr<PlanNode>>(stream->GetAllocator().heap())};
    // Passes the least size of a child record, 9 bytes, so the count can be held against the
    // input: 45 remaining bytes cannot contain more than five children.
    const auto count = ser::detail::LoadElementCount(stream, kMinRecordBytes, children.max_size());
    // Evaluation takes one operand from each child.
    if (count != static_cast<std::uint64_t>(node->GetNumOperands()))
      ser::detail::ThrowBadStream("child count differs from the node's operand count.");
    // Reserved only after the count has matched the node's operand count, so a count read from the
    // stream does not by itself decide the allocation.
    children.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      try {
        children.push_back(Load(stream));
      } catch (...) {
        RethrowWithTrail(ser::detail::kLoadName);
      }
    }
    return std::make_unique<PlanNode>(std::move(node), std::move(children));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Load");
  }
}

picojson::value PlanNode::ToJson() const {
  try {
    picojson::value result{picojson::object()};
    // Pairs each vertex with the JSON object waiting to be filled for it. The explicit list
    // replaces recursion, so a deep tree does not use up the call stack.
    std::vector<std::pair<const PlanNode*, picojson::value*>> pending{{this, &result}};
    while (!pending.empty()) {
      auto [vertex, target] = pending.back();
      pending.pop_back();
      picojson::object& object = target->get<picojson::object>();
      object["nodetype"] = picojson::value(GetNodeTypeName(vertex->GetNodeType()));
      object["param"] = vertex->node_->ToJson();
      // A leaf gets no "subnodes" entry at all, rather than an empty array.
      if (vertex->children_.empty()) continue;
      picojson::array subnodes(vertex->children_.size(), picojson::value(picojson::object()));
      object["subnodes"] = picojson::value(std::move(subnodes));
      // Fetched after the array has been moved into the object, and the array is not resized
      // afterwards, so the element addresses put on the list stay valid. Children are expanded
      // last to first, but each fills its own slot and the output keeps their order.
      picojson::array& placed = object["subnodes"].get<picojson::array>();
      for (std::size_t i = 0; i < vertex->children_.size(); ++i)
        pending.emplace_back(vertex->children_[i].get(), &placed[i]);
    }
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::ToJson");
  }
}

// --- PlanTree -------------------------------------------------------------------

PlanTree::PlanTree() = default;

PlanTree::PlanTree(std::unique_ptr<PlanNode> root) : root_(std::move(root)) {}

PlanTree::PlanTree(const PlanTree& other) : PlanTree() { *this = other; }

PlanTree& PlanTree::operator=(const PlanTree& other) {
  try {
    std::unique_ptr<PlanNode> copy;
    // The copy is complete before root_ changes, so a failing Clone leaves this tree as it was,
    // and assigning a tree to itself works. An empty source makes this tree empty.
    if (other.root_) copy = other.root_->Clone();
    root_.swap(copy);  // the old root goes last
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanTree::operator=");
  }
}

PlanTree::PlanTree(PlanTree&& other) noexcept : root_(std::move(other.root_)) {}

PlanTree& PlanTree::operator=(PlanTree&& other) noexcept {
  if (this != &other) {
    // Leaves other without a root; the old root of this tree is destroyed when taken goes out of
    // scope, after the new one is in place.
    std::unique_ptr<PlanNode> taken(std::move(other.root_));
    root_.swap(taken);
  }
  return *this;
}

PlanTree::~PlanTree() = default;

const Definition& PlanTree::GetDefinition() const {
  if (!root_) throw Exception(error::kBadState, "plan tree has no root.");
  return root_->GetDefinition();
}

picojson::value PlanTree::ToJson() const {
  if (!root_) throw Exception(error::kBadState, "plan tree has no root.");
  return root_->ToJson();
}

void PlanTree::Save(Stream* stream) const {
  try {
    // An empty tree cannot be stored: SaveOwned raises the null pointer error for it.
    SaveOwned(root_, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanTree::Save");
  }
}

PlanTree PlanTree::Load(Stream* stream) {
  try {
    std::unique_ptr<PlanNode> root;
    try {
      root = PlanNode::Load(stream);
    } catch (...) {
      // Adds the trail entry for the owned root, the counterpart of the one SaveOwned adds when
      // writing.
      RethrowWithTrail(serialization::detail::kLoadName);
    }
    return PlanTree(std::move(root));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanTree::Load");
  }
}

bool operator==(const PlanTree& a, const PlanTree& b) {
  try {
    // Two empty trees are equal, and an empty tree differs from one with a root.
    if (!a.GetRoot() || !b.GetRoot()) return !a.GetRoot() && !b.GetRoot();
    auto left = a.begin();
    auto right = b.begin();
    // Walks both trees in step, children before parents, and stops at the first pair of nodes that
    // differs.
    for (; left != a.end() && right != b.end(); ++left, ++right) {
      if (!left->GetNode()->EqualsWithDefinition(*right->GetNode())) return false;
    }
    // Both walks must end together: a tree of three vertices is not equal to one of four that
    // starts with the same three.
    return left == a.end() && right == b.end();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::operator==");
  }
}

namespace {

// The trees views hold, on the global heap as PlanTree's own copies.
class ViewPlanTrees final : public PlanTreeAccess {
 public:
  // Trees handed out by Take, Copy and Load belong to the caller and come from new, so they have
  // to be given back through Destroy.
  PlanTree* Take(PlanTree&& tree) const override { return new PlanTree(std::move(tree)); }
  PlanTree* Copy(const PlanTree& tree) const override { return new PlanTree(tree); }
  void Destroy(PlanTree* tree) const noexcept override { delete tree; }
  void Save(const PlanTree& tree, Stream* stream) const override { tree.Save(stream); }
  PlanTree* Load(Stream* stream) const override { return new PlanTree(PlanTree::Load(stream)); }
  const Definition& GetDefinition(const PlanTree& tree) const override { return tree.GetDefinition(); }
};

// Initialized at compile time, so its address can be installed during static initialization,
// whatever the order of the source files.
constinit const ViewPlanTrees kViewPlanTrees;

}  // namespace

// Only the pointer is handed over; the object has static storage and outlives the call.
void InstallPlanTreeAccess() noexcept { SetPlanTreeAccess(&kViewPlanTrees); }

}  // namespace qor::zo::engine
