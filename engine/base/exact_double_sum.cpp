/*
 * Sums doubles, or their squares, exactly and rounds once, when the result is asked for. Terms
 * inside a window of exponents go into two compact integers: N, the 256-bit two's complement
 * integer in words_ in units of 2^grid_, and near_, in units of 2^(grid_ + 64). Terms outside it
 * go to the wide state, and once many do, through its bins. The total is N plus near_ plus the
 * wide state, so Spill and FoldNear can move amounts between them without changing it. The grid
 * may change only while the compact integers are zero, since it gives their unit.
 */
#include "engine/base/exact_double_sum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/exact_double_wide.h"

namespace qor::zo {

namespace {

using Unsigned = unsigned __int128;

constexpr std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;

// The 2048 between a power and its negative is the weight of the sign bit in a double's top twelve
// bits, so one lookup can give both shift and sign. The entries other than these 126 stay zero,
// which callers read as a value outside the window; 2^62 is the largest power of two an int64
// holds.
constexpr std::array<std::int64_t, 8192> MakeValuePowers() {
  std::array<std::int64_t, 8192> powers{};
  for (int t = 0; t <= 62; ++t) {
    powers[static_cast<std::size_t>(t)] = std::int64_t{1} << t;
    powers[static_cast<std::size_t>(2048 + t)] = -(std::int64_t{1} << t);
  }
  return powers;
}
std::uint64_t BitsOf(const double* v) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, v, sizeof bits);
  return bits;
}

// The position of the highest set bit plus one, 0 for zero. Words {0, 1} give k = 1 and 64 + 64 -
// 63 = 65.
int BitLength(const std::uint64_t* words, int n) noexcept {
  for (int k = n - 1; k >= 0; --k) {
    if (words[k] != 0) return 64 * k + 64 - std::countl_zero(words[k]);
  }
  return 0;
}

// words (n of them) negated in place: the complement plus one.
void Negate(std::uint64_t* words, int n) noexcept {
  std::uint64_t carry = 1;
  for (int i = 0; i < n; ++i) {
    words[i] = ~words[i] + carry;
    carry = carry != 0 && words[i] == 0 ? 1 : 0;
  }
}

// The n-word magnitude times 2^shift (shift may be negative: the bits
// shifted out must be zero) as four words below 2^254; false when it does
// not fit so.
bool Shifted(const std::uint64_t* magnitude, int n, int shift, std::uint64_t* out) noexcept {
  const int length = BitLength(magnitude, n);
  if (length == 0) {
    std::fill(out, out + 4, 0);
    return true;
  }
  // Four words hold 256 bits; stopping at 254 leaves one bit for the sign and one for the carry of
  // an addition to an N that has room.
  if (length + shift > 254) return false;
  if (shift < 0) {
    // The lowest set bit must lie at or above -shift.
    int low = 0;
    while (magnitude[low / 64] == 0) low += 64;
    low += std::countr_zero(magnitude[low / 64]);
    if (low < -shift) return false;
  }
  for (int i = 0; i < 4; ++i) {
    // Bits 64 i to 64 i + 63 of the result are bits 64 i - shift on of the
    // magnitude.
    const int from = 64 * i - shift;
    // The shift right is arithmetic, so it rounds down for negative positions as well. With shift
    // = 3 and i = 0, from is -3, k is -1 and s is 61: low is 0, high is magnitude[0], and the word
    // becomes magnitude[0] << 3.
    const int k = from >> 6;
    const int s = from & 63;
    const std::uint64_t low = k >= 0 && k < n ? magnitude[k] : 0;
    const std::uint64_t high = k + 1 >= 0 && k + 1 < n ? magnitude[k + 1] : 0;
    // s == 0 is taken apart because a shift by 64 is undefined.
    out[i] = s == 0 ? low : low >> s | high << (64 - s);
  }
  return true;
}

}  // namespace

// A constexpr variable has internal linkage by default; extern makes this one table visible to
// other translation units.
extern constexpr std::array<std::int64_t, 8192> kExactValuePowers = MakeValuePowers();

