// The bounded estimate of a running double sum against the exact model:
// after every value of sequences built to defeat it (ties at the halfway
// point of a rounding cell, also where the cell's lower half is narrower at
// a power of two; cancellations; subnormals; the largest binade and an
// overflow; infinities and NaNs; values over 600 binary orders), whenever
// it claims a rounding, that rounding is the exact sum rounded once; and it
// does claim one for nearly every running total of ordinary values, so that
// the window sums do not round the exact sum there.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/window/window_double_estimate.h"
#include "tests/engine/agg/exact_sum_model.h"

namespace {

using qor::zo::engine::window_agg::DoubleSumEstimate;

struct Outcome {
  std::size_t claimed = 0;  // prefixes whose rounding the estimate claimed
  std::size_t prefixes = 0;
};

// Checks every prefix of values; claims where the model overflows fail.
Outcome CheckPrefixes(const std::vector<double>& values, const std::string& what) {
  DoubleSumEstimate estimate;
  sum_model::DoubleTotal model(false);
  Outcome out;
  for (std::size_t n = 0; n < values.size(); ++n) {
    estimate.Add(values[n]);
    model.Add(values[n]);
    ++out.prefixes;
    double claimed = 0;
    if (!estimate.Rounded(&claimed)) continue;
    ++out.claimed;
    bool overflow = false;
    const double exact = model.Result(&overflow);
    EXPECT_FALSE(overflow) << what << ", after value " << n;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(claimed), std::bit_cast<std::uint64_t>(exact))
        << what << ", after value " << n << ": " << claimed << " beside " << exact;
  }
  return out;
}

TEST(DoubleSumEstimate, ClaimsOnlyTheExactRounding) {
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double min_normal = std::numeric_limits<double>::min();
  const auto two = [](int e) { return std::ldexp(1.0, e); };
  const struct {
    const char* name;
    std::vector<double> values;
  } cases[] = {
      // 1 + 2^-53 lies halfway between 1 and its successor (ties to even:
      // 1); 2^-106 more puts it above; then below again.
      {"halfway above 1, then past it, then back", {1, two(-53), two(-106), -two(-105)}},
      {"halfway below -1, then past it", {-1, -two(-53), -two(-106)}},
      // Below a power of two the cell's half is 2^-54, not 2^-53.
      {"halfway below 1 (a power of two)", {1, -two(-54), -two(-110), two(-109)}},
      {"halfway above -2 toward zero", {-2, two(-53), two(-107)}},
      {"an odd mantissa's halfway point (ties up)", {1 + two(-52), two(-53), -two(-120)}},
      {"the tie made by many small values", std::vector<double>{1, two(-56), two(-56), two(-56), two(-56),
                                                                two(-56), two(-56), two(-56), two(-56)}},
      {"1e300, 1, -1e300 (cancelled)", {1e300, 1, -1e300, 1e-300, -1}},
      {"2^1000, 2^-1000, -2^1000", {two(1000), two(-1000), -two(1000)}},
      {"1e16, 0.1 ten times, -1e16", {1e16, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, -1e16}},
      {"subnormals", {tiny, tiny, 3 * tiny, -tiny, min_normal, -tiny, min_normal * 0.5}},
      {"near the smallest normal binade the test takes", {two(-969), two(-1022), -two(-1074), two(-968)}},
      {"the largest binade", {max, -max * 0.5, max * 0.25, -max}},
      {"an overflow, then back in range", {max, max, -max, -max, 1}},
      {"an infinity among values", {1, inf, 2, -inf, 3}},
      {"a NaN among values", {1, nan, 2}},
      {"zeros of both signs", {-0.0, 0.0, -0.0, 1, -1}},
  };
  for (const auto& c : cases) CheckPrefixes(c.values, c.name);
}

// Random values over 600 binary orders, both signs, with each large value
// followed later by its negation so that running totals fall back to the
// small ones; and values on a coarse grid whose running totals land on
// halfway points.
TEST(DoubleSumEstimate, RandomRunningTotals) {
  std::mt19937_64 rng(20270102);
  for (int round = 0; round < 4; ++round) {
    std::vector<double> values;
    std::uniform_int_distribution<int> order(-300, 300);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::vector<double> pending;
    for (int n = 0; n < 3000; ++n) {
      const double v = std::ldexp(mantissa(rng), order(rng)) * (rng() % 2 == 0 ? 1 : -1);
      values.push_back(v);
      if (rng() % 4 == 0) pending.push_back(-v);
      if (!pending.empty() && rng() % 3 == 0) {
        values.push_back(pending.back());
        pending.pop_back();
      }
    }
    CheckPrefixes(values, "600 orders, round " + std::to_string(round));
    // Multiples of 2^-54 near 1 and 2: every other running total is a tie.
    std::vector<double> grid;
    for (int n = 0; n < 3000; ++n) {
      grid.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 64) - 32) * std::ldexp(1.0, -54));
      if (n % 500 == 0) grid.push_back(1.0);
    }
    CheckPrefixes(grid, "ties on a grid, round " + std::to_string(round));
  }
}

// Ordinary values (within 100 binary orders, both signs, totals that do
// not cancel to nothing) are rounded by the estimate nearly everywhere.
TEST(DoubleSumEstimate, DecidesOrdinaryRunningTotals) {
  std::mt19937_64 rng(111);
  std::uniform_int_distribution<int> order(-50, 50);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::vector<double> values;
  for (int n = 0; n < 20000; ++n) {
    values.push_back(std::ldexp(mantissa(rng), order(rng)) * (n % 3 == 0 ? -1 : 1));
  }
  const Outcome out = CheckPrefixes(values, "ordinary values");
  EXPECT_GE(out.claimed, out.prefixes * 99 / 100) << out.claimed << " of " << out.prefixes;
}

}  // namespace
