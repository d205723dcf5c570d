// The exact accumulators: each table's values summed in one piece, in
// reverse, and split into pieces merged in every order, give the exactly
// rounded total (worked by hand or by a correctly rounded sum) or the
// overflow error alike.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/decimal.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::Decimal;
using qor::zo::ExactDecimalSum;
using qor::zo::ExactDoubleSum;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();

// The sums of values over splits into pieces of piece values (merged left
// to right and right to left), with and without an anchor.
template <class Sum, class Add>
std::vector<Sum> Splits(const std::vector<double>& values, double largest, const Add& add) {
  std::vector<Sum> sums;
  for (const bool anchored : {false, true}) {
    // Pieces of one and three values for short tables, of about a seventh
    // and of 1,000 for long ones.
    const bool small = values.size() <= 100;
    for (const std::size_t piece : {values.size() + 1, small ? std::size_t{1} : values.size() / 7 + 1,
                                    small ? std::size_t{3} : std::size_t{1000}}) {
      std::vector<Sum> pieces;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % piece == 0) {
          pieces.emplace_back();
          if (anchored) pieces.back().Anchor(largest, values.size());
        }
        add(pieces.back(), values[i]);
      }
      if (pieces.empty()) pieces.emplace_back();
      Sum forward = pieces.front();
      for (std::size_t p = 1; p < pieces.size(); ++p) forward.Merge(pieces[p]);
      Sum backward = pieces.back();
      for (std::size_t p = pieces.size() - 1; p-- > 0;) backward.Merge(pieces[p]);
      sums.push_back(forward);
      sums.push_back(backward);
    }
  }
  return sums;
}

struct DoubleCase {
  std::string name;
  std::vector<double> values;
  double expected;
  bool overflow = false;
};

std::vector<double> Repeat(std::vector<double> values, double v, std::size_t n) {
  values.insert(values.end(), n, v);
  return values;
}

TEST(ExactDoubleSum, GivesTheCorrectlyRoundedTotalInEverySplit) {
  std::vector<double> tenths = Repeat({1e16}, 0.1, 1048576 - 2);
  tenths.push_back(-1e16);
  const DoubleCase cases[] = {
      {"1e16, then 0.1 many times, then -1e16", tenths, 104857.40000000001},
      {"0.1 ten times, 0.2 five times", Repeat(Repeat({}, 0.1, 10), 0.2, 5), 2.0},
      {"1e16, 1, 1, 1, -1e16, 1", {1e16, 1, 1, 1, -1e16, 1}, 4.0},
      {"the largest double twice, then minus it", {kLargest, kLargest, -kLargest}, kLargest},
      {"the largest double and half its last unit: ties to even, beyond",
       {kLargest, std::ldexp(1.0, 970)},
       kInf,
       true},
      {"the largest double and a little less than half its unit", {kLargest, std::ldexp(1.0, 969)}, kLargest},
      {"a tie broken by a value 70 bits below it",
       {1.0, std::ldexp(1.0, -53), std::ldexp(1.0, -123)},
       1.0 + std::ldexp(1.0, -52)},
      {"subnormals that sum to a normal", Repeat({}, 5e-324, 1 << 20), std::ldexp(1.0, -1054)},
      {"an infinity among overflowing values", {kLargest, kLargest, kInf}, kInf},
      {"both infinities", {kInf, 1.0, -kInf}, std::numeric_limits<double>::quiet_NaN()},
      {"negative zeros", {-0.0, -0.0}, -0.0},
      {"a zero and a negative zero", {-0.0, 0.0}, 0.0},
      {"values that cancel", {0.1, -0.1}, 0.0},
      {"nothing", {}, 0.0},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.name);
    double largest = 0;
    for (const double v : c.values) largest = std::max(largest, std::fabs(v));
    for (const ExactDoubleSum& sum :
         Splits<ExactDoubleSum>(c.values, largest, [](ExactDoubleSum& s, double v) { s.Add(v); })) {
      bool overflow = false;
      const double got = sum.Result(&overflow);
      EXPECT_EQ(overflow, c.overflow);
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected)) << got;
      }
    }
  }
}

