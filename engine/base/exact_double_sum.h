#pragma once
// ExactDoubleSum: the exact sum of doubles (and of their squares), rounded
// once at the end to the nearest double, ties to even; overflow exactly
// when that rounding passes the largest double. Infinities and NaNs are
// kept apart and give the IEEE result when any came (+inf and -inf give a
// NaN, the default quiet one). Merge adds another sum exactly, so partial
// sums of any split of the values, merged in any order, give the sum of the
// whole.
//
// Compact form. A 256-bit two's complement integer N whose bit 0 weighs
// 2^grid, and a 128-bit one, the near integer, whose bit 0 weighs
// 2^(grid + 64). A value whose 53-bit mantissa has its lowest bit on one of
// N's bits 64 to 126 (the values' window: 63 binary orders) takes one
// multiplication, by the power of two of its exponent, and a 128-bit
// addition into the near integer (one that overflows is taken back, the
// near integer added into N, and made again); a square whose lowest bit
// falls on one of bits 0 to 63 (the squares' window: 64 binary orders of
// squares, the largest below bit 169) takes the mantissa's square, shifted
// there, into N's lower three words; the rare carry out of them goes on
// into the fourth, N spilled there when its room ends. Neither inline add
// checks room before: they test only a flag. The grid is chosen
// when the first value comes: from the anchor (Anchor: the largest magnitude a
// value, or a square, will have) so that the largest values lie at the top
// of the window, else from that first value, with room above it for values
// 2^16 times as large. A value that falls outside goes to the wide state,
// and so does N when it nears 255 bits; the compact form goes on taking
// the values that fit.
//
// Wide form (exact_double_wide.h): every finite double and square exactly,
// allocated on the calling thread's heap at the first value that needs it,
// so that a sum whose values all fit holds 64 bytes and nothing else (an
// aggregation keeps one per group and worker); that allocation may throw
// std::bad_alloc.
//
// The block forms (AddBlock, AddSquareBlock) add many values at a time,
// keeping the compact integer in registers; once the values of a block
// spread beyond the window, the following blocks add each value into a bin
// of its exponent, a single addition.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/base/exact_double_wide.h"

namespace qor::zo {

// Entry ((bits >> 52) - 1139 - grid) mod 8192 of a double's bits: +-2^t
// where its mantissa's lowest bit lies t places above bit 64 of a compact
// integer at grid (t 0 to 62, the sign the value's), else 0. The upper half
// is zero: the lookup base kNoValuePowers takes no value.
extern const std::array<std::int64_t, 8192> kExactValuePowers;
inline constexpr std::int32_t kNoValuePowers = -4096;
// The entry of that table for a double's bits from a lookup base.
inline std::int64_t ExactValuePower(std::uint64_t bits, std::int64_t base) noexcept {
  return kExactValuePowers[((bits >> 52) - static_cast<std::uint64_t>(base)) & 8191];
}
// The mantissa of a normal double (bits) times a power from that table, as
// a signed 128-bit product (one signed multiplication: the barrier hides
// that the mantissa is positive).
inline __int128 MantissaTimesPower(std::uint64_t bits, std::int64_t power) noexcept {
  auto mantissa = static_cast<std::int64_t>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52));
  asm("" : "+r"(mantissa));
  return static_cast<__int128>(mantissa) * power;
}

class ExactDoubleSum {
 public:
  ExactDoubleSum() noexcept = default;
  ExactDoubleSum(const ExactDoubleSum& other);
  ExactDoubleSum& operator=(const ExactDoubleSum& other);
  ExactDoubleSum(ExactDoubleSum&& other) noexcept;
  ExactDoubleSum& operator=(ExactDoubleSum&& other) noexcept;
  ~ExactDoubleSum();

  // The largest magnitude among the values to come (squares: the largest
  // square); no anchor when it is not finite. count is not needed: the
  // compact integer holds 2^64 values near the largest. A sum that holds a
  // compact total keeps its grid.
  void Anchor(double largest, std::uint64_t count) noexcept;

