// The date, Japanese era and time functions in number mode 0 and a decimal
// mode: their edge cases, the "DateError" and "TimeError" policies, eras
// from the settings file, the clock read by DATE and TIME against the load
// time of IDATE and ITIME, and DOW, ADATE and CDATE over every day of the
// years 1 to 9999 against std::chrono.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fclib/setup.h"
#include "platform/clock.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Eval;
using fcl_test::ModeCase;
using fcl_test::ModeScope;
using fcl_test::PolicyScope;
using fcl_test::ScriptedHost;
using fcl_test::SettingsScope;

// Code page 932 texts.
#define MONDAY "\x8C\x8E"
#define SUNDAY "\x93\xFA"
#define NO_DAY "\x81\x48"
#define TAISHO "\x91\xE5\x90\xB3"
#define SHOWA "\x8F\xBA\x98\x61"
#define HEISEI "\x95\xBD\x90\xAC"
#define REIWA "\x97\xDF\x98\x61"
#define NEN "\x94\x4E"
#define GATSU "\x8C\x8E"
#define NICHI "\x93\xFA"

// One host serves the tests that name a bracketed variable. The lambda fills it once, on the first
// call, and no test here adds or changes a variable later, so the order of the tests does not
// matter.
ScriptedHost& Host() {
  static ScriptedHost host = [] {
    ScriptedHost h;
    h.Text("bad date", FCL_DATE, "20240230");
    h.Text("zero date", FCL_DATE, "00000000");
    h.Text("bad time", FCL_TIME, "250000");
    h.Text("short time", FCL_TIME, "1:2:3");
    h.Text("hex days", FCL_NUMBER, "0x10");  // no decimal number: 0 days
    return h;
  }();
  return host;
}

// Every case runs under each of the given policies.
void CheckUnder(int date_error, int time_error, const ModeCase* cases, std::size_t n) {
  PolicyScope policy(date_error, time_error);
  fcl_test::CheckModes(cases, n, &Host(), true);
}
// The macro counts the rows with sizeof, so the table must be a real array in scope; a pointer
// would give a wrong count.
#define CHECK_UNDER(date_error, time_error, table) \
  CheckUnder(date_error, time_error, table, sizeof(table) / sizeof(table[0]))

