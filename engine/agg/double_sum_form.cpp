#include "engine/agg/double_sum_form.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {
namespace {

// The weight (exponent) of v's lowest set bit; v finite and not zero.
int LowestBit(double v) noexcept { return OddMantissaOf(v).low; }

std::shared_ptr<const DoubleSumForm> MakeForm(const Dictionary& dictionary) {
  auto form = std::make_shared<DoubleSumForm>();
  // The least and the largest value, from the ends of the value index (every
  // NaN orders after every number).
  const auto& index = *static_cast<const Dictionary::Typed<double>*>(dictionary.Get())->Index();
  if (index.size() == 0) {
    form->exists = true;
    return form;
  }
  btree::position last = index.end();
  btree::btree_base::Previous(last);
  const double least = *btree::btree_map<double>::value_at(index.begin());
  const double largest = *btree::btree_map<double>::value_at(last);
  if (!std::isfinite(least) || !std::isfinite(largest)) return form;
  const double magnitude = std::max(std::fabs(least), std::fabs(largest));
  // Stored values of keys in gaps (or left by a clear) may lie among the
  // pages: those outside the bounds are skipped, those inside only lower
  // the bit found, which keeps the form sound.
  const PagedArray<double>& values = dictionary.GetPagedArray<double>();
  const std::uint64_t bound = dictionary.KeyBound();
  const std::uint64_t per_page = values.EntriesPerPage();
  int low = INT32_MAX;
  const auto scan = [&](std::uint64_t page, const PagedArray<double>::page_type& entries) {
    const std::uint64_t end = std::min<std::uint64_t>(entries.size(), bound - page * per_page);
    for (std::uint64_t i = 0; i < end; ++i) {
      const double v = entries[i];
      if (v == 0 || v < least || v > largest) continue;
      const int lowest = LowestBit(v);
      low = std::min(low, lowest);
      ++form->lows[lowest + DoubleSumForm::kOrderBias];
      ++form->tops[std::ilogb(v) + 1 + DoubleSumForm::kOrderBias];
    }
  };
  for (std::uint64_t page = 0; page < values.Pages().size() && page * per_page < bound; ++page) {
    scan(page, values.Pages()[page]);
  }
  for (const auto& [page, entries] : values.FarPages()) {
    if (page * per_page < bound) scan(page, entries);
  }
  form->exists = true;
  if (magnitude != 0) {
    form->low = low == INT32_MAX ? LowestBit(magnitude) : low;
    form->high = std::ilogb(magnitude) + 1;
  }
  const std::uint64_t zero = dictionary.Find(0.0);
  form->has_zero = zero != Dictionary::kAbsentKey;
  form->negative_zero = form->has_zero && std::signbit(*dictionary.ValueAt<double>(zero));
  return form;
}

// The bits above 2^low (squares: 2^(2 low)) a sum of rows values may need.
int SpanOf(const DoubleSumForm& form, std::uint64_t rows, bool squares) {
  const int width = static_cast<int>(std::bit_width(rows));
  return width + (squares ? 2 : 1) * (form.high - form.low);
}

bool SquaresExact(const DoubleSumForm& form) { return 2 * form.high <= 1024 && 2 * form.low >= -1074; }

}  // namespace

bool NoValueBelow(const DoubleSumForm& form, int e) noexcept {
  const int end = std::clamp(e + DoubleSumForm::kOrderBias + 1, 0, DoubleSumForm::kOrders);
  return std::all_of(form.tops.begin(), form.tops.begin() + end, [](std::uint64_t n) { return n == 0; });
}

