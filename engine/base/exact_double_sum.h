#pragma once
// ExactDoubleSum: the exact sum of doubles (and of their squares), rounded
// once at the end to the nearest double, ties to even.
//
// The finite values are added into a fixed point whose lowest bit weighs
// 2^-2148 (the lowest bit of any double's square), in 32-bit signed limbs
// that carry lazily;
// infinities and NaNs are summed apart by IEEE rules (inf - inf is NaN) and
// give the result when any came. With an anchor (Anchor: the largest
// magnitude among the values and an upper bound on their count) a value
// whose lowest set bit lies at or above the anchor is added into one
// 128-bit integer instead, which no count of such values can overflow: the
// common case costs a shift and an add, and so does a square whose exact
// product lies on the anchor's grid; a square whose lowest bits lie up to
// 128 bits below that grid adds them into a second, unsigned 128-bit
// integer that carries into the first (squares are never negative), so the
// squares of fractional values take no limbs either. A sum that only ever
// took those integers rounds them at the cost of a conversion. Merge adds
// another sum of the same anchor exactly, so partial sums of any split of
// the values give the sum of the whole. A square is added exactly: its
// mantissa's square at twice its exponent. Anchor leaves a sum that holds
// an anchored total on its grid.
//
// The limbs are allocated at the first value that needs them, so a sum
// whose values all take the anchored total holds a few dozen bytes (an
// aggregation keeps one per group and worker); that allocation may throw
// std::bad_alloc.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qor::zo {

class ExactDoubleSum {
 public:
  ExactDoubleSum() = default;
  ExactDoubleSum(const ExactDoubleSum& other);
  ExactDoubleSum& operator=(const ExactDoubleSum& other);
  ExactDoubleSum(ExactDoubleSum&&) noexcept = default;
  ExactDoubleSum& operator=(ExactDoubleSum&&) noexcept = default;
  ~ExactDoubleSum() = default;

  // Values of magnitude at most largest, at most count of them (squares:
  // largest is the largest square). No anchor when largest is not finite.
  void Anchor(double largest, std::uint64_t count) noexcept;

  void Add(double v) {
    const std::uint64_t bits = Bits(v);
    // Only a value within the anchor's largest magnitude takes the 128-bit
    // total: a larger one (or an infinity or NaN) could overflow it.
    if (anchor_ != kNoAnchor && (bits & ~kSignBit) <= largest_bits_) {
      const auto field = static_cast<int>((bits >> 52) & 0x7FF);
      std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
      if (field != 0x7FF) {
        if (field != 0) mantissa |= std::uint64_t{1} << 52;
        if (mantissa == 0) {
          negative_zeros_ &= (bits >> 63) != 0;
          zeros_ = true;
          return;
        }
        const int low = __builtin_ctzll(mantissa);
        const int shift = (field == 0 ? 1 : field) - 1075 + low - anchor_;
        if (shift >= 0) {
          negative_zeros_ = false;
          const __int128 term = static_cast<__int128>(mantissa >> low) << shift;
          fixed_ += (bits >> 63) != 0 ? -term : term;
          return;
        }
      }
    }
    AddWide(v);
  }
  void AddSquare(double v) {
    const std::uint64_t bits = Bits(v) & ~kSignBit;
    if (anchor_ != kNoAnchor && bits != 0 && bits < (std::uint64_t{0x7FF} << 52)) {
      // The exact square as an integer on the anchor's grid, where its
      // lowest bit lies on it and the rounded square is within the anchor's
      // largest (then so is the exact one, which lies below the next power
      // of two).
      const auto field = static_cast<int>(bits >> 52);
      std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
      if (field != 0) mantissa |= std::uint64_t{1} << 52;
      const int low = __builtin_ctzll(mantissa);
      const int shift = 2 * ((field == 0 ? 1 : field) - 1075 + low) - anchor_;
      // Bits below the grid go to fine_ where 2^(anchor_ - 128) is a double.
      if (shift >= (anchor_ - 128 >= -1074 ? -128 : 0) && Bits(v * v) <= largest_bits_) {
        const auto odd = static_cast<unsigned __int128>(mantissa >> low);  // below 2^53
        const unsigned __int128 square = odd * odd;
        negative_zeros_ = false;
        if (shift >= 0) {
          fixed_ += static_cast<__int128>(square << shift);
          return;
        }
        // Bits 128 + shift on of the square in units of 2^(anchor - 128):
        // the part from bit 128 up goes to fixed_, the rest to fine_.
        const int up = shift + 128;
        const unsigned __int128 below = square << up;
        if (up != 0) fixed_ += static_cast<__int128>(square >> (128 - up));
        fine_ += below;
        fixed_ += fine_ < below ? 1 : 0;
        return;
      }
    }
    AddSquareWide(v);
  }
  void Merge(const ExactDoubleSum& other);

