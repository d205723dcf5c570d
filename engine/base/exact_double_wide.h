#pragma once
// ExactDoubleWide: the wide state of an ExactDoubleSum, for the values its
// compact 256-bit integer cannot take: every finite double and every square
// of one, exactly, in one fixed point from 2^-2368 (below the lowest bit of
// any square) to 2^1152 (above a count of 2^64 values near the largest
// double).
//
// Words. Word k is a signed 128-bit integer weighing 2^(64 k - kOrigin): the
// words overlap by 64 bits, so that an addition of a term below 2^116 takes
// one word and no carry. Only the words from low_ to high_ may be non-zero.
// After a normalization every word of them but the highest lies in
// [0, 2^64), and the highest (which keeps the sign) within 2^100; at most
// kBudget additions of at most 2^116 each follow before the next, so that
// no word leaves 128 bits.
//
// The window. A state holds only a run of the kWords words, those its terms
// reach (a group's side sum of a few values spans a few words, not all of
// them): the block is the header and the words of its window, and a term
// outside it takes a larger block first (Reserve, which may throw
// std::bad_alloc and then leaves the state as it was). A term's span
// reaches two words above the highest it touches: 2^64 terms below 2^116 at
// word k stay below 2^52 at word k + 2, so the carries of a normalization
// never leave the window.
//
// Field bins. A block of values spread over many binary orders (the block
// path of ExactDoubleSum) adds each value's 53-bit mantissa into a 64-bit
// bin of its sign and exponent field instead, a single addition; squares
// take the mantissa's square (below 2^106) into a 128-bit bin of their
// field. A bin that wraps (past 2^64, 2^128) passes that power on to the
// words (a rare carry, tested by the addition's flag), so the bins need no
// count of additions and are read only for a total, a merge or a copy;
// only the chunks of bins that were touched are read, each as one integer
// (its bins weighted by their exponents). An addition marks its chunk by a
// byte: a plain store, which loads nothing and so chains no additions. A
// state with bins holds every word.
//
// The block is allocated on the calling thread's heap (the singleton heap
// when the thread has none) and records that heap for its release.
#include <cstddef>
#include <cstdint>

namespace qor::zo {

// The 53-bit mantissa of a finite double (the implicit bit set for a normal
// one) and its exponent: the value is mantissa times 2^exponent.
struct DoubleParts {
  std::uint64_t mantissa;
  int exponent;
};
inline DoubleParts DoublePartsOf(std::uint64_t bits) noexcept {
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  return {fraction | (field != 0 ? std::uint64_t{1} << 52 : 0), (field != 0 ? field : 1) - 1075};
}

// The magnitude of a 256-bit two's complement integer (words little-endian)
// and whether it is negative: a negative one's complement plus one.
inline bool MagnitudeOf256(const std::uint64_t* words, std::uint64_t* magnitude) noexcept {
  const bool negative = static_cast<std::int64_t>(words[3]) < 0;
  std::uint64_t carry = negative ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    magnitude[i] = (negative ? ~words[i] : words[i]) + carry;
    carry = carry != 0 && magnitude[i] == 0 ? 1 : 0;
  }
  return negative;
}

// magnitude (words little-endian, bit i weighing 2^(grid + i)) rounded once
// to the nearest double, ties to even, with the sign; overflow is set when
// the rounding passes the largest double (the result is then an infinity).
// A zero magnitude gives +0.0.
double RoundToDouble(const std::uint64_t* magnitude, int words, int grid, bool negative, bool* overflow) noexcept;

class alignas(16) ExactDoubleWide {
 public:
  static constexpr int kOrigin = 2368;
  static constexpr int kWords = 55;  // (below 128: word indices are bytes)
  // The total's two's complement, kTotalWords words weighing 2^-kOrigin up.
  static constexpr int kTotalWords = kWords + 1;
  static constexpr std::uint32_t kBudget = 1024;
  // Values outside the compact window, one at a time, before they go on in
  // the bins (each set of bins takes 32 KB).
  static constexpr std::uint32_t kSpreadAfter = 1024;

