#pragma once
// The engine's hash map from a packed key (one to five 64-bit words or a
// word vector) to one 64-bit value: open addressing over one power-of-two
// bucket array, every entry within 32 buckets after its home bucket (the
// hash's low bits), the home keeping a 32-bit bitmap of those buckets.
//
// The caller supplies every key's hash (AggHasher) and equal keys must come
// with equal hashes; the map stores the full hash, so growth neither hashes
// nor compares keys. Erase frees a bucket in place; no shrink. An insertion that adds an entry
// may move others, so iterators taken before it are stale; one that finds
// its key changes nothing. A lookup compares at most 32 keys. The probe for
// an empty bucket stops after 256 buckets; the table then doubles.
//
// At most 32 keys of one full hash fit a neighbourhood at any size. The
// 33rd is refused with 0x9020FFFF "too many keys with one hash." instead of
// doubling the table until memory runs out.
//
// Not synchronised: an insertion must not overlap any other use; finds and
// iteration may run on many threads while nobody inserts, also while others
// write mapped values through iterators (those writers guard themselves).
#include <bit>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/keys/agg_hasher.h"
#include "engine/base/error_codes.h"
#include "engine/base/containers.h"
#include "support/exception/exception.h"

namespace qor::hopscotch {

template <class Key, class T, class Hash, class KeyEqual, class Alloc>
struct map_params {
  using key_type = Key;
  using mapped_type = T;
};

template <class Key>
struct bucket {
  std::uint8_t occupied = 0;
  std::uint8_t offset = 0;
  std::uint32_t hop = 0;
  std::uint64_t hash = 0;
  Key key{};
  std::uint64_t value = 0;
};

template <class Params, int IsConst>
class hash_table_iterator {
 public:
  using key_type = typename Params::key_type;
  using bucket_type = bucket<key_type>;

  hash_table_iterator() = default;
  hash_table_iterator(std::uint64_t index, bucket_type* buckets, std::uint64_t count) noexcept
      : index_(index), buckets_(buckets), count_(count) {}

  const key_type& key() const noexcept { return buckets_[index_].key; }
  std::uint64_t& value() const noexcept { return buckets_[index_].value; }
  std::uint64_t index() const noexcept { return index_; }
  std::uint64_t bucket_count() const noexcept { return count_; }
  // The mapped value's slot, for writers that publish it atomically.
  std::uint64_t* slot() const noexcept { return &buckets_[index_].value; }

  hash_table_iterator& operator++() noexcept {
    while (++index_ < count_ && !buckets_[index_].occupied) {
    }
    return *this;
  }
  bool operator==(const hash_table_iterator& other) const noexcept {
    return index_ == other.index_ && buckets_ == other.buckets_ && count_ == other.count_;
  }