TEST(ExactDoubleSum, SquaresAreAddedExactly) {
  // 0.1 squared is not a double: ten of them round once, not ten times.
  const struct {
    std::vector<double> values;
    double expected;
    bool overflow;
  } cases[] = {
      {Repeat({}, 0.1, 10), 0.1, false},
      {{1e200}, kInf, true},
      {{3.0, -4.0}, 25.0, false},
      // Squares below the least subnormal: each alone rounds to 0, 64 of
      // them sum to it.
      {{std::ldexp(1.0, -540)}, 0.0, false},
      {Repeat({}, std::ldexp(1.0, -540), 64), std::ldexp(1.0, -1074), false},
      // Two squares of 2^-538 make half the least subnormal beside two of
      // it, a tie that goes to even; the square of 2^-540 breaks it up.
      {{std::ldexp(1.0, -537), std::ldexp(1.0, -537), std::ldexp(1.0, -538), std::ldexp(1.0, -538)},
       std::ldexp(1.0, -1073),
       false},
      {{std::ldexp(1.0, -537), std::ldexp(1.0, -537), std::ldexp(1.0, -538), std::ldexp(1.0, -538),
        std::ldexp(1.0, -540)},
       3 * std::ldexp(1.0, -1074),
       false},
  };
  for (const auto& c : cases) {
    for (const ExactDoubleSum& sum :
         Splits<ExactDoubleSum>(c.values, 1e300, [](ExactDoubleSum& s, double v) { s.AddSquare(v); })) {
      bool overflow = false;
      const double got = sum.Result(&overflow);
      EXPECT_EQ(overflow, c.overflow);
      if (!c.overflow) {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

// An anchored sum that takes every value into its 128-bit integer (and a
// square's lower bits into the 128 bits below) rounds those integers
// itself; it must give the bits the limbs give, for sums and squares at
// every exponent range (subnormal totals, ties, overflow), merged from two
// halves of one anchor or into a sum of another, and a copy of either that
// then takes a value off the anchor's grid too.
TEST(ExactDoubleSum, TheAnchoredIntegerRoundsAsTheLimbsDo) {
  std::mt19937_64 random(20261231);
  const int bases[] = {-1074, -1060, -1030, -700, -80, -52, 0, 30, 900, 960};
  for (int trial = 0; trial < 4000; ++trial) {
    const bool squares = trial % 2 == 1;
    const int base = bases[static_cast<std::size_t>(trial / 2) % std::size(bases)];
    const int spread = static_cast<int>(random() % 60);
    const std::size_t n = 1 + random() % 64;
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) {
      // Few mantissa bits now and then, so that ties and exact sums come.
      const int bits = random() % 3 == 0 ? 1 + static_cast<int>(random() % 8) : 53;
      const std::uint64_t mantissa = (random() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1));
      const int exponent = (squares ? base / 2 : base) + static_cast<int>(random() % static_cast<std::uint64_t>(spread + 1));
      double v = std::ldexp(static_cast<double>(mantissa), exponent - bits + 1);
      if (!std::isfinite(v)) v = kLargest;
      values.push_back(random() % 2 == 0 ? v : -v);
    }
    double largest = 0;
    for (const double v : values) largest = std::max(largest, squares ? v * v : std::fabs(v));
    if (!std::isfinite(largest)) continue;
    ExactDoubleSum anchored;
    ExactDoubleSum limbs;
    anchored.Anchor(largest, n);
    for (const double v : values) {
      squares ? anchored.AddSquare(v) : anchored.Add(v);
      squares ? limbs.AddSquare(v) : limbs.Add(v);
    }
    const auto expect_same = [&](const ExactDoubleSum& a, const ExactDoubleSum& b, const char* what) {
      bool a_overflow = false;
      bool b_overflow = false;
      const double x = a.Result(&a_overflow);
      const double y = b.Result(&b_overflow);
      EXPECT_EQ(a_overflow, b_overflow) << what << ", trial " << trial;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y))
          << what << ", trial " << trial << ": " << x << " against " << y;
    };
    expect_same(anchored, limbs, "anchored");
    ExactDoubleSum first;
    ExactDoubleSum second;
    ExactDoubleSum elsewhere;  // anchored for values 2^40 times as large
    first.Anchor(largest, n);
    second.Anchor(largest, n);
    elsewhere.Anchor(largest * 0x1p40, n);
    for (std::size_t i = 0; i < n; ++i) {
      ExactDoubleSum& half = i < n / 2 ? first : second;
      squares ? half.AddSquare(values[i]) : half.Add(values[i]);
    }
    ExactDoubleSum into_other = elsewhere;
    into_other.Merge(first);
    into_other.Merge(second);
    first.Merge(second);
    expect_same(first, limbs, "merged halves");
    expect_same(into_other, limbs, "merged into another anchor");
    // And the model's exact total, rounded once.
    sum_model::DoubleTotal model(squares);
    for (const double v : values) model.Add(v);
    bool model_overflow = false;
    const double exact = model.Result(&model_overflow);
    bool limbs_overflow = false;
    const double got = limbs.Result(&limbs_overflow);
    EXPECT_EQ(limbs_overflow, model_overflow) << "trial " << trial;
    if (!model_overflow) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(exact))
          << "trial " << trial << ": " << got << " against the model's " << exact;
    }
    ExactDoubleSum off = anchored;
    ExactDoubleSum off_limbs = limbs;
    off.Add(std::ldexp(1.0, -1074));
    off_limbs.Add(std::ldexp(1.0, -1074));
    expect_same(off, off_limbs, "with a value off the grid");
  }
}

