#pragma once
// TriboolBitmap: a three-valued row bitmap, TRUE, FALSE or unknown per row,
// as two bitmaps of equal bit count: the rows that are TRUE and the rows
// that are not FALSE. Per row (true, not false): TRUE (1, 1), unknown
// (0, 1), FALSE (0, 0); the first is always a subset of the second. A new
// bitmap is FALSE on every row; bits beyond the bit count are zero.
#include <cstdint>

#include "engine/base/dynamic_bitmap.h"

namespace qor::zo {

class TriboolBitmap {
 public:
  enum Value : std::uint8_t { kFalse = 0, kUnknown = 1, kTrue = 2 };

  // n rows, all FALSE, on the allocator's heap; a large bitmap is cleared
  // on up to threads threads, both halves in one parallel pass.
  explicit TriboolBitmap(std::uint64_t n = 0, const qor::allocator<void>& alloc = qor::allocator<void>(),
                         std::int32_t threads = 1);

  std::uint64_t size() const noexcept { return true_rows_.size(); }
  BaseDynamicBitmap& TrueRows() noexcept { return true_rows_; }
  const BaseDynamicBitmap& TrueRows() const noexcept { return true_rows_; }
  BaseDynamicBitmap& NotFalseRows() noexcept { return not_false_rows_; }
  const BaseDynamicBitmap& NotFalseRows() const noexcept { return not_false_rows_; }

  // No bounds check: r below size().
  Value Get(std::uint64_t r) const noexcept {
    return true_rows_.test(r) ? kTrue : (not_false_rows_.test(r) ? kUnknown : kFalse);
  }
  void Set(std::uint64_t r, Value v) noexcept;
  void SetTrue(std::uint64_t r) noexcept {
    true_rows_.set(r);
    not_false_rows_.set(r);
  }
  void SetUnknown(std::uint64_t r) noexcept {
    true_rows_.reset(r);
    not_false_rows_.set(r);
  }
  // Every row unknown; the size stays.
  void SetAllUnknown() noexcept;
  // Every row FALSE; the size stays.
  void Clear() noexcept;

  // New rows FALSE, dropped rows gone; on failure both keep the old size.
  void resize(std::uint64_t n);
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
    return not_false_rows_.BlockReadRowID(first, last, out);
  }

 private:
  BaseDynamicBitmap true_rows_;
  BaseDynamicBitmap not_false_rows_;
};

}  // namespace qor::zo
