// LFCLib text and digit-word members that only the date library carries:
// significant-digit rounding and the text form built on it.
//
// The six words are read as one field of 48 decimal digits, index 0 at the
// top of word 5 and index 47 at the bottom of word 0.
#include "common/lfclib.h"
#include "common/lfclib_internal.h"

using namespace lfclib_detail;

namespace {

constexpr uint32_t kBase = NUM_WORD_BASE;
constexpr int kScientificForm = 2147483647;
constexpr char kIllegalNdigit[] = "illegal ndigit number.";

uint32_t Pow10(int d) {
  uint32_t p = 1;
  while (d-- > 0) p *= 10;
  return p;
}

int DecimalDigits(uint32_t w) {
  int n = 1;
  while (w >= 10) w /= 10, ++n;
  return n;
}

int TrailingZeros(uint32_t w) {
  int z = 0;
  while (w % 10 == 0) w /= 10, ++z;
  return z;
}

int TopNonZero(const NUMBER& n) {
  for (int i = NUM_MAX_WORDS - 1; i >= 0; --i) {
    if (n.word[i] != 0) return i;
  }
  return -1;
}

// Raises the exponent by `by`; a result outside the form makes the value
// special. False then.
bool RaiseExponent(NUMBER& n, int by) {
  if (n.exponent + by > INT8_MAX) {
    MakeState(n, NUM_STATE_SPECIAL);
    return false;
  }
  n.exponent = static_cast<int8_t>(n.exponent + by);
  return true;
}

}  // namespace

int LFCLib::AllWordsZero(const NUMBER& value) { return TopNonZero(value) < 0 ? 1 : 0; }

int LFCLib::CarryPastTop(NUMBER& value) {
  if (!RaiseExponent(value, NUM_MAX_WORDS)) return 1;
  value.count = 1;
  value.word[0] = 1;
  for (int i = 1; i < NUM_MAX_WORDS; ++i) value.word[i] = 0;
  return 1;
}

void LFCLib::DropLowZeroWords(NUMBER& value) {
  Trail("LFCLib::DropLowZeroWords", nullptr, nullptr, [&] {
    if (AllWordsZero(value) != 0) return NumZero(value);
    int shift = 0;
    while (value.word[shift] == 0) ++shift;
    if (shift == 0 || !RaiseExponent(value, shift)) return;
    for (int i = 0; i < NUM_MAX_WORDS; ++i) {
      value.word[i] = i + shift < NUM_MAX_WORDS ? value.word[i + shift] : 0;
    }
    value.count = static_cast<uint8_t>(value.count > shift ? value.count - shift : 0);
  });
}

void LFCLib::StoreDigitWord(NUMBER& value, int word, int index) {
  Trail("LFCLib::StoreDigitWord", nullptr, nullptr, [&] {
    if (index < 0 || index >= NUM_MAX_WORDS || word < 0 || static_cast<uint32_t>(word) > kBase) {
      throw new LException(kUnknownError, kIllegalNdigit, true);
    }
    for (int i = 0; i < index; ++i) value.word[i] = 0;
    if (static_cast<uint32_t>(word) < kBase) {
      value.word[index] = static_cast<uint32_t>(word);
      // A word in use is always covered by the word count.
      if (word != 0 && index >= value.count) value.count = static_cast<uint8_t>(index + 1);
      return;
    }
    value.word[index] = 0;
    for (int i = index + 1; i < NUM_MAX_WORDS; ++i) {
      if (value.word[i] == kBase - 1) {
        value.word[i] = 0;
        continue;
      }
      ++value.word[i];
      if (i >= value.count) value.count = static_cast<uint8_t>(i + 1);
      return;
    }
    CarryPastTop(value);
  });
}

bool LFCLib::RoundToDigits(int digits, NUMBER& value, bool normalise) {
  return Trail("LFCLib::RoundToDigits", nullptr, nullptr, [&]() -> bool {
    if (digits < 1) throw new LException(kUnknownError, kIllegalNdigit, true);
    if (IsNull(value) || AllWordsZero(value) != 0) return false;
    const int top = TopNonZero(value);
    int low = 0;
    while (value.word[low] == 0) ++low;
    const int d = 47 - 8 * top - (DecimalDigits(value.word[top]) - 1);
    const int f = 47 - 8 * low - TrailingZeros(value.word[low]);

    if (f - d >= digits) {
      const int g = d + digits;  // first dropped digit
      const int k = 5 - g / 8;
      const uint32_t p = Pow10(7 - g % 8);
      // Half a unit added, then the dropped digits cut; the word is a whole
      // multiple of 10p afterwards, so a carry leaves exactly 100000000.
      uint32_t w = value.word[k] + 5 * p;
      w -= w % (10 * p);
      value.word[k] = w;
      for (int i = 0; i < k; ++i) value.word[i] = 0;
      for (int i = k; value.word[i] >= kBase; ++i) {
        value.word[i] -= kBase;
        if (i == NUM_MAX_WORDS - 1) {
          value.word[i] = 1;
          if (!RaiseExponent(value, 1)) return false;
          break;
        }
        ++value.word[i + 1];
      }
    }
    value.count = static_cast<uint8_t>(TopNonZero(value) + 1);

    const int e = value.exponent;
    const int power = 8 * e + 47 - d;  // of the first significant digit
    const bool scientific =
        (e >= 0 || power >= -1) ? power + 1 > digits : 8 * e + 47 - f < -digits;
    if (normalise) DropLowZeroWords(value);
    return scientific;
  });
}

void LFCLib::NumToStrEx(int kind, const NUMBER& value, char* out) {
  SetStatus(0);
  Trail("LFCLib::NumToStrEx", &status_, &status_, [&] {
    if (out == nullptr) return;
    if (IsSpecial(value)) {
      out[0] = '\0';
      return;
    }
    if (IsNull(value)) {
      std::memcpy(out, kNullText, sizeof kNullText);
      return;
    }
    NUMBER copy = value;
    const bool scientific = RoundToDigits(kind == 2 ? 15 : 33, copy, false);
    Need(entries_.NumToStr)(&copy, out, scientific ? kScientificForm : 0, -1);
  });
}
