// Truncation and rounding to a calendar unit.
#include <gtest/gtest.h>

#include <string>

#include "date/calendar.h"
#include "tests/date/calendar_test_support.h"

namespace {

using caltest::At;
using caltest::ErrorOf;
using caltest::Fields;
using caltest::FieldsAt;
using caltest::Num;
using caltest::Show;
using caltest::Text;

// An input, a format word and the expected result. The test of failing round-ups leaves the last
// field empty, since no result exists there.
struct Case {
  Fields from;
  const char* format;
  Fields to;
};

// The fields below the unit drop to their lowest value, 1 for month and day and 0 for the time.
// The format word matches in either case.
TEST(CalendarRound, TruncCutsToTheUnit) {
  const Fields t{2021, 8, 17, 13, 45, 31, 250000};
  const Case cases[] = {
      {t, "YYYY", {2021, 1, 1}},           {t, "MM", {2021, 8, 1}},
      {t, "DD", {2021, 8, 17}},            {t, "HH", {2021, 8, 17, 13}},
      {t, "MI", {2021, 8, 17, 13, 45}},    {t, "yyyy", {2021, 1, 1}},
      {t, "Mi", {2021, 8, 17, 13, 45}},    {{-5, 8, 1, 12}, "YYYY", {-5, 1, 1}},
      {{-1, 12, 31, 23, 59, 58, 999999}, "DD", {-1, 12, 31}},
      {{9999, 12, 31, 23, 59, 59, 999999}, "MI", {9999, 12, 31, 23, 59}},
  };
  for (const Case& c : cases) {
    const NUMBER in = At(c.from);
    NUMBER out;
    DATE_Trunc(&in, c.format, &out);
    // The result is a whole number of seconds, so its text holds no decimal point even when the
    // input had a fraction.
    EXPECT_EQ(Text(out).find('.'), std::string::npos);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.to)) << Show(c.from) << ' ' << c.format;
  }
}

// Each unit turns on the next smaller field: the year in July, the month on day 16, the day at
// 12:00, the hour at minute 30 and the minute at second 30. So 15 March 23:59:59 still goes back
// to 1 March. Rounding up carries as far as needed, and from year -1 it goes to year 1.
TEST(CalendarRound, RoundGoesUpAtHalfTheUnit) {
  const Case cases[] = {
      {{2021, 6, 30, 23, 59, 59}, "YYYY", {2021, 1, 1}},
      {{2021, 7, 1}, "YYYY", {2022, 1, 1}},
      {{-1, 7, 1}, "YYYY", {1, 1, 1}},
      {{-5, 8, 1}, "YYYY", {-4, 1, 1}},
      {{-5, 6, 30}, "yyyy", {-5, 1, 1}},
      {{2021, 3, 15, 23, 59, 59}, "MM", {2021, 3, 1}},
      {{2021, 3, 16}, "MM", {2021, 4, 1}},
      {{2021, 12, 16}, "MM", {2022, 1, 1}},
      {{-1, 12, 16}, "MM", {1, 1, 1}},
      {{-2, 12, 16}, "mm", {-1, 1, 1}},
      {{2021, 3, 15, 11, 59, 59}, "DD", {2021, 3, 15}},
      {{2021, 3, 15, 12}, "DD", {2021, 3, 16}},
      {{2021, 2, 28, 12}, "DD", {2021, 3, 1}},
      {{-1, 12, 31, 12}, "DD", {1, 1, 1}},
      {{2021, 3, 15, 10, 29, 59}, "HH", {2021, 3, 15, 10}},
      {{2021, 3, 15, 10, 30}, "HH", {2021, 3, 15, 11}},
      {{-1, 12, 31, 23, 30}, "HH", {1, 1, 1}},
      {{2021, 3, 15, 10, 10, 29, 999999}, "MI", {2021, 3, 15, 10, 10}},
      {{2021, 3, 15, 10, 10, 30}, "MI", {2021, 3, 15, 10, 11}},
      {{-1, 12, 31, 23, 59, 30}, "MI", {1, 1, 1}},
      {{9999, 12, 31, 11}, "DD", {9999, 12, 31}},
      {{-9999, 1, 1, 5}, "DD", {-9999, 1, 1}},
  };
  for (const Case& c : cases) {
    const NUMBER in = At(c.from);
    NUMBER out;
    DATE_Round(&in, c.format, &out);
    EXPECT_EQ(Text(out).find('.'), std::string::npos);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.to)) << Show(c.from) << ' ' << c.format;
  }
  // Rounding up across the eras lands exactly on total seconds 0.
  const NUMBER in = At({-1, 12, 31, 12});
  NUMBER out;
  DATE_Round(&in, "DD", &out);
  EXPECT_EQ(Text(out), "0");
}

