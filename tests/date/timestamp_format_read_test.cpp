// Timestamp and time texts read with format models, through the exports.
// Every case names the year and the month, so that today's date plays no
// part (the clock test covers the defaults).
#include <gtest/gtest.h>

#include <cstring>

#include "date/timestamp_format.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);

struct ReadCase {
  const char* text;
  const char* model;
  const char* out;  // nullptr: the call fails
  int digits;       // the fraction digits returned, or the error code
  const char* message = nullptr;  // the failure's message, before its trail
};

std::string FirstName(const std::string& message) { return message.substr(0, message.find('@')); }

template <class Reader>
void RunTable(Reader read, const char* trail, const ReadCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const ReadCase& c = cases[i];
    SCOPED_TRACE(std::string(c.text) + " | " + c.model);
    LString out = "unchanged";
    int n = -1;
    const auto r = Raised([&] { n = read(L(c.text), L(c.model), out); });
    if (c.out != nullptr) {
      EXPECT_EQ(r.first, 0) << r.second;
      EXPECT_EQ(S(out), c.out);
      EXPECT_EQ(n, c.digits);
    } else {
      EXPECT_EQ(r.first, c.digits);
      EXPECT_EQ(FirstName(r.second), c.message);
      EXPECT_TRUE(r.second.size() >= std::strlen(trail) &&
                  r.second.compare(r.second.size() - std::strlen(trail), std::string::npos, trail) == 0)
          << r.second;
      EXPECT_EQ(S(out), "unchanged");
    }
  }
}

TEST(TimestampFormatRead, TimestampTable) {
  const ReadCase cases[] = {
      {"2024-03-05 14:30:09.123", "YYYY-MM-DD HH24:MI:SS.FF3", "20240305143009.123", 3},
      {"2024-03-05 14:30:09.123", "YYYY-MM-DD HH24:MI:SS.FF", "20240305143009.123000", 6},
      {"2024-03-05 14:30:09.5", "YYYY-MM-DD HH24:MI:SS.FF3", "20240305143009.500", 3},
      {"2024-03-05 14:30:09.123456", "YYYY-MM-DD HH24:MI:SS.FF2", "20240305143009.12", 2},
      {"2024-03-05 14:30:09", "yyyy-mm-dd hh:mi:ss", "20240305143009", 0},
      {"05/03/2024 2:30 PM", "DD/MM/YYYY HH12:MI AM", "20240305143000", 0},
      {"2024-3-5", "YYYY-MM-DD", "20240305000000", 0},
      {"24-3-5", "YY-MM-DD", "20240305000000", 0},
      {"85-1-1", "YY-MM-DD", "19850101000000", 0},
      {"79-1-1", "YY-MM-DD", "20790101000000", 0},
      {"5 JANUARY 2024", "DD MONTH YYYY", "20240105000000", 0},
      {"5 jan 2024", "DD MON YYYY", "20240105000000", 0},
      {"2024060", "YYYYDDD", "20240229000000", 0},
      {"2024-366", "YYYY-DDD", "20241231000000", 0},
      {"-0044-03-15", "SYYYY-MM-DD", "-00440315000000", 0},
      {"02024-03-05", "SYYYY-MM-DD", "20240305000000", 0},
      {"2024-03-05 12:00 AM", "YYYY-MM-DD HH12:MI AM", "20240305120000", 0},
      {"2024-03-05 12:00 PM", "YYYY-MM-DD HH12:MI AM", "20240305120000", 0},
      {"2024-03-05 1:00 pm", "YYYY-MM-DD HH12:MI PM", "20240305130000", 0},
      {"2024-03-05 11:30 am", "YYYY-MM-DD HH12:MI PM", "20240305113000", 0},
      {"2024-03-05 9", "YYYY-MM-DD HH12", "20240305090000", 0},
      {"2024/03/05", "YYYY-MM-DD", "20240305000000", 0},
      {"20240305", "YYYYMMDD", "20240305000000", 0},
      // Faults of the text.
      {"2023366", "YYYYDDD", nullptr, kValue, "illegal date DD value."},
      {"2024-03-05", "YYYY-MM-DD HH24", nullptr, kValue, "the date string is too short for the format."},
      {"2024-02-30", "YYYY-MM-DD", nullptr, kValue, "illegal date DD value."},
      {"2024-13-01", "YYYY-MM-DD", nullptr, kValue, "illegal date MM/MONTH/MON value."},
      {"2024-0x-05", "YYYY-MM-DD", nullptr, kValue, "illegal date MM value."},
      {"2024-03-05 1:5x", "YYYY-MM-DD HH24:MI", nullptr, kValue, "illegal date MM value."},
      {"2024-03-05 25", "YYYY-MM-DD HH24", nullptr, kValue, "illegal date HH value."},
      {"2024-03-05 13:00 PM", "YYYY-MM-DD HH12:MI AM", nullptr, kValue, "illegal date HH12 value."},
      {"2024-03-05 1:00 XM", "YYYY-MM-DD HH12:MI AM", nullptr, kValue, "illegal date AM/PM value."},
      {"2024-03-05 14:30:09.1:2", "YYYY-MM-DD HH24:MI:SS.FF", nullptr, kValue, "illegal date FF value."},
      {"x024-03-05", "SYYYY-MM-DD", nullptr, kValue, "illegal date YYYY value."},
      {"-x4-03-05", "SYYYY-MM-DD", nullptr, kValue, "illegal date SYYYY value."},
      {"2024-03-x5", "YYYY-MM-DD", nullptr, kValue, "illegal date DD value."},
      {"2024-x60", "YYYY-DDD", nullptr, kValue, "illegal date DDD value."},
      {"0000-03-05", "YYYY-MM-DD", nullptr, kValue, "illegal date YYYY value."},
      // Faults of the model, and text the model does not cover.
      {"2024-03-05 2:30 PM", "YYYY-MM-DD HH24:MI AM", nullptr, kFormat, "illegal date AM/PM format."},
      {"2024-03-05x", "YYYY-MM-DD", nullptr, kFormat, "illegal date format."},
      {"2024-03-05 09.1234567", "YYYY-MM-DD SS.FF3", nullptr, kFormat, "illegal date format."},
      {"2024-03-05", "YYYY-MM-DDTHH24", nullptr, kFormat, "illegal date format."},
      {"2024-03-05 1", "YYYY-MM-DD WW", nullptr, kFormat, "illegal date format."},
      {"2024-03-05 09.1", "YYYY-MM-DD SS.FF9", nullptr, kFormat, "illegal fraction format."},
      {"2024-03-05-2024", "YYYY-MM-DD-YYYY", nullptr, kFormat, "illegal date YYYY format."},
      {"2024-03-05 1 2", "YYYY-MM-DD HH24 HH12", nullptr, kFormat, "illegal date HH12 format."},
  };
  RunTable(DATE_ChartoTimestampWithFormat, "@TVDATE::DATE_ChartoTimestampWithFormat", cases,
           std::size(cases));
}

