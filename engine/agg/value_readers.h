#pragma once
// The value words of an argument column's node ids, read through its
// dictionary: PageReader through the dictionary's pages, FlatReader for a
// dictionary whose values all lie in its first page, FloatReader for a
// double dictionary through its float form, InPageReader for ids
// known to lie in one page, and WithReader, which picks the one that serves
// a dictionary (IsFlat). Readers hold addresses into the dictionary, which
// must outlive them unchanged.
#include <bit>
#include <cstdint>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/paged_array.h"

namespace qor::zo::engine::agg::detail {

using qor::zo::LowBits;

// The value words of node ids through a dictionary's pages: one shift, one
// mask and two loads per id (a page beyond the dense table through the
// array's far pages).
template <class T>
class PageReader {
 public:
  explicit PageReader(const Dictionary& dictionary) noexcept
      : array_(&dictionary.GetPagedArray<T>()),
        pages_(array_->Pages().data()),
        dense_(array_->Pages().size()),
        shift_(array_->Shift()),
        mask_(array_->Mask()) {}
  [[gnu::always_inline]] const T& Value(std::uint64_t id) const noexcept {
    const std::uint64_t page = id >> shift_;
    if (page < dense_) [[likely]] return pages_[page].data()[id & mask_];
    return *array_->At(id);
  }
  [[gnu::always_inline]] std::uint64_t Word(std::uint64_t id) const noexcept { return ValueWord<T>(Value(id)); }

 private:
  const PagedArray<T>* array_;
  const typename PagedArray<T>::page_type* pages_;
  std::uint64_t dense_;
  std::uint32_t shift_;
  std::uint32_t mask_;
};

// The same for a dictionary whose values all lie in its first page: one load.
template <class T>
class FlatReader {
 public:
  explicit FlatReader(const T* values) noexcept : values_(values) {}
  const T& Value(std::uint64_t id) const noexcept { return values_[id]; }
  std::uint64_t Word(std::uint64_t id) const noexcept { return ValueWord<T>(values_[id]); }

 private:
  const T* values_;
};

// The same for a double dictionary through its float form
// (DoubleFloatForm): one load of four bytes, widened to the same double.
class FloatReader {
 public:
  explicit FloatReader(const float* floats) noexcept : floats_(floats) {}
  double Value(std::uint64_t id) const noexcept { return floats_[id]; }
  std::uint64_t Word(std::uint64_t id) const noexcept { return std::bit_cast<std::uint64_t>(Value(id)); }

 private:
  const float* floats_;
};

// The same for node ids that all lie in one page of values: one mask and
// one load.
template <class T>
class InPageReader {
 public:
  InPageReader(const T* page, std::uint32_t mask) noexcept : page_(page), mask_(mask) {}
  const T& Value(std::uint64_t id) const noexcept { return page_[id & mask_]; }
  [[gnu::always_inline]] std::uint64_t Word(std::uint64_t id) const noexcept { return ValueWord<T>(Value(id)); }

 private:
  const T* page_;
  std::uint32_t mask_;
};

// Whether every value of the dictionary's T pages lies in the first page.
template <class T>
bool IsFlat(const Dictionary& dictionary) {
  const auto& pages = dictionary.GetPagedArray<T>().Pages();
  bool flat = !pages.empty() && dictionary.GetPagedArray<T>().FarPages().empty();
  for (std::size_t p = 1; flat && p < pages.size(); ++p) flat = pages[p].empty();
  return flat;
}

// Calls f with the reader that serves dictionary's values.
template <class T, class F>
void WithReader(const Dictionary& dictionary, const F& f) {
  if (IsFlat<T>(dictionary)) {
    f(FlatReader<T>(dictionary.GetPagedArray<T>().Pages()[0].data()));
  } else {
    f(PageReader<T>(dictionary));
  }
}

}  // namespace qor::zo::engine::agg::detail