TEST(FclDates, DayNumbersWeekdaysAndDayArithmetic) {
  SettingsScope settings;
  // Day 1 is 0001-01-01 and the zero date counts as 0, so CDATE from "00000000" gives the day
  // number itself: 738886 for 2024-01-01. ADATE adds to that number after dropping the fraction,
  // 1.9 becoming 1. A sum of zero or less hands the date back as given, which is why 0001-01-01
  // less one day and 2024-01-01 less 2147483648 days stay unchanged, while the zero date plus 1
  // becomes 0001-01-01. The last day is number 3652059, so 3652058 is the largest step from day 1.
  const ModeCase cases[] = {
      {"DOW(\"2024-01-01\")", "N:1", nullptr},
      {"DOW(\"2024-01-07\")", "N:0", nullptr},
      {"DOW(\"20241300\")", "N:0", nullptr},  // passes the normaliser, no calendar day
      {"CDOW(\"2024-01-01\")", "S:" MONDAY, "S:" MONDAY},
      {"CDOW(\"2024/01/07\")", "S:" SUNDAY, "S:" SUNDAY},
      {"CDOW(\"20241300\")", "S:" NO_DAY, "S:" NO_DAY},
      {"CDATE(\"2024-03-01\", \"2024-02-28\")", "N:2", nullptr},
      {"CDATE(\"2023-03-01\", \"2023-02-28\")", "N:1", nullptr},
      {"CDATE(\"00000000\", \"2024-01-01\")", "N:-738886", nullptr},
      {"CDATE(\"2024-01-01\", \"00000000\")", "N:738886", nullptr},
      {"ADATE(\"2023-12-31\", 1)", "D:20240101", "D:20240101"},
      {"ADATE(\"2024-03-01\", -1)", "D:20240229", "D:20240229"},
      {"ADATE(\"2024-02-28\", 1)", "D:20240229", "D:20240229"},
      {"ADATE(\"2023-02-28\", 1)", "D:20230301", "D:20230301"},
      {"ADATE(\"2024-01-31\", 365)", "D:20250130", "D:20250130"},
      {"ADATE(\"1900-02-28\", 1)", "D:19000301", "D:19000301"},
      {"ADATE(\"2000-02-28\", 1)", "D:20000229", "D:20000229"},
      {"ADATE(\"00000000\", 1)", "D:00010101", "D:00010101"},
      {"ADATE(\"00010101\", -1)", "D:00010101", "D:00010101"},
      {"ADATE(\"00000000\", 0)", "D:00000000", "D:00000000"},
      {"ADATE(\"2024-01-31\", 1.9)", "D:20240201", "D:20240201"},
      {"ADATE(\"2024-01-31\", -1.9)", "D:20240130", "D:20240130"},
      // A day after 9999-12-31 has no eight-digit date; 32-bit day counts: an
      // argument or a sum outside the range is refused too.
      {"ADATE(\"9999-12-31\", 0)", "D:99991231", "D:99991231"},
      {"ADATE(\"9999-12-31\", 1)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(\"00010101\", 3652058)", "D:99991231", "D:99991231"},
      {"ADATE(\"00010101\", 3652059)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(\"2024-01-01\", 2147483647)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(\"00000000\", 2147483647)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(CTOD(\"abc\"), [hex days])", "D:00000000", "D:00000000"},
      {"ADATE(\"2024-01-01\", 3000000000)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(\"2024-01-01\", -3000000000)", "E1003 D:00000000", "E1003 D:00000000"},
      {"ADATE(\"2024-01-01\", -2147483648)", "D:20240101", "D:20240101"},
      {"CTOD(\"24/01/31\")", "D:20240131", "D:20240131"},
      {"CTOD(\"2024/1/31\")", "D:00000000", "D:00000000"},
      {"CTOD(\"\")", "D:00000000", "D:00000000"},
      {"YEAR(\"2024-02-29\")", "N:2024", "N:2024"},
      {"MONTH(\"2024-02-29\")", "N:2", "N:02"},
      {"DAY(\"2024-02-29\")", "N:29", "N:29"},
      {"DTOC(\"20240131\")", "S:2024/01/31", "S:2024/01/31"},
      {"DTOC(\"\")", "S:", "S:"},
  };
  // DOW gives 0 both for a Sunday and for a text that is no calendar day; CDOW tells the two
  // apart. In the decimal mode MONTH keeps the digits of the date, so February is 02 there and 2
  // in mode 0. CTOD takes 24 as 2024 but wants two digits for the month: "2024/1/31" gives the
  // zero date.
  FCL_CHECK_MODES_LITERAL(cases, &Host());
}

