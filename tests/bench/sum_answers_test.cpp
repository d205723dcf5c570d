// The benchmark's exact totals (ExactTotal, the answers of s1 to s5)
// against the tests' own model of exact sums, and the checks of the results
// of s1 to s5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/queries/exact_total.h"
#include "bench/queries/query_answers.h"
#include "bench/queries/query_plans.h"
#include "bench/queries/query_table.h"
#include "engine/base/decimal.h"
#include "tests/engine/agg/exact_sum_model.h"

namespace tv::queries {
namespace {

using qor::zo::engine::FetchResult;

// Feeds the values one by one to the tests' own accumulator. The overflow flag is dropped, so an
// overflow shows only in the returned value, which the table below expects to be infinity.
double Model(const std::vector<double>& values, bool squares) {
  sum_model::DoubleTotal total(squares);
  for (const double v : values) total.Add(v);
  bool overflow = false;
  return total.Result(&overflow);
}

// Runs the same values through the benchmark's accumulator and rounds once, after the last term.
// Squares take their own limb count and lowest bit, since squaring doubles the exponent range:
// 2^-537 squared is already 2^-1074.
double Total(const std::vector<double>& values, bool squares) {
  if (squares) {
    ExactTotal<kSquareLimbs> total(kSquareLow);
    for (const double v : values) total.AddSquare(v);
    return total.Rounded();
  }
  ExactTotal<kValueLimbs> total(kValueLow);
  for (const double v : values) total.Add(v);
  return total.Rounded();
}

// Totals that a running double sum gets wrong: ties, cancellation,
// subnormals, the edges of the range; and squares.
TEST(ExactTotalTest, RoundsTheExactTotalOnce) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double max = std::numeric_limits<double>::max();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives the exact sum rounded once, ties to even. 1 + 2^-53 lies halfway between 1 and
  // 1 + 2^-52, so it gives 1; a further 2^-300 puts it past halfway and it must give 1 + 2^-52. A
  // running sum would have lost the 2^-53 by then. At the top, the last place of max is 2^971, so
  // adding 2^970 is a tie that rounds to infinity.
  const struct {
    const char* what;
    std::vector<double> values;
    bool squares;
    double total;
  } cases[] = {
      {"a tie, to even below", {1.0, 0x1p-53}, false, 1.0},
      {"a tie, to even above", {1.0 + 0x1p-52, 0x1p-53}, false, 1.0 + 0x1p-51},
      {"a tie that a later term breaks", {1.0, 0x1p-53, 0x1p-300}, false, 1.0 + 0x1p-52},
      {"a negative tie broken", {-0.5, -0x1p-54, -0x1p-70}, false, -(0.5 + 0x1p-53)},
      {"cancellation", {1e300, 1.0, -1e300}, false, 1.0},
      {"2^-1074 beside 2^1023", {0x1p1023, tiny, -0x1p1023}, false, tiny},
      {"subnormals", {tiny, tiny, tiny}, false, 3 * tiny},
      {"beyond the largest double", {max, max}, false, inf},
      {"back below it", {max, max, -max}, false, max},
      {"below the largest double by half its last place", {max, 0x1p970}, false, inf},
      {"squares of tenths", {0.1, 0.2, 0.3}, true, Model({0.1, 0.2, 0.3}, true)},
      {"a square beyond the range", {1e200}, true, inf},
      {"a square below the subnormals", {tiny}, true, 0.0},
      {"a square at the least subnormal", {0x1p-537}, true, tiny},
  };
  // The model has to meet the same written totals, which is what lets the random test below rely
  // on it. The row of tenths takes its total from the model, so it tests only Total.
  for (const auto& c : cases) {
    EXPECT_EQ(Total(c.values, c.squares), c.total) << c.what;
    EXPECT_EQ(Model(c.values, c.squares), c.total) << c.what << " (the model)";
  }
  const double zero = Total({0.1, -0.1, 5.0, -5.0}, false);
  // -0.0 == 0.0 holds, so this line alone would accept a negative zero; the signbit check settles
  // the sign.
  EXPECT_EQ(zero, 0.0);
  EXPECT_FALSE(std::signbit(zero));
}

// Random doubles of every order and sign, and near-cancelling ones, against
// the model.
TEST(ExactTotalTest, MatchesTheModelOverRandomDoubles) {
  // The fixed seed gives the same values on each run, so a failing set number can be reproduced.
  std::mt19937_64 random(97);
  for (int set = 0; set < 40; ++set) {
    // Sets go round in fours: exponents spread over the whole range, over 200 either side of the
    // middle, and twice over 20. The narrow ones make the terms overlap in many bits.
    const int spread = set % 4 == 0 ? 2000 : set % 4 == 1 ? 200 : 20;
    const int middle = static_cast<int>(random() % 1200) - 600;
    std::vector<double> values;
    for (int n = 0; n < 500; ++n) {
      // The top 53 random bits make a fraction below 1, so m has a random significand from 1 up to
      // 2.
      const double m = 1.0 + static_cast<double>(random() >> 11) * 0x1p-53;
      // The remainder runs from 0 to 2 * spread, so e lies within spread of middle: middle 100 and
      // spread 20 give 80 to 120. The clamp then holds e to the exponents of finite doubles,
      // subnormals included.
      const int e = std::clamp(middle + static_cast<int>(random() % (2 * spread + 1)) - spread, -1074, 1023);
      double v = std::ldexp(m, e);
      if (random() % 2 == 0) v = -v;
      values.push_back(v);
      if (set % 4 == 3) values.push_back(-std::nextafter(v, 0.0));  // cancels all but its last place
    }
    EXPECT_EQ(Total(values, false), Model(values, false)) << set;
    // Squares of the large values can pass the range; both sides then give infinity, which still
    // compares equal.
    EXPECT_EQ(Total(values, true), Model(values, true)) << set;
  }
}

// A term off the grid, a total beyond the top limb and a value that is not
// finite are refused, never rounded.
TEST(ExactTotalTest, RefusesWhatItCannotAddExactly) {
  // The lowest bit stands for 2^-56. A term of 2^-57 is half a step of that grid, and 2^72 is 128
  // bits above it, one past what two limbs hold.
  ExactTotal<2> narrow(-56);
  narrow.Add(0x1p-56);
  EXPECT_THROW(narrow.Add(0x1p-57), std::range_error);
  EXPECT_THROW(narrow.Add(0x1p72), std::range_error);
  EXPECT_THROW(narrow.Add(0x1p300), std::range_error);
  EXPECT_THROW(narrow.Add(std::numeric_limits<double>::quiet_NaN()), std::range_error);
  // A fresh total, because here each term fits by itself: 2^71 is accepted once, and only the sum
  // 2^72 is too large.
  ExactTotal<2> full(-56);
  full.Add(0x1p71);
  EXPECT_THROW(full.Add(0x1p71), std::range_error);
}

// The answers of s1 to s5 over a table with two or three rows in each
// group: the sampled groups and the ungrouped totals against the model.
TEST(SumAnswersTest, TotalsMatchTheModel) {
  constexpr std::uint64_t kRows = 2000003;
  Answers a;
  // ComputeSAnswers is called directly here, so the row count is set by hand first.
  a.rows = kRows;
  ComputeSAnswers(kRows, a);
  std::map<std::size_t, std::vector<double>> y_of;
  std::map<std::size_t, std::int64_t> cents_of;
  std::vector<double> y, z;
  double magnitudes = 0;
  for (std::uint64_t i = 0; i < kRows; ++i) {
    y.push_back(Y(i));
    z.push_back(Z(i));
    magnitudes += std::abs(Z(i));
    const auto g = static_cast<std::size_t>(GKey(i));
    // Keeping every 997th group and the last one bounds the memory and still covers the highest
    // index of the answer arrays.
    if (g % 997 == 0 || g == kGValues - 1) {
      y_of[g].push_back(Y(i));
      cents_of[g] += MCents(i);
    }
  }
  // Equality means that no group is empty, so each sampled index has an entry in the maps.
  EXPECT_EQ(a.s_groups, kGValues);
  for (const auto& [g, values] : y_of) {
    EXPECT_EQ(a.s1_sum_by_g[g], Model(values, false)) << g;
    EXPECT_EQ(a.s2_count_by_g[g], static_cast<std::int64_t>(values.size())) << g;
    EXPECT_EQ(a.s5_cents_by_g[g], cents_of[g]) << g;
  }
  EXPECT_EQ(a.s3_sum, Model(y, false));
  EXPECT_EQ(a.s3_sumsq, Model(y, true));
  EXPECT_EQ(a.s3_count, static_cast<std::int64_t>(kRows));
  EXPECT_EQ(a.s4_sum, Model(z, false));
  // z cancels: its total is a small part of the sum of its magnitudes.
  EXPECT_LT(std::abs(a.s4_sum) * 1000, magnitudes);
  // The variance from the three totals is near a two-pass one.
  long double mean = 0, spread = 0;
  // First pass for the mean, second for the squared deviations, both in long double so that their
  // own rounding stays far below the tolerance.
  for (const double v : y) mean += v;
  mean /= static_cast<long double>(kRows);
  for (const double v : y) spread += (v - mean) * (v - mean);
  // Divides by the row count less one, so s3_var is the sample variance, not the population one.
  const double two_pass = static_cast<double>(spread / static_cast<long double>(kRows - 1));
  EXPECT_NEAR(a.s3_var, two_pass, 1e-9 * two_pass);
}

// Builds an unset result of the given column types. As the Set calls below show, type 1 takes a
// 64-bit integer, 2 a double and 3 a Decimal. The rows are sized here, before a caller sets cells.
FetchResult Make(std::initializer_list<std::int32_t> types, std::uint64_t rows) {
  const std::vector<std::int32_t> list(types);
  FetchResult result(static_cast<std::uint16_t>(list.size()), list.data());
  result.ResizeRows(rows);
  return result;
}

// Scales by one hundredth in Decimal arithmetic, without passing through a double: 250 becomes
// 2.50.
qor::zo::Decimal Cents(std::int64_t cents) {
  return qor::zo::Decimal(cents) * (qor::zo::Decimal::kOne / qor::zo::Decimal(100));
}

// The right result of s1, s2 or s5: one row per group of g with rows,
// in descending g.
FetchResult Grouped(const Answers& a, int query) {
  // Query 2 has the columns group, sum, count and average; queries 1 and 5 have the group and one
  // sum, a double or a Decimal.
  FetchResult result = query == 2 ? Make({1, 2, 1, 2}, a.s_groups) : Make({1, query == 5 ? 3 : 2}, a.s_groups);
  std::uint64_t r = 0;
  // The test comes before the decrement, so the body sees kGValues - 1 down to 0 and the unsigned
  // index never wraps inside it.
  for (std::size_t g = kGValues; g-- > 0;) {
    // Empty groups get no row, and r moves on only after a row is written, so the rows stay
    // contiguous.
    if (a.s2_count_by_g[g] == 0) continue;
    result.Set(r, 0, static_cast<std::int64_t>(g));
    if (query == 5) {
      result.Set(r, 1, Cents(a.s5_cents_by_g[g]));
    } else {
      result.Set(r, 1, a.s1_sum_by_g[g]);
    }
    if (query == 2) {
      result.Set(r, 2, a.s2_count_by_g[g]).Set(r, 3, a.s1_sum_by_g[g] / static_cast<double>(a.s2_count_by_g[g]));
    }
    ++r;
  }
  return result;
}

// One row in the order sum, sum of squares, count, variance; the wrong results below address these
// columns by number.
FetchResult Variance(const Answers& a) {
  FetchResult result = Make({2, 2, 1, 2}, 1);
  result.Set(0, 0, a.s3_sum).Set(0, 1, a.s3_sumsq).Set(0, 2, a.s3_count).Set(0, 3, a.s3_var);
  return result;
}

FetchResult OneDouble(double value) {
  FetchResult result = Make({2}, 1);
  result.Set(0, 0, value);
  return result;
}

// The next double upwards is the smallest error a result can have, so a check that allowed any
// tolerance would let it through.
double Up(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()); }

