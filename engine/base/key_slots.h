#pragma once
// Where a structure indexed by a dictionary's keys keeps each key: at the
// key itself while the keys are dense (KeysDense), else at its rank among
// the entries' keys, so that the structure and the walks that fill it
// follow the entries, not the largest key. A reader maps a node id to its
// slot only on the sparse form; a node id that is no entry's key has no
// slot (kNone).
#include <algorithm>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/sparse_keys.h"

namespace qor::zo::engine {

class KeySlots {
 public:
  // SlotOf's answer for a key that is no entry's.
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  explicit KeySlots(const qor::allocator<char>& alloc) : keys_(qor::allocator<std::uint64_t>(alloc)) {}

  // Takes the layout of entries keys below bound: dense, or, else, the keys
  // that for_each_key(add) hands to add (each entry's once, in any order),
  // ascending.
  template <class ForEachKey>
  void Build(std::uint64_t entries, std::uint64_t bound, ForEachKey&& for_each_key) {
    keys_.clear();
    bound_ = bound;
    sparse_ = !KeysDense(entries, bound);
    if (!sparse_) return;
    keys_.reserve(static_cast<std::size_t>(entries));
    for_each_key([this](std::uint64_t key) { keys_.push_back(key); });
    std::sort(keys_.begin(), keys_.end());
  }

  bool Sparse() const noexcept { return sparse_; }
  // The slots a structure holds.
  std::uint64_t Count() const noexcept { return sparse_ ? keys_.size() : bound_; }
  // The slot of node id key, or kNone when it is no entry's key (sparse).
  std::uint64_t SlotOf(std::uint64_t key) const noexcept {
    if (!sparse_) return key;
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    return it != keys_.end() && *it == key ? static_cast<std::uint64_t>(it - keys_.begin()) : kNone;
  }
  // The entries' keys ascending (sparse only).
  const std::uint64_t* Keys() const noexcept { return keys_.data(); }

 private:
  qor::vector<std::uint64_t> keys_;
  std::uint64_t bound_ = 0;
  bool sparse_ = false;
};

}  // namespace qor::zo::engine
