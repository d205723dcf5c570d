/*
 * Looks up in a table the type in which two type codes compare, and compares two operands by
 * converting both to that type and applying the relation.
 */
#include "engine/expr/compare_type.h"

#include <iterator>

#include "engine/expr/operator_base.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::expr {

namespace {

constexpr signed char X = -1;
// Left code by row, right code by column.
constexpr signed char kCompType[][type_code::kNumCodes] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 2, 3, X, X, X, X, X, 1}, {2, 2, 2, 3, X, X, X, X, X, 2},
    {3, 3, 3, 3, X, X, X, X, X, 3}, {6, X, X, X, 4, X, 6, X, X, 4}, {5, X, X, X, X, 5, X, 7, X, 5},
    {6, X, X, X, 6, X, 6, X, X, 6}, {7, X, X, X, X, 7, X, 7, X, 7}, {X, X, X, X, X, X, X, X, 8, 8},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
};
// The row count is deduced from the braces, so it is pinned here; a short row would be filled with
// 0, which means text.
static_assert(std::size(kCompType) == type_code::kNumCodes);

}  // namespace

int FindBinaryOperationCompType(int left, int right) noexcept {
  // As unsigned, a negative code becomes huge and fails the bound check before it can index the
  // table.
  const auto l = static_cast<unsigned>(left);
  const auto r = static_cast<unsigned>(right);
  constexpr auto kCodes = static_cast<unsigned>(type_code::kNumCodes);
  return l < kCodes && r < kCodes ? kCompType[l][r] : X;
}

int GetBinaryOperationCompType(int left, int right) {
  const int type = FindBinaryOperationCompType(left, right);
  if (type != X) return type;
  return InFrame("qor::zo::engine::expr::GetBinaryOperationCompType", []() -> int { ThrowInvalidOperation(); });
}

bool CompareOperands(CompareOp relation, int type, const Thunk& a, const Thunk& b, const ResultFormat& format) {
  return VisitValueType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    // Separate statements fix the conversion order, which function arguments would not.
    const Compared<T> x = ValueAs<T>(a, format);
    const Compared<T> y = ValueAs<T>(b, format);
    return Holds(relation, x, y);
  });
}

}  // namespace qor::zo::engine::expr
