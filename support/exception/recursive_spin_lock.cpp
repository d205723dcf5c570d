#include "support/exception/recursive_spin_lock.h"

#include "platform/thread.h"

namespace qor::zo {

void RecursiveSpinLock::Acquire() {
  const unsigned self = tv::platform::CurrentThreadId();
  // Only the holder can have stored its own id here, so a match means the
  // calling thread already holds the lock.
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  std::uint32_t expected = 0;
  while (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    expected = 0;
    tv::platform::YieldThread();
  }
  owner_.exchange(self);
  depth_ = 1;
}

void RecursiveSpinLock::Release() {
  if (--depth_ == 0) {
    owner_.exchange(0);
    word_.exchange(0, std::memory_order_release);
  }
}

}  // namespace qor::zo
