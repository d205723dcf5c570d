/*
 * Builds recursive exclusive locking and guard handover on single compare-and-exchange attempts
 * against one 32-bit word. Lock and TryLock first compare owner_ with the calling thread's id, and
 * only a thread that is not the owner goes on to the word. TakeOwnership runs after the word is
 * won, so depth_ needs no atomic of its own. The guards pair a pointer with an ownership flag,
 * which makes a second release do nothing.
 */
#include "engine/storage/rw_spin_lock.h"

#include <thread>

namespace qor::zo::engine::detail {

namespace {
std::atomic<std::uint64_t> next_thread_id{1};
}  // namespace

std::uint64_t CurrentThreadId() noexcept {
  thread_local const std::uint64_t id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return id;
}

bool TryLockSharedWord(std::atomic<std::int32_t>& word) noexcept {
  // Clearing bit 31 makes the exchange fail while a writer holds the word: 0x80000000 gives an
  // expected 0, which does not match. With three readers, 3 becomes 4. A reader that arrives
  // between load and exchange also fails the attempt.
  std::int32_t v = word.load(std::memory_order_relaxed) & 0x7FFFFFFF;
  return word.compare_exchange_strong(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed);
}

bool TryLockExclusiveWord(std::atomic<std::int32_t>& word) noexcept {
  std::int32_t expected = 0;
  return word.compare_exchange_strong(expected, RecursiveRWSpinLock::kExclusive, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}

void LockSharedWord(std::atomic<std::int32_t>& word) noexcept {
  while (!TryLockSharedWord(word)) std::this_thread::yield();
}

void LockExclusiveWord(std::atomic<std::int32_t>& word) noexcept {
  while (!TryLockExclusiveWord(word)) std::this_thread::yield();
}

void RecursiveRWSpinLock::LockShared() noexcept { LockSharedWord(word_); }

bool RecursiveRWSpinLock::TryLockShared() noexcept { return TryLockSharedWord(word_); }

void RecursiveRWSpinLock::TakeOwnership() noexcept {
  owner_.exchange(CurrentThreadId(), std::memory_order_relaxed);
  depth_ = 1;
}

void RecursiveRWSpinLock::Lock() noexcept {
  // A thread stores only its own id here, so a relaxed load can match only if this thread already
  // holds the lock.
  if (owner_.load(std::memory_order_relaxed) == CurrentThreadId()) {
    ++depth_;
    return;
  }
  LockExclusiveWord(word_);
  TakeOwnership();
}

bool RecursiveRWSpinLock::TryLock() noexcept {
  if (owner_.load(std::memory_order_relaxed) == CurrentThreadId()) {
    ++depth_;
    return true;
  }
  if (!TryLockExclusiveWord(word_)) return false;
  TakeOwnership();
  return true;
}

void RecursiveRWSpinLock::Unlock() noexcept {
  if (--depth_ == 0) {
    // The owner is cleared before the word is freed; in the other order this store could wipe out
    // the id of the next holder.
    owner_.exchange(0, std::memory_order_relaxed);
    word_.exchange(0, std::memory_order_release);
  }
}

TableLockGuard& TableLockGuard::operator=(TableLockGuard&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = other.lock_;
    owns_ = other.owns_;
    other.owns_ = false;
  }
  return *this;
}

void TableLockGuard::Release() noexcept {
  if (owns_) lock_->Unlock();
  owns_ = false;
}

SharedLockGuard& SharedLockGuard::operator=(SharedLockGuard&& other) noexcept {
  if (this != &other) {
    Release();
    word_ = other.word_;
    owns_ = other.owns_;
    other.owns_ = false;
  }
  return *this;
}

void SharedLockGuard::Release() noexcept {
  if (owns_) word_->fetch_sub(1, std::memory_order_release);
  owns_ = false;
}

}  // namespace qor::zo::engine::detail
