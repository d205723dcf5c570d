#include "engine/agg/value_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows) {
  if (dictionary.GetValueType() == type_code::kDouble) {
    const auto bounds = ValueBounds<double>(dictionary);
    if (!bounds) return true;
    if (!std::isfinite(bounds->first) || !std::isfinite(bounds->second)) return false;
    const double largest = std::max(std::fabs(bounds->first), std::fabs(bounds->second));
    return largest * static_cast<double>(rows) <= std::numeric_limits<double>::max() / 2;
  }
  if (dictionary.GetValueType() != type_code::kInt64) return false;
  const auto bounds = ValueBounds<std::int64_t>(dictionary);
  if (!bounds) return true;
  if (bounds->first == INT64_MIN) return false;
  const auto largest = static_cast<std::uint64_t>(std::max(bounds->second, -bounds->first));
  std::uint64_t total = 0;
  return !__builtin_mul_overflow(largest, rows, &total) && total <= static_cast<std::uint64_t>(INT64_MAX);
}

}  // namespace qor::zo::engine::agg
