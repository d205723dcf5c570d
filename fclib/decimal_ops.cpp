// Decimal entries of the operation table: each reads its operands into the
// working form, runs the kernel and stores the result with the range check.
#include <cmath>
#include <cstring>

#include "fclib/decimal_text.h"
#include "fclib/op_table.h"
#include "support/fpformat/fpformat.h"

namespace tv::fclib {
namespace {

void DecToTextEntry(const NUMBER* value, char* out, int form, int /*decimals*/) {
  Dec d;
  if (!Load(*value, &d)) {
    out[0] = '\0';
    return;
  }
  DecToText(d, out, form);
}

void DecFromTextEntry(NUMBER* out, const char* text) {
  Dec d;
  DecFromText(text, &d);
  Store(&d, out);
}

void DecFromIntEntry(NUMBER* out, int value) {
  Dec d;
  DecFromInt(value, &d);
  Store(&d, out);
}

void DecFromDoubleEntry(NUMBER* out, double value) {
  if (!std::isfinite(value)) {
    MakeSpecial(out);
    return;
  }
  char text[128];
  gTVdtoa(text, sizeof text, "%.15e", value);
  DecFromTextEntry(out, text);
}

int DecCompare(const NUMBER* a, const NUMBER* b) {
  Dec x, y;
  if (!Load(*a, &x) || !Load(*b, &y)) return 0;
  return Compare(x, y);
}

int DecIsZero(const NUMBER* a) { return a->count == 0 ? 1 : 0; }

void DecZero(NUMBER* a) { std::memset(a, 0, sizeof(NUMBER)); }

void DecBound(NUMBER* out, uint8_t sign) {
  out->count = NUM_MAX_WORDS;
  out->sign = sign;
  out->exponent = -1;
  for (uint32_t& w : out->word) w = kBase - 1;
}

void DecMin(NUMBER* out) { DecBound(out, 1); }
void DecMax(NUMBER* out) { DecBound(out, 0); }

// Runs a one-operand kernel in place; a special or malformed operand gives
// the special value.
template <void (*Kernel)(Dec*)>
void Unary(NUMBER* a) {
  Dec x;
  if (IsSpecial(*a) || !Load(*a, &x)) {
    MakeSpecial(a);
    return;
  }
  Kernel(&x);
  Store(&x, a);
}

template <void (*Kernel)(Dec*, const Dec&)>
void Binary(NUMBER* a, const NUMBER* b) {
  Dec x, y;
  if (IsSpecial(*a) || IsSpecial(*b) || !Load(*a, &x) || !Load(*b, &y)) {
    MakeSpecial(a);
    return;
  }
  Kernel(&x, y);
  Store(&x, a);
}

constexpr OpTable kDecimal = {
    5,
    static_cast<int>(sizeof(NUMBER)),
    DecToTextEntry,
    DecFromTextEntry,
    DecFromIntEntry,
    DecFromDoubleEntry,
    DecCompare,
    DecIsZero,
    DecZero,
    DecMin,
    DecMax,
    Unary<Neg>,
    Unary<IntPart>,
    Binary<Add>,
    Binary<Sub>,
    Binary<Mul>,
    Binary<Div>,
};

}  // namespace

const OpTable& DecimalTable() { return kDecimal; }

}  // namespace tv::fclib
