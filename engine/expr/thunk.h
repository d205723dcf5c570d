#pragma once
// Thunk: the operand of every operator. It binds one expression to the
// request's context and to the current argument values and keeps the value
// of the one evaluation it makes.
//
// Operands are lazy: a Thunk evaluates on the first value question (type,
// null test, value, conversion), never at construction, so an operand that
// the operator never consults is never evaluated and its error never raised.
// The value is computed once and kept; a failed evaluation caches nothing
// and the next question evaluates again.
//
// Concurrency: the first reader takes the Thunk's own writer lock,
// evaluates and publishes the value; later readers see the published flag
// (acquire) and read without locking. Copying, moving, assigning or
// destroying a Thunk while another thread reads it is not supported.
//
// Layout: the lock, the cached value and an owned expression or argument
// list live inside the Thunk, so building one allocates nothing; a copy
// takes the cached value along and never evaluates.
//
// The conversions of a null value fail as the value's own conversions do
// (0x8000B005 "invalid data type.").
#include <atomic>
#include <cstdint>
#include <optional>

#include <tbb/spin_rw_mutex.h>

#include "engine/expr/expression.h"

namespace qor::zo::engine {

class Thunk {
 public:
  // A null literal without a context.
  Thunk();
  // Owns the expression and the argument values.
  Thunk(const Context* ctx, Expression expr, ArgumentValues args);
  // Refers to the caller's expression and values (null: an owned null
  // literal, an owned empty list); the caller keeps both alive.
  Thunk(const Context* ctx, const Expression* expr, const ArgumentValues* args);
  Thunk(const Thunk& other);
  Thunk(Thunk&& other) noexcept;
  Thunk& operator=(const Thunk& other);
  Thunk& operator=(Thunk&& other) noexcept;
  ~Thunk() = default;
  void swap(Thunk& other) noexcept;

  const Object* GetValue() const;
  int GetType() const { return GetValue()->GetIndex(); }
  bool IsNull() const { return GetValue()->IsNull(); }
  bool IsNumeric() const { return GetValue()->IsNumeric(); }
  bool IsStringOrNumeric() const { return GetValue()->IsStringOrNumeric(); }
  // The value word: the int64, the double's bits, the packed date or time,
  // or the address of the text or Decimal block; 0 for null.
  std::uint64_t GetScalar() const;
  const std::uint64_t* GetScalarRef() const;
  Object::String GetString() const { return GetValue()->ToString(); }
  // A composite operand is written with its own format; any other with
  // format.
  Object::String ToString(const ResultFormat& format) const;
  std::int64_t ToInt64() const {
    const Object* v = GetValue();
    return v->GetIndex() == 1 ? v->GetInt64() : v->ToInt64();
  }
  double ToDouble() const {
    const Object* v = GetValue();
    return v->GetIndex() == 2 ? v->GetDouble() : v->ToDouble();
  }
  Decimal ToDecimal() const { return GetValue()->ToDecimal(); }
  Date ToDate() const { return GetValue()->ToDate(); }
  Time ToTime() const { return GetValue()->ToTime(); }
  Timestamp ToTimestamp() const { return GetValue()->ToTimestamp(); }
  Interval ToInterval() const { return GetValue()->ToInterval(); }
  // A numeric value as int64 (1), double (2) or Decimal (other); any other
  // value copied unchanged. An int64 that no double holds stays an int64
  // under 2: a reader in double rounds it as the conversion would, and one
  // in Decimal (the declared type where a Decimal operand was null) keeps
  // every digit.
  Object ToNumber(int type) const;
  // Evaluates this Thunk first, then the other.
  bool IsEqualValue(const Thunk& other, int type) const;
  // The text of the value read as a literal by the date library; a column
  // value (argument reference) is read without the extra literal forms.
  Timestamp ConvertStringToTimestamp(const ResultFormat& format) const;
  Time ConvertStringToTime(const ResultFormat& format) const;
  Interval ConvertStringToInterval(const ResultFormat& format) const;

  // The kind of the expression; never evaluates.
  ExprType GetExprType() const { return expr_->GetExprType(); }
  const Expression& GetExpression() const noexcept { return *expr_; }
  bool IsEvaluated() const noexcept { return evaluated_.load(std::memory_order_acquire); }
  const Context* GetContext() const noexcept { return context_; }
  void* GetHeap() const noexcept { return heap_; }

 private:
  void Evaluate() const;
  void PointAtOwned() noexcept;

  const Context* context_ = nullptr;
  void* heap_ = nullptr;
  const Expression* expr_ = nullptr;
  const ArgumentValues* args_ = nullptr;
  mutable std::atomic<bool> evaluated_{false};
  mutable tbb::spin_rw_mutex lock_;
  mutable Object value_;
  std::optional<Expression> own_expr_;
  std::optional<ArgumentValues> own_args_;
};

inline void swap(Thunk& a, Thunk& b) noexcept { a.swap(b); }

using ThunkList = qor::vector<Thunk>;

}  // namespace qor::zo::engine
