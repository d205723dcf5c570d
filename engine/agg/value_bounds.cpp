#include "engine/agg/value_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/agg/aggregation_param.h"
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

namespace {

std::uint64_t Magnitude(std::int64_t v) noexcept {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

SumFold SumFoldOf(const Dictionary* dictionary, std::int32_t value_type, std::uint8_t function, std::uint64_t rows) {
  const bool squares = function == agg_type::kSumsq;
  if ((function != agg_type::kSum && !squares) ||
      (value_type != type_code::kInt64 && value_type != type_code::kDouble)) {
    return SumFold::kAnyOrder;
  }
  if (dictionary == nullptr || dictionary->GetValueType() != value_type) return SumFold::kRowOrder;
  if (value_type == type_code::kDouble) {
    const auto bounds = ValueBounds<double>(*dictionary);
    if (!bounds) return SumFold::kAnyOrder;
    if (!std::isfinite(bounds->first) || !std::isfinite(bounds->second)) return SumFold::kRowOrder;
    double largest = std::max(std::fabs(bounds->first), std::fabs(bounds->second));
    if (squares) largest *= largest;
    return largest * static_cast<double>(rows) <= std::numeric_limits<double>::max() / 2 ? SumFold::kAnyOrder
                                                                                         : SumFold::kRowOrder;
  }
  const auto bounds = ValueBounds<std::int64_t>(*dictionary);
  if (!bounds) return SumFold::kAnyOrder;
  std::uint64_t largest = std::max(Magnitude(bounds->first), Magnitude(bounds->second));
  std::uint64_t total = 0;
  const bool fits = !(squares && __builtin_mul_overflow(largest, largest, &largest)) &&
                    !__builtin_mul_overflow(largest, rows, &total) && total <= static_cast<std::uint64_t>(INT64_MAX);
  if (fits) return SumFold::kAnyOrder;
  return squares || bounds->first >= 0 || bounds->second <= 0 ? SumFold::kChecked : SumFold::kRowOrder;
}

bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows) {
  const std::int32_t type = dictionary.GetValueType();
  return (type == type_code::kInt64 || type == type_code::kDouble) &&
         SumFoldOf(&dictionary, type, agg_type::kSum, rows) == SumFold::kAnyOrder;
}

}  // namespace qor::zo::engine::agg
