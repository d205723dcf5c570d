/*
 * Writes expression trees to a stream and rebuilds them. Save for an Expression puts out the kind
 * byte and hands the node to the overload for its class, which writes the body and comes back
 * through SaveOperands for each operand. BaseExpr::Load mirrors this: it reads the kind, picks a
 * body loader, and LoadOperands calls it again for each operand. Each loader must read its fields
 * in the order and width in which the matching Save wrote them. Argument ids are checked in a
 * separate walk, once the tree is complete.
 */
#include "engine/expr/expression_persistence.h"
#include "engine/base/error_codes.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/base/serialization.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"
#include "engine/expr/join_expr_access.h"
#include "engine/expr/operator_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::serialization {

namespace {

constexpr const char kSave[] = "qor::zo::serialization::Save";
constexpr const char kLoad[] = "qor::zo::serialization::Load";

// Writes the object's own bytes, so T alone fixes the width in the stream. Callers spell T out for
// that reason: a size_t count goes out as eight bytes whatever the platform's size_t is.
template <class T>
void Put(const T& value, Stream* stream) {
  detail::WriteChecked(stream, &value, sizeof(T));
}

template <class T>
T Get(Stream* stream) {
  T value;
  detail::ReadExact(stream, &value, sizeof(T));
  return value;
}

// The smallest expression record: a kind byte and a null literal's flag.
constexpr std::size_t kMinRecordBytes = 2;

void SaveOperands(const engine::ExpressionList& exprs, Stream* stream) {
  Put<std::uint64_t>(exprs.size(), stream);
  for (const engine::Expression& e : exprs) Save(e, stream);
}

engine::ExpressionList LoadOperands(Stream* stream) {
  detail::CheckStream(stream);
  // The count is held against the bytes left before anything is reserved, so a damaged count
  // cannot cause a huge allocation. With 10 bytes left a count of 6 is refused, since six records
  // take at least 12.
  const std::uint64_t n =
      detail::LoadElementCount(stream, kMinRecordBytes, std::numeric_limits<std::size_t>::max() / sizeof(void*) / 2);
  // The list takes its memory from the heap of the stream's allocator.
  engine::ExpressionList exprs{qor::allocator<engine::Expression>(stream->GetAllocator().heap())};
  exprs.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) exprs.push_back(engine::BaseExpr::Load(stream));
  return exprs;
}

engine::Expression LoadArgument(Stream* stream) { return engine::ArgumentExpr(Get<std::uint16_t>(stream)); }

engine::Expression LoadLiteral(Stream* stream) { return engine::LiteralExpr(Load<engine::Object>(stream)); }

engine::Expression LoadComposite(Stream* stream) {
  const auto op_type = Get<std::int32_t>(stream);
  // The code is signed in the stream, so negative values need their own test.
  if (op_type < 0 || op_type >= engine::expr::kNumOperators) detail::ThrowBadStream("invalid operator type.");
  engine::ExpressionList exprs = LoadOperands(stream);
  // The operands and the format are read in separate statements because C++ leaves the order of
  // evaluating constructor arguments open, and the stream has only one right order.
  const engine::ResultFormat format = Load<engine::ResultFormat>(stream);
  return engine::CompositeExpr(op_type, std::move(exprs), format);
}

engine::Expression LoadLogical(Stream* stream) {
  const auto op_type = Get<std::uint8_t>(stream);
  if (op_type >= engine::kNumLogicalOpTypes) detail::ThrowBadStream("invalid logical operator type.");
  engine::ExpressionList exprs = LoadOperands(stream);
  // And and Or may come with no operands; only Not is refused without one.
  if (op_type == static_cast<std::uint8_t>(engine::LogicalOpType::Not) && exprs.empty()) {
    detail::ThrowBadStream("Not needs an operand.");
  }
  return engine::LogicalExpr(static_cast<engine::LogicalOpType>(op_type), std::move(exprs));
}

engine::Expression LoadSubquery(Stream* stream) {
  // Named locals keep the four reads in stream order: index, flag, scale, precision. The
  // constructor takes them in that same order.
  const auto index = Get<std::int32_t>(stream);
  const bool multi = detail::LoadBool(stream);
  const auto scale = Get<std::int32_t>(stream);
  const auto precision = Get<std::int32_t>(stream);
  return engine::SubqueryExpr(index, multi, scale, precision);
}

}  // namespace

