#pragma once
// A query plan as a tree of PlanNode vertices, each owning one BaseNode and
// its child vertices in operand order (child i produces operand i). Every
// walk over a plan (evaluation, cost, copy, explain) is post-order: a vertex
// comes after all vertices of its subtree, children left to right.
//
// BaseNode is the interface of every plan operation: a NodeType code, a
// node flag (1 only for nodes the optimizer inserts; never persisted, never
// carried by Clone or a move, copied explicitly by the plan copies), and the
// fifteen virtual operations in the order below.
//
// Plan stream: one record per vertex, parent before children:
//   u8 type code | the node's body | u64 child count | the child records
// Loading checks the type code, bounds the child count by the bytes left and
// by the node's operand count, and bounds the nesting depth (across nested
// view plans too), so that a forged stream fails cleanly.
#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine/base/containers.h"
#include "engine/dist/data_node_connection.h"

namespace qor::zo {
class Stream;
class BaseDynamicBitmap;
}  // namespace qor::zo

namespace qor::zo::engine {

class Context;
class Database;
class Definition;
class PlanNode;

// The type code of each node class, the byte that opens its record in a
// plan stream.
enum class NodeType : std::uint8_t {
  kCreateTable = 0,
  kCreateView = 1,
  kRelation = 2,
  kView = 3,
  kProjection = 4,
  kSelection = 5,
  kDropTable = 6,
  kDropView = 7,
  kAggregation = 8,
  kWindowOrder = 9,
  kOrderBy = 10,
  kExtention = 11,
  kJoin = 12,
  kBroadcasting = 13,
  kDeletion = 14,
  kAdjustRightJoin = 15,
  kTop = 16,
  kRename = 17,
  kMaterialize = 18,
  kCreateTempTable = 19,
};
constexpr std::uint8_t CodeOf(NodeType type) { return static_cast<std::uint8_t>(type); }
// Codes at or above this one name no node class.
inline constexpr std::uint8_t kNumNodeTypes = CodeOf(NodeType::kCreateTempTable) + 1;

// The distribution style of a result, the byte a definition stores read as
// unsigned: the rows spread over the data nodes, or every data node holding
// them all. Any value other than kAll reads as even.
enum class DistStyle : std::uint8_t {
  kEven = 0,
  kAll = 1,
};

inline constexpr std::uint32_t kNoRelationId = 0xFFFFFFFFu;

// The estimate of one subtree: output rows and distinct values per column.
using CostRecord = RelationStatistics;
// Estimates of stored relations by relation id, owned by the caller.
using RelationStatisticsMap = std::map<std::uint32_t, CostRecord>;
// Estimates already made, by vertex identity; valid while the subtree is
// unchanged.
using CostMemo = std::map<const PlanNode*, CostRecord>;

// The name of a type code; a code of 20 or more throws std::out_of_range
// "invalid plan type.".
const char* GetNodeTypeName(std::uint8_t code);
inline const char* GetNodeTypeName(NodeType type) { return GetNodeTypeName(CodeOf(type)); }

class BaseNode {
 public:
  using Operands = qor::vector<std::uint32_t>;
  using Children = qor::vector<std::unique_ptr<PlanNode>>;

  BaseNode() = default;
  virtual ~BaseNode();

