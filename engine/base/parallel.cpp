#include "engine/base/parallel.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "engine/base/trail_text.h"

// Thread sanitizer builds compile this file uninstrumented: the scheduler's
// own hand-over of a task (its memory written by one thread, run by
// another) happens in library code the sanitizer cannot see. The order it
// gives (everything before a part is handed over happens before the part;
// the part happens before its wait returns) is told to the sanitizer here.
#if defined(TV_ANNOTATE_HAND_OVER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace qor::detail {
namespace {

void HandOverRelease([[maybe_unused]] void* key) noexcept {
#if defined(TV_ANNOTATE_HAND_OVER)
  __tsan_release(key);
#endif
}

void HandOverAcquire([[maybe_unused]] void* key) noexcept {
#if defined(TV_ANNOTATE_HAND_OVER)
  __tsan_acquire(key);
#endif
}

// Parts of parallel operations this thread is running for the pool (nested
// when it helps while waiting). Non-zero only on pool threads.
thread_local int tTaskDepth = 0;

// The pool: one thread fewer than the limit, the caller being the last one.
// Null when the limit is one thread.
oneapi::tbb::task_arena* Pool() {
  static oneapi::tbb::task_arena* const pool = []() -> oneapi::tbb::task_arena* {
    const unsigned threads = ParallelThreadLimit();
    if (threads < 2) return nullptr;
    auto* arena = new oneapi::tbb::task_arena(static_cast<int>(threads - 1), 0);
    // Made ready here, once, rather than by the first callers to hand over
    // a part, which may be several threads at once.
    arena->initialize();
    return arena;
  }();
  return pool;
}

// The errors of a pair of parts. When both fail, the error of the part run
// on the splitting thread is rethrown: its trail already stands on that
// thread, while the other's is carried over from the thread that raised it.
class Outcome {
 public:
  bool HasLocal() const noexcept { return static_cast<bool>(local_); }
  void KeepLocal(std::exception_ptr error) noexcept { local_ = std::move(error); }

  // On the thread that ran the handed-over part: with the trail of the
  // part's scope, or none when the scope could not be opened.
  void KeepHandedOver(std::exception_ptr error, bool in_scope) noexcept {
    try {
      if (in_scope) trail_ = zo::CurrentTrail();
    } catch (...) {
    }
    handed_over_ = std::move(error);
  }

  // On the splitting thread once both parts are done.
  void Rethrow() {
    if (local_) std::rethrow_exception(local_);
    if (!handed_over_) return;
    // A pool thread's trail holds its own part only: it starts again from
    // the raising thread's. Another thread's trail is continued.
    if (tTaskDepth > 0) {
      zo::ResetTrail(trail_);
    } else {
      zo::AppendTrail(trail_);
    }
    std::rethrow_exception(handed_over_);
  }

 private:
  std::exception_ptr local_;
  std::exception_ptr handed_over_;
  std::string trail_;
};

void RunHere(TaskRef part, Outcome& outcome) noexcept {
  try {
    part();
  } catch (...) {
    if (!outcome.HasLocal()) outcome.KeepLocal(std::current_exception());
  }
}

// Puts a pool thread's trail back after a part it ran while helping: its
// trail belongs to the part it was running when it began to help (pool
// threads have no starter, so starting the trail again changes nothing else).
class TrailBack {
 public:
  explicit TrailBack(bool nested) : nested_(nested), own_(nested ? zo::CurrentTrail() : std::string()) {}
  TrailBack(const TrailBack&) = delete;
  TrailBack& operator=(const TrailBack&) = delete;
  ~TrailBack() {
    if (!nested_) return;
    try {
      zo::ResetTrail(own_);
    } catch (...) {
      // Out of memory while restoring a trail: the trail is left short.
    }
  }

 private:
  bool nested_;
  std::string own_;
};

// Puts the heap slot back after the part's installer has cleared it. An
// empty slot stands for the singleton heap; any other heap is installed
// again by an installer that is deliberately never ended.
class HeapBack {
 public:
  HeapBack() : own_(heap::ThisThreadHeap()) {}
  HeapBack(const HeapBack&) = delete;
  HeapBack& operator=(const HeapBack&) = delete;
  ~HeapBack() {
    if (own_ != heap::SingletonHeap()) new (&slot_) heap::SetThisThreadHeap(own_);
  }

 private:
  void* own_;
  alignas(heap::SetThisThreadHeap) unsigned char slot_[sizeof(heap::SetThisThreadHeap)];
};

class DepthCount {
 public:
  DepthCount() noexcept { ++tTaskDepth; }
  DepthCount(const DepthCount&) = delete;
  DepthCount& operator=(const DepthCount&) = delete;
  ~DepthCount() { --tTaskDepth; }
};

// The scopes of a part run by a pool thread: the operation's heap and an
// empty trail that hands nothing on; they end in reverse order, and then
// the thread's own heap slot and trail are put back.
class PartScope {
 public:
  explicit PartScope(ParallelContext& context) : trail_(tTaskDepth > 0), heap_(context.heap()) {}
  PartScope(const PartScope&) = delete;
  PartScope& operator=(const PartScope&) = delete;