TEST(FclDates, DateErrorPolicies) {
  SettingsScope settings;
  // Policy 1 turns a rejected date into the zero date without an error: the year is 0, DTOC and
  // MONTH2 are empty, and ADATE by one day starts from day 0 and lands on 0001-01-01.
  const ModeCase policy1[] = {
      {"YEAR([bad date])", "N:0", "N:0000"},
      {"DOW([bad date])", "N:0", nullptr},
      {"CDOW([bad date])", "S:" NO_DAY, "S:" NO_DAY},
      {"DTOC([bad date])", "S:", "S:"},
      {"ADATE([bad date], 1)", "D:00010101", "D:00010101"},
      {"CDATE([bad date], \"00000000\")", "N:0", nullptr},
      {"MONTH2([bad date])", "S:", "S:"},
  };
  // Policy 2 reports E1003 with the empty value of the result type. CDATE applies it to its first
  // date; a bad second date counts as day 0, so 2024-01-02 gives its own number, 738887.
  const ModeCase policy2[] = {
      {"YEAR([bad date])", "E1003 N:0", "E1003 N:0"},
      {"DOW([bad date])", "E1003 N:0", "E1003 N:0"},
      {"CDOW([bad date])", "E1003 S:", "E1003 S:"},
      {"DTOC([bad date])", "E1003 S:", "E1003 S:"},
      {"ADATE([bad date], 1)", "E1003 D:00000000", "E1003 D:00000000"},
      {"CDATE([bad date], \"00000000\")", "E1003 N:0", "E1003 N:0"},
      {"MONTH2([bad date])", "E1003 S:", "E1003 S:"},
      // CTOD and CDATE's second date take no policy.
      {"CTOD(\"2024-02-30\")", "D:00000000", "D:00000000"},
      {"CDATE(\"2024-01-02\", [bad date])", "N:738887", nullptr},
  };
  // Any other value: the text as the normaliser left it.
  const ModeCase policy0[] = {
      {"YEAR([bad date])", "N:2024", "N:2024"},
      {"DAY([bad date])", "N:30", "N:30"},
      {"DTOC([bad date])", "S:2024/02/30", "S:2024/02/30"},
      {"DTOC(\"2024/1/31\")", "S:2024//1//3", "S:2024//1//3"},
      {"ADATE([bad date], 1)", "D:00010101", "D:00010101"},
      {"ADATE([bad date], 0)", "D:20240230", "D:20240230"},
      {"MONTH2([bad date])", "S:Feb", "S:Feb"},
  };
  CHECK_UNDER(1, 1, policy1);
  CHECK_UNDER(2, 1, policy2);
  // Parts are cut from the text at fixed places: "2024/1/31" splits into "2024", "/1" and "/3",
  // which DTOC joins with slashes to "2024//1//3". February 30 has no day number, so ADATE by 1
  // starts from day 0, while ADATE by 0 returns the text unchanged.
  CHECK_UNDER(0, 1, policy0);
  CHECK_UNDER(7, 1, policy0);
}

TEST(FclDates, DateAndTimeFollowTheClockWhileIdateAndItimeKeepTheLoadTime) {
  // Both load times are copied from the settings before the clock is replaced, and the expected
  // texts are built from them, so the test does not depend on when the library was loaded.
  const tv::platform::LocalTime load_date = tv::fclib::Settings().load_date;
  const tv::platform::LocalTime load_time = tv::fclib::Settings().load_time;
  char idate[16], itime[16];
  std::snprintf(idate, sizeof idate, "D:%04d%02d%02d", load_date.year, load_date.month, load_date.day);
  std::snprintf(itime, sizeof itime, "T:%02d%02d%02d", load_time.hour, load_time.minute, load_time.second);
  tv::platform::LocalTime now{.year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59, .second = 58};
  int reads = 0;
  // The lambda holds now and reads by reference, so a later assignment to now moves the clock
  // without installing it again. It must be taken out before the two locals go out of scope; the
  // checks in between are EXPECT ones, which go on after a failure.
  tv::platform::SetClockForTesting([&] {
    ++reads;
    return now;
  });
  EXPECT_EQ(Eval("DATE()"), "D:20240229");
  EXPECT_EQ(Eval("TIME()"), "T:235958");
  EXPECT_EQ(Eval("IDATE()"), idate);
  EXPECT_EQ(Eval("ITIME()"), itime);
  // DATE and TIME read the clock once each. IDATE and ITIME must not read it at all, or the count
  // would pass 2.
  EXPECT_EQ(reads, 2);
  // Three seconds later, across midnight and the end of a leap February, so date and time both
  // change. A value kept from the first reading would show.
  now = {.year = 2024, .month = 3, .day = 1, .hour = 0, .minute = 0, .second = 1};
  EXPECT_EQ(Eval("DATE()"), "D:20240301");
  EXPECT_EQ(Eval("TIME()"), "T:000001");
  EXPECT_EQ(Eval("IDATE()"), idate);
  EXPECT_EQ(Eval("ITIME()"), itime);
  EXPECT_EQ(reads, 4);
  tv::platform::SetClockForTesting(nullptr);
}

