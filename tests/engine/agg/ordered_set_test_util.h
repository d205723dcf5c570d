#pragma once
// Helpers of the DISTINCT and WITHIN GROUP result tests: value words for
// hand-built sets and count maps (strings and decimals by the address of a
// pooled copy, as a dictionary gives them), a one-column result table and
// its cells as text.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/agg/accumulation_traits.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {

// Holds one copy of each value handed to Word, so equal values share a word.
class ValuePool {
 public:
  std::uint64_t Word(const std::string& text) {
    auto [it, added] = strings_.try_emplace(text, nullptr);
    if (added) it->second = &string_store_.emplace_back(text.c_str());
    return qor::zo::engine::agg::ValueWord(*it->second);
  }
  std::uint64_t Word(const String& text) { return Word(std::string(text.data(), text.size())); }
  std::uint64_t Word(const qor::zo::Decimal& value) {
    return qor::zo::engine::agg::ValueWord(decimal_store_.emplace_back(value));
  }
  template <class T>
  std::uint64_t Word(const T& value) {
    return qor::zo::engine::agg::ValueWord(value);
  }

 private:
  std::map<std::string, const String*> strings_;
  std::deque<String> string_store_;
  std::deque<qor::zo::Decimal> decimal_store_;
};

inline qor::zo::engine::Context ContextWithThreads(std::uint32_t threads) {
  qor::zo::engine::ContextParam param;
  param.SetNumThreads(threads);
  return param.ToContext();
}

// The value as text: strings as they are, int64 in digits, doubles with 17
// significant digits, decimals as the engine writes them, the temporal
// types by their packed image.
template <class T>
std::string ValueText(const T& value) {
  if constexpr (std::is_same_v<T, String>) {
    return std::string(value.data(), value.size());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, double>) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
  } else if constexpr (std::is_same_v<T, qor::zo::Decimal>) {
    Object object;
    object.SetDecimal(value);
    return object.ToString().c_str();
  } else if constexpr (sizeof(T) == 4) {
    return "packed " + std::to_string(std::bit_cast<std::int32_t>(value));
  } else {
    return "packed " + std::to_string(std::bit_cast<std::int64_t>(value));
  }
}

// The cell of column 0 as text, "NULL" for a null cell.
template <class T>
std::string CellText(const NormalRelation& table, std::uint64_t row) {
  if (table.IsNull(0, row)) return "NULL";
  return ValueText<T>(table.GetValue<T>(0, row));
}

// Brute force over one group's non-null values (Plain ordered as the engine
// orders the values): the values in WITHIN GROUP order, the mode, the
// discrete percentile and, for numbers, the continuous percentile at a
// fraction p = a / 20 exactly.
template <class Plain>
std::vector<Plain> InOrder(std::vector<Plain> values, std::int32_t order_type) {
  std::sort(values.begin(), values.end());
  if (order_type != 0) std::reverse(values.begin(), values.end());
  return values;
}

// The first value in order among those with the highest count.
template <class Plain>
std::optional<Plain> ModeOf(const std::vector<Plain>& in_order) {
  std::map<Plain, int> occurrences;
  for (const Plain& v : in_order) ++occurrences[v];
  std::optional<Plain> mode;
  int best = 0;
  for (const Plain& v : in_order) {
    if (occurrences[v] > best) best = occurrences[v], mode = v;
  }
  return mode;
}

// The value that covers index ceil(n * p) - 1, clamped to the values.
template <class Plain>
std::optional<Plain> DiscreteOf(const std::vector<Plain>& in_order, double p) {
  const auto n = static_cast<std::int64_t>(in_order.size());
  if (n == 0) return std::nullopt;
  const auto x = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * p));
  return in_order[static_cast<std::size_t>(std::clamp<std::int64_t>(x - 1, 0, n - 1))];
}

// The value at (n - 1) * p, interpolated, for p a multiple of 1/20.
inline std::optional<qor::zo::Decimal> ContinuousOf(const std::vector<std::int64_t>& in_order, double p) {
  const auto n = static_cast<std::int64_t>(in_order.size());
  if (n == 0) return std::nullopt;
  const std::int64_t a = std::llround(p * 20);
  const std::int64_t lo = (n - 1) * a / 20;
  const std::int64_t frac = (n - 1) * a % 20;
  qor::zo::Decimal result(in_order[static_cast<std::size_t>(lo)]);
  if (frac != 0) {
    const std::int64_t step = in_order[static_cast<std::size_t>(lo + 1)] - in_order[static_cast<std::size_t>(lo)];
    result = result + qor::zo::Decimal(step * frac * 5) * qor::zo::Decimal("0.01");
  }
  return result;
}

}  // namespace tv_test