  // The sum rounded to the nearest double; overflow is set when it lies
  // beyond the largest double (the result is then an infinity).
  double Result(bool* overflow) const {
    if (!limbs_ && anchor_ != kNoAnchor && !special_ && !square_overflow_) {
      if (fine_ != 0) return ScaledWide(fixed_, fine_, anchor_ - 128, overflow);
      if (fixed_ != 0) return ScaledFixed(fixed_, anchor_, overflow);
    }
    return ResultWide(overflow);
  }

 private:
  // The limbs' bit kZero weighs 2^0: bit 0 is 2^-2148, the lowest bit of
  // the square of the least subnormal, and the top limbs hold a count of
  // 2^64 values near the largest double.
  static constexpr int kZero = 2148;
  static constexpr int kLimbs = 104;
  static constexpr int kNoAnchor = 1 << 20;
  static constexpr std::uint64_t kCarryEvery = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

  static std::uint64_t Bits(double v) noexcept { return __builtin_bit_cast(std::uint64_t, v); }
  using Limbs = std::array<std::int64_t, kLimbs>;

  // The limbs, allocated (zero) when there are none yet.
  Limbs& Wide();
  void AddWide(double v);
  // The exact square into the limbs.
  void AddSquareWide(double v);
  // The sum from the limbs, the anchored total and the specials.
  double ResultWide(bool* overflow) const;
  // value times 2^(position - kZero), with its sign, into the kPieces
  // limbs from position / 32 on (value << position % 32 below 2^(32 kPieces)).
  template <int kPieces>
  static void AddAt(Limbs& limbs, unsigned __int128 value, int position, bool negative) noexcept;
  // fixed times 2^anchor rounded once to the nearest double; overflow set
  // beyond the largest. ScaledWide: (high 2^128 + low) times 2^anchor, anchor
  // at least -1074; ScaledMagnitude: magnitude times 2^anchor, with a sign.
  static double ScaledFixed(__int128 fixed, int anchor, bool* overflow) noexcept;
  static double ScaledWide(__int128 high, unsigned __int128 low, int anchor, bool* overflow) noexcept;
  static double ScaledMagnitude(unsigned __int128 magnitude, int anchor, bool negative, bool* overflow) noexcept;
  // The anchored total (fixed at anchor, fine at anchor - 128), then carried
  // (AddFixedUncarried: not carried).
  static void AddFixed(Limbs& limbs, __int128 fixed, unsigned __int128 fine, int anchor) noexcept;
  static void AddFixedUncarried(Limbs& limbs, __int128 fixed, unsigned __int128 fine, int anchor) noexcept;
  // Marks as possibly set the limbs from bit first's to the one above bit
  // last's: AddAt<n> at position touches Touch(position, position + 32 (n - 2)).
  void Touch(int first, int last) noexcept;
  // Widens low to high to the limbs AddFixed of an anchored total (with a
  // fine part or not) at anchor reaches.
  static void WidenToAnchored(int anchor, bool fine, int* low, int* high) noexcept;
  // Carries the own limbs, every limb above the lowest then in play.
  void CarryAll() noexcept;
  // Every limb into 0 to 2^32 - 1 but the top one, which keeps the sign.
  static void Carry(Limbs& limbs) noexcept;

  std::unique_ptr<Limbs> limbs_;  // null while every value took fixed_
  std::uint64_t adds_ = 0;
  __int128 fixed_ = 0;          // in units of 2^anchor_
  unsigned __int128 fine_ = 0;  // squares' bits below fixed_, in units of 2^(anchor_ - 128)
  int anchor_ = kNoAnchor;
  std::uint64_t largest_bits_ = 0;  // the bits of the anchor's largest magnitude
  int low_ = kLimbs;                // the limbs that may be set: low_ to high_
  int high_ = -1;
  std::optional<double> special_;  // the sum of the infinite and NaN values
  bool negative_zeros_ = true;     // every value was -0.0 (or none came)
  bool zeros_ = false;             // a zero came
  bool square_overflow_ = false;   // a square beyond the largest double came
};

}  // namespace qor::zo