TEST(SumAnswersTest, CheckRefusesEveryWrongResult) {
  // With so few rows some groups stay empty, which the search for a group without rows below
  // depends on. The right results must pass first, or the refusals would prove nothing.
  const Answers a = ComputeAnswers(4321);
  EXPECT_EQ(Check(kSQueryBase + 1, a, Grouped(a, 1)), "");
  EXPECT_EQ(Check(kSQueryBase + 2, a, Grouped(a, 2)), "");
  EXPECT_EQ(Check(kSQueryBase + 3, a, Variance(a)), "");
  EXPECT_EQ(Check(kSQueryBase + 4, a, OneDouble(a.s4_sum)), "");
  EXPECT_EQ(Check(kSQueryBase + 5, a, Grouped(a, 5)), "");
  std::int64_t empty = 0;  // a g without rows
  while (a.s2_count_by_g[static_cast<std::size_t>(empty)] != 0) ++empty;
  auto first = static_cast<std::int64_t>(kGValues) - 1;  // the group of row 0 of Grouped's result
  while (a.s2_count_by_g[static_cast<std::size_t>(first)] == 0) --first;
  const auto at = static_cast<std::size_t>(first);
  const double sum = a.s1_sum_by_g[at];
  const std::int64_t count = a.s2_count_by_g[at];
  const std::int64_t cents = a.s5_cents_by_g[at];
  // Each row spoils a right result in one respect. The group given twice repeats the key and sum
  // of row 0 in row 1, so the row count and each row by itself look right. Set and ResizeRows
  // return a reference to the temporary, and std::move takes the result out before that temporary
  // dies.
  const struct {
    const char* what;
    int query;
    std::function<FetchResult()> make;
  } cases[] = {
      {"a sum a last place off", 1, [&] { return std::move(Grouped(a, 1).Set(0, 1, Up(sum))); }},
      {"a group missing", 1, [&] { return std::move(Grouped(a, 1).ResizeRows(a.s_groups - 1)); }},
      {"a group without rows", 1, [&] { return std::move(Grouped(a, 1).Set(0, 0, empty).Set(0, 1, 0.0)); }},
      {"a group twice", 5, [&] { return std::move(Grouped(a, 5).Set(1, 0, first).Set(1, 1, Cents(cents))); }},
      {"an average a last place off", 2,
       [&] { return std::move(Grouped(a, 2).Set(0, 3, Up(sum / static_cast<double>(count)))); }},
      {"a wrong count", 2, [&] { return std::move(Grouped(a, 2).Set(0, 2, count + 1)); }},
      {"a sum of squares a last place off", 3, [&] { return std::move(Variance(a).Set(0, 1, Up(a.s3_sumsq))); }},
      {"a variance a last place off", 3, [&] { return std::move(Variance(a).Set(0, 3, Up(a.s3_var))); }},
      {"a sum of z a last place off", 4, [&] { return OneDouble(Up(a.s4_sum)); }},
      {"a Decimal sum a cent off", 5, [&] { return std::move(Grouped(a, 5).Set(0, 1, Cents(cents + 1))); }},
  };
  // An empty string from Check means accepted; only that it is not empty is tested, not its
  // wording.
  for (const auto& c : cases) EXPECT_NE(Check(kSQueryBase + c.query, a, c.make()), "") << c.what;
}

}  // namespace
}  // namespace tv::queries
