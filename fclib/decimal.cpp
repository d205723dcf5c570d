#include "fclib/decimal.h"

#include <algorithm>
#include <cstring>

#include "support/decimal/small_decimal.h"

namespace tv::fclib {
namespace {

constexpr int kWords = NUM_MAX_WORDS;
constexpr int kMinExp = -128;
constexpr int kMaxExp = 127;

// Adds (subtract false) or subtracts the magnitude of y into x, both aligned
// to one exponent window of six words; |x| >= |y| when subtracting.
void MagnitudeStep(Dec* x, const Dec& y, bool subtract) {
  const int old_count = x->count;
  int64_t carry = 0;
  int stored = 0;
  for (int i = 0; i < kWords; ++i) {
    int64_t v = (i < x->count ? x->w[i] : 0) + carry;
    if (i < y.count) {
      v += subtract ? -static_cast<int64_t>(y.w[i]) : static_cast<int64_t>(y.w[i]);
    } else if (v == 0) {
      x->w[i] = 0;
      stored = i + 1;
      carry = 0;
      break;
    }
    carry = 0;
    if (v >= kBase) {
      v -= kBase;
      carry = 1;
    } else if (v < 0) {
      v += kBase;
      carry = -1;
    }
    x->w[i] = static_cast<uint32_t>(v);
    stored = i + 1;
  }
  if (!subtract && carry > 0) {
    // Carry out of the top word: drop the lowest word, the carry is word 5.
    for (int i = 0; i < kWords - 1; ++i) x->w[i] = x->w[i + 1];
    x->w[kWords - 1] = 1;
    x->exp += 1;
    x->count = kWords;
    stored = kWords;
  }
  x->count = std::max(old_count, stored);
  Normalise(x, kWords);
}

// Aligns x and y to one exponent: the operand with the larger exponent moves
// up as far as its six words allow, the other is set to that exponent.
void Align(Dec* x, Dec* y) {
  const int d = x->exp - y->exp;
  if (d > 0) {
    const int s = std::min(d, kWords - x->count);
    SetExp(x, kWords, x->exp - s);
    SetExp(y, kWords, x->exp);
  } else if (d < 0) {
    const int s = std::min(-d, kWords - y->count);
    SetExp(y, kWords, y->exp - s);
    SetExp(x, kWords, y->exp);
  }
}

// a := a + b with b's sign taken as sign_b.
void AddSigned(Dec* a, const Dec& b, int sign_b) {
  if (b.count == 0) return;
  if (a->count == 0) {
    *a = b;
    a->sign = sign_b;
    return;
  }
  if (a->sign == sign_b) {
    Dec y = b;
    Align(a, &y);
    MagnitudeStep(a, y, false);
    return;
  }
  if (CompareMagnitude(*a, b) < 0) {
    Dec x = b;
    x.sign = sign_b;
    Dec y = *a;
    Align(&x, &y);
    MagnitudeStep(&x, y, true);
    *a = x;
  } else {
    Dec y = b;
    Align(a, &y);
    MagnitudeStep(a, y, true);
  }
}

// Compares words n..0 of r with words n..0 of d (d's word n being zero when
// only n words are in use): true when r < d.
bool Below(const Dec& r, const Dec& d, int n) {
  for (int i = n; i >= 0; --i) {
    if (r.w[i] != d.w[i]) return r.w[i] < d.w[i];
  }
  return false;
}

// r := r - t * d over the working words (t < 10^8, the result not negative).
void SubtractMultiple(Dec* r, const Dec& d, int n, uint64_t t) {
  uint64_t carry = 0;
  int64_t borrow = 0;
  for (int i = 0; i < kWorkWords; ++i) {
    const uint64_t p = (i < n ? t * d.w[i] : 0) + carry;
    carry = p / kBase;
    int64_t v = static_cast<int64_t>(r->w[i]) - static_cast<int64_t>(p % kBase) - borrow;
    borrow = 0;
    if (v < 0) {
      v += kBase;
      borrow = 1;
    }
    r->w[i] = static_cast<uint32_t>(v);
    if (i >= n && carry == 0 && borrow == 0) break;
  }
}

// One quotient word of r / d (both with n aligned words); r becomes the
// remainder. m is the divisor's word count before alignment.
uint32_t QuotientWord(Dec* r, const Dec& d, int n, int m) {
  if (n <= 1) {
    const int64_t top = static_cast<int64_t>(r->w[1]) * kBase + r->w[0];
    const int64_t q = top / d.w[0];
    const int64_t rem = top % d.w[0];
    r->w[0] = static_cast<uint32_t>(rem % kBase);
    r->w[1] = static_cast<uint32_t>(rem / kBase);
    return static_cast<uint32_t>(q);
  }
  const uint64_t trial = static_cast<uint64_t>(d.w[n - 1]) + (m >= 2 ? 1 : 0);
  uint64_t q = 0;
  for (;;) {
    const uint64_t top = static_cast<uint64_t>(r->w[n]) * kBase + r->w[n - 1];
    const uint64_t t = top / trial;
    if (t == 0) break;
    q += t;
    SubtractMultiple(r, d, n, t);
  }
  while (r->w[n] != 0 || !Below(*r, d, n - 1)) {
    SubtractMultiple(r, d, n, 1);
    ++q;
  }
  return static_cast<uint32_t>(q);
}

// x := x * 10000 over its words, the carry out as a new top word.
void TimesTenThousand(Dec* x) {
  uint64_t carry = 0;
  for (int i = 0; i < x->count; ++i) {
    const uint64_t p = static_cast<uint64_t>(x->w[i]) * 10000u + carry;
    x->w[i] = static_cast<uint32_t>(p % kBase);
    carry = p / kBase;
  }
  if (carry != 0 && x->count < kWorkWords) x->w[x->count++] = static_cast<uint32_t>(carry);
}

void CutToSixWords(Dec* x) {
  if (x->count > kWords) SetExp(x, kWorkWords, x->exp + x->count - kWords);
}

}  // namespace

bool Load(const NUMBER& n, Dec* d) {
  if (n.count > kWords) return false;
  d->count = n.count;
  d->sign = n.sign != 0 ? 1 : 0;
  d->exp = n.exponent;
  d->state = n.state;
  for (int i = 0; i < kWorkWords; ++i) {
    const uint32_t v = i < n.count ? n.word[i] : 0;
    if (v >= kBase) return false;
    d->w[i] = v;
  }
  return true;
}

void Store(Dec* d, NUMBER* n) {
  CutToSixWords(d);
  if (d->count > 0 && d->exp < kMinExp) {
    // Too small for the form: the words below the lowest position are cut.
    SetExp(d, kWorkWords, kMinExp);
    Normalise(d, kWords);
  }
  if (d->count > 0 && d->exp > kMaxExp) {
    if (d->count + (d->exp - kMaxExp) > kWords) {
      MakeSpecial(n);
      return;
    }
    SetExp(d, kWords, kMaxExp);
  }
  if (d->count == 0 && (d->exp < kMinExp || d->exp > kMaxExp)) d->exp = 0;
  n->count = static_cast<uint8_t>(d->count);
  n->sign = static_cast<uint8_t>(d->sign);
  n->exponent = static_cast<int8_t>(d->exp);
  n->state = static_cast<uint8_t>(d->state);
  for (int i = 0; i < kWords; ++i) n->word[i] = i < d->count ? d->w[i] : 0;
}

void MakeSpecial(NUMBER* n) {
  std::memset(n, 0, sizeof(NUMBER));
  n->state = NUM_STATE_SPECIAL;
}

void SetZero(Dec* d) { *d = Dec(); }

int SetExp(Dec* d, int cap, int e) {
  const int diff = e - d->exp;
  if (diff == 0) return 0;
  if (diff > 0) {
    if (diff >= d->count) {
      std::fill(d->w, d->w + cap, 0u);
      d->count = 0;
      d->exp = e;
      return -1;
    }
    for (int i = 0; i < d->count - diff; ++i) d->w[i] = d->w[i + diff];
    for (int i = d->count - diff; i < d->count; ++i) d->w[i] = 0;
    d->count -= diff;
    d->exp = e;
    return 0;
  }
  const int up = -diff;
  if (d->count + up > cap) {
    std::fill(d->w, d->w + cap, 0u);
    d->count = 0;
    d->exp = e;
    return 1;
  }
  for (int i = d->count - 1; i >= 0; --i) d->w[i + up] = d->w[i];
  for (int i = 0; i < up; ++i) d->w[i] = 0;
  d->count += up;
  d->exp = e;
  return 0;
}

void Normalise(Dec* d, int cap) {
  if (d->count > 0 && d->w[0] == 0) {
    int k = 0;
    while (k < d->count && d->w[k] == 0) ++k;
    SetExp(d, cap, d->exp + k);
  }
  while (d->count > 0 && d->w[d->count - 1] == 0) --d->count;
  if (d->count == 0) SetZero(d);
}

int CompareMagnitude(const Dec& a, const Dec& b) {
  return small_decimal::CompareMagnitude({a.w, a.count, a.exp}, {b.w, b.count, b.exp});
}

int Compare(const Dec& a, const Dec& b) {
  if (a.sign != b.sign) return a.sign ? -1 : 1;
  const int m = CompareMagnitude(a, b);
  return a.sign ? -m : m;
}

void Add(Dec* a, const Dec& b) { AddSigned(a, b, b.sign); }

void Sub(Dec* a, const Dec& b) { AddSigned(a, b, b.sign ? 0 : 1); }

void Mul(Dec* a, const Dec& b) {
  if (a->count == 0 || b.count == 0) {
    SetZero(a);
    return;
  }
  Dec p;
  for (int j = 0; j < b.count; ++j) {
    if (b.w[j] == 0) continue;
    uint64_t carry = 0;
    for (int i = 0; i < a->count; ++i) {
      const uint64_t t = p.w[i + j] + static_cast<uint64_t>(a->w[i]) * b.w[j] + carry;
      p.w[i + j] = static_cast<uint32_t>(t % kBase);
      carry = t / kBase;
    }
    p.w[a->count + j] = static_cast<uint32_t>(carry);
  }
  p.count = a->count + b.count;
  p.sign = a->sign != b.sign ? 1 : 0;
  p.exp = a->exp + b.exp;
  Normalise(&p, kWorkWords);
  CutToSixWords(&p);
  *a = p;  // not normalised again: the lowest word may be zero
}

void Div(Dec* a, const Dec& b) {
  if (a->count == 0 || b.count == 0) {
    SetZero(a);
    return;
  }
  Dec r = *a;
  Dec d = b;
  const bool scaled = d.w[d.count - 1] < 1000;
  if (scaled) {
    TimesTenThousand(&d);
    Normalise(&d, kWorkWords);
    CutToSixWords(&d);
  }
  const int m = d.count;
  if (r.count > d.count) {
    SetExp(&d, kWorkWords, d.exp - (r.count - d.count));
  } else if (r.count < d.count) {
    SetExp(&r, kWorkWords, r.exp - (d.count - r.count));
  }
  const int n = d.count;
  if (Below(r, d, n)) SetExp(&r, kWorkWords, r.exp - 1);

  Dec q;
  for (int k = kWords - 1; k >= 0; --k) {
    if (r.w[n] == 0 && Below(r, d, n - 1)) {
      q.w[k] = 0;
    } else {
      q.w[k] = QuotientWord(&r, d, n, m);
    }
    if (k == 0) break;
    bool rest = false;
    for (int i = 0; i <= n; ++i) rest = rest || r.w[i] != 0;
    if (!rest) break;
    for (int i = kWorkWords - 1; i > 0; --i) r.w[i] = r.w[i - 1];
    r.w[0] = 0;
  }
  q.count = kWords;
  q.sign = a->sign != b.sign ? 1 : 0;
  q.exp = r.exp - d.exp - 5;
  if (scaled) {
    TimesTenThousand(&q);
    Normalise(&q, kWorkWords);
    CutToSixWords(&q);
  }
  Normalise(&q, kWords);
  *a = q;
}

void Neg(Dec* a) { a->sign = (a->sign == 0 && a->count > 0) ? 1 : 0; }

void IntPart(Dec* a) {
  if (a->exp >= 0) return;
  const int drop = -a->exp;
  if (drop < a->count) {
    for (int i = 0; i < a->count - drop; ++i) a->w[i] = a->w[i + drop];
    for (int i = a->count - drop; i < a->count; ++i) a->w[i] = 0;
    a->count -= drop;
    a->exp = 0;
  } else {
    SetZero(a);
  }
  Normalise(a, kWords);
}

}  // namespace tv::fclib
