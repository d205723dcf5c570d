// LDATELib: its state, the cache rule, copying and its interval members.
#include <gtest/gtest.h>

#include <string>

#include "date/ldatelib_detail.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"
#include "tests/date/ldatelib_test_access.h"

namespace {

using lfclib_test::Num;
using lfclib_test::Text;
using Access = LDATELibTestAccess;

constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

TEST(LDATELibObject, StartsWithSevenCachesPerVectorAndTheBounds) {
  LDATELib d;
  // Nine members hold one cache for each precision from 0 to 6, 63 in all.
  EXPECT_EQ(Access::Vectors(d), 9u * 7u);
  const NUMBER& min = Access::Min(d);
  const NUMBER& max = Access::Max(d);
  // The words are base 100000000 digits, lowest first: 31 * 100000000 + 53600000 = 3153600000, the
  // seconds of 36500 days. Sign 1 marks the negative bound.
  EXPECT_EQ(min.count, 2);
  EXPECT_EQ(min.word[0], 53600000u);
  EXPECT_EQ(min.word[1], 31u);
  EXPECT_EQ(min.exponent, 0);
  EXPECT_EQ(min.sign, 1);
  EXPECT_EQ(max.sign, 0);
  EXPECT_EQ(Text(max), "3153600000");
  EXPECT_EQ(Text(min), "-3153600000");
}

TEST(LDATELibObject, NullTextTest) {
  // NULL is either the empty text or exactly one \x19 byte; a blank or two such bytes are ordinary
  // text.
  const LDATELib d;
  EXPECT_TRUE(d.VarcharIsNullEx(""));
  EXPECT_TRUE(d.VarcharIsNullEx("\x19"));
  EXPECT_FALSE(d.VarcharIsNullEx(" "));
  EXPECT_FALSE(d.VarcharIsNullEx("\x19\x19"));
}

TEST(LDATELibObject, CacheStoreStopsAtItsLimit) {
  tvdate::TextCache cache;
  // Keys "0" to "2" fill the cache to its limit of 3. Keys "3" and "4" are then dropped, as
  // nothing is evicted to make room.
  for (int i = 0; i < 5; ++i) tvdate::CacheStore(cache, LString(std::to_string(i).c_str()), LString("v"), 3);
  EXPECT_EQ(cache.size(), 3u);
  tvdate::CacheStore(cache, LString("0"), LString("w"), 3);  // a full cache is only read
  LString value;
  // The value is still the first one stored, so the later "w" did not overwrite it.
  ASSERT_TRUE(tvdate::CacheFind(cache, LString("0"), value));
  EXPECT_EQ(value, "v");
  EXPECT_FALSE(tvdate::CacheFind(cache, LString("4"), value));
}

TEST(LDATELibObject, KeyHashFoldsSignedBytes) {
  EXPECT_EQ(tvdate::TextKeyCompare::hash(""), 0u);
  // Each step multiplies the hash by 17 and then XORs the next byte: starting from 0, byte 1 gives
  // 1, and byte 2 gives 17 ^ 2 = 19.
  EXPECT_EQ(tvdate::TextKeyCompare::hash("\x01\x02"), (1u * 17u) ^ 2u);
  // 0xFF is -1 widened with its sign.
  EXPECT_EQ(tvdate::TextKeyCompare::hash("\xFF"), ~std::size_t{0});
  const tvdate::NumberFormatKey a{Num("1"), "DD"}, b{Num("1"), "dd"};
  // Formats are compared byte by byte, so equal numbers with "DD" and "dd" are different keys.
  EXPECT_FALSE(tvdate::NumberFormatKeyCompare::equal(a, b));
  EXPECT_TRUE(tvdate::NumberFormatKeyCompare::equal(a, a));
  // The key's hash is the sum of two folds, one over 28 raw bytes of the number and one over the
  // format text. A change to the layout of NUMBER therefore affects this hash.
  EXPECT_EQ(tvdate::NumberFormatKeyCompare::hash(a),
            tvdate::FoldHash(reinterpret_cast<const char*>(&a.number), 28) + tvdate::FoldHash("DD", 2));
}

TEST(LDATELibInterval, NumbersPerPrecisionAndHitsEqualMisses) {
  struct Case {
    const char* text;
    unsigned precision;
    const char* expected;
  };
  // The first two rows share a text and differ only in precision. If the precision did not select
  // the cache, the second would wrongly be answered with 93784.56.
  const Case cases[] = {
      {"1 2:3:4.5678", 2, "93784.56"},
      {"1 2:3:4.5678", 0, "93784"},
      {"-1 00:00:00", 3, "-86400"},
      {"36500 00:00:00", 6, "3153600000"},
      {"-0 00:00:00.5", 1, "-0.5"},
  };
  LDATELib d;
  for (int round = 0; round < 2; ++round) {  // misses, then hits
    for (const Case& c : cases) {
      NUMBER out = Num("7");
      d.IntervalStr2TotalSecNum(c.text, c.precision, out, false);
      EXPECT_EQ(Text(out), c.expected) << c.text << " round " << round;
    }
  }
  // Each of these caches was used by one row, and the second round added nothing to them.
  EXPECT_EQ(Access::IntervalNumbers(d, 2), 1u);
  EXPECT_EQ(Access::IntervalNumbers(d, 0), 1u);
  EXPECT_EQ(Access::IntervalNumbers(d, 6), 1u);
}

TEST(LDATELibInterval, MaxPrecisionSharesThePrecisionSixCache) {
  LDATELib d;
  NUMBER out;
  d.IntervalStr2TotalSecNumMaxPrecision("1 2:3:4.5", out);
  EXPECT_EQ(Text(out), "93784.5");
  EXPECT_EQ(Access::IntervalNumbers(d, 6), 1u);
  NUMBER again = Num("7");
  // This call must be answered by the entry the previous member stored, so the count for precision
  // 6 stays 1.
  d.IntervalStr2TotalSecNum("1 2:3:4.5", 6, again, false);
  EXPECT_EQ(Text(again), "93784.5");
  EXPECT_EQ(Access::IntervalNumbers(d, 6), 1u);
  d.IntervalStr2TotalSecNumMaxPrecision("-1 00:00:00", out);
  EXPECT_EQ(Text(out), "-86400");
  // The conversion behind this member differs from the one IntervalStr2TotalSecNum uses, so the
  // same bad text "1 2:3" raises 0x80006000 here and kValue there.
  auto [code, message] = Raised([&] { d.IntervalStr2TotalSecNumMaxPrecision("1 2:3", out); });
  EXPECT_EQ(code, static_cast<int>(0x80006000u));
  EXPECT_EQ(message,
            "DATE_ChartoIntervalTotalMicroseconds:interval format error."
            "@LDATELib::IntervalStr2TotalSecNumMaxPrecision");
}

TEST(LDATELibInterval, FailuresAreNotCached) {
  LDATELib d;
  // The second try must fail like the first; a stored failure could turn it into a false hit.
  for (int i = 0; i < 2; ++i) {
    LString out = "before";
    EXPECT_EQ(d.IntervalStr2TotalSecStrWithPrecision("1 2:3", 2, out), kValue);
    EXPECT_EQ(out, "before");
  }
  EXPECT_EQ(Access::IntervalTexts(d, 2), 0u);
  LString out;
  EXPECT_EQ(d.IntervalStr2TotalSecStrWithPrecision("1 2:3:4", 2, out), 0);
  EXPECT_EQ(out, "93784.00");
  EXPECT_EQ(d.IntervalStr2TotalSecStrWithPrecision("1 2:3:4", 2, out), 0);
  EXPECT_EQ(out, "93784.00");
  EXPECT_EQ(Access::IntervalTexts(d, 2), 1u);
  // The text is already cached at precision 2, yet a precision of 7 is still refused, since the
  // caches exist only for 0 to 6.
  EXPECT_EQ(d.IntervalStr2TotalSecStrWithPrecision("1 2:3:4", 7, out), kArgument);

  NUMBER n = Num("7");
  auto [code, message] = Raised([&] { d.IntervalStr2TotalSecNum("1 2:3", 0, n, false); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message,
            "DATE_ChartoIntervalTotalSecWithPrecision:interval format error."
            "@LDATELib::IntervalStr2TotalSecNum");
  EXPECT_EQ(Raised([&] { d.IntervalStr2TotalSecNum("1 2:3:4", 7, n, false); }).first, kArgument);
  EXPECT_EQ(Access::IntervalNumbers(d, 0), 0u);
  // None of the failed calls touched the caller's number.
  EXPECT_EQ(Text(n), "7");
}

TEST(LDATELibInterval, UncheckedResultsNeverReachCheckedCalls) {
  LDATELib d;
  NUMBER n;
  // The seconds field "0x" counts as 0, which leaves 86400 + 7200 + 180 = 93780. Such a result
  // must stay out of the cache, or the checked call below would find it and accept a malformed
  // text.
  d.IntervalStr2TotalSecNum("1 02:03:0x", 0, n, true);  // read at its positions
  EXPECT_EQ(Text(n), "93780");
  EXPECT_EQ(Access::IntervalNumbers(d, 0), 0u);
  EXPECT_EQ(Raised([&] { d.IntervalStr2TotalSecNum("1 02:03:0x", 0, n, false); }).first, kValue);
  // A checked result is not what an unchecked call reads either.
  d.IntervalStr2TotalSecNum("1 2:3:4", 0, n, false);
  EXPECT_EQ(Text(n), "93784");
  // The checked call has just cached this text, but the unchecked reader needs two digits in each
  // time field. It raises, which shows that it does not look into that cache.
  EXPECT_EQ(Raised([&] { d.IntervalStr2TotalSecNum("1 2:3:4", 0, n, true); }).first, kValue);
}

TEST(LDATELibInterval, NullTextsGiveNull) {
  LDATELib d;
  NUMBER n = Num("7");
  // Precision 9 would be an argument error for any other text, so the NULL test has to come before
  // the precision check.
  d.IntervalStr2TotalSecNum("\x19", 9, n, false);
  EXPECT_TRUE(lfclib_test::IsStateOnly(n, NUM_STATE_NULL));
  n = Num("7");
  d.IntervalStr2TotalSecNumMaxPrecision("\x19", n);
  EXPECT_TRUE(lfclib_test::IsStateOnly(n, NUM_STATE_NULL));
  LString out;
  d.IntervalTotalSecStr2Str("\x19", "DD", out);
  EXPECT_EQ(out, "\x19");
}

TEST(LDATELibInterval, TotalSecondsTextToIntervalText) {
  struct Case {
    const char* seconds;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"93784.5", "DD HH:MI:SS.FF6", "1 02:03:04.500000"},
      {"93784.5", "HH:MI:SS", "26:03:04"},
      {"-86400", "DD HH:MI:SS", "-1 00:00:00"},
      {"", "DD", "\x19"},  // the empty text reads as NULL
  };
  LDATELib d;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      LString out;
      d.IntervalTotalSecStr2Str(c.seconds, c.format, out);
      EXPECT_EQ(std::string(out.c_str()), c.expected) << c.seconds;
    }
  }
  // All four rows have an entry, including the empty text with its NULL result.
  EXPECT_EQ(Access::IntervalFormatted(d), 4u);
  LString out = "before";
  auto [code, message] = Raised([&] { d.IntervalTotalSecStr2Str("1", "HH24", out); });
  // Each level that passes the exception on appends its own name, the inner function first.
  EXPECT_EQ(message,
            "Interval Format Error.@TVDATE::DATE_IntervalTotalSectoChar@LDATELib::IntervalTotalSecStr2Str");
  EXPECT_EQ(out, "before");
}