std::shared_ptr<const DoubleSumForm> DoubleSumFormOf(const Dictionary& dictionary) {
  try {
    if (dictionary.GetValueType() != type_code::kDouble || dictionary.Get() == nullptr) return nullptr;
    return dictionary.Get()->DerivedOr<DoubleSumForm>([&] { return MakeForm(dictionary); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::DoubleSumFormOf");
  }
}

bool AddsExactlyAsDoubles(const DoubleSumForm& form, std::uint64_t rows, bool squares) {
  if (!form.exists || form.negative_zero || (squares && !SquaresExact(form))) return false;
  // Within 53 bits above 2^low and below 2^1024 every partial sum is a
  // double, none beyond the largest.
  const int width = static_cast<int>(std::bit_width(rows));
  return SpanOf(form, rows, squares) <= 53 && width + (squares ? 2 : 1) * form.high <= 1024;
}

bool FitsFixedPoint(const DoubleSumForm& form, std::uint64_t rows, bool squares) {
  if (!form.exists || (squares && !SquaresExact(form))) return false;
  return SpanOf(form, rows, squares) <= 126;
}

IntegerAnchors AnchorsOf(int top, std::uint64_t rows, bool squares) noexcept {
  const int width = static_cast<int>(std::bit_width(std::max<std::uint64_t>(rows, 1)));
  const int anchor = std::max((squares ? 2 * top : top) + width - 127, -1074);
  return {anchor, squares ? std::max(anchor - (127 - width), -1074) : anchor};
}

std::optional<int> IntegerTop(const DoubleSumForm& form, std::uint64_t rows, bool squares, double* missed) {
  constexpr int kBias = DoubleSumForm::kOrderBias;
  constexpr int kOrders = DoubleSumForm::kOrders;
  // at_least[i]: the values whose lowest bit lies at 2^(i - kBias) or
  // above; above[i]: those whose top (the least t with the magnitude below
  // 2^t) is i - kBias or more.
  std::array<std::uint64_t, kOrders + 1> at_least{};
  std::array<std::uint64_t, kOrders + 1> above{};
  for (int i = kOrders - 1; i >= 0; --i) {
    at_least[i] = at_least[i + 1] + form.lows[i];
    above[i] = above[i + 1] + form.tops[i];
  }
  if (above[0] == 0) return std::nullopt;
  std::optional<int> best;
  std::uint64_t most = 0;
  for (int top = 1 - kBias; top < kOrders - kBias; ++top) {
    const IntegerAnchors anchors = AnchorsOf(top, rows, squares);
    if (anchors.anchor + 127 > 1023) break;
    // The lowest bit a value may have (its square's lies at twice it: at
    // least the low anchor's half, rounded up).
    const int lowest = squares ? (anchors.low_anchor + 1) >> 1 : anchors.anchor;
    const int from = std::clamp(lowest + kBias, 0, kOrders);
    const std::uint64_t low_fits = at_least[from];
    const std::uint64_t too_large = above[std::min(top + 1 + kBias, kOrders)];
    const std::uint64_t fits = low_fits > too_large ? low_fits - too_large : 0;
    if (!best || fits > most) {
      best = top;
      most = fits;
    }
  }
  if (missed != nullptr) *missed = static_cast<double>(above[0] - most) / static_cast<double>(above[0]);
  return best;
}

double FixedPointToDouble(__int128 total, int low, bool* overflow) noexcept {
  *overflow = false;
  if (total == 0) return 0.0;
  const bool negative = total < 0;
  auto magnitude = negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  const int width = 128 - (static_cast<std::uint64_t>(magnitude >> 64) != 0
                               ? std::countl_zero(static_cast<std::uint64_t>(magnitude >> 64))
                               : 64 + std::countl_zero(static_cast<std::uint64_t>(magnitude)));
  int shift = 0;
  if (width > 53) {
    // Round the 53 leading bits to nearest, ties to even.
    shift = width - 53;
    const unsigned __int128 rest = magnitude & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    magnitude >>= shift;
    if (rest > half || (rest == half && (magnitude & 1) != 0)) ++magnitude;
  }
  // Below 2^54 now, exact as a double; the scaling is exact unless it
  // passes the largest double (a sum of width at most 53 is representable
  // even among the subnormals, its lowest bit being at least 2^-1074).
  const double result = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(magnitude)), shift + low);
  if (std::isinf(result)) *overflow = true;
  return negative ? -result : result;
}

}  // namespace qor::zo::engine::agg