  void Add(double v) {
    const std::uint64_t bits = Bits(v);
    // Values spread over many binary orders go into their bins, tested
    // first (on the base, which the lookup reads anyway): they would miss
    // the compact window one by one. Without a hint the compiler keeps this
    // road inline, and the compact road's cost then no longer varies with
    // where its loop lies.
    if (Spreads()) {
      if (!wide_->AddValueBin(bits)) AddOutside(bits);
      return;
    }
    // Without a grid the lookup takes nothing.
    const std::int64_t power = ExactValuePower(bits, base_);
    if (power != 0) [[likely]] {
      const __int128 term = MantissaTimesPower(bits, power);
      if (AddToNear(term)) [[unlikely]] NearOverflowed(term);
      return;
    }
    AddOutside(bits);
  }
  void AddSquare(double v) {
    const std::uint64_t bits = Bits(v);
    // Squares that spread, tested first as values are: the base is in a
    // register for the window's test.
    if (Spreads()) [[unlikely]] {
      if (!wide_->AddSquareBin(bits)) AddSquareOutside(bits);
      return;
    }
    // SquarePlace(bits, grid_), from the lookup base (a register already).
    const unsigned j =
        static_cast<unsigned>((bits >> 51) & 4094) - static_cast<unsigned>(base_ + (kSquaresOffset - kValuesOffset));
    if (j < 64) [[likely]] {
      if (AddSquareToN(bits, j)) [[unlikely]] SquareCarried(bits);
      return;
    }
    AddSquareOutside(bits);
  }
  // Add (AddSquare) of each of values[0, n).
  void AddBlock(const double* values, std::size_t n);
  void AddSquareBlock(const double* values, std::size_t n);
  // count times v, count times v * v; exactly, as count additions would.
  void AddTimes(double v, std::uint64_t count);
  void AddSquareTimes(double v, std::uint64_t count);
  // count times 2^exponent (a total another exact form holds, such as a
  // fixed-point count of a power of two), as a value other than -0.0;
  // exponent at least -2148 (the lowest bit of a square).
  void AddCount(__int128 count, int exponent);
  void Merge(const ExactDoubleSum& other);

  // The sum rounded to the nearest double; overflow is set when it lies
  // beyond the largest double (the result is then an infinity).
  double Result(bool* overflow) const;

 private:
  static constexpr std::int16_t kNoGrid = INT16_MIN;
  static constexpr std::int16_t kNoTop = INT16_MIN;
  // The grids whose values' window lies between the exponent fields of the
  // subnormals and of the infinities (and whose total fits the wide state).
  static constexpr int kMinGrid = -1138;
  static constexpr int kMaxGrid = 845;
  // zeros_: what came besides the non-zero values.
  static constexpr std::uint8_t kNoValue = 0;
  static constexpr std::uint8_t kNegativeZeros = 1;  // only -0.0 so far
  static constexpr std::uint8_t kOtherValue = 2;
  // specials_ bits.
  static constexpr std::uint8_t kPositiveInfinity = 1;
  static constexpr std::uint8_t kNegativeInfinity = 2;
  static constexpr std::uint8_t kNaN = 4;
  static constexpr std::uint8_t kBeyond = 8;  // a finite value whose square (or a count) passes every double
  static constexpr std::int16_t kNoLookup = kNoValuePowers;
  // The lookup base once the values spread (they then go into the field
  // bins): its lookups take nothing either (no value, no square).
  static constexpr std::int16_t kSpreadLookup = kNoValuePowers + 1;