 private:
  std::uint64_t index_ = 0;
  bucket_type* buckets_ = nullptr;
  std::uint64_t count_ = 0;
};

namespace detail {

inline constexpr std::uint64_t kNeighbourhood = 32;
inline constexpr std::uint64_t kMaxProbe = 256;

// Finds room for an entry of the given hash in buckets b (count a power of
// two): probes for an empty bucket, displaces entries towards it until it
// lies within the home's neighbourhood, and marks it occupied (offset, hash,
// home bit). move(to, from) moves an entry's payload. Returns count when the
// table must grow.
template <class B, class Move>
std::uint64_t Place(B* b, std::uint64_t count, std::uint64_t hash, Move&& move) {
  const std::uint64_t mask = count - 1;
  const std::uint64_t home = hash & mask;
  const std::uint64_t probes = count < kMaxProbe ? count : kMaxProbe;
  std::uint64_t d = 0;
  while (d < probes && b[(home + d) & mask].occupied) ++d;
  if (d == probes) return count;
  while (d >= kNeighbourhood) {
    const std::uint64_t empty = (home + d) & mask;
    bool moved = false;
    for (std::uint64_t back = kNeighbourhood - 1; back >= 1; --back) {
      const std::uint64_t c = (empty - back) & mask;
      const std::uint32_t hop = b[c].hop;
      if (hop == 0) continue;
      const std::uint64_t low = static_cast<std::uint64_t>(std::countr_zero(hop));
      if (low > back) continue;
      const std::uint64_t from = (c + low) & mask;
      move(b[empty], b[from]);
      b[empty].occupied = 1;
      b[empty].offset = static_cast<std::uint8_t>(back);
      b[empty].hash = b[from].hash;
      b[c].hop = (hop | (std::uint32_t{1} << back)) & ~(std::uint32_t{1} << low);
      b[from].occupied = 0;
      d -= back - low;
      moved = true;
      break;
    }
    if (!moved) return count;
  }
  const std::uint64_t at = (home + d) & mask;
  b[at].occupied = 1;
  b[at].offset = static_cast<std::uint8_t>(d);
  b[at].hash = hash;
  b[home].hop |= std::uint32_t{1} << d;
  return at;
}

}  // namespace detail

template <class Key, class T = std::uint64_t, class Hash = zo::engine::keys::AggHasher,
          class KeyEqual = std::equal_to<void>, class Alloc = qor::allocator<std::pair<const Key, std::uint64_t>>>
class hopscotch_map {
 public:
  using params = map_params<Key, T, Hash, KeyEqual, Alloc>;
  using bucket_type = bucket<Key>;
  using iterator = hash_table_iterator<params, 0>;
  using const_iterator = hash_table_iterator<params, 1>;
  using value_type = std::pair<const Key, std::uint64_t>;

  // bucket_count: 0, or a power of two of at least 8.
  explicit hopscotch_map(void* heap = nullptr, std::uint64_t bucket_count = 0)
      : buckets_(bucket_count, qor::allocator<bucket_type>(heap)) {}
  hopscotch_map(const hopscotch_map&) = delete;
  hopscotch_map& operator=(const hopscotch_map&) = delete;

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t bucket_count() const noexcept { return buckets_.size(); }
  void* heap() const noexcept { return buckets_.get_allocator().heap(); }

  iterator begin() noexcept {
    iterator it(0, buckets_.data(), buckets_.size());
    if (!buckets_.empty() && !buckets_[0].occupied) ++it;
    return it;
  }
  iterator end() noexcept { return iterator(buckets_.size(), buckets_.data(), buckets_.size()); }
  // The i-th bucket (occupied or not), for callers that walk the array.
  const bucket_type& bucket_at(std::uint64_t i) const noexcept { return buckets_[i]; }
  // Asks for the home bucket of hash ahead of an insertion or a lookup, so
  // that the misses of several keys overlap. Nothing else changes.
  void prefetch(std::uint64_t hash) const noexcept {
    if (!buckets_.empty()) __builtin_prefetch(&buckets_[hash & (buckets_.size() - 1)]);
  }

  iterator find(const Key& key, std::uint64_t hash) noexcept {
    const std::uint64_t at = Locate(key, hash);
    return at == npos ? end() : iterator(at, buckets_.data(), buckets_.size());
  }

  std::pair<iterator, bool> insert(const value_type& entry, std::uint64_t hash) {
    if (size_ != 0 && !buckets_.empty()) {
      const std::uint64_t at = Locate(entry.first, hash);
      if (at != npos) return {iterator(at, buckets_.data(), buckets_.size()), false};
    }
    if (buckets_.empty()) rehash(8);
    for (;;) {
      const std::uint64_t count = buckets_.size();
      const std::uint64_t at = detail::Place(buckets_.data(), count, hash, [](bucket_type& to, bucket_type& from) {
        to.key = std::move(from.key);
        to.value = from.value;
      });
      if (at != count) {
        bucket_type& b = buckets_[at];
        b.key = entry.first;  // a vector key is copied on its own heap
        b.value = entry.second;
        ++size_;
        return {iterator(at, buckets_.data(), count), true};
      }
      ThrowIfNeighbourhoodOfOneHash(hash);
      rehash(count * 2);
    }
  }

  iterator insert_hint(iterator hint, const value_type& entry, std::uint64_t hash) {
    if (size_ != 0 && !(hint == end()) && KeyEqual()(hint.key(), entry.first)) return hint;
    return insert(entry, hash).first;
  }

