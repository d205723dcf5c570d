// The positional reader of the standard layouts against the pattern cascade
// alone: every text, valid or not, must give the same result, the same
// output (or none) and the same fraction digit count either way.
#include "date/standard_timestamp.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "date/date_library.h"
#include "date/date_literal_detail.h"
#include "date/timestamp_literal_detail.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::S;

// Preset in the outputs before a call, so a failing reader that writes or clears its output is
// told apart from one that leaves it alone.
constexpr char kUntouched[] = "untouched";
// Preset for the digit count, larger than the fraction length of any text used here, so a count
// that was never written stays recognisable.
constexpr std::size_t kNoCount = 99;

// Compares both readers on one text; counts the texts the positional reader
// accepts.
void ExpectSameAsCascade(const std::string& text, std::size_t& accepted) {
  const LString input = L(text);
  StandardTimestamp standard;
  // Counted once per text, outside the loops below, so the callers can compare accepted with their
  // number of texts.
  if (ReadStandardTimestamp(input.data(), input.size(), standard)) ++accepted;
  for (int allowFraction : {0, 1}) {
    LString fast(kUntouched);
    LString slow(kUntouched);
    const int a = DATE_ChartoTimestamp(input, fast, allowFraction);
    const int b = TVDATE::ChartoTimestampByPatterns(input, slow, allowFraction);
    // A failed ASSERT returns from this helper only. The caller's loop goes on to the next text,
    // which is why the message carries the text itself.
    ASSERT_EQ(a, b) << "[" << text << "] allowFraction " << allowFraction;
    ASSERT_EQ(S(fast), S(slow)) << "[" << text << "] allowFraction " << allowFraction;
  }
  for (unsigned precision : {0u, 3u, 6u, 7u}) {
    for (bool allowLong : {false, true}) {
      LString fast(kUntouched);
      LString slow(kUntouched);
      std::size_t fastCount = kNoCount;
      std::size_t slowCount = kNoCount;
      const int a = TVDATE::ChartoTimestampWithPrecision(input, precision, allowLong, fast, &fastCount);
      const int b = TVDATE::ChartoTimestampWithPrecisionByPatterns(input, precision, allowLong, slow, &slowCount);
      ASSERT_EQ(a, b) << "[" << text << "] precision " << precision << " long " << allowLong;
      ASSERT_EQ(S(fast), S(slow)) << "[" << text << "] precision " << precision << " long " << allowLong;
      ASSERT_EQ(fastCount, slowCount) << "[" << text << "] precision " << precision << " long " << allowLong;
    }
  }
}

// Texts near the standard layouts: fields around their ranges, other
// delimiters and blanks, stray characters, cut and lengthened texts.
class TextGenerator {
 public:
  // Builds a text from left to right, where each part is usually in standard form and now and then
  // is not. The deviations are drawn independently, so one text can carry several. The changes at
  // the end work on the finished text and can hit any position.
  std::string Next() {
    std::string t;
    if (Chance(10)) t += '-';
    if (Chance(2)) t += '+';
    // Number keeps only the low digits, so a value too wide for its field is cut, not refused:
    // 12345 in four digits becomes "2345", and 10000 becomes "0000", a year outside the calendar.
    t += Number(Chance(95) ? 4 : Pick(1, 5), Chance(90) ? Pick(1, 9999) : Pick(0, 99999));
    const char dateDelimiter = Chance(85) ? (Chance(50) ? '-' : '/') : Of(".,: ");
    t += dateDelimiter;
    t += Number(Chance(95) ? 2 : 1, Pick(0, 13));
    // The first delimiter is normally repeated, because a mixed pair such as "2024-01/01" is a
    // case of its own and should stay rare.
    t += Chance(90) ? dateDelimiter : Of("-/.,:");
    // Days 1 to 28 exist in every month. The wider draw adds 0, 29 to 32 and so the dates that
    // depend on month and leap year.
    t += Number(Chance(95) ? 2 : 1, Chance(80) ? Pick(1, 28) : Pick(0, 32));
    if (Chance(65)) {
      t += Chance(90) ? " " : Chance(50) ? "  " : std::string(1, Of("T\t\n,-"));
      t += Number(Chance(95) ? 2 : 1, Pick(0, 24));
      t += Chance(92) ? ':' : Of(".-/,");
      t += Number(Chance(95) ? 2 : 1, Pick(0, 60));
      t += Chance(92) ? ':' : Of(".-/,");
      t += Number(Chance(95) ? 2 : 1, Pick(0, 60));
      if (Chance(55)) {
        t += Chance(92) ? '.' : Of(",: ");
        // A width of 0 gives no digits at all, which leaves a bare delimiter at the end of the
        // text.
        t += Number(Pick(0, 9), Pick(0, 999999999));
      }
    }
    // The check for an empty text keeps the range valid: the distribution behind Pick requires low
    // <= high, and an empty text would ask for 0 to -1.
    if (Chance(12) && !t.empty()) t[Pick(0, static_cast<int>(t.size()) - 1)] = Of("0aAjZ \t\n\r.-:/+");
    if (Chance(3) && !t.empty()) t[Pick(0, static_cast<int>(t.size()) - 1)] = '\0';
    // The new size is at most the old one, so this only shortens, down to an empty text at the
    // extreme.
    if (Chance(5)) t.resize(Pick(0, static_cast<int>(t.size())));
    if (Chance(5)) t += Of("0 .Z:\0");
    return t;
  }