TEST(FclDates, BuiltInEras) {
  SettingsScope settings;
  // An era year is the year less the era's first year plus 1: 1989 - 1926 + 1 = 64 on the last day
  // of one era, then 1 on the next day. For 2088 it would be 2088 - 1989 + 1 = 100, so SEI2WA
  // hands the date back and WYEAR gives 0, although NENGO still names the era. WA2SEI goes the
  // other way, 1989 + 31 - 1 = 2019, and returns a text it cannot read as it came.
  const ModeCase cases[] = {
      {"SEI2WA(\"19890107\")", "S:" SHOWA "640107", "S:" SHOWA "640107"},
      {"WYEAR(\"19890107\")", "N:64", "N:64"},
      {"SEI2WA(\"19890108\")", "S:" HEISEI "010108", "S:" HEISEI "010108"},
      {"WYEAR(\"19890108\")", "N:1", "N:01"},
      {"NENGO(\"19890108\")", "S:" HEISEI, "S:" HEISEI},
      {"SEI2WA(\"19261224\")", "S:" TAISHO "151224", "S:" TAISHO "151224"},
      {"SEI2WA(\"19261225\")", "S:" SHOWA "011225", "S:" SHOWA "011225"},
      {"WYEAR(\"19261224\")", "N:15", "N:15"},
      {"SEI2WA(\"18000101\")", "S:18000101", "S:18000101"},
      {"NENGO(\"18000101\")", "S:", "S:"},
      {"WYEAR(\"18000101\")", "N:0", nullptr},
      {"SEI2WA(\"1989/01/08\")", "S:" HEISEI "010108", "S:" HEISEI "010108"},
      {"SEI2WA(\"1800/01/01\")", "S:1800/01/01", "S:1800/01/01"},
      {"SEI2WA1(\"19890108\")", "S:" HEISEI "01" NEN "01" GATSU "08" NICHI, "S:" HEISEI "01" NEN "01" GATSU "08" NICHI},
      {"SEI2WA1Z(\"19890108\")", "S:" HEISEI " 1" NEN " 1" GATSU " 8" NICHI, "S:" HEISEI " 1" NEN " 1" GATSU " 8" NICHI},
      {"SEI2WA1Z(\"20101110\")", "S:" HEISEI "22" NEN "11" GATSU "10" NICHI, "S:" HEISEI "22" NEN "11" GATSU "10" NICHI},
      // Era years past 99 have no two-digit form.
      {"SEI2WA(\"20880101\")", "S:20880101", "S:20880101"},
      {"SEI2WA1(\"20880101\")", "S:20880101", "S:20880101"},
      {"WYEAR(\"20880101\")", "N:0", nullptr},
      {"NENGO(\"20880101\")", "S:" HEISEI, "S:" HEISEI},
      {"WYEAR(\"19950101\")", "N:7", "N:07"},
      {"WA2SEI(\"H 310430\")", "S:20190430", "S:20190430"},
      {"WA2SEI(\"S 640107\")", "S:19890107", "S:19890107"},
      {"WA2SEI(\"H 010108\")", "S:19890108", "S:19890108"},
      {"WA2SEI(\"X 010101\")", "S:X 010101", "S:X 010101"},
      {"WA2SEI(\"H 0\")", "S:H 0", "S:H 0"},
      {"MONTH2(\"20240229\")", "S:Feb", "S:Feb"},
      {"MONTH2(\"20241301\")", "S:", "S:"},
      // A rejected date writes nothing: the empty value of the result type.
      {"SEI2WA([bad date])", "S:", "S:"},
      {"WYEAR([bad date])", "N:0", nullptr},
      {"NENGO([bad date])", "S:", "S:"},
      {"SEI2WA1Z([bad date])", "S:", "S:"},
  };
  FCL_CHECK_MODES_LITERAL(cases, &Host());
  // The month names the set-up read from "Month".
  std::strcpy(tv::fclib::Settings().month_names[1], "Febrero");
  EXPECT_EQ(Eval("MONTH2(\"2024-02-29\")"), "S:Febrero");
  // The names count from 0, so index 1 is February. The settings are shared with the other tests,
  // some of which expect "Feb", so the name is put back.
  std::strcpy(tv::fclib::Settings().month_names[1], "Feb");
}

