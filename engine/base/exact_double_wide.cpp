#include "engine/base/exact_double_wide.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "engine/base/bad_alloc.h"
#include "support/allocator/heap.h"

namespace qor::zo {

namespace {

using Unsigned = unsigned __int128;


// count bits of words (little-endian, n of them) from bit from on; bits
// outside the words read as zero. count is at most 64.
std::uint64_t BitsAt(const std::uint64_t* words, int n, int from, int count) noexcept {
  if (count <= 0) return 0;
  const int k = from >> 6;  // floor, also below zero
  const int s = from & 63;
  const std::uint64_t low = k >= 0 && k < n ? words[k] : 0;
  const std::uint64_t high = k + 1 >= 0 && k + 1 < n ? words[k + 1] : 0;
  const std::uint64_t out = s == 0 ? low : low >> s | high << (64 - s);
  return count == 64 ? out : out & ((std::uint64_t{1} << count) - 1);
}

// Whether a bit below bit below is set.
bool AnyBelow(const std::uint64_t* words, int n, int below) noexcept {
  if (below <= 0) return false;
  const int k = std::min(below >> 6, n);
  for (int i = 0; i < k; ++i) {
    if (words[i] != 0) return true;
  }
  return k < n && (below & 63) != 0 && (words[k] & ((std::uint64_t{1} << (below & 63)) - 1)) != 0;
}

double Pow2(int e) noexcept {  // e within [-1022, 1023]
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

template <class T>
T* AllocateZeroed(void* heap) {
  void* p = heap::Allocate(heap, sizeof(T));
  if (p == nullptr) throw bad_allocation();
  return new (p) T();
}

}  // namespace

double RoundToDouble(const std::uint64_t* magnitude, int words, int grid, bool negative, bool* overflow) noexcept {
  *overflow = false;
  int top_word = words - 1;
  while (top_word >= 0 && magnitude[top_word] == 0) --top_word;
  if (top_word < 0) return 0.0;
  const int top = 64 * top_word + 63 - std::countl_zero(magnitude[top_word]);
  const int e = grid + top;  // the magnitude lies in [2^e, 2^(e + 1))
  double r;
  if (e > 1023) {
    r = __builtin_huge_val();
  } else if (e >= -1022) {
    // The highest 64 bits, those below folded into the lowest one, round to
    // 53 bits as the whole would; the scaling is then exact (or overflows).
    const int shift = std::countl_zero(magnitude[top_word]);
    const std::uint64_t next = top_word > 0 ? magnitude[top_word - 1] : 0;
    const std::uint64_t high = shift == 0 ? magnitude[top_word] : magnitude[top_word] << shift | next >> (64 - shift);
    bool below = (shift == 0 ? next : next << shift) != 0;
    for (int k = top_word - 2; k >= 0 && !below; --k) below = magnitude[k] != 0;
    // Halved (the bit shifted out kept as a sticky bit) for the signed
    // conversion, the single instruction.
    const auto halved = static_cast<std::int64_t>(high >> 1 | (high & 1) | (below ? 1 : 0));
    r = static_cast<double>(halved) * 0x1p-62 * Pow2(e);
  } else {
    // A subnormal: the last bit kept weighs 2^-1074.
    const int last = -1074 - grid;
    std::uint64_t kept = BitsAt(magnitude, words, last, top - last + 1);
    const bool half = BitsAt(magnitude, words, last - 1, 1) != 0;
    if (half && (AnyBelow(magnitude, words, last - 1) || (kept & 1) != 0)) ++kept;
    r = static_cast<double>(kept) * 0x1p-1074;
  }
  *overflow = r > 0x1.fffffffffffffp1023;
  return negative ? -r : r;
}

namespace {

// The n + 1 words of magnitude (n words) shifted left by s (below 64).
void Pieces(const std::uint64_t* magnitude, int n, int s, std::uint64_t* pieces) noexcept {
  for (int i = 0; i <= n; ++i) {
    const std::uint64_t w = i < n ? magnitude[i] : 0;
    const std::uint64_t below = i > 0 ? magnitude[i - 1] : 0;
    pieces[i] = s == 0 ? w : w << s | below >> (64 - s);
  }
}

// magnitude (n words, n at most 4) times 2^exponent, with a sign, into
// words: n + 1 pieces below 2^64, without a budget.
void AddPieces(__int128* words, const std::uint64_t* magnitude, int n, int exponent, bool negative) noexcept {
  const int p = exponent + ExactDoubleWide::kOrigin;
  std::uint64_t pieces[5];
  Pieces(magnitude, n, p & 63, pieces);
  for (int i = 0; i <= n; ++i) {
    if (pieces[i] == 0) continue;
    const __int128 term = pieces[i];
    words[(p >> 6) + i] += negative ? -term : term;
  }
}

void AddPieces(__int128* words, Unsigned magnitude, int exponent, bool negative) noexcept {
  const std::uint64_t parts[2] = {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64)};
  AddPieces(words, parts, 2, exponent, negative);
}

}  // namespace

static_assert(sizeof(ExactDoubleWide) == 32);

namespace {

// The bytes of a state's block: its header and count words.
std::size_t BlockBytes(int count) noexcept {
  return sizeof(ExactDoubleWide) + sizeof(__int128) * static_cast<std::size_t>(count);
}

}  // namespace

ExactDoubleWide* ExactDoubleWide::Allocate(void* heap, Span span) {
  const int count = span.last - span.first + 1;
  void* p = heap::Allocate(heap, BlockBytes(count));
  if (p == nullptr) throw bad_allocation();
  auto* wide = new (p) ExactDoubleWide();
  wide->heap_ = heap;
  wide->first_ = static_cast<std::int8_t>(span.first);
  wide->count_ = static_cast<std::int8_t>(count);
  std::fill(wide->Words(), wide->Words() + count, 0);
  return wide;
}

void ExactDoubleWide::Reserve(ExactDoubleWide*& wide, Span span) {
  if (wide == nullptr) {
    wide = Allocate(heap::ThisThreadHeap(), span);
    return;
  }
  const Span held = wide->Needs();
  if (span.first >= held.first && span.last <= held.last) return;
  // Just the words asked for: a group's few values reach few new words,
  // and a margin would cost more memory than the moves it spares.
  const Span grown = Union(held, span);
  ExactDoubleWide* moved = Allocate(wide->heap_, grown);
  moved->value_bins_ = wide->value_bins_;
  moved->square_bins_ = wide->square_bins_;
  moved->adds_ = wide->adds_;
  moved->outside_ = wide->outside_;
  moved->low_ = wide->low_;
  moved->high_ = wide->high_;
  std::copy(wide->Words(), wide->Words() + wide->count_, moved->Words() + (held.first - grown.first));
  heap::Deallocate(wide->heap_, wide, BlockBytes(wide->count_));
  wide = moved;
}

void ExactDoubleWide::Destroy(ExactDoubleWide* wide) noexcept {
  if (wide == nullptr) return;
  void* heap = wide->heap_;
  heap::Deallocate(heap, wide->value_bins_, sizeof(ValueBins));
  heap::Deallocate(heap, wide->square_bins_, sizeof(SquareBins));
  heap::Deallocate(heap, wide, BlockBytes(wide->count_));
}

ExactDoubleWide* ExactDoubleWide::Clone() const {
  const bool bins = value_bins_ != nullptr || square_bins_ != nullptr;
  ExactDoubleWide* copy = Allocate(heap::ThisThreadHeap(), bins ? kEvery : Needs());
  std::copy(Words(), Words() + count_, copy->Words() + (first_ - copy->first_));
  copy->adds_ = adds_;
  copy->outside_ = outside_;
  copy->low_ = low_;
  copy->high_ = high_;
  if (bins) {
    if (value_bins_ != nullptr) FoldValueBins(*value_bins_, copy->Words());
    if (square_bins_ != nullptr) FoldSquareBins(*square_bins_, copy->Words());
    copy->Rescan();
    copy->Normalize();
  }
  return copy;
}

void ExactDoubleWide::Rescan() noexcept {
  low_ = kWords;
  high_ = -1;
  for (int k = first_; k <= Last(); ++k) {
    if (Word(k) == 0) continue;
    low_ = std::min<std::int8_t>(low_, static_cast<std::int8_t>(k));
    high_ = static_cast<std::int8_t>(k);
  }
}

void ExactDoubleWide::Normalize() noexcept {
  adds_ = 0;
  for (int k = low_; k < high_; ++k) {
    const __int128 carry = Word(k) >> 64;  // floor
    Word(k) = static_cast<std::uint64_t>(Word(k));
    Word(k + 1) += carry;
  }
  // The highest word keeps the sign; it passes its upper part on only when
  // that leaves 2^100, so that a negative total does not spread its sign
  // over the words above it. The spans' room keeps that within the window.
  constexpr __int128 kBound = static_cast<__int128>(1) << 100;
  while (high_ >= 0 && high_ < Last() && (Word(high_) >= kBound || Word(high_) <= -kBound)) {
    const __int128 carry = Word(high_) >> 64;
    Word(high_) = static_cast<std::uint64_t>(Word(high_));
    ++high_;
    Word(high_) += carry;
  }
}

void ExactDoubleWide::AddValue(std::uint64_t bits) noexcept {
  const DoubleParts v = DoublePartsOf(bits);
  const int p = v.exponent + kOrigin;
  const __int128 term = static_cast<__int128>(v.mantissa) << (p & 63);  // below 2^116
  AddWord(p >> 6, (bits >> 63) != 0 ? -term : term);
}

void ExactDoubleWide::AddSquare(std::uint64_t bits) noexcept {
  const DoubleParts v = DoublePartsOf(bits);
  const Unsigned square = static_cast<Unsigned>(v.mantissa) * v.mantissa;  // below 2^106
  const int p = 2 * v.exponent + kOrigin;
  const int s = p & 63;
  // The square shifted by s: its lowest word, then the rest (below 2^105).
  const Unsigned shifted = square << s;
  const Unsigned rest = shifted >> 64 | (s == 0 ? Unsigned{0} : square >> (128 - s) << 64);
  AddWord(p >> 6, static_cast<std::uint64_t>(shifted));
  AddWord((p >> 6) + 1, static_cast<__int128>(rest));
}

void ExactDoubleWide::AddMagnitude(const std::uint64_t* magnitude, int n, int exponent, bool negative) noexcept {
  const int p = exponent + kOrigin;
  std::uint64_t pieces[5];
  Pieces(magnitude, n, p & 63, pieces);
  for (int i = 0; i <= n; ++i) {
    if (pieces[i] == 0) continue;
    const __int128 term = pieces[i];
    AddWord((p >> 6) + i, negative ? -term : term);
  }
}

void ExactDoubleWide::AddSigned(const std::uint64_t* words, int grid) noexcept {
  std::uint64_t magnitude[4];
  const bool negative = MagnitudeOf256(words, magnitude);
  AddMagnitude(magnitude, 4, grid, negative);
}

void ExactDoubleWide::FoldValueBins(const ValueBins& bins, __int128* words) noexcept {
  for (int c = 0; c < 64; ++c) {
    if (bins.chunks[c] == 0) continue;
    // The chunk's 64 bins as one integer, bin i weighing 2^i (below 2^128).
    Unsigned total = 0;
    for (int i = 63; i >= 0; --i) total = (total << 1) + bins.bins[64 * c + i];
    AddPieces(words, total, ((64 * c) & 0x7FF) - 1075, c >= 32);
  }
}

void ExactDoubleWide::FoldSquareBins(const SquareBins& bins, __int128* words) noexcept {
  for (int c = 0; c < 64; ++c) {
    if (bins.chunks[c] == 0) continue;
    // Field f's square lies at 2 (f - 1075): bin i of the chunk weighs 4^i.
    // Each bin's lower and upper words apart, each part below 2^127.
    Unsigned high = 0;
    Unsigned low = 0;
    for (int i = 31; i >= 0; --i) {
      high = (high << 2) + bins.words[2 * (32 * c + i) + 1];
      low = (low << 2) + bins.words[2 * (32 * c + i)];
    }
    AddPieces(words, low, 2 * (32 * c - 1075), false);
    AddPieces(words, high, 2 * (32 * c - 1075) + 64, false);
  }
}

void ExactDoubleWide::ValueBinCarried(unsigned sign_field) noexcept {
  const std::uint64_t wrap[2] = {0, 1};
  AddMagnitude(wrap, 2, static_cast<int>(sign_field & 0x7FF) - 1075, (sign_field & 0x800) != 0);
}

void ExactDoubleWide::SquareBinCarried(unsigned field) noexcept {
  const std::uint64_t wrap[3] = {0, 0, 1};
  AddMagnitude(wrap, 3, 2 * (static_cast<int>(field) - 1075), false);
}

namespace {

// Calls add(i) for each set bit i of mask (all 64 in one pass when every
// bit is set); the bits for which add is false are returned.
template <class Add>
std::uint64_t ForEachOf(std::uint64_t mask, const Add& add) {
  std::uint64_t rest = 0;
  if (mask == ~std::uint64_t{0}) {
    for (int i = 0; i < 64; ++i) {
      if (!add(i)) rest |= std::uint64_t{1} << i;
    }
  } else {
    for (; mask != 0; mask &= mask - 1) {
      const int i = std::countr_zero(mask);
      if (!add(i)) rest |= std::uint64_t{1} << i;
    }
  }
  return rest;
}

}  // namespace

void ExactDoubleWide::UseValueBins() {
  if (value_bins_ == nullptr) value_bins_ = AllocateZeroed<ValueBins>(heap_);
}

void ExactDoubleWide::UseSquareBins() {
  if (square_bins_ == nullptr) square_bins_ = AllocateZeroed<SquareBins>(heap_);
}

void ExactDoubleWide::AddValueBins(const double* values, std::uint64_t* mask) {
  UseValueBins();
  ValueBins& bins = *value_bins_;
  *mask = ForEachOf(*mask, [&](int i) {
    std::uint64_t x;
    std::memcpy(&x, values + i, sizeof x);
    const auto sign_field = static_cast<unsigned>(x >> 52);
    // Zeros, subnormals, infinities and NaNs go elsewhere.
    if (!IsNormal(sign_field)) return false;
    if (AddToBin(bins.bins[sign_field], (x & kFractionMask) | kImplicitBit)) [[unlikely]] {
      ValueBinCarried(sign_field);
    }
    bins.chunks[sign_field >> 6] = 1;
    return true;
  });
}

void ExactDoubleWide::AddSquareBins(const double* values, std::uint64_t* mask) {
  UseSquareBins();
  SquareBins& bins = *square_bins_;
  *mask = ForEachOf(*mask, [&](int i) {
    std::uint64_t x;
    std::memcpy(&x, values + i, sizeof x);
    const auto twice = static_cast<unsigned>((x >> 51) & 4094);  // twice the exponent field
    if (!SquareHasBin(twice)) return false;
    AddSquareToBins(bins, twice, (x & kFractionMask) | kImplicitBit);
    bins.chunks[twice >> 6] = 1;
    return true;
  });
}

void ExactDoubleWide::Merge(const ExactDoubleWide& other) noexcept {
  // Other's bins beside this state's normalized words, normalized again;
  // then other's words, each within 2^64 plus its own budget's additions.
  Normalize();
  if (other.value_bins_ != nullptr || other.square_bins_ != nullptr) {
    // Other holds every word, and so does this state.
    if (other.value_bins_ != nullptr) FoldValueBins(*other.value_bins_, Words());
    if (other.square_bins_ != nullptr) FoldSquareBins(*other.square_bins_, Words());
    Rescan();
    Normalize();
  }
  for (int k = other.low_; k <= other.high_; ++k) Word(k) += other.Words()[k - other.first_];
  Rescan();
  adds_ = static_cast<std::uint16_t>(other.adds_ + 1);
}

int ExactDoubleWide::Total(const std::uint64_t* compact, int grid, std::uint64_t* out, int* first) const noexcept {
  // Only the words in use, and the one above them for the carries (a
  // running window total rounds at every peer group); all with bins.
  int low = low_;
  int high = high_;
  if (value_bins_ != nullptr || square_bins_ != nullptr) {
    low = 0;
    high = kWords - 1;
  }
  std::uint64_t magnitude[4];
  const bool negative = MagnitudeOf256(compact, magnitude);
  const bool compact_set = (magnitude[0] | magnitude[1] | magnitude[2] | magnitude[3]) != 0;
  if (compact_set) {
    low = std::min(low, (grid + kOrigin) >> 6);
    high = std::max(high, ((grid + kOrigin) >> 6) + 4);
  }
  if (low > high) return 0;
  const int end = std::min(kWords - 1, high + 1);
  // Every word lies within 2^64 plus a budget of additions below 2^116; the
  // bins and the compact integer add below 2^71 to a word.
  __int128 words[kWords];
  std::fill(words + low, words + end + 1, 0);
  for (int k = low; k <= end; ++k) words[k] = WordOr0(k);
  if (value_bins_ != nullptr) FoldValueBins(*value_bins_, words);
  if (square_bins_ != nullptr) FoldSquareBins(*square_bins_, words);
  if (compact_set) AddPieces(words, magnitude, 4, grid, negative);
  // Carried up to the last word, which keeps the sign: the carry out of the
  // highest word in use is below 2^63, so the word above holds it whole.
  for (int k = low; k < end; ++k) {
    const __int128 up = words[k] >> 64;
    words[k] = static_cast<std::uint64_t>(words[k]);
    words[k + 1] += up;
  }
  for (int k = low; k <= end; ++k) out[k - low] = static_cast<std::uint64_t>(words[k]);
  out[end - low + 1] = static_cast<std::uint64_t>(words[end] >> 64);
  *first = low;
  return end - low + 2;
}

}  // namespace qor::zo
