#pragma once
// TriboolBitmap: a three-valued row bitmap, TRUE, FALSE or unknown per row,
// as two bitmaps of equal bit count: the rows that are TRUE and the rows
// that are not FALSE. Per row (true, not false): TRUE (1, 1), unknown
// (0, 1), FALSE (0, 0); the first is always a subset of the second. A new
// bitmap is FALSE on every row; bits beyond the bit count are zero.
//
// A pass that has just written every row may record how many came out
// TRUE (KeepTrueCount), so that a reader need not count them again. Any
// later change forgets the count: every member that may change a bit,
// the writable halves' accessors included.
//
// A bitmap made Unwritten leaves its words unset for a writer that writes
// every word (a selection's row pass): the writer takes them as they are,
// and anything else that reads or changes them first clears them.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/base/dynamic_bitmap.h"

namespace qor::zo {

class TriboolBitmap {
 public:
  enum Value : std::uint8_t { kFalse = 0, kUnknown = 1, kTrue = 2 };

  // n rows, all FALSE, on the allocator's heap; a large bitmap is cleared
  // on up to threads threads, both halves in one parallel pass.
  explicit TriboolBitmap(std::uint64_t n = 0, const qor::allocator<void>& alloc = qor::allocator<void>(),
                         std::int32_t threads = 1);
  TriboolBitmap(const TriboolBitmap& other);
  TriboolBitmap(TriboolBitmap&& other) noexcept;
  TriboolBitmap& operator=(const TriboolBitmap& other);
  TriboolBitmap& operator=(TriboolBitmap&& other) noexcept;
  ~TriboolBitmap();

  // n rows whose words are not written yet (bits past n are zero): the
  // first member that reads or changes them clears them, on up to threads
  // threads, unless a writer of every word has taken them (TakeUnwritten).
  static TriboolBitmap Unwritten(std::uint64_t n, const qor::allocator<void>& alloc, std::int32_t threads);
  bool IsUnwritten() const noexcept { return unwritten_.load(std::memory_order_acquire); }
  // For the one writer, before it writes every word of the bitmap: the
  // words as they are count as written from now on.
  void TakeUnwritten() noexcept { unwritten_.store(false, std::memory_order_release); }

  // What KnownTrueCount gives while no count is recorded.
  static constexpr std::uint64_t kNoCount = ~std::uint64_t{0};

  std::uint64_t size() const noexcept { return true_rows_.size(); }
  BaseDynamicBitmap& TrueRows() noexcept {
    Settle();
    ForgetTrueCount();
    return true_rows_;
  }
  const BaseDynamicBitmap& TrueRows() const noexcept {
    Settle();
    return true_rows_;
  }
  BaseDynamicBitmap& NotFalseRows() noexcept {
    Settle();
    ForgetTrueCount();
    return not_false_rows_;
  }
  const BaseDynamicBitmap& NotFalseRows() const noexcept {
    Settle();
    return not_false_rows_;
  }

  // Records n as the number of TRUE rows; the writer that has just written
  // every row calls it once it is done.
  void KeepTrueCount(std::uint64_t n) noexcept { true_count_.store(n, std::memory_order_relaxed); }
  // The recorded number of TRUE rows, or kNoCount.
  std::uint64_t KnownTrueCount() const noexcept { return true_count_.load(std::memory_order_relaxed); }

  // No bounds check: r below size().
  Value Get(std::uint64_t r) const noexcept {
    Settle();
    return true_rows_.test(r) ? kTrue : (not_false_rows_.test(r) ? kUnknown : kFalse);
  }
  void Set(std::uint64_t r, Value v) noexcept;
  void SetTrue(std::uint64_t r) noexcept {
    Settle();
    ForgetTrueCount();
    true_rows_.set(r);
    not_false_rows_.set(r);
  }
  void SetUnknown(std::uint64_t r) noexcept {
    Settle();
    ForgetTrueCount();
    true_rows_.reset(r);
    not_false_rows_.set(r);
  }
  // Every row unknown; the size stays.
  void SetAllUnknown() noexcept;
  // Every row FALSE; the size stays.
  void Clear() noexcept;

  // New rows FALSE, dropped rows gone; on failure both keep the old size.
  // An empty bitmap grown large is cleared on up to threads threads, as the
  // constructor does.
  void resize(std::uint64_t n, std::int32_t threads = 1);
  // Three-valued NOT in place: TRUE and FALSE swap, unknown stays.
  void Not();
  // Three-valued AND / OR in place with other, over the words both hold
  // (as TrueRows().and_ / or_ and NotFalseRows().and_ / or_ would: rows
  // beyond a shorter other are FALSE), both halves in one pass on up to
  // threads threads.
  void And(const TriboolBitmap& other, std::int32_t threads);
  void Or(const TriboolBitmap& other, std::int32_t threads);

  // Writes the rows r with first <= r < min(last, size()) that are not
  // FALSE into out (room for last - first rows), ascending; returns how
  // many it wrote.
  std::uint64_t BlockReadRowID(std::uint64_t first, std::uint64_t last, std::uint64_t* out) const noexcept {
    Settle();
    return not_false_rows_.BlockReadRowID(first, last, out);
  }

 private:
  // Clears unwritten words; one thread clears while others wait.
  void Settle() const noexcept {
    if (unwritten_.load(std::memory_order_acquire)) SettleSlow();
  }
  void SettleSlow() const noexcept;

  // Written only when a count is recorded: threads that take the writable
  // halves at once then only read the shared word.
  void ForgetTrueCount() noexcept {
    if (true_count_.load(std::memory_order_relaxed) != kNoCount) true_count_.store(kNoCount, std::memory_order_relaxed);
  }

  // Mutable for the first read of an unwritten bitmap, which clears it.
  mutable BaseDynamicBitmap true_rows_;
  mutable BaseDynamicBitmap not_false_rows_;
  std::atomic<std::uint64_t> true_count_{kNoCount};
  mutable std::atomic<bool> unwritten_{false};
  std::int32_t clear_threads_ = 1;
  mutable std::mutex settle_mutex_;
};

}  // namespace qor::zo
