#pragma once
// The direct-indexed map of the "array" key-map kind: a small packed key is
// the index into a vector of 64-bit values, with a bitmap of the keys
// present. The value vector and the bitmap both span the largest key
// inserted plus one; values of absent keys stay 0. Keys iterate ascending.
// The end iterator's key is all ones, never a key.
//
// Not synchronised, as the hash map: insertions must not overlap other use.
#include <cstdint>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine::keys {

template <class Alloc = qor::allocator<void>>
class array_map {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  template <int IsConst>
  class base_iterator {
   public:
    base_iterator() = default;
    base_iterator(array_map* map, std::uint64_t key) noexcept : map_(map), key_(key) {}
    std::uint64_t key() const noexcept { return key_; }
    std::uint64_t& value() const noexcept { return map_->values_[key_]; }
    std::uint64_t* slot() const noexcept { return &map_->values_[key_]; }
    base_iterator& operator++() noexcept {
      key_ = map_->presence_.find_next(key_, map_->presence_.size());
      return *this;
    }
    bool operator==(const base_iterator& other) const noexcept {
      return map_ == other.map_ && key_ == other.key_;
    }
    const array_map* map() const noexcept { return map_; }

   private:
    array_map* map_ = nullptr;
    std::uint64_t key_ = npos;
  };
  using iterator = base_iterator<0>;
  using const_iterator = base_iterator<1>;

  // Room for expected values, none present (the presence words grow as
  // keys arrive).
  explicit array_map(void* heap = nullptr, std::uint64_t expected = 0)
      : values_(qor::allocator<std::uint64_t>(heap)), presence_(0, false, qor::allocator<void>(heap)) {
    values_.reserve(expected);
  }
  array_map(const array_map&) = delete;
  array_map& operator=(const array_map&) = delete;

  std::uint64_t size() const noexcept { return size_; }
  // The presence bit count: largest key inserted plus one.
  std::uint64_t extent() const noexcept { return presence_.size(); }
  const BaseDynamicBitmap& presence() const noexcept { return presence_; }
  // The value slots, one per key below extent(); meaningful where present.
  const std::uint64_t* values() const noexcept { return values_.data(); }

  iterator begin() noexcept { return iterator(this, presence_.find_first()); }
  iterator end() noexcept { return iterator(this, npos); }

  iterator find(std::uint64_t key) noexcept {
    return key < presence_.size() && presence_.test(key) ? iterator(this, key) : end();
  }

  std::pair<iterator, bool> insert(const std::pair<std::uint64_t, std::uint64_t>& entry) {
    const std::uint64_t key = entry.first;
    if (key >= presence_.size()) {
      if (key >= values_.capacity()) {
        const std::uint64_t grown = values_.capacity() + values_.capacity() / 2;
        values_.reserve(key + 1 > grown ? key + 1 : grown);
      }
      values_.resize(key + 1, 0);
      presence_.resize(key + 1);
    } else if (presence_.test(key)) {
      return {iterator(this, key), false};
    }
    values_[key] = entry.second;
    presence_.set(key);
    ++size_;
    return {iterator(this, key), true};
  }

  iterator insert_hint(iterator hint, const std::pair<std::uint64_t, std::uint64_t>& entry) {
    if (size_ != 0 && hint.map() == this && hint.key() != npos && hint.key() == entry.first) return hint;
    return insert(entry).first;
  }

 private:
  std::uint64_t size_ = 0;
  qor::vector<std::uint64_t> values_;
  BaseDynamicBitmap presence_;
};

}  // namespace qor::zo::engine::keys