TEST(FclDates, ErasFromTheSettingsFileReplaceTheBuiltInOnes) {
  SettingsScope settings("[Fclib]\r\nNengou1=" REIWA "R 20190501\r\n");
  // With one era in the file the built-in ones are gone: 1989-01-08 has no era, the letter H is
  // unknown, and R 06 gives 2019 + 6 - 1 = 2024.
  const ModeCase one_era[] = {
      {"SEI2WA(\"20190501\")", "S:" REIWA "010501", "S:" REIWA "010501"},
      {"WYEAR(\"20190501\")", "N:1", "N:01"},
      {"SEI2WA(\"20190430\")", "S:20190430", "S:20190430"},
      {"NENGO(\"19890108\")", "S:", "S:"},
      {"WYEAR(\"20190430\")", "N:0", nullptr},
      {"WA2SEI(\"R 060101\")", "S:20240101", "S:20240101"},
      {"WA2SEI(\"H 310430\")", "S:H 310430", "S:H 310430"},
  };
  fcl_test::CheckModes(one_era, sizeof one_era / sizeof one_era[0], &Host(), true);
  // Keys are read in order 1 to 10, empty ones skipped; the newest era wins.
  settings.Write("[Fclib]\r\nNengou2=" HEISEI "H 19890108\r\nNengou5=" REIWA "R 20190501\r\nNengou9=\r\n");
  EXPECT_EQ(Eval("SEI2WA(\"20190430\")"), "S:" HEISEI "310430");
  EXPECT_EQ(Eval("SEI2WA(\"20190501\")"), "S:" REIWA "010501");
  EXPECT_EQ(Eval("SEI2WA(\"19890107\")"), "S:19890107");
  // A short entry is read at its fixed places: its first day is empty, so
  // it holds every date.
  settings.Write("[Fclib]\r\nNengou1=AB\r\n");
  EXPECT_EQ(Eval("NENGO(\"19890108\")"), "S:AB");
  EXPECT_EQ(Eval("SEI2WA(\"19890108\")"), "S:19890108");  // era year 1990
  EXPECT_EQ(Eval("WA2SEI(\"H 310430\")"), "S:H 310430");
  // The table follows a change of the file that nobody announced, within a
  // tick of the clock (waited for up to two seconds).
  settings.Rewrite("[Fclib]\r\nNengou1=" REIWA "R 20190501\r\n");
  std::string era;
  // The count is tested before the assignment, so era still holds the last answer when the tries
  // run out, and the check below can report it.
  for (int i = 0; i < 2000 && (era = Eval("NENGO(\"20190501\")")) != "S:" REIWA; ++i) usleep(1000);
  EXPECT_EQ(era, "S:" REIWA);
}

