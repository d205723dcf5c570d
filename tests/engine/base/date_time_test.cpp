/*
 * Checks the four temporal value types from their packed words outwards: construction, field
 * checks, text forms, ordering, hashing and streaming. A date packs as (year + 9999) * 512 + month
 * * 32 + day, a time as hour << 32, minute << 26 and the microsecond of the minute, and a
 * timestamp as the date word shifted left 37 bits plus the time word. An interval is a plain
 * signed microsecond count. Later tests rely on this layout, building malformed words by hand for
 * Load. Error texts end in a trail of @function names, innermost first.
 */
#include "engine/base/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Date;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using value_test::Catch;

constexpr int kInvalid = static_cast<int>(0x80006001u);
constexpr int kRange = static_cast<int>(0x80006005u);
constexpr int kBadStream = static_cast<int>(0x9020FFFFu);
// 36500 days in microseconds, accepted as an interval with either sign.
constexpr std::int64_t kLimit = 3153600000000000;

// Copies by data and size, so embedded zero bytes survive.
std::string Str(const qor::basic_string<char>& s) { return std::string(s.data(), s.size()); }
qor::basic_string<char> QStr(const char* s) { return qor::basic_string<char>(s); }

template <class T>
std::string Undelimited(const T& v) {
  // The buffer starts out filled to show that ToUndelimitedString replaces its content rather than
  // appending to it.
  qor::basic_string<char> out("stale text that must go");
  return Str(v.ToUndelimitedString(out));
}

// The year is stored with an offset of 9999, which keeps every valid word positive. Year 1 gives
// 10000 * 512 + 32 + 1 = 5120033, also the default date, and year -9999 leaves just 32 + 1 = 33.
TEST(DateValue, PackedWordsAndDefaults) {
  EXPECT_EQ(Date().GetValue(), 5120033);
  EXPECT_EQ(Date(9999, 12, 31).GetValue(), 10239391);
  EXPECT_EQ(Date(-9999, 1, 1).GetValue(), 33);
  EXPECT_EQ(Date(1, 1, 1), Date());
  const Date d(2024, 3, 5);
  EXPECT_EQ(d.GetYear(), 2024);
  EXPECT_EQ(d.GetMonth(), 3);
  EXPECT_EQ(d.GetDay(), 5);
  EXPECT_EQ(Date(-44, 3, 15).GetYear(), -44);
  // A single int is taken as an already packed word, not as a day count.
  EXPECT_EQ(Date(12345).GetValue(), 12345);
}

struct DateCheck {
  int year, month, day;
  const char* message;  // null: accepted
};

// The first bad field decides the message, in the order year, month, day, so 10000-13-40 reports
// the year and 2020-13-40 the month. The leap rule runs on through zero and negative years: 0, -4
// and -400 have a 29 February, -100 does not.
TEST(DateValue, ChecksYearMonthDayInOrder) {
  const DateCheck cases[] = {
      {2000, 2, 29, nullptr},
      {-4, 2, 29, nullptr},
      {0, 2, 29, nullptr},
      {-400, 2, 29, nullptr},
      {2021, 4, 30, nullptr},
      {1900, 2, 29, "invalid day value."},
      {-100, 2, 29, "invalid day value."},
      {2021, 4, 31, "invalid day value."},
      {2021, 1, 0, "invalid day value."},
      {2021, 1, 32, "invalid day value."},
      {10000, 1, 1, "invalid year value."},
      {10000, 13, 40, "invalid year value."},
      {-10000, 1, 1, "invalid year value."},
      {2020, 13, 40, "invalid month value."},
      {2020, 0, 1, "invalid month value."},
  };
  for (const DateCheck& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    const auto f = Catch([&] { Date(c.year, c.month, c.day); });
    EXPECT_EQ(f.raised, c.message != nullptr);
    // The guard is needed because building a std::string from a null message is undefined.
    if (c.message != nullptr) {
      EXPECT_EQ(f.code, kInvalid);
      EXPECT_EQ(f.text, std::string(c.message) + "@qor::zo::Date::Date");
    }
  }
}

