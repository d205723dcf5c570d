#include "engine/plan/selection_node.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/remap.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

double EstimateSelectionSize(const Expression& filter, const CostRecord& input,
                             const qor::vector<std::uint16_t>& args) {
  try {
    switch (filter.GetExprType()) {
      case ExprType::Composite: {
        std::uint64_t x = 1;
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
            double s = 1.0;
            for (const Expression& e : logical.GetExprs()) s = std::min(s, EstimateSelectionSize(e, input, args));
            return s;
          }
          case LogicalOpType::Or: {
            double s = 0.0;
            for (const Expression& e : logical.GetExprs()) s = std::max(s, EstimateSelectionSize(e, input, args));
            return s;
          }
          default: return 1.0 - EstimateSelectionSize(logical.GetExpr(0), input, args);
        }
      }
      default: return 1.0;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::EstimateSelectionSize");
  }
}

void SaveParameters(std::uint32_t num_subqueries, const Expression& filter, const qor::vector<std::uint16_t>& args,
                    Stream* stream) {
  if (filter.IsEmpty()) serialization::detail::ThrowNullPointer();
  serialization::Save(num_subqueries, stream);
  serialization::Save(filter, stream);
  serialization::Save(args, stream);
}

}  // namespace

SelectionNode::SelectionNode(Definition definition, std::uint32_t num_subqueries, Expression filter,
                             qor::vector<std::uint16_t> args)
    : definition_(std::make_unique<Definition>(std::move(definition))), num_subqueries_(num_subqueries),
      args_(args.get_allocator()) {
  if (!filter.IsEmpty()) filter_ = RemapArguments(filter, args, args_);
}

std::uint32_t SelectionNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                      Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    std::shared_ptr<const Relation> input = db->GetConstRelation(operands.empty() ? kNoRelationId : operands[0]);
    if (!input) throw Exception(error::kBadState, "target is null.");
    RelationList subqueries;
    subqueries.reserve(num_subqueries_);
    for (std::uint32_t i = 1; i <= num_subqueries_; ++i) {
      subqueries.push_back(i < operands.size() ? db->GetConstRelation(operands[i]) : nullptr);
    }
    auto result = Selection(ctx, input, subqueries, filter_, args_);
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::Evaluate");
  }
}

std::uint8_t SelectionNode::GetDistStyle() const { return StyleOf(definition_); }

void SelectionNode::SetDistStyle(std::uint8_t style) { SetStyleOf(definition_, style); }

std::unique_ptr<BaseNode> SelectionNode::Clone() const {
  try {
    return std::make_unique<SelectionNode>(definition_ ? Definition(*definition_) : Definition(), num_subqueries_,
                                           filter_.IsEmpty() ? Expression() : Expression(filter_), args_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::Clone");
  }
}

picojson::value SelectionNode::ToJson() const {
  picojson::object param;
  param["expr"] = filter_.IsEmpty() ? picojson::value() : filter_.ToJson();
  param["args"] = InputColumnNames(*this, args_);
  return picojson::value(std::move(param));
}

bool SelectionNode::Equals(const BaseNode& other, bool) const {
  if (other.GetType() != 5) return false;
  const auto& o = static_cast<const SelectionNode&>(other);
  if (o.num_subqueries_ != num_subqueries_ || o.args_ != args_) return false;
  if (filter_.IsEmpty() || o.filter_.IsEmpty()) return filter_.IsEmpty() && o.filter_.IsEmpty();
  return filter_.Equals(o.filter_);
}

bool SelectionNode::EqualsWithDefinition(const BaseNode& other) const {
  return Equals(other, false) && SameDefinition(definition_, other.GetDefinition());
}

std::uint64_t SelectionNode::HashCode() const {
  return HashWritten([&](Stream* stream) { SaveParameters(num_subqueries_, filter_, args_, stream); });
}

void SelectionNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                                 CostRecord* output) const {
  try {
    if (operands.empty() || output == nullptr) return;
    const CostRecord& input = operands[0];
    if (&input != output) *output = input;
    const double share = filter_.IsEmpty() ? 1.0 : EstimateSelectionSize(filter_, input, args_);
    const double rows = static_cast<double>(input.rows) * share;
    output->rows = rows > 1.0 ? static_cast<std::uint64_t>(rows) : 1;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectionNode::EstimateCost");
  }
}

void SelectionNode::SaveBody(const BaseNode& node, Stream* stream) {
  try {
    const auto& n = static_cast<const SelectionNode&>(node);
    SaveOwnedDefinition(n.definition_, stream);
    SaveParameters(n.num_subqueries_, n.filter_, n.args_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

std::unique_ptr<BaseNode> SelectionNode::LoadBody(Stream* stream) {
  try {
    Definition definition = Definition::Load(stream);
    const auto num_subqueries = serialization::Load<std::uint32_t>(stream);
    if (num_subqueries >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      serialization::detail::ThrowBadStream("invalid subquery count.");
    }
    Expression filter = BaseExpr::Load(stream);
    auto args = serialization::Load<qor::vector<std::uint16_t>>(stream);
    CheckArgumentIds(filter, args.size());
    return std::make_unique<SelectionNode>(std::move(definition), num_subqueries, std::move(filter), std::move(args));
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

}  // namespace qor::zo::engine
