#pragma once
// What the optimizer's passes share: checked access to children and list
// entries (an index past its list raises 0x9005FFFF "invalid vector<T>
// subscript" and never reads past it), vertex building, the column layout
// of a star join (which input each output column comes from), and which of
// a join's inputs its conditions may extend with nulls.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/expr/null_strictness.h"
#include "engine/join/join_param.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine::optimizer {

[[noreturn]] void ThrowSubscript();

template <class List>
decltype(auto) At(List& list, std::size_t index) {
  if (index >= list.size()) ThrowSubscript();
  return list[index];
}

// Child index of vertex; a missing child raises the subscript error.
PlanNode& Child(PlanNode& vertex, std::size_t index);
const PlanNode& Child(const PlanNode& vertex, std::size_t index);
// The type of a node object of a class other than its type code's (a
// test's probe), which no pass rewrites.
inline constexpr NodeType kForeignNode = static_cast<NodeType>(0xFF);
// The type code of vertex as the passes read it: the code, when the node
// object is of the class of that code; kForeignNode otherwise.
NodeType TypeOf(const PlanNode& vertex);
bool HasChildOfType(const PlanNode& vertex, std::size_t index, NodeType type);

// Moves every child out of vertex (its list keeps empty entries until the
// vertex is replaced).
PlanNode::Children TakeChildren(PlanNode& vertex);
// Moves child index out of vertex.
std::unique_ptr<PlanNode> TakeChild(PlanNode& vertex, std::size_t index);

std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, PlanNode::Children children,
                                     std::uint8_t flag = 0);
std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, std::unique_ptr<PlanNode> child,
                                     std::uint8_t flag = 0);
// vertex takes the content of replacement (node object and children).
void Replace(PlanNode* vertex, std::unique_ptr<PlanNode> replacement);

template <class Node>
const Node& NodeOf(const PlanNode& vertex) {
  return static_cast<const Node&>(*vertex.GetNode());
}

// The allocator of the process-wide singleton heap.
qor::allocator<char> SingletonAllocator();

// A definition of name, org name, columns and keys (style 0).
Definition MakeDefinition(const Definition& names, ColumnDefinitions columns, const CompoundKeys& keys);
Definition MakeDefinition(const Definition& names, ColumnDefinitions columns);
ColumnDefinitions ColumnsOf(const Definition& definition);

// A star join's inputs: offsets[t] is the first output column of input t
// (offsets has one entry per input plus the total at the end); InputOf
// names the input of an output column (the input count for one past the
// last column).
struct JoinLayout {
  qor::vector<std::uint32_t> offsets;
  std::size_t NumInputs() const { return offsets.size() - 1; }
  std::size_t InputOf(std::uint32_t column) const;
};
JoinLayout LayoutOf(const Definition& fact, const qor::vector<Definition>& dimensions);

// The argument ids of args (columns of a join's output) that read a column
// of the output range [begin, end), for the null-strictness questions.
NullArguments ArgumentsIn(const qor::vector<std::uint16_t>& args, std::uint32_t begin, std::uint32_t end);

// Whether the star join of params may give rows in which every column of
// input t is null: the fact (t = 0) under a Right or Full condition, a
// dimension under its own Left or Full condition or under a later Right or
// Full one (whose rows without a partner have nulls in every input before).
bool NullExtends(const JoinParams& params, std::size_t t);

// Whether a join condition never matches a row whose key columns on one side
// are all null, as a row that a join extended with nulls has them: asked of
// the condition as the conjunction of its key pairs' equalities, the question
// RejectsNulls answers for filters (a single-column key never matches a null
// and a compound key null in every field matches nothing; a condition
// without pairs matches every row).
bool KeyConditionRejectsNulls(const JoinParam& param);

// Whether vertex's filter (a Selection) or one of its computed columns (an
// Extention) tests delta-ness (TestsDelta).
bool TestsDelta(const PlanNode& vertex);

// bits(n): the bits that number n values (0 for 0 and above 2^63).
std::uint32_t KeyBits(std::uint64_t n);

}  // namespace qor::zo::engine::optimizer
