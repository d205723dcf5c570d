// The row shares of a parallel pass and the steal rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/base/row_shares.h"

namespace {

using qor::zo::engine::RowShares;

// Workers taking ranges in turn, or with steps one worker alone, cover
// every row once; without steps each worker gets its own share whole.
TEST(RowShares, EveryRowIsTakenOnce) {
  struct Case {
    std::uint64_t rows;
    std::uint32_t shares;
    std::uint64_t step;
  };
  const Case cases[] = {{0, 1, 0},   {10, 3, 0},   {1000, 8, 0},  {1000, 8, 64},
                        {1000, 8, 1}, {5, 8, 2},   {70001, 3, 4096}};
  for (const Case& c : cases) {
    for (const bool alone : {false, true}) {
      if (alone && c.step == 0) continue;  // without steps a worker keeps to its share
      RowShares shares(c.rows, c.shares, c.step, nullptr);
      ASSERT_EQ(shares.size(), c.shares);
      std::vector<int> taken(c.rows, 0);
      std::vector<std::uint32_t> at(c.shares);
      std::vector<bool> done(c.shares, false);
      std::vector<std::uint64_t> own_rows(c.shares, 0);
      for (std::uint32_t w = 0; w < c.shares; ++w) at[w] = w;
      const std::uint32_t workers = alone ? 1 : c.shares;
      for (std::uint32_t left = workers; left > 0;) {
        for (std::uint32_t w = 0; w < workers; ++w) {
          if (done[w]) continue;
          std::uint64_t first = 0, end = 0;
          if (!shares.Take(w, &at[w], c.step != 0, &first, &end)) {
            done[w] = true;
            --left;
            continue;
          }
          ASSERT_LT(first, end);
          ASSERT_LE(end, c.rows);
          if (c.step != 0) {
            EXPECT_LE(end - first, c.step);
          }
          own_rows[w] += end - first;
          for (std::uint64_t r = first; r < end; ++r) ++taken[r];
        }
      }
      for (std::uint64_t r = 0; r < c.rows; ++r) ASSERT_EQ(taken[r], 1) << "row " << r << " of " << c.rows;
      if (c.step == 0 && !alone) {
        for (std::uint32_t w = 0; w < c.shares; ++w) {
          EXPECT_EQ(own_rows[w], c.rows / c.shares + (w < c.rows % c.shares ? 1 : 0)) << "share " << w;
        }
      }
    }
  }
  RowShares stopped(100, 2, 10, nullptr);
  std::uint32_t at = 0;
  std::uint64_t first = 0, end = 0;
  stopped.Stop();
  EXPECT_FALSE(stopped.Take(0, &at, true, &first, &end));
}

// A step that fails stops every worker from taking more: the error goes
// on, and no share hands out another range.
TEST(RowShares, AFailedStepStopsEveryWorker) {
  RowShares shares(1000, 4, 10, nullptr);
  std::uint64_t taken = 0;
  EXPECT_THROW(shares.EachStep(0, true,
                               [&](std::uint64_t first, std::uint64_t end) {
                                 taken += end - first;
                                 if (taken == 20) throw std::runtime_error("step");
                               }),
               std::runtime_error);
  EXPECT_EQ(taken, 20u);
  shares.EachStep(2, true, [&](std::uint64_t, std::uint64_t) { ADD_FAILURE() << "a range after the failure"; });
}

}  // namespace
