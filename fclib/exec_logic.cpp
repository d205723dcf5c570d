// Executors of AND, OR, NOT, the comparisons, BETWEEN and IN. Comparisons
// look at the first value's type byte and read the second value's payload
// as the same type.
#include "fclib/exec_logic.h"

#include <utility>

#include "fclib/crt.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

// Negative, zero or positive as a is below, equal to or above b.
int Compare(Workspace* ws, const unsigned char* a, const unsigned char* b) {
  // Only a's type byte picks the branch; b's is never looked at. A type outside the list compares
  // as equal, so =, <= and >= hold for it and so does BETWEEN.
  switch (a[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return CompareText(TextOf(a), TextOf(b));
    case FCL_NUMBER: {
      if (!DecimalMode()) return CompareDoubles(DoubleOf(a), DoubleOf(b));
      // Both work areas are overwritten here, which is why nothing read for an earlier comparison
      // can be kept in them: BETWEEN reads its first value afresh for each bound.
      ReadFirst(ws, a);
      ReadSecond(ws, b);
      return Ops().compare(&ws->scratch, &ws->scratch2);
    }
    // Any non-zero byte counts as true, so payloads 1 and 2 compare as equal.
    case FCL_LOGICAL: return (a[1] != 0 ? 1 : 0) - (b[1] != 0 ? 1 : 0);
    default: return 0;
  }
}

// Number mode 0: AND, OR, and a comparison whose first value is a number.
template <LogicStep kStep>
std::size_t FastLogic(Args args, unsigned char* out) {
  const int v = LogicalOf(kStep, args[0], args[1]);
  // A size of 0 means that nothing was written and the step declined the values. That happens only
  // for a comparison whose first value is not a number.
  return v < 0 ? 0 : WriteLogical(out, v != 0);
}
constexpr auto FastAnd = FastLogic<LogicStep::kAnd>;
constexpr auto FastOr = FastLogic<LogicStep::kOr>;

uint16_t And(Args args, unsigned char*, Workspace* ws) {
  // LogicalOf answers AND and OR before it looks at a type byte, so the fast form never declines
  // here and the size is 2 in every number mode.
  ws->result_size = static_cast<uint16_t>(FastAnd(args, ws->out));
  return 0;
}

uint16_t Or(Args args, unsigned char*, Workspace* ws) {
  ws->result_size = static_cast<uint16_t>(FastOr(args, ws->out));
  return 0;
}

// Number mode 0: a logical or a number.
std::size_t FastNot(Args args, unsigned char* out) {
  const unsigned char* a = args[0];
  if (a[0] == FCL_LOGICAL) return WriteLogical(out, a[1] == 0);
  if (a[0] == FCL_NUMBER) return WriteLogical(out, DoubleOf(a) == 0.0);
  return 0;
}

uint16_t Not(Args args, unsigned char*, Workspace* ws) {
  const unsigned char* a = args[0];
  // A decimal number's payload is text, so it has to be caught before FastNot, which would read
  // those bytes as a double.
  if (a[0] == FCL_NUMBER && DecimalMode()) {
    ReadFirst(ws, a);
    PutLogical(ws, Ops().is_zero(&ws->scratch) != 0);
    return 0;
  }
  ws->result_size = static_cast<uint16_t>(FastNot(args, ws->out));
  // FastNot returns 0 for a type that is neither logical nor number, and that size becomes the
  // type error.
  return ws->result_size != 0 ? 0 : FCL_ERR_TYPE;
}

template <LogicStep kStep>
uint16_t Comparison(Args args, unsigned char*, Workspace* ws) {
  // Unlike the fast form, this goes through Compare and so also serves texts, logicals and decimal
  // numbers.
  PutLogical(ws, Holds(kStep, Compare(ws, args[0], args[1])));
  return 0;
}

uint16_t Between(Args args, unsigned char*, Workspace* ws) {
  // Both bounds are inclusive: 5 between 5 and 9 gives low = 0 and high = -1, which is true.
  const int low = Compare(ws, args[0], args[1]);
  const int high = Compare(ws, args[0], args[2]);
  PutLogical(ws, low >= 0 && high <= 0);
  return 0;
}

bool Equal(Workspace* ws, const unsigned char* x, const unsigned char* y) {
  switch (x[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return CompareText(TextOf(x), TextOf(y)) == 0;
    case FCL_NUMBER:
      // Equality is "neither is greater", so a NaN equals every number, as it does in Compare.
      if (!DecimalMode()) return !(DoubleOf(x) > DoubleOf(y)) && !(DoubleOf(y) > DoubleOf(x));
      ReadFirst(ws, x);
      ReadSecond(ws, y);
      return Ops().compare(&ws->scratch, &ws->scratch2) == 0;
    default:  // logical
      // Everything else is treated as a logical, which relies on In having turned away bytes that
      // are not value types.
      return (x[1] == 0) == (y[1] == 0);
  }
}

uint16_t In(Args args, unsigned char* result, Workspace* ws) {
  const int n = ArgumentCount(result);
  const unsigned char* x = args[0];
  // A first value of no value type presets the answer to true and skips the loop. Otherwise the
  // search starts at argument 1, since the count includes x itself, and stops at the first match.
  bool found = !IsValueType(x[0]);
  for (int i = 1; i < n && !found; ++i) found = Equal(ws, x, args[i]);
  PutLogical(ws, found);
  return 0;
}

// The third member is the form for number mode 0. BETWEEN and IN have none and run through their
// executors in every mode.
const ExecutorBinding kLogicExecutors[] = {
    {1, And, FastAnd},
    {2, Or, FastOr},
    {3, Comparison<LogicStep::kEq>, FastLogic<LogicStep::kEq>},
    {4, Comparison<LogicStep::kNe>, FastLogic<LogicStep::kNe>},
    {5, Comparison<LogicStep::kLe>, FastLogic<LogicStep::kLe>},
    {6, Comparison<LogicStep::kGe>, FastLogic<LogicStep::kGe>},
    {7, Comparison<LogicStep::kLt>, FastLogic<LogicStep::kLt>},
    {8, Comparison<LogicStep::kGt>, FastLogic<LogicStep::kGt>},
    {15, Not, FastNot},
    {16, Between},
    {17, In},
    {18, In},
    {19, In},
    {20, In},
};
const ExecutorRegistration kRegistration(kLogicExecutors);

}  // namespace

LogicStep LogicStepOf(FastExecutor fast) {
  using enum LogicStep;
  const std::pair<FastExecutor, LogicStep> forms[] = {
      {FastLogic<kAnd>, kAnd}, {FastLogic<kOr>, kOr}, {FastLogic<kEq>, kEq}, {FastLogic<kNe>, kNe},
      {FastLogic<kLe>, kLe},   {FastLogic<kGe>, kGe}, {FastLogic<kLt>, kLt}, {FastLogic<kGt>, kGt},
  };
  // The match is by function address, so the table above must bind these same instantiations.
  // FastAnd and FastOr are pointers to two of them; FastNot or a null pointer matches no entry.
  for (const auto& [form, step] : forms) {
    if (fast == form) return step;
  }
  return kNone;
}
}  // namespace tv::fclib