// The fraction is ignored by moving to the start of its second, which for negative values means
// downward. In year -5, 10:29:29.999999 belongs to second 29 and rounds to 10:29; cut toward zero
// it would read as second 30 and round up to 10:30.
TEST(CalendarRound, TheSecondAValueLiesInDecidesOnBothSidesOfYearOne) {
  // Values just before the end of a unit: truncation gives the unit's start
  // (never a later instant), rounding the nearer end. Before year 1 a cut
  // toward zero would read 23:59:59.5 as the next day's midnight.
  const struct {
    Fields from;
    const char* format;
    Fields trunc;
    Fields round;
  } cases[] = {
      {{-5, 6, 15, 23, 59, 59, 500000}, "HH", {-5, 6, 15, 23}, {-5, 6, 16}},
      {{-5, 6, 15, 23, 59, 59, 500000}, "DD", {-5, 6, 15}, {-5, 6, 16}},
      {{-5, 6, 15, 10, 29, 59, 500000}, "HH", {-5, 6, 15, 10}, {-5, 6, 15, 10}},
      {{-5, 6, 15, 10, 29, 29, 999999}, "MI", {-5, 6, 15, 10, 29}, {-5, 6, 15, 10, 29}},
      {{-5, 6, 15, 11, 59, 59, 999999}, "DD", {-5, 6, 15}, {-5, 6, 15}},
      {{-5, 6, 15, 23, 59, 59, 1}, "MM", {-5, 6, 1}, {-5, 6, 1}},
      {{-5, 6, 30, 23, 59, 59, 999999}, "MM", {-5, 6, 1}, {-5, 7, 1}},
      {{-5, 6, 30, 23, 59, 59, 999999}, "YYYY", {-5, 1, 1}, {-5, 1, 1}},
      {{-1, 12, 31, 23, 59, 59, 1}, "MI", {-1, 12, 31, 23, 59}, {1, 1, 1}},
      {{-1, 12, 31, 23, 59, 59, 999999}, "DD", {-1, 12, 31}, {1, 1, 1}},
      {{-1, 12, 31, 23, 59, 59, 999999}, "YYYY", {-1, 1, 1}, {1, 1, 1}},
      {{-4, 2, 29, 23, 59, 59, 999999}, "DD", {-4, 2, 29}, {-4, 3, 1}},
      {{2021, 6, 15, 10, 29, 59, 500000}, "HH", {2021, 6, 15, 10}, {2021, 6, 15, 10}},
      {{2021, 6, 30, 23, 59, 59, 999999}, "YYYY", {2021, 1, 1}, {2021, 1, 1}},
      {{2021, 12, 31, 23, 59, 59, 999999}, "MM", {2021, 12, 1}, {2022, 1, 1}},
  };
  for (const auto& c : cases) {
    const NUMBER in = At(c.from);
    NUMBER out;
    DATE_Trunc(&in, c.format, &out);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.trunc)) << "trunc " << Show(c.from) << ' ' << c.format;
    // Rounding starts again from the unchanged input, not from the truncated value, which would
    // have lost the part that decides the direction.
    DATE_Round(&in, c.format, &out);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.round)) << "round " << Show(c.from) << ' ' << c.format;
  }
}

// Each input lies in the upper half of the last unit of year 9999, so rounding up would need year
// 10000. The same values could still be truncated.
TEST(CalendarRound, RoundPastTheLastDateFails) {
  const std::pair<int, std::string> over{
      caltest::kValueError, "Over Date Value:DATE_Round Format error.@TVDATE::DATE_Round"};
  const Case cases[] = {
      {{9999, 8, 1}, "YYYY", {}},
      {{9999, 12, 16}, "MM", {}},
      {{9999, 12, 31, 13}, "DD", {}},
      {{9999, 12, 31, 23, 30}, "HH", {}},
      {{9999, 12, 31, 23, 59, 30}, "MI", {}},
  };
  for (const Case& c : cases) {
    const NUMBER in = At(c.from);
    // The preset 3 shows that the error is raised before anything is written.
    NUMBER out = Num("3");
    EXPECT_EQ(ErrorOf([&] { DATE_Round(&in, c.format, &out); }), over) << c.format;
    EXPECT_EQ(Text(out), "3");  // untouched
  }
}

TEST(CalendarRound, FormatWordsAndSpecialInputs) {
  const NUMBER in = At({2021, 8, 17});
  // The word has to match as a whole. DD with a space on either side, its first letter alone, and
  // the longer HH24 are all refused.
  for (const char* word : {"Q", "YEAR", "", " DD", "DD ", "D", "HH24", "MON"}) {
    NUMBER out;
    EXPECT_EQ(ErrorOf([&] { DATE_Trunc(&in, word, &out); }),
              std::make_pair(caltest::kFormatError,
                             std::string("DATE_Trunc Format error.@TVDATE::DATE_Trunc")))
        << '"' << word << '"';
    EXPECT_EQ(ErrorOf([&] { DATE_Round(&in, word, &out); }),
              std::make_pair(caltest::kFormatError,
                             std::string("DATE_Round Format error.@TVDATE::DATE_Round")))
        << '"' << word << '"';
  }
  // NULL is copied whatever the format.
  const NUMBER null = caltest::Null();
  for (const char* word : {"DD", "Q"}) {
    NUMBER out;
    // The NULL check comes before the format check: Q is refused above for a real date but
    // accepted here.
    DATE_Trunc(&null, word, &out);
    EXPECT_EQ(out.state, NUM_STATE_NULL);
    DATE_Round(&null, word, &out);
    EXPECT_EQ(out.state, NUM_STATE_NULL);
  }
  // -0.5 seconds lies in 1 BC-12-31 23:59:59: its minute begins 60 seconds
  // before year 1, its day rounds up to year 1.
  const NUMBER negative = Num("-0.5");
  NUMBER out;
  DATE_Trunc(&negative, "MI", &out);
  // -0.5 belongs to the second that starts at -1, and the minute holding that second starts at
  // -60. Cut toward zero, the value would be 0 and the result 0 as well.
  EXPECT_EQ(Text(out), "-60");
  DATE_Round(&negative, "DD", &out);
  EXPECT_EQ(Text(out), "0");
  // Beyond the calendar the element conversion fails inside.
  const NUMBER beyond = Num("315537897600");
  // The trail names the whole-second conversion, which shows that truncation decodes the value by
  // that path and adds its own name to the error.
  EXPECT_EQ(ErrorOf([&] { DATE_Trunc(&beyond, "DD", &out); }).second,
            "over 9999 year error.@TVDATE::DATE_TotalTimetoDateElement@TVDATE::DATE_Trunc");
}

}  // namespace