TEST(LDATELibCopy, CopyConstructionCopiesTheCaches) {
  LDATELib a;
  LString out;
  a.IntervalTotalSecStr2Str("93784.5", "HH:MI:SS", out);
  LDATELib b(a);
  EXPECT_EQ(Access::IntervalFormatted(b), 1u);
  EXPECT_EQ(Access::Vectors(b), 9u * 7u);
  EXPECT_EQ(Text(Access::Max(b)), "3153600000");
  // A new entry in the copy must not appear in the source, so b ends with two entries and a with
  // one.
  b.IntervalTotalSecStr2Str("1", "SS", out);
  EXPECT_EQ(out, "01");
  EXPECT_EQ(Access::IntervalFormatted(b), 2u);
  EXPECT_EQ(Access::IntervalFormatted(a), 1u);
}

TEST(LDATELibCopy, AssignmentReplacesEveryCache) {
  LDATELib a, b;
  NUMBER n;
  LString out;
  a.IntervalStr2TotalSecNum("1 2:3:4", 0, n, false);  // only a has this
  b.IntervalStr2TotalSecNum("2 0:0:0", 0, n, false);  // only b has these
  b.IntervalTotalSecStr2Str("60", "MI", out);
  // Assignment replaces the contents and does not merge them: the entry only a had is gone, and
  // both entries of b are present.
  a = b;
  EXPECT_EQ(Access::IntervalNumbers(a, 0), 1u);
  EXPECT_EQ(Access::IntervalFormatted(a), 1u);
  EXPECT_EQ(Access::Vectors(a), 9u * 7u);
  // The count stays at 1 after this call, so the answer came from the copied entry. The next
  // conversion raises it to 2, because the old entry of a was lost.
  a.IntervalStr2TotalSecNum("2 0:0:0", 0, n, false);  // answered from the copy
  EXPECT_EQ(Text(n), "172800");
  EXPECT_EQ(Access::IntervalNumbers(a, 0), 1u);
  a.IntervalStr2TotalSecNum("1 2:3:4", 0, n, false);  // converted again
  EXPECT_EQ(Text(n), "93784");
  EXPECT_EQ(Access::IntervalNumbers(a, 0), 2u);
  EXPECT_EQ(Access::IntervalNumbers(b, 0), 1u);  // the caches are independent

  LDATELib empty;
  // Assigning from an object with empty caches must clear the target as well; the bounds keep
  // their values.
  a = empty;
  EXPECT_EQ(Access::IntervalNumbers(a, 0), 0u);
  EXPECT_EQ(Access::IntervalFormatted(a), 0u);
  EXPECT_EQ(Text(Access::Min(a)), "-3153600000");
}

TEST(LDATELibCopy, SelfAssignmentChangesNothing) {
  LDATELib a;
  NUMBER n;
  a.IntervalStr2TotalSecNum("1 2:3:4", 0, n, false);
  // Source and target are one object here. An assignment that cleared its target before copying
  // would lose the entry it was about to copy.
  LDATELib& same = a;
  a = same;
  EXPECT_EQ(Access::IntervalNumbers(a, 0), 1u);
  a.IntervalStr2TotalSecNum("1 2:3:4", 0, n, false);
  EXPECT_EQ(Text(n), "93784");
}

}  // namespace
