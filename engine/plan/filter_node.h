#pragma once
// FilterNode: the parameters and shared operations of the nodes that apply a
// predicate to operand 0 (Selection, type 5; Deletion, type 14). Operands 1
// to the subquery count are the relations of the predicate's subqueries, in
// the order of their indexes. The constructor keeps the predicate
// canonical: its argument columns list each column the predicate reads
// once, in the order the predicate meets them, and the predicate's argument
// ids are renumbered to that list.
//
// Equality and the hash cover the type code, the subquery count, the
// predicate and the argument columns; the hash is the FNV-1a of their
// stream form. The explain "param" is {"expr": the predicate's object,
// "args": [qualified input column names]}.
//
// The constructor refuses (0x9020FFFF) a subquery count of 2^31 - 1 or more
// and a subquery placeholder, at any depth of the predicate, whose index is
// not below the count ("invalid relation id." and the index).
//
// Body: definition | u32 subquery count | predicate | u64 count | count u16
// column ids. Loading refuses a predicate argument id at or beyond the
// argument count (0x9020FFFF); the constructor checks the rest.
#include <cstdint>
#include <memory>

#include "engine/expr/expression.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class FilterNode : public DefinedNode {
 public:
  std::uint32_t GetNumSubqueries() const { return num_subqueries_; }
  const Expression& GetExpression() const { return filter_; }
  const qor::vector<std::uint16_t>& GetArgs() const { return args_; }

  int GetNumOperands() const override { return static_cast<int>(num_subqueries_) + 1; }
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

 protected:
  // The parameters as a loader reads them, checked.
  struct Parameters {
    Definition definition;
    std::uint32_t num_subqueries;
    Expression filter;
    qor::vector<std::uint16_t> args;
  };

  FilterNode(Definition definition, std::uint32_t num_subqueries, Expression filter,
             qor::vector<std::uint16_t> args);
  // Takes the parameters over as they are; the node part is new.
  FilterNode(FilterNode&& other) noexcept
      : DefinedNode(std::move(other)),
        num_subqueries_(other.num_subqueries_),
        filter_(std::move(other.filter_)),
        args_(std::move(other.args_)) {}

  void SaveFields(Stream* stream) const;
  static Parameters LoadParameters(Stream* stream);
  // The subquery relations of operands 1 to the subquery count. An id that
  // names no relation gives null, or, when required, raises 0x9005FFFF
  // "invalid relation id." and the id.
  RelationList Subqueries(const Database& db, const Operands& operands, bool required) const;

  std::uint32_t num_subqueries_;
  Expression filter_;
  qor::vector<std::uint16_t> args_;
};

}  // namespace qor::zo::engine
