#pragma once
// Key to value storage of a dictionary: fixed-size pages of values, so a
// stored value never moves while the array lives. Key k lives in page
// k >> shift at slot k & mask; pages are filled with default values on first
// touch and never resized.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/value_type.h"

namespace qor::zo {

namespace detail {
// Trail names of PagedArray<T>::Set, one per value type.
template <class T>
const char* PagedArraySetName() noexcept;
}  // namespace detail

template <class T>
class PagedArray {
 public:
  using value_type = T;
  using page_type = qor::vector<T, qor::allocator<T>>;
  using page_table_type = qor::vector<page_type, qor::allocator<page_type>>;

  static constexpr std::size_t kInitialPages = 8;

  // entries per page: the largest power of two of elements that fit in
  // page_bytes (1 when not even one fits); 8 empty pages.
  PagedArray(std::size_t page_bytes, const qor::allocator<T>& alloc) : pages_(qor::allocator<page_type>(alloc)) {
    std::uint32_t shift = 0;
    while ((std::size_t{2} << shift) * sizeof(T) <= page_bytes && shift < 31) ++shift;
    entries_per_page_ = std::uint32_t{1} << shift;
    shift_ = shift;
    mask_ = entries_per_page_ - 1;
    pages_.reserve(kInitialPages);
    for (std::size_t i = 0; i < kInitialPages; ++i) pages_.emplace_back(alloc);
  }

  PagedArray(PagedArray&&) noexcept = default;
  PagedArray& operator=(PagedArray&&) noexcept = default;
  PagedArray(const PagedArray&) = delete;
  PagedArray& operator=(const PagedArray&) = delete;

  // Moves value into (page, slot), growing the page table and filling the
  // page as needed; returns the slot's address. A string on another heap
  // than the page's is copied into the page's heap.
  T* Set(std::uint64_t page, std::uint64_t slot, T&& value);

  // No check: only stored keys may be read.
  T* At(std::uint64_t key) noexcept { return pages_[key >> shift_].data() + (key & mask_); }
  const T* At(std::uint64_t key) const noexcept { return pages_[key >> shift_].data() + (key & mask_); }
  // The slot of key when its page has storage, else null: a key in a gap
  // of a loaded dictionary may lie on a page that was never filled.
  const T* Find(std::uint64_t key) const noexcept {
    const std::uint64_t page = key >> shift_;
    if (page >= pages_.size() || pages_[page].empty()) return nullptr;
    return pages_[page].data() + (key & mask_);
  }

  // Frees every page and the page table.
  void ReleasePages() noexcept {
    page_table_type released(pages_.get_allocator());
    pages_.swap(released);
  }

  std::uint32_t EntriesPerPage() const noexcept { return entries_per_page_; }
  std::uint32_t Shift() const noexcept { return shift_; }
  std::uint32_t Mask() const noexcept { return mask_; }
  const page_table_type& Pages() const noexcept { return pages_; }
  qor::allocator<T> GetAllocator() const noexcept { return qor::allocator<T>(pages_.get_allocator().heap()); }

 private:
  std::uint32_t entries_per_page_;
  std::uint32_t shift_;
  std::uint32_t mask_;
  page_table_type pages_;
};

using String = qor::basic_string<char, std::char_traits<char>, qor::allocator<char>>;

#define TV_EXTERN_INSTANCE(T) extern template class PagedArray<T>;
TV_VALUE_TYPES(TV_EXTERN_INSTANCE)
#undef TV_EXTERN_INSTANCE

}  // namespace qor::zo
