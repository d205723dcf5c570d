#include "engine/storage/paged_array.h"

#include "engine/base/trail.h"

namespace qor::zo {
namespace detail {

template <class T>
const char* PagedArraySetName() noexcept {
  return engine::kSpelledName<"qor::zo::PagedArray<", T, ">::Set">;
}
#define TV_INSTANCE(T) template const char* PagedArraySetName<T>() noexcept;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

namespace {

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
}  // namespace detail

template <class T>
T* PagedArray<T>::Set(std::uint64_t page, std::uint64_t slot, T&& value) {
  try {
    const qor::allocator<T> alloc = GetAllocator();
    if (page >= pages_.size()) pages_.resize(page + 1, page_type(alloc));
    page_type& target = pages_[page];
    if (target.empty()) target.assign(entries_per_page_, detail::EmptyElement<T>(target.get_allocator()));
    T& element = target[slot & mask_];
    if constexpr (std::is_same_v<T, String>) {
      if (element.get_allocator() == value.get_allocator()) {
        element = std::move(value);
      } else {
        element.assign(value.data(), value.size());
      }
    } else {
      element = value;
    }
    return &element;
  } catch (...) {
    RethrowWithTrail(detail::PagedArraySetName<T>());
  }
}

#define TV_INSTANCE(T) template class PagedArray<T>;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo
