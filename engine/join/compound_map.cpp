/*
 * Creates, moves, merges and destroys a key map whose concrete type is picked at run time and held
 * as an untyped pointer next to a kind number. The kind is what tells which type the pointer
 * refers to, so the code switches on it to reach the typed map. The Create that takes relations
 * works out the layout and kind, then hands both to the other Create, which allocates. Release
 * undoes that allocation and needs the same heap and kind. Merge takes the destination's size as
 * the next id, so it relies on ids being dense.
 */
#include "engine/join/compound_map.h"

#include <algorithm>
#include <new>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::join {

void ThrowCompoundMapBadCast() { throw Exception(error::kBadState, "CompoundMap: bad cast."); }

namespace {

template <int Kind>
void* NewMap(void* heap, const CompoundKeyLayout& layout) {
  using Map = CompoundMapType<Kind>;
  qor::allocator<Map> alloc(heap);
  Map* map = alloc.allocate(1);
  try {
    if constexpr (Kind == keys::kArray) {
      // A 12-bit key reserves 4096 slots, a 30-bit key only the capped 2^20.
      new (map) Map(alloc.heap(), std::min(layout.array_slots, kMaxArrayReserve));
    } else {
      new (map) Map(alloc.heap(), CompoundMapOf<Kind>::kBuckets);
    }
  } catch (...) {
    // The constructor threw, so no Map exists to destroy and only its raw memory goes back.
    alloc.deallocate(map, 1);
    throw;
  }
  return map;
}

// Kind must be the one NewMap was called with, since it selects both the destructor and the size
// given back.
template <int Kind>
void DeleteMap(void* heap, void* raw) noexcept {
  using Map = CompoundMapType<Kind>;
  Map* map = static_cast<Map*>(raw);
  map->~Map();
  qor::allocator<Map>(heap).deallocate(map, 1);
}

// Every key of source the destination lacks, in the source's storage order
// (ascending keys, or bucket order), gets the destination's size as its id.
template <int Kind>
void MergeInto(CompoundMapType<Kind>& destination, CompoundMapType<Kind>& source) {
  auto hint = destination.begin();
  for (auto it = source.begin(); !(it == source.end()); ++it) {
    // The size is read before the insert, and the source's own ids are dropped. With 3 keys in the
    // destination and source keys A (already present), B, C: A keeps its old id and the size stays
    // 3, then B gets 3 and C gets 4.
    const std::pair<const typename CompoundMapOf<Kind>::Key, std::uint64_t> entry{it.key(), destination.size()};
    if constexpr (Kind == keys::kArray) {
      hint = destination.insert_hint(hint, entry);
    } else {
      // This must be the same hasher that Find uses, or merged keys would not be found.
      hint = destination.insert_hint(hint, entry, keys::AggHasher()(entry.first));
    }
  }
}

}  // namespace

// The source is left with a null map and kind 7, so its destructor frees nothing.
CompoundMap::CompoundMap(CompoundMap&& other) noexcept
    : heap_(other.heap_),
      map_(std::exchange(other.map_, nullptr)),
      kind_(std::exchange(other.kind_, kNoCompoundMap)),
      layout_(std::move(other.layout_)) {}

CompoundMap& CompoundMap::operator=(CompoundMap&& other) noexcept {
  if (this != &other) {
    // Must run before heap_ is overwritten, because the old map is returned to the old heap.
    Release();
    heap_ = other.heap_;
    map_ = std::exchange(other.map_, nullptr);
    kind_ = std::exchange(other.kind_, kNoCompoundMap);
    layout_ = std::move(other.layout_);
  }
  return *this;
}

CompoundMap::~CompoundMap() { Release(); }

void CompoundMap::Release() noexcept {
  if (map_ != nullptr) {
    switch (kind_) {
      case keys::kArray: DeleteMap<keys::kArray>(heap_, map_); break;
      case keys::kFixed64: DeleteMap<keys::kFixed64>(heap_, map_); break;
      case keys::kFixed128: DeleteMap<keys::kFixed128>(heap_, map_); break;
      case keys::kFixed192: DeleteMap<keys::kFixed192>(heap_, map_); break;
      case keys::kFixed256: DeleteMap<keys::kFixed256>(heap_, map_); break;
      case keys::kFixed320: DeleteMap<keys::kFixed320>(heap_, map_); break;
      // Only kMassive gets here: Create sets a map only for kinds that VisitGroupingType accepts.
      default: DeleteMap<keys::kMassive>(heap_, map_); break;
    }
  }
  map_ = nullptr;
  kind_ = kNoCompoundMap;
}