TEST(FclDates, TimeFunctions) {
  SettingsScope settings;
  // ATIME works in seconds since midnight and wraps at 86400: noon less 90000 seconds is 43200 -
  // 90000 = -46800, and one day more gives 39600, 11:00:00. The sum before wrapping must fit 32
  // bits: 0 + 2147483647 leaves 11647 seconds, 03:14:07, but the same step from 00:00:01 is
  // refused. CTOT writes eight zeros for a text it rejects, where a refused ATIME has six.
  const ModeCase cases[] = {
      {"HOUR(\"12:34:56\")", "N:12", "N:12"},
      {"MINT(\"12:34:56\")", "N:34", "N:34"},
      {"SEC(\"12:34:56\")", "N:56", "N:56"},
      {"HOUR(\"09:05:00\")", "N:9", "N:09"},
      {"TTOC(\"093000\")", "S:09:30:00", "S:09:30:00"},
      {"TTOC(\"\")", "S:", "S:"},
      {"CTOT(\"9:30\")", "T:00000000", "T:00000000"},
      {"CTOT(\"09:30:00\")", "T:093000", "T:093000"},
      {"CTOT(\"\")", "T:00000000", "T:00000000"},
      {"ATIME(\"235959\", 1)", "T:000000", "T:000000"},
      {"ATIME(\"000000\", -1)", "T:235959", "T:235959"},
      {"ATIME(\"120000\", 86400)", "T:120000", "T:120000"},
      {"ATIME(\"120000\", -90000)", "T:110000", "T:110000"},
      {"ATIME(\"120000\", 1.9)", "T:120001", "T:120001"},
      {"ATIME(\"000000\", 2147483647)", "T:031407", "T:031407"},
      {"ATIME(\"000001\", 2147483647)", "E1003 T:000000", "E1003 T:000000"},
      {"ATIME(\"000000\", -2147483648)", "T:204552", "T:204552"},
      {"ATIME(\"000000\", 2147483648)", "E1003 T:000000", "E1003 T:000000"},
      {"ATIME([bad time], 1)", "E1003 T:000000", "E1003 T:000000"},
      {"CTIME(\"120000\", \"110000\")", "N:3600", nullptr},
      {"CTIME(\"120000\", \"110000\", -1)", "N:-82800", nullptr},
      {"CTIME(\"000000\", \"235959\")", "N:-86399", nullptr},
      {"CTIME(\"000000\", \"000000\", 24855)", "N:2147472000", nullptr},
      {"CTIME(\"000000\", \"000000\", 24856)", "E1003 N:0", "E1003 N:0"},
      {"CTIME(\"235959\", \"000000\", 24855)", "E1003 N:0", "E1003 N:0"},
      {"CTIME(\"000000\", \"000000\", -24855)", "N:-2147472000", nullptr},
      {"CTIME(\"000000\", \"000001\", -24855)", "N:-2147472001", nullptr},
      {"CTIME([bad time], \"000000\")", "E1003 N:0", "E1003 N:0"},
  };
  // CTIME is the first time less the second, plus the optional days at 86400 seconds each. 24855
  // days are 2147472000 seconds and fit 32 bits; one day more does not, nor do 24855 days plus
  // 86399 seconds.
  FCL_CHECK_MODES_LITERAL(cases, &Host());
}

TEST(FclDates, TimeErrorPolicies) {
  SettingsScope settings;
  const ModeCase policy1[] = {
      {"HOUR([bad time])", "N:0", "N:00"},
      {"MINT([bad time])", "N:0", "N:00"},
      {"SEC([bad time])", "N:0", "N:00"},
      {"TTOC([bad time])", "S:", "S:"},
      {"TTOC(\"\")", "S:", "S:"},
  };
  const ModeCase policy2[] = {
      {"HOUR([bad time])", "E1003 N:0", "E1003 N:0"},
      {"MINT([bad time])", "E1003 N:0", "E1003 N:0"},
      {"SEC([bad time])", "E1003 N:0", "E1003 N:0"},
      {"TTOC([bad time])", "E1003 S:", "E1003 S:"},
      {"TTOC(\"\")", "S:", "S:"},
      {"CTOT(\"25:00:00\")", "T:00000000", "T:00000000"},
  };
  // Any other value: the digits the check kept.
  const ModeCase policy0[] = {
      {"HOUR([bad time])", "N:25", "N:25"},
      {"SEC([bad time])", "N:0", "N:00"},
      {"HOUR([short time])", "N:12", "N:12"},
      {"MINT([short time])", "N:3", "N:3"},
      {"SEC([short time])", "N:0", nullptr},
      {"TTOC([bad time])", "S:25:00:00", "S:25:00:00"},
      {"TTOC([short time])", "S:12: 3:  ", "S:12: 3:  "},
      {"TTOC(\"\")", "S:", "S:"},
  };
  CHECK_UNDER(1, 1, policy1);
  CHECK_UNDER(1, 2, policy2);
  // The digits are cut in pairs whatever their range, so 250000 has hour 25. "1:2:3" keeps "123":
  // hour 12, minute 3 and no second, and TTOC fills the missing places with blanks.
  CHECK_UNDER(1, 0, policy0);
}

