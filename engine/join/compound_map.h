#pragma once
// The compound key map of one star-join dimension joined on two or more
// column pairs: every distinct dimension key, each field already translated
// into the node id of the matching fact key column, under a dense compound
// id 0 .. Size() - 1. The fact side packs the node ids of its own key
// columns in the same layout and looks them up; the compound id then plays
// the part of a fact node id.
//
// The key layout is the one of grouping and ordering keys (key_layout.h):
// per pair a field wide enough for the keys of both columns, a null bit when
// either column holds nulls. The key-map kind follows from the key bits
// ("array" to "massive", with the analysis-log entry "CompoundMap::Create").
// A "massive" key holds max(key columns, ceil(key bits / 64)) words.
//
// A record with no map (kind 7) is what default construction and a move
// leave; typed access to a map of another kind raises 0x9020FFFF
// "CompoundMap: bad cast.". Maps never change once built, so any number of
// threads look keys up at once.
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/keys/agg_hasher.h"
#include "engine/keys/key_layout.h"
#include "engine/base/containers.h"
#include "engine/keys/array_map.h"
#include "engine/keys/hopscotch_map.h"

namespace qor::zo::engine {
class Context;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

inline constexpr std::uint8_t kNoCompoundMap = 7;
inline constexpr std::uint64_t kNoCompoundId = ~std::uint64_t{0};

struct CompoundKeyLayout {
  std::uint64_t num_key_bits = 0;
  std::uint64_t array_slots = 1;  // 2^bits, capped at 2^63
  std::uint64_t num_key_words = 1;
  keys::Layout bit_widths;
  keys::Layout bit_offsets;
  keys::Layout null_bits;  // all ones: the pair has no null bit
  // The words of a "massive" key: max(pairs, num_key_words).
  std::uint64_t MassiveWords() const noexcept {
    return bit_offsets.size() > num_key_words ? bit_offsets.size() : num_key_words;
  }
};

template <int Kind>
struct CompoundMapOf {
  using Key = typename keys::KeyOf<Kind>::type;
  using type = qor::hopscotch::hopscotch_map<Key, std::uint64_t, keys::AggHasher, std::equal_to<void>,
                                             qor::allocator<std::pair<const Key, std::uint64_t>>>;
  static constexpr std::uint64_t kBuckets = Kind == keys::kFixed320 ? 256 : 512;
};
template <>
struct CompoundMapOf<keys::kArray> {
  using Key = std::uint64_t;
  using type = keys::array_map<qor::allocator<void>>;
};
template <int Kind>
using CompoundMapType = typename CompoundMapOf<Kind>::type;

// The reservation of an "array" map: 2^20 slots at most (it grows on
// demand).
inline constexpr std::uint64_t kMaxArrayReserve = std::uint64_t{1} << 20;

[[noreturn]] void ThrowCompoundMapBadCast();

class CompoundMap {
 public:
  CompoundMap() noexcept = default;
  CompoundMap(CompoundMap&& other) noexcept;
  CompoundMap& operator=(CompoundMap&& other) noexcept;
  CompoundMap(const CompoundMap&) = delete;
  CompoundMap& operator=(const CompoundMap&) = delete;
  ~CompoundMap();

  // The layout and kind of the key of the pairs (dimension_columns[i],
  // fact_columns[i]), with an empty map.
  static CompoundMap Create(const Context& context, const qor::allocator<void>& allocator, const Relation& dimension,
                            const qor::vector<std::uint16_t>& dimension_columns, const Relation& fact,
                            const qor::vector<std::uint16_t>& fact_columns);
  // An empty map of kind (0 to 6) with the layout, on the allocator's heap.
  static CompoundMap Create(const qor::allocator<void>& allocator, CompoundKeyLayout layout, std::uint8_t kind);

  // 0 to 6, 7 without a map.
  std::uint8_t GetGroupingType() const noexcept { return kind_; }
  const CompoundKeyLayout& GetCompressParams() const noexcept { return layout_; }
  // The keys held; 0 without a map.
  std::uint64_t Size() const noexcept;
  void* heap() const noexcept { return heap_; }

  // The map as kind Kind; "CompoundMap: bad cast." for another kind.
  template <int Kind>
  CompoundMapType<Kind>& Get() const {
    if (kind_ != Kind) ThrowCompoundMapBadCast();
    return *static_cast<CompoundMapType<Kind>*>(map_);
  }
  // The compound id of a packed fact-side key, kNoCompoundId when absent
  // (the kind is the caller's to match).
  template <int Kind>
  std::uint64_t Find(const typename CompoundMapOf<Kind>::Key& key) const {
    auto& map = *static_cast<CompoundMapType<Kind>*>(map_);
    if constexpr (Kind == keys::kArray) {
      if (key >= map.extent() || !map.presence().test(key)) return kNoCompoundId;
      return map.values()[key];
    } else {
      const auto it = map.find(key, keys::AggHasher()(key));
      return it == map.end() ? kNoCompoundId : it.value();
    }
  }
  // The compound ids of n (at most 64) packed keys into ids: the keys'
  // buckets are fetched ahead of the lookups, so that the lookups of a block
  // wait for memory once rather than once each.
  template <int Kind>
  void FindBlock(const typename CompoundMapOf<Kind>::Key* keys, std::uint64_t n, std::uint64_t* ids) const {
    if constexpr (Kind == keys::kArray) {
      for (std::uint64_t i = 0; i < n; ++i) ids[i] = Find<Kind>(keys[i]);
    } else {
      auto& map = *static_cast<CompoundMapType<Kind>*>(map_);
      const std::uint64_t buckets = map.bucket_count();
      std::uint64_t hashes[64];
      for (std::uint64_t i = 0; i < n; ++i) {
        hashes[i] = keys::AggHasher()(keys[i]);
        if (buckets != 0) __builtin_prefetch(&map.bucket_at(hashes[i] & (buckets - 1)));
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto it = map.find(keys[i], hashes[i]);
        ids[i] = it == map.end() ? kNoCompoundId : it.value();
      }
    }
  }
  // Exchanges map, kind and layout.
  void Swap(CompoundMap& other) noexcept;
  // Adds the keys of source this map lacks, each with the next id (this
  // map's size before it): the smaller map merged into the larger keeps
  // dense ids. Both must be of one kind ("CompoundMap: bad cast.").
  void Merge(const CompoundMap& source);

 private:
  void Release() noexcept;

  void* heap_ = nullptr;
  void* map_ = nullptr;
  std::uint8_t kind_ = kNoCompoundMap;
  CompoundKeyLayout layout_;
};

// Calls f(std::integral_constant<int, kind>) for kind 0 to 6.
template <class F>
decltype(auto) VisitGroupingType(std::uint8_t kind, F&& f) {
  switch (kind) {
    case keys::kArray: return f(std::integral_constant<int, keys::kArray>{});
    case keys::kFixed64: return f(std::integral_constant<int, keys::kFixed64>{});
    case keys::kFixed128: return f(std::integral_constant<int, keys::kFixed128>{});
    case keys::kFixed192: return f(std::integral_constant<int, keys::kFixed192>{});
    case keys::kFixed256: return f(std::integral_constant<int, keys::kFixed256>{});
    case keys::kFixed320: return f(std::integral_constant<int, keys::kFixed320>{});
    case keys::kMassive: return f(std::integral_constant<int, keys::kMassive>{});
    default: ThrowCompoundMapBadCast();
  }
}

}  // namespace qor::zo::engine::join
