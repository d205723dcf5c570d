#include "engine/base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace qor::detail {
namespace {

// Threads of these helpers running now, process-wide, besides the threads
// that started operations.
std::atomic<unsigned> gStartedThreads{0};

unsigned StartedThreadLimit() {
  static const unsigned limit = std::max(1u, std::thread::hardware_concurrency()) - 1;
  return limit;
}

bool ReserveThread() {
  unsigned running = gStartedThreads.load(std::memory_order_relaxed);
  while (running < StartedThreadLimit()) {
    if (gStartedThreads.compare_exchange_weak(running, running + 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void InvokePair(TaskRef first, TaskRef second, ParallelContext& context) {
  std::exception_ptr error;
  std::atomic<bool> failed{false};
  std::mutex mutex;
  // Checked once without and once with the lock: the first one stored wins.
  auto keep = [&](std::exception_ptr caught) noexcept {
    if (failed.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (error) return;
    error = std::move(caught);
    failed.store(true, std::memory_order_release);
  };
  auto guarded = [&keep](TaskRef task) noexcept {
    try {
      task();
    } catch (...) {
      keep(std::current_exception());
    }
  };

  if (!ReserveThread()) {
    guarded(second);
    guarded(first);
    if (error) std::rethrow_exception(error);
    return;
  }
  std::thread worker;
  try {
    worker = std::thread([&guarded, &context, first] {
      StartedThreadScope scope(context);
      guarded(first);
    });
  } catch (...) {
    gStartedThreads.fetch_sub(1, std::memory_order_relaxed);
    keep(std::current_exception());
  }
  if (worker.joinable()) {
    guarded(second);
    worker.join();
    gStartedThreads.fetch_sub(1, std::memory_order_relaxed);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace qor::detail
