#pragma once
// LDATELib: the library's conversion object. It converts date, time,
// timestamp and interval texts to total seconds (a NUMBER, seconds since
// 0001-01-01 00:00:00 with the microseconds as decimals) and back, and keeps
// the results in caches of its own (TBB concurrent hash maps), so that a
// value met again costs one hash lookup. Conventions of the whole library
// (texts, NULL, errors): date/tvdate.h.
//
// Threads: one object may be used by many threads at once, for every member
// below but construction, copying, assignment and destruction, which need
// exclusive use.
//
// Caching rule of every cached member: look the key up (read lock on the
// entry); on a miss compute, then insert (write lock on the entry) while the
// cache holds fewer entries than its limit (1,600,000 for the timestamp
// caches, 500,000 for the others; a full cache is only read). Entries are
// never removed, so an object's memory grows with the distinct values it
// met, up to the limits; a failed conversion is never cached; a result
// computed without checks (noCheck) is never cached nor served from a cache.
// Assigning an object to itself changes nothing.
//
// Errors: the members throw LException* ("TVDATE::" trails and the member's
// own "LDATELib::" name appended), except those returning int, which answer
// a negative code for a text they cannot read (and still throw for a
// memory failure). A NULL text ("\x19") gives a NULL NUMBER (state
// NUM_STATE_NULL) and a NULL NUMBER the NULL text, where a member reads
// one; the empty text is refused (0x80006001) by the readers to a NUMBER.
#include <tbb/concurrent_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/lstring.h"
#include "date/ldate_record.h"
#include "fclib/number.h"
#include "platform/export.h"

// The types of LDATELib's private members (its layout); not for other use.
namespace tvdate {

// The bytes of LDATELib's own decimal client (an LFCLib of the common
// library, which the date library keeps to itself).
inline constexpr std::size_t kNumberClientBytes = 256;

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

}  // namespace tvdate

class TV_EXPORT LDATELib {
 public:
  // Loads libTVFCLib.so.1 for the object's own decimal client (an already
  // loaded library is only taken); throws LException* 0x9010FFFF
  // "loadlibrary failed...." when it cannot.
  LDATELib();
  // Copies every cache entry by entry; the copy shares the loaded library.
  LDATELib(const LDATELib& other);
  ~LDATELib();
  LDATELib& operator=(const LDATELib& other);

  // True for the NULL text 0x19 and for the empty text.
  bool VarcharIsNullEx(const LString& text) const;

  // Dates. A date text is any the literal reader DATE_ChartoDate accepts
  // (date/date_literal.h); a model as in date/date_format.h.
  // out = the date part of totalSeconds in the model (the fraction of the
  // second is not carried: FF writes zeros). A model error throws code
  // 0x80006000 with the message "DATE_DatetoChar:date format error.".
  void DateTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& model, LString& out);
  // out = the total seconds of a date text (midnight).
  void DateStr2TotalSecNum(const LString& text, NUMBER& out);
  // out = the total seconds of a text written in a date format model.
  void DateStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out);
  // out = the undelimited text "[-]YYYYMMDD000000" of a date text; 0, or a
  // negative code (out unchanged). noCheck: the delimiters are removed by
  // position (DATE_ChartoDateNoCheckDelDelimit), unchecked.
  int DateStr2StrNoDelimiter(const LString& text, LString& out, bool noCheck);

  // LDATE records (total-seconds NUMBERs, date/ldate_record.h). Null
  // pointers throw 0x8000B006, except in DateIsNull (false).
  // -1, 0 or 1 as a < b, a == b, a > b (the decimal comparison: NULL and
  // special values compare as zero).
  int DateComp(const LDATE* a, const LDATE* b);
  bool DateIsNull(const LDATE* date);
  void DateNull(LDATE* date);
  // *a -= *b (NULL and special operands propagate, special first).
  void DateSub(LDATE* a, const LDATE* b);
  // Throws 0x80006005 "invalid intervarl range." beyond +-3153600000 s.
  void CheckIntervalRange(const NUMBER& value);

  // Intervals ("[-]D HH:MI:SS[.f]", date/interval.h); precision 0..6, else
  // 0x8000B006. The text forms: out = total seconds with exactly precision
  // fraction digits; 0 or a negative code.
  int IntervalStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out);
  void IntervalStr2TotalSecNum(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  // The literal with up to six fraction digits, or the "DD HH:MI:SS" model.
  void IntervalStr2TotalSecNumMaxPrecision(const LString& text, NUMBER& out);
  // out = a total-seconds text (a decimal) as interval text in the format
  // model (DATE_IntervalTotalSectoChar).
  void IntervalTotalSecStr2Str(const LString& totalSecondsText, const LString& format, LString& out);

  // Timestamps and times. Texts as DATE_ChartoTimestamp and DATE_ChartoTime
  // accept them, models as in date/date_format.h, precision 0..6 (else
  // 0x8000B006). A member returning a fraction digit count (0..6) throws on
  // failure; those marked "0 or a negative code" answer by result.
  // out = totalSeconds in the model, with precision fraction digits.
  void TimestampTotalSecNum2StrWithFormatAndPrecision(const NUMBER& totalSeconds, const LString& format,
                                                      unsigned precision, LString& out);
  // out = the time of day of totalSeconds (0 to 86400 seconds, not checked)
  // in the model.
  void TimeTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& format, LString& out);
  // The total seconds of text written in the model; returns the model's
  // fraction digits.
  int TimestampStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out);
  int TimeStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER* out);
  void TimestampStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  // Returns the fraction digits of the text (allowFraction admits them).
  int TimestampStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction);
  // out = the undelimited timestamp text with precision fraction digits;
  // 0 or a negative code.
  int TimestampStr2StrNoDelimiterWithPrecision(const LString& text, unsigned precision, bool allowLongFraction,
                                               LString& out, bool noCheck);
  int TimeStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction);
  void TimeStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out, bool noCheck);
  // out = the total seconds of a time text as decimal text with exactly
  // precision fraction digits; 0 or a negative code.
  int TimeStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out);
  // out = total seconds text of an interval text (typeCode 12, read with
  // "DD HH:MI:SS") or of a time text (any other typeCode).
  void StrIntervalToStrTotalSec(const LString& text, LString& out, int typeCode, unsigned precision);
  // out = a total-seconds text of a time of day in the model.
  void TimeTotalSecStr2Str(const LString& totalSeconds, const LString& format, LString& out);

 private:
  friend struct LDATELibAccess;  // the library's own code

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
  // 20: the object's own decimal client, an LFCLib (see kNumberClientBytes).
  alignas(void*) unsigned char NumberClient[tvdate::kNumberClientBytes];
};
