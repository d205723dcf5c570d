#include "engine/base/exact_decimal_sum.h"

#include <algorithm>
#include <new>

#include "engine/base/bad_alloc.h"
#include "engine/base/checked_math.h"
#include "support/allocator/heap.h"

namespace qor::zo {

namespace {

using Unsigned = unsigned __int128;

constexpr std::int64_t kBase = Decimal::kBase;
// The positions a limb can have: from the lowest word of the square of the
// finest value to above the highest word of any sum.
constexpr int kLowestPosition = -260;
constexpr int kHighestPosition = 290;

// a (three words, unsigned) times k, false (a then undefined) when the
// product reaches 2^191, beyond a signed count.
bool TimesWord(std::uint64_t* a, std::uint64_t k) noexcept {
  Unsigned carry = 0;
  for (int i = 0; i < 3; ++i) {
    const Unsigned product = static_cast<Unsigned>(a[i]) * k + carry;
    a[i] = static_cast<std::uint64_t>(product);
    carry = product >> 64;
  }
  return carry == 0 && (a[2] >> 63) == 0;
}

// a (three words) plus k, false when that reaches 2^191.
bool PlusWord(std::uint64_t* a, std::uint64_t k) noexcept {
  for (int i = 0; i < 3 && k != 0; ++i) {
    a[i] += k;
    k = a[i] < k ? 1 : 0;
  }
  return k == 0 && (a[2] >> 63) == 0;
}

void Negate(std::uint64_t* w) noexcept {
  std::uint64_t carry = 1;
  for (int i = 0; i < 3; ++i) {
    w[i] = ~w[i] + carry;
    carry = carry != 0 && w[i] == 0 ? 1 : 0;
  }
}

// The magnitude of a signed three-word count; whether it is negative.
bool MagnitudeOf(const std::uint64_t* count, std::uint64_t* magnitude) noexcept {
  std::copy_n(count, 3, magnitude);
  const bool negative = static_cast<std::int64_t>(count[2]) < 0;
  if (negative) Negate(magnitude);
  return negative;
}

// count += term (below 2^191), or -= when negative; false (count unchanged)
// when the signed 192-bit count would overflow.
bool AddSigned(std::uint64_t* count, const std::uint64_t* term, bool negative) noexcept {
  std::uint64_t r[3];
  std::uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    if (negative) {
      r[i] = count[i] - term[i] - carry;
      carry = (count[i] < term[i] || (count[i] == term[i] && carry != 0)) ? 1 : 0;
    } else {
      r[i] = count[i] + term[i] + carry;
      carry = (r[i] < count[i] || (r[i] == count[i] && carry != 0)) ? 1 : 0;
    }
  }
  const bool was_negative = static_cast<std::int64_t>(count[2]) < 0;
  const bool is_negative = static_cast<std::int64_t>(r[2]) < 0;
  if (negative ? (was_negative && !is_negative) : (!was_negative && is_negative)) return false;
  std::copy_n(r, 3, count);
  return true;
}

// A three-word magnitude as base-10^8 words, least significant first (at
// most 8); their count.
int ToWords(const std::uint64_t* magnitude, std::uint64_t* words) noexcept {
  constexpr std::uint64_t k16 = 10000000000000000ull;
  std::uint64_t w[3];
  std::copy_n(magnitude, 3, w);
  int n = 0;
  // Cuts by 10^16 leave a 64-bit rest, two words each.
  while ((w[1] | w[2]) != 0) {
    std::uint64_t rest = 0;
    for (int i = 2; i >= 0; --i) {
      const Unsigned current = static_cast<Unsigned>(rest) << 64 | w[i];
      w[i] = static_cast<std::uint64_t>(current / k16);
      rest = static_cast<std::uint64_t>(current % k16);
    }
    words[n++] = rest % kBase;
    words[n++] = rest / kBase;
  }
  for (std::uint64_t rest = w[0]; rest != 0; rest /= kBase) words[n++] = rest % kBase;
  while (n > 0 && words[n - 1] == 0) --n;
  return n;
}

// base-10^8 words (n of them) as a three-word magnitude; false when that
// reaches 2^191.
bool FromWords(const std::uint64_t* words, int n, std::uint64_t* magnitude) noexcept {
  std::fill_n(magnitude, 3, 0);
  for (int i = n - 1; i >= 0; --i) {
    if (!TimesWord(magnitude, kBase) || !PlusWord(magnitude, words[i])) return false;
  }
  return true;
}

// The words of v (its count, at most six).
int WordsOf(const Decimal& v, std::uint64_t* words) noexcept {
  const int n = std::min(v.GetCount(), Decimal::kMaxWords);
  for (int i = 0; i < n; ++i) words[i] = v.GetWord(i);
  return n;
}

// The Decimal of a magnitude in base-10^8 words (each below 10^8), words[0]
// at position first: the six highest words, the lower ones dropped toward
// zero and none below the exponent's least value kept. When the lowest
// word kept lies above the exponent's largest value, overflow is set and
// the largest decimal of the sign is given.
Decimal DecimalOfWords(const std::uint64_t* words, int first, int n, bool negative, bool* overflow) noexcept {
  *overflow = false;
  int top = n - 1;
  while (top >= 0 && words[top] == 0) --top;
  if (top < 0) return Decimal();
  int low = std::max({top - (Decimal::kMaxWords - 1), 0, INT8_MIN - first});
  if (low > top) return Decimal();
  while (low < top && words[low] == 0) ++low;
  if (words[low] == 0) return Decimal();
  std::uint8_t raw[sizeof(Decimal)] = {};
  raw[1] = negative ? 1 : 0;
  if (first + low > INT8_MAX) {
    // Six words of 99,999,999 at the largest exponent.
    *overflow = true;
    raw[0] = static_cast<std::uint8_t>(Decimal::kMaxWords);
    raw[2] = static_cast<std::uint8_t>(INT8_MAX);
    for (int k = 0; k < Decimal::kMaxWords; ++k) {
      const auto word = static_cast<std::uint32_t>(kBase - 1);
      for (int b = 0; b < 4; ++b) raw[4 + 4 * k + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return Decimal(raw);
  }
  raw[0] = static_cast<std::uint8_t>(top - low + 1);
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(first + low));
  for (int k = low; k <= top; ++k) {
    const auto word = static_cast<std::uint32_t>(words[k]);
    for (int b = 0; b < 4; ++b) raw[4 + 4 * (k - low) + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return Decimal(raw);
}

}  // namespace

// The limbs of positions first to first + size - 1, allocated with the
// block; only those from low to high may be non-zero.
struct ExactDecimalSum::Limbs {
  void* heap;
  int first;
  int size;
  int low;
  int high;
  std::uint64_t budget;  // the most a limb can have gained since the last carry

  std::int64_t* Data() noexcept { return reinterpret_cast<std::int64_t*>(this + 1); }
  const std::int64_t* Data() const noexcept { return reinterpret_cast<const std::int64_t*>(this + 1); }
  std::int64_t& At(int position) noexcept { return Data()[position - first]; }
  std::int64_t At(int position) const noexcept { return Data()[position - first]; }

  // Limbs for positions low to high (and some room around), zero.
  static Limbs* Create(void* heap, int low, int high) {
    const int first = std::max(kLowestPosition, low - 4);
    const int last = std::min(kHighestPosition, high + 10);
    const int size = last - first + 1;
    void* p = heap::Allocate(heap, sizeof(Limbs) + sizeof(std::int64_t) * static_cast<std::size_t>(size));
    if (p == nullptr) throw bad_allocation();
    auto* limbs = new (p) Limbs{heap, first, size, INT32_MAX, INT32_MIN, 0};
    std::fill_n(limbs->Data(), size, 0);
    return limbs;
  }
  static void Destroy(Limbs* limbs) noexcept {
    heap::Deallocate(limbs->heap, limbs,
                     sizeof(Limbs) + sizeof(std::int64_t) * static_cast<std::size_t>(limbs->size));
  }
  // A copy over the same positions, on heap.
  Limbs* Clone(void* to) const {
    void* p = heap::Allocate(to, sizeof(Limbs) + sizeof(std::int64_t) * static_cast<std::size_t>(size));
    if (p == nullptr) throw bad_allocation();
    auto* copy = new (p) Limbs{to, first, size, low, high, budget};
    std::copy_n(Data(), size, copy->Data());
    return copy;
  }
  // A copy over the positions of this one and low to high (wider by half).
  Limbs* Widened(int low, int high) const {
    const int span = size / 2;
    Limbs* copy = Create(heap, std::min(low, first) - span, std::max(high, first + size - 1) + span);
    copy->low = this->low;
    copy->high = this->high;
    copy->budget = budget;
    for (int p = this->low; p <= this->high; ++p) copy->At(p) = At(p);
    return copy;
  }
  // Whether positions low to high, the two above (the digits of a count)
  // and the four above those (where carries go) are held.
  bool Holds(int low, int high) const noexcept {
    return low >= first && std::min(high + 6, kHighestPosition) < first + size;
  }

  // Every limb from low to high into -(kBase - 1) to kBase - 1, toward zero;
  // high grows as carries pass it.
  void Carry() noexcept {
    budget = 0;
    for (int p = low; p <= high && p < first + size - 1; ++p) {
      std::int64_t& limb = At(p);
      const std::int64_t carry = limb / kBase;
      if (carry == 0) continue;
      limb -= carry * kBase;
      At(p + 1) += carry;
      high = std::max(high, p + 1);
    }
  }
  // Room in every limb for an addition of up to amount.
  void Reserve(std::uint64_t amount) noexcept {
    if (budget + amount > (std::uint64_t{1} << 62)) Carry();
    budget += amount;
  }
  // sign times the words (each below 10^8) at positions exponent up, times
  // times; the positions are held (with two more above for the digits of
  // times).
  void AddWords(const std::uint64_t* words, int n, int exponent, int sign, std::uint64_t times) noexcept {
    // times in base 10^8: a word times a digit stays below 10^16.
    int k = 0;
    for (std::uint64_t rest = times; rest != 0; rest /= kBase, ++k) {
      const std::uint64_t digit = rest % kBase;
      if (digit == 0) continue;
      Reserve(digit * kBase);
      for (int i = 0; i < n; ++i) At(exponent + k + i) += sign * static_cast<std::int64_t>(words[i] * digit);
      low = std::min(low, exponent + k);
      high = std::max(high, exponent + k + n - 1);
    }
  }
};

ExactDecimalSum::ExactDecimalSum(const ExactDecimalSum& other) : ExactDecimalSum() {
  if (other.form_ == kLimbs) {
    words_[0] = reinterpret_cast<std::uint64_t>(other.LimbsOf()->Clone(heap::ThisThreadHeap()));
  } else {
    std::copy_n(other.words_, 3, words_);
  }
  exponent_ = other.exponent_;
  form_ = other.form_;
}

ExactDecimalSum& ExactDecimalSum::operator=(const ExactDecimalSum& other) {
  if (this != &other) *this = ExactDecimalSum(other);
  return *this;
}

ExactDecimalSum::ExactDecimalSum(ExactDecimalSum&& other) noexcept
    : exponent_(other.exponent_), form_(other.form_) {
  std::copy_n(other.words_, 3, words_);
  other.form_ = kEmpty;
  std::fill_n(other.words_, 3, 0);
}

ExactDecimalSum& ExactDecimalSum::operator=(ExactDecimalSum&& other) noexcept {
  if (this != &other) {
    if (form_ == kLimbs) Limbs::Destroy(LimbsOf());
    std::copy_n(other.words_, 3, words_);
    exponent_ = other.exponent_;
    form_ = other.form_;
    other.form_ = kEmpty;
    std::fill_n(other.words_, 3, 0);
  }
  return *this;
}

ExactDecimalSum::~ExactDecimalSum() {
  if (form_ == kLimbs) Limbs::Destroy(LimbsOf());
}

bool ExactDecimalSum::AddToCount(const std::uint64_t* magnitude, int exponent, bool negative) noexcept {
  if (form_ == kLimbs) return false;
  std::uint64_t count[3] = {};
  if (form_ == kCompact) std::copy_n(words_, 3, count);
  // A zero count takes the value's unit.
  int unit = (count[0] | count[1] | count[2]) != 0 ? int{exponent_} : exponent;
  if (exponent < unit) {
    // A finer value: the count in its units first.
    std::uint64_t scaled[3];
    const bool below_zero = MagnitudeOf(count, scaled);
    for (; unit > exponent; --unit) {
      if (!TimesWord(scaled, kBase)) return false;
    }
    if (below_zero) Negate(scaled);
    std::copy_n(scaled, 3, count);
  }
  std::uint64_t term[3];
  std::copy_n(magnitude, 3, term);
  if ((term[2] >> 63) != 0) return false;
  for (int up = exponent; up > unit; --up) {
    if (!TimesWord(term, kBase)) return false;
  }
  if (!AddSigned(count, term, negative)) return false;
  std::copy_n(count, 3, words_);
  exponent_ = static_cast<std::int16_t>(unit);
  form_ = kCompact;
  return true;
}

ExactDecimalSum::Limbs& ExactDecimalSum::ToLimbs(int low, int high) {
  if (form_ == kLimbs) {
    Limbs* limbs = LimbsOf();
    if (!limbs->Holds(low, high)) {
      Limbs* wider = limbs->Widened(low, high);
      Limbs::Destroy(limbs);
      words_[0] = reinterpret_cast<std::uint64_t>(wider);
      limbs = wider;
    }
    return *limbs;
  }
  // The count's words (at most eight) join the limbs.
  std::uint64_t magnitude[3] = {};
  const bool negative = form_ == kCompact && MagnitudeOf(words_, magnitude);
  std::uint64_t words[8];
  const int n = ToWords(magnitude, words);
  Limbs* limbs = Limbs::Create(heap::ThisThreadHeap(), std::min(low, n != 0 ? int{exponent_} : low),
                               std::max(high, n != 0 ? exponent_ + n - 1 : high));
  if (n != 0) limbs->AddWords(words, n, exponent_, negative ? -1 : 1, 1);
  words_[0] = reinterpret_cast<std::uint64_t>(limbs);
  words_[1] = words_[2] = 0;
  form_ = kLimbs;
  return *limbs;
}

void ExactDecimalSum::AddScaled(const std::uint64_t* magnitude, int exponent, bool negative) {
  if ((magnitude[0] | magnitude[1] | magnitude[2]) == 0 || AddToCount(magnitude, exponent, negative)) return;
  std::uint64_t words[8];
  const int n = ToWords(magnitude, words);
  ToLimbs(exponent, exponent + n - 1).AddWords(words, n, exponent, negative ? -1 : 1, 1);
}

void ExactDecimalSum::AddTimes(const Decimal& v, std::int64_t count) {
  if (v.IsZero() || count == 0) return;
  std::uint64_t words[Decimal::kMaxWords];
  const int n = WordsOf(v, words);
  const bool negative = v.IsNegative() != (count < 0);
  const std::uint64_t times =
      count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  // The value as an integer of its lowest word (below 10^48), times count.
  std::uint64_t units[3];
  if (form_ != kLimbs) {
    bool made;
    if (n <= 2) {
      const Unsigned product = static_cast<Unsigned>(words[0] + (n == 2 ? words[1] * kBase : 0)) * times;
      units[0] = static_cast<std::uint64_t>(product);
      units[1] = static_cast<std::uint64_t>(product >> 64);
      units[2] = 0;
      made = true;
    } else {
      made = FromWords(words, n, units) && TimesWord(units, times);
    }
    if (made && AddToCount(units, v.GetExponent(), negative)) return;
  }
  ToLimbs(v.GetExponent(), v.GetExponent() + n - 1).AddWords(words, n, v.GetExponent(), negative ? -1 : 1, times);
}

void ExactDecimalSum::AddSquare(const Decimal& v) { AddSquareTimes(v, 1); }

void ExactDecimalSum::AddSquareTimes(const Decimal& v, std::uint64_t count) {
  if (v.IsZero() || count == 0) return;
  std::uint64_t words[Decimal::kMaxWords];
  const int n = WordsOf(v, words);
  const int exponent = 2 * v.GetExponent();
  std::uint64_t units[3];
  if (form_ != kLimbs && n <= 2) {
    // Below 10^16 units, squared below 10^32, times count below 2^171.
    const std::uint64_t value = words[0] + (n == 2 ? words[1] * kBase : 0);
    const Unsigned square = static_cast<Unsigned>(value) * value;
    const Unsigned low = static_cast<Unsigned>(static_cast<std::uint64_t>(square)) * count;
    const Unsigned high = static_cast<Unsigned>(static_cast<std::uint64_t>(square >> 64)) * count + (low >> 64);
    units[0] = static_cast<std::uint64_t>(low);
    units[1] = static_cast<std::uint64_t>(high);
    units[2] = static_cast<std::uint64_t>(high >> 64);
    if (AddToCount(units, exponent, false)) return;
  }
  // The square's words: column sums below 6 * 10^16, then carried.
  std::uint64_t square[2 * Decimal::kMaxWords] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) square[i + j] += words[i] * words[j];
  }
  for (int k = 0; k + 1 < 2 * n; ++k) {
    square[k + 1] += square[k] / kBase;
    square[k] %= kBase;
  }
  if (form_ != kLimbs && n > 2 && FromWords(square, 2 * n, units) && TimesWord(units, count) &&
      AddToCount(units, exponent, false)) {
    return;
  }
  ToLimbs(exponent, exponent + 2 * n - 1).AddWords(square, 2 * n, exponent, 1, count);
}

void ExactDecimalSum::AddCount(__int128 count, int exponent) {
  if (count == 0) return;
  const Unsigned magnitude = count < 0 ? Unsigned{0} - static_cast<Unsigned>(count) : static_cast<Unsigned>(count);
  const std::uint64_t words[3] = {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64), 0};
  AddScaled(words, exponent, count < 0);
}