 private:
  TrailBack trail_;
  HeapBack heap_back_;
  heap::SetThisThreadHeap heap_;
  DepthCount depth_;
  zo::StackContextInit stack_;
};

void RunPart(TaskRef part, ParallelContext& context, Outcome& outcome) noexcept {
  try {
    PartScope scope(context);
    try {
      part();
    } catch (...) {
      outcome.KeepHandedOver(std::current_exception(), true);
    }
  } catch (...) {
    outcome.KeepHandedOver(std::current_exception(), false);  // the scope could not be opened
  }
}

void RunHandedOver(TaskRef part, ParallelContext& context, Outcome& outcome) noexcept {
  HandOverAcquire(&outcome);
  RunPart(part, context, outcome);
  HandOverRelease(&outcome);
}

// Signalled under its lock, so the waiter cannot return (and end it) before
// the signalling thread has let go of it. The waiter looks for the signal
// for a short while before it sleeps: the other part often ends within
// microseconds, and a sleeping thread takes far longer to wake.
class Done {
 public:
  void Signal() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.store(true, std::memory_order_release);
    ready_.notify_one();
  }
  void Wait() {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!done_.load(std::memory_order_acquire)) {
      for (int i = 0; i < 64; ++i) _mm_pause();
      if (std::chrono::steady_clock::now() >= until) break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
  }

 private:
  static constexpr std::chrono::microseconds kSpin{200};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> done_{false};
};

// Runs a part taken back after the own part failed on a thread of its own,
// as a pool thread would, so that its error leaves the failed part's trail
// on this thread as it is; a thread that cannot be started runs it here.
void RunAside(TaskRef part, ParallelContext& context, Outcome& outcome) noexcept {
  try {
    std::thread helper([part, &context, &outcome] { RunPart(part, context, outcome); });
    helper.join();
  } catch (...) {
    RunHere(part, outcome);
  }
}

// A part handed to the pool from outside it: whichever of a pool thread and
// the handing thread takes it first runs it. Owned by the two, the last to
// let go deletes it (a plain pointer, so that handing the task over copies
// nothing the thread sanitizer would see).
struct Claim {
  std::atomic<bool> taken{false};
  std::atomic<int> owners{2};
  Done done;
  // On the list of taken-back claims (links under gTakenBackMutex).
  bool taken_back = false;
  Claim* previous = nullptr;
  Claim* next = nullptr;
};

// Claims whose part the handing thread took back: the pool's task, which
// holds the last share, frees one when it gets to it, and at process exit
// the pool may drop such tasks unrun. Listed here, they stay reachable.
std::mutex gTakenBackMutex;
Claim* gTakenBack = nullptr;

void ListTakenBack(Claim* claim) {
  const std::lock_guard<std::mutex> lock(gTakenBackMutex);
  claim->taken_back = true;
  claim->next = gTakenBack;
  if (gTakenBack != nullptr) gTakenBack->previous = claim;
  gTakenBack = claim;
}

void LetGo(Claim* claim) noexcept {
  HandOverRelease(claim);
  if (claim->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  HandOverAcquire(claim);
  if (claim->taken_back) {
    const std::lock_guard<std::mutex> lock(gTakenBackMutex);
    (claim->previous != nullptr ? claim->previous->next : gTakenBack) = claim->next;
    if (claim->next != nullptr) claim->next->previous = claim->previous;
  }
  delete claim;
}

}  // namespace

// The seam for a thread grant: today every operation may use all the
// processors the process is allowed to run on.
unsigned ParallelThreadLimit() {
  static const unsigned limit = static_cast<unsigned>(std::max(1, oneapi::tbb::info::default_concurrency()));
  return limit;
}

void RunOperation(TaskRef operation) {
  if (tTaskDepth > 0) {
    oneapi::tbb::this_task_arena::isolate([operation] { operation(); });
  } else {
    operation();
  }
}

void InvokePair(TaskRef first, TaskRef second, ParallelContext& context) {
  Outcome outcome;
  oneapi::tbb::task_arena* const pool = Pool();
  if (pool == nullptr) {
    RunHere(second, outcome);
    RunHere(first, outcome);
  } else if (tTaskDepth > 0) {
    // A pool thread: first becomes a task of its own; waiting for it runs it
    // here if no idle thread has taken it, or helps with other parts.
    oneapi::tbb::task_group group;
    bool handed = false;
    HandOverRelease(&outcome);
    try {
      group.run([first, &context, &outcome] { RunHandedOver(first, context, outcome); });
      handed = true;
    } catch (...) {
      outcome.KeepLocal(std::current_exception());
    }
    if (handed) RunHere(second, outcome);
    group.wait();
  } else {
    // Any other thread hands first to the pool and runs second. It then
    // waits only for a part that a pool thread has started: one that no
    // pool thread has taken yet it takes back and runs itself (every pool
    // thread may be blocked in a wait of its own). The part runs isolated:
    // a pool thread waiting inside it helps with its parts only.
    Claim* claim = nullptr;
    HandOverRelease(&outcome);
    try {
      claim = new Claim;
      HandOverRelease(claim);
      // Once the part was taken back the task touches the claim alone (the
      // caller's frame may be gone by then).
      pool->enqueue([claim, first, &context, &outcome] {
        HandOverAcquire(claim);
        if (!claim->taken.exchange(true, std::memory_order_acq_rel)) {
          oneapi::tbb::this_task_arena::isolate([&] { RunHandedOver(first, context, outcome); });
          claim->done.Signal();
        }
        LetGo(claim);
      });
    } catch (...) {
      delete claim;
      claim = nullptr;
      outcome.KeepLocal(std::current_exception());
    }
    if (claim != nullptr) {
      RunHere(second, outcome);
      if (claim->taken.exchange(true, std::memory_order_acq_rel)) {
        claim->done.Wait();
      } else {
        try {
          ListTakenBack(claim);
        } catch (...) {
          // The lock failed: the claim is left off the list.
        }
        if (!outcome.HasLocal()) {
          RunHere(first, outcome);
        } else {
          RunAside(first, context, outcome);
        }
      }
      LetGo(claim);
    }
  }
  HandOverAcquire(&outcome);
  outcome.Rethrow();
}

}  // namespace qor::detail
