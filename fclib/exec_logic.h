#pragma once
// AND, OR and the six comparisons as number mode 0 runs them on two values:
// the one form of their logic that both their fast forms and the runtime's
// own loop (which runs them without a call) use.
#include <cstdint>

#include "fclib/exec_support.h"

namespace tv::fclib {

enum class LogicStep : uint8_t { kNone, kAnd, kOr, kEq, kNe, kLe, kGe, kLt, kGt };

// The step a fast form is; kNone for any fast form but those of AND, OR
// and the comparisons (and for none).
LogicStep LogicStepOf(FastExecutor fast);

// 1, -1 or 0 as x is above, below or neither (equal, or one not a number).
inline int CompareDoubles(double x, double y) { return x > y ? 1 : (y > x ? -1 : 0); }

// Whether a three-way comparison's result c satisfies the comparison step.
inline bool Holds(LogicStep step, int c) {
  switch (step) {
    case LogicStep::kEq: return c == 0;
    case LogicStep::kNe: return c != 0;
    case LogicStep::kLe: return c <= 0;
    case LogicStep::kGe: return c >= 0;
    case LogicStep::kLt: return c < 0;
    case LogicStep::kGt: return c > 0;
    default: return false;
  }
}

// The logical (0 or 1) that step gives for the values a and b in number
// mode 0; -1 where it leaves them to the executor (a comparison whose first
// value is not a number).
inline int LogicalOf(LogicStep step, const unsigned char* a, const unsigned char* b) {
  if (step == LogicStep::kAnd) return a[1] != 0 && b[1] != 0;
  if (step == LogicStep::kOr) return a[1] != 0 || b[1] != 0;
  if (a[0] != FCL_NUMBER) return -1;
  return Holds(step, CompareDoubles(DoubleOf(a), DoubleOf(b)));
}

}  // namespace tv::fclib
