#pragma once
// JoinNode (type 12; operand 0 the fact, operands 1 .. n the dimensions):
// the star join of its operands, dimension i joined by join parameter i.
//
// The output definition is kept normalised: empty names, style 0, every
// column nullable, the unique flags and compound keys as given.
//
// Evaluate runs the star join when the result can hold rows (the row flag:
// the fact has live rows, then per dimension in order Inner: flag and the
// dimension has live rows; Left: unchanged; Right: the dimension has live
// rows; Full: flag or the dimension has live rows), else registers an
// empty stored relation of the output definition.
//
// Merge returns at once with fewer than two data nodes, a replicated fact
// (style 1) or no Right or Full condition. Otherwise it repairs the delta
// rows across the data nodes (join_merge.cpp): each dimension row without a
// partner on any node stays as a delta row on exactly one node, and no
// dimension row with a partner somewhere stays as a delta row. It leaves
// the delta relation (tagged with "__dn_idx") and the key relation under
// their ids on every engine.
//
// Equals compares the join parameters (types and pairs in order); the hash
// is FNV-1a over their stream form (the count, then each parameter).
// Body: output definition | left definition | u64 N | N definitions | u64 M
// | M times (u8 join type, u64 K, K pairs of u16 left and u16 right).
// Load refuses (0x9020FFFF) a count beyond the bytes left; the constructor,
// and so Load too, refuses a join type above 3, a parameter count other
// than the dimension count, a column id outside its definition and an
// output definition whose column count is not the input definitions'
// together. Evaluate refuses (0x9020FFFF) an operand relation whose column
// count differs from its input's definition, so a result always has the
// output definition's columns, on every engine.
#include <cstdint>
#include <memory>

#include "engine/join/join_param.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class JoinNode final : public TypedNode<JoinNode, NodeType::kJoin> {
 public:
  JoinNode(Definition definition, Definition left_definition, qor::vector<Definition> right_definitions,
           JoinParams join_params);
  JoinNode(JoinNode&&) noexcept = default;
  JoinNode(const JoinNode& other);
  JoinNode& operator=(const JoinNode& other);

  const Definition* GetLeftDefinition() const { return left_definition_.get(); }
  const qor::vector<Definition>& GetRightDefinitions() const { return right_definitions_; }
  const JoinParams& GetJoinParams() const { return join_params_; }

  int GetNumOperands() const override { return static_cast<int>(join_params_.size() + 1); }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  // The input definitions are compared too.
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

  void Save(Stream* stream) const { SaveBody(*this, stream); }
  static JoinNode Load(Stream* stream) { return LoadFramed(stream); }

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static JoinNode LoadFields(Stream* stream);

  // The join parameters' stream form (the count, then each parameter).
  void SaveParams(Stream* stream) const;

  std::unique_ptr<Definition> left_definition_;
  qor::vector<Definition> right_definitions_;
  JoinParams join_params_;
};

}  // namespace qor::zo::engine