TEST(TimestampFormatRead, TimeTable) {
  const ReadCase cases[] = {
      {"14:30:09.5", "HH24:MI:SS.FF3", "143009.500", 3},
      {"14:30:09.1", "HH24:MI:SS.FF", "143009.100000", 6},
      {"14:30:09.123456", "HH24:MI:SS.FF", "143009.123456", 6},
      {"14:30:09.12345", "HH24:MI:SS.FF2", "143009.12", 2},
      {"2:30:15 pm", "HH12:MI:SS AM", "143015", 0},
      {"2:30:15 Pm", "HH12:MI:SS AM", "143015", 0},
      {"2:30:15 aM", "hh12:mi:ss pm", "023015", 0},
      {"9:05", "HH24:MI", "090500", 0},
      {"12:00 AM", "HH12:MI AM", "120000", 0},
      {"12:00 pm", "HH12:MI AM", "120000", 0},
      {"1:00 PM", "HH12:MI AM", "130000", 0},
      {"7", "HH12", "070000", 0},
      {"143009", "HH24MISS", "143009", 0},
      // Faults of the text.
      {"2:30:15 P.M.", "HH12:MI:SS AM", nullptr, kValue, "illegal date AM/PM value."},
      {"24:00", "HH24:MI", nullptr, kValue, "illegal date HH value."},
      {"x:00", "HH24:MI", nullptr, kValue, "illegal date HH value."},
      {"13:00 PM", "HH12:MI AM", nullptr, kValue, "illegal date HH12 value."},
      {"12:5x", "HH24:MI", nullptr, kValue, "illegal date MM value."},
      {"12:61", "HH24:MI", nullptr, kValue, "illegal date MI value."},
      {"12:01:60", "HH24:MI:SS", nullptr, kValue, "illegal date SS value."},
      {"12:01:x", "HH24:MI:SS", nullptr, kValue, "illegal date SS value."},
      {"14:30", "HH24:MI:SS", nullptr, kValue, "the date string is too short for the format."},
      {"14:30:09", "HH24:MI:SS.FF", nullptr, kValue, "the date string is too short for the format."},
      {"14:30:09.", "HH24:MI:SS.FF", nullptr, kValue, "the date string is too short for the format."},
      {"14:30:09.1:", "HH24:MI:SS.FF", nullptr, kValue, "illegal date FF value."},
      // Faults of the model, and text the model does not cover.
      {"14:30:09.5", "HH24:MI:SS", nullptr, kFormat, "illegal date format."},
      {"14:30:09.1234567", "HH24:MI:SS.FF", nullptr, kFormat, "illegal date format."},
      {"14 30", "HH24 MI", nullptr, kFormat, "illegal date format."},
      {"2024-03-05", "YYYY-MM-DD", nullptr, kFormat, "illegal date format."},
      {"2:30 PM", "HH24:MI AM", nullptr, kFormat, "illegal date AM/PM format."},
      {"14:30:09.5", "HH24:MI:SS.FF7", nullptr, kFormat, "illegal fraction format."},
      {"14T30", "HH24TMI", nullptr, kFormat, "illegal date format."},
      {"1:2", "HH24:HH24", nullptr, kFormat, "illegal date HH format."},
  };
  RunTable(DATE_ChartoTimeWithFormat, "@TVDATE::DATE_ChartoTimeWithFormat", cases, std::size(cases));
}

}  // namespace
