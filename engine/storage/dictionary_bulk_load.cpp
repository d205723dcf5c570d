// Bulk load of a batch of rows into a typed dictionary. New values get
// consecutive keys in value order from NextKey() upward; rows with a value
// already present get its key; null rows take no part and get no key.
//
// The rows are cut into one part per thread, and each part gathers its
// distinct values in a hash table of its own, noting for every row which
// of them it holds. Only the parts' distinct values are then sorted (on
// several threads) and walked once in ascending value order, each value
// inserted next to the previous one; a last parallel pass hands every row
// the key of its value. Until then node_ids holds each row's local number
// (a failure on the way may leave such numbers in the entries of rows that
// are not null). A part that meets too many distinct values for the tables
// to pay off stops all of them, and the positions of all rows that are not
// null are sorted and walked instead.
//
// In the sorted walk, an entry that repeats the value of the one before it
// takes that entry's key without storing a scratch copy (equal values meet
// one after another, so this saves a copy and an index probe per repeat).
// The keys stay in value order (KeysInValueOrder) when every new value
// lands after the values held before.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/base/cpu_resource.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel.h"
#include "engine/base/parallel_sort.h"
#include "engine/storage/dictionary_io_detail.h"

namespace qor::zo::engine {
namespace {

using Range = oneapi::tbb::blocked_range<std::uint64_t>;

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

// Orders positions of slots by the dictionary's value order of their values.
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

// Spreads all 64 bits of x over the result.
inline std::uint64_t Mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// A hash under which values that the dictionary's order holds equal (see
// SameValue) hash equally.
template <class T>
std::uint64_t ValueHash(const T& value) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    const char* p = value.data();
    std::size_t left = value.size();
    std::uint64_t h = Mix(left);
    for (; left >= 8; left -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = Mix(h ^ word);
    }
    if (left != 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, left);
      h = Mix(h ^ word);
    }
    return h;
  } else if constexpr (std::is_same_v<T, double>) {
    // Every NaN one value, -0.0 and +0.0 one value.
    if (std::isnan(value)) return Mix(0x7ff8000000000000ull);
    return Mix(value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return HashDecimal(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return Mix(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, Date>) {
    return Mix(static_cast<std::uint32_t>(value.GetValue()));
  } else {
    return Mix(static_cast<std::uint64_t>(value.GetValue()));
  }
}

// Whether neither value orders before the other.
template <class T>
bool SameValue(const T& a, const T& b) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  } else {
    return !LessThan{}(&a, &b) && !LessThan{}(&b, &a);
  }
}

// Rows a part takes at least, so that small batches use few tables.
constexpr std::uint64_t kMinPartRows = 1024;
// Distinct values every part may hold; a part may hold up to a quarter of
// its rows when that is more.
constexpr std::uint64_t kMinPartDistinct = 1024;

// A distinct value met in a part: its hash and the slot of its first row.
struct Seen {
  std::uint64_t hash;
  std::uint64_t slot;
};

// The rows [begin, end) of the batch and their distinct values in the order
// met (a row's local number indexes them); first numbers the part's values
// among those of all parts.
struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t first = 0;
  qor::vector<Seen> seen;

  explicit Part(void* heap) : seen(qor::allocator<Seen>(heap)) {}
};

// Gathers the distinct values of part's rows and writes each row's local
// number to local[row]; returns false, and sets give_up, when the part meets
// more than limit distinct values or another part gave up. A value's hash
// and slot lie beside the table, so that a probe reads no other row's slot.
template <class T>
bool CollectDistinct(const std::uint64_t* values, const std::uint64_t* nulls, std::uint64_t limit, void* heap,
                     Part& part, std::uint64_t* local, std::atomic<bool>& give_up) {
  qor::vector<Seen>& seen = part.seen;
  qor::vector<std::uint32_t> table(256, 0, qor::allocator<std::uint32_t>(heap));  // local number + 1, 0 free
  std::uint64_t mask = table.size() - 1;
  bool has_last = false;
  std::uint64_t last_slot = 0;
  std::uint32_t last_local = 0;
  for (std::uint64_t r = part.begin; r < part.end; ++r) {
    if ((r & 0xFFFF) == 0 && give_up.load(std::memory_order_relaxed)) return false;
    if (IsNull(nulls, r)) continue;
    const std::uint64_t slot = values[r];
    // Equal slots hold equal values (the same bits or the same address).
    if (has_last && slot == last_slot) {
      local[r] = last_local;
      continue;
    }
    const auto& value = RowValue<T>(slot);
    const std::uint64_t h = ValueHash(value);
    std::uint64_t i = h & mask;
    while (true) {
      const std::uint32_t entry = table[i];
      if (entry == 0) {
        if (seen.size() >= limit || give_up.load(std::memory_order_relaxed)) {
          give_up.store(true, std::memory_order_relaxed);
          return false;
        }
        last_local = static_cast<std::uint32_t>(seen.size());
        seen.push_back({h, slot});
        table[i] = last_local + 1;
        if (seen.size() * 2 > table.size()) {
          // Double the table and place every value again.
          table.assign(table.size() * 2, 0);
          mask = table.size() - 1;
          for (std::uint64_t j = 0; j < seen.size(); ++j) {
            std::uint64_t k = seen[j].hash & mask;
            while (table[k] != 0) k = (k + 1) & mask;
            table[k] = static_cast<std::uint32_t>(j + 1);
          }
        }
        break;
      }
      const Seen& candidate = seen[entry - 1];
      if (candidate.hash == h && (candidate.slot == slot || SameValue(RowValue<T>(candidate.slot), value))) {
        last_local = entry - 1;
        break;
      }
      i = (i + 1) & mask;
    }
    has_last = true;
    last_slot = slot;
    local[r] = last_local;
  }
  return true;
}