ExactDoubleSum::ExactDoubleSum(const ExactDoubleSum& other)
    : near_(other.near_),
      wide_(other.wide_ != nullptr ? other.wide_->Clone() : nullptr),
      grid_(other.grid_),
      top_(other.top_),
      base_(other.base_),
      specials_(other.specials_),
      zeros_(other.zeros_) {
  std::copy(other.words_, other.words_ + 4, words_);
}

ExactDoubleSum& ExactDoubleSum::operator=(const ExactDoubleSum& other) {
  // The copy is made before anything here changes, so a Clone that throws leaves this sum as it
  // was.
  if (this != &other) *this = ExactDoubleSum(other);
  return *this;
}

ExactDoubleSum::ExactDoubleSum(ExactDoubleSum&& other) noexcept
    : near_(other.near_),
      wide_(other.wide_),
      grid_(other.grid_),
      top_(other.top_),
      base_(other.base_),
      specials_(other.specials_),
      zeros_(other.zeros_) {
  std::copy(other.words_, other.words_ + 4, words_);
  // The wide state now belongs to this sum. The pointer must be cleared before the next line,
  // whose move assignment destroys whatever wide_ other still holds.
  other.wide_ = nullptr;
  other = ExactDoubleSum();
}

ExactDoubleSum& ExactDoubleSum::operator=(ExactDoubleSum&& other) noexcept {
  if (this != &other) {
    ExactDoubleWide::Destroy(wide_);
    near_ = other.near_;
    std::copy(other.words_, other.words_ + 4, words_);
    wide_ = other.wide_;
    grid_ = other.grid_;
    top_ = other.top_;
    base_ = other.base_;
    specials_ = other.specials_;
    zeros_ = other.zeros_;
    other.near_ = 0;
    std::fill(other.words_, other.words_ + 4, 0);
    other.wide_ = nullptr;
    other.grid_ = kNoGrid;
    other.top_ = kNoTop;
    other.base_ = kNoLookup;
    other.specials_ = 0;
    other.zeros_ = kNoValue;
  }
  return *this;
}

ExactDoubleSum::~ExactDoubleSum() { ExactDoubleWide::Destroy(wide_); }

// Sets a hint for the grid, and only while the compact integers are zero, because a new grid would
// change the value of their units. top_ is the exponent that bounds the magnitude: for 8.0, ilogb
// gives 3 and top_ is 4, as 8 < 2^4. A zero, infinite or NaN argument leaves no hint, and the
// first value that needs a grid then picks it.
void ExactDoubleSum::Anchor(double largest, std::uint64_t /*count*/) noexcept {
  if (!CompactIsZero()) return;
  SetGrid(kNoGrid);
  top_ = kNoTop;
  if (std::isfinite(largest) && largest != 0) top_ = static_cast<std::int16_t>(std::ilogb(largest) + 1);
}

void ExactDoubleSum::SetGrid(int grid) noexcept {
  grid_ = static_cast<std::int16_t>(grid);
  // A sum whose values spread keeps its base: they go on into the bins.
  if (!Spreads()) base_ = grid == kNoGrid ? kNoLookup : static_cast<std::int16_t>(ValuesBase(grid));
}

// The allocation comes first: the bins are used directly through wide_ as soon as base_ says the
// values spread, so base_ may change only when the whole span is held.
void ExactDoubleSum::Spread() {
  Wide(ExactDoubleWide::kEvery);
  base_ = kSpreadLookup;
}

// With top = 4 (values below 16) the grid is -175, so near_ counts units of 2^-111. The value 8 is
// 2^52 times 2^-49, which lies 62 above that unit: the largest power in the table. Smaller values
// use the lower powers.
void ExactDoubleSum::SetValuesGrid(int top) noexcept {
  // The largest values' mantissas then end at bit 62 of the window.
  SetGrid(std::clamp(top - 179, kMinGrid, kMaxGrid));
}

void ExactDoubleSum::SetSquaresGrid(int top) noexcept {
  // The largest squares then lie at j = 63 (their mantissas' squares lie in
  // [2^104, 2^106)). At the highest grid, squares from 2^1012 up may fall
  // past the window's top: they go to the wide state.
  SetGrid(std::clamp(top - 168, kMinGrid, kMaxGrid));
}

// May throw. Callers reserve before they change the compact integers, so that a failed allocation
// loses no part of the total.
ExactDoubleWide& ExactDoubleSum::Wide(ExactDoubleWide::Span span) {
  ExactDoubleWide::Reserve(wide_, span);
  return *wide_;
}

