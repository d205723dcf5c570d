#include "engine/plan/optimizer_support.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine::optimizer {

void ThrowSubscript() { throw Exception(error::kFailure, "invalid vector<T> subscript"); }

PlanNode& Child(PlanNode& vertex, std::size_t index) {
  if (index >= vertex.GetNumChildren() || !vertex.GetChildEntry(index)) ThrowSubscript();
  return *vertex.GetChildEntry(index);
}

const PlanNode& Child(const PlanNode& vertex, std::size_t index) {
  return Child(const_cast<PlanNode&>(vertex), index);
}

bool HasChildOfType(const PlanNode& vertex, std::size_t index, std::uint8_t type) {
  return Child(vertex, index).GetNodeType() == type;
}

PlanNode::Children TakeChildren(PlanNode& vertex) {
  PlanNode::Children children;
  children.reserve(vertex.GetNumChildren());
  for (std::size_t i = 0; i < vertex.GetNumChildren(); ++i) children.push_back(std::move(vertex.GetChildEntry(i)));
  return children;
}

std::unique_ptr<PlanNode> TakeChild(PlanNode& vertex, std::size_t index) {
  Child(vertex, index);
  return std::move(vertex.GetChildEntry(index));
}

std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, PlanNode::Children children,
                                     std::uint8_t flag) {
  return std::make_unique<PlanNode>(std::move(node), std::move(children), flag);
}

std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, std::unique_ptr<PlanNode> child,
                                     std::uint8_t flag) {
  PlanNode::Children children;
  children.push_back(std::move(child));
  return MakeVertex(std::move(node), std::move(children), flag);
}

void Replace(PlanNode* vertex, std::unique_ptr<PlanNode> replacement) { *vertex = std::move(*replacement); }

qor::allocator<char> SingletonAllocator() { return qor::allocator<char>(qor::heap::SingletonHeap()); }

ColumnDefinitions ColumnsOf(const Definition& definition) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < definition.GetNumColumns(); ++c) columns.push_back(definition.GetColumnDefinition(c));
  return columns;
}

Definition MakeDefinition(const Definition& names, ColumnDefinitions columns, const CompoundKeys& keys) {
  return Definition(names.GetName(), names.GetOrgName(), std::move(columns), CompoundKeys(keys));
}

Definition MakeDefinition(const Definition& names, ColumnDefinitions columns) {
  return Definition(names.GetName(), names.GetOrgName(), std::move(columns));
}

std::size_t JoinLayout::InputOf(std::uint32_t column) const {
  // The first input whose end lies beyond the column.
  const auto it = std::upper_bound(offsets.begin() + 1, offsets.end(), column);
  return static_cast<std::size_t>(it - offsets.begin()) - 1;
}

JoinLayout LayoutOf(const Definition& fact, const qor::vector<Definition>& dimensions) {
  JoinLayout layout;
  std::uint32_t total = 0;
  layout.offsets.push_back(0);
  total += fact.GetNumColumns();
  layout.offsets.push_back(total);
  for (const Definition& d : dimensions) {
    total += d.GetNumColumns();
    layout.offsets.push_back(total);
  }
  return layout;
}

std::uint32_t KeyBits(std::uint64_t n) {
  if (n == 0 || n > (std::uint64_t{1} << 63)) return 0;
  std::uint32_t b = 0;
  while ((std::uint64_t{1} << b) < n) ++b;
  return b;
}

}  // namespace qor::zo::engine::optimizer
