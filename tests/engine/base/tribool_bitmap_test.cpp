// The three-valued row bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "engine/base/tribool_bitmap.h"
#include "tests/engine/base/tribool_test_util.h"

namespace {

using qor::zo::TriboolBitmap;

using tribool_test::Make;
using tribool_test::Show;

TEST(TriboolBitmap, NotSwapsTrueAndFalseAndKeepsUnknownAndTails) {
  TriboolBitmap b = Make("TF?");
  b.Not();
  EXPECT_EQ(Show(b), "FT?");
  std::string rows(65, 'F');
  rows[64] = 'T';
  rows[3] = '?';
  TriboolBitmap wide = Make(rows);
  wide.Not();
  EXPECT_EQ(wide.TrueRows().data()[1], 0u);  // bits 1 to 63 of the second word stay zero
  EXPECT_EQ(wide.NotFalseRows().data()[1], 0u);
  EXPECT_EQ(wide.Get(3), TriboolBitmap::kUnknown);
  EXPECT_EQ(wide.Get(0), TriboolBitmap::kTrue);
}

TEST(TriboolBitmap, ResizeKeepsRowsAndAddsFalse) {
  TriboolBitmap b = Make(std::string(128, 'T'));
  b.resize(65);
  EXPECT_EQ(b.size(), 65u);
  EXPECT_EQ(b.TrueRows().word_count(), 2u);
  EXPECT_EQ(b.TrueRows().data()[1], 1u);
  b.resize(67);
  EXPECT_EQ(Show(b).substr(64), "TFF");
  b.resize(0);
  EXPECT_EQ(b.TrueRows().word_count(), 0u);
  TriboolBitmap same = Make("T?F");
  same.resize(3);
  EXPECT_EQ(Show(same), "T?F");
  same.Clear();
  EXPECT_EQ(Show(same), "FFF");
}

TEST(TriboolBitmap, SetAllUnknownClearsTheTailAndBlockReadListsNotFalseRows) {
  TriboolBitmap b = Make(std::string(70, 'T'));
  b.SetAllUnknown();
  EXPECT_EQ(b.NotFalseRows().data()[1], 0x3Fu);
  EXPECT_EQ(b.TrueRows().data()[0], 0u);
  EXPECT_EQ(b.TrueRows().data()[1], 0u);
  TriboolBitmap empty;
  empty.SetAllUnknown();
  EXPECT_EQ(empty.size(), 0u);

  TriboolBitmap rows = Make("FFF?FTF?FF");
  std::uint64_t out[64];
  ASSERT_EQ(rows.BlockReadRowID(0, 64, out), 3u);
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(out[1], 5u);
  EXPECT_EQ(out[2], 7u);
  EXPECT_EQ(rows.BlockReadRowID(10, 64, out), 0u);
  EXPECT_EQ(rows.BlockReadRowID(4, 7, out), 1u);
  EXPECT_EQ(out[0], 5u);
  rows.SetUnknown(5);
  rows.SetTrue(0);
  EXPECT_EQ(Show(rows), "TFF?F?F?FF");
}

// A shorter operand is FALSE on the rows past its end, a word away too.
TEST(TriboolBitmap, AShorterOperandIsFalseBeyondItsEnd) {
  const std::string rows = "TT??TT" + std::string(70, 'T') + "?T";
  TriboolBitmap both = Make(rows);
  both.And(Make("T?F?"), 1);
  EXPECT_EQ(Show(both), "T?F?" + std::string(rows.size() - 4, 'F'));
  TriboolBitmap either = Make(rows);
  either.Or(Make("FFTF"), 1);
  EXPECT_EQ(Show(either), "TTT?" + rows.substr(4));
}

// Large enough for the parallel passes: the combined halves match the
// word-wise and_ / or_ of each half, also when the operand is shorter; a
// bitmap cleared on several threads is all FALSE with a zero tail.
TEST(TriboolBitmap, AndAndOrOnSeveralThreadsMatchTheHalvesCombinedAlone) {
  constexpr std::uint64_t kRows = (std::uint64_t{1} << 21) + 37;
  const TriboolBitmap cleared(kRows, qor::allocator<void>(), 8);
  ASSERT_EQ(cleared.size(), kRows);
  for (std::uint64_t w = 0; w < cleared.TrueRows().word_count(); ++w) {
    ASSERT_EQ(cleared.TrueRows().data()[w], 0u);
    ASSERT_EQ(cleared.NotFalseRows().data()[w], 0u);
  }
  std::mt19937_64 random(36);
  const auto fill = [&random](TriboolBitmap& b) {
    for (std::uint64_t r = 0; r < b.size(); ++r) b.Set(r, static_cast<TriboolBitmap::Value>(random() % 3));
  };
  for (const std::uint64_t other_rows : {kRows, kRows / 2 + 5}) {
    TriboolBitmap a(kRows), b(other_rows);
    fill(a);
    fill(b);
    for (const bool is_and : {true, false}) {
      TriboolBitmap fused = a;
      TriboolBitmap alone = a;
      if (is_and) {
        fused.And(b, 8);
        alone.TrueRows().and_(b.TrueRows(), 1);
        alone.NotFalseRows().and_(b.NotFalseRows(), 1);
      } else {
        fused.Or(b, 8);
        alone.TrueRows().or_(b.TrueRows(), 1);
        alone.NotFalseRows().or_(b.NotFalseRows(), 1);
      }
      ASSERT_EQ(fused.TrueRows().words(), alone.TrueRows().words()) << is_and << " " << other_rows;
      ASSERT_EQ(fused.NotFalseRows().words(), alone.NotFalseRows().words()) << is_and << " " << other_rows;
    }
  }
}

}  // namespace
