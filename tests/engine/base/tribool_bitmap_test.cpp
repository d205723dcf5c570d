// The three-valued row bitmap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/tribool_bitmap.h"
#include "tests/engine/base/tribool_test_util.h"

namespace {

using qor::zo::TriboolBitmap;

using tribool_test::DirtyHeap;
using tribool_test::Make;
using tribool_test::Show;

// TRUE sets a row's bit in both halves, UNKNOWN only in the not-FALSE half, FALSE in neither. Not
// therefore has to exchange the halves as well as invert them, and must mask the last word: a
// plain inversion would set the 63 unused bits after row 64.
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
  // The second word held 64 ones, and only the bit of row 64 may stay. Stale bits past the end
  // would come back as TRUE rows when the bitmap grows to 67.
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
  // 70 rows are 64 + 6, so six bits of the second word are in use: 0x3F.
  EXPECT_EQ(b.NotFalseRows().data()[1], 0x3Fu);
  EXPECT_EQ(b.TrueRows().data()[0], 0u);
  EXPECT_EQ(b.TrueRows().data()[1], 0u);
  TriboolBitmap empty;
  empty.SetAllUnknown();
  EXPECT_EQ(empty.size(), 0u);

  TriboolBitmap rows = Make("FFF?FTF?FF");
  std::uint64_t out[64];
  // Row numbers are written one after another from out[0], UNKNOWN rows included. The end may lie
  // past the last row: 64 is given for 10 rows.
  ASSERT_EQ(rows.BlockReadRowID(0, 64, out), 3u);
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(out[1], 5u);
  EXPECT_EQ(out[2], 7u);
  EXPECT_EQ(rows.BlockReadRowID(10, 64, out), 0u);
  // The second argument is an end row, not a count: rows 4 to 6 hold only row 5, while seven rows
  // from 4 would include row 7 too.
  EXPECT_EQ(rows.BlockReadRowID(4, 7, out), 1u);
  EXPECT_EQ(out[0], 5u);
  // Row 5 was TRUE, so its TRUE bit has to be cleared; row 0 was FALSE and needs both bits set.
  rows.SetUnknown(5);
  rows.SetTrue(0);
  EXPECT_EQ(Show(rows), "TFF?F?F?FF");
}

// A shorter operand is FALSE on the rows past its end, a word away too.
TEST(TriboolBitmap, AShorterOperandIsFalseBeyondItsEnd) {
  const std::string rows = "TT??TT" + std::string(70, 'T') + "?T";
  TriboolBitmap both = Make(rows);
  // Row by row: T and T is T, T and ? is ?, ? and F is F, ? and ? is ?. The 74 rows after that
  // meet FALSE and become FALSE, including those in the second word, which the operand doesn't
  // have.
  both.And(Make("T?F?"), 1);
  EXPECT_EQ(Show(both), "T?F?" + std::string(rows.size() - 4, 'F'));
  TriboolBitmap either = Make(rows);
  // FALSE changes nothing in an OR, so the rows past the operand keep their values; of the first
  // four, only the ? that meets T changes.
  either.Or(Make("FFTF"), 1);
  EXPECT_EQ(Show(either), "TTT?" + rows.substr(4));
}

