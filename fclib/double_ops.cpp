// Double entries of the operation table: every NUMBER* points to one 8-byte
// double, read and written through memcpy.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fclib/crt.h"
#include "fclib/decimal_text.h"
#include "fclib/op_table.h"
#include "support/fpformat/fpformat.h"

namespace tv::fclib {
namespace {

// The pointer's type is NUMBER while the bytes hold a double, so a plain dereference as double
// would break the aliasing rules.
double Get(const NUMBER* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void Put(NUMBER* p, double v) { std::memcpy(p, &v, sizeof v); }

// A form of 1 or more gives sixteen significant digits with an exponent and ignores decimals; any
// other form gives fixed point, where negative decimals stand for 15 places.
void DblToText(const NUMBER* value, char* out, int form, int decimals) {
  const double v = Get(value);
  if (form >= 1) {
    gTVdtoa(out, kTextWork, "%.15e", v);
    return;
  }
  // More decimals than the text can ever hold are not asked for.
  int places = decimals < 0 ? 15 : decimals;
  if (places > NUM_TEXT_MAX) places = NUM_TEXT_MAX;
  char format[32];
  std::snprintf(format, sizeof format, "%%.%df", places);
  gTVdtoa(out, kTextWork, format, v);
}

void DblFromText(NUMBER* out, const char* text) { Put(out, TextToDouble(text)); }

void DblFromInt(NUMBER* out, int value) { Put(out, static_cast<double>(value)); }
void DblFromDouble(NUMBER* out, double value) { Put(out, value); }

// A NaN on either side fails both tests and so gives 0, the same as equal values.
int DblCompare(const NUMBER* a, const NUMBER* b) {
  const double x = Get(a), y = Get(b);
  if (y > x) return -1;
  if (y < x) return 1;
  return 0;
}

int DblIsZero(const NUMBER* a) { return Get(a) == 0.0 ? 1 : 0; }
void DblZero(NUMBER* a) { Put(a, 0.0); }
void DblMin(NUMBER* out) { Put(out, DBL_MIN); }
void DblMax(NUMBER* out) { Put(out, DBL_MAX); }
void DblNeg(NUMBER* a) { Put(a, -Get(a)); }

// Drops the fraction toward zero: 2.7 becomes 2 and -2.7 becomes -2, where floor alone would give
// -3.
void DblInt(NUMBER* a) {
  const double v = Get(a);
  Put(a, v >= 0.0 ? std::floor(v) : std::ceil(v));
}

void DblAdd(NUMBER* a, const NUMBER* b) { Put(a, Get(a) + Get(b)); }
void DblSub(NUMBER* a, const NUMBER* b) { Put(a, Get(a) - Get(b)); }
void DblMul(NUMBER* a, const NUMBER* b) { Put(a, Get(a) * Get(b)); }
// A zero divisor is not tested here and gives an infinity or NaN; an executor that must answer
// otherwise calls is_zero first, as Div does.
void DblDiv(NUMBER* a, const NUMBER* b) { Put(a, Get(a) / Get(b)); }

// The entries are positional, so their order must follow the members of OpTable.
#define TV_DOUBLE_TABLE(type)                                                    \
  {                                                                              \
    type, static_cast<int>(sizeof(double)), DblToText, DblFromText, DblFromInt, \
        DblFromDouble, DblCompare, DblIsZero, DblZero, DblMin, DblMax, DblNeg,   \
        DblInt, DblAdd, DblSub, DblMul, DblDiv                                   \
  }

constexpr OpTable kDoubleType1 = TV_DOUBLE_TABLE(1);
constexpr OpTable kDoubleType0 = TV_DOUBLE_TABLE(0);

#undef TV_DOUBLE_TABLE

}  // namespace

const OpTable& DoubleTable(int type) { return type == 1 ? kDoubleType1 : kDoubleType0; }

}  // namespace tv::fclib