ExactDoubleWide::Span ExactDoubleSum::SpillSpan() const noexcept {
  return ExactDoubleWide::Union(ExactDoubleWide::SignedSpan(grid_), ExactDoubleWide::SignedSpan(grid_ + 64));
}

namespace {

// A 128-bit integer as the four words of its 256-bit two's complement.
void Widened(__int128 v, std::uint64_t* words) noexcept {
  // The upper two words repeat the sign, so that -1 becomes four words of all ones.
  words[0] = static_cast<std::uint64_t>(v);
  words[1] = static_cast<std::uint64_t>(static_cast<unsigned __int128>(v) >> 64);
  words[2] = words[3] = v < 0 ? ~std::uint64_t{0} : 0;
}

}  // namespace

void ExactDoubleSum::Spill() {
  // One reservation covers both integers, so both have their place before either is moved. near_
  // goes in 64 bits higher than N because its unit is bit 64 of N.
  ExactDoubleWide& wide = Wide(SpillSpan());
  wide.AddSigned(words_, grid_);
  std::fill(words_, words_ + 4, 0);
  if (near_ != 0) {
    std::uint64_t near[4];
    Widened(near_, near);
    wide.AddSigned(near, grid_ + 64);
    near_ = 0;
  }
}

// Empties near_ into N, or, when N has no room for it, empties both into the wide state. Either
// way near_ is zero afterwards and the total is unchanged.
void ExactDoubleSum::FoldNear() {
  if (near_ == 0) return;
  if (!HasRoom()) {
    Spill();
    return;
  }
  AddAtWord1(near_);
  near_ = 0;
}

// N plus near_ without changing the sum. Gives false when N has no room for the addition; out then
// holds N alone and must not be taken as the total.
bool ExactDoubleSum::CompactTotal(std::uint64_t* out) const noexcept {
  for (int i = 0; i < 4; ++i) out[i] = words_[i];
  if (near_ == 0) return true;
  if (!HasRoom()) return false;
  std::uint64_t near[4];
  Widened(near_, near);
  // N within 2^254 and the near integer below 2^191 there: the sum stays
  // within 255 bits.
  unsigned __int128 carry = 0;
  // Starts at word 1, where near_'s unit lies. The carry out of word 3 is dropped, as two's
  // complement requires.
  for (int i = 1; i < 4; ++i) {
    const unsigned __int128 word = static_cast<unsigned __int128>(out[i]) + near[i - 1] + carry;
    out[i] = static_cast<std::uint64_t>(word);
    carry = word >> 64;
  }
  return true;
}

// Expects near_ to hold the wrapped result of adding term. The subtraction is unsigned, so it
// wraps back to the integer before the term where signed overflow would be undefined. FoldNear
// then leaves zero, to which the term can be added. If folding throws, the sum is as it was before
// the term.
void ExactDoubleSum::NearOverflowed(__int128 term) {
  near_ = static_cast<__int128>(static_cast<Unsigned>(near_) - static_cast<Unsigned>(term));
  FoldNear();
  near_ += term;
}

// Finishes a square whose addition to the lower three words carried out, with word 3 not yet
// raised.
void ExactDoubleSum::SquareCarried(std::uint64_t bits) {
  const std::uint64_t top = words_[3] + 1;
  // True when top, read as signed, lies in -2^62 to 2^62 - 1. For top = -1 the unsigned sum wraps
  // to 2^62 - 1 and passes; for top = 2^62 it is 2^63 and fails.
  if (top + (std::uint64_t{1} << 62) < (std::uint64_t{1} << 63)) {
    words_[3] = top;
    return;
  }
  // Past N's room (a merge may have left N beyond it): N as it was and the
  // carry go into the wide state apart. Its allocation first: where that
  // fails, the square is taken back out of the lower words (modulo 2^256,
  // the carry then restored) and the sum is as it was before it.
  const std::uint64_t carry = 1;
  try {
    Wide(ExactDoubleWide::Union(SpillSpan(), ExactDoubleWide::MagnitudeSpan(1, grid_ + 192)));
  } catch (...) {
    const unsigned j = SquarePlace(bits, grid_);
    std::uint64_t term[4] = {0, 0, 0, 0};
    SquareTerm(bits, j, term[0], term[1], term[2]);
    AddWords(term, true);
    ++words_[3];
    throw;
  }
  // N goes to the wide state without the carry, which follows as a 1 at bit 192 of N, the lowest
  // bit of word 3.
  Spill();
  wide_->AddMagnitude(&carry, 1, grid_ + 192, false);
}

