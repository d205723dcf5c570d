#pragma once
// LDATELib: the library's conversion object. It converts date, time,
// timestamp and interval texts to total seconds (a NUMBER) and back, and
// keeps the results in caches of its own (TBB concurrent hash maps), so that
// a value met again costs one hash lookup. One object may be used by many
// threads at once; construction, copying, assignment and destruction need
// exclusive use.
//
// Where the object's descriptions differ, the one that describes its state
// and copying holds: timestamp caches stop inserting at 1,600,000 entries and
// every other cache at 500,000; members 2, 3 and 16 keep a NUMBER with a
// fraction digit count; assigning an object to itself changes nothing.
//
// Caching rule of every cached member: look the key up (read lock on the
// entry); on a miss compute, then insert (write lock on the entry) while the
// cache holds fewer entries than its limit. Entries are never removed; a
// failed conversion is never cached; a result computed without checks is
// never cached (nor served from a cache).
#include <tbb/concurrent_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/lfclib.h"
#include "common/lstring.h"
#include "date/ldate_record.h"
#include "fclib/number.h"
#include "platform/export.h"

namespace tvdate {

inline constexpr std::size_t kCacheLimit = 500000;
inline constexpr std::size_t kTimestampCacheLimit = 1600000;
inline constexpr std::size_t kPrecisions = 7;  // a cache per precision 0..6

// h = h * 17 XOR b over the bytes b (signed 8-bit, widened), wrapping.
inline std::uint64_t FoldHash(const char* bytes, std::size_t n, std::uint64_t h = 0) {
  for (std::size_t i = 0; i < n; ++i) {
    h = h * 17u ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(bytes[i])));
  }
  return h;
}

struct TextKeyCompare {
  static std::size_t hash(const LString& key) { return FoldHash(key.data(), key.size()); }
  static bool equal(const LString& a, const LString& b) { return a == b; }
};

// A total-seconds value (its 28 bytes) with a format model.
struct NumberFormatKey {
  NUMBER number;
  LString format;
};

// The 28 bytes of the number and the format, each folded, added.
struct NumberFormatKeyCompare {
  static std::size_t hash(const NumberFormatKey& key) {
    return FoldHash(reinterpret_cast<const char*>(&key.number), sizeof key.number) +
           FoldHash(key.format.data(), key.format.size());
  }
  static bool equal(const NumberFormatKey& a, const NumberFormatKey& b) {
    return std::memcmp(&a.number, &b.number, sizeof a.number) == 0 && a.format == b.format;
  }
};

// A total-seconds value with the number of fraction digits it was read with.
struct NumberWithCount {
  NUMBER number;
  std::int32_t count;
};

using TextCache = tbb::concurrent_hash_map<LString, LString, TextKeyCompare>;
using TextNumberCache = tbb::concurrent_hash_map<LString, NUMBER, TextKeyCompare>;
using TextNumberCountCache = tbb::concurrent_hash_map<LString, NumberWithCount, TextKeyCompare>;
using NumberFormatCache = tbb::concurrent_hash_map<NumberFormatKey, LString, NumberFormatKeyCompare>;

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

class TV_EXPORT LDATELib {
 public:
  LDATELib();
  LDATELib(const LDATELib& other);
  ~LDATELib();
  LDATELib& operator=(const LDATELib& other);

  // True for the NULL text 0x19 and for the empty text.
  bool VarcharIsNullEx(const LString& text) const;

  // Dates.
  void DateTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& model, LString& out);
  void DateStr2TotalSecNum(const LString& text, NUMBER& out);
  void DateStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out);
  int DateStr2StrNoDelimiter(const LString& text, LString& out, bool noCheck);

  // LDATE records (ldatelib_record.cpp).
  int DateComp(const LDATE* a, const LDATE* b);
  bool DateIsNull(const LDATE* date);
  void DateNull(LDATE* date);
  void DateSub(LDATE* a, const LDATE* b);
  void CheckIntervalRange(const NUMBER& value);

  // Intervals.
  int IntervalStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out);
  void IntervalStr2TotalSecNum(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  void IntervalStr2TotalSecNumMaxPrecision(const LString& text, NUMBER& out);
  void IntervalTotalSecStr2Str(const LString& totalSecondsText, const LString& format, LString& out);

  // Timestamps and times (defined with their conversions).
  void TimestampTotalSecNum2StrWithFormatAndPrecision(const NUMBER& totalSeconds, const LString& format,
                                                      unsigned precision, LString& out);
  void TimeTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& format, LString& out);
  int TimestampStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out);
  int TimeStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER* out);
  void TimestampStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  int TimestampStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction);
  int TimestampStr2StrNoDelimiterWithPrecision(const LString& text, unsigned precision, bool allowLongFraction,
                                               LString& out, bool noCheck);
  int TimeStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction);
  void TimeStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  int TimeStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out);
  void StrIntervalToStrTotalSec(const LString& text, LString& out, int typeCode, unsigned precision);
  void TimeTotalSecStr2Str(const LString& totalSeconds, const LString& format, LString& out);

 private:
  friend struct LDATELibTestAccess;  // the tests look at cache sizes

  std::vector<tvdate::NumberFormatCache> TimestampFormatTextCache;   // 1
  tvdate::TextNumberCountCache TimestampFormatTotalSecCache;         // 2
  std::vector<tvdate::TextNumberCountCache> TimestampTotalSecCache;  // 3
  tvdate::TextCache DateNoDelimiterCache;                            // 4
  std::vector<tvdate::TextCache> TimestampNoDelimiterCache;          // 5
  tvdate::NumberFormatCache DateFormatTextCache;                     // 6
  tvdate::NumberFormatCache TimeFormatTextCache;                     // 7
  std::vector<tvdate::TextCache> TimeTotalSecStrCache;               // 8
  std::vector<tvdate::TextCache> IntervalTotalSecStrCache;           // 9
  std::vector<tvdate::TextCache> IntervalTextTotalSecCache;          // 10
  tvdate::TextCache IntervalTextCache;                               // 11
  std::vector<tvdate::TextCache> TimeTextTotalSecCache;              // 12
  tvdate::TextCache TimeTextCache;                                   // 13
  tvdate::TextNumberCache DateFormatTotalSecCache;                   // 14
  tvdate::TextNumberCache DateTotalSecCache;                         // 15
  std::vector<tvdate::TextNumberCountCache> TimeTotalSecCache;       // 16
  std::vector<tvdate::TextNumberCache> IntervalTotalSecCache;        // 17
  NUMBER IntervalMinTotalSec;                                        // 18: -3153600000
  NUMBER IntervalMaxTotalSec;                                        // 19: +3153600000
  LFCLib NumberClient;                                               // 20
};
