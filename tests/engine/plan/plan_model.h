#pragma once
// A plain model of the plans the optimizer's answer tests draw: every
// vertex evaluated row by row over the rows of the stored tables, as the
// engine defines each node, with nothing shared with the engine's own
// evaluation. Cells are int64 or null.
//
// - Star joins run left-deep: each condition in turn over the rows so far,
//   keys read from the fact columns (the first columns of every row). A
//   single-column key never matches a null; a compound key matches field by
//   field, a null matching a null, and a key null in every field matches
//   nothing. Bit 0 of the join type keeps the rows without a partner, bit 1
//   the dimension rows without one, each with nulls on the other side.
// - Filters are three-valued (And, Or, Not); an operator is TRUE where its
//   value is 1. Inside a value (a computed column, an operand), And and Or
//   are two-valued: a null counts as FALSE for And and is skipped by Or.
// - Aggregation groups nulls together; Sum, Count, Max and Min skip nulls
//   (Count of every row counts them). Windows: RowNumber over its order
//   items and Count over the whole partition. ORDER BY is stable with nulls
//   last ascending and first descending; TOP keeps the first rows.
//
// A plan with a node, an expression or an operator the model does not know,
// or one the engine refuses (a scalar subquery of two rows), has no model.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/plan/plan_tree.h"

namespace tv_model {

using Cell = std::optional<std::int64_t>;
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

class PlanModel {
 public:
  void AddTable(std::uint32_t id, Rows rows) { tables_[id] = std::move(rows); }

  // The rows of the plan, or nothing when the plan has no model.
  std::optional<Rows> Evaluate(const qor::zo::engine::PlanNode& root);
  // Whether the last Evaluate met a row that a join extended with nulls.
  bool MetNullExtendedRow() const { return null_extended_; }

  static std::string Text(const Cell& cell) { return cell ? std::to_string(*cell) : "null"; }

 private:
  Rows Run(const qor::zo::engine::PlanNode& vertex);

  std::map<std::uint32_t, Rows> tables_;
  bool null_extended_ = false;
};

}  // namespace tv_model