  static constexpr std::array<std::uint64_t, 64> kTwoTo = [] {
    std::array<std::uint64_t, 64> powers{};
    for (unsigned t = 0; t < 64; ++t) powers[t] = std::uint64_t{1} << t;
    return powers;
  }();
  static std::uint64_t Bits(double v) noexcept { return __builtin_bit_cast(std::uint64_t, v); }
  bool Spreads() const noexcept { return base_ == kSpreadLookup; }
  // The values' lookup base at a grid (base_ holds it): a value's entry of
  // kExactValuePowers is ((bits >> 52) - ValuesBase(grid)) mod 8192.
  static constexpr int kValuesOffset = 1139;
  static constexpr int ValuesBase(int grid) noexcept { return grid + kValuesOffset; }
  // The place of the square of the value of bits in the squares' window at
  // grid (0 to 63; any other is outside it): twice its exponent field, less
  // grid + kSquaresOffset.
  static constexpr unsigned kSquaresOffset = 2150;
  static unsigned SquarePlace(std::uint64_t bits, int grid) noexcept {
    return static_cast<unsigned>((bits >> 51) & 4094) - static_cast<unsigned>(grid) - kSquaresOffset;
  }
  // near_ += term, added in memory (two instructions); whether the signed
  // sum overflowed (near_ then holds it modulo 2^128).
  bool AddToNear(__int128 term) noexcept {
    bool overflow;
    asm("addq %[low], %[near]\n\t"
        "adcq %[high], %H[near]"
        : [near] "+m"(near_), "=@cco"(overflow)
        : [low] "r"(static_cast<std::uint64_t>(term)),
          [high] "r"(static_cast<std::uint64_t>(static_cast<unsigned __int128>(term) >> 64)));
    return overflow;
  }
  // Whether N lies within +-2^254, so that terms below 2^254 in all add to
  // it without overflow.
  bool HasRoom() const noexcept { return words_[3] + (std::uint64_t{1} << 62) < (std::uint64_t{1} << 63); }
  // Whether the near integer lies within +-2^126, so that a value's term
  // (below 2^115) adds to it without overflow.
  bool NearHasRoom() const noexcept {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(near_) >> 64) + (std::uint64_t{1} << 62) <
           (std::uint64_t{1} << 63);
  }
  // N += term times 2^64; false (and nothing added) when N has no room.
  bool AddAtWord1(__int128 term) noexcept {
    if (!HasRoom()) return false;
    const auto addend = static_cast<unsigned __int128>(term);
    const unsigned __int128 middle = (static_cast<unsigned __int128>(words_[2]) << 64 | words_[1]) + addend;
    const std::uint64_t carry = middle < addend ? 1 : 0;
    words_[1] = static_cast<std::uint64_t>(middle);
    words_[2] = static_cast<std::uint64_t>(middle >> 64);
    words_[3] += (term < 0 ? ~std::uint64_t{0} : 0) + carry;
    return true;
  }
  // The square of the value of bits, shifted by j (0 to 63) within the
  // squares' window, as three words x2:x1:x0: the mantissa's square (below
  // 2^106) times 2^j, below 2^169.
  static void SquareTerm(std::uint64_t bits, unsigned j, std::uint64_t& x0, std::uint64_t& x1,
                         std::uint64_t& x2) noexcept {
    const std::uint64_t power = kTwoTo[j];
    std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    std::uint64_t high;
    asm("mulq %%rax\n\t"        // rdx:rax = the mantissa's square
        "movq %%rdx, %[high]\n\t"
        "mulq %[power]\n\t"     // the square's low word times the power
        "movq %%rax, %[x0]\n\t"
        "movq %%rdx, %[x1]\n\t"
        "movq %[high], %%rax\n\t"
        "mulq %[power]\n\t"     // its high word times the power
        "addq %%rax, %[x1]\n\t"
        "adcq $0, %%rdx\n\t"
        : [high] "=&r"(high), [x0] "=&r"(x0), [x1] "=&r"(x1), "+a"(mantissa), "=&d"(x2)
        : [power] "r"(power)
        : "cc");
  }
  // That square into w3:w2:w1:w0, the words in registers (the block and
  // the outside adds, which made room for it before).
  static void AddSquareAt(std::uint64_t& w0, std::uint64_t& w1, std::uint64_t& w2, std::uint64_t& w3,
                          std::uint64_t bits, unsigned j) noexcept {
    std::uint64_t x[3];
    SquareTerm(bits, j, x[0], x[1], x[2]);
    asm("addq %[x0], %[w0]\n\t"
        "adcq %[x1], %[w1]\n\t"
        "adcq %[x2], %[w2]\n\t"
        "adcq $0, %[w3]"
        : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3)
        : [x0] "r"(x[0]), [x1] "r"(x[1]), [x2] "r"(x[2])
        : "cc");
  }
  // The same into N's lower three words, added in memory (one value at a
  // time, N's words then carry no dependence through a load and a store of
  // them all); whether it carried out of them, which squares below 2^169
  // do at most once for every 2^23 of the largest.
  bool AddSquareToN(std::uint64_t bits, unsigned j) noexcept {
    std::uint64_t x[3];
    SquareTerm(bits, j, x[0], x[1], x[2]);
    bool carry;
    asm("addq %[x0], %[w0]\n\t"
        "adcq %[x1], %[w1]\n\t"
        "adcq %[x2], %[w2]"
        : [w0] "+m"(words_[0]), [w1] "+m"(words_[1]), [w2] "+m"(words_[2]), "=@ccc"(carry)
        : [x0] "r"(x[0]), [x1] "r"(x[1]), [x2] "r"(x[2]));
    return carry;
  }

  bool CompactIsZero() const noexcept { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0 && near_ == 0; }
  // The wide state, made or grown to hold span (it may throw
  // std::bad_alloc, the sum then as it was).
  ExactDoubleWide& Wide(ExactDoubleWide::Span span);
  // The span of Spill's adds.
  ExactDoubleWide::Span SpillSpan() const noexcept;
  // The compact integers into the wide state, both then zero.
  void Spill();
  // The near integer added into N (N spilled first when it has no room),
  // the near integer then zero.
  void FoldNear();
  // N plus the near integer times 2^64, as four words, where N has room
  // for it; false if not.
  bool CompactTotal(std::uint64_t* out) const noexcept;
  // The grid for values (squares) whose largest lies below 2^top.
  void SetValuesGrid(int top) noexcept;
  void SetSquaresGrid(int top) noexcept;
  void AddSpecial(double v) noexcept;
  // The grid, and the lookup base of the inline adds with it.
  void SetGrid(int grid) noexcept;
  // From now on every value goes into the field bins where it can (the
  // wide state allocated first; it may throw std::bad_alloc).
  void Spread();
  // The value add's overflow: the term taken back out, the compact
  // integers folded or spilled, the term added again. Where the spill
  // cannot allocate the wide state, std::bad_alloc leaves the sum as it
  // was before the term.
  void NearOverflowed(__int128 term);
  // The carry out of N's lower three words of the square of bits, into the
  // fourth; into the wide state beside N, spilled, where that passes N's
  // room.
  void SquareCarried(std::uint64_t bits);
  // A finite non-zero value (square) outside the compact window: into the
  // bins once the values spread, else into the wide words, counted.
  template <bool kSquares>
  void AddWide(std::uint64_t bits);
  // A value (of bits) the inline forms did not take: passed as its bits,
  // so that the inline forms read the value into an integer register alone.
  void AddOutside(std::uint64_t bits);
  void AddSquareOutside(std::uint64_t bits);
  // Up to 64 values (squares).
  template <bool kSquares>
  void AddBlock64(const double* values, std::size_t n);
  // The values (squares) of the block that fit the compact integer, added
  // in registers (N having room); the others' bits returned, their count
  // in left.
  std::uint64_t CompactValues(const double* values, std::size_t n, std::size_t* left) noexcept;
  std::uint64_t CompactSquares(const double* values, std::size_t n, std::size_t* left) noexcept;
  // N += term (four words below 2^254; N within 2^254), or -= term.
  void AddWords(const std::uint64_t* term, bool negative) noexcept;
  // magnitude (n words) times 2^exponent, with a sign, into the compact
  // integer if it fits it exactly; false if not.
  bool AddToCompact(const std::uint64_t* magnitude, int n, int exponent, bool negative) noexcept;
  // The same, else into the wide state; squares picks the grid of squares
  // when none is set.
  void AddTerm(const std::uint64_t* magnitude, int n, int exponent, bool negative, bool squares);
  // The total of the compact integers compact (N with the near integer
  // folded in) and of the wide state.
  double ResultOf(const std::uint64_t* compact, bool* overflow) const;

  __int128 near_ = 0;
  std::uint64_t words_[4] = {};  // N, least significant word first
  ExactDoubleWide* wide_ = nullptr;
  std::int16_t grid_ = kNoGrid;
  std::int16_t top_ = kNoTop;  // the anchor: every value (square) lies below 2^top_
  // ValuesBase(grid_) where the inline adds take values at the grid, else
  // kNoLookup without a grid, kSpreadLookup once the values spread.
  std::int16_t base_ = kNoLookup;
  std::uint8_t specials_ = 0;
  std::uint8_t zeros_ = kNoValue;
};

}  // namespace qor::zo