// The text is exactly eight digits, or a minus sign followed by eight digits. The sign is accepted
// on year 0 when reading, but year 0 is written without it.
TEST(DateValue, UndelimitedText) {
  struct Case {
    const char* text;
    int year, month, day;
  };
  for (const Case& c : {Case{"20200101", 2020, 1, 1}, Case{"-00010101", -1, 1, 1}, Case{"-00000101", 0, 1, 1},
                        Case{"99991231", 9999, 12, 31}, Case{"-99990101", -9999, 1, 1}}) {
    SCOPED_TRACE(c.text);
    const Date d = Date::FromUndelimitedString(c.text, std::strlen(c.text));
    EXPECT_EQ(d, Date(c.year, c.month, c.day));
  }
  // The bad texts cover a digit too few or too many, with and without a sign, and a wrong
  // character at the right length. -2020010 has eight characters but only seven digits.
  for (const char* bad : {"2020010", "020200101", "2020-101", "2020 101", "-2020010", "-202001011", ""}) {
    SCOPED_TRACE(bad);
    const auto f = Catch([&] { Date::FromUndelimitedString(bad, std::strlen(bad)); });
    EXPECT_EQ(f.code, kInvalid);
    EXPECT_EQ(f.text, "invalid date string.@qor::zo::Date::FromUndelimitedString");
  }
  EXPECT_EQ(Catch([] { Date::FromUndelimitedString(nullptr, 8); }).text,
            "date string is null.@qor::zo::Date::FromUndelimitedString");
  // The text is well formed and the date is not, so the constructor's error passes through and
  // gains the parser's name at the end of the trail.
  EXPECT_EQ(Catch([] { Date::FromUndelimitedString("20210229", 8); }).text,
            "invalid day value.@qor::zo::Date::Date@qor::zo::Date::FromUndelimitedString");

  EXPECT_EQ(Undelimited(Date(-1, 1, 1)), "-00010101");
  EXPECT_EQ(Undelimited(Date(5, 1, 1)), "00050101");
  EXPECT_EQ(Undelimited(Date(0, 12, 31)), "00001231");
  EXPECT_EQ(Undelimited(Date(2024, 3, 5)), "20240305");
}

struct TimeCheck {
  int hour, minute, second, microsecond;
  const char* message;
};

// A negative field gives the same message as one that is too large, and the hour is reported
// before the fields after it.
TEST(TimeValue, ChecksEachFieldAsUnsigned) {
  EXPECT_EQ(Time().GetValue(), 0);
  const Time t(23, 59, 59, 999999);
  // Seconds and microseconds share one field: 59 * 1000000 + 999999 = 59999999, which fits the 26
  // bits below the minute.
  EXPECT_EQ(t.GetValue(), (std::int64_t{23} << 32) | (std::int64_t{59} << 26) | 59999999);
  EXPECT_EQ(t.GetHour(), 23);
  EXPECT_EQ(t.GetMinute(), 59);
  EXPECT_EQ(t.GetSecond(), 59);
  EXPECT_EQ(t.GetMicrosecond(), 999999);
  const TimeCheck cases[] = {
      {24, 0, 0, 0, "invalid hour value."},      {-1, 0, 0, 0, "invalid hour value."},
      {0, 60, 0, 0, "invalid minute value."},    {0, -1, 0, 0, "invalid minute value."},
      {0, 0, 60, 0, "invalid second value."},    {0, 0, 0, 1000000, "invalid microsecond value."},
      {0, 0, 0, -1, "invalid microsecond value."}, {24, 60, 60, -1, "invalid hour value."},
  };
  for (const TimeCheck& c : cases) {
    const auto f = Catch([&] { Time(c.hour, c.minute, c.second, c.microsecond); });
    EXPECT_EQ(f.code, kInvalid);
    EXPECT_EQ(f.text, std::string(c.message) + "@qor::zo::Time::Time");
  }
}

