#pragma once
// Arithmetic over a block of argument pairs at once, for the computed
// column's result assignment: Add, Subtract, Multiply and Divide (codes 1
// to 4) of two argument references whose columns hold int64 or double
// values, computed as the operators compute them (int64 for Add, Subtract
// and Multiply of two int64; double when either side is a double).
//
// A block is computed only when none of its pairs could raise: a zero
// divisor, an int64 result beyond the range, or a double operation that
// raised the overflow or underflow flag makes the whole block fail, and
// its keys are then evaluated one by one through the expression, which
// raises what the operator raises. Null arguments, Decimals, texts, date
// and time values, Divide of two int64 (a Decimal) and every other shape
// take the expression's own evaluation.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/base/containers.h"
#include "engine/expr/expression.h"

namespace qor::zo::engine {

class Relation;

struct BlockArithmetic {
  std::int32_t code = 0;
  // The arguments (indexes into the argument list) of the two operands.
  std::size_t left = 0;
  std::size_t right = 0;
  // The value types of their columns (1 int64, 2 double).
  std::int32_t left_type = 0;
  std::int32_t right_type = 0;
  // The type both are computed in and the result has (1 or 2).
  std::int32_t type = 0;
};

// The block form of expression over the arguments (column ids of source),
// or none when the expression is not one it serves.
std::optional<BlockArithmetic> PlanBlockArithmetic(const Expression& expression, const Relation& source,
                                                   const qor::vector<std::uint16_t>& arguments);

// The results of n pairs (a[i], b[i]) as the operator computes them, each
// value given as its bits (an int64 or a double by type); false when some
// pair would raise, and out is then unspecified.
inline constexpr std::size_t kMaxBlockPairs = 256;
bool ComputeBlock(const BlockArithmetic& plan, const std::uint64_t* a, const std::uint64_t* b, std::size_t n,
                  std::uint64_t* out) noexcept;

// Whether result assignments take the block form where it serves: on,
// unless a test turns it off to compare both roads.
bool BlockArithmeticOn() noexcept;
class ScopedBlockArithmeticOff {
 public:
  ScopedBlockArithmeticOff() noexcept;
  ~ScopedBlockArithmeticOff();
  ScopedBlockArithmeticOff(const ScopedBlockArithmeticOff&) = delete;
  ScopedBlockArithmeticOff& operator=(const ScopedBlockArithmeticOff&) = delete;

 private:
  bool was_;
};

}  // namespace qor::zo::engine