// Runs body(part) for every part, one part per thread of the grant.
template <class Body>
void ForParts(qor::vector<Part>& parts, const Body& body) {
  qor::parallel_for(Range(0, parts.size(), 1), [&](const Range& range) {
    for (std::uint64_t p = range.begin(); p < range.end(); ++p) body(parts[static_cast<std::size_t>(p)]);
  });
}

// Sorts the positions in order by the values of their slots on up to
// threads threads, then inserts the values in that order: the key of each
// position's value goes to node_ids[position].
template <class T>
void SortAndWalk(Dictionary::Typed<T>& dictionary, qor::vector<std::uint64_t>& order, const std::uint64_t* values,
                 std::uint32_t threads, std::uint64_t* node_ids) {
  using index_type = typename Dictionary::Typed<T>::index_type;
  const std::uint64_t m = order.size();
  const RowLess<T> less{values};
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

  index_type* index = dictionary.Index();
  PagedArray<T>& array = dictionary.Values();
  btree::position hint = index->end();
  bool has_previous = false;
  std::uint64_t previous_key = 0;
  const std::uint32_t shift = array.Shift();
  const std::uint32_t mask = array.Mask();
  for (const std::uint64_t row : order) {
    const auto& value = RowValue<T>(values[row]);
    if (has_previous && !LessThan{}(index_type::value_at(hint), &value)) {
      node_ids[row] = previous_key;  // sorted: not less means equal
      continue;
    }
    const std::uint64_t key = dictionary.NextKey();
    T copy = [&] {
      if constexpr (std::is_same_v<T, String>) {
        return String(value.data(), value.size(), qor::allocator<char>(array.GetAllocator()));
      } else {
        return T(value);
      }
    }();
    T* slot = array.Set(key >> shift, key & mask, std::move(copy));
    hint = index->InsertUnique(hint, btree::entry{slot, key});
    previous_key = btree::btree_base::at(hint).key;
    if (previous_key == key) {
      dictionary.RaiseNextKey(key + 1);
      // New keys ascend with the walk: the keys stay in value order while
      // each new value lands after every other.
      if (dictionary.KeysInValueOrder()) {
        btree::position after = hint;
        btree::btree_base::Next(after);
        if (!(after == index->end())) dictionary.SetKeysInValueOrder(false);
      }
    }
    has_previous = true;
    node_ids[row] = previous_key;
  }
}

}  // namespace

template <class T>
void Dictionary::Typed<T>::BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls,
                                    std::uint32_t threads, std::uint64_t* node_ids) {
  try {
    void* heap = heap_.get();
    const std::uint64_t t = threads == 0 ? 1 : threads;
    const std::uint64_t part_count = std::max<std::uint64_t>(1, std::min(t, n / kMinPartRows));
    const std::uint64_t part_rows = CeilDiv(n, part_count);
    // Local numbers are 32-bit.
    const std::uint64_t limit = std::min<std::uint64_t>(std::max(kMinPartDistinct, part_rows / 4), 0x7FFFFFFF);
    qor::vector<Part> parts{qor::allocator<Part>(heap)};
    parts.reserve(static_cast<std::size_t>(part_count));
    for (std::uint64_t first = 0; first < n; first += part_rows) {
      parts.emplace_back(heap);
      parts.back().begin = first;
      parts.back().end = std::min(n, first + part_rows);
    }
    std::atomic<bool> give_up{false};
    ForParts(parts, [&](Part& part) { CollectDistinct<T>(values, nulls, limit, heap, part, node_ids, give_up); });

    qor::vector<std::uint64_t> order{qor::allocator<std::uint64_t>(heap)};
    if (give_up.load()) {
      // Too many distinct values: sort the positions of all rows instead.
      parts.clear();
      if (nulls == nullptr) {
        order.resize(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), std::uint64_t{0});
      } else {
        order.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t row = 0; row < n; ++row) {
          if (!IsNull(nulls, row)) order.push_back(row);
        }
      }
      if (!order.empty()) SortAndWalk(*this, order, values, threads, node_ids);
      return;
    }

    // The distinct values of all parts, one after another, are sorted and
    // walked; every row then takes the key of its part's value.
    std::uint64_t distinct = 0;
    for (Part& part : parts) {
      part.first = distinct;
      distinct += part.seen.size();
    }
    if (distinct == 0) return;
    qor::vector<std::uint64_t> slots{qor::allocator<std::uint64_t>(heap)};
    slots.reserve(static_cast<std::size_t>(distinct));
    for (const Part& part : parts) {
      for (const Seen& s : part.seen) slots.push_back(s.slot);
    }
    order.resize(static_cast<std::size_t>(distinct));
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    qor::vector<std::uint64_t> keys(static_cast<std::size_t>(distinct), qor::allocator<std::uint64_t>(heap));
    SortAndWalk(*this, order, slots.data(), threads, keys.data());
    ForParts(parts, [&](Part& part) {
      const std::uint64_t* part_keys = keys.data() + part.first;
      for (std::uint64_t r = part.begin; r < part.end; ++r) {
        if (!IsNull(nulls, r)) node_ids[r] = part_keys[node_ids[r]];
      }
    });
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
