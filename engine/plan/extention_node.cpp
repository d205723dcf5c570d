/*
 * Builds, evaluates, compares, costs and persists a plan node that appends computed columns to its
 * first operand. The constructor is the gate for the parameters: it checks them and rewrites
 * expressions and argument lists together, and both Clone and LoadFields go through it. From then
 * on expressions_[i] and args_[i] belong together, and the other methods pair them by position.
 * Saving and hashing share one writer, so the stream layout and the hash change together. Evaluate
 * resolves operand ids through the database, passes the relations to Extention and registers what
 * comes back.
 */
#include "engine/plan/extention_node.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/extention.h"
#include "engine/expr/remap.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Writes what SaveFields stores after the definition and what HashCode hashes. The order must
// match the reads in LoadFields: subquery count, expression count, expressions, list count, lists.
// An empty expression raises, so a node holding one can be neither saved nor hashed.
void SaveParameters(std::int32_t num_subqueries, const ExtentionNode::Expressions& expressions,
                    const ExtentionNode::ArgumentLists& args, Stream* stream) {
  serialization::Save(num_subqueries, stream);
  serialization::Save(static_cast<std::uint64_t>(expressions.size()), stream);
  for (const Expression& e : expressions) {
    if (e.IsEmpty()) serialization::detail::ThrowNullPointer();
    serialization::Save(e, stream);
  }
  serialization::Save(static_cast<std::uint64_t>(args.size()), stream);
  for (const auto& list : args) serialization::Save(list, stream);
}

// Turns a missing relation into an exception that names the id, so callers never receive null.
std::shared_ptr<const Relation> LookUp(Database* db, std::uint32_t id) {
  std::shared_ptr<const Relation> relation = db->GetConstRelation(id);
  if (!relation) throw Exception(error::kBadState, ("invalid relation id." + std::to_string(id)).c_str());
  return relation;
}

}  // namespace

