#pragma once
// Arithmetic that reports leaving its range as the engine's arithmetic
// errors instead of wrapping: unsigned 64-bit sums and products, and double
// operations run between a clear and a test of the floating-point overflow
// and underflow flags.
//
// A flagged double operation reports the flags its own operation raised
// (kOverflowFlag, kUnderflowFlag); only those two flags count, so an
// invalid operation (a NaN, infinity minus infinity), an inexact result and
// an operand that is already infinite pass unreported. ThrowForFlags turns
// them into 0x80100002 "Arithmetic overflow error." (tested first) or
// 0x80100004 "Arithmetic underflow error.".
#include <cstdint>

namespace qor::zo {

[[noreturn]] void ThrowArithmeticOverflow();
[[noreturn]] void ThrowArithmeticUnderflow();

inline std::uint64_t CheckedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) ThrowArithmeticOverflow();
  return r;
}

inline std::uint64_t CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowArithmeticOverflow();
  return r;
}

inline constexpr int kOverflowFlag = 1;
inline constexpr int kUnderflowFlag = 2;

enum class FloatOperation { kAdd, kSubtract, kMultiply, kDivide, kModulo };

// a op b (kModulo: fmod), with the flags it raised in *flags.
double FlaggedOperation(FloatOperation operation, double a, double b, int* flags) noexcept;
// v * v + s under one flag test, with the flags in *flags.
double FlaggedSquareAdd(double s, double v, int* flags) noexcept;

// Clears the overflow and underflow flags, and reads them (kOverflowFlag,
// kUnderflowFlag): plain double operations between the two raised what
// the flags hold.
void ClearOverflowFlags() noexcept;
int OverflowFlags() noexcept;

// Throws for the flags of a flagged operation; returns when none is set.
inline void ThrowForFlags(int flags) {
  if (flags & kOverflowFlag) ThrowArithmeticOverflow();
  if (flags & kUnderflowFlag) ThrowArithmeticUnderflow();
}

// s + v; throws for the flags it raised.
inline double CheckedAddDouble(double s, double v) {
  int flags = 0;
  const double r = FlaggedOperation(FloatOperation::kAdd, s, v, &flags);
  ThrowForFlags(flags);
  return r;
}

// v * v + s; throws for the flags it raised.
inline double CheckedSquareAddDouble(double s, double v) {
  int flags = 0;
  const double r = FlaggedSquareAdd(s, v, &flags);
  ThrowForFlags(flags);
  return r;
}

// s + v for signed 64-bit integers; a sum beyond either end of the range is
// an overflow (0x80100002).
inline std::int64_t CheckedAddInt64(std::int64_t s, std::int64_t v) {
  std::int64_t r;
  if (__builtin_add_overflow(s, v, &r)) ThrowArithmeticOverflow();
  return r;
}

// s + v * v for signed 64-bit integers: the square and then the sum must
// each fit (0x80100002).
inline std::int64_t CheckedSquareAddInt64(std::int64_t s, std::int64_t v) {
  std::int64_t square;
  if (__builtin_mul_overflow(v, v, &square)) ThrowArithmeticOverflow();
  return CheckedAddInt64(s, square);
}

}  // namespace qor::zo
