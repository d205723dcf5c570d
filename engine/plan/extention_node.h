#pragma once
// ExtentionNode (type 11): operand 0 extended by one computed column per
// expression, after its own columns; operands 1 to the subquery count are
// the relations of the expressions' subqueries, operand 1 + k for index k.
//
// The constructor keeps every expression canonical against its own
// argument list: the list names each input column the expression reads
// once, in the order a depth-first rebuild first reaches it, and the
// expression's argument ids are renumbered to it (a given list [5, 2, 9]
// for an expression reading columns 5, 5, 2 becomes [5, 2]); an argument id
// outside its given list raises 0x9005FFFF "invalid vector<T> subscript".
//
// Evaluate looks the operands up ("invalid relation id." and the id, in
// operand order), calls Extention and registers the result with the node's
// definition. Equality and the hash cover the subquery count, the
// expressions and the argument lists (the hash: FNV-1a of their stream
// form); EqualsWithDefinition compares the definitions too. The explain
// "param" is {"exprs": [expression objects], "args": [[input column names]]}.
// The cost is operand 0's followed, per expression, by the largest distinct
// count among its argument columns (at least 1).
//
// The constructor also refuses (0x9020FFFF) more expressions than lists, a
// negative subquery count and a subquery placeholder, at any depth, whose
// index is not below the subquery count ("invalid relation id." and the
// index); Evaluate refuses, once it found its operands, a definition whose
// column count is not the input's plus one per expression.
//
// Body: definition | i32 subquery count | u64 n | n expressions | u64 m |
// m lists (u64 k, k u16 column ids). Loading refuses counts beyond the bytes
// left and m other than n, and builds the node through the constructor,
// which checks the rest and canonicalises it again.
#include <cstdint>
#include <memory>

#include "engine/expr/expression.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class ExtentionNode final : public TypedNode<ExtentionNode, NodeType::kExtention> {
 public:
  using ArgumentLists = qor::vector<qor::vector<std::uint16_t>>;
  using Expressions = qor::vector<Expression>;

  // One argument list per expression, in the same order.
  ExtentionNode(Definition definition, std::int32_t num_subqueries, Expressions expressions, ArgumentLists args);
  ExtentionNode(ExtentionNode&& other) noexcept;
  ExtentionNode& operator=(ExtentionNode&& other) noexcept;
  ExtentionNode& operator=(const ExtentionNode& other);
  ~ExtentionNode() override;

  std::int32_t GetNumSubqueries() const { return num_subqueries_; }
  const Expressions& GetExpressions() const { return expressions_; }
  const ArgumentLists& GetArgs() const { return args_; }

  int GetNumOperands() const override { return static_cast<int>(static_cast<std::uint32_t>(num_subqueries_) + 1); }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static ExtentionNode LoadFields(Stream* stream);

  bool SameParameters(const ExtentionNode& other) const;

  std::int32_t num_subqueries_ = 0;
  Expressions expressions_;
  ArgumentLists args_;
};

}  // namespace qor::zo::engine
