#pragma once
// Three-valued row bitmaps written and read as text: 'T', 'F' and '?' per row.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/base/tribool_bitmap.h"
#include "support/allocator/heap.h"

namespace tribool_test {

inline qor::zo::TriboolBitmap Make(const std::string& rows) {
  using qor::zo::TriboolBitmap;
  TriboolBitmap b(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    b.Set(r, rows[r] == 'T' ? TriboolBitmap::kTrue : rows[r] == '?' ? TriboolBitmap::kUnknown : TriboolBitmap::kFalse);
  }
  return b;
}

inline std::string Show(const qor::zo::TriboolBitmap& b) {
  std::string s;
  for (std::uint64_t r = 0; r < b.size(); ++r) s += "F?T"[b.Get(r)];
  return s;
}

// An unwritten bitmap over words that are not zero: a block of its size
// that held ones was freed just before, and the heap hands it (or another
// block that is not zeroed) back, as a probe shows first.
class DirtyHeap {
 public:
  static constexpr std::uint64_t kRows = 64 * 40000 + 17;  // large enough for a parallel clear

  DirtyHeap() : heap_(qor::heap::Create(0, 0, 0)) {}
  ~DirtyHeap() { qor::heap::Destroy(heap_); }
  DirtyHeap(const DirtyHeap&) = delete;
  DirtyHeap& operator=(const DirtyHeap&) = delete;

  // An unwritten bitmap of rows rows over words that are not all zero, or
  // none when this heap hands out zeroed blocks only.
  std::optional<qor::zo::TriboolBitmap> Unwritten(std::int32_t threads, std::uint64_t rows = kRows) {
    using qor::zo::TriboolBitmap;
    Dirty(rows);
    {
      TriboolBitmap probe = TriboolBitmap::Unwritten(rows, qor::allocator<void>(heap_), threads);
      probe.TakeUnwritten();
      if (probe.TrueRows().data()[0] == 0 || probe.NotFalseRows().data()[0] == 0) return std::nullopt;
    }
    Dirty(rows);
    return TriboolBitmap::Unwritten(rows, qor::allocator<void>(heap_), threads);
  }

 private:
  void Dirty(std::uint64_t rows) {
    qor::zo::TriboolBitmap ones(rows, qor::allocator<void>(heap_));
    ones.SetAllUnknown();
    for (std::uint64_t w = 0; w < ones.TrueRows().word_count(); ++w) ones.TrueRows().data()[w] = ~std::uint64_t{0};
  }

  void* heap_;
};

}  // namespace tribool_test