// Only flags are kept, since the outcome depends on all values: Result turns infinities of both
// signs into NaN, whatever their order.
void ExactDoubleSum::AddSpecial(double v) noexcept {
  if (std::isnan(v)) {
    specials_ |= kNaN;
  } else {
    specials_ |= v > 0 ? kPositiveInfinity : kNegativeInfinity;
  }
}

// Takes a value or square that the compact window does not. In the spread state the bins are tried
// first; a term they refuse is added to the wide words directly, so no term is lost.
template <bool kSquares>
void ExactDoubleSum::AddWide(std::uint64_t bits) {
  ExactDoubleWide& wide = Wide(kSquares ? ExactDoubleWide::SquareSpan(bits) : ExactDoubleWide::ValueSpan(bits));
  if (Spreads()) {
    // A copy's wide state comes without bins.
    kSquares ? wide.UseSquareBins() : wide.UseValueBins();
    if (kSquares ? wide.AddSquareBin(bits) : wide.AddValueBin(bits)) return;
  }
  kSquares ? wide.AddSquare(bits) : wide.AddValue(bits);
  if (wide.CountOutside()) Spread();
}

void ExactDoubleSum::AddOutside(std::uint64_t bits) {
  const double v = __builtin_bit_cast(double, bits);
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  if (field == 0x7FF) {
    AddSpecial(v);
    return;
  }
  if ((bits << 1) == 0) {
    // A sum is -0.0 only when every value was -0.0. A positive zero therefore counts like any
    // other value, and a negative one is noted only if nothing came before it.
    if (bits == 0) {
      zeros_ = kOtherValue;
    } else if (zeros_ == kNoValue) {
      zeros_ = kNegativeZeros;
    }
    return;
  }
  zeros_ = kOtherValue;
  // Without a hint the window leaves 16 bits above the first value. For 1.0, field is 1023, top is
  // 17 and the grid is -162; the mantissa's unit 2^-52 is then 46 above near_'s unit 2^-98, so
  // values 2^16 times larger still fit. Field 0 counts as 1 because subnormals share that
  // exponent.
  if (grid_ == kNoGrid) SetValuesGrid(top_ != kNoTop ? top_ : std::max(field, 1) - 1022 + 16);
  const std::int64_t power = ExactValuePower(bits, ValuesBase(grid_));
  if (power != 0) {
    // The room is checked before the addition, as signed overflow of near_ would be undefined.
    if (!NearHasRoom()) FoldNear();
    near_ += MantissaTimesPower(bits, power);
    return;
  }
  AddWide<false>(bits);
}

void ExactDoubleSum::AddSquareOutside(std::uint64_t bits) {
  const double v = __builtin_bit_cast(double, bits);
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  if (field == 0x7FF) {
    AddSpecial(v * v);
    return;
  }
  zeros_ = kOtherValue;  // the square of -0.0 is +0.0
  if ((bits << 1) == 0) return;
  // A finite value whose square exceeds the largest double. This must follow the test of the
  // exponent field, because an infinity squared is infinite too but is a special, not an overflow.
  if (std::isinf(v * v)) {
    specials_ |= kBeyond;
    return;
  }
  if (grid_ == kNoGrid) SetSquaresGrid(top_ != kNoTop ? top_ : 2 * (std::max(field, 1) - 1022) + 16);
  const unsigned j = SquarePlace(bits, grid_);
  if (j < 64) {
    if (!HasRoom()) Spill();
    AddSquareAt(words_[0], words_[1], words_[2], words_[3], bits, j);
    return;
  }
  AddWide<true>(bits);
}

void ExactDoubleSum::AddBlock(const double* values, std::size_t n) {
  // Blocks of 64, because the values still to be added are tracked as one bit each in a 64-bit
  // mask.
  for (std::size_t start = 0; start < n; start += 64) {
    AddBlock64<false>(values + start, std::min<std::size_t>(64, n - start));
  }
}

