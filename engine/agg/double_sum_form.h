#pragma once
// What a sum of a double dictionary's values may take for granted: the
// largest magnitude among them and the weight of the lowest set bit among
// the non-zero ones (each value is a whole multiple of 2^low). Every sum of
// at most rows values is then such a multiple below rows times the largest
// magnitude, so that where that bound stays within 53 bits above 2^low
// (and below 2^1024) every double addition is exact, in any order, and
// where it stays within
// 126 bits the sum is an exact __int128 count of 2^low.
//
// The form is made on the first ask, by one pass over the dictionary's
// values, and kept with the dictionary (Dictionary::Base::DerivedOr) until
// a key is added or the dictionary is cleared.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qor::zo::engine {
class Dictionary;
}

namespace qor::zo::engine::agg {

struct DoubleSumForm {
  static constexpr int kDerivedSlot = 0;  // of its dictionary's derived data
  // The binary orders of the orders' counts: from 2^-1074 to 2^1024, by
  // exponent + kOrderBias.
  static constexpr int kOrderBias = 1075;
  static constexpr int kOrders = 2100;
  bool exists = false;         // every value is finite
  int low = 0;                 // every value is a multiple of 2^low (0 with no non-zero value)
  int high = 0;                // every magnitude lies below 2^high
  bool negative_zero = false;  // the dictionary's zero is -0.0
  bool has_zero = false;       // the dictionary holds a zero
  // Where exists: of the non-zero values (each distinct value once), how
  // many lie below 2^t and not below 2^(t - 1) (tops) and how many have
  // their lowest set bit at 2^t (lows), at t + kOrderBias.
  std::array<std::uint64_t, kOrders> tops{};
  std::array<std::uint64_t, kOrders> lows{};
};

// The form of a double dictionary (null for another value type).
std::shared_ptr<const DoubleSumForm> DoubleSumFormOf(const Dictionary& dictionary);

// Whether no non-zero value's magnitude lies below 2^e (for e -1022: no
// subnormal; for -126, no value a float would hold as a subnormal).
bool NoValueBelow(const DoubleSumForm& form, int e) noexcept;

// Whether every sum of at most rows of the values (squares: of their
// squares) adds exactly in doubles in any order, -0.0 included: no
// negative zero among them.
bool AddsExactlyAsDoubles(const DoubleSumForm& form, std::uint64_t rows, bool squares);

// Whether every such sum is an exact __int128 count of 2^low (squares:
// 2^(2 low), and every square exact in a double pair, as the general exact
// sum keeps it).
bool FitsFixedPoint(const DoubleSumForm& form, std::uint64_t rows, bool squares);

// The anchors of the integers that rows values below 2^top (squares: their
// squares) add into exactly: the integer counts 2^anchor, anchor =
// (squares ? 2 top : top) + bits(rows) - 127 (at least -1074), so that the
// values stay within its 127 bits. Squares have a second integer, counting
// 2^low_anchor, for the parts of their squares below 2^anchor: each such
// part lies below 2^(anchor - low_anchor), so rows of them fit 127 bits
// too, and a square whose lowest bit lies at or above low_anchor adds
// exactly into the pair (its part above 2^anchor into the first). For
// values, and where the anchor is the floor, low_anchor is the anchor.
struct IntegerAnchors {
  int anchor;
  int low_anchor;
};
IntegerAnchors AnchorsOf(int top, std::uint64_t rows, bool squares) noexcept;

// The top T (a bound 2^T on the magnitudes they take) of those integers,
// chosen so that they take the most of the form's values: those below 2^T
// whose lowest set bit (its square's) lies at or above the low anchor. A few
// values far from the rest, above or below, are then left out rather than
// moving the anchor away from the bulk. Of equal choices the lowest T, which
// is the largest magnitude's top where every value fits. Counted by distinct
// values (each as one), which the form knows without reading the rows; the
// count is exact where the integers span a double's 53 bits (squares: 106),
// near it otherwise; the choice changes only which values take the
// integers, never a total. Nothing without a non-zero value or where no T
// keeps the integer below 2^1024. missed, when given, is set to the share
// of the distinct non-zero values that the chosen T leaves out.
std::optional<int> IntegerTop(const DoubleSumForm& form, std::uint64_t rows, bool squares, double* missed = nullptr);

// v's odd mantissa and the weight of its lowest bit (v = mantissa * 2^low,
// mantissa 0 for a zero).
struct OddMantissa {
  std::uint64_t mantissa;
  int low;
};
inline OddMantissa OddMantissaOf(double v) noexcept {
  const std::uint64_t bits = __builtin_bit_cast(std::uint64_t, v);
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t{1} << 52;
  if (mantissa == 0) return {0, 0};
  const int zeros = __builtin_ctzll(mantissa);
  return {mantissa >> zeros, (field == 0 ? 1 : field) - 1075 + zeros};
}

// v as a count of 2^low (v a multiple of it, within the bound above).
inline __int128 FixedPointOf(double v, int low) noexcept {
  const OddMantissa m = OddMantissaOf(v);
  if (m.mantissa == 0) return 0;
  const __int128 term = static_cast<__int128>(m.mantissa) << (m.low - low);
  return v < 0 ? -term : term;
}

// v * v as a count of 2^(2 low).
inline __int128 FixedPointSquareOf(double v, int low) noexcept {
  const OddMantissa m = OddMantissaOf(v);
  if (m.mantissa == 0) return 0;
  const auto odd = static_cast<unsigned __int128>(m.mantissa);
  return static_cast<__int128>((odd * odd) << (2 * (m.low - low)));
}

// total * 2^low rounded once to the nearest double, ties to even; overflow
// is set when that lies beyond the largest double. low is at least -1074.
double FixedPointToDouble(__int128 total, int low, bool* overflow) noexcept;

}  // namespace qor::zo::engine::agg
