#include "platform/thread.h"

#include <atomic>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace tv::platform {
namespace {

// The calling thread's id, 0 until first asked. A forked child runs on a new
// thread id, so the forking thread's cached value is forgotten in the child.
thread_local unsigned cached_id = 0;

void ForgetIdInChild() { cached_id = 0; }

std::atomic<bool> forked_child{false};
[[maybe_unused]] const int fork_watch =
    pthread_atfork(nullptr, nullptr, [] { forked_child.store(true, std::memory_order_relaxed); });

}  // namespace

unsigned CurrentThreadId() {
  if (cached_id == 0) {
    // Registered before any id is cached, so no cache outlives a fork.
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, ForgetIdInChild);
    cached_id = static_cast<unsigned>(gettid());
  }
  return cached_id;
}

void YieldThread() { sched_yield(); }

bool InForkedChild() noexcept { return forked_child.load(std::memory_order_relaxed); }

}  // namespace tv::platform
