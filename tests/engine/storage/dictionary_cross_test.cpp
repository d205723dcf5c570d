// Lookups and insertions with a value of another type than the dictionary's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/dictionary.h"
#include "engine/storage/dictionary_value.h"
#include "support/exception/exception.h"

namespace {

using namespace qor::zo;
using engine::Dictionary;
using engine::DictionaryIterator;
using engine::String;
// Find returns this key on a miss, so a failed lookup is a plain value to compare and not an
// exception.
constexpr std::uint64_t kAbsent = Dictionary::kAbsentKey;

// The fixture holds no state: each test builds its own dictionaries. The first constructor
// argument picks the value type: 0 String, 1 int64, 2 double, 3 Decimal, 4 Date, 5 Time, 6
// Timestamp, 7 Interval.
class DictionaryCross : public ::testing::Test {};

// Runs f and returns the code and message of the engine error it raises.
struct Failure {
  // Stays 0 when nothing was raised.
  unsigned code;
  std::string message;
};
Failure FailureOf(const std::function<void()>& f) {
  // Each capture starts with an empty trail.
  qor::zo::StackContextHandle handle;
  // Declared after handle, so it is destroyed before the handle it refers to.
  qor::zo::StackContextInit scope(handle);
  // Only the engine's Exception is turned into a Failure; an exception of another type leaves this
  // function and fails the test.
  try {
    f();
  } catch (const Exception& e) {
    std::string text = e.what();
    // The trail of function names starts at the first '@' and is cut off: "number format
    // error.@qor::..." becomes "number format error.". Without an '@', find gives npos and the
    // whole text is kept.
    return {static_cast<unsigned>(e.GetErrorCode()), text.substr(0, text.find('@'))};
  }
  return {0, "no error"};
}

TEST_F(DictionaryCross, FindThroughConversion) {
  Dictionary texts(0, nullptr);
  const std::uint64_t seven = texts.Set(String("7"));
  // The number is converted to the dictionary's type first, here to the text "7", and only then
  // looked up.
  EXPECT_EQ(texts.Find(std::int64_t{7}), seven);
  Dictionary padded(0, nullptr);
  padded.Set(String("07"));
  padded.Set(String("7.0"));
  EXPECT_EQ(padded.Find(std::int64_t{7}), kAbsent);  // digits compare as text

  Dictionary ints(1, nullptr);
  const std::uint64_t three = ints.Set(std::int64_t{3});
  const std::uint64_t zero = ints.Set(std::int64_t{0});
  // A double converts to int64 when it has no fraction; 2.5 raises an error instead of missing, as
  // ConversionErrors shows.
  EXPECT_EQ(ints.Find(3.0), three);
  EXPECT_EQ(ints.Find(String("")), zero);  // the empty text reads as 0
  EXPECT_EQ(ints.Find(String("3")), three);
  EXPECT_EQ(ints.Find(Decimal("3.000")), three);

  Dictionary doubles(2, nullptr);
  const std::uint64_t big = doubles.Set(9007199254740992.0);  // 2^53
  // 2^53 + 1 has no double of its own and rounds to 2^53, so it finds the entry of its neighbour.
  EXPECT_EQ(doubles.Find(std::int64_t{9007199254740993}), big);
  EXPECT_EQ(doubles.Find(Decimal("2.5")), kAbsent);
}

TEST_F(DictionaryCross, ConversionErrors) {
  Dictionary ints(1, nullptr);
  Dictionary dates(4, nullptr);
  Dictionary times(5, nullptr);
  Dictionary stamps(6, nullptr);
  Dictionary decimals(3, nullptr);
  struct Case {
    const char* what;
    std::function<void()> run;
    unsigned code;
    const char* message;
  };
  // The cases go through Find, Set, LowerBound and Insert, since each of them converts its
  // argument. A number too large for int64 (1e300) reports the same error as one with a fraction.
  // A Time must lie within one day, so both 25 hours and -1 microsecond are refused.
  const Case cases[] = {
      {"double 2.5 in int64", [&] { ints.Find(2.5); }, 0x8000B006u, "parameter not an integer."},
      {"decimal 1.5 in int64", [&] { ints.Set(Decimal("1.5")); }, 0x8000B006u, "parameter not an integer."},
      {"text 1.5 in int64", [&] { ints.Find(String("1.5")); }, 0x8000B006u, "parameter not an integer."},
      {"huge double in int64", [&] { ints.Set(1e300); }, 0x8000B006u, "parameter not an integer."},
      {"text abc in int64", [&] { ints.Find(String("abc")); }, 0x80004005u, "number format error."},
      {"text 12x in int64", [&] { ints.LowerBound(String("12x")); }, 0x80004005u, "number format error."},
      {"text abc in decimal", [&] { decimals.Find(String("abc")); }, 0x80004005u, "number format error."},
      {"int64 in date", [&] { dates.Find(std::int64_t{1}); }, 0x8000B005u, "invalid data type."},
      {"date in int64", [&] { ints.Set(Date(2000, 1, 1)); }, 0x8000B005u, "invalid data type."},
      {"double in time", [&] { times.Insert(times.End(), 1.0); }, 0x8000B005u, "invalid data type."},
      {"time in timestamp", [&] { stamps.Set(Time(1, 0, 0, 0)); }, 0x80006001u, "invalid month value."},
      {"interval 25 h in time", [&] { times.Set(Interval(25 * kMicrosecondsPerHour)); }, 0x8000B006u,
       "ToTime():illegal time value."},
      {"negative interval in time", [&] { times.Set(Interval(-1)); }, 0x8000B006u, "ToTime():illegal time value."},
  };
  for (const Case& c : cases) {
    const Failure f = FailureOf(c.run);
    EXPECT_EQ(f.code, c.code) << c.what;
    EXPECT_EQ(f.message, c.message) << c.what;
  }
  // The conversion must fail before anything is stored: even the Set and Insert cases leave all
  // five dictionaries empty.
  for (const Dictionary* d : {&ints, &dates, &times, &stamps, &decimals}) EXPECT_EQ(d->Size(), 0u);
}

TEST_F(DictionaryCross, SetStoresTheConvertedValue) {
  Dictionary ints(1, nullptr);
  // Keys count up from 0. 1.0 and "1" both convert to the int64 1 already present, so Set returns
  // its key 0 and adds nothing.
  EXPECT_EQ(ints.Set(std::int64_t{1}), 0u);
  EXPECT_EQ(ints.Set(1.0), 0u);
  EXPECT_EQ(ints.Set(String("1")), 0u);
  EXPECT_EQ(ints.Size(), 1u);

  Dictionary intervals(7, nullptr);
  const std::uint64_t k = intervals.Set(Time(10, 30, 0, 0));
  // Intervals count microseconds: 10.5 hours * 3600 * 1000000 = 37800000000.
  EXPECT_EQ(intervals.ValueAt<Interval>(k)->GetValue(), 37800000000);
  EXPECT_EQ(intervals.Find(Time(10, 30, 0, 0)), k);

  Dictionary dates(4, nullptr);
  // Converting to Date drops the time of day, so another time on the same day finds the same key.
  const std::uint64_t day = dates.Set(Timestamp(2020, 5, 17, 13, 45, 0, 0));
  EXPECT_EQ(dates.Find(Timestamp(2020, 5, 17, 1, 2, 3, 4)), day);
  EXPECT_EQ(dates.ValueAt<Date>(day)->GetValue(), Date(2020, 5, 17).GetValue());

  Dictionary times(5, nullptr);
  const std::uint64_t t = times.Set(Interval(3 * kMicrosecondsPerHour + 5));
  EXPECT_EQ(times.ValueAt<Time>(t)->GetValue(), Time(3, 0, 0, 5).GetValue());
  // Converting to Time drops the date and keeps 03:00:00.000005, the value set from the Interval
  // above.
  EXPECT_EQ(times.Find(Timestamp(1999, 1, 1, 3, 0, 0, 5)), t);

  Dictionary stamps(6, nullptr);
  const std::uint64_t midnight = stamps.Set(Date(2001, 2, 3));
  EXPECT_EQ(stamps.ValueAt<Timestamp>(midnight)->GetValue(), Timestamp(2001, 2, 3, 0, 0, 0, 0).GetValue());

  Dictionary decimals(3, nullptr);
  // 0.25 is exact in binary, so the stored decimal equals the one read from the text "0.25".
  const std::uint64_t quarter = decimals.Set(0.25);
  EXPECT_EQ(decimals.Find(String("0.25")), quarter);
  EXPECT_EQ(decimals.Find(std::int64_t{0}), kAbsent);
}

TEST_F(DictionaryCross, TextsFromOtherTypes) {
  Dictionary texts(0, nullptr);
  const std::uint64_t twelve = texts.Set(std::int64_t{12});
  EXPECT_EQ(*texts.ValueAt<String>(twelve), "12");
  engine::ResultFormat format;
  format.precision = 5;
  EXPECT_EQ(texts.Set(std::int64_t{12}, &format), twelve);  // the format never changes integer digits
  EXPECT_EQ(*texts.ValueAt<String>(texts.Set(std::int64_t{-9})), "-9");
  EXPECT_EQ(*texts.ValueAt<String>(texts.Set(Date(2021, 3, 4))), "2021-03-04");

  // A caller's date format makes another text than the default form.
  engine::ResultFormat dotted;
  dotted.date_format = String("DD.MM.YYYY");
  const std::uint64_t formatted = texts.Set(Date(2021, 3, 4), &dotted);
  EXPECT_EQ(*texts.ValueAt<String>(formatted), "04.03.2021");
  // Without a format the date converts to its default text, so this lookup does not reach the
  // dotted entry.
  EXPECT_EQ(texts.Find(Date(2021, 3, 4)), texts.Find(String("2021-03-04")));
  // Insert converts like Set. GetValue returns an untyped pointer, so the cast must name the
  // dictionary's type, not the type of the argument.
  DictionaryIterator it = texts.Insert(texts.End(), Decimal("1.5"));
  EXPECT_EQ(*static_cast<const String*>(it.GetValue()), "1.5");
}

TEST_F(DictionaryCross, TextsToTemporalTypes) {
  Dictionary dates(4, nullptr);
  const std::uint64_t k = dates.Set(String("2020-02-29"));
  EXPECT_EQ(dates.ValueAt<Date>(k)->GetValue(), Date(2020, 2, 29).GetValue());
  const Failure bad = FailureOf([&] { dates.Find(String("not a date")); });
  EXPECT_EQ(bad.message, "DATE_ChartoDate:date format error.");
  // As a signed number, a code with its top bit set is negative; the test asks for a failure code
  // without fixing which one.
  EXPECT_LT(static_cast<int>(bad.code), 0);

  Dictionary stamps(6, nullptr);
  const std::uint64_t s = stamps.Set(String("2020-02-29 10:11:12"));
  EXPECT_EQ(stamps.ValueAt<Timestamp>(s)->GetValue(), Timestamp(2020, 2, 29, 10, 11, 12, 0).GetValue());

  Dictionary times(5, nullptr);
  const std::uint64_t t = times.Set(String("10:11:12"));
  EXPECT_EQ(times.ValueAt<Time>(t)->GetValue(), Time(10, 11, 12, 0).GetValue());

  Dictionary intervals(7, nullptr);
  const Failure bad_interval = FailureOf([&] { intervals.Set(String("xyz")); });
  EXPECT_EQ(bad_interval.message, "DATE_ChartoIntervalTotalMicroseconds:interval format error.");
  // The code must differ from the one a Time set into a Timestamp dictionary raises.
  EXPECT_NE(bad_interval.code, 0x80006001u);
  EXPECT_EQ(intervals.Size(), 0u);
}

TEST_F(DictionaryCross, LowerBoundOrdersByTheDictionaryType) {
  Dictionary texts(0, nullptr);
  // As texts these order "10", "4", "5", "6", by their first character.
  for (const char* s : {"10", "4", "5", "6"}) texts.Set(String(s));
  DictionaryIterator five = texts.LowerBound(std::int64_t{5});
  ASSERT_TRUE(five != texts.End());
  EXPECT_EQ(*static_cast<const String*>(five.GetValue()), "5");
  // The text "7" is above every entry, so the result is End. In numeric order 10 would have been
  // the answer.
  EXPECT_FALSE(texts.LowerBound(std::int64_t{7}) != texts.End());  // "10" orders before "4"

  Dictionary dates(4, nullptr);
  dates.Set(Date(2020, 1, 1));
  dates.Set(Date(2020, 1, 3));
  // The timestamp is cut to 2020-01-02, which is not present, so the bound is the next date,
  // January 3.
  DictionaryIterator at = dates.LowerBound(Timestamp(2020, 1, 2, 23, 0, 0, 0));
  EXPECT_EQ(static_cast<const Date*>(at.GetValue())->GetDay(), 3);
  const Failure f = FailureOf([&] { dates.LowerBound(std::int64_t{3}); });
  EXPECT_EQ(f.code, 0x8000B005u);
  EXPECT_EQ(dates.Size(), 2u);
}

TEST_F(DictionaryCross, ConversionTrailsPerTarget) {
  // Counterpart of FailureOf that keeps what it cuts off: the text from the first '@' on.
  auto trail = [](const std::function<void()>& f) {
    qor::zo::StackContextHandle handle;
    qor::zo::StackContextInit scope(handle);
    try {
      f();
    } catch (const Exception& e) {
      const std::string text = e.what();
      return text.substr(text.find('@'));
    }
    return std::string("no error");
  };
  Dictionary ints(1, nullptr);
  // The trail lists the innermost function first. The failed Find leaves only conversion functions
  // in it, with no entry for Find.
  EXPECT_EQ(trail([&] { ints.Find(2.5); }),
            "@qor::zo::engine::detail::<unnamed>::ToInt64::Call@qor::zo::engine::detail::<unnamed>::ToInt64::"
            "operator()@qor::zo::engine::Object::ToInt64");
  Dictionary doubles(2, nullptr);
  // Insert, unlike Find, shows up in the trail, twice, after the conversion functions.
  EXPECT_EQ(trail([&] { doubles.Insert(doubles.End(), String("x")); }),
            "@qor::zo::engine::detail::<unnamed>::ToDouble::Call@qor::zo::engine::detail::<unnamed>::ToDouble::"
            "operator()@qor::zo::engine::Object::ToDouble@qor::zo::engine::Dictionary::Insert"
            "@qor::zo::engine::Dictionary::Insert");
  Dictionary times(5, nullptr);
  EXPECT_EQ(trail([&] { times.Find(Interval(-5)); }),
            "@qor::zo::engine::detail::<unnamed>::ToTime::Call@qor::zo::engine::detail::<unnamed>::ToTime::"
            "operator()@qor::zo::engine::Object::ToTime");
}

}  // namespace