// A signed 64-bit argument means microseconds since midnight: 3723000004 splits into 1 h, 2 min, 3
// s and 4 microseconds.
TEST(TimeValue, FromMicrosecondsOfTheDay) {
  EXPECT_EQ(Time(std::int64_t{0}), Time());
  EXPECT_EQ(Time(std::int64_t{86399999999}), Time(23, 59, 59, 999999));
  EXPECT_EQ(Time(std::int64_t{3723000004}), Time(1, 2, 3, 4));
  struct Bad {
    std::int64_t m;
    const char* message;
  };
  // A negative count is named after the first field that turns negative when split. -60000000 has
  // hour 0 and minute -1, so the minute is reported, while -1 gets as far as the microsecond. The
  // 64-bit extremes must fail on the hour and not be cut down to a valid one.
  for (const Bad& b : {Bad{86400000000, "invalid hour value."}, Bad{-1, "invalid microsecond value."},
                       Bad{-60000000, "invalid minute value."}, Bad{-1000000, "invalid second value."},
                       Bad{-3600000000, "invalid hour value."}, Bad{INT64_MAX, "invalid hour value."},
                       Bad{INT64_MIN, "invalid hour value."}}) {
    const auto f = Catch([&] { Time{b.m}; });
    EXPECT_EQ(f.code, kInvalid) << b.m;
    EXPECT_EQ(f.text, std::string(b.message) + "@qor::zo::Time::Time") << b.m;
  }
}

// Six digits are followed by an optional point and up to six fraction digits. The fraction is read
// from the left, so 5 means 500000 microseconds and 00001 means 10.
TEST(TimeValue, UndelimitedText) {
  struct Case {
    const char* text;
    int microsecond;
  };
  for (const Case& c : {Case{"235959", 0}, Case{"235959.5", 500000}, Case{"2359595", 500000}, Case{"235959.", 0},
                        Case{"235959.123456", 123456}, Case{"235959123456", 123456}, Case{"23595900001", 10}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Time::FromUndelimitedString(c.text, std::strlen(c.text)), Time(23, 59, 59, c.microsecond));
  }
  // These are too short, have seven fraction digits or contain a letter; a letter beyond the sixth
  // fraction digit is refused as well.
  for (const char* bad : {"2359", "235959.1234567", "2359591234567", "23595a", "235959.12x", "2359599999999x"}) {
    SCOPED_TRACE(bad);
    const auto f = Catch([&] { Time::FromUndelimitedString(bad, std::strlen(bad)); });
    EXPECT_EQ(f.code, kInvalid);
    EXPECT_EQ(f.text, "invalid time string.@qor::zo::Time::FromUndelimitedString");
  }
  EXPECT_EQ(Catch([] { Time::FromUndelimitedString(QStr("240000")); }).text,
            "invalid hour value.@qor::zo::Time::Time@qor::zo::Time::FromUndelimitedString");
  EXPECT_EQ(Catch([] { Time::FromUndelimitedString(nullptr, 6); }).text,
            "time string is null.@qor::zo::Time::FromUndelimitedString");

  // Output has no point and always six fraction digits, so a time read from 2359595 is written
  // back longer.
  EXPECT_EQ(Undelimited(Time(23, 59, 59, 999999)), "235959999999");
  EXPECT_EQ(Undelimited(Time()), "000000000000");
  EXPECT_EQ(Undelimited(Time::FromUndelimitedString(QStr("2359595"))), "235959500000");
}

