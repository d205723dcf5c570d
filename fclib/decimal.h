#pragma once
// Decimal kernels on the working form of a NUMBER: up to twelve base-10^8
// words and an exponent held as an int, so that intermediate results never
// wrap. Results go back into the 28-byte form through Store, the one place
// that enforces the exponent range of the signed byte.
#include <cstdint>

#include "fclib/number.h"

namespace tv::fclib {

inline constexpr uint32_t kBase = NUM_WORD_BASE;
inline constexpr int kWorkWords = 12;

struct Dec {
  int count = 0;  // words in use
  int sign = 0;   // 1 negative
  int exp = 0;    // position of word 0, in words
  int state = 0;  // state byte carried through
  uint32_t w[kWorkWords] = {};
};

// Whether a NUMBER is well formed: a word count of six or less, each word
// in use below the base.
inline bool WellFormed(const NUMBER& n) {
  if (n.count > NUM_MAX_WORDS) return false;
  unsigned bad = 0;
  for (int i = 0; i < NUM_MAX_WORDS; ++i) bad |= (i < n.count ? 1u : 0u) & (n.word[i] >= kBase ? 1u : 0u);
  return bad == 0;
}

// Reads a NUMBER; false when it is malformed (word count above 6 or a word in
// use of 10^8 or more). Words at index count and above are read as zero.
bool Load(const NUMBER& n, Dec* d);
// Writes d (at most six words, normally normalised) into n. An exponent below
// -128 drops the low words (truncation); one above 127 that no shift can
// bring into range makes n the special value.
void Store(Dec* d, NUMBER* n);
void MakeSpecial(NUMBER* n);
inline bool IsSpecial(const NUMBER& n) { return n.state == NUM_STATE_SPECIAL; }

void SetZero(Dec* d);
// Moves d to exponent e within cap words: -1 every word dropped, 1 the shift
// up did not fit (d cleared), 0 otherwise.
int SetExp(Dec* d, int cap, int e);
void Normalise(Dec* d, int cap);

// -1, 0, 1 comparing |a| and |b| (top position, then words from the top).
int CompareMagnitude(const Dec& a, const Dec& b);
int Compare(const Dec& a, const Dec& b);

// a := a op b on the six-word form; b is not changed.
void Add(Dec* a, const Dec& b);
void Sub(Dec* a, const Dec& b);
void Mul(Dec* a, const Dec& b);
void Div(Dec* a, const Dec& b);
void Neg(Dec* a);
void IntPart(Dec* a);

}  // namespace tv::fclib
