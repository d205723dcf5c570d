#pragma once
// Structures indexed by a dictionary's keys: a slot per key below the key
// bound while that stays within a few slots per entry (the common case,
// and the fastest to read), else the entries themselves sorted by key, so
// that memory follows the entries, not the largest key.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/base/containers.h"

namespace qor::zo::engine {

// Whether a structure of one slot per key below bound, for entries keys in
// use, stays within kDenseSlotsPerEntry slots per entry plus kDenseSlack.
inline constexpr std::uint64_t kDenseSlotsPerEntry = 4;
inline constexpr std::uint64_t kDenseSlack = 1024;
constexpr bool KeysDense(std::uint64_t entries, std::uint64_t bound) noexcept {
  // bound <= entries * kDenseSlotsPerEntry + kDenseSlack, without overflow.
  return bound <= kDenseSlack || (bound - kDenseSlack - 1) / kDenseSlotsPerEntry < entries;
}

// The key bound a structure of one slot per key may take: bound while the
// keys are dense, else 0 (none: such a structure then holds every key in
// its sparse part).
constexpr std::uint64_t DenseKeyBound(std::uint64_t entries, std::uint64_t bound) noexcept {
  return KeysDense(entries, bound) ? bound : 0;
}

// Key -> value pairs sorted by key: the form of a map by key whose keys are
// not dense. Add the pairs in any order, then Finish before the first Find.
template <class V>
class SortedKeyMap {
 public:
  explicit SortedKeyMap(const qor::allocator<char>& alloc) : pairs_(qor::allocator<Pair>(alloc)) {}

  void Reserve(std::uint64_t n) { pairs_.reserve(static_cast<std::size_t>(n)); }
  void Add(std::uint64_t key, V value) { pairs_.push_back({key, std::move(value)}); }
  // Sorts the pairs; false when a key repeats.
  bool Finish() {
    std::sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) { return a.key < b.key; });
    return std::adjacent_find(pairs_.begin(), pairs_.end(),
                              [](const Pair& a, const Pair& b) { return a.key == b.key; }) == pairs_.end();
  }
  // The value of key, or null.
  const V* Find(std::uint64_t key) const noexcept {
    const auto it =
        std::lower_bound(pairs_.begin(), pairs_.end(), key, [](const Pair& p, std::uint64_t k) { return p.key < k; });
    return it != pairs_.end() && it->key == key ? &it->value : nullptr;
  }

 private:
  struct Pair {
    std::uint64_t key;
    V value;
  };
  qor::vector<Pair> pairs_;
};

}  // namespace qor::zo::engine
