/*
 * Stores values in pages of equal length, found through a dense table for low page numbers and an
 * ordered map for far ones. Set finds or makes the slot of a page, and Store builds the page on
 * its first write and counts it in built_. The dense table may grow in proportion to that count,
 * so a few scattered pages do not force a huge table. Far pages stay at or above the end of the
 * dense table, and GrowDense moves them over when the table passes them. SetReserved writes only
 * to slots that exist already, such as those made by Reserve.
 */
#include "engine/storage/paged_array.h"

#include <algorithm>
#include <iterator>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {
namespace detail {

template <class T>
const char* PagedArraySetName() noexcept {
  return engine::kSpelledName<"qor::zo::PagedArray<", T, ">::Set">;
}
// The template is defined in this file, so its instances for the value types are made here for
// users elsewhere.
#define TV_INSTANCE(T) template const char* PagedArraySetName<T>() noexcept;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

namespace {

// Relaxed access is enough: the number stands alone and publishes no other data.
std::atomic<std::uint64_t> dense_reach_for_testing{0};

// The element a page is filled with: an empty string on the page's heap,
// zero bytes for the other types.
template <class T>
T EmptyElement(const qor::allocator<T>& alloc) {
  if constexpr (std::is_same_v<T, String>) {
    return String(qor::allocator<char>(alloc));
  } else if constexpr (std::is_same_v<T, Date>) {
    return Date(std::int32_t{0});
  } else if constexpr (std::is_same_v<T, Time>) {
    return Time(std::uint64_t{0});
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return Timestamp(std::int64_t{0});
  } else {
    return T{};
  }
}

}  // namespace

std::uint64_t DenseReachForTesting() noexcept { return dense_reach_for_testing.load(std::memory_order_relaxed); }

}  // namespace detail

void SetDenseReachForTesting(std::uint64_t pages) noexcept {
  detail::dense_reach_for_testing.store(pages, std::memory_order_relaxed);
}

// A fixed reach, when not zero, overrides the rule. Otherwise each built page extends the reach by
// kTableSlotsPerPage: with 4 initial pages and 2 slots per page, 3 built pages would give 10.
template <class T>
std::uint64_t PagedArray<T>::DenseReach() const noexcept {
  if (fixed_reach_ != 0) return fixed_reach_;
  return kInitialPages + kTableSlotsPerPage * built_.load(std::memory_order_relaxed);
}

// added counts pages about to be built, so that a page can pay for its own place in the table
// before built_ includes it.
template <class T>
bool PagedArray<T>::DenseMayCover(std::uint64_t end, std::uint64_t added) const noexcept {
  if (fixed_reach_ != 0) return end <= fixed_reach_;
  return end <= kInitialPages + kTableSlotsPerPage * (built_.load(std::memory_order_relaxed) + added);
}

// end must not be below the current table size, or resize would drop pages. The new slots are
// empty vectors; far pages below end are then moved into theirs and erased from the map, and
// far_first_ is set again to the lowest one left.
template <class T>
void PagedArray<T>::GrowDense(std::uint64_t end) {
  pages_.resize(end, page_type(GetAllocator()));
  const auto taken = far_.lower_bound(end);
  for (auto it = far_.begin(); it != taken; ++it) pages_[it->first] = std::move(it->second);
  far_.erase(far_.begin(), taken);
  far_first_ = far_.empty() ? kNoFarPage : far_.begin()->first;
}

// Gives the existing slot when there is one, otherwise an empty one; far_first_ follows the lowest
// page in the map.
template <class T>
typename PagedArray<T>::page_type& PagedArray<T>::FarSlot(std::uint64_t index) {
  page_type& slot = far_.try_emplace(index, GetAllocator()).first->second;
  far_first_ = std::min(far_first_, index);
  return slot;
}

template <class T>
typename PagedArray<T>::page_type* PagedArray<T>::FindFar(std::uint64_t index) noexcept {
  const auto it = far_.find(index);
  return it == far_.end() ? nullptr : &it->second;
}

// Unlike FindFar, which returns a slot even when its page is not built, this gives null for a
// reserved but empty page, as there are no elements to read.
template <class T>
const T* PagedArray<T>::FarPage(std::uint64_t index) const noexcept {
  const auto it = far_.find(index);
  return it == far_.end() || it->second.empty() ? nullptr : it->second.data();
}

// Makes slots for pages first to last, both included, without building them. The dense test counts
// the whole range as if it were built; if the table may not reach last, only the pages beyond its
// present end get far slots.
template <class T>
void PagedArray<T>::Reserve(std::uint64_t first, std::uint64_t last) {
  try {
    if (last < first) return;
    if (last >= pages_.size() && DenseMayCover(last + 1, last - first + 1)) GrowDense(last + 1);
    for (std::uint64_t p = std::max<std::uint64_t>(first, pages_.size()); p <= last; ++p) FarSlot(p);
  } catch (...) {
    RethrowWithTrail(detail::PagedArraySetName<T>());
  }
}

template <class T>
T* PagedArray<T>::Store(page_type& target, std::uint64_t slot, T&& value, bool* built) {
  *built = target.empty();
  // An empty vector marks a page not yet built. The count goes up only after assign has succeeded,
  // so a failed allocation does not extend the reach.
  if (*built) {
    target.assign(entries_per_page_, detail::EmptyElement<T>(target.get_allocator()));
    built_.fetch_add(1, std::memory_order_relaxed);
  }
  T& element = target[slot & mask_];
  if constexpr (std::is_same_v<T, String>) {
    // A string can be taken over only when both sides use equal allocators; otherwise its
    // characters are copied, which keeps the element on the page's heap.
    if (element.get_allocator() == value.get_allocator()) {
      element = std::move(value);
    } else {
      element.assign(value.data(), value.size());
    }
  } else {
    element = value;
  }
  return &element;
}

template <class T>
T* PagedArray<T>::Set(std::uint64_t page, std::uint64_t slot, T&& value) {
  try {
    page_type* target = page < pages_.size() ? &pages_[page] : FindFar(page);
    if (target == nullptr) {
      if (DenseMayCover(page + 1, 1)) {
        GrowDense(page + 1);
        target = &pages_[page];
      } else {
        target = &FarSlot(page);
      }
    }
    bool built = false;
    T* element = Store(*target, slot, std::move(value), &built);
    // Only a newly built page raises the reach, so other writes skip this step.
    if (built && !far_.empty()) {
      // The far pages below the dense table's reach now join it (a page's
      // storage, and so the element, stays where it is).
      const auto beyond = far_.lower_bound(DenseReach());
      // Grows just past the highest far page within reach. With far pages 12, 20 and 90 and a
      // reach of 30, the table grows to 21 slots, 12 and 20 move in, and 90 stays in the map.
      if (beyond != far_.begin()) GrowDense(std::prev(beyond)->first + 1);
    }
    return element;
  } catch (...) {
    RethrowWithTrail(detail::PagedArraySetName<T>());
  }
}

// Leaves both page tables as they are: a missing slot is an error, and far pages that come within
// reach are not moved here but by a later Set that builds a page, or by Reserve when it grows the
// table past them.
template <class T>
T* PagedArray<T>::SetReserved(std::uint64_t page, std::uint64_t slot, T&& value) {
  try {
    page_type* target = page < pages_.size() ? &pages_[page] : FindFar(page);
    if (target == nullptr) throw Exception(error::kBadState, "page has no slot.");
    bool built = false;
    return Store(*target, slot, std::move(value), &built);
  } catch (...) {
    RethrowWithTrail(detail::PagedArraySetName<T>());
  }
}

#define TV_INSTANCE(T) template class PagedArray<T>;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo
