#pragma once
// Where a per-node-id outcome keeps each node id: at the node id itself
// while the dictionary's keys are dense (KeysDense), else at its rank among
// the entries' keys, so that the outcome and the walks that fill it follow
// the entries, not the largest key.
#include <algorithm>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/sparse_keys.h"
#include "engine/storage/dictionary.h"

namespace qor::zo::engine::filter {

class KeySlots {
 public:
  // SlotOf's answer for a key that is no entry's.
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  explicit KeySlots(const qor::allocator<char>& alloc) : keys_(qor::allocator<std::uint64_t>(alloc)) {}

  // Takes the layout of dictionary: dense, or its entries' keys ascending.
  void Build(const Dictionary& dictionary) {
    keys_.clear();
    bound_ = dictionary.KeyBound();
    sparse_ = !KeysDense(dictionary.Size(), bound_);
    if (!sparse_) return;
    keys_.reserve(static_cast<std::size_t>(dictionary.Size()));
    const DictionaryIterator end = dictionary.End();
    for (DictionaryIterator it = dictionary.Begin(); it != end; ++it) keys_.push_back(*it.GetKey());
    std::sort(keys_.begin(), keys_.end());
  }

  bool Sparse() const noexcept { return sparse_; }
  // The slots an outcome holds.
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

}  // namespace qor::zo::engine::filter
