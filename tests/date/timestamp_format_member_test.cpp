// The LDATELib members that print and read timestamps and times with format
// models: their answers, their errors and their caches.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "date/ldatelib.h"
#include "date/ldatelib_detail.h"
#include "date/total_seconds.h"
#include "tests/date/text_test_support.h"

// The cache sizes of an object.
struct FormatCacheSizes {
  static std::size_t TimestampTexts(const LDATELib& d, unsigned precision) {
    return LDATELibAccess::TimestampFormatTextCache(d)[precision].size();
  }
  static std::size_t TimeTexts(const LDATELib& d) { return LDATELibAccess::TimeFormatTextCache(d).size(); }
  static std::size_t TimestampNumbers(const LDATELib& d) {
    return LDATELibAccess::TimestampFormatTotalSecCache(d).size();
  }
};

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;
using Access = FormatCacheSizes;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

NUMBER TotalSeconds(const char* undelimited, int precision) {
  NUMBER n;
  DATE_DatetoTotalSec(L(undelimited), precision, &n);
  return n;
}

bool Same(const NUMBER& a, const NUMBER& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

NUMBER NullNumber() {
  NUMBER n;
  std::memset(&n, 0, sizeof n);
  n.state = 255;
  return n;
}

TEST(TimestampFormatMember, TimestampToTextAtEachPrecision) {
  LDATELib lib;
  const NUMBER n = TotalSeconds("20240305143009.123456", 6);
  const struct {
    unsigned precision;
    const char* model;
    const char* text;
  } cases[] = {
      {6, "YYYY-MM-DD HH24:MI:SS.FF6", "2024-03-05 14:30:09.123456"},
      {3, "YYYY-MM-DD HH24:MI:SS.FF6", "2024-03-05 14:30:09.123000"},
      {0, "YYYY-MM-DD HH24:MI:SS.FF3", "2024-03-05 14:30:09.000"},
      {1, "yyyy/mm/dd hh12:mi:ss.ff am", "2024/03/05 02:30:09.100000 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    for (int pass = 0; pass < 2; ++pass) {  // a miss, then a hit
      LString out;
      lib.TimestampTotalSecNum2StrWithFormatAndPrecision(n, L(c.model), c.precision, out);
      EXPECT_EQ(S(out), c.text);
    }
  }
  EXPECT_EQ(Access::TimestampTexts(lib, 3), 1u);
  EXPECT_EQ(Access::TimestampTexts(lib, 6), 1u);
  // A model in other letter case is another key with the same text.
  LString out;
  lib.TimestampTotalSecNum2StrWithFormatAndPrecision(n, L("yyyy-mm-dd hh24:mi:ss.ff6"), 6, out);
  EXPECT_EQ(S(out), "2024-03-05 14:30:09.123456");
  EXPECT_EQ(Access::TimestampTexts(lib, 6), 2u);
}

TEST(TimestampFormatMember, TimestampToTextFailures) {
  LDATELib lib;
  const NUMBER n = TotalSeconds("20240305143009", 0);
  LString out = "unchanged";
  auto r = Raised([&] { lib.TimestampTotalSecNum2StrWithFormatAndPrecision(n, L("YYYY-MM-DDTHH"), 0, out); });
  EXPECT_EQ(r.first, kFormat);
  EXPECT_EQ(r.second, "DATE_TimestamptoChar:date format error.@LDATELib::TimestampTotalSecNum2StrWithFormatAndPrecision");
  EXPECT_EQ(S(out), "unchanged");
  EXPECT_EQ(Access::TimestampTexts(lib, 0), 0u);

  r = Raised([&] { lib.TimestampTotalSecNum2StrWithFormatAndPrecision(n, L("YYYY"), 7, out); });
  EXPECT_EQ(r.first, kArgument);
  EXPECT_EQ(S(out), "unchanged");

  NUMBER bad = n;
  bad.sign = 2;
  r = Raised([&] { lib.TimestampTotalSecNum2StrWithFormatAndPrecision(bad, L("YYYY"), 0, out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(r.second.substr(0, r.second.find('@')), "illegal input total seconds.");
  EXPECT_EQ(S(out), "unchanged");

  const NUMBER null = NullNumber();
  lib.TimestampTotalSecNum2StrWithFormatAndPrecision(null, L("YYYY"), 0, out);
  EXPECT_EQ(S(out), "\x19");
  lib.TimeTotalSecNum2StrWithFormat(null, L("HH24"), out);
  EXPECT_EQ(S(out), "\x19");
  EXPECT_EQ(Access::TimestampTexts(lib, 0), 0u);
  EXPECT_EQ(Access::TimeTexts(lib), 0u);
}

TEST(TimestampFormatMember, TextToTimestampAndBack) {
  LDATELib lib;
  const struct {
    const char* text;
    const char* model;
    const char* undelimited;
    int digits;
  } cases[] = {
      {"2024-03-05 14:30:09.123", "YYYY-MM-DD HH24:MI:SS.FF3", "20240305143009.123", 3},
      {"05/03/2024 2:30 PM", "DD/MM/YYYY HH12:MI AM", "20240305143000", 0},
      {"-0044-03-15", "SYYYY-MM-DD", "-00440315000000", 0},
      {"2024060", "YYYYDDD", "20240229000000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const NUMBER expected = TotalSeconds(c.undelimited, c.digits);
    for (int pass = 0; pass < 2; ++pass) {  // a miss, then a hit
      NUMBER n;
      EXPECT_EQ(lib.TimestampStrWithFormat2TotalSecNum(L(c.text), L(c.model), n), c.digits);
      EXPECT_TRUE(Same(n, expected));
    }
  }
  EXPECT_EQ(Access::TimestampNumbers(lib), std::size(cases));

  NUMBER n;
  ASSERT_EQ(lib.TimestampStrWithFormat2TotalSecNum(L("2024-03-05 14:30:09.5"), L("YYYY-MM-DD HH24:MI:SS.FF3"), n), 3);
  LString out;
  lib.TimestampTotalSecNum2StrWithFormatAndPrecision(n, L("DD.MM.YYYY HH12:MI:SS.FF AM"), 3, out);
  EXPECT_EQ(S(out), "05.03.2024 02:30:09.500000 PM");
}

TEST(TimestampFormatMember, TextToTimestampFailuresAndNull) {
  LDATELib lib;
  NUMBER n = TotalSeconds("20240305143009", 0);
  const NUMBER before = n;
  const struct {
    const char* text;
    const char* model;
    int code;
    const char* message;
  } cases[] = {
      {"", "YYYY", kValue, "TimestampStrWithFormat2TotalSecNum:date values error.@LDATELib::TimestampStrWithFormat2TotalSecNum"},
      {"2024", "", kFormat, "TimestampStrWithFormat2TotalSecNum:date format error.@LDATELib::TimestampStrWithFormat2TotalSecNum"},
      {"2024-02-30", "YYYY-MM-DD", kValue, nullptr},
      {"2024-03-05x", "YYYY-MM-DD", kFormat,
       "illegal date format.@TVDATE::DATE_ChartoTimestampWithFormat@LDATELib::TimestampStrWithFormat2TotalSecNum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = Raised([&] { lib.TimestampStrWithFormat2TotalSecNum(L(c.text), L(c.model), n); });
    EXPECT_EQ(r.first, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(r.second, c.message);
    }
    EXPECT_TRUE(Same(n, before));
  }
  EXPECT_EQ(Access::TimestampNumbers(lib), 0u);

  EXPECT_EQ(lib.TimestampStrWithFormat2TotalSecNum(L("\x19"), L("YYYY"), n), 0);
  EXPECT_TRUE(Same(n, NullNumber()));
  n = before;
  EXPECT_EQ(lib.TimestampStrWithFormat2TotalSecNum(L("2024"), L("\x19"), n), 0);
  EXPECT_TRUE(Same(n, NullNumber()));
  EXPECT_EQ(Access::TimestampNumbers(lib), 0u);
}

TEST(TimestampFormatMember, TimeTextToSecondsAndBack) {
  LDATELib lib;
  const struct {
    const char* text;
    const char* model;
    int digits;
    const char* printModel;
    const char* printed;
  } cases[] = {
      {"14:30:09.5", "HH24:MI:SS.FF3", 3, "HH24:MI:SS.FF3", "14:30:09.500"},
      {"14:30:09.123456", "HH24:MI:SS.FF", 6, "HH12:MI:SS.FF AM", "02:30:09.123456 PM"},
      {"2:30:15 pm", "HH12:MI:SS AM", 0, "HH24 MI SS", "14 30 15"},
      {"0:00", "HH24:MI", 0, "HH12:MI PM", "00:00 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NUMBER n;
    EXPECT_EQ(lib.TimeStrWithFormat2TotalSecNum(L(c.text), L(c.model), &n), c.digits);
    for (int pass = 0; pass < 2; ++pass) {  // a miss, then a hit
      LString out;
      lib.TimeTotalSecNum2StrWithFormat(n, L(c.printModel), out);
      EXPECT_EQ(S(out), c.printed);
    }
  }
  EXPECT_EQ(Access::TimeTexts(lib), std::size(cases));

  NUMBER n = NullNumber();
  n.state = 0;
  const NUMBER before = n;
  const struct {
    const char* text;
    const char* model;
    int code;
    const char* message;
  } failures[] = {
      {"", "HH24", kValue, "TimeStrWithFormat2TotalSecNum:date values error.@LDATELib::TimeStrWithFormat2TotalSecNum"},
      {"12", "", kFormat, "TimeStrWithFormat2TotalSecNum:date format error.@LDATELib::TimeStrWithFormat2TotalSecNum"},
      {"24:00", "HH24:MI", kValue,
       "illegal date HH value.@TVDATE::DATE_ChartoTimeWithFormat@LDATELib::TimeStrWithFormat2TotalSecNum"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.text);
    const auto r = Raised([&] { lib.TimeStrWithFormat2TotalSecNum(L(c.text), L(c.model), &n); });
    EXPECT_EQ(r.first, c.code);
    EXPECT_EQ(r.second, c.message);
    EXPECT_TRUE(Same(n, before));
  }
  EXPECT_EQ(Raised([&] { lib.TimeStrWithFormat2TotalSecNum(L("12"), L("HH24"), nullptr); }).first, kArgument);
  EXPECT_EQ(lib.TimeStrWithFormat2TotalSecNum(L("\x19"), L("HH24"), &n), 0);
  EXPECT_TRUE(Same(n, NullNumber()));

  LString out = "unchanged";
  const NUMBER noon = [&] {
    NUMBER v;
    lib.TimeStrWithFormat2TotalSecNum(L("12:00"), L("HH24:MI"), &v);
    return v;
  }();
  const auto r = Raised([&] { lib.TimeTotalSecNum2StrWithFormat(noon, L("YYYY"), out); });
  EXPECT_EQ(r.first, kFormat);
  EXPECT_EQ(r.second, "DATE_TimetoChar:date format error.@LDATELib::TimeTotalSecNum2StrWithFormat");
  EXPECT_EQ(S(out), "unchanged");
}

// Many threads on one object get, hit or miss, the answers one thread gets
// from a fresh object.
TEST(TimestampFormatMember, SharedObjectAnswersAsAFreshOne) {
  std::vector<LString> texts;
  for (int day = 1; day <= 28; ++day) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2024-02-%02d %02d:%02d:07.%03d", day, day % 24, day * 2, day * 7);
    texts.push_back(L(buffer));
  }
  const LString readModel = L("YYYY-MM-DD HH24:MI:SS.FF3");
  const LString printModel = L("DD/MM/YYYY HH12:MI:SS.FF AM");
  std::vector<LString> expected;
  {
    LDATELib fresh;
    for (const LString& t : texts) {
      NUMBER n;
      fresh.TimestampStrWithFormat2TotalSecNum(t, readModel, n);
      LString out;
      fresh.TimestampTotalSecNum2StrWithFormatAndPrecision(n, printModel, 3, out);
      expected.push_back(out);
    }
  }
  LDATELib shared;
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          NUMBER n;
          shared.TimestampStrWithFormat2TotalSecNum(texts[i], readModel, n);
          LString out;
          shared.TimestampTotalSecNum2StrWithFormatAndPrecision(n, printModel, 3, out);
          if (out != expected[i]) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  EXPECT_EQ(Access::TimestampNumbers(shared), texts.size());
  EXPECT_EQ(Access::TimestampTexts(shared, 3), texts.size());
  EXPECT_EQ(S(expected[4]), "05/02/2024 05:10:07.035000 AM");
}

}  // namespace
