#pragma once
// The WITHIN GROUP order of one group's (value, count) elements, used by the
// percentile finalisations before they walk the counts. SortPairAsc and
// SortPairDesc compare only the values, each type by its own order: strings
// bytewise as unsigned bytes (a prefix first), 64-bit integers and Interval
// signed, Decimal, Date, Time and Timestamp by their comparison operators;
// descending is ascending with the operands exchanged. Doubles use a total
// order with NaN after every number (first when descending) and equal to
// another NaN, since std::sort needs a strict weak order; -0.0 and 0.0 are
// equal and may end in either order.
//
// SortGroupValues (and SortTiedValues, over bare values) sorts in place with
// qor::parallel_sort, not stably: the grain is max(kMinSortGrain, ceil(n /
// threads)), the sort holds a thread grant for ceil(n / grain) threads, and
// a grant of another size re-derives the grain as max(kMinSortGrain, ceil(n
// / granted)). The floor keeps the many short lists of a grouped result on
// the calling thread: handing a few hundred values to another thread costs
// more than sorting them. Descending when order_type is not 0.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/cpu_resource.h"
#include "engine/base/parallel_sort.h"
#include "engine/base/trail.h"

namespace qor::zo::engine::keys {

template <class T>
bool ValueLess(const T& a, const T& b) noexcept {
  return a < b;
}

inline bool ValueLess(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

template <class T>
struct SortPairAsc {
  bool operator()(const std::pair<T, std::uint64_t>& a, const std::pair<T, std::uint64_t>& b) const noexcept {
    return ValueLess(a.first, b.first);
  }
};

template <class T>
struct SortPairDesc {
  bool operator()(const std::pair<T, std::uint64_t>& a, const std::pair<T, std::uint64_t>& b) const noexcept {
    return ValueLess(b.first, a.first);
  }
};

// Bare values in the WITHIN GROUP order (the tied values of a mode).
template <class T>
struct ValueAsc {
  bool operator()(const T& a, const T& b) const noexcept { return ValueLess(a, b); }
};

template <class T>
struct ValueDesc {
  bool operator()(const T& a, const T& b) const noexcept { return ValueLess(b, a); }
};

inline constexpr std::size_t kMinSortGrain = 2048;

// Sorts [first, last) with comp under the grain and grant rule above for
// the given thread count; returns the grain the sort used.
template <class It, class Compare>
std::size_t SortWithGrant(It first, It last, std::uint32_t threads, const Compare& comp) {
  try {
    const std::size_t n = static_cast<std::size_t>(last - first);
    const std::size_t t = std::max<std::uint32_t>(1, threads);
    std::size_t grain = std::max<std::size_t>(kMinSortGrain, (n + t - 1) / t);
    const std::uint32_t wanted = ThreadsForGrain(n, grain);
    const CalculateCpuResource grant(wanted);
    grain = std::max<std::size_t>(kMinSortGrain, GrainForGrant(n, grain, wanted, grant.GetNumThreads()));
    qor::parallel_sort(first, last, grain, comp);
    return grain;
  } catch (...) {
    RethrowWithTrail("qor::parallel_sort");
  }
}

// Returns the grain the sort used.
template <class T, class Alloc>
std::size_t SortGroupValues(std::vector<std::pair<T, std::uint64_t>, Alloc>& values, std::uint32_t threads,
                            std::int32_t order_type) {
  return order_type == 0 ? SortWithGrant(values.begin(), values.end(), threads, SortPairAsc<T>{})
                         : SortWithGrant(values.begin(), values.end(), threads, SortPairDesc<T>{});
}

// Sorts tied values the same way; returns the grain the sort used.
template <class T, class Alloc>
std::size_t SortTiedValues(std::vector<T, Alloc>& values, std::uint32_t threads, std::int32_t order_type) {
  return order_type == 0 ? SortWithGrant(values.begin(), values.end(), threads, ValueAsc<T>{})
                         : SortWithGrant(values.begin(), values.end(), threads, ValueDesc<T>{});
}

}  // namespace qor::zo::engine::keys
