// Executors of AND, OR, NOT, the comparisons, BETWEEN and IN. Comparisons
// look at the first value's type byte and read the second value's payload
// as the same type.
#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

// 1, -1 or 0 as x is above, below or neither (equal, or one not a number).
int CompareDoubles(double x, double y) { return x > y ? 1 : (y > x ? -1 : 0); }

// Negative, zero or positive as a is below, equal to or above b.
int Compare(Workspace* ws, const unsigned char* a, const unsigned char* b) {
  switch (a[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return CompareText(TextOf(a), TextOf(b));
    case FCL_NUMBER: {
      if (!DecimalMode()) return CompareDoubles(DoubleOf(a), DoubleOf(b));
      ReadFirst(ws, a);
      ReadSecond(ws, b);
      return Ops().compare(&ws->scratch, &ws->scratch2);
    }
    case FCL_LOGICAL: return (a[1] != 0 ? 1 : 0) - (b[1] != 0 ? 1 : 0);
    default: return 0;
  }
}

std::size_t FastAnd(Args args, unsigned char* out) { return WriteLogical(out, args[0][1] != 0 && args[1][1] != 0); }
std::size_t FastOr(Args args, unsigned char* out) { return WriteLogical(out, args[0][1] != 0 || args[1][1] != 0); }

uint16_t And(Args args, unsigned char*, Workspace* ws) {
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
  if (a[0] == FCL_NUMBER && DecimalMode()) {
    ReadFirst(ws, a);
    PutLogical(ws, Ops().is_zero(&ws->scratch) != 0);
    return 0;
  }
  ws->result_size = static_cast<uint16_t>(FastNot(args, ws->out));
  return ws->result_size != 0 ? 0 : FCL_ERR_TYPE;
}

template <bool (*Holds)(int)>
uint16_t Comparison(Args args, unsigned char*, Workspace* ws) {
  PutLogical(ws, Holds(Compare(ws, args[0], args[1])));
  return 0;
}

// Number mode 0: a comparison whose first value is a number.
template <bool (*Holds)(int)>
std::size_t FastComparison(Args args, unsigned char* out) {
  if (args[0][0] != FCL_NUMBER) return 0;
  return WriteLogical(out, Holds(CompareDoubles(DoubleOf(args[0]), DoubleOf(args[1]))));
}

bool IsEq(int c) { return c == 0; }
bool IsNe(int c) { return c != 0; }
bool IsLe(int c) { return c <= 0; }
bool IsGe(int c) { return c >= 0; }
bool IsLt(int c) { return c < 0; }
bool IsGt(int c) { return c > 0; }

uint16_t Between(Args args, unsigned char*, Workspace* ws) {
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
      if (!DecimalMode()) return !(DoubleOf(x) > DoubleOf(y)) && !(DoubleOf(y) > DoubleOf(x));
      ReadFirst(ws, x);
      ReadSecond(ws, y);
      return Ops().compare(&ws->scratch, &ws->scratch2) == 0;
    default:  // logical
      return (x[1] == 0) == (y[1] == 0);
  }
}

uint16_t In(Args args, unsigned char* result, Workspace* ws) {
  const int n = ArgumentCount(result);
  const unsigned char* x = args[0];
  bool found = !IsValueType(x[0]);
  for (int i = 1; i < n && !found; ++i) found = Equal(ws, x, args[i]);
  PutLogical(ws, found);
  return 0;
}

const ExecutorBinding kLogicExecutors[] = {
    {1, And, FastAnd},
    {2, Or, FastOr},
    {3, Comparison<IsEq>, FastComparison<IsEq>},
    {4, Comparison<IsNe>, FastComparison<IsNe>},
    {5, Comparison<IsLe>, FastComparison<IsLe>},
    {6, Comparison<IsGe>, FastComparison<IsGe>},
    {7, Comparison<IsLt>, FastComparison<IsLt>},
    {8, Comparison<IsGt>, FastComparison<IsGt>},
    {15, Not, FastNot},
    {16, Between},
    {17, In},
    {18, In},
    {19, In},
    {20, In},
};
const ExecutorRegistration kRegistration(kLogicExecutors);

}  // namespace
}  // namespace tv::fclib
