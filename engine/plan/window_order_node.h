#pragma once
// WindowOrderNode (type 9, one operand): the window functions of its
// descriptors over its input (WindowOrder), registered under the node's
// definition. A node without descriptors passes its input through (the
// relation object registered again under the node's definition). Merge does
// nothing: the input arrives gathered and ordered by the OrderBy below.
//
// Equals compares the descriptors in full, partition columns and order
// items included, so that the plan cache never serves one window for
// another; EqualsWithDefinition compares the type and the definition only.
// The hash is FNV-1a over the body after the definition. The explain
// "param" is {"window_agg": [WindowAggToJson of each descriptor]}. The cost
// record is the operand's (no entries for the result columns).
// Body: definition | u64 descriptor count | descriptors (WindowAggParam's
// stream form). Load checks the count against the bytes left before it
// reserves anything.
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class WindowOrderNode final : public TypedNode<WindowOrderNode, NodeType::kWindowOrder> {
 public:
  // Refuses (0x9020FFFF) a function code or an order direction that no
  // window function has, as Load does.
  WindowOrderNode(Definition definition, WindowAggParams params);
  WindowOrderNode(WindowOrderNode&&) noexcept = default;
  WindowOrderNode& operator=(WindowOrderNode&& other) noexcept;

  const WindowAggParams& GetParams() const { return params_; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  // Type and definition only: the descriptors are not compared.
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;

  void Save(Stream* stream) const { SaveBody(*this, stream); }
  static WindowOrderNode Load(Stream* stream) { return LoadFramed(stream); }

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static WindowOrderNode LoadFields(Stream* stream);

  void SaveParameters(Stream* stream) const;

  WindowAggParams params_;
};

// The explain object of a window descriptor of node: "arg1_column",
// "arg2_column", "arg3_column" (names of operand 0's columns, empty outside
// it), "func_type" (the function's name; "" for a code beyond 24),
// "agg_kind" (a number) and "ignore_nulls" (a boolean).
picojson::value WindowAggToJson(const BaseNode& node, const WindowAggParam& param);

}  // namespace qor::zo::engine