TEST(TimestampValue, PackingAndAccessors) {
  // The date word 5120033 shifted left by 37 bits; the time part is zero.
  EXPECT_EQ(static_cast<std::uint64_t>(Timestamp().GetValue()), 0x09C4042000000000ull);
  const Timestamp ts(2020, 7, 15, 10, 20, 30, 500000);
  EXPECT_EQ(ts.GetYear(), 2020);
  EXPECT_EQ(ts.GetMonth(), 7);
  EXPECT_EQ(ts.GetDay(), 15);
  EXPECT_EQ(ts.GetHour(), 10);
  EXPECT_EQ(ts.GetMinute(), 20);
  EXPECT_EQ(ts.GetMicrosecondOfMinute(), 30500000);
  EXPECT_EQ(ts.GetDate(), Date(2020, 7, 15));
  // GetTimeOfDay gives the packed time word, not a microsecond count, hence the comparison with
  // GetValue.
  EXPECT_EQ(ts.GetTimeOfDay(), Time(10, 20, 30, 500000).GetValue());
  EXPECT_EQ(Timestamp(Date(2020, 7, 15)), Timestamp(2020, 7, 15, 0, 0, 0, 0));
  EXPECT_EQ(Timestamp(Date(-9999, 1, 1)).GetYear(), -9999);
  EXPECT_EQ(Catch([] { Timestamp(2021, 2, 29, 0, 0, 0, 0); }).text, "invalid day value.@qor::zo::Date::Date");
  EXPECT_EQ(Catch([] { Timestamp(2021, 2, 28, 0, 0, 60, 0); }).text, "invalid second value.@qor::zo::Time::Time");
}

// The date part is parsed first and the rest goes to the time parser. A leading minus makes the
// date part one character longer, so the split point depends on it.
TEST(TimestampValue, UndelimitedText) {
  EXPECT_EQ(Timestamp::FromUndelimitedString(QStr("20200101235959")), Timestamp(2020, 1, 1, 23, 59, 59, 0));
  EXPECT_EQ(Timestamp::FromUndelimitedString(QStr("-00010101000000.123456")), Timestamp(-1, 1, 1, 0, 0, 0, 123456));
  EXPECT_EQ(Timestamp::FromUndelimitedString(QStr("20240305143009123456")),
            Timestamp(2024, 3, 5, 14, 30, 9, 123456));
  // A wrong overall length is reported as a bad timestamp, before either part is parsed.
  for (const char* bad : {"2020010123595", "-00010101000000.1234567"}) {
    const auto f = Catch([&] { Timestamp::FromUndelimitedString(QStr(bad)); });
    EXPECT_EQ(f.code, kInvalid);
    EXPECT_EQ(f.text, "invalid timestamp string.@qor::zo::Timestamp::FromUndelimitedString") << bad;
  }
  // Hour 24 and minute 60 are both wrong and the hour is reported. The trail shows the path from
  // the time constructor through the time parser to the timestamp parser.
  EXPECT_EQ(Catch([] { Timestamp::FromUndelimitedString(QStr("20200101246000")); }).text,
            "invalid hour value.@qor::zo::Time::Time@qor::zo::Time::FromUndelimitedString"
            "@qor::zo::Timestamp::FromUndelimitedString");
  EXPECT_EQ(Catch([] { Timestamp::FromUndelimitedString(QStr("2020a101000000")); }).text,
            "invalid date string.@qor::zo::Date::FromUndelimitedString@qor::zo::Timestamp::FromUndelimitedString");

  EXPECT_EQ(Undelimited(Timestamp(2024, 3, 5, 14, 30, 9, 123456)), "20240305143009123456");
  const std::string negative = Undelimited(Timestamp(-1, 12, 31, 23, 59, 59, 999999));
  EXPECT_EQ(negative, "-00011231235959999999");
  EXPECT_EQ(Timestamp::FromUndelimitedString(QStr(negative.c_str())), Timestamp(-1, 12, 31, 23, 59, 59, 999999));
}

