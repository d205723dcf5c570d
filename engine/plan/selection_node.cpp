/*
 * Filters the rows of a relation and estimates how many will remain. Evaluation resolves operand 0
 * and the subquery relations, tries the shortcut for window numbers, falls back to the general
 * selection, and registers whichever result it got. The cost estimate walks the filter expression
 * recursively to get a share between 0 and 1 and scales the input's row count by it. Both paths
 * use the filter together with the node's argument columns.
 */
#include "engine/plan/selection_node.h"

#include <algorithm>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/projection_selection.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/window/window_first_numbers.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

double EstimateSelectionSize(const Expression& filter, const CostRecord& input,
                             const qor::vector<std::uint16_t>& args) {
  try {
    switch (filter.GetExprType()) {
      case ExprType::Composite: {
        std::uint64_t x = 1;
        // Takes the largest column figure among the arguments, and at least 1 so that the
        // divisions are defined. With figures {10, 50} and args {0, 1}, d is 50: operator 7 gives
        // 0.02 and operator 10 gives 0.98. The args are those of the whole filter, so comparisons
        // nested in one filter share the same d.
        for (const std::uint16_t c : args) x = std::max<std::uint64_t>(x, c < input.columns.size() ? input.columns[c] : 1);
        const auto d = static_cast<double>(x);
        switch (filter.As<CompositeExpr>().GetOpType()) {
          case 7: return 1.0 / d;
          case 10: return (d - 1.0) / d;
          default: return 0.3333333333333333;
        }
      }
      case ExprType::Logical: {
        const auto& logical = filter.As<LogicalExpr>();
        switch (logical.GetOpType()) {
          case LogicalOpType::And: {
            // The strictest operand sets the share, not the product of all: 0.02 and 0.33 give
            // 0.02. Or takes the largest instead, here 0.33.
            double s = 1.0;
            for (const Expression& e : logical.GetExprs()) s = std::min(s, EstimateSelectionSize(e, input, args));
            return s;
          }
          case LogicalOpType::Or: {
            double s = 0.0;
            for (const Expression& e : logical.GetExprs()) s = std::max(s, EstimateSelectionSize(e, input, args));
            return s;
          }
          // Any other logical operator counts as the complement of its first operand, so 0.02
          // becomes 0.98.
          default: return 1.0 - EstimateSelectionSize(logical.GetExpr(0), input, args);
        }
      }
      default: return 1.0;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::EstimateSelectionSize");
  }
}

}  // namespace

std::uint32_t SelectionNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                      Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    // Without operands the lookup uses kNoRelationId; a null relation is caught on the next line,
    // before anything reads it.
    std::shared_ptr<const Relation> input = db->GetConstRelation(operands.empty() ? kNoRelationId : operands[0]);
    if (!input) throw Exception(error::kBadState, "target is null.");
    const RelationList subqueries = Subqueries(*db, operands, false);
    // Over a window's numbers, the first rows of each partition may serve.
    std::shared_ptr<const Relation> result = SelectFirstNumbers(ctx, input, subqueries, filter_, args_);
    // A null result from the shortcut means that it did not apply, not that no rows matched.
    if (!result) result = Selection(ctx, input, subqueries, filter_, args_);
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> SelectionNode::Clone() const {
  try {
    return std::make_unique<SelectionNode>(CopyDefinition(), num_subqueries_,
                                           filter_.IsEmpty() ? Expression() : Expression(filter_), args_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::Clone");
  }
}

void SelectionNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                                 CostRecord* output) const {
  try {
    if (operands.empty() || output == nullptr) return;
    const CostRecord& input = operands[0];
    // input and output may be the same record, hence the address test. The copy carries the column
    // figures over unchanged.
    if (&input != output) *output = input;
    const double share = filter_.IsEmpty() ? 1.0 : EstimateSelectionSize(filter_, input, args_);
    // input.rows is read before output->rows is written, which matters when both are one record.
    const double rows = static_cast<double>(input.rows) * share;
    // Fractions are cut off and the result never falls below 1: 1000 rows at a third give 333,
    // while 10 rows at 0.02 give 1, as does an empty input.
    output->rows = rows > 1.0 ? static_cast<std::uint64_t>(rows) : 1;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::EstimateCost");
  }
}

SelectionNode SelectionNode::LoadFields(Stream* stream) {
  Parameters p = LoadParameters(stream);
  return SelectionNode(std::move(p.definition), p.num_subqueries, std::move(p.filter), std::move(p.args));
}

}  // namespace qor::zo::engine
