/*
 * Computes an operand's value on demand and keeps it. The value readers go through GetValue, which
 * runs Evaluate until the published flag is set; the conversions then work on the cached Object.
 * expr_ and args_ point either at the caller's objects or at those held in own_expr_ and
 * own_args_, so every constructor and swap finish with PointAtOwned to keep the pointers inside
 * the right Thunk. The string conversions pass the value's text to the date library and turn a
 * negative status into an exception.
 */
#include "engine/expr/thunk.h"

#include <mutex>

#include "common/lstring.h"
#include "date/date_literal.h"
#include "date/interval.h"
#include "date/time_literal.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/storage/object_detail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

void* HeapOf(const Context* ctx) { return ctx ? ctx->GetAllocator().heap() : qor::heap::SingletonHeap(); }

// Whether the double nearest to v is v itself (2^63, the nearest to the
// largest values, is beyond the int64 range).
bool HeldByDouble(std::int64_t v) {
  // INT64_MAX rounds up to 2^63, and casting that back to int64 would be undefined, so the range
  // test has to come before the cast.
  const double d = static_cast<double>(v);
  return d < 0x1p63 && static_cast<std::int64_t>(d) == v;
}

}  // namespace

Thunk::Thunk() : heap_(qor::heap::SingletonHeap()) {
  own_expr_.emplace(LiteralExpr(Object()));
  own_args_.emplace();
  PointAtOwned();
  evaluated_.store(true, std::memory_order_relaxed);  // its value is the null it holds
}

Thunk::Thunk(const Context* ctx, Expression expr, ArgumentValues args) : context_(ctx), heap_(HeapOf(ctx)) {
  own_expr_.emplace(std::move(expr));
  own_args_.emplace(std::move(args));
  PointAtOwned();
}

Thunk::Thunk(const Context* ctx, const Expression* expr, const ArgumentValues* args)
    : context_(ctx), heap_(HeapOf(ctx)), expr_(expr), args_(args) {
  // Only a null pointer is replaced; a pointer the caller gave stays as it is, because
  // PointAtOwned overrides just the side whose own_ member is filled.
  if (expr_ == nullptr) own_expr_.emplace(LiteralExpr(Object()));
  if (args_ == nullptr) own_args_.emplace(qor::allocator<Object>(heap_));
  PointAtOwned();
}

Thunk::Thunk(const Thunk& other)
    : context_(other.context_), heap_(other.heap_), expr_(other.expr_), args_(other.args_), own_expr_(other.own_expr_),
      own_args_(other.own_args_) {
  // The copied pointers may still lead into other's own members; here they are turned to this
  // Thunk's copies, while pointers to a caller's objects are kept.
  PointAtOwned();
  if (other.IsEvaluated()) {
    value_ = other.value_;
    evaluated_.store(true, std::memory_order_relaxed);
  }
}

