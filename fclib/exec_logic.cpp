// Executors of AND, OR, NOT, the comparisons, BETWEEN and IN. Comparisons
// look at the first value's type byte and read the second value's payload
// as the same type.
#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

// Negative, zero or positive as a is below, equal to or above b.
int Compare(Workspace* ws, const unsigned char* a, const unsigned char* b) {
  switch (a[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return CompareText(TextOf(a), TextOf(b));
    case FCL_NUMBER: {
      if (!DecimalMode()) {
        const double x = DoubleOf(a), y = DoubleOf(b);
        return x > y ? 1 : (y > x ? -1 : 0);
      }
      ReadFirst(ws, a);
      ReadSecond(ws, b);
      return Ops().compare(&ws->scratch, &ws->scratch2);
    }
    case FCL_LOGICAL: return (a[1] != 0 ? 1 : 0) - (b[1] != 0 ? 1 : 0);
    default: return 0;
  }
}

uint16_t And(Args args, unsigned char*, Workspace* ws) {
  PutLogical(ws, args[0][1] != 0 && args[1][1] != 0);
  return 0;
}

uint16_t Or(Args args, unsigned char*, Workspace* ws) {
  PutLogical(ws, args[0][1] != 0 || args[1][1] != 0);
  return 0;
}

uint16_t Not(Args args, unsigned char*, Workspace* ws) {
  const unsigned char* a = args[0];
  if (a[0] == FCL_LOGICAL) {
    PutLogical(ws, a[1] == 0);
  } else if (a[0] == FCL_NUMBER) {
    if (!DecimalMode()) {
      PutLogical(ws, DoubleOf(a) == 0.0);
    } else {
      ReadFirst(ws, a);
      PutLogical(ws, Ops().is_zero(&ws->scratch) != 0);
    }
  } else {
    return FCL_ERR_TYPE;
  }
  return 0;
}

template <bool (*Holds)(int)>
uint16_t Comparison(Args args, unsigned char*, Workspace* ws) {
  PutLogical(ws, Holds(Compare(ws, args[0], args[1])));
  return 0;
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
    {1, And},
    {2, Or},
    {3, Comparison<IsEq>},
    {4, Comparison<IsNe>},
    {5, Comparison<IsLe>},
    {6, Comparison<IsGe>},
    {7, Comparison<IsLt>},
    {8, Comparison<IsGt>},
    {15, Not},
    {16, Between},
    {17, In},
    {18, In},
    {19, In},
    {20, In},
};
const ExecutorRegistration kRegistration(kLogicExecutors);

}  // namespace
}  // namespace tv::fclib
