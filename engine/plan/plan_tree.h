#pragma once
// A query plan as a tree of PlanNode vertices, each owning one BaseNode and
// its child vertices in operand order. This holds the tree's shape: its
// ownership, deep copy, the definition of its result, equality and the plan
// stream. Node classes register their body save and load per type code.
//
// Plan stream: one record per vertex, parent before children:
//   u8 type code | the node's body | u64 child count | the child records
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class Definition;

// Node type codes are 0 to 19.
inline constexpr std::uint8_t kNumNodeTypes = 20;

class BaseNode {
 public:
  BaseNode() = default;
  virtual ~BaseNode();

  virtual std::uint8_t GetType() const = 0;
  // How many children the node has in a well-formed tree.
  virtual int GetNumOperands() const = 0;
  // The definition of the node's result, owned by the node; null when it
  // holds none.
  virtual Definition* GetDefinition() const = 0;
  // A deep copy with flag 0.
  virtual std::unique_ptr<BaseNode> Clone() const = 0;
  // Same type, equal own parameters and equal definitions.
  virtual bool EqualsWithDefinition(const BaseNode& other) const = 0;

  // 1 only for nodes that the optimizer inserts; never persisted.
  std::uint8_t GetNodeFlag() const { return flag_; }
  void SetNodeFlag(std::uint8_t flag) { flag_ = flag; }

  // The type code byte, then the body by the codec of that code.
  static void Save(const BaseNode& node, Stream* stream);
  // Refuses a code without a registered loader.
  static std::unique_ptr<BaseNode> Load(Stream* stream);

 protected:
  BaseNode(const BaseNode&) {}
  BaseNode& operator=(const BaseNode&) { return *this; }

 private:
  std::uint8_t flag_ = 0;
};

// The body writer and reader of one node class.
struct NodeCodec {
  void (*save)(const BaseNode& node, Stream* stream) = nullptr;
  std::unique_ptr<BaseNode> (*load)(Stream* stream) = nullptr;
};

// Installs the codec of a type code and returns the previous one; meant for
// start-up, before plans are saved or loaded. A code of 20 or more raises
// 0x9020FFFF.
NodeCodec RegisterNodeCodec(std::uint8_t code, NodeCodec codec);

class PlanNode {
 public:
  using Children = qor::vector<std::unique_ptr<PlanNode>>;

  // Takes the node and the children and links them to this vertex; a null
  // node raises 0x9020FFFF "node_ is null." (the children are destroyed).
  PlanNode(std::unique_ptr<BaseNode> node, Children children);
  PlanNode(std::unique_ptr<BaseNode> node, Children children, std::uint8_t flag);
  // The source keeps no node and no children.
  PlanNode(PlanNode&& other) noexcept;
  PlanNode(const PlanNode&) = delete;
  PlanNode& operator=(const PlanNode&) = delete;
  ~PlanNode();

  const BaseNode* GetNode() const { return node_.get(); }
  std::uint8_t GetNodeType() const;
  const Definition& GetDefinition() const;
  std::size_t GetNumChildren() const { return children_.size(); }
  const PlanNode& GetChild(std::size_t index) const { return *children_[index]; }
  const PlanNode* GetParent() const { return parent_; }
  std::size_t GetIndex() const { return index_; }

  static void Save(const PlanNode& value, Stream* stream);
  static std::unique_ptr<PlanNode> Load(Stream* stream);

 private:
  friend class PlanTree;
  static std::unique_ptr<PlanNode> Load(Stream* stream, std::size_t depth);
  void Link();

  std::unique_ptr<BaseNode> node_;
  Children children_;
  PlanNode* parent_ = nullptr;
  std::size_t index_ = 0;
};

class PlanTree {
 public:
  PlanTree();
  explicit PlanTree(std::unique_ptr<PlanNode> root);
  // Deep copy of every vertex, node flags included.
  PlanTree(const PlanTree& other);
  PlanTree& operator=(const PlanTree& other);
  // The source is left without a root.
  PlanTree(PlanTree&& other) noexcept;
  PlanTree& operator=(PlanTree&& other) noexcept;
  ~PlanTree();

  const PlanNode* GetRoot() const { return root_.get(); }
  // The root node's definition; the tree must have a root.
  const Definition& GetDefinition() const;

  void Save(Stream* stream) const;
  static PlanTree Load(Stream* stream);

 private:
  std::unique_ptr<PlanNode> root_;
};

// The post-order sequences of nodes are equal node by node (definitions
// included).
bool operator==(const PlanTree& a, const PlanTree& b);
inline bool operator!=(const PlanTree& a, const PlanTree& b) { return !(a == b); }

}  // namespace qor::zo::engine
