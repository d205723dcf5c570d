#pragma once
// Fork-join helpers of the engine, which has no thread pool: every split
// starts one std::thread and joins it before returning. Each started thread
// runs under the heap and stack context of the thread that started the
// operation; the starting thread keeps its own, untouched, so its heap slot
// survives the operation and a worker's error trail can still be handed to
// it whatever the order in which the parts finish. The first exception
// raised in any part is rethrown to the caller after the join (later ones
// are dropped). No more threads run at once than the machine has
// processors: a split that finds them all busy runs both parts in turn on
// the thread that split.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/trail.h"
#include "engine/plan/cpu_resource.h"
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

class ParallelContext;

// Runs first on a new thread (under context's heap and stack context) and
// second on the calling thread, joins, then rethrows the first exception
// stored. When every processor already runs a thread of these helpers,
// first runs after second on the calling thread instead. A failed thread
// start is stored too (second is then not run).
void InvokePair(TaskRef first, TaskRef second, ParallelContext& context);

// Recorded once on the thread that starts a parallel operation: its heap
// and a stack-context handle, installed on every thread started for it.
class ParallelContext {
 public:
  ParallelContext() : heap_(heap::ThisThreadHeap()) {}
  ParallelContext(const ParallelContext&) = delete;
  ParallelContext& operator=(const ParallelContext&) = delete;
  void* heap() const { return heap_; }
  zo::StackContextHandle& handle() { return handle_; }

 private:
  void* heap_;
  zo::StackContextHandle handle_;
};

// The scopes of a started thread: the heap first, then the stack context;
// they end in reverse order.
class StartedThreadScope {
 public:
  explicit StartedThreadScope(ParallelContext& context) : heap_(context.heap()), stack_(context.handle()) {}
  StartedThreadScope(const StartedThreadScope&) = delete;
  StartedThreadScope& operator=(const StartedThreadScope&) = delete;

 private:
  heap::SetThisThreadHeap heap_;
  zo::StackContextInit stack_;
};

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
  auto half = [&body, &context](const auto& part) -> auto {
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
  auto half = [&](const auto& part) -> auto {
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

// Runs f on a new thread and g on the calling thread; joins; rethrows the
// first exception caught in either.
template <class F, class G>
void parallel_invoke(F&& f, G&& g) {
  detail::ParallelContext context;
  detail::InvokePair(detail::TaskRef(f), detail::TaskRef(g), context);
}

// Calls body(subrange) for the leaves of range: a range of at least two
// indexes that is longer than its grain is halved, the upper half running
// on a new thread.
// The loop holds a thread grant for ceil(length / grain) threads until it
// has joined; a smaller grant widens the grain to ceil(length / grant).
template <class Value, class Body>
void parallel_for(const oneapi::tbb::blocked_range<Value>& range, const Body& body) {
  try {
    const std::size_t length = range.size();
    const std::size_t grain = range.grainsize() == 0 ? 1 : range.grainsize();
    const std::size_t requested = std::max<std::size_t>(1, (length + grain - 1) / grain);
    zo::CalculateCpuResource grant(static_cast<std::uint32_t>(std::min<std::size_t>(requested, 0xFFFFFFFFu)));
    const std::size_t granted = std::max<std::uint32_t>(1, grant.GetNumThreads());
    const std::size_t used_grain =
        granted == requested ? grain : std::max<std::size_t>(1, (length + granted - 1) / granted);
    detail::ParallelContext context;
    detail::ParallelForStep(oneapi::tbb::blocked_range<Value>(range.begin(), range.end(), used_grain), body, context);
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
    return detail::ParallelReduceStep(range, identity, body, combine, context);
  } catch (...) {
    zo::RethrowWithTrail("qor::parallel_reduce");
  }
}

}  // namespace qor
