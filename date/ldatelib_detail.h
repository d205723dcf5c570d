#pragma once
// The date library's own side of LDATELib: the cache limits and the caching
// rule, and the object's decimal client.
#include <cstddef>
#include <new>
#include <type_traits>

#include "common/lfclib.h"
#include "date/ldatelib.h"

namespace tvdate {

inline constexpr std::size_t kCacheLimit = 500000;
inline constexpr std::size_t kTimestampCacheLimit = 1600000;
inline constexpr std::size_t kPrecisions = 7;  // a cache per precision 0..6

// True and value set when key is cached.
template <class Map, class Key, class Value>
bool CacheFind(const Map& map, const Key& key, Value& value) {
  typename Map::const_accessor entry;
  if (!map.find(entry, key)) return false;
  value = entry->second;
  return true;
}

// Stores value under key while map holds fewer than limit entries.
template <class Map, class Key, class Value>
void CacheStore(Map& map, const Key& key, const Value& value, std::size_t limit) {
  if (map.size() >= limit) return;
  typename Map::accessor entry;
  map.insert(entry, key);
  entry->second = value;
}

}  // namespace tvdate

// The object's decimal client, kept in the object's NumberClient bytes.
// LFCLib copies as bytes and needs no destruction, so the bytes are copied
// with the object and need no destructor.
struct LDATELibAccess {
  static_assert(sizeof(LFCLib) == tvdate::kNumberClientBytes && alignof(LFCLib) <= alignof(void*),
                "LDATELib::NumberClient holds an LFCLib");
  static_assert(std::is_trivially_copyable_v<LFCLib> && std::is_trivially_destructible_v<LFCLib>,
                "LDATELib copies its LFCLib as bytes");
  static LFCLib& NumberClient(LDATELib& d) { return *std::launder(reinterpret_cast<LFCLib*>(d.NumberClient)); }
  // Constructs the client (it loads and binds TVFCLib; throws LException*).
  static void MakeNumberClient(LDATELib& d) { new (d.NumberClient) LFCLib(); }

  // Read-only views of the caches and bounds, for code that watches them
  // (the library's tests).
#define TVDATE_LDATELIB_VIEW(member) \
  static const auto& member(const LDATELib& d) { return d.member; }
  TVDATE_LDATELIB_VIEW(TimestampFormatTextCache)
  TVDATE_LDATELIB_VIEW(TimestampFormatTotalSecCache)
  TVDATE_LDATELIB_VIEW(TimestampTotalSecCache)
  TVDATE_LDATELIB_VIEW(TimestampNoDelimiterCache)
  TVDATE_LDATELIB_VIEW(DateNoDelimiterCache)
  TVDATE_LDATELIB_VIEW(DateFormatTextCache)
  TVDATE_LDATELIB_VIEW(TimeTotalSecStrCache)
  TVDATE_LDATELIB_VIEW(IntervalTotalSecStrCache)
  TVDATE_LDATELIB_VIEW(IntervalTextTotalSecCache)
  TVDATE_LDATELIB_VIEW(IntervalTextCache)
  TVDATE_LDATELIB_VIEW(TimeTextTotalSecCache)
  TVDATE_LDATELIB_VIEW(TimeTextCache)
  TVDATE_LDATELIB_VIEW(TimeFormatTextCache)
  TVDATE_LDATELIB_VIEW(DateFormatTotalSecCache)
  TVDATE_LDATELIB_VIEW(DateTotalSecCache)
  TVDATE_LDATELIB_VIEW(TimeTotalSecCache)
  TVDATE_LDATELIB_VIEW(IntervalTotalSecCache)
  TVDATE_LDATELIB_VIEW(IntervalMinTotalSec)
  TVDATE_LDATELIB_VIEW(IntervalMaxTotalSec)
#undef TVDATE_LDATELIB_VIEW
};

namespace tvdate {

inline LFCLib& ClientOf(LDATELib& d) { return LDATELibAccess::NumberClient(d); }

}  // namespace tvdate
