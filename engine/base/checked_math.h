#pragma once
// Unsigned 64-bit arithmetic that reports overflow as the engine's
// arithmetic overflow error instead of wrapping.
#include <cstdint>

namespace qor::zo {

[[noreturn]] void ThrowArithmeticOverflow();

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

}  // namespace qor::zo
