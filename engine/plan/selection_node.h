#pragma once
// SelectionNode (type 5): the rows of operand 0 for which the filter is
// TRUE. Operands 1 to the subquery count are the relations of the filter's
// subqueries, in the order of their indexes. The constructor keeps the
// filter canonical: its argument columns list each column the filter reads
// once, in the order the filter meets them, and the filter's argument ids
// are renumbered to that list, so selections that filter the same columns
// the same way hold identical parameters.
//
// Evaluate registers Selection(operand 0, the subquery relations, filter,
// argument columns) with the node's definition; a missing operand 0 raises
// 0x9020FFFF "target is null.". Equality and the hash cover the subquery
// count, the filter and the argument columns; the hash is the FNV-1a of
// their stream form. The explain "param" is {"expr": the filter's object,
// "args": [qualified input column names]}. The cost is operand 0's with its
// row count scaled by the filter's estimated selectivity (at least 1 row).
//
// Body: definition | u32 subquery count | filter | u64 count | count u16
// column ids. Loading refuses a subquery count of 2^31 - 1 or more and a
// filter argument id at or beyond the argument count (0x9020FFFF), and
// canonicalises the node again.
#include <cstdint>
#include <memory>

#include "engine/expr/expression.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class SelectionNode final : public BaseNode {
 public:
  SelectionNode(Definition definition, std::uint32_t num_subqueries, Expression filter,
                qor::vector<std::uint16_t> args);
  // Takes the parameters over as they are; the node part is new.
  SelectionNode(SelectionNode&& other) noexcept
      : BaseNode(), definition_(std::move(other.definition_)), num_subqueries_(other.num_subqueries_),
        filter_(std::move(other.filter_)), args_(std::move(other.args_)) {}

  std::uint32_t GetNumSubqueries() const { return num_subqueries_; }
  const Expression& GetExpression() const { return filter_; }
  const qor::vector<std::uint16_t>& GetArgs() const { return args_; }

  std::uint8_t GetType() const override { return 5; }
  int GetNumOperands() const override { return static_cast<int>(num_subqueries_) + 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 private:
  std::unique_ptr<Definition> definition_;
  std::uint32_t num_subqueries_;
  Expression filter_;
  qor::vector<std::uint16_t> args_;
};

}  // namespace qor::zo::engine
