#pragma once
// The group maps of the aggregation workers, one type per key-map kind: the
// direct-indexed map of "array" (the packed key is the slot index) and the
// hopscotch maps of "fixed64" to "massive" (the packed key hashed with
// AggHasher). Every map holds packed key -> group id; a worker's group ids
// over all its maps run densely from 0.
//
// A worker owns its maps through a list of OwnedMap entries (the map object
// and the heap it lives on); an entry emptied by a move owns nothing. The
// list of an "array" worker always holds one map; a hash worker gains the
// maps that merges move into it, each key in exactly one of them.
//
// Factories: the array map reserves its slots (a hint, capped so that a
// wide boundary setting never reserves more than 2^20 slots up front); a
// hash map starts with 512 empty buckets (256 for "fixed320").
//
// Groups enumerate, for the result and the merges, map by map in list order:
// an array map by ascending key, a hash map by ascending bucket index.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "engine/keys/agg_hasher.h"
#include "engine/keys/array_map.h"
#include "engine/keys/hopscotch_map.h"
#include "engine/keys/key_layout.h"

namespace qor::zo::engine::agg {

using ArrayGroupMap = keys::array_map<qor::allocator<void>>;
template <class Key>
using HashGroupMap = qor::hopscotch::hopscotch_map<Key, std::uint64_t, keys::AggHasher, std::equal_to<void>,
                                                   qor::allocator<std::pair<const Key, std::uint64_t>>>;

// The keys of an array map walked piece by piece on the pool's threads
// (a merge's key pass, the result's rows): pieces of kKeyPieceKeys keys,
// taken where a map holds at least twice as many.
inline constexpr std::uint64_t kKeyPieceKeys = 16384;
constexpr bool WalksInKeyPieces(std::uint64_t keys) noexcept { return keys >= 2 * kKeyPieceKeys; }
inline std::uint64_t KeyPieces(std::uint64_t extent) noexcept { return (extent + kKeyPieceKeys - 1) / kKeyPieceKeys; }
// Where each piece's items start when piece p's keys [a, b) give count(a,
// b) of them in order: entry p, the total last.
template <class Count>
qor::vector<std::uint64_t> KeyPieceStarts(std::uint64_t extent, void* heap, const Count& count) {
  const std::uint64_t pieces = KeyPieces(extent);
  qor::vector<std::uint64_t> starts(pieces + 1, 0, qor::allocator<std::uint64_t>(heap));
  for (std::uint64_t p = 0; p < pieces; ++p) {
    starts[p + 1] = starts[p] + count(p * kKeyPieceKeys, std::min(extent, (p + 1) * kKeyPieceKeys));
  }
  return starts;
}
// piece(p, a, b) for each piece p of the keys [a, b) below extent, on the
// pool's threads.
template <class Piece>
void ForEachKeyPiece(std::uint64_t extent, const Piece& piece) {
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, KeyPieces(extent), 1), [&](const auto& range) {
    for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
      piece(p, p * kKeyPieceKeys, std::min(extent, (p + 1) * kKeyPieceKeys));
    }
  });
}

template <int Kind>
struct GroupMapOf {
  using type = HashGroupMap<typename keys::KeyOf<Kind>::type>;
  static constexpr std::uint64_t kBuckets = Kind == keys::kFixed320 ? 256 : 512;
};
template <>
struct GroupMapOf<keys::kArray> {
  using type = ArrayGroupMap;
};
template <int Kind>
using GroupMap = typename GroupMapOf<Kind>::type;

inline constexpr std::uint64_t kMaxArrayReserve = std::uint64_t{1} << 20;

// A map object on a heap, destroyed and freed on that heap.
template <class Map>
class OwnedMap {
 public:
  OwnedMap() = default;
  OwnedMap(void* heap, Map* map) noexcept : heap_(heap), map_(map) {}
  OwnedMap(OwnedMap&& other) noexcept : heap_(other.heap_), map_(std::exchange(other.map_, nullptr)) {}
  OwnedMap& operator=(OwnedMap&& other) noexcept {
    if (this != &other) {
      Reset();
      heap_ = other.heap_;
      map_ = std::exchange(other.map_, nullptr);
    }
    return *this;
  }
  ~OwnedMap() { Reset(); }

  Map* get() const noexcept { return map_; }
  Map* operator->() const noexcept { return map_; }
  Map& operator*() const noexcept { return *map_; }
  explicit operator bool() const noexcept { return map_ != nullptr; }

 private:
  void Reset() noexcept {
    if (map_ == nullptr) return;
    map_->~Map();
    qor::allocator<Map>(heap_).deallocate(map_, 1);
    map_ = nullptr;
  }

  void* heap_ = nullptr;
  Map* map_ = nullptr;
};

template <class Map>
using MapList = qor::vector<OwnedMap<Map>>;

// A fresh, empty map of the kind on heap.
template <int Kind>
OwnedMap<GroupMap<Kind>> MakeGroupMap(std::uint64_t array_slots, void* heap) {
  using Map = GroupMap<Kind>;
  qor::allocator<Map> alloc(heap);
  Map* raw = alloc.allocate(1);
  try {
    if constexpr (Kind == keys::kArray) {
      new (raw) Map(heap, std::min(array_slots, kMaxArrayReserve));
    } else {
      new (raw) Map(heap, GroupMapOf<Kind>::kBuckets);
    }
  } catch (...) {
    alloc.deallocate(raw, 1);
    throw;
  }
  return OwnedMap<Map>(alloc.heap(), raw);
}

// The group count of a list: the sum of its maps' key counts.
template <class Map>
std::uint64_t GroupCount(const MapList<Map>& maps) noexcept {
  std::uint64_t n = 0;
  for (const auto& m : maps) n += m ? m->size() : 0;
  return n;
}

// f(key, group id) for every group in enumeration order.
template <class Map, class F>
void ForEachGroup(const MapList<Map>& maps, F&& f) {
  for (const auto& m : maps) {
    if (!m) continue;
    for (auto it = m->begin(); !(it == m->end()); ++it) f(it.key(), it.value());
  }
}

}  // namespace qor::zo::engine::agg