  // Removes the entry at it and returns the next occupied position (end
  // when none); a position that is not an occupied bucket of this map
  // changes nothing and gives end. The bucket's key is reset, which frees a
  // vector key's words.
  iterator erase(iterator it) {
    const std::uint64_t i = it.index();
    if (!(it == iterator(i, buckets_.data(), buckets_.size())) || i >= buckets_.size() || !buckets_[i].occupied) {
      return end();
    }
    bucket_type& b = buckets_[i];
    const std::uint64_t mask = buckets_.size() - 1;
    buckets_[(i - b.offset) & mask].hop &= ~(std::uint32_t{1} << b.offset);
    b.occupied = 0;
    b.offset = 0;
    b.hash = 0;
    if constexpr (requires(Key& k) { k.shrink_to_fit(); }) {
      b.key.clear();
      b.key.shrink_to_fit();
    } else {
      b.key = Key{};
    }
    b.value = 0;
    --size_;
    iterator next(i, buckets_.data(), buckets_.size());
    ++next;
    return next;
  }

  // Grows to the smallest power of two not below max(count, 8), re-placing
  // every entry by its stored hash; doubles again while one cannot be
  // placed. On failure the map is unchanged.
  void rehash(std::uint64_t count) {
    std::uint64_t n = 8;
    while (n < count) n *= 2;
    struct Meta {
      std::uint8_t occupied = 0;
      std::uint8_t offset = 0;
      std::uint32_t hop = 0;
      std::uint64_t hash = 0;
      std::uint64_t source = 0;
    };
    qor::vector<Meta> meta{qor::allocator<Meta>(heap())};
    for (bool placed = false; !placed;) {
      meta.assign(n, Meta{});
      placed = true;
      for (std::uint64_t i = 0; i < buckets_.size() && placed; ++i) {
        if (!buckets_[i].occupied) continue;
        const std::uint64_t at = detail::Place(meta.data(), n, buckets_[i].hash,
                                               [](Meta& to, Meta& from) { to.source = from.source; });
        if (at == n) {
          placed = false;
          n *= 2;
        } else {
          meta[at].source = i;
        }
      }
    }
    qor::vector<bucket_type> fresh(n, qor::allocator<bucket_type>(heap()));
    for (std::uint64_t j = 0; j < n; ++j) {
      const Meta& m = meta[j];
      bucket_type& b = fresh[j];
      b.hop = m.hop;
      if (!m.occupied) continue;
      bucket_type& old = buckets_[m.source];
      b.occupied = 1;
      b.offset = m.offset;
      b.hash = m.hash;
      b.key = std::move(old.key);
      b.value = old.value;
    }
    buckets_.swap(fresh);
  }

 private:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  std::uint64_t Locate(const Key& key, std::uint64_t hash) const noexcept {
    if (size_ == 0 || buckets_.empty()) return npos;
    const std::uint64_t mask = buckets_.size() - 1;
    const std::uint64_t home = hash & mask;
    for (std::uint32_t hop = buckets_[home].hop; hop != 0; hop &= hop - 1) {
      const std::uint64_t at = (home + static_cast<std::uint64_t>(std::countr_zero(hop))) & mask;
      if (KeyEqual()(buckets_[at].key, key)) return at;
    }
    return npos;
  }

  void ThrowIfNeighbourhoodOfOneHash(std::uint64_t hash) const {
    const std::uint64_t mask = buckets_.size() - 1;
    const std::uint64_t home = hash & mask;
    const std::uint32_t hop = buckets_[home].hop;
    if (hop != 0xFFFFFFFFu) return;
    for (std::uint64_t k = 0; k < detail::kNeighbourhood; ++k) {
      if (buckets_[(home + k) & mask].hash != hash) return;
    }
    throw zo::Exception(zo::error::kBadState, "too many keys with one hash.");
  }

  qor::vector<bucket_type> buckets_;
  std::uint64_t size_ = 0;
};

}  // namespace qor::hopscotch
