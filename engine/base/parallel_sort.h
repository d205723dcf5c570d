#pragma once
// Recursive parallel quicksort: a range longer than its grain is
// partitioned around a pseudo-median of nine; the upper part is handed to
// the pool while the splitting thread sorts the lower part. Ranges at or
// below the grain are sorted with std::sort; pool threads run with the
// caller's heap and stack context (see parallel.h). Not stable. The
// comparator must be a strict weak order that is safe to call from several
// threads at once. parallel_sort_until stops early when asked to.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"

namespace qor {
namespace detail {

struct split_tag {};

// Never stops.
struct never_stop {
  bool operator()() const noexcept { return false; }
};

// Elements a partition scans between two questions to stop.
inline constexpr std::size_t kStopSteps = 16384;

template <class RandomIt, class Compare, class Stop = never_stop>
class quick_sort_range {
 public:
  quick_sort_range(std::size_t grain, const Compare& comp, RandomIt begin, std::size_t size, Stop stop = {})
      : grain_(grain), comp_(comp), stop_(stop), begin_(begin), size_(size) {}

  // Partitions range and becomes its upper part; range keeps the lower part.
  // The pivot lies between the two in its final place (unless the
  // partition stopped, which leaves a permutation).
  quick_sort_range(quick_sort_range& range, split_tag)
      : grain_(range.grain_), comp_(range.comp_), stop_(range.stop_), begin_(range.begin_), size_(0) {
    const std::size_t middle = range.split_range();
    begin_ = range.begin_ + static_cast<difference_type>(middle + 1);
    size_ = range.size_ - middle - 1;
    range.size_ = middle;
  }

  bool is_divisible() const { return size_ > grain_ && size_ > 1; }
  RandomIt begin() const { return begin_; }
  std::size_t size() const { return size_; }
  const Compare& comp() const { return comp_; }
  const Stop& stop() const { return stop_; }

 private:
  using difference_type = typename std::iterator_traits<RandomIt>::difference_type;

  decltype(auto) at(std::size_t i) const { return begin_[static_cast<difference_type>(i)]; }

  std::size_t median_of_three(std::size_t l, std::size_t m, std::size_t r) const {
    if (comp_(at(l), at(m))) {
      return comp_(at(m), at(r)) ? m : (comp_(at(l), at(r)) ? r : l);
    }
    return comp_(at(r), at(m)) ? m : (comp_(at(r), at(l)) ? r : l);
  }

  std::size_t pseudo_median_of_nine() const {
    const std::size_t offset = size_ / 8;
    return median_of_three(median_of_three(0, offset, offset * 2),
                           median_of_three(offset * 3, offset * 4, offset * 5),
                           median_of_three(offset * 6, offset * 7, size_ - 1));
  }

  // Moves the pivot to 0, partitions with two scans that the key stops, and
  // puts the key at its final position, which is returned. Every
  // kStopSteps scanned elements stop_ is asked; once it holds, the scans end
  // where they are (every exchange made is whole).
  std::size_t split_range() {
    using std::swap;
    const std::size_t pivot = pseudo_median_of_nine();
    if (pivot != 0) swap(at(0), at(pivot));
    const auto& key = at(0);
    std::size_t i = 0;
    std::size_t j = size_;
    std::size_t steps = 0;
    const auto stopped = [&] { return ++steps % kStopSteps == 0 && stop_(); };
    for (;;) {
      bool halt = false;
      do {
        --j;
        if (stopped()) {
          halt = true;
          break;
        }
      } while (comp_(key, at(j)));
      if (halt) break;
      bool met = false;
      do {
        if (i == j) {
          met = true;
          break;
        }
        ++i;
        if (stopped()) {
          halt = true;
          break;
        }
      } while (comp_(at(i), key));
      if (halt || met || i == j) break;
      swap(at(i), at(j));
    }
    if (j != 0) swap(at(j), at(0));
    return j;
  }

  std::size_t grain_;
  const Compare& comp_;
  Stop stop_;
  RandomIt begin_;
  std::size_t size_;
};

template <class RandomIt, class Compare, class Stop>
void parallel_sort_impl(quick_sort_range<RandomIt, Compare, Stop>& range, ParallelContext& body) {
  if (range.stop()()) return;
  if (!range.is_divisible()) {
    const Compare& comp = range.comp();
    const auto first = range.begin();
    std::sort(first, first + static_cast<typename std::iterator_traits<RandomIt>::difference_type>(range.size()),
              [&comp](const auto& a, const auto& b) { return comp(a, b); });
    return;
  }
  quick_sort_range<RandomIt, Compare, Stop> upper(range, split_tag{});
  auto half = [&body](const auto& part) -> auto {
    try {
      auto piece = part;
      parallel_sort_impl(piece, body);
    } catch (...) {
      zo::RethrowWithTrail(kHalfName);
    }
  };
  auto run_upper = [&] { half(upper); };
  auto run_lower = [&] { half(range); };
  InvokePair(TaskRef(run_upper), TaskRef(run_lower), body);
}

}  // namespace detail

// Sorts [first, last) with the given grain (the largest piece sorted without
// splitting). The boolean tag is accepted for the callers' form and has no
// effect.
template <class RandomIt, class Compare, bool Tag = false>
void parallel_sort(RandomIt first, RandomIt last, std::size_t grain, const Compare& comp,
                   std::bool_constant<Tag> = {}) {
  try {
    const auto n = static_cast<std::size_t>(last - first);
    detail::ParallelContext body;
    detail::quick_sort_range<RandomIt, Compare> range(grain, comp, first, n);
    auto run = [&] { detail::parallel_sort_impl(range, body); };
    detail::RunOperation(detail::TaskRef(run));
  } catch (...) {
    zo::RethrowWithTrail("qor::parallel_sort");
  }
}

// The same, asking stop() (safe to call from several threads at once)
// before each partition, every 16,384 elements a partition scans, and
// before each piece sorted without splitting:
// once it answers true, the pieces not begun are left as they are, so the
// range holds its elements in no particular order. For a caller that raises
// its own error (a cancel) when stop() held.
template <class RandomIt, class Compare, class Stop>
void parallel_sort_until(RandomIt first, RandomIt last, std::size_t grain, const Compare& comp, const Stop& stop) {
  try {
    const auto n = static_cast<std::size_t>(last - first);
    detail::ParallelContext body;
    detail::quick_sort_range<RandomIt, Compare, Stop> range(grain, comp, first, n, stop);
    auto run = [&] { detail::parallel_sort_impl(range, body); };
    detail::RunOperation(detail::TaskRef(run));
  } catch (...) {
    zo::RethrowWithTrail("qor::parallel_sort");
  }
}

}  // namespace qor
