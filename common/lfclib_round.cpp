// Decimal round and trunc at a decimal position, on the digit words of the
// NUMBER itself.
#include "common/lfclib.h"
#include "common/lfclib_internal.h"

using namespace lfclib_detail;

namespace {

constexpr uint32_t kBase = NUM_WORD_BASE;

bool AllZero(const NUMBER& n) {
  for (uint32_t w : n.word) {
    if (w != 0) return false;
  }
  return true;
}

uint32_t Pow10(int d) {
  uint32_t p = 1;
  while (d-- > 0) p *= 10;
  return p;
}

// Shifts low zero words out (the exponent takes them). False when the
// exponent would leave the form.
bool ShiftOutLowZeros(NUMBER& n) {
  int shift = 0;
  while (shift < NUM_MAX_WORDS && n.word[shift] == 0) ++shift;
  if (shift == 0) return true;
  if (n.exponent + shift > INT8_MAX) return false;
  for (int i = 0; i < NUM_MAX_WORDS; ++i) {
    n.word[i] = i + shift < NUM_MAX_WORDS ? n.word[i + shift] : 0;
  }
  n.count = static_cast<uint8_t>(n.count - shift);
  n.exponent = static_cast<int8_t>(n.exponent + shift);
  return true;
}

// Rounds (half away from zero on the magnitude) or cuts the number at
// 10^-ndigit. Zero results are made with zero_fn. A word count above six is
// not a number of this form: it is left as it is, like zero.
template <class ZeroFn>
void RoundAt(NUMBER& n, int ndigit, bool round, ZeroFn zero_fn) {
  if (AllZero(n) || n.count > NUM_MAX_WORDS) return;
  const int64_t e = n.exponent;
  const int64_t places = ndigit;
  if (places >= 0 ? (e >= 0 || 8 * -e <= places) : (e > 0 && -places <= 8 * e)) return;

  // t: digits below the kept unit, counted from the bottom of word 0.
  const int64_t t = -places - 8 * e;
  if (t > 8 * static_cast<int64_t>(n.count)) {
    zero_fn(n);
    return;
  }
  const int k = static_cast<int>((t - 1) / 8);
  const uint32_t p = Pow10(static_cast<int>(t - 8 * k));
  const uint32_t r = n.word[k] % p;
  n.word[k] -= r;
  if (round && r >= p / 2) n.word[k] += p;
  for (int i = 0; i < k; ++i) n.word[i] = 0;

  for (int i = k; n.word[i] >= kBase; ++i) {
    n.word[i] -= kBase;
    if (i + 1 == NUM_MAX_WORDS) {
      // 1 past the full field: one word 1, six positions higher.
      if (n.exponent + NUM_MAX_WORDS > INT8_MAX) return MakeState(n, NUM_STATE_SPECIAL);
      const uint8_t sign = n.sign, state = n.state;
      const int8_t exponent = static_cast<int8_t>(n.exponent + NUM_MAX_WORDS);
      std::memset(&n, 0, sizeof n);
      n.count = 1, n.sign = sign, n.exponent = exponent, n.state = state, n.word[0] = 1;
      return;
    }
    ++n.word[i + 1];
    if (i + 1 >= n.count) n.count = static_cast<uint8_t>(i + 2);
  }

  if (AllZero(n)) {
    zero_fn(n);
  } else if (!ShiftOutLowZeros(n)) {
    MakeState(n, NUM_STATE_SPECIAL);
  }
}

}  // namespace

void LFCLib::round(NUMBER& number, int ndigit) {
  Trail("LFCLib::round", nullptr, nullptr,
        [&] { RoundAt(number, ndigit, true, [this](NUMBER& n) { NumZero(n); }); },
        "ROUND():unknown exception.");
}

void LFCLib::trunc(NUMBER& number, int ndigit) {
  Trail("LFCLib::trunc", nullptr, nullptr,
        [&] { RoundAt(number, ndigit, false, [this](NUMBER& n) { NumZero(n); }); },
        "TRUNC():unknown exception.");
}
