/*
 * Turns one group's map of value keys and row counts into a single result cell.
 * AccumulateWithinGroup checks the selectors, finds the value type and hands over to
 * AppendOrderedSetCell, which picks a computation and appends what it returns. The percentiles
 * copy the map into sorted (value, count) pairs and add up counts until they reach the wanted row,
 * so rows are not expanded one by one. The mode needs no full sort, just one among the values tied
 * for the highest count.
 */
#include "engine/agg/within_group_result.h"

#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/keys/group_value_sort.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

constexpr const char kEntryName[] = "qor::zo::engine::agg::AccumulateWithinGroup::operator()";

// The value a map key stands for.
template <class T>
decltype(auto) KeyValue(std::uint64_t key) noexcept {
  // For these types the key is the address of the value, for the others the value's own bits. The
  // decltype(auto) return passes on exactly what the chosen helper returns, so a reference stays a
  // reference.
  if constexpr (kByAddress<T>) {
    return WordRef<T>(key);
  } else {
    return WordValue<T>(key);
  }
}

// A copy of the key's value on the allocator's heap.
template <class T>
T CopyValue(std::uint64_t key, const qor::allocator<char>& allocator) {
  if constexpr (std::is_same_v<T, String>) {
    return String(WordRef<String>(key), allocator);
  } else {
    return KeyValue<T>(key);
  }
}

template <class T>
Object ObjectOf(const T& value, const qor::allocator<char>& allocator) {
  Object object(allocator);
  SetTypedValue(object, value);
  return object;
}

template <class T>
using PairList = std::vector<std::pair<T, std::uint64_t>, qor::allocator<std::pair<T, std::uint64_t>>>;

// The group's (value, count) pairs in the WITHIN GROUP order, and N.
template <class T>
std::int64_t SortedPairs(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts,
                         PairList<T>& pairs) {
  const qor::allocator<char>& allocator = ctx.GetAllocator();
  pairs.reserve(counts.size());
  std::int64_t total = 0;
  // N is the sum of the counts, not the number of keys: {5: 3 rows, 9: 1 row} gives two pairs and
  // a total of 4.
  for (const auto& [key, count] : counts) {
    pairs.emplace_back(CopyValue<T>(key, allocator), count);
    total += static_cast<std::int64_t>(count);
  }
  keys::SortGroupValues(pairs, ctx.GetNumThreads(), param.order_type);
  return total;
}

}  // namespace

template <class T>
Object CalculateMode(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts) {
  if (counts.empty()) return Object();
  std::uint64_t top = 0;
  std::uint64_t tied = 0;
  // Finds the highest count and how many values share it, whatever the map's order. Counts 2, 3, 3
  // set top to 2, then to 3 with tied back at 1, and the last entry raises tied to 2.
  for (const auto& entry : counts) {
    if (entry.second > top) {
      top = entry.second;
      tied = 1;
    } else if (entry.second == top) {
      ++tied;
    }
  }
  const qor::allocator<char>& allocator = ctx.GetAllocator();
  std::vector<T, qor::allocator<T>> ties{qor::allocator<T>(allocator)};
  ties.reserve(tied);
  for (const auto& [key, count] : counts) {
    if (count == top) ties.push_back(CopyValue<T>(key, allocator));
  }
  // After the sort the front element is the winner, so order_type alone settles a tie; a lone
  // winner needs no sort.
  if (ties.size() > 1) keys::SortTiedValues(ties, ctx.GetNumThreads(), param.order_type);
  return ObjectOf(ties.front(), allocator);
}

template <class T>
Object CalcPercentileCont(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts) {
  if (counts.empty()) return Object();
  const qor::allocator<char>& allocator = ctx.GetAllocator();
  PairList<T> pairs{qor::allocator<std::pair<T, std::uint64_t>>(allocator)};
  const std::int64_t total = SortedPairs(ctx, param, counts, pairs);

  // The position is a zero-based row number: N = 4 and p = 0.5 give 1.5, which lies between rows 1
  // and 2, and upper becomes 2.
  const Decimal position = Decimal(total - 1) * Decimal(param.percentile);
  const std::int64_t upper = ToInt64(position.Ceil());
  const Decimal upper_position(upper);
  if (upper_position == position) {
    // Starting at -1 makes row the zero-based index of the last row each pair covers. With counts
    // 2, 2, 1 and position 2, row goes 1, then 3, and the second value is the answer.
    std::int64_t row = -1;
    for (const auto& pair : pairs) {
      row += static_cast<std::int64_t>(pair.second);
      if (row >= upper) return ObjectOf(pair.first, allocator);
    }
    return ObjectOf(pairs.back().first, allocator);
  }
  std::int64_t rows = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    rows += static_cast<std::int64_t>(pairs[i].second);
    if (rows < upper) continue;
    // Here rows is a one-based count, so the lower neighbour is row number upper. If rows exceeds
    // upper, both neighbours hold this same value and nothing is interpolated; if they are equal,
    // the upper neighbour is the next pair. For upper = 2, counts 3, 1 return the first value and
    // counts 2, 2 interpolate.
    if (rows > upper || i + 1 == pairs.size()) return ObjectOf(pairs[i].first, allocator);
    const Decimal low = ObjectOf(pairs[i].first, allocator).ToDecimal();
    const Decimal high = ObjectOf(pairs[i + 1].first, allocator).ToDecimal();
    // The nearer neighbour weighs more: position 1.25 between 10 and 20 gives weight 0.75, so 7.5
    // + 5 = 12.5.
    const Decimal weight = upper_position - position;
    const Decimal rest = Decimal(std::int64_t{1}) - weight;
    const Decimal low_part = low * weight;
    const Decimal high_part = high * rest;
    return ObjectOf(low_part + high_part, allocator);
  }
  return ObjectOf(pairs.back().first, allocator);
}

