// FORMAT pictures: digit positions with and without zero suppression, the
// decimal point forms, grouping, the currency sign, the sign positions, the
// minus marks (the default and those of "MinusMark"), overflow, and the
// bounds of the picture and the output, in number mode 0 and a decimal mode.
#include <gtest/gtest.h>

#include <string>

#include "fclib/test_hooks.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Eval;
using fcl_test::ModeScope;
using fcl_test::ScriptedHost;
using fcl_test::SettingsScope;

#define MINUS_MARK "\x81\xA3"   // the default minus mark
#define WHITE_MARK "\x81\xA2"   // another triangle
#define BLACK_DOWN "\x81\xA5"

struct Picture {
  const char* value;  // a formula for the first argument
  const char* picture;
  const char* output;
};

std::string Formula(const Picture& p) { return std::string("FORMAT(") + p.value + ", \"" + p.picture + "\")"; }

// Each picture gives the same output in number mode 0 and in a decimal mode.
void CheckBoth(const Picture* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (int mode_value : {0, 1}) {
      ModeScope mode(mode_value);
      EXPECT_EQ(Eval(Formula(cases[i])), std::string("S:") + cases[i].output)
          << Formula(cases[i]) << " in mode " << mode_value;
    }
  }
}
#define CHECK_BOTH(table) CheckBoth(table, sizeof(table) / sizeof(table[0]))

class FclFormat : public ::testing::Test {
 protected:
  void SetUp() override { tv::fclib::ResetMinusMarksForTesting(); }
  void TearDown() override { tv::fclib::ResetMinusMarksForTesting(); }
  SettingsScope settings_;
};

TEST_F(FclFormat, DigitPositionsPointsAndGrouping) {
  const Picture cases[] = {
      {"1234.5", "ZZ,ZZ9.99", " 1,234.50"},
      {"5", "ZZ,ZZ9", "     5"},
      {"0", "ZZ,ZZ9", "     0"},
      {"0", "ZZZ", "   "},
      {"1234567", "Z,ZZZ,ZZ9", "1,234,567"},
      {"5", "99,999", "00,005"},
      {"5", "Z9,ZZ9", " 0,005"},
      {"0.5", "ZZZ.99", "   .50"},
      {"0.5", "ZZ9.99", "  0.50"},
      {"0.5", ".99", ".50"},
      {"2.999", "9.99", "2.99"},
      {"0.29", "9.99", "0.29"},  // a double pushed by one unit of its 15th digit
      {"1.5", "9.ZZ", "1.5 "},
      {"1", "9.ZZ", "1   "},
      {"0", "Z.ZZ", "    "},
      {"12.34", "99V99", "1234"},
      {"12.34", "99P99", "12.34"},
      {"12", "99P", "12."},
      {"12", "P99", "P12"},
      {"1234.5678", "9999.99", "1234.56"},
      {"3.5", "9.9-", "3.5-"},
      {"3.5", "9.9,-", "3.5,-"},
      {"7", "No 999", "No 007"},
      {"7", "99 kg", "07 kg"},
      {"7", "ABC", "ABC"},
      {"7", "", ""},
      {"7", ".", "."},
  };
  CHECK_BOTH(cases);
}

TEST_F(FclFormat, OverflowMarksTheFront) {
  const Picture cases[] = {
      {"12345", "999", "*45"},
      {"123456", "ZZ,ZZ9", "*3,456"},
      {"1234.5", "99.9", "*4.5"},
      {"5", ".99", "*.0"},
  };
  CHECK_BOTH(cases);
}

TEST_F(FclFormat, CurrencySignAndSignPositions) {
  const Picture cases[] = {
      {"12", "\\\\ZZZ9", "  \\12"},
      {"-12", "\\\\ZZZ9", "\\-12"},
      {"12", "$ZZZ9", "  $12"},
      {"-12", "$ZZZ9", "$-12"},
      {"12", "$9999", "$0012"},
      {"-5", "ZZ,ZZ9", "    -5"},
      {"-0.5", "ZZZ.99", " -0.50"},
      {"-0.4", "ZZZ", "   "},
      {"-5", "999", "-05"},
      {"-5", "-999", "-005"},
      {"5", "-999", "005"},
      {"-5", "9,99", " -05"},
      {"-3.5", "9.9", "-.5"},
      {"-3.5", "9.9-", "-.5-"},
      {"-1234.5", "Z,ZZZ,ZZ9.99", "   -1,234.50"},
  };
  CHECK_BOTH(cases);
}

