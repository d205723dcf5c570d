#include "engine/plan/plan_tree.h"

#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Records nest no deeper than this on loading, so that a forged stream
// cannot exhaust the stack.
constexpr std::size_t kMaxLoadDepth = 1024;
// The smallest node record: the type code and the child count.
constexpr std::size_t kMinRecordBytes = 9;

NodeCodec g_codecs[kNumNodeTypes];

void SaveOwned(const std::unique_ptr<PlanNode>& value, Stream* stream) {
  try {
    if (!value) serialization::detail::ThrowNullPointer();
    PlanNode::Save(*value, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

std::unique_ptr<PlanNode> CopyVertex(const PlanNode& source) {
  const BaseNode* node = source.GetNode();
  if (node == nullptr) throw Exception(error::kBadState, "node_ is null.");
  std::unique_ptr<BaseNode> clone = node->Clone();
  if (!clone) throw Exception(error::kBadState, "node_ is null.");
  clone->SetNodeFlag(node->GetNodeFlag());
  PlanNode::Children children;
  children.reserve(source.GetNumChildren());
  for (std::size_t i = 0; i < source.GetNumChildren(); ++i) children.push_back(CopyVertex(source.GetChild(i)));
  return std::make_unique<PlanNode>(std::move(clone), std::move(children));
}

void PostOrder(const PlanNode& vertex, std::vector<const BaseNode*>& out) {
  for (std::size_t i = 0; i < vertex.GetNumChildren(); ++i) PostOrder(vertex.GetChild(i), out);
  out.push_back(vertex.GetNode());
}

}  // namespace

BaseNode::~BaseNode() = default;

NodeCodec RegisterNodeCodec(std::uint8_t code, NodeCodec codec) {
  if (code >= kNumNodeTypes) throw Exception(error::kBadState, "invalid plan type.");
  const NodeCodec previous = g_codecs[code];
  g_codecs[code] = codec;
  return previous;
}

void BaseNode::Save(const BaseNode& node, Stream* stream) {
  try {
    const std::uint8_t code = node.GetType();
    if (code >= kNumNodeTypes || g_codecs[code].save == nullptr)
      throw Exception(error::kBadState, "plan node type has no persisted form.");
    serialization::Save(code, stream);
    g_codecs[code].save(node, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::Save");
  }
}

std::unique_ptr<BaseNode> BaseNode::Load(Stream* stream) {
  try {
    const auto code = serialization::Load<std::uint8_t>(stream);
    if (code >= kNumNodeTypes) serialization::detail::ThrowBadStream("invalid plan node type.");
    if (g_codecs[code].load == nullptr) serialization::detail::ThrowBadStream("unsupported plan node type.");
    return g_codecs[code].load(stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::Load");
  }
}

PlanNode::PlanNode(std::unique_ptr<BaseNode> node, Children children)
    : node_(std::move(node)), children_(std::move(children)) {
  try {
    if (!node_) throw Exception(error::kBadState, "node_ is null.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::PlanNode");
  }
  Link();
}

PlanNode::PlanNode(std::unique_ptr<BaseNode> node, Children children, std::uint8_t flag)
    : PlanNode(std::move(node), std::move(children)) {
  node_->SetNodeFlag(flag);
}

PlanNode::PlanNode(PlanNode&& other) noexcept : node_(std::move(other.node_)), children_(std::move(other.children_)) {
  other.children_.clear();
  Link();
}

PlanNode::~PlanNode() {
  // Children first, then the node.
  children_.clear();
  node_.reset();
}

void PlanNode::Link() {
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]) {
      children_[i]->parent_ = this;
      children_[i]->index_ = i;
    }
  }
}

std::uint8_t PlanNode::GetNodeType() const { return node_->GetType(); }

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

std::unique_ptr<PlanNode> PlanNode::Load(Stream* stream) { return Load(stream, 0); }

std::unique_ptr<PlanNode> PlanNode::Load(Stream* stream, std::size_t depth) {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    if (depth >= kMaxLoadDepth) ser::detail::ThrowBadStream("plan nested too deeply.");
    std::unique_ptr<BaseNode> node = BaseNode::Load(stream);
    if (!node) throw Exception(error::kBadState, "node_ is null.");
    Children children{qor::allocator<std::unique_ptr<PlanNode>>(stream->GetAllocator().heap())};
    const auto count = ser::detail::LoadElementCount(stream, kMinRecordBytes, children.max_size());
    // Evaluation takes one operand from each child.
    if (count != static_cast<std::uint64_t>(node->GetNumOperands()))
      ser::detail::ThrowBadStream("child count differs from the node's operand count.");
    children.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      try {
        children.push_back(Load(stream, depth + 1));
      } catch (...) {
        RethrowWithTrail(ser::detail::kLoadName);
      }
    }
    return std::make_unique<PlanNode>(std::move(node), std::move(children));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Load");
  }
}

PlanTree::PlanTree() = default;

PlanTree::PlanTree(std::unique_ptr<PlanNode> root) : root_(std::move(root)) {}

PlanTree::PlanTree(const PlanTree& other) : PlanTree() { *this = other; }

PlanTree& PlanTree::operator=(const PlanTree& other) {
  try {
    std::unique_ptr<PlanNode> copy;
    if (other.root_) copy = CopyVertex(*other.root_);
    root_.swap(copy);  // the old root goes last
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanTree::operator=");
  }
}

PlanTree::PlanTree(PlanTree&& other) noexcept : root_(std::move(other.root_)) {}

PlanTree& PlanTree::operator=(PlanTree&& other) noexcept {
  if (this != &other) {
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

void PlanTree::Save(Stream* stream) const {
  try {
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
      RethrowWithTrail(serialization::detail::kLoadName);
    }
    return PlanTree(std::move(root));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanTree::Load");
  }
}

bool operator==(const PlanTree& a, const PlanTree& b) {
  try {
    if (!a.GetRoot() || !b.GetRoot()) return !a.GetRoot() && !b.GetRoot();
    std::vector<const BaseNode*> left;
    std::vector<const BaseNode*> right;
    PostOrder(*a.GetRoot(), left);
    PostOrder(*b.GetRoot(), right);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (left[i] == nullptr || right[i] == nullptr) {
        if (left[i] != right[i]) return false;
        continue;
      }
      if (!left[i]->EqualsWithDefinition(*right[i])) return false;
    }
    return true;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::operator==");
  }
}

}  // namespace qor::zo::engine
