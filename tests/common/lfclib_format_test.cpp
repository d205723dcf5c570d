#include "tests/common/lfclib_test.h"

namespace {

using namespace lfclib_test;

constexpr int kFormatError = static_cast<int>(0x8000B006u);

struct ToCharCase {
  const char* number;
  const char* format;
  const char* expected;
};

TEST(LFCLibFormat, NumtoCharWorkedExamples) {
  const ToCharCase cases[] = {
      {"1234", "9,999", " 1,234"},
      {"12", "9,999", "    12"},
      {"12", "0999", " 0012"},
      {"12", "9099", "  012"},
      {"5", "0,000", " 0,005"},
      {"-12", "9999", "  -12"},
      {"12", "$9999", "   $12"},
      {"12", "\\999", "  \\12"},
      {"1.5", "9.99", " 1.50"},
      {"1.567", "9.99", " 1.56"},
      {"-1234.5", "$9,999.99", "-$1,234.50"},
      {"0", "9", " 0"},
      {"7", "9.", " 7."},
      {"12345", "9,999", "######"},
      {"100", "99", "###"},
      {"5", "", ""},
  };
  for (const ToCharCase& c : cases) {
    LString out = "stale";
    Lib().NumtoChar(Num(c.number), c.format, out);
    EXPECT_EQ(out, c.expected) << c.number << " under " << c.format;
  }
}

TEST(LFCLibFormat, NumtoCharOfNullIsNullText) {
  LString out;
  Lib().NumtoChar(Null(), "9,999", out);
  EXPECT_EQ(out, "\x19");
}

TEST(LFCLibFormat, BadFormatsRaise) {
  const char* formats[] = {"9.9,9", "9X9", ",999", "$,99", "9.9.9", "$$99", "99$", "9 9"};
  for (const char* format : formats) {
    LString out;
    const Caught c = CatchL([&] { Lib().NumtoChar(Num("1"), format, out); });
    EXPECT_TRUE(c.thrown) << format;
    EXPECT_EQ(c.code, kFormatError) << format;
    EXPECT_EQ(c.message,
              "to_char(num) format error.@LFCLib::NumtoCharSpilitFormat@LFCLib::NumtoChar")
        << format;
  }
}

TEST(LFCLibFormat, SplitFormatFields) {
  NumFormatSplit f;
  Lib().NumtoCharSpilitFormat("$9,909.90", f);
  EXPECT_EQ(f.integerPattern, "9,900");
  EXPECT_EQ(f.fractionPattern, "00");
  EXPECT_EQ(f.integerDigits, 4);
  EXPECT_EQ(f.nines, 2);
  EXPECT_EQ(f.zeros, 2);
  EXPECT_EQ(f.fractionDigits, 2);
  EXPECT_EQ(f.length, 9);
  EXPECT_TRUE(f.dollar);
  EXPECT_FALSE(f.yen);
  EXPECT_TRUE(f.point);
}

TEST(LFCLibFormat, SplitValueFields) {
  NumValueSplit v;
  Lib().NumtoCharSpilitValue("-\\1,234.50", v);
  EXPECT_EQ(v.integerPart, "1,234");
  EXPECT_EQ(v.fraction, "50");
  EXPECT_EQ(v.integerDigits, 4);
  EXPECT_EQ(v.fractionLength, 2);
  EXPECT_FALSE(v.positive);
  EXPECT_TRUE(v.yen);
  EXPECT_FALSE(v.dollar);
  EXPECT_TRUE(v.point);
  const Caught c = CatchL([&] { Lib().NumtoCharSpilitValue("1.2,3", v); });
  EXPECT_EQ(c.code, kFormatError);
  EXPECT_EQ(c.message, "to_char(num) format error.@LFCLib::NumtoCharSpilitValue");
}

struct ToNumCase {
  const char* value;
  const char* format;
  const char* expected;  // nullptr: "to_numeric() format error."
};

TEST(LFCLibFormat, ChartoNumWorkedExamples) {
  const ToNumCase cases[] = {
      {"$1,234.5", "$9,999.99", "1234.5"},
      {"123", "$999", "123"},
      {"-12.5", "999.9", "-12.5"},
      {"1,234", "9,999", "1234"},
      {"1,2,3", "999", "123"},
      {"0012", "0999", "0012"},
      {"12", "999.99", "12."},
      {"\x19", "999", "\x19"},
      {"5", "\x19", "\x19"},
      {"1234", "9,999", nullptr},  // the 1 meets the ","
      {"12", "0999", nullptr},     // four zero positions, two digits
      {"1234", "999", nullptr},
      {"1.234", "9.99", nullptr},
      {"$5", "\\9", nullptr},
      {"\\5", "$9", nullptr},
  };
  for (const ToNumCase& c : cases) {
    LString out;
    const Caught caught = CatchL([&] { Lib().ChartoNum(c.value, c.format, out); });
    if (c.expected != nullptr) {
      EXPECT_FALSE(caught.thrown) << c.value << " under " << c.format << ": " << caught.message;
      EXPECT_EQ(out, c.expected) << c.value << " under " << c.format;
    } else {
      EXPECT_EQ(caught.code, kFormatError) << c.value << " under " << c.format;
      EXPECT_EQ(caught.message, "to_numeric() format error.@LFCLib::ChartoNum")
          << c.value << " under " << c.format;
    }
  }
}

TEST(LFCLibFormat, ChartoNumEmptyAndBadFormats) {
  LString out;
  Caught c = CatchL([&] { Lib().ChartoNum("5", "", out); });
  EXPECT_EQ(c.code, static_cast<int>(0x80006000u));
  EXPECT_EQ(c.message, "to_numeric() format error.@LFCLib::ChartoNum");
  c = CatchL([&] { Lib().ChartoNum("5", "9X", out); });
  EXPECT_EQ(c.code, kFormatError);
  EXPECT_EQ(c.message, "to_char(num) format error.@LFCLib::NumtoCharSpilitFormat@LFCLib::ChartoNum");
}

}  // namespace