void ExactDecimalSum::Merge(const ExactDecimalSum& other) {
  if (other.form_ == kEmpty) return;
  if (this == &other) {
    const ExactDecimalSum copy(other);
    Merge(copy);
    return;
  }
  if (other.form_ == kCompact) {
    std::uint64_t magnitude[3];
    const bool negative = MagnitudeOf(other.words_, magnitude);
    AddScaled(magnitude, other.exponent_, negative);
    return;
  }
  const Limbs& from = *other.LimbsOf();
  if (from.low > from.high) return;
  Limbs& into = ToLimbs(from.low, from.high);
  // Carried limbs lie within one word; other's within its budget.
  into.Carry();
  for (int p = from.low; p <= from.high; ++p) into.At(p) += from.At(p);
  into.low = std::min(into.low, from.low);
  into.high = std::max(into.high, from.high);
  into.budget = from.budget + 2 * static_cast<std::uint64_t>(kBase);
}

Decimal ExactDecimalSum::Result() const {
  bool overflow = false;
  const Decimal total = Result(&overflow);
  if (overflow) ThrowArithmeticOverflow();
  return total;
}

Decimal ExactDecimalSum::Result(bool* overflow) const noexcept {
  *overflow = false;
  if (form_ == kEmpty) return Decimal();
  if (form_ == kCompact) {
    std::uint64_t magnitude[3];
    const bool negative = MagnitudeOf(words_, magnitude);
    std::uint64_t words[8];
    const int n = ToWords(magnitude, words);
    return DecimalOfWords(words, exponent_, n, negative, overflow);
  }
  const Limbs& from = *LimbsOf();
  if (from.low > from.high) return Decimal();
  // A carried copy of the touched limbs (and the four above them, where
  // carries go), on the stack: a running total takes its result at every
  // step.
  constexpr int kMost = kHighestPosition - kLowestPosition + 1;
  std::int64_t limbs[kMost];
  const int low = from.low;
  const int count = std::min(from.high + 4, from.first + from.size - 1) - low + 1;
  for (int k = 0; k < count; ++k) limbs[k] = low + k <= from.high ? from.At(low + k) : 0;
  for (int k = 0; k + 1 < count; ++k) {
    const std::int64_t carry = limbs[k] / kBase;
    limbs[k] -= carry * kBase;
    limbs[k + 1] += carry;
  }
  int top = count - 1;
  while (top >= 0 && limbs[top] == 0) --top;
  if (top < 0) return Decimal();
  // Each lower limb lies within one word, so the highest non-zero limb
  // gives the sign; the magnitude's limbs are then brought into 0 to
  // kBase - 1 by borrows from above.
  const bool negative = limbs[top] < 0;
  std::uint64_t words[kMost];
  std::int64_t borrow = 0;
  for (int k = 0; k <= top; ++k) {
    const std::int64_t v = (negative ? -limbs[k] : limbs[k]) - borrow;
    borrow = v < 0 ? 1 : 0;
    words[k] = static_cast<std::uint64_t>(v + borrow * kBase);
  }
  return DecimalOfWords(words, low, top + 1, negative, overflow);
}

}  // namespace qor::zo