void ExactDoubleSum::AddSquareBlock(const double* values, std::size_t n) {
  for (std::size_t start = 0; start < n; start += 64) {
    AddBlock64<true>(values + start, std::min<std::size_t>(64, n - start));
  }
}

std::uint64_t ExactDoubleSum::CompactValues(const double* values, std::size_t n, std::size_t* left) noexcept {
  const std::int64_t base = ValuesBase(grid_);
  // Cannot overflow: each term is below 2^53 * 2^62 = 2^115, and at most 64 of them stay below
  // 2^121. N is therefore touched once for the whole block.
  __int128 total = 0;  // in units of bit 64 of N
  std::uint64_t out = 0;
  std::size_t outside = 0;
#pragma GCC unroll 2
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bits = BitsOf(values + i);
    const std::int64_t power = ExactValuePower(bits, base);
    if (power == 0) {
      out |= std::uint64_t{1} << i;
      ++outside;
      continue;
    }
    total += MantissaTimesPower(bits, power);
  }
  AddAtWord1(total);  // N had room
  *left = outside;
  return out;
}

std::uint64_t ExactDoubleSum::CompactSquares(const double* values, std::size_t n, std::size_t* left) noexcept {
  const int grid = grid_;
  // N is worked on in locals and written back after the loop; nothing in between may read or
  // change words_.
  std::uint64_t w0 = words_[0];
  std::uint64_t w1 = words_[1];
  std::uint64_t w2 = words_[2];
  std::uint64_t w3 = words_[3];
  std::uint64_t out = 0;
  std::size_t outside = 0;
#pragma GCC unroll 2
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bits = BitsOf(values + i);
    const unsigned j = SquarePlace(bits, grid);
    if (j > 63) {
      out |= std::uint64_t{1} << i;
      ++outside;
      continue;
    }
    AddSquareAt(w0, w1, w2, w3, bits, j);  // N had room for the block
  }
  *left = outside;
  words_[0] = w0;
  words_[1] = w1;
  words_[2] = w2;
  words_[3] = w3;
  return out;
}

template <bool kSquares>
void ExactDoubleSum::AddBlock64(const double* values, std::size_t n) {
  const auto outside = [this](double v) { kSquares ? AddSquareOutside(Bits(v)) : AddOutside(Bits(v)); };
  // The first value that is not a zero or special sets the grid.
  while (grid_ == kNoGrid && n != 0) {
    // Zeros and specials set no grid, so they are taken one by one until a value does or the block
    // ends.
    outside(*values++);
    --n;
  }
  if (n == 0) return;
  // A shift by 64 would be undefined, so a full block has its own case. For n = 3 the mask is
  // binary 111.
  std::uint64_t out = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;  // the values left
  if (!Spreads()) {
    // Room in N leaves room for 64 terms (below 2^179 at word 1, squares
    // below 2^169).
    if (!HasRoom()) Spill();
    std::size_t left = 0;
    out = kSquares ? CompactSquares(values, n, &left) : CompactValues(values, n, &left);
    if (left != n) zeros_ = kOtherValue;
    // Values a quarter of which fall outside the window go on in the bins.
    if (left > 16) Spread();
  }
  if (out == 0) return;
  if (Spreads()) {
    const std::uint64_t before = out;
    // Spread: the wide state holds every word.
    kSquares ? wide_->AddSquareBins(values, &out) : wide_->AddValueBins(values, &out);
    // A cleared bit means the bins took a value, so the sum no longer consists of zeros alone.
    if (out != before) zeros_ = kOtherValue;
  }
  // Takes the remaining values from the lowest bit up: a mask of binary 10100 gives values[2],
  // then values[4], as out & (out - 1) clears the lowest set bit.
  for (; out != 0; out &= out - 1) outside(values[std::countr_zero(out)]);
}

