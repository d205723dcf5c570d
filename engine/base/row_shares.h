#pragma once
// The row shares of a parallel pass's workers and the steal rule: each
// worker owns an equal share of the rows; with a steal step a worker takes
// its share a step at a time and, once it is done, takes steps from the
// other shares that are not yet done, so that a worker slowed down (a busy
// processor, a slower path to memory) holds up the pass by one step at
// most.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine {

// The row shares of the workers: share i is [first_i, end_i), taken a step
// at a time from its cursor; Take serves a worker its own share first, then
// the others' in turn.
class RowShares {
 public:
  RowShares(std::uint64_t rows, std::uint32_t shares, std::uint64_t step, void* heap)
      : cursors_(shares, qor::allocator<Cursor>(heap)) {
    for (std::uint32_t i = 0; i < shares; ++i) {
      cursors_[i].next.store(rows / shares * i + std::min<std::uint64_t>(i, rows % shares),
                             std::memory_order_relaxed);
      cursors_[i].end = rows / shares * (i + 1) + std::min<std::uint64_t>(i + 1, rows % shares);
      cursors_[i].step = step == 0 ? std::max<std::uint64_t>(1, cursors_[i].end) : step;
    }
  }

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(cursors_.size()); }

  // The next range for worker `own`, starting the search at share *at (its
  // own share first, as *at starts at own); false when every share is done.
  // Without a steal step a worker takes its own share whole and no other.
  bool Take(std::uint32_t own, std::uint32_t* at, bool steal, std::uint64_t* first, std::uint64_t* end) {
    const std::uint32_t n = size();
    for (std::uint32_t tried = 0; tried < n && !stopped_.load(std::memory_order_relaxed); ++tried) {
      Cursor& c = cursors_[*at];
      if (c.next.load(std::memory_order_relaxed) < c.end) {
        const std::uint64_t b = c.next.fetch_add(c.step, std::memory_order_relaxed);
        if (b < c.end) {
          *first = b;
          *end = std::min(c.end, b + c.step);
          return true;
        }
      }
      if (!steal) return false;
      *at = *at + 1 == n ? 0 : *at + 1;
      if (*at == own) return false;
    }
    return false;
  }

  // f(first, end) for every range worker `own` takes (Take, its own share
  // first); when f fails, no worker takes a range any more and the error
  // goes on.
  template <class F>
  void EachStep(std::uint32_t own, bool steal, const F& f) {
    std::uint32_t at = own;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    try {
      while (Take(own, &at, steal, &first, &end)) f(first, end);
    } catch (...) {
      Stop();
      throw;
    }
  }

  // After a worker failed: no range is taken any more.
  void Stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

 private:
  // 64 bytes each, so that workers taking from different shares seldom
  // write to the same cache line.
  struct Cursor {
    std::atomic<std::uint64_t> next{0};
    std::uint64_t end = 0;
    std::uint64_t step = 1;
    unsigned char padding[40] = {};
  };
  qor::vector<Cursor> cursors_;
  std::atomic<bool> stopped_{false};
};

}  // namespace qor::zo::engine