// The one-argument constructor enforces the limit. The six-field constructor and += do not, so
// code using them has to call CheckRange itself.
TEST(IntervalValue, RangeAndFields) {
  EXPECT_EQ(Interval().GetValue(), 0);
  EXPECT_EQ(Interval(kLimit).GetValue(), kLimit);
  EXPECT_EQ(Interval(-kLimit).GetValue(), -kLimit);
  // INT64_MIN has no positive counterpart in 64 bits, so a check that negated the value first
  // would overflow.
  for (std::int64_t bad : {kLimit + 1, -kLimit - 1, INT64_MAX, INT64_MIN}) {
    const auto f = Catch([&] { Interval{bad}; });
    EXPECT_EQ(f.code, kRange);
    EXPECT_EQ(f.text, "invalid interval value range.");
  }
  const Interval big(36501, 0, 0, 0, 0, 1);  // unchecked
  EXPECT_EQ(big.GetValue(), kLimit + 86400000000);
  EXPECT_EQ(Catch([&] { Interval::CheckRange(big); }).code, kRange);
  EXPECT_FALSE(Catch([] { Interval::CheckRange(Interval(kLimit)); }).raised);
  Interval sum(kLimit);
  sum += Interval(kLimit);
  EXPECT_EQ(sum.GetValue(), 2 * kLimit);

  // The last argument is a sign for the whole sum: 90061 seconds and 1 microsecond, negated. Each
  // accessor returns the remainder below the next larger unit with that sign, so the hours are -1
  // and not -25, and the last one combines -1 s and -1 microsecond.
  const Interval v(1, 1, 1, 1, 1, -1);
  EXPECT_EQ(v.GetValue(), -90061000001);
  EXPECT_EQ(v.GetDays(), -1);
  EXPECT_EQ(v.GetHours(), -1);
  EXPECT_EQ(v.GetMinutes(), -1);
  EXPECT_EQ(v.GetMicrosecondOfMinute(), -1000001);
  EXPECT_EQ((-v).GetValue(), 90061000001);
  EXPECT_EQ((-v).GetHours(), 1);
  // Negating a time gives an interval, since a time of day cannot be negative.
  EXPECT_EQ((-Time(1, 2, 3, 4)).GetValue(), -3723000004);
}

// Parsing follows stoll: leading blanks and a plus or minus sign are accepted, and reading stops
// at the first character that is not a digit.
TEST(IntervalValue, FromTotalMicrosecondsString) {
  EXPECT_EQ(Interval::FromTotalMicrosecondsString("  -15abc").GetValue(), -15);
  EXPECT_EQ(Interval::FromTotalMicrosecondsString("+3153600000000000").GetValue(), kLimit);
  struct Bad {
    const char* text;
    unsigned code;
    const char* what;
  };
  // Three kinds of failure stay distinct: text that stoll refuses, a number that fits 64 bits but
  // exceeds the limit, and a null pointer. Each gets the parser's name appended, including the
  // range error, which has no trail when the constructor is called directly.
  for (const Bad& b : {Bad{"abc", 0x9005FFFF, "invalid stoll argument"}, Bad{"", 0x9005FFFF, "invalid stoll argument"},
                       Bad{"99999999999999999999", 0x9005FFFF, "stoll argument out of range"},
                       Bad{"3153600000000001", 0x80006005, "invalid interval value range."},
                       Bad{nullptr, 0x80006001, "interval string is null."}}) {
    const auto f = Catch([&] { Interval::FromTotalMicrosecondsString(b.text); });
    EXPECT_EQ(f.code, static_cast<int>(b.code));
    EXPECT_EQ(f.text, std::string(b.what) + "@qor::zo::Interval::FromTotalMicrosecondsString");
  }
}