 private:
  // Pick includes both ends, so there are 100 equally likely values and exactly percent of them
  // lie below the limit.
  bool Chance(int percent) { return Pick(0, 99) < percent; }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  char Of(const char* set) {
    const std::string s(set);
    return s.empty() ? '\0' : s[Pick(0, static_cast<int>(s.size()) - 1)];
  }
  // value as exactly width digits (its low digits, zero-padded).
  static std::string Number(int width, long long value) {
    std::string digits(width, '0');
    // Fills from the right, taking the lowest digit each time: width 2 and value 7 give "07".
    for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
    return digits;
  }

  // The fixed seed makes each run of one build produce the same texts, so a failure can be
  // repeated.
  std::mt19937 random_{20240229};
};

TEST(StandardTimestamp, ReadsGeneratedTextsAsTheCascadeDoes) {
  TextGenerator generator;
  std::size_t accepted = 0;
  constexpr int kTexts = 6000;
  for (int i = 0; i < kTexts; ++i) ExpectSameAsCascade(generator.Next(), accepted);
  // Both sides of the positional reader are exercised in volume.
  EXPECT_GT(accepted, kTexts / 5u);
  // With 6000 texts the accepted count must lie strictly between 1200 and 4800. A generator change
  // that makes nearly all texts valid or nearly all invalid fails here, even though both readers
  // still agree.
  EXPECT_LT(accepted, kTexts * 4u / 5u);
}

TEST(StandardTimestamp, ReadsTheEdgesOfTheCalendarAsTheCascadeDoes) {
  // The texts with a NUL inside are built with an explicit length, because construction from a
  // plain literal would stop at the NUL and test a shorter text.
  const std::string texts[] = {"2024-02-29",
                               "2023-02-29",
                               "1900-02-29",
                               "2000-02-29",
                               "2024/04/31",
                               "2024-04-30",
                               "0000-01-01",
                               "0001-01-01",
                               "9999-12-31 23:59:59.999999",
                               "-0044-03-15",
                               "-0044/03/15 12:00:00.5",
                               "2024-01-01 24:00:00",
                               "2024-01-01 23:60:00",
                               "2024-01-01 23:59:60",
                               "2024-13-01",
                               "2024-00-10",
                               "2024-01-00",
                               "2024-01-01 10:00:00.",
                               "2024-01-01 10:00:00.1234567",
                               "2024-01-01 10:00:00.123456789012",
                               "2024-01/01",
                               "2024.01.01",
                               "2024-1-01",
                               "24-01-01",
                               "2024-01-01 ",
                               " 2024-01-01",
                               "2024-01-01\t10:00:00",
                               "2024-01-01  10:00:00",
                               "2024-01-01T10:00:00",
                               std::string("2024-01-01\0 10:00:00", 19),
                               std::string("2024-01-01 10:00:00\0.5", 22),
                               "--2024-01-01",
                               "+2024-01-01",
                               "-",
                               "",
                               "2024-01-01 10:00",
                               "20240101",
                               "20240101103000.25"};
  std::size_t accepted = 0;
  for (const std::string& t : texts) ExpectSameAsCascade(t, accepted);
  // Without an accepted text the comparison would say nothing about the positional reader's own
  // output.
  EXPECT_GT(accepted, 0u);
}

// Success returns the number of fraction digits, so ".678" gives 3 and a text without fraction
// gives 0. The same ".678" with fractions disallowed is an error and leaves the output as it was.
TEST(StandardTimestamp, WritesTheUndelimitedForms) {
  const struct {
    const char* text;
    int allowFraction;
    int result;
    const char* out;
  } cases[] = {{"2024-02-29", 0, 0, "20240229000000"},
               {"-0044/03/15 12:34:56", 0, 0, "-00440315123456"},
               {"2024-01-02 03:04:05.678", 1, 3, "20240102030405.678"},
               {"2024-01-02 03:04:05.678", 0, tvdate::kValueError, kUntouched}};
  for (const auto& c : cases) {
    LString out(kUntouched);
    EXPECT_EQ(DATE_ChartoTimestamp(L(c.text), out, c.allowFraction), c.result) << c.text;
    EXPECT_EQ(S(out), c.out) << c.text;
  }
  LString out;
  std::size_t count = kNoCount;
  // The fraction is cut to the precision and not rounded: .12345678 at 4 digits gives 1234, where
  // rounding would give 1235. The count reports the 8 digits read, not the 4 written.
  EXPECT_EQ(TVDATE::ChartoTimestampWithPrecision(L("2024-01-02 03:04:05.12345678"), 4, true, out, &count), 0);
  EXPECT_EQ(S(out), "20240102030405.1234");
  EXPECT_EQ(count, 8u);
  // A short fraction is padded with zeros up to the precision, while the count still reports the
  // single digit in the text.
  EXPECT_EQ(TVDATE::ChartoTimestampWithPrecision(L("2024-01-02 03:04:05.1"), 4, false, out, &count), 0);
  EXPECT_EQ(S(out), "20240102030405.1000");
  EXPECT_EQ(count, 1u);
}

}  // namespace
