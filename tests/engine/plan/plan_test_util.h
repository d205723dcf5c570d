/*
 * Builds plan trees from the leaves up: a leaf is a vertex without children, and the other
 * builders take ownership of finished children and return a vertex that owns them. Since
 * unique_ptr cannot be copied out of a braced list, Kids gathers children by moving them. A single
 * node can also be turned into bytes, have their end forged and be read back.
 */
#pragma once
// Helpers of the plan tests: definitions with named columns, vertices of the
// built node classes, and a probe node (of the Join type code, any operand count) that
// counts its evaluations and remembers its operands.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"

namespace tv_test {

using qor::zo::engine::BaseNode;
using qor::zo::engine::Definition;
using qor::zo::engine::PlanNode;
using qor::zo::engine::PlanTree;

// Integer columns of table `table`, named as given.
inline Definition Named(const char* table, std::initializer_list<const char*> columns,
                        int dist_style = Definition::kDistEven) {
  qor::zo::engine::ColumnDefinitions list;
  for (const char* c : columns) list.emplace_back(qor::basic_string<char>(c), 1, qor::basic_string<char>(table));
  return Definition(qor::basic_string<char>(table), qor::basic_string<char>(table), std::move(list), dist_style);
}

inline std::unique_ptr<PlanNode> Vertex(std::unique_ptr<BaseNode> node,
                                        std::vector<std::unique_ptr<PlanNode>> children = {}) {
  PlanNode::Children list;
  for (auto& c : children) list.push_back(std::move(c));
  return std::make_unique<PlanNode>(std::move(node), std::move(list));
}

inline std::unique_ptr<PlanNode> Rel(std::uint32_t id, Definition d) {
  return Vertex(std::make_unique<qor::zo::engine::RelationNode>(id, std::move(d)));
}

// The ids are zero-based places in the input's columns, in output order: {2, 0} over (a, b, c)
// gives c, a. Nothing here checks them against d or the input, so a test can pass one out of
// range.
inline std::unique_ptr<PlanNode> Proj(std::vector<std::uint16_t> ids, Definition d, std::unique_ptr<PlanNode> input) {
  qor::vector<std::uint16_t> columns(ids.begin(), ids.end());
  std::vector<std::unique_ptr<PlanNode>> children;
  children.push_back(std::move(input));
  return Vertex(std::make_unique<qor::zo::engine::ProjectionNode>(std::move(d), std::move(columns)),
                std::move(children));
}

class ProbeNode : public BaseNode {
 public:
  ProbeNode(int operands, std::uint64_t hash, int* evaluations = nullptr)
      : operands_count_(operands), hash_(hash), evaluations_(evaluations) {}

  qor::zo::engine::NodeType GetType() const override { return qor::zo::engine::NodeType::kJoin; }
  int GetNumOperands() const override { return operands_count_; }
  // The first operand, or the hash as an id for a leaf.
  std::uint32_t Evaluate(const qor::zo::engine::Context&, const Operands& operands, std::int32_t,
                         qor::zo::engine::Database*) const override {
    // The counter belongs to the caller and is shared with clones, so it must outlive them; null
    // means no counting.
    if (evaluations_ != nullptr) ++*evaluations_;
    seen_.assign(operands.begin(), operands.end());
    // A leaf keeps the low 32 bits of the hash: 0x100000005 gives 5.
    return operands.empty() ? static_cast<std::uint32_t>(hash_) : operands[0];
  }
  Definition* GetDefinition() const override { return nullptr; }
  qor::zo::engine::DistStyle GetDistStyle() const override { return qor::zo::engine::DistStyle::kEven; }
  void SetDistStyle(qor::zo::engine::DistStyle) override {}
  std::unique_ptr<BaseNode> Clone() const override {
    return std::make_unique<ProbeNode>(operands_count_, hash_, evaluations_);
  }
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  // The type test must come before the cast, which relies on the other node being a probe. The
  // counter and the remembered operands take no part.
  bool Equals(const BaseNode& other, bool) const override {
    return other.GetType() == qor::zo::engine::NodeType::kJoin && static_cast<const ProbeNode&>(other).hash_ == hash_ &&
           other.GetNumOperands() == operands_count_;
  }
  bool EqualsWithDefinition(const BaseNode& other) const override { return Equals(other, false); }
  std::uint64_t HashCode() const override { return hash_; }

  const std::vector<std::uint32_t>& Seen() const { return seen_; }

 private:
  int operands_count_;
  std::uint64_t hash_;
  int* evaluations_;
  // Mutable because Evaluate is const. Holds the operands of the latest evaluation; a clone starts
  // with it empty.
  mutable std::vector<std::uint32_t> seen_;
};

inline std::unique_ptr<PlanNode> Probe(std::uint64_t hash, std::vector<std::unique_ptr<PlanNode>> children = {},
                                       int* evaluations = nullptr) {
  // Read before the call below, whose arguments may be evaluated in either order: the move empties
  // children.
  const int n = static_cast<int>(children.size());
  return Vertex(std::make_unique<ProbeNode>(n, hash, evaluations), std::move(children));
}

// The fold over the comma runs left to right, so Kids(a, b) makes a the first operand; without
// arguments the list is empty.
template <class... T>
std::vector<std::unique_ptr<PlanNode>> Kids(T... children) {
  std::vector<std::unique_ptr<PlanNode>> list;
  (list.push_back(std::move(children)), ...);
  return list;
}

// A node's stream form (type code and body), and a node read back from one.
inline std::string SavedBytes(const BaseNode& node) {
  qor::zo::MemoryStream stream;
  BaseNode::Save(node, &stream);
  return std::string(reinterpret_cast<const char*>(stream.GetBuffer()->data()), stream.GetBuffer()->size());
}
inline std::unique_ptr<BaseNode> LoadBytes(const std::string& bytes) {
  qor::zo::MemoryStream in;
  in.write(bytes.data(), bytes.size());
  // Writing leaves the position at the end, so it is set back before the load.
  in.seek(0);
  return BaseNode::Load(&in);
}
// The bytes with their last cut bytes replaced by a u64 count and u16 ids.
inline std::string WithTail(const std::string& bytes, std::size_t cut, std::uint64_t count,
                            std::initializer_list<std::uint16_t> ids) {
  // cut must not exceed the size, or the unsigned difference wraps and nothing is cut off.
  std::string b = bytes.substr(0, bytes.size() - cut);
  // Lowest byte first: a count of 2 becomes 2 and seven zeros. It is not compared with the number
  // of ids, so the two can be made to disagree.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(count >> (8 * i)));
  for (const std::uint16_t id : ids) {
    b.push_back(static_cast<char>(id & 0xFF));
    b.push_back(static_cast<char>(id >> 8));
  }
  return b;
}

}  // namespace tv_test