// Every pair is compared both ways, and each value with itself, so all six operators must agree.
// Year 0 is a distinct value here and sorts between -1 and 1.
TEST(TemporalOrdering, FollowsTheCalendar) {
  const Timestamp ascending[] = {
      Timestamp(-1, 1, 1, 0, 0, 0, 0),       Timestamp(-1, 12, 31, 23, 59, 59, 999999),
      Timestamp(0, 1, 1, 0, 0, 0, 0),        Timestamp(1, 1, 1, 23, 59, 59, 0),
      Timestamp(1, 1, 2, 0, 0, 0, 0),        Timestamp(2020, 1, 1, 0, 0, 0, 1),
      Timestamp(9999, 12, 31, 23, 59, 59, 999999),
  };
  const int n = static_cast<int>(std::size(ascending));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Timestamp& a = ascending[i];
      const Timestamp& b = ascending[j];
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a > b, i > j);
      EXPECT_EQ(a <= b, i <= j);
      EXPECT_EQ(a >= b, i >= j);
      EXPECT_EQ(a == b, i == j);
      EXPECT_EQ(a != b, i != j);
      // Date order has to match the order of the packed words, which holds because the year sits
      // in the highest bits, then the month, then the day.
      EXPECT_EQ(a.GetDate() < b.GetDate(), a.GetDate().GetValue() < b.GetDate().GetValue());
    }
  }
  EXPECT_LT(Date(-1, 12, 31), Date(0, 1, 1));
  EXPECT_LT(Date(2020, 1, 31), Date(2020, 2, 1));
  EXPECT_LT(Time(0, 59, 59, 999999), Time(1, 0, 0, 0));
  EXPECT_GE(Time(1, 0, 0, 0), Time(1, 0, 0, 0));
  EXPECT_LT(Interval(-1), Interval(0));
  EXPECT_LE(Interval(-kLimit), Interval(kLimit));
}