  // A run of words, first to last (within [0, kWords)); empty when first
  // passes last.
  struct Span {
    int first;
    int last;
  };
  static constexpr Span kEvery{0, kWords - 1};
  static constexpr Span kNone{kWords, -1};
  static Span Union(Span a, Span b) noexcept {
    return {a.first < b.first ? a.first : b.first, a.last > b.last ? a.last : b.last};
  }
  // The spans of the adds below (AddValue, AddSquare, AddMagnitude of n
  // words, AddSigned), with their carries' room.
  static Span ValueSpan(std::uint64_t bits) noexcept { return SpanOf(DoublePartsOf(bits).exponent, 1); }
  static Span SquareSpan(std::uint64_t bits) noexcept { return SpanOf(2 * DoublePartsOf(bits).exponent, 2); }
  static Span MagnitudeSpan(int n, int exponent) noexcept { return SpanOf(exponent, n + 1); }
  static Span SignedSpan(int grid) noexcept { return MagnitudeSpan(4, grid); }
  // The span a merge of this state into another needs there: its window
  // (every word, with bins).
  Span Needs() const noexcept { return {first_, first_ + count_ - 1}; }

  // wide (a zero state when null) holding at least span: a state whose
  // window lacks part of it moves into a larger block (wide then points
  // there). Throws std::bad_alloc when the heap has no room, wide left as
  // it was.
  static void Reserve(ExactDoubleWide*& wide, Span span);
  static void Destroy(ExactDoubleWide* wide) noexcept;
  // A copy, its field bins flushed into its words.
  ExactDoubleWide* Clone() const;

  // A finite non-zero double, and the square of one whose square is finite;
  // the window holds the add's span.
  void AddValue(std::uint64_t bits) noexcept;
  void AddSquare(std::uint64_t bits) noexcept;
  // magnitude (n words, n at most 4) times 2^exponent, with a sign; the term
  // lies within the words' range, and the window holds its span.
  void AddMagnitude(const std::uint64_t* magnitude, int n, int exponent, bool negative) noexcept;
  // A signed 256-bit integer (words little-endian) times 2^grid.
  void AddSigned(const std::uint64_t* words, int grid) noexcept;
  // The window holds other.Needs().
  void Merge(const ExactDoubleWide& other) noexcept;

  // The block path: values[i] for every set bit i of mask (a block of at
  // most 64) that is a normal number (squares: whose square is a normal
  // double or below), into the field bins; the bits of the others are left
  // in mask. The bins are allocated at the first call and may throw
  // std::bad_alloc; the window holds every word.
  void AddValueBins(const double* values, std::uint64_t* mask);
  void AddSquareBins(const double* values, std::uint64_t* mask);
  // The per-value path of values spread over many binary orders: a normal
  // value (squares: one whose square is a normal double or below) into its
  // bin, where the bins were allocated (UseValueBins, UseSquareBins); false,
  // and nothing added, for the others.
  bool AddValueBin(std::uint64_t bits) noexcept {
    ValueBins* bins = value_bins_;
    const auto sign_field = static_cast<unsigned>(bits >> 52);
    if (bins == nullptr || !IsNormal(sign_field)) [[unlikely]] return false;
    if (AddToBin(bins->bins[sign_field], (bits & kFractionMask) | kImplicitBit)) [[unlikely]] {
      ValueBinCarried(sign_field);
    }
    bins->chunks[sign_field >> 6] = 1;
    return true;
  }
  bool AddSquareBin(std::uint64_t bits) noexcept {
    SquareBins* bins = square_bins_;
    // Twice the exponent field, as the compact window's test reads it: the
    // bin's first word.
    const auto twice = static_cast<unsigned>((bits >> 51) & 4094);
    if (bins == nullptr || !SquareHasBin(twice)) [[unlikely]] return false;
    AddSquareToBins(*bins, twice, (bits & kFractionMask) | kImplicitBit);
    bins->chunks[twice >> 6] = 1;
    return true;
  }
  // The bins allocated (they may throw std::bad_alloc); the window holds
  // every word.
  void UseValueBins();
  void UseSquareBins();
  // Counts a value added into the words one at a time; true at the
  // kSpreadAfter-th, after which the caller takes its values to the bins.
  bool CountOutside() noexcept {
    if (outside_ == kSpreadAfter) return false;
    return ++outside_ == kSpreadAfter;
  }

  // The exact total plus the compact integer compact (4 words) at grid: its
  // two's complement in words out[0, n) (at most kTotalWords), word 0
  // weighing 2^(64 first - kOrigin); n is returned, 0 for a zero total. The
  // state is left as it is.
  int Total(const std::uint64_t* compact, int grid, std::uint64_t* out, int* first) const noexcept;

