/*
 * Sorts one input relation by a list of column and direction items, or hands it on as it is,
 * depending on the mode. Evaluate registers the outcome under the node's definition, and the other
 * methods copy, compare, hash, explain and store the node. Saving and hashing share one routine
 * for items and mode, and Load must read fields in the order in which Save writes them.
 */
#include "engine/plan/order_by_node.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "engine/sort/order_by.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// The try block around the initializer list also catches errors from building the base and the
// items, and adds the trail entry to them.
OrderByNode::OrderByNode(Definition definition, OrderParams order_params) try
    : TypedNode(std::move(definition)), order_params_(std::move(order_params)) {
  // Checks the member, since the parameter has been moved from by now.
  CheckOrderTypes(order_params_);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::OrderByNode::OrderByNode");
}

std::uint32_t OrderByNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                    Database* db) const {
  try {
    std::shared_ptr<const Relation> input = OperandRelation(db, operands);
    std::shared_ptr<const Relation> result;
    switch (mode_) {
      case 0:
        result = std::move(input);
        break;
      case 1:
        result = OrderBy(ctx, std::move(input), order_params_);
        break;
      default:
        throw Exception(error::kFailure, "invalid map<K, T> key");
    }
    // In mode 0 the cast pointer still refers to the input relation itself, so nothing here may
    // modify the rows through it.
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> OrderByNode::Clone() const {
  try {
    return std::make_unique<OrderByNode>(CopyDefinition(), order_params_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::Clone");
  }
}

picojson::value OrderByNode::ToJson() const {
  try {
    picojson::array keys;
    for (const OrderParam& item : order_params_) {
      // The name is looked up in the child's definition, so a node that is not part of a vertex
      // gives an empty column name.
      const auto name = ColumnName(item.column, 0);
      picojson::object key;
      key["column"] = picojson::value(std::string(name.data(), name.size()));
      key["order_type"] = picojson::value(item.order_type == 0 ? "Asc" : "Desc");
      keys.emplace_back(std::move(key));
    }
    picojson::object param;
    param["order_params"] = picojson::value(std::move(keys));
    return picojson::value(std::move(param));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::ToJson");
  }
}

bool OrderByNode::Equals(const BaseNode& other, bool) const {
  // The type test must come first, as the cast below is unchecked.
  if (other.GetType() != kType) return false;
  const auto& o = static_cast<const OrderByNode&>(other);
  return o.order_params_ == order_params_ && o.mode_ == mode_;
}

// Used by both Save and HashCode, so a change to these fields or their order changes the stored
// form and the hash together.
void OrderByNode::SaveParameters(Stream* stream) const {
  serialization::Save(order_params_, stream);
  serialization::Save(mode_, stream);
}

std::uint64_t OrderByNode::HashCode() const {
  return HashWritten([this](Stream* stream) { SaveParameters(stream); });
}

void OrderByNode::Save(Stream* stream) const {
  try {
    SaveOwnedDefinition(definition_, stream);
    SaveParameters(stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::Save");
  }
}

OrderByNode OrderByNode::Load(Stream* stream) {
  try {
    Definition definition = Definition::Load(stream);
    auto items = serialization::Load<OrderParams>(stream);
    CheckOrderTypes(items);
    const auto mode = serialization::Load<std::int32_t>(stream);
    // Keeps a loaded node out of the error branch in Evaluate, which knows just these two modes.
    if (mode != 0 && mode != 1) serialization::detail::ThrowBadStream("invalid orderby mode.");
    OrderByNode node(std::move(definition), std::move(items));
    // Set after construction because the constructor takes no mode and leaves it at 0.
    node.mode_ = mode;
    return node;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::Load");
  }
}

}  // namespace qor::zo::engine