ExtentionNode::ExtentionNode(Definition definition, std::int32_t num_subqueries, Expressions expressions,
                             ArgumentLists args)
    : TypedNode(std::move(definition)),
      num_subqueries_(num_subqueries),
      expressions_(expressions.get_allocator()),
      args_(args.get_allocator()) {
  try {
    // The list count is the reference size, and the two mismatches raise different errors: 1
    // expression with 2 lists gives the subscript error, 2 expressions with 1 list the bad stream
    // error.
    const std::size_t n = args.size();
    if (expressions.size() < n) throw Exception(error::kFailure, "invalid vector<T> subscript");
    if (expressions.size() > n) serialization::detail::ThrowBadStream("one argument list per expression is required.");
    // Must come before the cast to size_t below: -1 would become a huge bound and let subquery
    // indices pass.
    if (num_subqueries < 0) serialization::detail::ThrowBadStream("invalid subquery count.");
    // All expressions are checked before the first one is remapped, so the loop that fills the
    // members starts from non-empty expressions with valid subquery indices.
    for (const Expression& e : expressions) {
      if (e.IsEmpty()) serialization::detail::ThrowNullPointer();
      CheckSubqueryIndices(e, static_cast<std::size_t>(num_subqueries));
    }
    expressions_.reserve(n);
    args_.reserve(n);
    // RemapArguments returns the renumbered expression and fills fresh with the columns it uses.
    // With the list [7, 3, 8] and an expression reading ids 2, 0, 2, fresh becomes [8, 7] and the
    // ids become 0, 1, 0. Both results must be stored at the same index, since the new ids have
    // meaning only against the new list.
    for (std::size_t i = 0; i < n; ++i) {
      qor::vector<std::uint16_t> fresh(args.get_allocator());
      expressions_.push_back(RemapArguments(expressions[i], args[i], fresh));
      args_.push_back(std::move(fresh));
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtentionNode::ExtentionNode");
  }
}

// The base constructor takes only the node part of other, so the fields read after it are still
// intact. Clearing the source leaves it with zero expressions and zero lists, which keeps the two
// counts equal.
ExtentionNode::ExtentionNode(ExtentionNode&& other) noexcept
    : TypedNode(std::move(other)),
      num_subqueries_(other.num_subqueries_),
      expressions_(std::move(other.expressions_)),
      args_(std::move(other.args_)) {
  other.expressions_.clear();
  other.args_.clear();
}

// The self check is needed because the clears at the end would otherwise wipe the node's own
// lists. They also matter when the allocators differ: the vector then moves element by element and
// leaves moved-from elements behind in the source.
ExtentionNode& ExtentionNode::operator=(ExtentionNode&& other) noexcept {
  if (this != &other) {
    definition_ = std::move(other.definition_);
    num_subqueries_ = other.num_subqueries_;
    expressions_ = std::move(other.expressions_);
    args_ = std::move(other.args_);
    other.expressions_.clear();
    other.args_.clear();
  }
  return *this;
}

// Makes every copy in a local before touching a member, so an allocation failure while copying
// leaves the target unchanged. A null definition in the source is carried over as null.
ExtentionNode& ExtentionNode::operator=(const ExtentionNode& other) {
  try {
    if (this == &other) return *this;
    auto definition = other.definition_ ? std::make_unique<Definition>(*other.definition_) : nullptr;
    Expressions expressions(other.expressions_);
    ArgumentLists args(other.args_);
    definition_ = std::move(definition);
    num_subqueries_ = other.num_subqueries_;
    expressions_ = std::move(expressions);
    args_ = std::move(args);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtentionNode::operator=");
  }
}

ExtentionNode::~ExtentionNode() = default;

std::uint32_t ExtentionNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                      Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    // An operand that was not supplied reads as kNoRelationId, so a short operand list ends in the
    // lookup error instead of an out-of-range read.
    auto operand = [&](std::size_t i) { return i < operands.size() ? operands[i] : kNoRelationId; };
    std::shared_ptr<const Relation> input = LookUp(db, operand(0));
    RelationList subqueries;
    subqueries.reserve(static_cast<std::size_t>(std::max(num_subqueries_, 0)));
    // Subquery k comes from operand k + 1 because operand 0 is the input. With two subqueries,
    // operands [12, 30, 31] give input 12 and subqueries [30, 31].
    for (std::int32_t k = 0; k < num_subqueries_; ++k) {
      subqueries.push_back(LookUp(db, operand(static_cast<std::size_t>(k) + 1)));
    }
    // An input of 3 columns with 2 expressions needs a definition of 5 columns. The check runs
    // before Extention, so a mismatch costs no computation.
    if (input->GetNumColumns() + expressions_.size() != definition_->GetNumColumns()) {
      throw Exception(error::kBadState, "definition does not match the input and the expressions.");
    }
    auto result = Extention(ctx, input, subqueries, expressions_, args_);
    if (!result) throw Exception(error::kBadState, "relation is null.");
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtentionNode::Evaluate");
  }
}

// Passes copies through the checking constructor, which canonicalises them again. A list already
// in canonical form comes out the same, so the clone equals its source.
std::unique_ptr<BaseNode> ExtentionNode::Clone() const {
  try {
    return std::make_unique<ExtentionNode>(CopyDefinition(), num_subqueries_, Expressions(expressions_),
                                           ArgumentLists(args_));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtentionNode::Clone");
  }
}

picojson::value ExtentionNode::ToJson() const {
  picojson::array exprs;
  exprs.reserve(expressions_.size());
  // An empty expression becomes JSON null, which keeps exprs and args aligned by position.
  for (const Expression& e : expressions_) exprs.push_back(e.IsEmpty() ? picojson::value() : e.ToJson());
  picojson::array args;
  args.reserve(args_.size());
  for (const auto& list : args_) args.push_back(InputColumnNames(*this, list));
  picojson::object param;
  param["exprs"] = picojson::value(std::move(exprs));
  param["args"] = picojson::value(std::move(args));
  return picojson::value(std::move(param));
}

