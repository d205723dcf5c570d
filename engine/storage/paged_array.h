#pragma once
// Key to value storage of a dictionary: fixed-size pages of values, so a
// stored value never moves while the array lives. Key k lives in page
// k >> shift at slot k & mask; pages are filled with default values on first
// touch and never resized.
//
// The page table is dense, one slot per page from 0, while it stays within
// kTableSlotsPerPage slots per page with storage (and kInitialPages): its
// memory follows the values stored. A page beyond that (a key far above the
// others, as a stream may name) is held apart, among the far pages, sorted
// by page number, and joins the dense table once the table may grow over
// it. Reads take the dense table first, at the cost of one test: At and Find
// look among the far pages only for a page beyond it, and Find not even
// then for a page below the lowest far one. A page without storage holds no
// buffer (a page is filled whole or not at all and never emptied), so its
// data() is null.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
// The reach SetDenseReachForTesting set (0: none).
std::uint64_t DenseReachForTesting() noexcept;
}  // namespace detail

// For tests that run every reader over pages held apart: arrays made from
// now on keep pages only (0 to pages - 1) in their dense table and hold
// every later page among the far pages; 0 goes back to the rule above.
void SetDenseReachForTesting(std::uint64_t pages) noexcept;

template <class T>
class PagedArray {
 public:
  using value_type = T;
  using page_type = qor::vector<T, qor::allocator<T>>;
  using page_table_type = qor::vector<page_type, qor::allocator<page_type>>;
  using far_table_type =
      std::map<std::uint64_t, page_type, std::less<>, qor::allocator<std::pair<const std::uint64_t, page_type>>>;

  static constexpr std::size_t kInitialPages = 8;
  static constexpr std::uint64_t kTableSlotsPerPage = 64;
  static constexpr std::uint64_t kNoFarPage = ~std::uint64_t{0};

  // entries per page: the largest power of two of elements that fit in
  // page_bytes (1 when not even one fits); 8 empty pages.
  PagedArray(std::size_t page_bytes, const qor::allocator<T>& alloc)
      : pages_(qor::allocator<page_type>(alloc)),
        far_(qor::allocator<std::pair<const std::uint64_t, page_type>>(alloc)) {
    std::uint32_t shift = 0;
    while ((std::size_t{2} << shift) * sizeof(T) <= page_bytes && shift < 31) ++shift;
    entries_per_page_ = std::uint32_t{1} << shift;
    shift_ = shift;
    mask_ = entries_per_page_ - 1;
    const std::uint64_t reach = detail::DenseReachForTesting();
    fixed_reach_ = reach;
    const std::size_t initial = reach != 0 && reach < kInitialPages ? static_cast<std::size_t>(reach) : kInitialPages;
    pages_.reserve(initial);
    for (std::size_t i = 0; i < initial; ++i) pages_.emplace_back(alloc);
  }

  PagedArray(PagedArray&& other) noexcept
      : entries_per_page_(other.entries_per_page_),
        shift_(other.shift_),
        mask_(other.mask_),
        pages_(std::move(other.pages_)),
        far_(std::move(other.far_)),
        far_first_(std::exchange(other.far_first_, kNoFarPage)),
        built_(other.built_.exchange(0, std::memory_order_relaxed)),
        fixed_reach_(other.fixed_reach_) {}
  PagedArray& operator=(PagedArray&&) = delete;
  PagedArray(const PagedArray&) = delete;
  PagedArray& operator=(const PagedArray&) = delete;

  // Moves value into (page, slot), growing the page table or placing the
  // page among the far ones and filling the page as needed; returns the
  // slot's address. A string on another heap than the page's is copied into
  // the page's heap. Once it gives a page storage, the far pages that the
  // dense table may now cover join it, so which pages stay apart does not
  // depend on the order of the stores.
  T* Set(std::uint64_t page, std::uint64_t slot, T&& value);

  // Gives the pages first to last their table slots (dense or far), without
  // storage, so that SetReserved may then store into them.
  void Reserve(std::uint64_t first, std::uint64_t last);
  // Set into a page that Reserve gave its slot: it changes no table, so
  // several threads may store at once, each into pages of its own.
  T* SetReserved(std::uint64_t page, std::uint64_t slot, T&& value);

