/*
 * Computes up to 256 pairs of int64 or double values in one call, or reports that the block cannot
 * be used. PlanBlockArithmetic examines the expression and column types once, and ComputeBlock
 * then trusts that plan for each block, choosing the integer loop or a double loop built for one
 * operator. Values travel as raw 64-bit patterns whose meaning comes only from the types in the
 * plan. A separate process-wide switch reports whether callers should take this road; ComputeBlock
 * itself does not consult it.
 */
#include "engine/expr/block_arithmetic.h"

#include <atomic>
#include <bit>

#include "engine/base/checked_math.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {

namespace {

constexpr std::int32_t kAdd = 1;
constexpr std::int32_t kSubtract = 2;
constexpr std::int32_t kMultiply = 3;
constexpr std::int32_t kDivide = 4;

std::atomic<bool> block_arithmetic_on{true};

// Keeps the compiler from moving memory reads and writes across it, so
// that the block's operations stay between the flag calls.
inline void Fence() noexcept { asm volatile("" ::: "memory"); }

// Overflow is collected over the whole block instead of leaving the loop at the first one, so out
// may hold wrapped values when this returns false. The default case means multiply: a plan of type
// 1 never carries Divide.
bool Int64Block(std::int32_t code, const std::uint64_t* a, const std::uint64_t* b, std::size_t n,
                std::uint64_t* out) noexcept {
  bool overflow = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::int64_t>(a[i]);
    const auto y = static_cast<std::int64_t>(b[i]);
    std::int64_t r = 0;
    switch (code) {
      case kAdd: overflow |= __builtin_add_overflow(x, y, &r); break;
      case kSubtract: overflow |= __builtin_sub_overflow(x, y, &r); break;
      default: overflow |= __builtin_mul_overflow(x, y, &r); break;
    }
    out[i] = static_cast<std::uint64_t>(r);
  }
  return !overflow;
}

// An int64 is converted by value, so 3 becomes 3.0; a double's bits are only reinterpreted. Mixing
// the two up would give a wrong number without any error.
double AsDouble(std::uint64_t bits, std::int32_t type) noexcept {
  return type == 1 ? static_cast<double>(static_cast<std::int64_t>(bits)) : std::bit_cast<double>(bits);
}

template <std::int32_t Code>
bool DoubleBlock(const BlockArithmetic& plan, const std::uint64_t* a, const std::uint64_t* b, std::size_t n,
                 std::uint64_t* out) noexcept {
  constexpr std::size_t kMost = kMaxBlockPairs;
  double x[kMost];
  double y[kMost];
  bool zero = false;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = AsDouble(a[i], plan.left_type);
    y[i] = AsDouble(b[i], plan.right_type);
    // Zero divisors are looked for separately because the flag test below would not report a
    // division by zero as an overflow.
    if constexpr (Code == kDivide) zero |= y[i] == 0.0;
  }
  if (zero) return false;
  double r[kMost];
  // Floating-point flags are sticky: one left by earlier work would fail a good block, and one
  // raised by any pair stays set until the test after the loop. The conversions are therefore
  // finished before the clear.
  ClearOverflowFlags();
  Fence();
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (Code == kAdd) r[i] = x[i] + y[i];
    if constexpr (Code == kSubtract) r[i] = x[i] - y[i];
    if constexpr (Code == kMultiply) r[i] = x[i] * y[i];
    if constexpr (Code == kDivide) r[i] = x[i] / y[i];
  }
  Fence();
  if (OverflowFlags() != 0) return false;
  // Results are copied only after the flags pass, so a failed double block leaves out untouched.
  for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<std::uint64_t>(r[i]);
  return true;
}

}  // namespace

std::optional<BlockArithmetic> PlanBlockArithmetic(const Expression& expression, const Relation& source,
                                                   const qor::vector<std::uint16_t>& arguments) {
  if (expression.GetExprType() != ExprType::Composite) return std::nullopt;
  const auto& composite = expression.As<CompositeExpr>();
  BlockArithmetic plan;
  plan.code = composite.GetOpType();
  // This range check is what lets ComputeBlock treat every code other than the first three as
  // Divide.
  if (plan.code < kAdd || plan.code > kDivide || composite.GetNumExprs() != 2) return std::nullopt;
  const Expression& left = composite.GetExpr(0);
  const Expression& right = composite.GetExpr(1);
  if (left.GetExprType() != ExprType::Argument || right.GetExprType() != ExprType::Argument) return std::nullopt;
  plan.left = left.As<ArgumentExpr>().GetArgId();
  plan.right = right.As<ArgumentExpr>().GetArgId();
  // An argument id is an index into arguments, whose entry is the column id, so it must be checked
  // before the two lookups below.
  if (plan.left >= arguments.size() || plan.right >= arguments.size()) return std::nullopt;
  plan.left_type = source.GetDataType(arguments[plan.left]);
  plan.right_type = source.GetDataType(arguments[plan.right]);
  const auto number = [](std::int32_t type) { return type == 1 || type == 2; };
  if (!number(plan.left_type) || !number(plan.right_type)) return std::nullopt;
  if (plan.left_type == 1 && plan.right_type == 1) {
    if (plan.code == kDivide) return std::nullopt;  // computed as a Decimal
    plan.type = 1;
  } else {
    plan.type = 2;
  }
  return plan;
}

bool ComputeBlock(const BlockArithmetic& plan, const std::uint64_t* a, const std::uint64_t* b, std::size_t n,
                  std::uint64_t* out) noexcept {
  // The double loops use fixed local arrays of this size, so a larger block is refused, not split.
  // An empty block succeeds and writes nothing.
  if (n > kMaxBlockPairs) return false;
  if (plan.type == 1) return Int64Block(plan.code, a, b, n, out);
  switch (plan.code) {
    case kAdd: return DoubleBlock<kAdd>(plan, a, b, n, out);
    case kSubtract: return DoubleBlock<kSubtract>(plan, a, b, n, out);
    case kMultiply: return DoubleBlock<kMultiply>(plan, a, b, n, out);
    default: return DoubleBlock<kDivide>(plan, a, b, n, out);
  }
}

// Relaxed order is enough, as the switch guards no other data.
bool BlockArithmeticOn() noexcept { return block_arithmetic_on.load(std::memory_order_relaxed); }

// The previous state is saved, so scopes can nest: the inner one restores off and the outer one
// restores on. They must end in the reverse order of their start.
ScopedBlockArithmeticOff::ScopedBlockArithmeticOff() noexcept : was_(block_arithmetic_on.exchange(false)) {}
ScopedBlockArithmeticOff::~ScopedBlockArithmeticOff() { block_arithmetic_on.store(was_); }

}  // namespace qor::zo::engine