// Squares whose last bits lie below the anchor's grid keep them in the 128
// bits below it, which carry into the grid: a cancelling value leaves just
// what the carries brought, alone, split and merged, or merged into a sum
// of another anchor.
TEST(ExactDoubleSum, SquaresBelowTheGridCarryIntoIt) {
  // Anchored for four values of at most 1, the grid is 2^-122. v squared is
  // (2^53 - 1)^2 2^-124: its last bit, 2^-124, lies below the grid, and four
  // of them make one step of it. The four squares total
  // (2^106 - 2^54 + 1) 2^-122, which rounds to r.
  const double v = std::ldexp(1.0 - 0x1p-53, -9);
  const double r = std::ldexp(0x1p106 - 0x1p54, -122);
  const double step = std::ldexp(1.0, -122);
  const auto result = [](const ExactDoubleSum& s) {
    bool overflow = false;
    return s.Result(&overflow);
  };
  const auto anchored = [](double largest) {
    ExactDoubleSum s;
    s.Anchor(largest, 4);
    return s;
  };
  ExactDoubleSum whole = anchored(1.0);
  ExactDoubleSum first = anchored(1.0);
  ExactDoubleSum second = anchored(1.0);
  ExactDoubleSum limbs;
  for (int i = 0; i < 4; ++i) {
    whole.AddSquare(v);
    (i < 2 ? first : second).AddSquare(v);
    limbs.AddSquare(v);
  }
  ExactDoubleSum elsewhere = anchored(0x1p40);
  elsewhere.Merge(first);
  elsewhere.Merge(second);
  first.Merge(second);
  for (ExactDoubleSum* s : {&whole, &first, &elsewhere, &limbs}) {
    EXPECT_EQ(result(*s), r);
    s->Add(-r);
    EXPECT_EQ(result(*s), step);
  }
  // Those bits break a tie of the values, of either sign: 2^-60 + 2^-113
  // and 1 + 2^-53 lie halfway between two doubles, 2^-140 = (2^-70)^2 is
  // below the grid (and, beside 1, below the total's top 128 bits too).
  for (const double top : {0x1p-60, 1.0}) {
    for (const double sign : {1.0, -1.0}) {
      SCOPED_TRACE(std::to_string(top) + ", sign " + std::to_string(sign));
      ExactDoubleSum tie = anchored(1.0);
      ExactDoubleSum tie_limbs;
      for (ExactDoubleSum* s : {&tie, &tie_limbs}) {
        s->Add(sign * top);
        s->Add(sign * top * 0x1p-53);
        s->AddSquare(0x1p-70);
      }
      ExactDoubleSum merged = anchored(0x1p40);  // the tie's integers into limbs
      merged.Merge(tie);
      const double expected = sign > 0 ? top + top * 0x1p-52 : -top;
      EXPECT_EQ(result(tie), expected);
      EXPECT_EQ(result(tie_limbs), expected);
      EXPECT_EQ(result(merged), expected);
    }
  }
}

