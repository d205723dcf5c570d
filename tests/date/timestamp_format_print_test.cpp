// Timestamps and times printed with format models, through the exports.
#include <gtest/gtest.h>

#include "date/timestamp_format.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::S;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kUnknown = static_cast<int>(0x9005FFFFu);

struct PrintCase {
  const char* value;
  const char* model;
  int code;          // 0 on success
  const char* text;  // the text printed on success
};

template <class Printer>
void RunTable(Printer print, const PrintCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const PrintCase& c = cases[i];
    SCOPED_TRACE(std::string(c.value) + " | " + c.model);
    LString out = "unchanged";
    EXPECT_EQ(print(L(c.value), L(c.model), out), c.code);
    EXPECT_EQ(S(out), c.code == 0 ? c.text : "unchanged");
  }
}

TEST(TimestampFormatPrint, TimestampTable) {
  const PrintCase cases[] = {
      {"20240305143009.123456", "YYYY-MM-DD HH24:MI:SS.FF3", 0, "2024-03-05 14:30:09.123"},
      {"20240305143009.123456", "yyyy/mm/dd hh12:mi:ss am", 0, "2024/03/05 02:30:09 PM"},
      {"20240305143009123456", "YYYY-MM-DD HH:MI:SS.FF6", 0, "2024-03-05 14:30:09.123456"},
      {"20240305143009123456", "YYYY-MM-DD HH:MI:SS.FF", 0, "2024-03-05 14:30:09.123456"},
      {"20240305143009", "YYYY-MM-DD HH24:MI:SS.FF4", 0, "2024-03-05 14:30:09.0000"},
      {"20240305143009.12", "FF4", 0, "1200"},
      {"20240305000000", "HH12 AM", 0, "00 AM"},
      {"20240305120000", "HH12 PM", 0, "12 PM"},
      {"20240305235959", "HH12:MI:SS pm", 0, "11:59:59 PM"},
      {"-00440315000000", "SYYYY-MM-DD", 0, "-0044-03-15"},
      {"20240305000000", "YY.MM.DD", 0, "24.03.05"},
      {"20240305000000", "DD MON YYYY, DY", 0, "05 Mar 2024, Tue"},
      {"20240305000000", "", 0, ""},
      // Faults of the model.
      {"20240305143009", "YYYY-MM-DDTHH24:MI", kFormat, nullptr},
      {"20240305143009", "YYYY-MM-DD HH24:MI:SS.FF9", kFormat, nullptr},
      {"20240305143009", "SS.FF0", kFormat, nullptr},
      {"20240305143009", "%Q", kFormat, nullptr},
      {"20240305143009", "YYYY%", kFormat, nullptr},
      {"-00440315000000", "YYYY-MM-DD", kFormat, nullptr},
      {"-00440315000000", "YY", kFormat, nullptr},
      // Faults of the text: the fixed fields must all be digits.
      {"2024030", "YYYY-MM-DD", kValue, nullptr},
      // A date alone: its date fields print; a time field reads past its end.
      {"20240305", "YYYY-MM-DD", 0, "2024-03-05"},
      {"20240305", "YYYY-MM-DD HH24", kUnknown, nullptr},
      {"2024030514300", "HH24:MI:SS", kValue, nullptr},
      {"", "YYYY", kValue, nullptr},
      {"-", "SYYYY", kValue, nullptr},
      {"2024030514300x", "YYYY", kValue, nullptr},
      {"20240305143009.12a", "FF2", kValue, nullptr},
      {"20240305143009..1", "FF2", kValue, nullptr},
      {"2024-03-05 14:30", "YYYY", kValue, nullptr},
  };
  RunTable(DATE_TimestamptoChar, cases, std::size(cases));
}

TEST(TimestampFormatPrint, TimeTable) {
  const PrintCase cases[] = {
      {"143009123456", "HH24:MI:SS.FF", 0, "14:30:09.123456"},
      {"143009123456", "HH24:MI:SS.FF2", 0, "14:30:09.12"},
      {"143009123456", "HH12 PM", 0, "02 PM"},
      {"143009123456", "hh:mi:ss", 0, "14:30:09"},
      {"000000", "HH12 AM", 0, "00 AM"},
      {"120000", "HH12 AM", 0, "12 PM"},
      {"091500", "HH12:MI pm", 0, "09:15 AM"},
      {"143009.12", "FF4", 0, "1200"},
      {"143009", "HH24:MI:SS.FF3", 0, "14:30:09.000"},
      {"143009.5", "SS,FF1", 0, "09,5"},
      {"143009", "", 0, ""},
      // Faults of the model.
      {"143009123456", "YYYY", kFormat, nullptr},
      {"143009123456", "DD", kFormat, nullptr},
      {"143009123456", "HH24:MI:SS.FF9", kFormat, nullptr},
      {"143009123456", "HH24:MI:SS.FF0", kFormat, nullptr},
      {"143009123456", "HH24T", kFormat, nullptr},
      {"143009123456", "HH24%", kFormat, nullptr},
      // Faults of the text.
      {"14300", "HH24", kValue, nullptr},
      {"", "HH24", kValue, nullptr},
      {"-143009", "HH24", kValue, nullptr},
      {"1430a9", "HH24", kValue, nullptr},
      {"143009:12", "HH24", kValue, nullptr},
  };
  RunTable(DATE_TimetoChar, cases, std::size(cases));
}

}  // namespace
