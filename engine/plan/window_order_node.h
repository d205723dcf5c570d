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

#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class WindowOrderNode final : public BaseNode {
 public:
  // Refuses (0x9020FFFF) a function code or an order direction that no
  // window function has, as Load does.
  WindowOrderNode(Definition definition, WindowAggParams params);
  WindowOrderNode(WindowOrderNode&& other) noexcept
      : BaseNode(), definition_(std::move(other.definition_)), params_(std::move(other.params_)) {}
  WindowOrderNode& operator=(WindowOrderNode&& other) noexcept;

  const WindowAggParams& GetParams() const { return params_; }

  std::uint8_t GetType() const override { return 9; }
  int GetNumOperands() const override { return 1; }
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

  void Save(Stream* stream) const;
  static WindowOrderNode Load(Stream* stream);
  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 private:
  void SaveParameters(Stream* stream) const;

  std::unique_ptr<Definition> definition_;
  WindowAggParams params_;
};

// The explain object of a window descriptor of node: "arg1_column",
// "arg2_column", "arg3_column" (names of operand 0's columns, empty outside
// it), "func_type" (the function's name; "" for a code beyond 24),
// "agg_kind" (a number) and "ignore_nulls" (a boolean).
picojson::value WindowAggToJson(const BaseNode& node, const WindowAggParam& param);

}  // namespace qor::zo::engine
