#pragma once
// The reader/writer spin lock of the catalogue and its guards.
//
// word_ holds bit 31 while the lock is held exclusively and counts the shared
// holders in its low 31 bits; owner_ is the exclusive holder's thread id (0:
// none) and depth_ its recursion depth. Every wait is a busy wait with a
// thread yield; there is no queue and no fairness. A shared request never
// waits for a writer that is only waiting, so writers can starve. A thread
// that holds the lock exclusively must not ask for it shared.
#include <atomic>
#include <cstdint>

namespace qor::zo::engine::detail {

// A process-unique, never zero id of the calling thread.
std::uint64_t CurrentThreadId() noexcept;

// One attempt at a shared or an exclusive hold on a reader/writer word.
bool TryLockSharedWord(std::atomic<std::int32_t>& word) noexcept;
bool TryLockExclusiveWord(std::atomic<std::int32_t>& word) noexcept;
// The same, retried after a thread yield until they succeed.
void LockSharedWord(std::atomic<std::int32_t>& word) noexcept;
void LockExclusiveWord(std::atomic<std::int32_t>& word) noexcept;

class RecursiveRWSpinLock {
 public:
  static constexpr std::int32_t kExclusive = static_cast<std::int32_t>(0x80000000u);

  constexpr RecursiveRWSpinLock() noexcept = default;
  RecursiveRWSpinLock(const RecursiveRWSpinLock&) = delete;
  RecursiveRWSpinLock& operator=(const RecursiveRWSpinLock&) = delete;

  void LockShared() noexcept;
  bool TryLockShared() noexcept;  // one attempt
  void UnlockShared() noexcept { word_.fetch_sub(1, std::memory_order_release); }

  // Recursive: the holding thread only deepens its hold.
  void Lock() noexcept;
  bool TryLock() noexcept;  // one attempt (the holding thread always succeeds)
  void Unlock() noexcept;   // one level

  std::atomic<std::int32_t>& Word() noexcept { return word_; }
  std::int32_t WordValue() const noexcept { return word_.load(std::memory_order_acquire); }

 private:
  void TakeOwnership() noexcept;

  std::atomic<std::int32_t> word_{0};
  std::atomic<std::uint64_t> owner_{0};
  std::int32_t depth_ = 0;
};

// One exclusive level of a lock; moved, not copied.
class TableLockGuard {
 public:
  TableLockGuard() noexcept = default;
  TableLockGuard(RecursiveRWSpinLock* lock, bool owns) noexcept : lock_(lock), owns_(owns) {}
  TableLockGuard(TableLockGuard&& other) noexcept : lock_(other.lock_), owns_(other.owns_) { other.owns_ = false; }
  TableLockGuard& operator=(TableLockGuard&& other) noexcept;
  TableLockGuard(const TableLockGuard&) = delete;
  TableLockGuard& operator=(const TableLockGuard&) = delete;
  ~TableLockGuard() { Release(); }

  bool OwnsLock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  void Release() noexcept;

 private:
  RecursiveRWSpinLock* lock_ = nullptr;
  bool owns_ = false;
};

// One shared hold on a reader/writer word (a lock's word_ or any plain word
// kept the same way); moved, not copied.
class SharedLockGuard {
 public:
  SharedLockGuard() noexcept = default;
  SharedLockGuard(std::atomic<std::int32_t>* word, bool owns) noexcept : word_(word), owns_(owns) {}
  SharedLockGuard(SharedLockGuard&& other) noexcept : word_(other.word_), owns_(other.owns_) { other.owns_ = false; }
  SharedLockGuard& operator=(SharedLockGuard&& other) noexcept;
  SharedLockGuard(const SharedLockGuard&) = delete;
  SharedLockGuard& operator=(const SharedLockGuard&) = delete;
  ~SharedLockGuard() { Release(); }

  bool OwnsLock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  void Release() noexcept;

 private:
  std::atomic<std::int32_t>* word_ = nullptr;
  bool owns_ = false;
};

// One exclusive hold on a plain reader/writer word (no recursion); moved,
// not copied.
class ExclusiveLockGuard {
 public:
  ExclusiveLockGuard() noexcept = default;
  ExclusiveLockGuard(std::atomic<std::int32_t>* word, bool owns) noexcept : word_(word), owns_(owns) {}
  ExclusiveLockGuard(ExclusiveLockGuard&& other) noexcept : word_(other.word_), owns_(other.owns_) {
    other.owns_ = false;
  }
  ExclusiveLockGuard& operator=(ExclusiveLockGuard&&) = delete;
  ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
  ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
  ~ExclusiveLockGuard() { Release(); }

  bool OwnsLock() const noexcept { return owns_; }
  void Release() noexcept {
    if (owns_) word_->exchange(0, std::memory_order_release);
    owns_ = false;
  }

 private:
  std::atomic<std::int32_t>* word_ = nullptr;
  bool owns_ = false;
};

// Scope holds used inside the catalogue and the registry.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(RecursiveRWSpinLock& lock) noexcept : lock_(lock) { lock_.Lock(); }
  ~ExclusiveHold() { lock_.Unlock(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  RecursiveRWSpinLock& lock_;
};

class SharedHold {
 public:
  explicit SharedHold(RecursiveRWSpinLock& lock) noexcept : lock_(&lock) { lock_->LockShared(); }
  ~SharedHold() { Release(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  void Release() noexcept {
    if (lock_ != nullptr) lock_->UnlockShared();
    lock_ = nullptr;
  }

 private:
  RecursiveRWSpinLock* lock_;
};

}  // namespace qor::zo::engine::detail