  // No check: only stored keys may be read. A dense page costs one test
  // beyond the bare walk; a far page is looked up out of line.
  T* At(std::uint64_t key) noexcept {
    const std::uint64_t page = key >> shift_;
    if (page < pages_.size()) [[likely]] return pages_[page].data() + (key & mask_);
    return const_cast<T*>(FarPage(page)) + (key & mask_);
  }
  const T* At(std::uint64_t key) const noexcept { return const_cast<PagedArray*>(this)->At(key); }
  // The slot of key when its page has storage, else null: a key in a gap
  // of a loaded dictionary may lie on a page that was never filled. A page
  // beyond the dense table and below the first far page takes one test.
  const T* Find(std::uint64_t key) const noexcept {
    const std::uint64_t page = key >> shift_;
    if (page >= pages_.size()) [[unlikely]] {
      if (page < far_first_) return nullptr;
      const T* far = FarPage(page);
      return far == nullptr ? nullptr : far + (key & mask_);
    }
    const T* values = pages_[page].data();
    return values == nullptr ? nullptr : values + (key & mask_);
  }
  // The values of page index, null when it has no storage.
  const T* PageData(std::uint64_t index) const noexcept {
    if (index < pages_.size()) return pages_[index].data();
    return index < far_first_ ? nullptr : FarPage(index);
  }

  // Frees every page and the page tables.
  void ReleasePages() noexcept {
    page_table_type released(pages_.get_allocator());
    pages_.swap(released);
    far_table_type far(far_.get_allocator());
    far_.swap(far);
    far_first_ = kNoFarPage;
    built_.store(0, std::memory_order_relaxed);
  }

  std::uint32_t EntriesPerPage() const noexcept { return entries_per_page_; }
  std::uint32_t Shift() const noexcept { return shift_; }
  std::uint32_t Mask() const noexcept { return mask_; }
  // The dense page table: pages 0 to Pages().size() - 1.
  const page_table_type& Pages() const noexcept { return pages_; }
  // The pages beyond the dense table by index; empty for most arrays, and
  // the readers that walk Pages() alone require it so.
  const far_table_type& FarPages() const noexcept { return far_; }
  qor::allocator<T> GetAllocator() const noexcept { return qor::allocator<T>(pages_.get_allocator().heap()); }

 private:
  // Whether the dense table may reach end pages once added more pages
  // have storage.
  bool DenseMayCover(std::uint64_t end, std::uint64_t added) const noexcept;
  // The page count the dense table may reach with its pages built now.
  std::uint64_t DenseReach() const noexcept;
  // Grows the dense table to end pages, taking in the far pages below end.
  void GrowDense(std::uint64_t end);
  // Moves value into the slot of page target (filled first when empty);
  // true in *built when the page got its storage here.
  T* Store(page_type& target, std::uint64_t slot, T&& value, bool* built);
  // The slot of page index among the far pages, made when absent.
  page_type& FarSlot(std::uint64_t index);
  // The slot of page index among the far pages, or null.
  page_type* FindFar(std::uint64_t index) noexcept;
  // The values of far page index, null when it is absent or empty. Pure,
  // so that a loop over At or Find keeps the table's fields in registers.
  [[gnu::pure, gnu::cold]] const T* FarPage(std::uint64_t index) const noexcept;

  std::uint32_t entries_per_page_;
  std::uint32_t shift_;
  std::uint32_t mask_;
  page_table_type pages_;
  far_table_type far_;
  std::uint64_t far_first_ = kNoFarPage;  // the lowest far page's index
  std::atomic<std::uint64_t> built_{0};   // pages with storage, dense and far
  std::uint64_t fixed_reach_ = 0;         // SetDenseReachForTesting's, when made
};

using String = qor::basic_string<char, std::char_traits<char>, qor::allocator<char>>;

#define TV_EXTERN_INSTANCE(T) extern template class PagedArray<T>;
TV_VALUE_TYPES(TV_EXTERN_INSTANCE)
#undef TV_EXTERN_INSTANCE

}  // namespace qor::zo