template <class T>
Object CalcPercentileDisc(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts) {
  if (counts.empty()) return Object();
  const qor::allocator<char>& allocator = ctx.GetAllocator();
  PairList<T> pairs{qor::allocator<std::pair<T, std::uint64_t>>(allocator)};
  const std::int64_t total = SortedPairs(ctx, param, counts, pairs);

  const double position = std::ceil(static_cast<double>(total) * param.percentile);
  // Must run before the cast below, because converting a NaN or a double too large for int64 is
  // undefined in C++.
  if (std::isnan(position) || position > static_cast<double>(total)) return ObjectOf(pairs.back().first, allocator);
  // Turns the one-based position into a zero-based row: N = 4 and p = 0.5 give position 2 and
  // index 1. With counts 1, 3 the first pair ends at rows = 1, so the second value is returned.
  const std::int64_t index = position <= 1.0 ? 0 : static_cast<std::int64_t>(position) - 1;
  std::int64_t rows = 0;
  for (const auto& pair : pairs) {
    rows += static_cast<std::int64_t>(pair.second);
    if (index < rows) return ObjectOf(pair.first, allocator);
  }
  return ObjectOf(pairs.back().first, allocator);
}

#define TV_WITHIN_GROUP_INSTANCES(T)                                                                     \
  template Object CalculateMode<T>(const Context&, const AggregationParam&, const WithinGroupMap&);      \
  template Object CalcPercentileCont<T>(const Context&, const AggregationParam&, const WithinGroupMap&); \
  template Object CalcPercentileDisc<T>(const Context&, const AggregationParam&, const WithinGroupMap&);
// The templates are defined in this source file, so callers elsewhere can link only to the types
// instantiated here.
TV_VALUE_TYPES(TV_WITHIN_GROUP_INSTANCES)
#undef TV_WITHIN_GROUP_INSTANCES

namespace {

template <class T>
void AppendOrderedSetCell(const WithinGroupArgs& args) {
  Object cell;
  {
    Object computed;
    switch (args.function) {
      case agg_type::kMode: computed = CalculateMode<T>(*args.context, *args.param, *args.state); break;
      case agg_type::kPercentileCont: computed = CalcPercentileCont<T>(*args.context, *args.param, *args.state); break;
      // The caller admits only functions from kMode up to kNumFunctions, so this branch serves
      // PercentileDisc. A new function in that range needs its own case, or it would be computed
      // as PercentileDisc.
      default: computed = CalcPercentileDisc<T>(*args.context, *args.param, *args.state); break;
    }
    cell.Swap(computed);
  }
  if (cell.IsNull()) {
    args.result->AppendNull(args.column);
  } else if (args.function == agg_type::kPercentileCont) {
    // An answer taken at a whole position still has type T and becomes a Decimal here. The
    // conversion runs before AppendValue is entered, so a failure adds no cell.
    args.result->AppendValue(args.column, cell.ToDecimal());
  } else {
    args.result->AppendValue(args.column, ToTypedValue<T>(cell));
  }
}

}  // namespace

void AccumulateWithinGroup(const WithinGroupArgs& args) {
  try {
    if (args.function >= agg_type::kNumFunctions) throw Exception("invalid aggregation operator for this type.");
    if (args.function < agg_type::kMode) {
      // The empty visitor is there for its check alone: a bad value type is refused even when the
      // cell would be NULL anyway.
      VisitValueType(args.value_type, [](auto) {});
      args.result->AppendNull(args.column);
      return;
    }
    VisitValueType(args.value_type, [&]<class T>(std::type_identity<T>) { AppendOrderedSetCell<T>(args); });
  } catch (...) {
    RethrowWithTrail(kEntryName);
  }
}

}  // namespace qor::zo::engine::agg
