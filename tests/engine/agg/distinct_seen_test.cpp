// DISTINCT marks: the bitmap's stride and bound by node-id width and
// dictionary size, pairs outside it never marked, and folds that skip marked
// rows giving the very sets of folds that insert every row, over every
// node-id width, nulls, visible-row bitmaps, growing and partly covered
// groups.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/agg/distinct_seen.h"
#include "engine/agg/group_states_dispatch.h"
#include "tests/engine/agg/agg_state_test_util.h"

namespace agg_test {
namespace {

using qor::zo::engine::agg::DistinctSeen;
using qor::zo::engine::agg::kMaxSeenBits;

// The stride is the dictionary size rounded up to a multiple of 64, then capped: 5000 becomes 5056
// and 100000 becomes 100032. Mode 0 caps it at 256, mode 1 at 65536, and the wider modes at
// kMaxSeenBits. An empty dictionary gives stride 0.
TEST(DistinctSeen, StrideAndBoundFollowWidthAndDictionarySize) {
  struct Case {
    std::int32_t mode;
    std::uint64_t size;
    std::uint64_t stride;
  };
  const Case cases[] = {{0, 0, 0},       {0, 1, 64},        {0, 200, 256},          {0, 5000, 256},
                        {1, 5000, 5056}, {1, 100000, 65536}, {2, 100000, 100032},    {3, 64, 64},
                        {2, kMaxSeenBits + 1, kMaxSeenBits}, {3, std::uint64_t{1} << 40, kMaxSeenBits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.size);
    DistinctSeen seen(c.mode, c.size, {});
    EXPECT_EQ(seen.stride(), c.stride);
    // Asking for far more groups than the bit budget allows shows the bound: only as many whole
    // strides as fit in kMaxSeenBits are covered. Stride 0 covers no group and is kept out of the
    // division.
    seen.Cover(std::uint64_t{1} << 40);
    EXPECT_EQ(seen.covered_groups(), c.stride == 0 ? 0 : kMaxSeenBits / c.stride);
  }
}

TEST(DistinctSeen, MarksOnlyPairsInsideTheCoveredGroupsAndStride) {
  DistinctSeen bitmap(1, 100, {});  // stride 128
  bitmap.Cover(2);
  DistinctSeen::Marks seen = bitmap.marks();
  // Both ends of the covered area are tried. Id 127 is valid although the dictionary has only 100
  // entries, because the bound is the stride of 128.
  const std::uint64_t pairs[][2] = {{0, 0}, {0, 127}, {1, 5}, {1, 127}};
  for (const auto& p : pairs) {
    EXPECT_FALSE(seen.Holds(p[0], p[1]));
    seen.Mark(p[0], p[1]);
    EXPECT_TRUE(seen.Holds(p[0], p[1]));
  }
  EXPECT_FALSE(seen.Holds(1, 0)) << "marks are per group";
  EXPECT_FALSE(seen.Holds(0, 5));
  // One pair lies past the covered groups and two past the stride. Marking them must have no
  // effect, since a false mark would make a fold skip a value it has not yet inserted.
  for (const auto& p : {std::array<std::uint64_t, 2>{2, 0}, {0, 128}, {1, 1000}}) {
    seen.Mark(p[0], p[1]);
    EXPECT_FALSE(seen.Holds(p[0], p[1])) << p[0] << ", " << p[1];
  }
  bitmap.Cover(1);
  EXPECT_EQ(bitmap.covered_groups(), 2u) << "covering never shrinks";
  bitmap.Cover(3);
  // The marks are fetched again so that the checks below see the bitmap after it has grown.
  seen = bitmap.marks();
  EXPECT_TRUE(seen.Holds(1, 127)) << "growing keeps the marks";
  // Group 2 starts clear, although (2, 0) was marked above while the group was still uncovered.
  EXPECT_FALSE(seen.Holds(2, 0));
  EXPECT_FALSE(DistinctSeen::Marks{}.Holds(0, 0)) << "the empty marks hold nothing";
}

// Random rows of a value pool folded in chunks (groups growing from chunk to
// chunk) with marks and without: the sets must agree group by group.
template <class T>
void CheckMarkedFoldsMatch(int pool) {
  // Seeded with the pool size, so a failing case repeats exactly.
  std::mt19937_64 rng(pool);
  constexpr std::uint64_t kRows = 3000;
  constexpr std::uint64_t kChunks = 4;
  for (const int width : {1, 2, 4, 8}) {
    for (const bool with_nulls : {false, true}) {
      for (const bool visible_only : {false, true}) {
        // The groups grow 2, 4, 6, 8 over the chunks. A limit of 3 covers 2, 3, 3, 3 of them, so
        // later groups are folded without marks; the other limit asks for every group.
        for (const std::uint64_t covered : {std::uint64_t{3}, ~std::uint64_t{0}}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " nulls " << with_nulls << " visible "
                                          << visible_only << " covered " << covered);
          std::vector<std::optional<T>> values(kRows);
          for (auto& v : values) {
            if (!with_nulls || rng() % 5 != 0) v = ValueOf<T>(static_cast<int>(rng() % pool));
          }
          std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
          std::vector<std::uint64_t> rows;
          if (visible_only) bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(kRows);
          for (std::uint64_t r = 0; r < kRows; ++r) {
            // A hidden row is left out of both the bitmap and the row list, so the two always
            // agree.
            if (visible_only && rng() % 4 == 0) continue;
            if (bitmap) bitmap->set(r);
            rows.push_back(r);
          }
          const auto table = MakeTable({MakeColumn<T>(values, width)}, std::move(bitmap));
          const AggregationParam param(0, 1, 2, qor::zo::engine::ValueTraits<T>::kCode);
          DistinctSeen seen(table->GetCompressMode(0), table->GetColumn(0)->GetDictionary()->Size(), {});
          GroupStates plain = NewStates(*table, param, 0);
          GroupStates marked = NewStates(*table, param, 0);
          // Rounded up so that four chunks take every row; the bounds below are clamped because
          // the last chunk may be short.
          const std::uint64_t per_chunk = (rows.size() + kChunks - 1) / kChunks;
          for (std::uint64_t c = 0; c < kChunks; ++c) {
            const std::uint64_t groups = 2 + 2 * c;
            const std::uint64_t begin = std::min<std::uint64_t>(rows.size(), c * per_chunk);
            const std::uint64_t end = std::min<std::uint64_t>(rows.size(), begin + per_chunk);
            const std::vector<std::uint64_t> chunk(rows.begin() + begin, rows.begin() + end);
            std::vector<std::uint64_t> group_of(chunk.size());
            for (auto& g : group_of) g = rng() % groups;
            // Both states get their new groups before the fold, since group_of may already name
            // them.
            for (GroupStates* s : {&plain, &marked}) {
              qor::zo::engine::agg::AppendAggResult(param.agg_type, param.original_type, !with_nulls,
                                                    param.agg_kind, groups, *s);
            }
            // Covering comes before the fold so that new groups can be marked in this chunk. The
            // marks last across chunks, so a value repeated later in the same group can be
            // skipped.
            seen.Cover(std::min(groups, covered));
            Fold(*table, param, chunk, group_of, plain);
            Fold(*table, param, chunk, group_of, marked, &seen);
          }
          // A mismatch stops here, before the loop indexes both lists by the same group number.
          ASSERT_EQ(marked.distinct_sets_.size(), plain.distinct_sets_.size());
          for (std::size_t g = 0; g < plain.distinct_sets_.size(); ++g) {
            EXPECT_EQ(Keys(marked.distinct_sets_[g]), Keys(plain.distinct_sets_[g])) << "group " << g;
          }
        }
      }
    }
  }
}

// No pool has more than 250 values, so even one-byte node ids can tell them apart, and 3,000 rows
// repeat them often enough to meet existing marks.
TEST(DistinctSeen, MarkedFoldsGiveTheSetsOfFoldsThatInsertEveryRow) {
  CheckMarkedFoldsMatch<String>(200);
  CheckMarkedFoldsMatch<std::int64_t>(37);
  CheckMarkedFoldsMatch<qor::zo::Decimal>(150);
  CheckMarkedFoldsMatch<Date>(250);
}

}  // namespace
}  // namespace agg_test
