// Bulk load of a batch of rows into a typed dictionary: the positions of the
// rows that are not null are sorted by value on several threads (null rows
// take no part and get no key), then walked once in ascending
// value order, each value inserted next to the previous one. New values get
// consecutive keys in value order from NextKey() upward; rows with a value
// already present get its key.
//
// A row that repeats the value of the row before it takes that row's key
// without storing a scratch copy (the sorted walk meets such rows one after
// another, so this saves a copy and an index probe per repeated row).
#include <bit>
#include <cstring>
#include <numeric>

#include "engine/base/cpu_resource.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel_sort.h"
#include "engine/storage/dictionary_io_detail.h"

namespace qor::zo::engine {
namespace {

// The value of a row slot: a string or Decimal by address, the other types
// held in the slot's bits (a Date in the low 32).
template <class T>
decltype(auto) RowValue(std::uint64_t slot) noexcept {
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    return *reinterpret_cast<const T*>(static_cast<std::uintptr_t>(slot));
  } else if constexpr (std::is_same_v<T, Date>) {
    return std::bit_cast<Date>(static_cast<std::uint32_t>(slot));
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(slot);
  }
}

// Whether row is null; no null words: no row is.
bool IsNull(const std::uint64_t* nulls, std::uint64_t row) noexcept { return nulls != nullptr && TestBit(nulls, row); }

// Orders the positions of rows that are not null by the dictionary's value
// order (null rows are left out of the sort: they get no key).
template <class T>
struct RowLess {
  const std::uint64_t* values;

  bool operator()(std::uint64_t a, std::uint64_t b) const noexcept {
    const auto& va = RowValue<T>(values[a]);
    const auto& vb = RowValue<T>(values[b]);
    return LessThan{}(&va, &vb);
  }
};

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

template <class T>
void Dictionary::Typed<T>::BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls,
                                    std::uint32_t threads, std::uint64_t* node_ids) {
  try {
    qor::vector<std::uint64_t> order(qor::allocator<std::uint64_t>(heap_.get()));
    if (nulls == nullptr) {
      order.resize(static_cast<std::size_t>(n));
      std::iota(order.begin(), order.end(), std::uint64_t{0});
    } else {
      order.reserve(static_cast<std::size_t>(n));
      for (std::uint64_t row = 0; row < n; ++row) {
        if (!IsNull(nulls, row)) order.push_back(row);
      }
    }
    const std::uint64_t m = order.size();
    const RowLess<T> less{values};
    if (m == 0) return;
    try {
      const std::uint64_t t = threads == 0 ? 1 : threads;
      std::uint64_t grain = std::max<std::uint64_t>(1, CeilDiv(m, t));
      const std::uint32_t pieces = ThreadsForGrain(m, grain);
      const CalculateCpuResource grant(pieces);
      grain = GrainForGrant(m, grain, pieces, grant.GetNumThreads());
      qor::parallel_sort(order.begin(), order.end(), static_cast<std::size_t>(grain), less);
    } catch (...) {
      RethrowWithTrail("qor::parallel_sort");
    }

    btree::position hint = index_->end();
    bool has_previous = false;
    std::uint64_t previous_key = 0;
    const std::uint32_t shift = values_.Shift();
    const std::uint32_t mask = values_.Mask();
    for (const std::uint64_t row : order) {
      const auto& value = RowValue<T>(values[row]);
      if (has_previous && !LessThan{}(index_type::value_at(hint), &value)) {
        node_ids[row] = previous_key;  // sorted: not less means equal
        continue;
      }
      const std::uint64_t key = NextKey();
      T copy = [&] {
        if constexpr (std::is_same_v<T, String>) {
          return String(value.data(), value.size(), qor::allocator<char>(values_.GetAllocator()));
        } else {
          return T(value);
        }
      }();
      T* slot = values_.Set(key >> shift, key & mask, std::move(copy));
      hint = index_->InsertUnique(hint, btree::entry{slot, key});
      previous_key = btree::btree_base::at(hint).key;
      if (previous_key == key) RaiseNextKey(key + 1);
      has_previous = true;
      node_ids[row] = previous_key;
    }
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kBulkLoad);
  }
}

template <class T>
void Dictionary::BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls,
                          std::uint32_t threads, std::uint64_t* node_ids) {
  if (n == 0) return;
  static_cast<Typed<T>*>(base_.get())->BulkLoad(n, values, nulls, threads, node_ids);
}

#define TV_DICTIONARY_BULK_LOAD(T)                                                                                \
  template void Dictionary::Typed<T>::BulkLoad(std::uint64_t, const std::uint64_t*, const std::uint64_t*,         \
                                               std::uint32_t, std::uint64_t*);                                    \
  template void Dictionary::BulkLoad<T>(std::uint64_t, const std::uint64_t*, const std::uint64_t*, std::uint32_t, \
                                        std::uint64_t*);
TV_VALUE_TYPES(TV_DICTIONARY_BULK_LOAD)
#undef TV_DICTIONARY_BULK_LOAD

}  // namespace qor::zo::engine
