#include "engine/agg/value_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/double_sum_form.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

template <class T>
std::optional<std::pair<T, T>> ValueBounds(const Dictionary& dictionary) {
  const auto& index = *static_cast<const Dictionary::Typed<T>*>(dictionary.Get())->Index();
  if (index.size() == 0) return std::nullopt;
  btree::position last = index.end();
  btree::btree_base::Previous(last);
  return std::pair<T, T>(*btree::btree_map<T>::value_at(index.begin()), *btree::btree_map<T>::value_at(last));
}

template std::optional<std::pair<std::int64_t, std::int64_t>> ValueBounds<std::int64_t>(const Dictionary&);
template std::optional<std::pair<double, double>> ValueBounds<double>(const Dictionary&);
template std::optional<std::pair<Interval, Interval>> ValueBounds<Interval>(const Dictionary&);

namespace {

std::uint64_t Magnitude(std::int64_t v) noexcept {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The least and the largest count of an int64 or Interval dictionary.
std::optional<std::pair<std::int64_t, std::int64_t>> CountBounds(const Dictionary& dictionary) {
  if (dictionary.GetValueType() == type_code::kInt64) return ValueBounds<std::int64_t>(dictionary);
  const auto bounds = ValueBounds<Interval>(dictionary);
  if (!bounds) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>(bounds->first.GetValue(), bounds->second.GetValue());
}

// Whether every sum of at most rows of the decimal dictionary's values (or
// of their squares) is exact in six digit words: each is a multiple of the
// finest word weight among the terms, below rows times the weight above the
// coarsest top word in magnitude, so with k words to spare above that top
// word rows may reach 100,000,000^k. Such sums lose no digit and keep their
// exponent in range, whatever the order of the additions. Every value is
// read.
bool DecimalSumsExact(const Dictionary& dictionary, std::uint64_t rows, bool squares) {
  const auto& index = *static_cast<const Dictionary::Typed<Decimal>*>(dictionary.Get())->Index();
  int finest = INT32_MAX;
  int top = INT32_MIN;
  for (btree::position p = index.begin(); !(p == index.end()); btree::btree_base::Next(p)) {
    const Decimal& d = *btree::btree_map<Decimal>::value_at(p);
    if (d.IsZero()) continue;
    finest = std::min(finest, d.GetExponent());
    top = std::max(top, d.GetExponent() + d.GetCount() - 1);
  }
  if (top == INT32_MIN) return true;
  if (squares) {
    finest *= 2;
    top = 2 * top + 1;
  }
  // The words of a sum lie at finest to finest + 5, which the exponent's
  // byte must reach.
  if (finest < INT8_MIN || finest > INT8_MAX) return false;
  const int spare = finest + Decimal::kMaxWords - 1 - top;
  if (spare >= 3) return true;  // 10^24 rows
  std::uint64_t limit = 1;
  for (int k = 0; k < spare; ++k) limit *= Decimal::kBase;
  return spare > 0 && rows <= limit;
}

}  // namespace

SumFold SumFoldOf(const Dictionary* dictionary, std::int32_t value_type, std::uint8_t function, std::uint64_t rows) {
  const bool squares = function == agg_type::kSumsq;
  const bool counts = value_type == type_code::kInt64 || (value_type == type_code::kInterval && !squares);
  if ((function != agg_type::kSum && !squares) ||
      (!counts && value_type != type_code::kDouble && value_type != type_code::kDecimal)) {
    return SumFold::kAnyOrder;
  }
  if (dictionary == nullptr || dictionary->GetValueType() != value_type) return SumFold::kExact;
  if (value_type == type_code::kDecimal) {
    // Values of one integer form whose totals stay within int64 at its scale
    // (at most 19 digits above 18 fraction digits) add exactly in any order;
    // the form is kept with the dictionary, so this reads no value again.
    if (!squares) {
      const auto form = IntegerFormOf(*dictionary);
      if (form && form->exists && (form->largest == 0 || rows <= static_cast<std::uint64_t>(INT64_MAX) / form->largest)) {
        return SumFold::kAnyOrder;
      }
    }
    return DecimalSumsExact(*dictionary, rows, squares) ? SumFold::kAnyOrder : SumFold::kExact;
  }
  if (value_type == type_code::kDouble) {
    // Multiples of one power of two whose sums stay within 53 bits above it
    // add exactly in any order; the form is kept with the dictionary.
    const auto form = DoubleSumFormOf(*dictionary);
    return form && AddsExactlyAsDoubles(*form, rows, squares) ? SumFold::kAnyOrder : SumFold::kExact;
  }
  const auto bounds = CountBounds(*dictionary);
  if (!bounds) return SumFold::kAnyOrder;
  std::uint64_t largest = std::max(Magnitude(bounds->first), Magnitude(bounds->second));
  std::uint64_t total = 0;
  // An interval total must also stay within 36,500 days, which a checked
  // int64 addition does not see.
  const bool interval = value_type == type_code::kInterval;
  const auto limit = static_cast<std::uint64_t>(interval ? kIntervalLimit : INT64_MAX);
  const bool fits = !(squares && __builtin_mul_overflow(largest, largest, &largest)) &&
                    !__builtin_mul_overflow(largest, rows, &total) && total <= limit;
  if (fits) return SumFold::kAnyOrder;
  return !interval && (squares || bounds->first >= 0 || bounds->second <= 0) ? SumFold::kChecked : SumFold::kExact;
}

bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows) {
  const std::int32_t type = dictionary.GetValueType();
  if (type == type_code::kInt64) return SumFoldOf(&dictionary, type, agg_type::kSum, rows) == SumFold::kAnyOrder;
  if (type != type_code::kDouble) return false;
  const auto bounds = ValueBounds<double>(dictionary);
  if (!bounds) return true;
  if (!std::isfinite(bounds->first) || !std::isfinite(bounds->second)) return false;
  const double largest = std::max(std::fabs(bounds->first), std::fabs(bounds->second));
  return largest * static_cast<double>(rows) <= std::numeric_limits<double>::max() / 2;
}

}  // namespace qor::zo::engine::agg