TEST_F(FclFormat, MinusMarks) {
  const Picture defaults[] = {
      {"-12", MINUS_MARK "ZZ9", " " MINUS_MARK "12"},
      {"12", MINUS_MARK "ZZ9", " 12"},
      {"-12", MINUS_MARK "ZZZZ9", " " MINUS_MARK "12"},
      {"-12", MINUS_MARK "9999", MINUS_MARK "12"},
      // Not a mark of the table: literal text in front of the number.
      {"-12", BLACK_DOWN "ZZZZ9", BLACK_DOWN "  -12"},
  };
  CHECK_BOTH(defaults);
  tv::fclib::ResetMinusMarksForTesting();
  settings_.Write("[Fclib]\r\nMinusMark=\"" WHITE_MARK "," BLACK_DOWN "\"\r\n");
  const Picture configured[] = {
      {"-12", BLACK_DOWN "ZZZZ9", " " BLACK_DOWN "12"},
      {"-12", WHITE_MARK "ZZZZ9", " " WHITE_MARK "12"},
      {"-12", MINUS_MARK "ZZZZ9", MINUS_MARK "  -12"},
  };
  CHECK_BOTH(configured);
  // Read once for the process: a later change of the file is not seen.
  settings_.Write("[Fclib]\r\nMinusMark=\r\n");
  ModeScope mode(0);
  EXPECT_EQ(Eval("FORMAT(-12, \"" BLACK_DOWN "ZZZZ9\")"), "S: " BLACK_DOWN "12");
  // A one-byte mark is compared with two bytes, its own and the
  // terminator: before the first digit position it never matches.
  tv::fclib::ResetMinusMarksForTesting();
  settings_.Write("[Fclib]\r\nMinusMark=M\r\n");
  EXPECT_EQ(Eval("FORMAT(-12, \"MZZ9\")"), "S:M-12");
  EXPECT_EQ(Eval("FORMAT(-12, \"ZZ9M\")"), "S:-12M");
}

TEST_F(FclFormat, ByteByByteAndValueKinds) {
  ModeScope mode(0);
  // The trail byte 0x5C of a double-byte character is a currency sign.
  EXPECT_EQ(Eval("FORMAT(12, \"\x95\\ZZ9\")"), "S:\x95 \\12");
  ScriptedHost host;
  host.Text("d", FCL_DATE, "20240131");
  host.Text("bad date", FCL_DATE, "20240230");
  host["item"] = {FCL_STRING, FCL_FIELD, std::string("abc\0", 4)};
  EXPECT_EQ(Eval("FORMAT([d], \"9999/99/99\")", &host), "S:2024/01/31");
  EXPECT_EQ(Eval("FORMAT(\"12.5\", \"ZZ9.9\")", &host), "S: 12.5");
  EXPECT_EQ(Eval("FORMAT(1 = 1, \"9\")", &host), "S:1");
  // A value VAL cannot convert is formatted as zero.
  EXPECT_EQ(Eval("FORMAT([bad date], \"ZZ9.99\")", &host), "S:  0.00");
  EXPECT_EQ(Eval("FORMAT([item], \"ZZ9\")", &host), "S:  0");
  ModeScope decimal(1);
  EXPECT_EQ(Eval("FORMAT([bad date], \"ZZ9.99\")", &host), "S:  0.00");
  EXPECT_EQ(Eval("FORMAT(\"abc\", \"ZZ9\")", &host), "S:  0");
  EXPECT_EQ(Eval("FORMAT(123456789012345678901234567890, \"ZZZ9\")", &host), "S:*890");
  EXPECT_EQ(Eval("FORMAT(0.000000000000000000000000000001, \"9.\" + REP(\"9\", 40))", &host),
            "S:0." + std::string(29, '0') + "1" + std::string(10, '0'));
}

TEST_F(FclFormat, LongPicturesStayWithinTheStringLimit) {
  for (int mode_value : {0, 1}) {
    ModeScope mode(mode_value);
    // 511 digit positions and a point.
    EXPECT_EQ(Eval("FORMAT(0, REP(\"9\", 255) + \".\" + REP(\"9\", 256))"),
              "S:" + std::string(255, '0') + "." + std::string(256, '0'));
    EXPECT_EQ(Eval("FORMAT(-1, REP(\"Z\", 300) + REP(\"x\", 212))"),
              "S:" + std::string(298, ' ') + "-1" + std::string(212, 'x'));
    // The floating currency and minus may make the output outgrow its
    // picture, and then the limit.
    EXPECT_EQ(Eval("FORMAT(-123, \"$ZZZ\" + REP(\"x\", 507))"), "S:$-123" + std::string(507, 'x'));
    EXPECT_EQ(Eval("FORMAT(-123, \"$ZZZ\" + REP(\"x\", 508))"), "E1004 S:");
    EXPECT_EQ(Eval("FORMAT(1, REP(\"9\", 512) + \"9\")"), "E1004 S:");
  }
  ModeScope mode(1);
  ScriptedHost host;
  host.Text("big", FCL_NUMBER, "-1e510");
  host.Text("less big", FCL_NUMBER, "-1e509");
  EXPECT_EQ(Eval("FORMAT(1.25, REP(\"9\", 255) + \".\" + REP(\"9\", 256))"),
            "S:" + std::string(254, '0') + "1.25" + std::string(254, '0'));
  // 511 integer digits: the currency and the minus have no spaces to take.
  EXPECT_EQ(Eval("FORMAT([big], \"$\" + REP(\"Z\", 511))", &host), "E1004 S:");
  EXPECT_EQ(Eval("FORMAT([less big], \"$\" + REP(\"Z\", 511))", &host), "S:$-1" + std::string(509, '0'));
}

}  // namespace