  virtual NodeType GetType() const = 0;
  // How many relation ids Evaluate consumes: the child count of a
  // well-formed vertex.
  virtual int GetNumOperands() const = 0;
  // Builds the result from the relations under the operand ids and
  // registers it: as a new temporary relation for target -1, else under the
  // target id; returns the id of the result.
  virtual std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                 Database* db) const = 0;
  // On the coordinator, after every data node evaluated the node.
  virtual void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                     const Connections& connections, Database* db) const;
  virtual Definition* GetDefinition() const = 0;
  virtual DistStyle GetDistStyle() const = 0;
  virtual void SetDistStyle(DistStyle style) = 0;
  // A deep copy with flag 0 and no operand list.
  virtual std::unique_ptr<BaseNode> Clone() const = 0;
  // The node's "param" object of the explain form.
  virtual picojson::value ToJson() const = 0;
  // Same type and equal own parameters; the flag is handed through unread.
  virtual bool Equals(const BaseNode& other, bool flag) const = 0;
  // Equals, and equal definitions.
  virtual bool EqualsWithDefinition(const BaseNode& other) const = 0;
  // A hash of what Equals compares.
  virtual std::uint64_t HashCode() const = 0;
  // The default passes operand 0's estimate through.
  virtual void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                            CostRecord* output) const;
  virtual void PrepareOwnNode(const Context& ctx, const Connections& connections);

  std::uint8_t GetNodeFlag() const { return flag_; }
  void SetNodeFlag(std::uint8_t flag) { flag_ = flag; }

  // "table.column" of an operand's output column; empty without an operand
  // list, for an operand or column out of range.
  qor::basic_string<char> ColumnName(std::uint16_t column, std::size_t operand) const;

  // Copies each secondary operand relation that the data nodes do not all
  // hold to every data node and rewrites its id; sets its bit in copied.
  void Prepare(const Context& ctx, const Connections& connections, Operands* operands, Database* db,
               BaseDynamicBitmap* copied) const;

  // The type code byte, then the body by the codec of that code (with the
  // codec table, in engine/plan/node_codecs.cpp).
  static void Save(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> Load(Stream* stream);

 protected:
  BaseNode(const BaseNode&) {}
  BaseNode& operator=(const BaseNode&) { return *this; }

 private:
  friend class PlanNode;
  std::uint8_t flag_ = 0;
  const Children* operands_ = nullptr;
};

// The body writer and reader of one node class.
struct NodeCodec {
  void (*save)(const BaseNode& node, Stream* stream) = nullptr;
  std::unique_ptr<BaseNode> (*load)(Stream* stream) = nullptr;
};

// Installs the codec of a type code in place of the built-in one and returns
// the previous one; meant for start-up. A code of 20 or more raises
// 0x9020FFFF.
NodeCodec RegisterNodeCodec(std::uint8_t code, NodeCodec codec);

struct PlanNodeHash {
  std::size_t operator()(const PlanNode* node) const;
};
struct PlanNodeEqual {
  bool operator()(const PlanNode* a, const PlanNode* b) const;
};
// Subtrees already evaluated in one call, by content.
using PlanCache = std::unordered_map<const PlanNode*, std::uint32_t, PlanNodeHash, PlanNodeEqual,
                                     qor::allocator<std::pair<const PlanNode* const, std::uint32_t>>>;
using RelationStack = std::deque<std::uint32_t, qor::allocator<std::uint32_t>>;
inline constexpr std::size_t kMaxRelationStack = 1024;

template <class Vertex>
class PostOrderIterator {
 public:
  PostOrderIterator() = default;
  PostOrderIterator(Vertex* current, Vertex* root) : current_(current), root_(root) {}
  Vertex& operator*() const { return *current_; }
  Vertex* operator->() const { return current_; }
  Vertex* Get() const { return current_; }
  PostOrderIterator& operator++();
  PostOrderIterator operator++(int) {
    PostOrderIterator previous = *this;
    ++*this;
    return previous;
  }
  PostOrderIterator& operator--();
  PostOrderIterator operator--(int) {
    PostOrderIterator previous = *this;
    --*this;
    return previous;
  }
  bool operator==(const PostOrderIterator& other) const { return current_ == other.current_ && root_ == other.root_; }
  bool operator!=(const PostOrderIterator& other) const { return !(*this == other); }

  static Vertex* LeftmostLeaf(Vertex* vertex);

 private:
  Vertex* current_ = nullptr;
  Vertex* root_ = nullptr;
};

// Refuses (0x9020FFFF "plan vertex has a child count other than its operand
// count.") a vertex whose number of children differs from its node's
// operand count: every walk that copies, costs or evaluates a plan checks
// it.
void CheckChildCount(const BaseNode& node, std::size_t children);

class PlanNode {
 public:
  using Children = BaseNode::Children;
  using iterator = PostOrderIterator<const PlanNode>;