TEST(TemporalHash, FnvOverTheWordBytes) {
  // A separate FNV-1a to compare with: bytes are taken lowest first, and each is mixed in by xor
  // before the multiplication. Swapping those two steps would give different hashes.
  auto fnv = [](std::uint64_t word, int n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < n; ++i) {
      h ^= (word >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
    return h;
  };
  const Date d(2024, 3, 5);
  // A date hashes the four bytes of its word and the other types hash eight, so the byte count is
  // part of the expected value.
  EXPECT_EQ(std::hash<Date>()(d), fnv(static_cast<std::uint32_t>(d.GetValue()), 4));
  const Time t(23, 59, 59, 999999);
  EXPECT_EQ(std::hash<Time>()(t), fnv(static_cast<std::uint64_t>(t.GetValue()), 8));
  const Timestamp ts(2024, 3, 5, 23, 59, 59, 999999);
  EXPECT_EQ(std::hash<Timestamp>()(ts), fnv(static_cast<std::uint64_t>(ts.GetValue()), 8));
  const Interval iv(-90061000001);
  EXPECT_EQ(std::hash<Interval>()(iv), fnv(static_cast<std::uint64_t>(iv.GetValue()), 8));
  // The 8-byte types share one function: the same word hashes the same.
  EXPECT_EQ(std::hash<Time>()(Time(std::uint64_t{12345})), std::hash<Interval>()(Interval(12345)));
  EXPECT_NE(std::hash<Date>()(Date(2024, 3, 5)), std::hash<Date>()(Date(2024, 3, 6)));
}

// Values are written as bare words with no type tag or length, so the reader must load the same
// types in the same order.
TEST(TemporalPersist, RawLittleEndianWordsRoundTrip) {
  namespace ser = qor::zo::serialization;
  qor::zo::MemoryStream stream;
  const Date d(9999, 12, 31);
  const Time t(23, 59, 59, 999999);
  const Timestamp ts = Timestamp();
  const Interval iv(-kLimit);
  ser::Save(d, &stream);
  ser::Save(t, &stream);
  ser::Save(ts, &stream);
  ser::Save(iv, &stream);
  // 4 bytes for the date and 8 for each of the others, which puts the time at offset 4, the
  // timestamp at 12 and the interval at 20.
  ASSERT_EQ(stream.size(), 28u);
  const std::string bytes(stream.GetBuffer()->data(), stream.GetBuffer()->size());
  // The explicit length keeps the zero bytes, which would otherwise end the literal early.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x9f\x3d\x9c\x00", 4));  // 10,239,391
  EXPECT_EQ(bytes.substr(12, 8), std::string("\x00\x00\x00\x00\x20\x04\xc4\x09", 8));
  std::int64_t raw = 0;
  // Copied with memcpy because offset 20 in the string need not be aligned for a 64-bit read.
  std::memcpy(&raw, bytes.data() + 20, 8);
  EXPECT_EQ(raw, -kLimit);
  // Saving leaves the position at the end, so it has to go back to the start before loading.
  stream.seek(0);
  EXPECT_EQ(ser::Load<Date>(&stream), d);
  EXPECT_EQ(ser::Load<Time>(&stream), t);
  EXPECT_EQ(ser::Load<Timestamp>(&stream), ts);
  EXPECT_EQ(ser::Load<Interval>(&stream), iv);
}

// Load checks the fields inside a word, not just its length, so damaged data cannot produce a date
// or time that the constructors would refuse.
TEST(TemporalPersist, NullShortAndMalformedStreamsAreRefused) {
  namespace ser = qor::zo::serialization;
  EXPECT_EQ(Catch([] { ser::Save(Date(), nullptr); }).text, "stream is null.@qor::zo::serialization::Save");
  EXPECT_EQ(Catch([] { ser::Save(Interval(), nullptr); }).code, kBadStream);
  EXPECT_EQ(Catch([] { ser::Load<Time>(nullptr); }).text, "stream is null.@qor::zo::serialization::Load");

  // Only the type of tag is used, to choose which Load runs. The buffer is a local that outlives
  // the stream reading from it.
  auto load = [](const std::string& bytes, auto tag) {
    qor::basic_string<char> buffer(bytes.data(), bytes.size());
    qor::zo::MemoryStream stream(&buffer);
    return Catch([&] { ser::Load<decltype(tag)>(&stream); });
  };
  auto word32 = [](std::int32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); };
  auto word64 = [](std::int64_t w) { return std::string(reinterpret_cast<const char*>(&w), 8); };

  EXPECT_EQ(load(word32(Date().GetValue()).substr(0, 3), Date()).code, kBadStream);
  EXPECT_EQ(load(word64(0).substr(0, 7), Time()).code, kBadStream);
  // In turn: month and day 0, month 13, year 1 with month and day 0, year 10000, a negative word,
  // and 29 February 2021, made by adding 28 to the word for 1 February.
  for (std::int32_t bad : {0, 13 * 32 + 1, 5120000, 19999 * 512 + 33, -1, Date(2021, 2, 1).GetValue() + 28}) {
    const auto f = load(word32(bad), Date());
    EXPECT_EQ(f.code, kBadStream) << bad;
    // Only the trail is compared, as the message before it may differ by field. Without an @ in
    // the text, substr would throw.
    EXPECT_EQ(f.text.substr(f.text.find('@')), "@qor::zo::serialization::Load") << bad;
  }
  // Hour 24, minute 60, a full 60 seconds in the lowest field, and a negative word.
  for (std::int64_t bad : {std::int64_t{24} << 32, std::int64_t{60} << 26, std::int64_t{60000000}, std::int64_t{-1}}) {
    EXPECT_EQ(load(word64(bad), Time()).code, kBadStream) << bad;
  }
  const std::int64_t good_ts = Timestamp(2020, 1, 1, 0, 0, 0, 0).GetValue();
  // Hour 24 still fits the five bits between the minute and the date, so the second word has a
  // valid date and fails on its time alone.
  for (std::int64_t bad : {std::int64_t{0}, good_ts + (std::int64_t{24} << 32), INT64_MIN}) {
    EXPECT_EQ(load(word64(bad), Timestamp()).code, kBadStream) << bad;
  }
  EXPECT_EQ(load(word64(kLimit + 1), Interval()).code, kBadStream);
  EXPECT_FALSE(load(word64(kLimit), Interval()).raised);
  EXPECT_FALSE(load(word64(good_ts), Timestamp()).raised);
}

}  // namespace