 private:
  static constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
  static constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
  struct ValueBins {
    std::uint64_t bins[4096] = {};  // by sign and exponent field: the sum of the mantissas
    std::uint8_t chunks[64] = {};   // byte c set: bins 64 c to 64 c + 63 may be set
  };
  struct SquareBins {
    // By exponent field f: the sum of the mantissas' squares, 128 bits in
    // words 2 f (low) and 2 f + 1, indexed as twice the field is read.
    std::uint64_t words[4096] = {};
    std::uint8_t chunks[64] = {};       // byte c set: fields 32 c to 32 c + 31 may be set
  };

  // Whether a double of this sign and exponent field is a normal number:
  // its field plus one is neither 1 nor 0x800.
  static bool IsNormal(unsigned sign_field) noexcept { return ((sign_field + 1) & 0x7FF) >= 2; }
  // Whether the square of a value of twice this exponent field has a bin: a
  // normal value whose square is below 2^1022 (field 1534 is 2^511).
  static bool SquareHasBin(unsigned twice) noexcept { return twice - 2 < 3066u; }
  // bin += addend; whether it wrapped past 2^64.
  static bool AddToBin(std::uint64_t& bin, std::uint64_t addend) noexcept {
    return __builtin_add_overflow(bin, addend, &bin);
  }
  // The mantissa's square (below 2^106) into the bin of the field (twice
  // it given), added in memory; a wrap past 2^128, at most once in 2^22
  // additions, passed on.
  void AddSquareToBins(SquareBins& bins, unsigned twice, std::uint64_t mantissa) noexcept {
    std::uint64_t high;
    std::uint64_t low = mantissa;
    bool wrapped;
    asm("mulq %%rax\n\t"
        "addq %%rax, %[low_word]\n\t"
        "adcq %%rdx, %[high_word]"
        : [low_word] "+m"(bins.words[twice]), [high_word] "+m"(bins.words[twice + 1]), "+a"(low), "=&d"(high),
          "=@ccc"(wrapped));
    if (wrapped) [[unlikely]] SquareBinCarried(twice >> 1);
  }

  ExactDoubleWide() = default;
  ~ExactDoubleWide() = default;

  // The span of a term of pieces words from 2^exponent on.
  static Span SpanOf(int exponent, int pieces) noexcept {
    const int first = (exponent + kOrigin) >> 6;
    const int last = first + pieces + 1;
    return {first, last < kWords ? last : kWords - 1};
  }
  // A zero state whose window is span; throws std::bad_alloc.
  static ExactDoubleWide* Allocate(void* heap, Span span);
  // The words of the window, word first_ first.
  __int128* Words() noexcept { return reinterpret_cast<__int128*>(this + 1); }
  const __int128* Words() const noexcept { return reinterpret_cast<const __int128*>(this + 1); }
  // Word k, inside the window.
  __int128& Word(int k) noexcept { return Words()[k - first_]; }
  // Word k, 0 outside the window.
  __int128 WordOr0(int k) const noexcept {
    return k >= first_ && k < first_ + count_ ? Words()[k - first_] : 0;
  }
  int Last() const noexcept { return first_ + count_ - 1; }

  // term times 2^(64 k) (term below 2^116 in magnitude).
  void AddWord(int k, __int128 term) noexcept {
    if (adds_ >= kBudget) Normalize();
    Word(k) += term;
    if (k < low_) low_ = static_cast<std::int8_t>(k);
    if (k > high_) high_ = static_cast<std::int8_t>(k);
    ++adds_;
  }
  void Normalize() noexcept;
  // low_ and high_ from the words (after bins were folded in).
  void Rescan() noexcept;
  // The 2^64 a bin lost when it wrapped, into the words.
  void ValueBinCarried(unsigned sign_field) noexcept;
  // A square bin's 2^128, its bit 0 weighing field's square.
  void SquareBinCarried(unsigned field) noexcept;
  // The bins' contents into words (kWords of them), below 2^70 into each.
  static void FoldValueBins(const ValueBins& bins, __int128* words) noexcept;
  static void FoldSquareBins(const SquareBins& bins, __int128* words) noexcept;

  void* heap_ = nullptr;
  ValueBins* value_bins_ = nullptr;
  SquareBins* square_bins_ = nullptr;
  std::uint16_t adds_ = 0;     // additions since the last normalization (at most kBudget + 1)
  std::uint16_t outside_ = 0;  // CountOutside's count, up to kSpreadAfter
  // Word indices (below kWords): the header is 32 bytes, the words after
  // it aligned.
  std::int8_t low_ = kWords;
  std::int8_t high_ = -1;
  std::int8_t first_ = 0;  // the window: words first_ to first_ + count_ - 1, after the header
  std::int8_t count_ = 0;
};

}  // namespace qor::zo
