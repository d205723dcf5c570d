#include "engine/base/checked_math.h"

#include <cfenv>
#include <cmath>

#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo {
namespace {

int RaisedFlags() noexcept {
  const int raised = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW);
  return ((raised & FE_OVERFLOW) ? kOverflowFlag : 0) | ((raised & FE_UNDERFLOW) ? kUnderflowFlag : 0);
}

}  // namespace

void ClearOverflowFlags() noexcept { std::feclearexcept(FE_OVERFLOW | FE_UNDERFLOW); }

int OverflowFlags() noexcept { return RaisedFlags(); }

void ThrowArithmeticOverflow() { throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error."); }

void ThrowArithmeticUnderflow() { throw Exception(error::kArithmeticUnderflow, "Arithmetic underflow error."); }

// Volatile operands and result keep the operation between the two flag
// calls: the compiler neither folds it nor moves it across them.
double FlaggedOperation(FloatOperation operation, double a, double b, int* flags) noexcept {
  volatile double x = a;
  volatile double y = b;
  std::feclearexcept(FE_OVERFLOW | FE_UNDERFLOW);
  volatile double r;
  switch (operation) {
    case FloatOperation::kAdd: r = x + y; break;
    case FloatOperation::kSubtract: r = x - y; break;
    case FloatOperation::kMultiply: r = x * y; break;
    case FloatOperation::kModulo: r = std::fmod(x, y); break;
    default: r = x / y; break;
  }
  *flags = RaisedFlags();
  return r;
}

double FlaggedSquareAdd(double s, double v, int* flags) noexcept {
  volatile double x = v;
  volatile double sum = s;
  std::feclearexcept(FE_OVERFLOW | FE_UNDERFLOW);
  // The square is stored before the addition, so that the two are never
  // fused into one rounding.
  volatile double square = x * x;
  volatile double r = square + sum;
  *flags = RaisedFlags();
  return r;
}

}  // namespace qor::zo