CompoundMap CompoundMap::Create(const Context& context, const qor::allocator<void>& allocator,
                                const Relation& dimension, const qor::vector<std::uint16_t>& dimension_columns,
                                const Relation& fact, const qor::vector<std::uint16_t>& fact_columns) {
  try {
    CompoundKeyLayout layout;
    layout.bit_widths = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
    layout.bit_offsets = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
    layout.null_bits = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
    layout.num_key_bits = keys::GetCompressParams(
        dimension_columns.size(), layout.bit_widths, layout.bit_offsets, layout.null_bits,
        [&](std::size_t i) {
          return std::max(keys::GetBitWidth(dimension, dimension_columns, i), keys::GetBitWidth(fact, fact_columns, i));
        },
        [&](std::size_t i) {
          return dimension.HasNullValue(dimension_columns[i]) || fact.HasNullValue(fact_columns[i]);
        });
    layout.num_key_words = keys::KeyWords(layout.num_key_bits);
    // Shifting a 64-bit value by 64 or more is undefined, hence the cap: 10 bits give 1024 slots,
    // 63 or more give 2^63.
    layout.array_slots = layout.num_key_bits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << layout.num_key_bits;
    const std::uint8_t kind = keys::GetGroupingType(context, layout.num_key_bits, "CompoundMap::Create");
    return Create(allocator, std::move(layout), kind);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::CompoundMap::Create");
  }
}

CompoundMap CompoundMap::Create(const qor::allocator<void>& allocator, CompoundKeyLayout layout, std::uint8_t kind) {
  try {
    CompoundMap map;
    map.heap_ = allocator.heap();
    map.map_ = VisitGroupingType(
        kind, [&]<int Kind>(std::integral_constant<int, Kind>) { return NewMap<Kind>(map.heap_, layout); });
    // Set only after the allocation succeeded; if NewMap throws, map still has a null pointer and
    // kind 7, and its destructor does nothing. The layout is moved last because NewMap reads it.
    map.kind_ = kind;
    map.layout_ = std::move(layout);
    return map;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::CompoundMap::Create");
  }
}

// Switches directly because VisitGroupingType throws on an unknown kind, which would terminate the
// program in a noexcept method.
std::uint64_t CompoundMap::Size() const noexcept {
  if (map_ == nullptr) return 0;
  switch (kind_) {
    case keys::kArray: return static_cast<CompoundMapType<keys::kArray>*>(map_)->size();
    case keys::kFixed64: return static_cast<CompoundMapType<keys::kFixed64>*>(map_)->size();
    case keys::kFixed128: return static_cast<CompoundMapType<keys::kFixed128>*>(map_)->size();
    case keys::kFixed192: return static_cast<CompoundMapType<keys::kFixed192>*>(map_)->size();
    case keys::kFixed256: return static_cast<CompoundMapType<keys::kFixed256>*>(map_)->size();
    case keys::kFixed320: return static_cast<CompoundMapType<keys::kFixed320>*>(map_)->size();
    case keys::kMassive: return static_cast<CompoundMapType<keys::kMassive>*>(map_)->size();
    default: return 0;
  }
}

void CompoundMap::Swap(CompoundMap& other) noexcept {
  // The heap has to travel with the map, which is later freed on it.
  std::swap(heap_, other.heap_);
  std::swap(map_, other.map_);
  std::swap(kind_, other.kind_);
  std::swap(layout_, other.layout_);
}

void CompoundMap::Merge(const CompoundMap& source) {
  try {
    // Two records without a map pass this test, but VisitGroupingType then raises the same error
    // for kind 7.
    if (source.kind_ != kind_) ThrowCompoundMapBadCast();
    VisitGroupingType(
        kind_, [&]<int Kind>(std::integral_constant<int, Kind>) { MergeInto<Kind>(Get<Kind>(), source.Get<Kind>()); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::Merge");
  }
}

}  // namespace qor::zo::engine::join