void ExactDoubleSum::AddWords(const std::uint64_t* term, bool negative) noexcept {
  // Both within 2^254: the sum or difference stays within 255 bits.
  const Unsigned low = static_cast<Unsigned>(words_[1]) << 64 | words_[0];
  const Unsigned high = static_cast<Unsigned>(words_[3]) << 64 | words_[2];
  const Unsigned term_low = static_cast<Unsigned>(term[1]) << 64 | term[0];
  const Unsigned term_high = static_cast<Unsigned>(term[3]) << 64 | term[2];
  Unsigned new_low;
  Unsigned new_high;
  if (negative) {
    // Each half is computed modulo 2^128, and the borrow is found by comparing the lower halves.
    // SquareCarried relies on this wrapping to take a square back out.
    new_low = low - term_low;
    new_high = high - term_high - (low < term_low ? 1 : 0);
  } else {
    new_low = low + term_low;
    new_high = high + term_high + (new_low < low ? 1 : 0);
  }
  words_[0] = static_cast<std::uint64_t>(new_low);
  words_[1] = static_cast<std::uint64_t>(new_low >> 64);
  words_[2] = static_cast<std::uint64_t>(new_high);
  words_[3] = static_cast<std::uint64_t>(new_high >> 64);
}

bool ExactDoubleSum::AddToCompact(const std::uint64_t* magnitude, int n, int exponent, bool negative) noexcept {
  std::uint64_t term[4];
  // The order of the tests matters: without a grid, exponent - grid_ has no meaning. Shifted also
  // refuses a term with bits below the grid, so nothing is rounded off, and on false the sum is
  // unchanged.
  if (grid_ == kNoGrid || !HasRoom() || !Shifted(magnitude, n, exponent - grid_, term)) return false;
  AddWords(term, negative);
  return true;
}

// Adds magnitude times 2^exponent, setting the grid first if there is none. A 1.0 given as 2^52
// with exponent -52 has length 53 and top 17, the same grid that AddOutside would choose.
void ExactDoubleSum::AddTerm(const std::uint64_t* magnitude, int n, int exponent, bool negative, bool squares) {
  const int length = BitLength(magnitude, n);
  if (length == 0) return;
  if (grid_ == kNoGrid) {
    const int top = top_ != kNoTop ? top_ : exponent + length + 16;
    squares ? SetSquaresGrid(top) : SetValuesGrid(top);
  }
  if (AddToCompact(magnitude, n, exponent, negative)) return;
  // Drops leading zero words, so that the wide state reserves only what the term needs: 65 bits
  // take two words, 64 take one.
  const int words = (length + 63) / 64;
  Wide(ExactDoubleWide::MagnitudeSpan(words, exponent)).AddMagnitude(magnitude, words, exponent, negative);
}

void ExactDoubleSum::AddTimes(double v, std::uint64_t count) {
  if (count == 0) return;
  const std::uint64_t bits = Bits(v);
  if (grid_ >= kMinGrid && HasRoom()) {
    const std::int64_t power = ExactValuePower(bits, ValuesBase(grid_));
    if (power != 0) {
      // The mantissa times count (below 2^117) times the power, three words
      // below 2^179, at word 1 of N.
      const auto magnitude = static_cast<std::uint64_t>(power < 0 ? -power : power);
      const Unsigned product = static_cast<Unsigned>((bits & kMantissaMask) | kImplicitBit) * count;
      const Unsigned low = static_cast<Unsigned>(static_cast<std::uint64_t>(product)) * magnitude;
      const Unsigned high = static_cast<Unsigned>(static_cast<std::uint64_t>(product >> 64)) * magnitude;
      const Unsigned upper = (low >> 64) + high;  // bits 64 up, below 2^115
      // Word 0 stays zero because the powers count from bit 64 of N. The sign of the value comes
      // from the sign of the power, and the product itself is unsigned.
      const std::uint64_t term[4] = {0, static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(upper),
                                     static_cast<std::uint64_t>(upper >> 64)};
      AddWords(term, power < 0);
      zeros_ = kOtherValue;
      return;
    }
  }
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    AddSpecial(v);
    return;
  }
  if ((bits << 1) == 0) {
    AddOutside(bits);  // count zeros are one
    return;
  }
  zeros_ = kOtherValue;
  const DoubleParts p = DoublePartsOf(bits);
  const Unsigned product = static_cast<Unsigned>(p.mantissa) * count;  // below 2^117
  const std::uint64_t magnitude[2] = {static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(product >> 64)};
  AddTerm(magnitude, 2, p.exponent, (bits >> 63) != 0, false);
}