// This and the other overloads for one node class write the body only. A record that
// BaseExpr::Load can read needs the kind byte, which the Expression overload puts in front.
void Save(const engine::ArgumentExpr& value, Stream* stream) {
  try {
    Put<std::uint16_t>(value.GetArgId(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::LiteralExpr& value, Stream* stream) {
  try {
    Save(value.GetValue(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::CompositeExpr& value, Stream* stream) {
  try {
    Put<std::int32_t>(value.GetOpType(), stream);
    SaveOperands(value.GetExprs(), stream);
    Save(value.GetResultFormat(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::LogicalExpr& value, Stream* stream) {
  try {
    Put<std::uint8_t>(static_cast<std::uint8_t>(value.GetOpType()), stream);
    SaveOperands(value.GetExprs(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::SubqueryExpr& value, Stream* stream) {
  try {
    Put<std::int32_t>(value.GetIndex(), stream);
    Put<std::uint8_t>(value.HasMultiRows() ? 1 : 0, stream);
    Put<std::int32_t>(value.GetScale(), stream);
    Put<std::int32_t>(value.GetPrecision(), stream);
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

void Save(const engine::Expression& value, Stream* stream) {
  try {
    // Tested before the first byte goes out, so an empty root leaves the stream untouched. An
    // empty operand deeper in the tree is found only after its parent's kind, operator and count
    // have been written.
    if (value.IsEmpty()) throw Exception("saved ptr is null.");
    const engine::ExprType type = value.GetExprType();
    detail::CheckStream(stream);
    Put<std::uint8_t>(static_cast<std::uint8_t>(type), stream);
    // The inner handler marks failures of the body with the node's Save name; the outer one then
    // adds the general name, which is all that failures before this point get.
    try {
      switch (type) {
        case engine::ExprType::Argument: Save(value.As<engine::ArgumentExpr>(), stream); break;
        case engine::ExprType::Literal: Save(value.As<engine::LiteralExpr>(), stream); break;
        case engine::ExprType::Composite: Save(value.As<engine::CompositeExpr>(), stream); break;
        case engine::ExprType::Logical: Save(value.As<engine::LogicalExpr>(), stream); break;
        case engine::ExprType::Subquery: Save(value.As<engine::SubqueryExpr>(), stream); break;
        // The join kinds, 5 to 7, have their bodies written through the join access object; the
        // kind byte is already in the stream by then.
        default: engine::GetJoinExprAccess().SaveBody(value.Get(), stream); break;
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::BaseExpr::Save");
    }
  } catch (...) {
    RethrowWithTrail(kSave);
  }
}

}  // namespace qor::zo::serialization

namespace qor::zo::engine {

namespace {
struct ExpressionDepthTag {};
}  // namespace

Expression BaseExpr::Load(Stream* stream) {
  try {
    serialization::detail::CheckStream(stream);
    // Operands load by recursion: the nesting is bounded as a plan's is.
    const serialization::detail::LoadDepthGuard<ExpressionDepthTag> depth("expression nested too deeply.");
    // Kept as a plain byte until the switch has sorted it; only 5, 6 and 7 are cast to ExprType,
    // so no unknown kind becomes an enum value.
    std::uint8_t kind;
    serialization::detail::ReadExact(stream, &kind, 1);
    try {
      switch (kind) {
        case 0: return serialization::LoadArgument(stream);
        case 1: return serialization::LoadLiteral(stream);
        case 2: return serialization::LoadComposite(stream);
        case 3: return serialization::LoadLogical(stream);
        case 4: return serialization::LoadSubquery(stream);
        case 5:
        case 6:
        case 7: return engine::GetJoinExprAccess().LoadBody(static_cast<engine::ExprType>(kind), stream);
        default: serialization::detail::ThrowBadStream("invalid expression type.");
      }
    } catch (...) {
      RethrowWithTrail(serialization::kLoad);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseExpr::Load");
  }
}

Expression BaseExpr::Load(Stream* stream, std::size_t num_args) {
  // Loaded in full before the ids are looked at; if one is refused, unwinding destroys the tree
  // and the caller gets nothing.
  Expression expr = Load(stream);
  CheckArgumentIds(expr, num_args);
  return expr;
}

void CheckArgumentIds(const Expression& expr, std::size_t num_args) {
  // By the node's class, not its reported kind: a node of another class
  // (one a host or a test makes) has no operands to check.
  if (expr.IsEmpty()) return;
  const BaseExpr* node = &expr.Get();
  if (const auto* argument = dynamic_cast<const ArgumentExpr*>(node)) {
    // Ids count from zero: with num_args 3 the ids 0 to 2 pass and 3 is refused, and with num_args
    // 0 every argument reference is refused.
    if (argument->GetArgId() >= num_args) throw Exception(error::kBadState, "invalid argument id.");
  } else if (const auto* composite = dynamic_cast<const CompositeExpr*>(node)) {
    for (const Expression& e : composite->GetExprs()) CheckArgumentIds(e, num_args);
  } else if (const auto* logical = dynamic_cast<const LogicalExpr*>(node)) {
    for (const Expression& e : logical->GetExprs()) CheckArgumentIds(e, num_args);
  }
}

}  // namespace qor::zo::engine