  // Takes the node and the children and links them to this vertex; a null
  // node raises 0x9020FFFF "node_ is null." (the children are destroyed).
  PlanNode(std::unique_ptr<BaseNode> node, Children children);
  PlanNode(std::unique_ptr<BaseNode> node, Children children, std::uint8_t flag);
  // The source keeps no node and no children.
  PlanNode(PlanNode&& other) noexcept;
  PlanNode& operator=(PlanNode&& other) noexcept;
  PlanNode(const PlanNode&) = delete;
  PlanNode& operator=(const PlanNode&) = delete;
  ~PlanNode();

  const BaseNode* GetNode() const { return node_.get(); }
  BaseNode* GetNode() { return node_.get(); }
  NodeType GetNodeType() const;
  DistStyle GetDistStyle() const { return node_->GetDistStyle(); }
  void SetDistStyle(DistStyle style) { node_->SetDistStyle(style); }
  std::uint8_t GetNodeFlag() const { return node_->GetNodeFlag(); }
  const Definition& GetDefinition() const;
  std::size_t GetNumChildren() const { return children_.size(); }
  const PlanNode& GetChild(std::size_t index) const { return *children_[index]; }
  std::unique_ptr<PlanNode>& GetChildEntry(std::size_t index) { return children_[index]; }
  const PlanNode* GetParent() const { return parent_; }
  std::size_t GetIndex() const { return index_; }
  bool HasViewNode() const;

  iterator begin() const { return iterator(iterator::LeftmostLeaf(this), this); }
  iterator end() const { return iterator(nullptr, this); }

  std::unique_ptr<PlanNode> Clone() const;
  // A copy with every View node replaced by its view's expanded plan; a view
  // whose plan reaches the view itself raises 0x9020FFFF.
  std::unique_ptr<PlanNode> ExpandViewNode() const;

  std::uint64_t HashCode() const;
  bool Equals(const PlanNode& other, bool flag) const;
  picojson::value ToJson() const;
  void EstimateCost(const RelationStatisticsMap& statistics, CostMemo* memo, CostRecord* output) const;

  // Pops the operands, evaluates the node (or takes its result from the
  // cache) and pushes the result id; true for a cache hit.
  bool Evaluate(const Context& ctx, Database* db, RelationStack* stack, PlanCache* cache,
                BaseNode::Operands* operands) const;
  BaseNode::Operands Evaluate(const Context& ctx, Database* db, RelationStack* stack) const;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const;
  void Prepare(const Context& ctx, const Connections& connections, BaseNode::Operands* operands, Database* db,
               BaseDynamicBitmap* copied) const;
  void PrepareOwnNode(const Context& ctx, const Connections& connections);

  static void Save(const PlanNode& value, Stream* stream);
  static std::unique_ptr<PlanNode> Load(Stream* stream);

 private:
  friend class PlanTree;
  void Link();

  std::unique_ptr<BaseNode> node_;
  Children children_;
  PlanNode* parent_ = nullptr;
  std::size_t index_ = 0;
};

class PlanTree {
 public:
  using iterator = PlanNode::iterator;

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
  PlanNode* GetRoot() { return root_.get(); }
  // The root node's definition; the tree must have a root.
  const Definition& GetDefinition() const;
  // An empty tree gives an empty walk.
  iterator begin() const { return root_ ? root_->begin() : iterator(); }
  iterator end() const { return root_ ? root_->end() : iterator(); }
  picojson::value ToJson() const;

  void Save(Stream* stream) const;
  static PlanTree Load(Stream* stream);

 private:
  std::unique_ptr<PlanNode> root_;
};

// The post-order sequences of nodes are equal node by node (definitions
// included).
bool operator==(const PlanTree& a, const PlanTree& b);
inline bool operator!=(const PlanTree& a, const PlanTree& b) { return !(a == b); }

extern template class PostOrderIterator<const PlanNode>;

// Installs the trees of views for storage (PlanTreeAccess in
// engine/storage/view_definition.h).
void InstallPlanTreeAccess() noexcept;

}  // namespace qor::zo::engine
