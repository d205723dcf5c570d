#pragma once
// Fork-join helpers of the engine, run on a pool of threads that live as
// long as the process (TBB's scheduler, in an arena of one thread fewer than
// the processors the process may use, so that with the caller no more run
// at once than there are processors). At every split one part is handed to
// the pool and the other runs on the splitting thread.
//
// A thread of the pool runs each part under the heap and stack context of
// the thread that started the operation, and gets its own back afterwards;
// a pool thread that waits for its part helps with the operation's other
// parts in the meantime. A thread outside the pool keeps its own heap slot
// and trail and runs its own part; it then waits for the handed-over part
// only when a pool thread has started it, and otherwise takes it back and
// runs it itself. An exception raised in either part is rethrown to the
// caller after both have finished, with the trail it had where it was
// raised continued on the rethrowing thread; when both fail, the splitting
// thread's own one is rethrown (the other is dropped; a part taken back
// after the own part failed still runs, on a thread of its own, so that its
// error leaves the failed part's trail on the splitting thread as it is).
//
// What a caller may wait on: no wait of these operations depends on a pool
// thread becoming free, since a waiter runs every part that nobody started.
// A part may therefore block on work that threads of their own carry on (a
// broadcast's worker, a peer's receive queue), even when that blocks every
// pool thread. A part must never wait on a bare condition variable for work
// that only the pool would run (a task it enqueued itself): such a wait
// helps nobody and hangs once the pool's threads are all blocked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/cpu_resource.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor {
namespace detail {

// Trail name of the split halves.
inline constexpr char kHalfName[] = "lambda [](const auto &)->auto::operator()";

// A non-owning reference to a callable taking no arguments.
class TaskRef {
 public:
  template <class F>
  explicit TaskRef(F& f) noexcept
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object) { (*static_cast<F*>(object))(); }) {}
  void operator()() const { call_(object_); }

 private:
  void* object_;
  void (*call_)(void*);
};

// Recorded once on the thread that starts a parallel operation: its heap,
// installed for every part that a pool thread runs for it.
class ParallelContext {
 public:
  ParallelContext() : heap_(heap::ThisThreadHeap()) {}
  ParallelContext(const ParallelContext&) = delete;
  ParallelContext& operator=(const ParallelContext&) = delete;
  void* heap() const { return heap_; }

 private:
  void* heap_;
};

// Hands first to the pool and runs second on the calling thread, waits for
// both, then rethrows the exception of second, or else that of first.
// Without a pool (a single processor) first runs after second on the
// calling thread. A failure to hand first over is stored too (second is
// then not run).
void InvokePair(TaskRef first, TaskRef second, ParallelContext& context);

// Runs operation; on a pool thread, a thread waiting inside it helps only
// with the parts of this operation, never with unrelated work that might
// need what its caller holds.
void RunOperation(TaskRef operation);

// The number of threads the pool and a caller may keep busy at once: the
// processors the process may run on. The pool is sized from it once.
unsigned ParallelThreadLimit();

template <class Range>
bool IsDivisible(const Range& range) {
  return range.size() >= 2 && range.size() > range.grainsize();
}

// The two halves of a range, split at begin + length / 2.
template <class Value>
std::pair<oneapi::tbb::blocked_range<Value>, oneapi::tbb::blocked_range<Value>> Halves(
    const oneapi::tbb::blocked_range<Value>& range) {
  const Value middle = static_cast<Value>(range.begin() + (range.end() - range.begin()) / 2);
  return {oneapi::tbb::blocked_range<Value>(range.begin(), middle, range.grainsize()),
          oneapi::tbb::blocked_range<Value>(middle, range.end(), range.grainsize())};
}

template <class Value, class Body>
void ParallelForStep(const oneapi::tbb::blocked_range<Value>& range, const Body& body, ParallelContext& context) {
  if (!IsDivisible(range)) {
    body(range);
    return;
  }
  const auto [lower, upper] = Halves(range);
  auto half = [&body, &context ](const auto& part) -> auto{
    try {
      ParallelForStep(part, body, context);
    } catch (...) {
      zo::RethrowWithTrail(kHalfName);
    }
  };
  auto run_upper = [&] { half(upper); };
  auto run_lower = [&] { half(lower); };
  InvokePair(TaskRef(run_upper), TaskRef(run_lower), context);
}

template <class Value, class T, class Body, class Combine>
T ParallelReduceStep(const oneapi::tbb::blocked_range<Value>& range, const T& identity, const Body& body,
                     const Combine& combine, ParallelContext& context) {
  if (!IsDivisible(range)) return body(range, identity);
  const auto [lower, upper] = Halves(range);
  auto half = [&](const auto& part) -> auto{
    try {
      return ParallelReduceStep(part, identity, body, combine, context);
    } catch (...) {
      zo::RethrowWithTrail(kHalfName);
    }
  };
  std::optional<T> lower_result;
  std::optional<T> upper_result;
  auto run_upper = [&] { upper_result.emplace(half(upper)); };
  auto run_lower = [&] { lower_result.emplace(half(lower)); };
  InvokePair(TaskRef(run_upper), TaskRef(run_lower), context);
  return combine(std::move(*lower_result), std::move(*upper_result));
}

}  // namespace detail

// Runs f on a pool thread and g on the calling thread; waits for both;
// rethrows the exception of g, or else that of f.
template <class F, class G>
void parallel_invoke(F&& f, G&& g) {
  detail::ParallelContext context;
  auto run = [&] { detail::InvokePair(detail::TaskRef(f), detail::TaskRef(g), context); };
  detail::RunOperation(detail::TaskRef(run));
}

// Calls body(subrange) for the leaves of range: a range of at least two
// indexes that is longer than its grain is halved, the upper half handed to
// the pool.
// The loop holds a thread grant for ceil(length / grain) threads until it
// has joined; a smaller grant widens the grain to ceil(length / grant).
template <class Value, class Body>
void parallel_for(const oneapi::tbb::blocked_range<Value>& range, const Body& body) {
  try {
    const std::size_t length = range.size();
    const std::size_t grain = range.grainsize() == 0 ? 1 : range.grainsize();
    const std::uint32_t requested = zo::ThreadsForGrain(length, grain);
    zo::CalculateCpuResource grant(requested);
    const auto used_grain = static_cast<std::size_t>(zo::GrainForGrant(length, grain, requested, grant.GetNumThreads()));
    const oneapi::tbb::blocked_range<Value> used(range.begin(), range.end(), used_grain);
    detail::ParallelContext context;
    auto run = [&] { detail::ParallelForStep(used, body, context); };
    detail::RunOperation(detail::TaskRef(run));
  } catch (...) {
    zo::RethrowWithTrail("qor::parallel_for");
  }
}

// Splits as parallel_for; a leaf yields body(subrange, identity), and the
// results of two halves are joined by combine(lower, upper).
template <class Value, class T, class Body, class Combine>
T parallel_reduce(const oneapi::tbb::blocked_range<Value>& range, const T& identity, const Body& body,
                  const Combine& combine) {
  try {
    detail::ParallelContext context;
    std::optional<T> result;
    auto run = [&] { result.emplace(detail::ParallelReduceStep(range, identity, body, combine, context)); };
    detail::RunOperation(detail::TaskRef(run));
    return std::move(*result);
  } catch (...) {
    zo::RethrowWithTrail("qor::parallel_reduce");
  }
}

}  // namespace qor