// One host variable, the date text, for the sweep.
char g_day[16];
// A null datum asks for the kind alone. Otherwise it must have room for 16 bytes, since the whole
// buffer is copied with its terminator. A name other than d returns 1.
uint16_t DayHost(void*, const char* name, void* datum, uint16_t* kind) {
  if (std::strcmp(name, "d") != 0) return 1;
  *kind = FCL_DATE;
  if (datum != nullptr) std::memcpy(datum, g_day, sizeof g_day);
  return 0;
}

TEST(FclDates, EveryDayOfTheYears1To9999AgainstTheStandardCalendar) {
  using namespace std::chrono;
  SettingsScope settings;
  ModeScope mode(0);
  // The day number (CDATE from the zero date), the step of ADATE by one day
  // (CDATE of it and the day) and the weekday, in one number.
  std::vector<unsigned char> code(FCL_CODE_MAX);
  uint16_t length = 0;
  // Each part has its own decimal places: 0001-01-01, a Monday, gives 1 * 100 + 1 * 10 + 1 = 111.
  // The formula is compiled once and gets d from the host when it is executed, so changing g_day
  // is enough to move on to the next day.
  ASSERT_EQ(FCLCOMPILE(DayHost, nullptr,
                       "CDATE([d], \"00000000\") * 100 + CDATE(ADATE([d], 1), [d]) * 10 + DOW([d])",
                       code.data(), &length),
            0);
  std::vector<unsigned char> next_code(FCL_CODE_MAX);
  ASSERT_EQ(FCLCOMPILE(DayHost, nullptr, "ADATE([d], 1)", next_code.data(), &length), 0);
  const sys_days first = sys_days{year{1} / January / 1};
  const sys_days last = sys_days{year{9999} / December / 31};
  unsigned char result[FCL_VALUE_MAX];
  int failures = 0;
  int64_t number = 1;
  for (sys_days day = first; day <= last && failures < 10; day += days{1}, ++number) {
    const year_month_day ymd{day};
    std::snprintf(g_day, sizeof g_day, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    const unsigned dow = weekday{day}.c_encoding();
    if (day == last) {
      // The day after it has no eight-digit date: ADATE refuses it.
      EXPECT_EQ(FCLEXECUTE(DayHost, nullptr, code.data(), result), FCL_ERR_TYPE);
      continue;
    }
    if (FCLEXECUTE(DayHost, nullptr, code.data(), result) != 0 || result[0] != FCL_NUMBER) {
      ++failures;
      ADD_FAILURE() << g_day << ": execution failed";
      continue;
    }
    double got;
    // In mode 0 the value is a double behind a one-byte type tag. It is copied out because that
    // place need not be aligned for a double.
    std::memcpy(&got, result + 1, sizeof got);
    const double want = static_cast<double>(number) * 100 + 10 + dow;
    if (got != want) {
      ++failures;
      ADD_FAILURE() << g_day << ": " << got << " instead of " << want;
    }
    // The date ADATE gives, on a sample of days and on every month end.
    if (number % 97 == 0 || ymd.day() == year_month_day_last{ymd.year(), month_day_last{ymd.month()}}.day()) {
      const year_month_day next{day + days{1}};
      char want_text[16];
      std::snprintf(want_text, sizeof want_text, "%04d%02u%02u", static_cast<int>(next.year()),
                    static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
      ASSERT_EQ(FCLEXECUTE(DayHost, nullptr, next_code.data(), result), 0);
      if (std::strcmp(reinterpret_cast<const char*>(result + 1), want_text) != 0) {
        ++failures;
        ADD_FAILURE() << "ADATE(" << g_day << ", 1) = " << (result + 1) << " instead of " << want_text;
      }
    }
  }
  // After the loop number is one past the last day. The total also shows that the sweep reached
  // its end and did not stop at ten failures.
  EXPECT_EQ(number - 1, 3652059);
}

}  // namespace