// Limbs come with the first value that needs them: copies keep their own,
// and sums with and without them merge either way.
TEST(ExactDoubleSum, CopiesAndMergesWithAndWithoutLimbs) {
  const auto result = [](const ExactDoubleSum& s) {
    bool overflow = false;
    return s.Result(&overflow);
  };
  ExactDoubleSum a;
  a.Add(std::ldexp(1.0, -1000));
  a.Add(1.0);
  ExactDoubleSum b = a;
  b.Add(1.0);
  ExactDoubleSum c;
  c = b;
  c.Add(1.0);
  EXPECT_EQ(result(a), 1.0);
  EXPECT_EQ(result(b), 2.0);
  EXPECT_EQ(result(c), 3.0);
  ExactDoubleSum anchored;
  anchored.Anchor(4.0, 8);
  anchored.Add(2.0);  // within the anchor: no limbs
  ExactDoubleSum copy = anchored;
  copy.Merge(a);      // limbs into a sum without
  a.Merge(anchored);  // and the other way
  EXPECT_EQ(result(copy), 3.0);
  EXPECT_EQ(result(a), 3.0);
  // The 2^-1000 below the last digit of 3 is kept to the end.
  copy.Add(-3.0);
  EXPECT_EQ(result(copy), std::ldexp(1.0, -1000));
  // A sum that holds an anchored total keeps its grid when anchored again.
  ExactDoubleSum again;
  again.Anchor(4.0, 8);
  again.Add(2.0);
  again.Anchor(1e300, 8);
  again.Anchor(kInf, 8);
  again.Add(1.0);
  EXPECT_EQ(result(again), 3.0);
}

Decimal D(const char* text) { return Decimal::FromString(text); }

std::string Text(const Decimal& d) {
  qor::basic_string<char> text;
  d.ToString(0, 254, text);
  return std::string(text.data(), text.size());
}

TEST(ExactDecimalSum, CutsTheExactTotalOnceToSixWords) {
  const std::string v48 = "123456789012345678901234567890123456789012345678";
  const struct {
    const char* name;
    std::vector<Decimal> values;
    std::string expected;  // empty: the overflow error
  } cases[] = {
      {"1e40, 1e-40, -1e40, 0.1",
       {D("1e40"), D("1e-40"), D("-1e40"), D("0.1")},
       "0.1000000000000000000000000000000000000001"},
      {"a 48-digit value and 0.5 three times: cut toward zero",
       {D(v48.c_str()), D("0.5"), D("0.5"), D("0.5")},
       "123456789012345678901234567890123456789012345679"},
      {"negative: cut toward zero as well",
       {D(("-" + v48).c_str()), D("-0.5"), D("-0.5"), D("-0.5")},
       "-123456789012345678901234567890123456789012345679"},
      {"mixed scales", {D("1.25"), D("-0.125"), D("1000"), D("0.0001")}, "1001.1251"},
      {"a total that cancels", {D("12.5"), D("-12.5")}, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {c.values.size(), std::size_t{1}, std::size_t{2}}) {
      for (const bool forward : {true, false}) {
        std::vector<ExactDecimalSum> pieces;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
          if (i % piece == 0) pieces.emplace_back();
          pieces.back().Add(c.values[i]);
        }
        ExactDecimalSum sum;
        for (std::size_t p = 0; p < pieces.size(); ++p) sum.Merge(pieces[forward ? p : pieces.size() - 1 - p]);
        const Decimal got = sum.Result();
        EXPECT_EQ(Decimal::Compare(got, D(c.expected.c_str())), 0) << Text(got);
      }
    }
  }
}

