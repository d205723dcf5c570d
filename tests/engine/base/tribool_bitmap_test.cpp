// The three-valued row bitmap.
#include <gtest/gtest.h>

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

}  // namespace