Thunk::Thunk(Thunk&& other) noexcept
    : context_(other.context_), heap_(other.heap_), expr_(other.expr_), args_(other.args_),
      value_(std::move(other.value_)), own_expr_(std::move(other.own_expr_)), own_args_(std::move(other.own_args_)) {
  PointAtOwned();
  evaluated_.store(other.evaluated_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // The value has been moved out, so the source must not go on reporting it as cached.
  other.evaluated_.store(false, std::memory_order_relaxed);
  other.own_expr_.reset();
  other.own_args_.reset();
}

Thunk& Thunk::operator=(const Thunk& other) {
  if (this != &other) {
    // A copy that throws leaves this Thunk as it was, since the swap comes after it and cannot
    // throw.
    Thunk copy(other);
    swap(copy);
  }
  return *this;
}

Thunk& Thunk::operator=(Thunk&& other) noexcept {
  if (this != &other) swap(other);
  return *this;
}

void Thunk::swap(Thunk& other) noexcept {
  using std::swap;
  swap(context_, other.context_);
  swap(heap_, other.heap_);
  swap(expr_, other.expr_);
  swap(args_, other.args_);
  value_.Swap(other.value_);
  const bool mine = evaluated_.load(std::memory_order_relaxed);
  evaluated_.store(other.evaluated_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  other.evaluated_.store(mine, std::memory_order_relaxed);
  swap(own_expr_, other.own_expr_);
  swap(own_args_, other.own_args_);
  // After the exchange a pointer to an owned object still holds an address in the other Thunk's
  // storage, so both sides are re-aimed once own_expr_ and own_args_ have changed places. The
  // locks are not exchanged.
  PointAtOwned();
  other.PointAtOwned();
}

void Thunk::PointAtOwned() noexcept {
  if (own_expr_) expr_ = &*own_expr_;
  if (own_args_) args_ = &*own_args_;
}

void Thunk::Evaluate() const {
  tbb::spin_rw_mutex::scoped_lock guard(lock_, true);
  // A thread that waited for the lock may find the work already done. The lock orders this read,
  // so relaxed is enough. The lock is not recursive: an expression that asked this same Thunk for
  // its value would spin forever.
  if (evaluated_.load(std::memory_order_relaxed)) return;
  if (context_ != nullptr) {
    value_ = expr_->Evaluate(*context_, *args_);
  } else {
    const Context ctx;
    value_ = expr_->Evaluate(ctx, *args_);
  }
  // Set last, when value_ is complete: the release pairs with the acquire in GetValue, and an
  // exception from the evaluation skips this line, so the flag stays false.
  evaluated_.store(true, std::memory_order_release);
}

const Object* Thunk::GetValue() const {
  if (!evaluated_.load(std::memory_order_acquire)) Evaluate();
  return &value_;
}

std::uint64_t Thunk::GetScalar() const { return detail::ObjectAccess::Word(*GetValue()); }

const std::uint64_t* Thunk::GetScalarRef() const { return detail::ObjectAccess::WordAddress(*GetValue()); }

Object::String Thunk::ToString(const ResultFormat& format) const {
  const Object* value = GetValue();
  if (GetExprType() == ExprType::Composite) return value->ToString(expr_->As<CompositeExpr>().GetResultFormat());
  return value->ToString(format);
}

Object Thunk::ToNumber(int type) const {
  const Object* value = GetValue();
  if (!value->IsNumeric()) return *value;
  if (type == 1) {
    Object result(qor::heap::SingletonHeap());
    result.SetInt64(value->ToInt64());
    return result;
  }
  if (type == 2) {
    // Example: 9007199254740993 (2^53 + 1) would become 9007199254740992 as a double, so the int64
    // itself is returned.
    if (value->GetIndex() == 1 && !HeldByDouble(value->GetInt64())) return *value;
    Object result(qor::heap::SingletonHeap());
    result.SetDouble(value->ToDouble());
    return result;
  }
  Object result(HeapOf(context_));
  result.SetDecimal(value->ToDecimal());
  return result;
}

bool Thunk::IsEqualValue(const Thunk& other, int type) const {
  const Object* mine = GetValue();
  return mine->IsEqualValue(*other.GetValue(), type);
}

Timestamp Thunk::ConvertStringToTimestamp(const ResultFormat& format) const {
  try {
    const bool literal = GetExprType() != ExprType::Argument;
    const LString in(ToString(format).c_str());
    LString out;
    const int status = DATE_ChartoTimestamp(in, out, literal ? 1 : 0);
    if (status < 0) throw Exception(status, "DATE_ChartoTimestamp:timestamp format error.");
    const Object::String undelimited(out.c_str(), qor::allocator<char>(qor::heap::SingletonHeap()));
    return Timestamp::FromUndelimitedString(undelimited);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Thunk::ConvertStringToTimestamp");
  }
}

Time Thunk::ConvertStringToTime(const ResultFormat& format) const {
  try {
    const bool literal = GetExprType() != ExprType::Argument;
    const LString in(ToString(format).c_str());
    LString out;
    const int status = DATE_ChartoTime(in, out, literal);
    if (status < 0) throw Exception(status, "DATE_ChartoTime:interval format error.");
    return Time::FromUndelimitedString(out.data(), out.size());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Thunk::ConvertStringToTime");
  }
}

Interval Thunk::ConvertStringToInterval(const ResultFormat& format) const {
  try {
    const bool literal = GetExprType() != ExprType::Argument;
    const LString in(ToString(format).c_str());
    LString out;
    const int status = DATE_ChartoIntervalTotalMicroseconds(in, out, literal);
    if (status < 0) {
      // This one status is reported under the date format code; every other negative status passes
      // through unchanged.
      const int code = status == error::kInvalidDateValue ? error::kDateFormat : status;
      throw Exception(code, "DATE_ChartoIntervalTotalMicroseconds:interval format error.");
    }
    return Interval::FromTotalMicrosecondsString(out.c_str());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Thunk::ConvertStringToInterval");
  }
}

}  // namespace qor::zo::engine