// Limbs are set as values reach them: copies and assignments carry the
// touched ones alone, and values below and above them widen the range.
TEST(ExactDecimalSum, CopiesKeepTheirOwnLimbs) {
  ExactDecimalSum a;
  a.Add(D("5"));
  ExactDecimalSum b = a;
  b.Add(D("0.001"));
  b.Add(D("1e12"));
  ExactDecimalSum c;
  c.Add(D("1e-60"));
  c.Add(D("1e60"));
  c = a;  // a narrower range over a wider one
  c.Add(D("0.25"));
  ExactDecimalSum d = b;
  d = d;
  d.AddSquare(D("0.5"));
  EXPECT_EQ(Text(a.Result()), "5");
  EXPECT_EQ(Text(b.Result()), "1000000000005.001");
  EXPECT_EQ(Text(c.Result()), "5.25");
  EXPECT_EQ(Text(d.Result()), "1000000000005.251");
  ExactDecimalSum e;
  e.Merge(c);
  e.Merge(ExactDecimalSum());
  EXPECT_EQ(Text(e.Result()), "5.25");
  EXPECT_EQ(Text(ExactDecimalSum().Result()), "0");
}

TEST(ExactDecimalSum, OverflowsExactlyWhenTheExponentLeavesItsByte) {
  const auto times_of = [](const Decimal& v, std::int64_t count) {
    ExactDecimalSum sum;
    sum.AddTimes(v, count);
    return sum;
  };
  // Six words of 99,999,999 at the largest exponent: the largest decimal.
  std::uint8_t raw[28] = {6, 0, 127, 0};
  for (int w = 0; w < 6; ++w) {
    const std::uint32_t digits = 99999999;
    std::memcpy(raw + 4 + 4 * w, &digits, 4);
  }
  const Decimal largest(raw);
  ExactDecimalSum twice;
  twice.Add(largest);
  twice.Add(largest);
  const tv_test::CaughtError caught = tv_test::Catch([&] { (void)twice.Result(); });
  EXPECT_TRUE(caught.raised);
  EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x80100002u);
  EXPECT_EQ(caught.text.substr(0, caught.text.find('@')), "Arithmetic overflow error.");
  // Without throwing: the flag and the largest decimal of the total's sign.
  bool overflow = false;
  EXPECT_EQ(Decimal::Compare(twice.Result(&overflow), largest), 0);
  EXPECT_TRUE(overflow);
  ExactDecimalSum below;
  below.AddTimes(-largest, 3);
  below.Add(D("1"));
  EXPECT_EQ(Decimal::Compare(below.Result(&overflow), -largest), 0);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(Text(times_of(D("0.5"), 3).Result(&overflow)), "1.5");
  EXPECT_FALSE(overflow);
  ExactDecimalSum back;
  back.Add(largest);
  back.Add(largest);
  back.Add(-largest);
  EXPECT_EQ(Decimal::Compare(back.Result(), largest), 0);
  ExactDecimalSum times;
  times.AddTimes(D("0.01"), 5000000000000LL);
  times.AddTimes(D("-0.01"), 2);
  EXPECT_EQ(Text(times.Result()), "49999999999.98");
  ExactDecimalSum squares;
  squares.AddSquare(D("1.5"));
  squares.AddSquare(D("-0.0001"));
  EXPECT_EQ(Text(squares.Result()), "2.25000001");
}

}  // namespace