void ExactDoubleSum::AddSquareTimes(double v, std::uint64_t count) {
  if (count == 0) return;
  const std::uint64_t bits = Bits(v);
  const unsigned j = SquarePlace(bits, grid_);
  if (j < 64 && HasRoom()) {
    // The mantissa's square (below 2^106) times count, then shifted by j:
    // four words, within N's room when below 2^253.
    const std::uint64_t mantissa = (bits & kMantissaMask) | kImplicitBit;
    const Unsigned square = static_cast<Unsigned>(mantissa) * mantissa;
    const Unsigned low = static_cast<Unsigned>(static_cast<std::uint64_t>(square)) * count;
    const Unsigned high = static_cast<Unsigned>(static_cast<std::uint64_t>(square >> 64)) * count;
    const Unsigned middle = (low >> 64) + static_cast<std::uint64_t>(high);
    // The square times count, up to 170 bits, in three words; the carry out of middle must reach
    // the third. A shift by j of at most 63 brings it to 233 bits, which four words hold.
    const std::uint64_t q[3] = {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
                                static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64)};
    const std::uint64_t top = j == 0 ? 0 : q[2] >> (64 - j);
    if (top < (std::uint64_t{1} << 61)) {
      std::uint64_t term[4];
      term[0] = q[0] << j;
      for (int i = 1; i < 3; ++i) term[i] = j == 0 ? q[i] : q[i] << j | q[i - 1] >> (64 - j);
      term[3] = top;
      AddWords(term, false);
      zeros_ = kOtherValue;
      return;
    }
  }
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    AddSpecial(v * v);
    return;
  }
  zeros_ = kOtherValue;
  if ((bits << 1) == 0) return;
  if (std::isinf(v * v)) {
    specials_ |= kBeyond;
    return;
  }
  const DoubleParts p = DoublePartsOf(bits);
  const Unsigned square = static_cast<Unsigned>(p.mantissa) * p.mantissa;  // below 2^106
  const Unsigned low = static_cast<Unsigned>(static_cast<std::uint64_t>(square)) * count;
  const Unsigned high = static_cast<Unsigned>(static_cast<std::uint64_t>(square >> 64)) * count;
  const Unsigned middle = (low >> 64) + static_cast<std::uint64_t>(high);
  const std::uint64_t magnitude[3] = {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
                                      static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64)};
  AddTerm(magnitude, 3, 2 * p.exponent, false, true);
}

void ExactDoubleSum::AddCount(__int128 count, int exponent) {
  // Set even for a count of zero: such a total is +0.0, not -0.0.
  zeros_ = kOtherValue;
  if (count == 0) return;
  const bool negative = count < 0;
  // Negated as unsigned, since the magnitude of the least 128-bit integer, 2^127, does not fit the
  // signed type.
  const auto magnitude = negative ? Unsigned{0} - static_cast<Unsigned>(count) : static_cast<Unsigned>(count);
  const std::uint64_t words[2] = {static_cast<std::uint64_t>(magnitude), static_cast<std::uint64_t>(magnitude >> 64)};
  // Beyond a count of 2^64 values near the largest double: beyond every
  // total the additions of doubles can reach back from.
  if (exponent + BitLength(words, 2) > 1088) {
    specials_ |= kBeyond;
    return;
  }
  AddTerm(words, 2, exponent, negative, false);
}