// Compares the cheap parts first. The size check also guards the indexed access to the other
// node's expressions in the loop. Because both sides are canonical, nodes built from [5, 2, 9] and
// [5, 2] compare equal when their expressions read only the first two columns in that order.
bool ExtentionNode::SameParameters(const ExtentionNode& o) const {
  if (o.num_subqueries_ != num_subqueries_ || o.expressions_.size() != expressions_.size() || o.args_ != args_) {
    return false;
  }
  for (std::size_t i = 0; i < expressions_.size(); ++i) {
    const Expression& a = expressions_[i];
    const Expression& b = o.expressions_[i];
    // Equals is called only when both sides hold an expression; two empty ones count as equal, one
    // empty and one not as different.
    if (a.IsEmpty() || b.IsEmpty()) {
      if (a.IsEmpty() != b.IsEmpty()) return false;
    } else if (!a.Equals(b)) {
      return false;
    }
  }
  return true;
}

bool ExtentionNode::Equals(const BaseNode& other, bool) const {
  // The type test must stay first, as it is what makes the static_cast valid.
  return other.GetType() == kType && SameParameters(static_cast<const ExtentionNode&>(other));
}

std::uint64_t ExtentionNode::HashCode() const {
  return HashWritten([&](Stream* stream) { SaveParameters(num_subqueries_, expressions_, args_, stream); });
}

// Starts from a copy of operand 0's record and adds one distinct count per expression, leaving
// output alone when there is no operand. With input counts [10, 4, 7], the list [2, 1] yields
// max(1, 7, 4) = 7, and an empty list, as for a constant, yields 1. Column ids beyond the input's
// counts are ignored. The output is assigned last, after the whole record is built.
void ExtentionNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                                 CostRecord* output) const {
  try {
    if (operands.empty() || output == nullptr) return;
    const CostRecord input = operands[0];
    CostRecord result = input;
    result.columns.reserve(input.columns.size() + args_.size());
    for (const auto& list : args_) {
      std::uint64_t x = 1;
      for (const std::uint16_t c : list) {
        if (c < input.columns.size()) x = std::max(x, input.columns[c]);
      }
      result.columns.push_back(x);
    }
    *output = std::move(result);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtentionNode::EstimateCost");
  }
}

void ExtentionNode::SaveFields(Stream* stream) const {
  serialization::detail::CheckStream(stream);
  SaveOwnedDefinition(definition_, stream);
  SaveParameters(num_subqueries_, expressions_, args_, stream);
}

// Reads the fields in the order SaveFields wrote them. The containers use the stream's heap, and
// the constructor keeps that by taking its allocators from them.
ExtentionNode ExtentionNode::LoadFields(Stream* stream) {
  serialization::detail::CheckStream(stream);
  Definition definition = Definition::Load(stream);
  const auto num_subqueries = serialization::Load<std::int32_t>(stream);
  void* heap = stream->GetAllocator().heap();
  Expressions expressions{qor::allocator<Expression>(heap)};
  // Every expression takes at least its kind byte.
  const std::uint64_t n = serialization::detail::LoadElementCount(stream, 1, expressions.max_size());
  expressions.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) expressions.push_back(BaseExpr::Load(stream));
  ArgumentLists args{qor::allocator<qor::vector<std::uint16_t>>(heap)};
  // Every list takes at least its 8-byte count.
  const std::uint64_t m = serialization::detail::LoadElementCount(stream, sizeof(std::uint64_t), args.max_size());
  // Checked before the lists are reserved and read, so a mismatched stream fails early.
  if (m != n) serialization::detail::ThrowBadStream("one argument list per expression is required.");
  args.reserve(static_cast<std::size_t>(m));
  for (std::uint64_t i = 0; i < m; ++i) args.push_back(serialization::Load<qor::vector<std::uint16_t>>(stream));
  return ExtentionNode(std::move(definition), num_subqueries, std::move(expressions), std::move(args));
}

}  // namespace qor::zo::engine
