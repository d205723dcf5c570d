// Decimal entries of the operation table: each reads its operands into the
// working form, runs the kernel and stores the result with the range check.
// Add, subtract, multiply, divide and compare first try the fast paths of
// small_decimal.h on the NUMBERs themselves; an operand that is zero,
// special or malformed, a result that needs truncation or whose exponent
// leaves the byte, goes the general way.
#include <cmath>
#include <cstring>

#include "fclib/decimal_text.h"
#include "fclib/op_table.h"
#include "support/decimal/small_decimal.h"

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
  Dec d;
  DecFromDouble(value, &d);
  Store(&d, out);
}

namespace sd = tv::small_decimal;

sd::Operand Magnitude(const NUMBER& n) { return {n.word, n.count, n.exponent}; }

// A fast-path operand: not special, not zero (the kernels check the count
// and the words).
bool Small(const NUMBER& n) { return !IsSpecial(n) && n.count != 0; }

// The header of n after a fast path wrote r into its words.
void SetHeader(const sd::Result& r, int sign, int state, NUMBER* n) {
  n->count = static_cast<uint8_t>(r.count);
  n->sign = static_cast<uint8_t>(r.count != 0 ? sign : 0);
  n->exponent = static_cast<int8_t>(r.exponent);
  n->state = static_cast<uint8_t>(r.count != 0 ? state : 0);
}

int DecCompare(const NUMBER* a, const NUMBER* b) {
  if (!WellFormed(*a) || !WellFormed(*b)) return 0;
  const int sign_a = a->sign != 0, sign_b = b->sign != 0;
  if (sign_a != sign_b) return sign_a ? -1 : 1;
  const int m = sd::CompareMagnitude(Magnitude(*a), Magnitude(*b));
  return sign_a ? -m : m;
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

// a := a + b with b's sign taken as sign_b: the larger magnitude's sign and
// state byte, as the general kernel gives them.
[[gnu::always_inline]] inline bool AddSmall(NUMBER* a, const NUMBER* b, int sign_b) {
  if (!(Small(*a) & Small(*b))) return false;
  const int sign_a = a->sign != 0;
  const bool opposite = sign_a != sign_b;
  sd::Result r{a->word};
  int order = 0;
  const int state_b = b->state;
  if (!sd::SumExact(Magnitude(*a), Magnitude(*b), opposite, true, r, order)) return false;
  // Selections by mask, not branches (signs are unpredictable); b's sign is
  // a's flipped when it decides.
  const int b_decides = opposite & (order < 0);
  const int state = a->state ^ ((a->state ^ state_b) & -b_decides);
  SetHeader(r, sign_a ^ b_decides, state, a);
  return true;
}

// The general sum out of line, so that the fast path saves no registers
// and reserves no working values for it.
template <void (*Kernel)(Dec*, const Dec&)>
[[gnu::noinline, gnu::cold]] void GeneralSum(NUMBER* a, const NUMBER* b) {
  Binary<Kernel>(a, b);
}

void DecAdd(NUMBER* a, const NUMBER* b) {
  if (!AddSmall(a, b, b->sign != 0)) GeneralSum<Add>(a, b);
}

void DecSub(NUMBER* a, const NUMBER* b) {
  if (!AddSmall(a, b, b->sign == 0)) GeneralSum<Sub>(a, b);
}

// Products and quotients carry state 0.
template <bool (*Kernel)(const sd::Operand&, const sd::Operand&, sd::Result&), void (*General)(Dec*, const Dec&)>
void MulOrDiv(NUMBER* a, const NUMBER* b) {
  sd::Result r{a->word};
  const int sign = (a->sign != 0) != (b->sign != 0);
  if (Small(*a) && Small(*b) && Kernel(Magnitude(*a), Magnitude(*b), r)) {
    SetHeader(r, sign, 0, a);
    return;
  }
  Binary<General>(a, b);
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
    DecAdd,
    DecSub,
    MulOrDiv<sd::ProductExact, Mul>,
    MulOrDiv<sd::QuotientSixWords, Div>,
};

}  // namespace

const OpTable& DecimalTable() { return kDecimal; }

}  // namespace tv::fclib