void ExactDoubleSum::Merge(const ExactDoubleSum& other) {
  // Merging reads other while this sum changes, so a sum merged into itself is copied first.
  if (&other == this) {
    const ExactDoubleSum copy(other);
    Merge(copy);
    return;
  }
  // Other's compact integers as one.
  std::uint64_t other_words[4];
  if (!other.CompactTotal(other_words)) {
    ExactDoubleSum folded(other);
    // FoldNear leaves near_ zero in the copy, so CompactTotal succeeds in the nested call and the
    // recursion ends there.
    folded.FoldNear();
    Merge(folded);
    return;
  }
  std::uint64_t magnitude[4];
  const bool negative = MagnitudeOf256(other_words, magnitude);
  const bool other_compact = (other_words[0] | other_words[1] | other_words[2] | other_words[3]) != 0;
  const bool adopt = other_compact && CompactIsZero();
  std::uint64_t term[4];
  // Shifted brings other's integer to this grid: from grid -160 to -162 it is multiplied by 4. It
  // is reached only when this compact total is non-zero, so grid_ is a real grid by then.
  const bool fits = other_compact && !adopt && HasRoom() && Shifted(magnitude, 4, other.grid_ - grid_, term);
  // The wide state first, so that a failed allocation leaves this sum whole.
  const bool signed_term = other_compact && !adopt && !fits;
  if (other.wide_ != nullptr || signed_term) {
    // One span covers both other's wide state and its compact integer where that must go there, so
    // a single reservation can fail and nothing after it has to be undone.
    ExactDoubleWide::Span span = other.wide_ != nullptr ? other.wide_->Needs() : ExactDoubleWide::kNone;
    if (signed_term) span = ExactDoubleWide::Union(span, ExactDoubleWide::SignedSpan(other.grid_));
    Wide(span);
  }
  if (other.wide_ != nullptr) wide_->Merge(*other.wide_);
  if (adopt) {
    std::copy(other_words, other_words + 4, words_);
    SetGrid(other.grid_);
  } else if (fits) {
    // The result needs no check: fits has already tested the same conditions, and nothing since
    // has changed N or the grid.
    AddToCompact(magnitude, 4, other.grid_, negative);
  } else if (signed_term) {
    wide_->AddSigned(other_words, other.grid_);
  }
  if (grid_ == kNoGrid && top_ == kNoTop) top_ = other.top_;
  specials_ |= other.specials_;
  // Relies on the order kNoValue, kNegativeZeros, kOtherValue: two sums of negative zeros stay
  // negative, and any other value on either side wins.
  zeros_ = std::max(zeros_, other.zeros_);
}

double ExactDoubleSum::Result(bool* overflow) const {
  *overflow = false;
  // Infinities and NaN come before the overflow flag, so a sum that holds one gives it and reports
  // no overflow.
  if ((specials_ & (kNaN | kPositiveInfinity | kNegativeInfinity)) != 0) {
    const bool both = (specials_ & kPositiveInfinity) != 0 && (specials_ & kNegativeInfinity) != 0;
    if ((specials_ & kNaN) != 0 || both) return __builtin_nan("");
    return (specials_ & kPositiveInfinity) != 0 ? __builtin_huge_val() : -__builtin_huge_val();
  }
  if ((specials_ & kBeyond) != 0) {
    *overflow = true;
    return __builtin_huge_val();
  }
  if (near_ == 0) return ResultOf(words_, overflow);
  std::uint64_t compact[4];
  if (!CompactTotal(compact)) {
    // N without room for the near integer: only past 2^254 units.
    ExactDoubleSum folded(*this);
    // Done on a copy because the sum itself must not change; folding may allocate and so may
    // throw.
    folded.FoldNear();
    return folded.Result(overflow);
  }
  return ResultOf(compact, overflow);
}

double ExactDoubleSum::ResultOf(const std::uint64_t* compact, bool* overflow) const {
  double r;
  if (wide_ == nullptr) {
    std::uint64_t magnitude[4];
    const bool negative = MagnitudeOf256(compact, magnitude);
    r = RoundToDouble(magnitude, 4, grid_, negative, overflow);
  } else {
    std::uint64_t total[ExactDoubleWide::kTotalWords];
    int first = 0;
    const int n = wide_->Total(compact, grid_, total, &first);
    // Total gives two's complement words, so the top bit of the highest one is the sign. The
    // magnitude is taken in place because RoundToDouble gets the sign separately.
    const bool negative = n != 0 && static_cast<std::int64_t>(total[n - 1]) < 0;
    if (negative) Negate(total, n);
    r = RoundToDouble(total, n, 64 * first - ExactDoubleWide::kOrigin, negative, overflow);
  }
  // Values that cancel, such as 1 and -1, give +0.0; only a sum of nothing but negative zeros
  // gives -0.0. The comparison is true for a zero of either sign, so the sign never comes from the
  // rounding.
  if (r == 0) return zeros_ == kNegativeZeros ? -0.0 : 0.0;
  return r;
}

}  // namespace qor::zo
