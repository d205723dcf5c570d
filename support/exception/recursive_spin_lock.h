#pragma once
// A spin lock that the owning thread may take again; waiters only yield the
// processor between tries and never sleep.
#include <atomic>
#include <cstdint>

namespace qor::zo {

class RecursiveSpinLock {
 public:
  constexpr RecursiveSpinLock() = default;
  RecursiveSpinLock(const RecursiveSpinLock&) = delete;
  RecursiveSpinLock& operator=(const RecursiveSpinLock&) = delete;

  void Acquire();
  void Release();

 private:
  static constexpr std::uint32_t kHeld = 0x80000000u;

  std::atomic<std::uint32_t> word_{0};  // 0 = free, kHeld = held
  std::atomic<unsigned> owner_{0};      // thread id of the holder, 0 = none
  int depth_ = 0;                       // touched only by the holder
};

// Holds the lock for one scope.
class SpinLockGuard {
 public:
  explicit SpinLockGuard(RecursiveSpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~SpinLockGuard() { lock_.Release(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  RecursiveSpinLock& lock_;
};

}  // namespace qor::zo