// Large enough for the parallel passes: the combined halves match the
// word-wise and_ / or_ of each half, also when the operand is shorter; a
// bitmap cleared on several threads is all FALSE with a zero tail.
TEST(TriboolBitmap, AndAndOrOnSeveralThreadsMatchTheHalvesCombinedAlone) {
  // 32768 full words and 37 rows more, so the last word is partly used.
  constexpr std::uint64_t kRows = (std::uint64_t{1} << 21) + 37;
  const TriboolBitmap cleared(kRows, qor::allocator<void>(), 8);
  ASSERT_EQ(cleared.size(), kRows);
  for (std::uint64_t w = 0; w < cleared.TrueRows().word_count(); ++w) {
    ASSERT_EQ(cleared.TrueRows().data()[w], 0u);
    ASSERT_EQ(cleared.NotFalseRows().data()[w], 0u);
  }
  // A fixed seed makes a failure repeatable.
  std::mt19937_64 random(36);
  const auto fill = [&random](TriboolBitmap& b) {
    for (std::uint64_t r = 0; r < b.size(); ++r) b.Set(r, static_cast<TriboolBitmap::Value>(random() % 3));
  };
  // The shorter operand has 1048599 rows and ends 23 bits into its word 16384, so one word is part
  // operand and part implied FALSE.
  for (const std::uint64_t other_rows : {kRows, kRows / 2 + 5}) {
    TriboolBitmap a(kRows), b(other_rows);
    fill(a);
    fill(b);
    for (const bool is_and : {true, false}) {
      TriboolBitmap fused = a;
      TriboolBitmap alone = a;
      if (is_and) {
        fused.And(b, 8);
        // Three-valued AND works on each half alone: for T and ?, the TRUE bits give 1 & 0 = 0 and
        // the not-FALSE bits 1 & 1 = 1, which is UNKNOWN. OR works the same way.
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

// A recorded TRUE count outlives reads, copies and moves, and nothing that
// may change a bit: each such member forgets it.
TEST(TriboolBitmap, AKeptTrueCountGoesWithTheBitsAndAnyChangeForgetsIt) {
  const auto kept = [] {
    TriboolBitmap b = Make("TF?T");
    // Comes after Make, whose Set calls would forget the count. The 2 is the caller's statement
    // and matches the two T rows.
    b.KeepTrueCount(2);
    return b;
  };
  {
    // Has to be const: on a non-const bitmap TrueRows() hands out a writable half, and that alone
    // forgets the count.
    const TriboolBitmap b = kept();
    EXPECT_EQ(b.KnownTrueCount(), 2u);
    EXPECT_EQ(b.TrueRows().size(), 4u);  // the const halves are reads
    EXPECT_EQ(b.NotFalseRows().size(), 4u);
    EXPECT_EQ(b.Get(0), TriboolBitmap::kTrue);
    TriboolBitmap copy(b);
    EXPECT_EQ(copy.KnownTrueCount(), 2u);
    TriboolBitmap moved(std::move(copy));
    EXPECT_EQ(moved.KnownTrueCount(), 2u);
    EXPECT_EQ(copy.KnownTrueCount(), TriboolBitmap::kNoCount);  // NOLINT: a moved-from bitmap keeps no count
    TriboolBitmap assigned;
    assigned = b;
    EXPECT_EQ(assigned.KnownTrueCount(), 2u);
    TriboolBitmap move_assigned;
    move_assigned = std::move(assigned);
    EXPECT_EQ(move_assigned.KnownTrueCount(), 2u);
    EXPECT_EQ(TriboolBitmap().KnownTrueCount(), TriboolBitmap::kNoCount);
  }
  const TriboolBitmap other = Make("FFTT");
  // The lambdas capture nothing, so that they convert to plain function pointers; the second
  // operand comes in as an argument. The NotFalseRows change leaves the TRUE bits alone and must
  // still forget the count, as the bitmap can't see what is done to a half it handed out.
  const std::pair<const char*, void (*)(TriboolBitmap&, const TriboolBitmap&)> changes[] = {
      {"TrueRows", [](TriboolBitmap& b, const TriboolBitmap&) { b.TrueRows().reset(0); }},
      {"NotFalseRows", [](TriboolBitmap& b, const TriboolBitmap&) { b.NotFalseRows().set(1); }},
      {"Set", [](TriboolBitmap& b, const TriboolBitmap&) { b.Set(1, TriboolBitmap::kTrue); }},
      {"SetTrue", [](TriboolBitmap& b, const TriboolBitmap&) { b.SetTrue(1); }},
      {"SetUnknown", [](TriboolBitmap& b, const TriboolBitmap&) { b.SetUnknown(0); }},
      {"SetAllUnknown", [](TriboolBitmap& b, const TriboolBitmap&) { b.SetAllUnknown(); }},
      {"Clear", [](TriboolBitmap& b, const TriboolBitmap&) { b.Clear(); }},
      {"resize", [](TriboolBitmap& b, const TriboolBitmap&) { b.resize(2); }},
      {"Not", [](TriboolBitmap& b, const TriboolBitmap&) { b.Not(); }},
      {"And", [](TriboolBitmap& b, const TriboolBitmap& o) { b.And(o, 1); }},
      {"Or", [](TriboolBitmap& b, const TriboolBitmap& o) { b.Or(o, 4); }},
      {"copy of an uncounted bitmap", [](TriboolBitmap& b, const TriboolBitmap& o) { b = o; }},
  };
  for (const auto& [name, change] : changes) {
    // A fresh bitmap for each change, since the first change already forgets the count.
    TriboolBitmap b = kept();
    change(b, other);
    EXPECT_EQ(b.KnownTrueCount(), TriboolBitmap::kNoCount) << name;
  }
  TriboolBitmap same = kept();
  same.resize(4);  // no change of size, no change of bits
  EXPECT_EQ(same.KnownTrueCount(), 2u);
}

// Whatever reads or changes an unwritten bitmap first sees it all FALSE,
// as a new bitmap is; a writer that takes it gets the words as they are.
TEST(TriboolBitmap, AnUnwrittenBitmapIsClearedByItsFirstUse) {
  // Declared before the bitmaps that take blocks from its heap, so they are freed before the heap
  // is destroyed.
  DirtyHeap heap;
  const std::string all_false(DirtyHeap::kRows, 'F');
  // Each use returns text that shows whether leftover ones were seen: the rows themselves, or a
  // count that must be 0.
  const std::pair<const char*, std::string (*)(TriboolBitmap&)> uses[] = {
      {"Show (Get)", [](TriboolBitmap& b) { return Show(b); }},
      {"const TRUE half", [](TriboolBitmap& b) {
         const TriboolBitmap& c = b;
         return std::to_string(qor::zo::BaseDynamicBitmap::count(c.TrueRows().data(), c.size(), 1));
       }},
      {"const not-FALSE half", [](TriboolBitmap& b) {
         const TriboolBitmap& c = b;
         return std::to_string(qor::zo::BaseDynamicBitmap::count(c.NotFalseRows().data(), c.size(), 1));
       }},
      {"TRUE half", [](TriboolBitmap& b) {
         return std::to_string(qor::zo::BaseDynamicBitmap::count(b.TrueRows().data(), b.size(), 1));
       }},
      {"BlockReadRowID", [](TriboolBitmap& b) {
         std::vector<std::uint64_t> rows(b.size());
         return std::to_string(b.BlockReadRowID(0, b.size(), rows.data()));
       }},
      {"copy", [](TriboolBitmap& b) { return Show(TriboolBitmap(b)); }},
      {"move", [](TriboolBitmap& b) { return Show(TriboolBitmap(std::move(b))); }},
      {"SetTrue", [](TriboolBitmap& b) {
         b.SetTrue(1);
         return Show(b);
       }},
      {"Set", [](TriboolBitmap& b) {
         b.Set(2, TriboolBitmap::kUnknown);
         return Show(b);
       }},
      {"resize", [](TriboolBitmap& b) {
         // Three rows fewer; the added "FFF" brings the text back to the common expected length.
         b.resize(b.size() - 3);
         return Show(b) + "FFF";
       }},
      {"Not", [](TriboolBitmap& b) {
         // Inverting twice returns to all FALSE, so the shared expected text fits.
         b.Not();
         b.Not();
         return Show(b);
       }},
      {"Or", [](TriboolBitmap& b) {
         b.Or(TriboolBitmap(b.size()), 4);
         return Show(b);
       }},
      {"as another's operand", [](TriboolBitmap& b) {
         TriboolBitmap other(b.size());
         // UNKNOWN and FALSE is FALSE, whereas a leftover not-FALSE bit in b would leave the row
         // UNKNOWN. An all-FALSE bitmap here would hide such bits.
         other.SetAllUnknown();
         other.And(b, 1);
         return Show(other);
       }},
  };
  bool reused = false;
  for (std::int32_t threads : {1, 4}) {
    for (const auto& [name, use] : uses) {
      std::optional<TriboolBitmap> b = heap.Unwritten(threads);
      // Without a dirty block the case would prove nothing, so it is passed over; if that happens
      // every time, the test is skipped below.
      if (!b) continue;
      reused = true;
      ASSERT_TRUE(b->IsUnwritten());
      std::string want = all_false;
      // The expected text is chosen by the case's name: "half" anywhere in it, or
      // "BlockReadRowID", means a count. Renaming a case can change what it is checked against.
      if (std::string(name) == "SetTrue") want[1] = 'T';
      if (std::string(name) == "Set") want[2] = '?';
      if (std::string(name).find("half") != std::string::npos || std::string(name) == "BlockReadRowID") want = "0";
      EXPECT_EQ(use(*b), want) << name << " on " << threads << " threads";
    }
  }
  if (!reused) GTEST_SKIP() << "the heap hands no freed block back";
  // Clear and SetAllUnknown write every word themselves; a writer that
  // takes the words sees them as they were.
  std::optional<TriboolBitmap> cleared = heap.Unwritten(4);
  ASSERT_TRUE(cleared);
  cleared->Clear();
  EXPECT_EQ(Show(*cleared), all_false);
  std::optional<TriboolBitmap> taken = heap.Unwritten(4);
  ASSERT_TRUE(taken);
  // Must come before the words are read, as a read of a still unwritten bitmap clears it and the
  // check for leftover ones would then find zero.
  taken->TakeUnwritten();
  EXPECT_FALSE(taken->IsUnwritten());
  EXPECT_NE(taken->TrueRows().data()[0], 0u);
  // The bits past the rows are zero from the start.
  const std::uint64_t last = taken->TrueRows().word_count() - 1;
  // kRows % 64 is 17, so the shift drops the bits of the last 17 rows and leaves the unused ones.
  // The freed block had ones there too, so they were zeroed when the bitmap was made.
  EXPECT_EQ(taken->TrueRows().data()[last] >> (DirtyHeap::kRows % 64), 0u);
  EXPECT_EQ(taken->NotFalseRows().data()[last] >> (DirtyHeap::kRows % 64), 0u);
}
