/*
 * Computes window functions over one input and registers the result under the node's definition.
 * The constructor checks the descriptors, and both LoadFields and Clone go through it, so
 * evaluation, explain and saving work on descriptors that passed the same checks. SaveParameters
 * writes the descriptors for two uses, the saved body and the hash.
 */
#include "engine/plan/window_order_node.h"

#include <string>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/window/window_order.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The bytes of the smallest descriptor: no name, no parameter, no lists.
std::size_t SmallestDescriptorBytes() {
  // Measured once, by saving a default descriptor, and kept for later calls. LoadFields uses it as
  // the least size of one descriptor, so the bound follows a change of the stream form without a
  // constant to update.
  static const std::size_t bytes = [] {
    MemoryStream stream;
    serialization::Save(WindowAggParam(), &stream);
    return stream.GetBuffer()->size();
  }();
  return bytes;
}

}  // namespace

WindowOrderNode::WindowOrderNode(Definition definition, WindowAggParams params)
    : TypedNode(std::move(definition)), params_(std::move(params)) {
  for (const WindowAggParam& param : params_) {
    if (param.func_type >= kNumWindowFunctions) serialization::detail::ThrowBadStream("invalid window function.");
    CheckOrderTypes(param.order_params);
  }
}

WindowOrderNode& WindowOrderNode::operator=(WindowOrderNode&& other) noexcept {
  definition_ = std::move(other.definition_);
  params_ = std::move(other.params_);
  return *this;
}

std::uint32_t WindowOrderNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                        Database* db) const {
  try {
    std::shared_ptr<const Relation> input = OperandRelation(db, operands);
    // input is moved from just in the branch without descriptors, where it becomes the result; the
    // other branch passes it to WindowOrder intact.
    std::shared_ptr<const Relation> result = params_.empty() ? std::move(input) : WindowOrder(ctx, input, params_);
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrderNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> WindowOrderNode::Clone() const {
  try {
    return std::make_unique<WindowOrderNode>(CopyDefinition(), params_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrderNode::Clone");
  }
}

picojson::value WindowAggToJson(const BaseNode& node, const WindowAggParam& param) {
  const auto name = [&](std::uint16_t column) {
    const auto text = node.ColumnName(column, 0);
    return picojson::value(std::string(text.data(), text.size()));
  };
  picojson::object o;
  o["arg1_column"] = name(param.arg1_column);
  o["arg2_column"] = name(param.arg2_column);
  o["arg3_column"] = name(param.arg3_column);
  // The code indexes the name table, so its range is tested here too: a caller can pass a
  // descriptor that never went through the node's constructor.
  o["func_type"] =
      picojson::value(std::string(param.func_type < kNumWindowFunctions ? kWindowFunctionNames[param.func_type] : ""));
  o["agg_kind"] = picojson::value(static_cast<double>(param.agg_kind));
  o["ignore_nulls"] = picojson::value(param.ignore_nulls);
  return picojson::value(std::move(o));
}

picojson::value WindowOrderNode::ToJson() const {
  picojson::array list;
  list.reserve(params_.size());
  for (const WindowAggParam& param : params_) list.push_back(WindowAggToJson(*this, param));
  picojson::object o;
  o["window_agg"] = picojson::value(std::move(list));
  return picojson::value(std::move(o));
}

bool WindowOrderNode::Equals(const BaseNode& other, bool) const {
  return other.GetType() == kType && static_cast<const WindowOrderNode&>(other).params_ == params_;
}

bool WindowOrderNode::EqualsWithDefinition(const BaseNode& other) const {
  return other.GetType() == kType && SameDefinition(definition_, other.GetDefinition());
}

void WindowOrderNode::SaveParameters(Stream* stream) const {
  // The count comes first because LoadFields needs it to know how many descriptors follow. A
  // change to this layout alters the hash as well as the saved body.
  serialization::Save(static_cast<std::uint64_t>(params_.size()), stream);
  for (const WindowAggParam& param : params_) serialization::Save(param, stream);
}

std::uint64_t WindowOrderNode::HashCode() const {
  // The definition is left out, as in Equals: two nodes that differ only in it compare equal and
  // must hash alike.
  return HashWritten([this](Stream* stream) { SaveParameters(stream); });
}

void WindowOrderNode::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(definition_, stream);
  SaveParameters(stream);
}

WindowOrderNode WindowOrderNode::LoadFields(Stream* stream) {
  // This check comes first because the stream is read and asked for its heap below.
  serialization::detail::CheckStream(stream);
  Definition definition = Definition::Load(stream);
  WindowAggParams params{qor::allocator<WindowAggParam>(stream->GetHeap().get())};
  const std::uint64_t count =
      serialization::detail::LoadElementCount(stream, SmallestDescriptorBytes(), params.max_size());
  params.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) params.push_back(serialization::Load<WindowAggParam>(stream));
  return WindowOrderNode(std::move(definition), std::move(params));
}

}  // namespace qor::zo::engine
