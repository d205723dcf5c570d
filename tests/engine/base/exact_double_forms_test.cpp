// The exact double sum in each of its forms (the compact integer at the
// grids its anchors and first values pick, the wide words, the field bins of
// the block path), across changes of form in mid-stream and merges of sums
// of different forms in every order: each gives the bits of an exact model
// (a big integer of 2^-2148 units, rounded once), with the same overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/exact_double_sum.h"
#include "support/allocator/heap.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/base/exact_sum_splits.h"

namespace {

using qor::zo::ExactDoubleSum;

// Where the roundings of way 2 go, so that they are taken.
volatile double rounding_sink = 0;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();

// The exact total of values, squares and weighted terms, in units of
// 2^-2148; infinities and NaNs apart, and whether only -0.0 came.
class Model {
 public:
  void Add(double v) { AddTimes(v, 1); }
  void AddSquare(double v) { AddSquareTimes(v, 1); }
  void AddTimes(double v, std::uint64_t count) {
    if (count == 0) return;
    if (!std::isfinite(v)) return Special(v);
    const auto bits = std::bit_cast<std::uint64_t>(v);
    zeros_only_negative_ = (value_came_ ? zeros_only_negative_ : true) && bits == (std::uint64_t{1} << 63);
    value_came_ = true;
    const Parts p = PartsOf(v);
    total_.Add(static_cast<unsigned __int128>(p.mantissa) * count, p.exponent + 2148, std::signbit(v));
  }
  void AddSquareTimes(double v, std::uint64_t count) {
    if (count == 0) return;
    if (!std::isfinite(v)) return Special(v * v);
    value_came_ = true;
    zeros_only_negative_ = false;
    if (std::isinf(v * v)) {
      beyond_ = true;
      return;
    }
    // The square's mantissa product in two halves of 53 bits, each times count.
    const Parts p = PartsOf(v);
    const unsigned __int128 square = static_cast<unsigned __int128>(p.mantissa) * p.mantissa;
    const auto low = static_cast<std::uint64_t>(square) & ((std::uint64_t{1} << 53) - 1);
    const auto high = static_cast<std::uint64_t>(square >> 53);
    total_.Add(static_cast<unsigned __int128>(low) * count, 2 * p.exponent + 2148, false);
    total_.Add(static_cast<unsigned __int128>(high) * count, 2 * p.exponent + 2148 + 53, false);
  }
  double Result(bool* overflow) const {
    *overflow = false;
    if (nan_ || (positive_ && negative_)) return std::numeric_limits<double>::quiet_NaN();
    if (positive_) return kInf;
    if (negative_) return -kInf;
    if (beyond_) {
      *overflow = true;
      return kInf;
    }
    const double r = total_.Round(2148, overflow);
    if (r == 0) return value_came_ && zeros_only_negative_ ? -0.0 : 0.0;
    return r;
  }

 private:
  struct Parts {
    std::uint64_t mantissa;
    int exponent;
  };
  static Parts PartsOf(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const auto field = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    if (field != 0) m |= std::uint64_t{1} << 52;
    return {m, std::max(field, 1) - 1075};
  }
  void Special(double v) {
    value_came_ = true;
    zeros_only_negative_ = false;
    if (std::isnan(v)) {
      nan_ = true;
    } else {
      (v > 0 ? positive_ : negative_) = true;
    }
  }

  sum_model::BigInt total_;
  bool positive_ = false;
  bool negative_ = false;
  bool nan_ = false;
  bool beyond_ = false;
  bool value_came_ = false;
  bool zeros_only_negative_ = true;
};

void ExpectSameResult(const ExactDoubleSum& sum, const Model& model, const std::string& what) {
  bool overflow = false;
  bool model_overflow = false;
  const double got = sum.Result(&overflow);
  const double expected = model.Result(&model_overflow);
  EXPECT_EQ(overflow, model_overflow) << what;
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << what;
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
        << what << ": " << got << " against the model's " << expected;
  }
}

// The result, then the exact total's lower parts: each result taken back
// off the sum (and the model) leaves what the rounding dropped, so that an
// error anywhere in the total shows.
void ExpectSame(const ExactDoubleSum& sum, const Model& model, const std::string& what) {
  ExpectSameResult(sum, model, what);
  ExactDoubleSum rest = sum;
  Model rest_model = model;
  for (int round = 1; round <= 8; ++round) {
    bool overflow = false;
    const double r = rest_model.Result(&overflow);
    if (r == 0 || !std::isfinite(r)) break;
    rest.Add(-r);
    rest_model.Add(-r);
    ExpectSameResult(rest, rest_model, what + ", less " + std::to_string(round) + " results");
  }
}

// Values of a shape: 0 multiples of 1/4 to 10^6, 1 cents to 1,000, 2 off any
// grid from 0.1 to 6e7, 3 over 200 binary orders, 4 every kind of edge
// (subnormals, the largest doubles, zeros of both signs, tiny normals), 5
// a narrow range with a few values far off it; of both signs but shape 2.
std::vector<double> Values(int shape, std::size_t n, std::mt19937_64& random) {
  std::vector<double> values(n);
  for (double& v : values) {
    const std::uint64_t r = random();
    const bool negative = (r & 1) != 0;
    switch (shape) {
      case 0: v = static_cast<double>((r >> 8) % 4000000) / 4; break;
      case 1: v = static_cast<double>((r >> 8) % 100000) / 100.0; break;
      case 2: v = 0.37 * static_cast<double>((r >> 8) % 162162162) + 0.1; break;
      case 3: v = std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>((r >> 2) % 200) - 100); break;
      case 4: {
        const std::uint64_t mantissa = (r >> 12) | ((r & 2) != 0 ? std::uint64_t{1} << 52 : 0);
        switch ((r >> 2) % 6) {
          case 0: v = std::bit_cast<double>(mantissa & ((std::uint64_t{1} << 52) - 1)); break;  // subnormal
          case 1: v = std::bit_cast<double>(std::uint64_t{2046} << 52 | (r >> 12)); break;      // near the largest
          case 2: v = 0.0; break;
          case 3: v = std::bit_cast<double>(std::uint64_t{1 + (r >> 20) % 60} << 52 | (r >> 12)); break;
          default: v = std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>((r >> 4) % 40)); break;
        }
        break;
      }
      default:
        v = (r >> 8) % 50 == 0 ? std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>((r >> 2) % 300) - 150)
                               : static_cast<double>((r >> 8) % 100000) / 100.0 + 1;
        break;
    }
    if (shape != 2 && negative) v = -v;
  }
  return values;
}

double LargestOf(const std::vector<double>& values, bool squares) {
  double largest = 0;
  for (const double v : values) largest = std::max(largest, squares ? v * v : std::fabs(v));
  return largest;
}

// One sum of values[first, last): anchor 0 none, 1 the true largest, 2 and
// 3 far below and above it; way 0 per value, 1 blocks of random sizes, 2
// per value with a rounding after every fourth (as a running window total
// rounds at each peer group of four).
ExactDoubleSum SumOf(const std::vector<double>& values, std::size_t first, std::size_t last, bool squares, int anchor,
                     int way, std::mt19937_64& random) {
  ExactDoubleSum sum;
  const double largest = LargestOf(values, squares);
  if (anchor == 1) sum.Anchor(largest, values.size());
  if (anchor == 2) sum.Anchor(largest * 0x1p-60, values.size());
  if (anchor == 3) sum.Anchor(largest * 0x1p40, values.size());
  if (way != 1) {
    double rounded = 0;
    for (std::size_t i = first; i < last; ++i) {
      squares ? sum.AddSquare(values[i]) : sum.Add(values[i]);
      bool overflow = false;
      if (way == 2 && i % 4 == 3) rounded += sum.Result(&overflow);
    }
    rounding_sink = rounded;
    return sum;
  }
  for (std::size_t i = first; i < last;) {
    const std::size_t n = std::min<std::size_t>(last - i, 1 + random() % 150);
    squares ? sum.AddSquareBlock(values.data() + i, n) : sum.AddBlock(values.data() + i, n);
    i += n;
  }
  return sum;
}

// Every shape, sums and squares: the whole in one sum by value and by
// block, then split into pieces of random anchors and ways merged in a
// random order, each piece a copy or a move away.
TEST(ExactDoubleForms, EveryWayAndSplitGivesTheModelsBits) {
  std::mt19937_64 random(20270101);
  for (int trial = 0; trial < 240; ++trial) {
    const int shape = trial % 6;
    const bool squares = (trial / 6) % 2 == 1;
    const std::size_t n = 1 + random() % (trial % 4 == 0 ? 3000 : 300);
    const std::vector<double> values = Values(shape, n, random);
    Model model;
    for (const double v : values) squares ? model.AddSquare(v) : model.Add(v);
    const std::string what = "trial " + std::to_string(trial) + ", shape " + std::to_string(shape) +
                             (squares ? ", squares" : ", values");
    for (int anchor = 0; anchor < 4; ++anchor) {
      for (int way = 0; way < 3; ++way) {
        ExpectSame(SumOf(values, 0, n, squares, anchor, way, random), model,
                   what + ", anchor " + std::to_string(anchor) + ", way " + std::to_string(way));
      }
    }
    const std::vector<std::size_t> cuts = exact_sum_splits::Cuts(n, 7, random);
    std::vector<ExactDoubleSum> pieces;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      pieces.push_back(SumOf(values, cuts[c], cuts[c + 1], squares, static_cast<int>(random() % 4),
                             static_cast<int>(random() % 3), random));
    }
    const ExactDoubleSum merged = exact_sum_splits::MergedInRandomOrder(pieces, random);
    ExpectSame(merged, model, what + ", merged pieces");
  }
}

// Values that fit the compact integer, then values that do not, then fitting
// ones again (the compact form goes on beside the wide one), with copies
// taken at each change that then go their own ways.
TEST(ExactDoubleForms, ChangesOfFormInMidStream) {
  std::mt19937_64 random(7);
  for (const bool squares : {false, true}) {
    for (const bool blocks : {false, true}) {
      ExactDoubleSum sum;
      Model model;
      std::vector<std::pair<ExactDoubleSum, Model>> copies;
      const auto add = [&](const std::vector<double>& values) {
        if (blocks) {
          squares ? sum.AddSquareBlock(values.data(), values.size()) : sum.AddBlock(values.data(), values.size());
        } else {
          for (const double v : values) squares ? sum.AddSquare(v) : sum.Add(v);
        }
        for (const double v : values) squares ? model.AddSquare(v) : model.Add(v);
        copies.emplace_back(sum, model);
      };
      sum.Anchor(squares ? 1e6 : 1e3, 1000);
      add(Values(1, 500, random));  // compact
      if (squares) {
        add({1e-150, -1e150, 3.0, 0x1p-1074});  // wide
      } else {
        add({1e-300, -1e300, 3.0, 0x1p-1074});
      }
      add(Values(1, 500, random));  // compact again
      add(Values(3, 700, random));   // spread: the bins in blocks
      std::vector<double> one_field(6000);  // thousands into one bin
      for (double& v : one_field) v = 0x1p25 + static_cast<double>(random() >> 40);
      add(one_field);
      ExpectSame(sum, model, std::string(squares ? "squares" : "values") + (blocks ? " in blocks" : ""));
      for (std::size_t c = 0; c < copies.size(); ++c) {
        const std::vector<double> more = Values(static_cast<int>(c) % 6, 100, random);
        for (const double v : more) {
          squares ? copies[c].first.AddSquare(v) : copies[c].first.Add(v);
          squares ? copies[c].second.AddSquare(v) : copies[c].second.Add(v);
        }
        ExpectSame(copies[c].first, copies[c].second, "copy " + std::to_string(c));
      }
    }
  }
}

// Sums of every form merged in every order, and into themselves.
TEST(ExactDoubleForms, MergesOfEveryFormInEveryOrder) {
  std::mt19937_64 random(11);
  const std::vector<std::vector<double>> inputs = {
      Values(1, 100, random),     // compact at the anchor's grid
      {0x1p-40, 3.0, -0x1p-45},   // compact at its first value's grid
      {1e300, 1.0, -1e-300},      // wide
      Values(3, 640, random),     // field bins (added in blocks)
      {-0.0, -0.0},               // negative zeros
      {},                         // a count of a power of two, below
  };
  std::vector<ExactDoubleSum> sums(inputs.size());
  Model all;
  sums[0].Anchor(1e3, 100);
  for (std::size_t s = 0; s < inputs.size(); ++s) {
    if (s == 3) {
      sums[s].AddBlock(inputs[s].data(), inputs[s].size());
    } else {
      for (const double v : inputs[s]) sums[s].Add(v);
    }
    for (const double v : inputs[s]) all.Add(v);
  }
  sums[5].AddCount(static_cast<__int128>(-12345) << 70, -90);
  all.Add(-12345.0 * 0x1p-20);
  std::vector<std::size_t> order(sums.size());
  std::iota(order.begin(), order.end(), 0);
  int orders = 0;
  do {
    ExactDoubleSum merged;
    for (const std::size_t s : order) merged.Merge(sums[s]);
    ExpectSame(merged, all, "order " + std::to_string(orders));
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720);
  // Each into itself: twice its total (a zero keeps its sign).
  for (std::size_t s = 0; s < sums.size(); ++s) {
    ExactDoubleSum twice = sums[s];
    twice.Merge(twice);
    bool overflow = false;
    const double once = sums[s].Result(&overflow);
    const double got = twice.Result(&overflow);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(2 * once)) << "sum " << s;
  }
}

struct EdgeCase {
  std::string name;
  std::vector<double> values;
  bool squares;
};

// Ties, subnormals, the largest double and overflow by its last unit, -0.0,
// infinities and NaNs: the model decides, in one sum by value, by block, and
// value by value merged.
TEST(ExactDoubleForms, EdgesOfTheRounding) {
  const double half_unit = std::ldexp(1.0, 970);  // half the largest double's last unit
  const double tiny = std::numeric_limits<double>::denorm_min();
  const EdgeCase cases[] = {
      {"a tie to even at 1", {1.0, 0x1p-53}, false},
      {"a tie to odd at 1, broken upward", {1.0 + 0x1p-52, 0x1p-53}, false},
      {"a tie broken by 2^-1074", {1.0, 0x1p-53, tiny}, false},
      {"a tie broken downward", {1.0, 0x1p-53, -tiny}, false},
      {"the largest and half its unit: to even, beyond", {kLargest, half_unit}, false},
      {"the largest and a bit less than half its unit", {kLargest, half_unit, -tiny}, false},
      {"the largest twice, minus it", {kLargest, kLargest, -kLargest}, false},
      {"minus the largest and half its unit", {-kLargest, -half_unit}, false},
      {"subnormals to a normal", {0x1p-1023, 0x1p-1023, 0x1p-1074}, false},
      {"subnormals cancelling to the least", {0x1p-1022, -(0x1p-1022 + tiny), 2 * tiny}, false},
      {"negative zeros", {-0.0, -0.0, -0.0}, false},
      {"a negative zero and a cancelling pair", {-0.0, 1.5, -1.5}, false},
      {"a positive zero among negative ones", {-0.0, 0.0, -0.0}, false},
      {"both infinities", {kInf, 1.0, -kInf}, false},
      {"a NaN", {1.0, std::numeric_limits<double>::quiet_NaN()}, false},
      {"an infinity among overflowing values", {kLargest, kLargest, -kInf}, false},
      {"squares: ties below the least subnormal", {0x1p-537, 0x1p-537, 0x1p-538, 0x1p-538}, true},
      {"squares: the tie broken", {0x1p-537, 0x1p-537, 0x1p-538, 0x1p-538, 0x1p-560}, true},
      {"squares beyond the largest double", {1e154, 1e154, 1.0}, true},
      {"a square just within the largest double", {std::sqrt(kLargest)}, true},
      {"squares of negative zeros", {-0.0, -0.0}, true},
      {"squares of infinities", {-kInf, 2.0}, true},
      {"squares of subnormals", {tiny, tiny, 0x1p-1060}, true},
  };
  for (const EdgeCase& c : cases) {
    Model model;
    for (const double v : c.values) c.squares ? model.AddSquare(v) : model.Add(v);
    ExactDoubleSum by_value;
    ExactDoubleSum by_block;
    ExactDoubleSum merged;
    for (const double v : c.values) {
      c.squares ? by_value.AddSquare(v) : by_value.Add(v);
      ExactDoubleSum one;
      c.squares ? one.AddSquare(v) : one.Add(v);
      merged.Merge(one);
    }
    c.squares ? by_block.AddSquareBlock(c.values.data(), c.values.size())
              : by_block.AddBlock(c.values.data(), c.values.size());
    ExpectSame(by_value, model, c.name + ", by value");
    ExpectSame(by_block, model, c.name + ", by block");
    ExpectSame(merged, model, c.name + ", merged");
  }
  // The IEEE results themselves, and a NaN in its one canonical form.
  bool overflow = false;
  ExactDoubleSum nan;
  nan.Add(kInf);
  nan.Add(-kInf);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(nan.Result(&overflow)), 0x7FF8000000000000ull);
  ExactDoubleSum beyond;
  beyond.Add(kLargest);
  beyond.Add(half_unit);
  EXPECT_EQ(beyond.Result(&overflow), kInf);
  EXPECT_TRUE(overflow);
}

// count times v and v * v exactly, for counts at their edges, against the
// model and against count additions.
TEST(ExactDoubleForms, WeightedAdds) {
  const std::uint64_t counts[] = {0, 1, 2, 3, 1000, std::uint64_t{1} << 32, (std::uint64_t{1} << 53) + 1,
                                  std::uint64_t{1} << 63, ~std::uint64_t{0}};
  const double values[] = {1.0, 0.1, -3.5, kLargest, -kLargest, std::numeric_limits<double>::denorm_min(),
                           std::sqrt(kLargest), 1e-200, -0.0, 0.0, 6e7 + 0.37, kInf};
  for (const bool squares : {false, true}) {
    for (const bool anchored : {false, true}) {
      ExactDoubleSum all;
      Model all_model;
      if (anchored) all.Anchor(squares ? 1e8 : 1e4, 1000);
      for (const double v : values) {
        for (const std::uint64_t count : counts) {
          SCOPED_TRACE(std::to_string(v) + " times " + std::to_string(count) + (squares ? ", squared" : ""));
          ExactDoubleSum sum;
          Model model;
          if (anchored) sum.Anchor(squares ? 1e8 : 1e4, 1000);
          squares ? sum.AddSquareTimes(v, count) : sum.AddTimes(v, count);
          squares ? model.AddSquareTimes(v, count) : model.AddTimes(v, count);
          ExpectSame(sum, model, "alone");
          // After a value of the other sign, so that the total is not the
          // product's rounding alone.
          sum.Add(-0.75);
          model.Add(-0.75);
          ExpectSame(sum, model, "beside -0.75");
          if (count <= 1000) {
            ExactDoubleSum repeated;
            Model repeated_model;
            for (std::uint64_t k = 0; k < count; ++k) squares ? repeated.AddSquare(v) : repeated.Add(v);
            repeated.Add(-0.75);
            for (std::uint64_t k = 0; k < count; ++k) squares ? repeated_model.AddSquare(v) : repeated_model.Add(v);
            repeated_model.Add(-0.75);
            bool a = false;
            bool b = false;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sum.Result(&a)), std::bit_cast<std::uint64_t>(repeated.Result(&b)));
            EXPECT_EQ(a, b);
          }
          if (std::isfinite(v) && (!squares || std::isfinite(v * v))) {
            squares ? all.AddSquareTimes(v, count) : all.AddTimes(v, count);
            squares ? all_model.AddSquareTimes(v, count) : all_model.AddTimes(v, count);
          }
        }
      }
      ExpectSame(all, all_model, std::string("all of them") + (squares ? ", squared" : ""));
    }
  }
}

// Values added one at a time fill the near integer's 2^126 many times over
// (values at the anchor's largest, of one sign or cancelling, with values
// at the window's foot between), rounded now and then, copied and merged
// while full: each fold into N leaves the total whole.
TEST(ExactDoubleForms, TheNearIntegerFoldsWhenItsRoomEnds) {
  struct Case {
    const char* what;
    double large;  // at the anchor
    double other;  // every third value
    double anchor;
  };
  const Case cases[] = {
      {"one sign", 0x1.fffffffffffffp+9, 0x1p-40, 0x1p10},
      {"cancelling", 0x1.fffffffffffffp+9, -0x1.fffffffffffffp+9, 0x1p10},
      {"no anchor", 0x1.fffffffffffffp+30, 0x1.8p-12, 0},
      {"subnormal foot", 0x1.fffffffffffffp-1000, 0x1p-1074, 0x1p-999},
      {"largest doubles", kLargest, 0x1p971, kLargest},
  };
  for (const Case& c : cases) {
    ExactDoubleSum sum;
    Model model;
    if (c.anchor != 0) sum.Anchor(c.anchor, 1 << 20);
    ExactDoubleSum copy;
    Model copy_model;
    for (int k = 0; k < 40000; ++k) {
      const double v = k % 3 == 2 ? c.other : c.large;
      sum.Add(v);
      model.Add(v);
      if (k % 997 == 0) {
        bool overflow = false;
        (void)sum.Result(&overflow);
      }
      if (k == 30000) {
        copy = sum;
        copy_model = model;
      }
    }
    ExpectSame(sum, model, c.what);
    ExpectSame(copy, copy_model, std::string(c.what) + ", copy");
    ExactDoubleSum merged;
    merged.Add(c.other);
    merged.Merge(sum);
    merged.Merge(copy);
    Model merged_model = model;
    merged_model.Add(c.other);
    for (int k = 0; k <= 30000; ++k) merged_model.Add(k % 3 == 2 ? c.other : c.large);
    ExpectSame(merged, merged_model, std::string(c.what) + ", merged");
  }
}

// Two totals of weighted adds near the anchor's largest, merged: the
// squares added one at a time then carry out of N's lower words, and the
// values fold their near integer into N again and again.
TEST(ExactDoubleForms, AMergeOfFullIntegersSpillsAtTheNextAdds) {
  const double below_one = 0x1.fffffffffffffp-1;
  for (const bool squares : {false, true}) {
    ExactDoubleSum sum;
    Model model;
    for (int half = 0; half < 2; ++half) {
      ExactDoubleSum part;
      part.Anchor(1.0, 100);
      for (int k = 0; k < 2; ++k) {
        squares ? part.AddSquareTimes(below_one, ~std::uint64_t{0}) : part.AddTimes(below_one, ~std::uint64_t{0});
        squares ? model.AddSquareTimes(below_one, ~std::uint64_t{0}) : model.AddTimes(below_one, ~std::uint64_t{0});
      }
      sum.Merge(part);
    }
    for (int k = 0; k < 20000; ++k) {
      squares ? sum.AddSquare(below_one) : sum.Add(below_one);
      squares ? model.AddSquare(below_one) : model.Add(below_one);
    }
    ExpectSame(sum, model, squares ? "squares" : "values");
  }
}

// count times 2^exponent (count below 2^127 in magnitude) into the model,
// in pieces of 32 bits.
void AddCountTo(Model& model, __int128 count, int exponent) {
  const double sign = count < 0 ? -1.0 : 1.0;
  auto magnitude = static_cast<unsigned __int128>(count < 0 ? -count : count);
  for (int shift = 0; magnitude != 0; shift += 32, magnitude >>= 32) {
    model.AddTimes(std::ldexp(sign, exponent + shift), static_cast<std::uint64_t>(magnitude & 0xFFFFFFFF));
  }
}

// Squares added one at a time carry out of N's lower three words into the
// fourth. Anchored at 1.0, N's bit 0 weighs 2^-167 and the squares of values
// near 0.9375 add near 2^166.8 of its units, so that a count of 2^172 units
// puts N where the next few dozen carry: just below 2^192, negative across
// zero, at the last value within N's room (2^254 - 2^172) and, merged with
// itself, beyond it. Each against the model, then copied and merged.
TEST(ExactDoubleForms, SquaresCarryIntoTheFourthWord) {
  struct Case {
    const char* what;
    __int128 count;  // times 2^172 units
    bool merged;     // N then merged with a copy of itself
  };
  const __int128 room = (static_cast<__int128>(1) << 82) - 1;
  const Case cases[] = {
      {"below 2^192", (1 << 20) - 1, false},
      {"negative, across zero", -1, false},
      {"at the room's end", room, false},
      {"beyond the room after a merge", room, true},
  };
  for (const Case& c : cases) {
    // The square and the count before the values, as the model takes them.
    const auto start = [&](Model& model) {
      for (int copies = 0; copies < (c.merged ? 2 : 1); ++copies) {
        model.AddSquare(0.9375);
        AddCountTo(model, c.count, 5);
      }
    };
    ExactDoubleSum sum;
    Model model;
    sum.Anchor(1.0, 1000);
    sum.AddSquare(0.9375);  // sets the squares' grid
    sum.AddCount(c.count, 5);
    if (c.merged) {
      const ExactDoubleSum half = sum;
      sum.Merge(half);
    }
    start(model);
    ExactDoubleSum copy;
    Model copy_model;
    for (int k = 0; k < 300; ++k) {
      const double v = 0.9375 + k * 0x1p-30;
      sum.AddSquare(v);
      model.AddSquare(v);
      if (k % 50 == 0) {
        bool overflow = false;
        (void)sum.Result(&overflow);
      }
      if (k == 150) {
        copy = sum;
        copy_model = model;
      }
    }
    ExpectSame(sum, model, c.what);
    ExpectSame(copy, copy_model, std::string(c.what) + ", copy");
    copy.Merge(sum);
    start(copy_model);
    for (int k = 0; k < 300; ++k) copy_model.AddSquare(0.9375 + k * 0x1p-30);
    ExpectSame(copy, copy_model, std::string(c.what) + ", merged");
  }
}

// N merged beyond its room where the wide state cannot be had (a heap
// without room): the add that must spill (a square's carry past N's room, a
// value's overflow of the near integer) throws std::bad_alloc and leaves
// the sum as it was before it; once the heap has room, the adds go on
// exactly. Anchored at 1.0, a count of about 2^82 times 2^exponent puts N
// near its room's end (2^254 units), as in the tests above; merged with
// itself, N passes it.
TEST(ExactDoubleForms, AnAddWhoseSpillCannotBeAllocatedLeavesTheSumAsItWas) {
  struct Case {
    const char* what;
    bool squares;
    int exponent;  // of the count: N's grid plus 172
  };
  const Case cases[] = {{"squares", true, 5}, {"values", false, -6}};
  // The room's last value, less the values' first near integer (15 * 2^174
  // units), so that the merge adds within N.
  const __int128 count = (static_cast<__int128>(1) << 82) - 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto add = [&](ExactDoubleSum& sum, Model& model, double v) {
      c.squares ? sum.AddSquare(v) : sum.Add(v);
      c.squares ? model.AddSquare(v) : model.Add(v);
    };
    ExactDoubleSum sum;
    Model model;
    sum.Anchor(1.0, 1000);
    add(sum, model, 0.9375);  // sets the grid
    sum.AddCount(count, c.exponent);
    AddCountTo(model, count, c.exponent);
    const ExactDoubleSum half = sum;
    sum.Merge(half);  // N beyond its room, the wide state not yet allocated
    c.squares ? model.AddSquare(0.9375) : model.Add(0.9375);
    AddCountTo(model, count, c.exponent);
    void* heap = qor::heap::Create(0, 0, 16);
    int threw_at = -1;
    {
      const qor::heap::SetThisThreadHeap installed(heap);
      // Values of 0.9375 overflow the near integer (2^127 of its 2^-114
      // units) within 9,000; squares carry within 300.
      for (int k = 0; k < 20000 && threw_at < 0; ++k) {
        try {
          add(sum, model, 0.9375 + k * 0x1p-30);
        } catch (const std::bad_alloc&) {
          threw_at = k;
        }
      }
    }
    EXPECT_GE(threw_at, 0);
    ExpectSameResult(sum, model, "after the failed add");
    for (int k = 0; k < 20000; ++k) add(sum, model, 0.9375 - k * 0x1p-30);
    ExpectSame(sum, model, "after");
    qor::heap::Destroy(heap);
  }
}

// A wide state holds the words its terms reach: a term far from them moves
// it into a larger block first, and where that block cannot be allocated
// the add (a merge) throws and leaves the sum as it was; on a heap with
// room the same term then goes in. Values, squares, weighted adds and a
// merge, each first near 2^-1000 (off the compact window at 1.0) on a heap
// that holds one small window, then near 2^1000.
TEST(ExactDoubleForms, AWindowThatCannotGrowLeavesTheSumAsItWas) {
  enum Way { kValues, kSquares, kWeighted, kMerge };
  for (const Way way : {kValues, kSquares, kWeighted, kMerge}) {
    SCOPED_TRACE(way);
    const bool squares = way == kSquares;
    const double near = squares ? 0x1p-500 : 0x1.8p-1000;
    const double far = squares ? 0x1.4p500 : -0x1.4p1000;
    const auto add = [&](ExactDoubleSum& sum, Model& model, double v) {
      if (way == kWeighted) {
        sum.AddTimes(v, 3);
        model.AddTimes(v, 3);
      } else {
        squares ? sum.AddSquare(v) : sum.Add(v);
        squares ? model.AddSquare(v) : model.Add(v);
      }
    };
    ExactDoubleSum sum;
    Model model;
    sum.Anchor(1.0, 1000);
    add(sum, model, 0.75);
    ExactDoubleSum other;
    Model other_model;
    other.Anchor(1.0, 1000);
    add(other, other_model, far);
    // Room for one window of a few words, not for a second beside it.
    void* heap = qor::heap::Create(0, 0, 160);
    {
      const qor::heap::SetThisThreadHeap installed(heap);
      ExactDoubleSum copy = sum;
      Model copy_model = model;
      add(copy, copy_model, near);
      Model unused;
      EXPECT_THROW(way == kMerge ? copy.Merge(other) : add(copy, unused, far), std::bad_alloc);
      ExpectSameResult(copy, copy_model, "after the failed add");
    }
    add(sum, model, near);
    if (way == kMerge) {
      sum.Merge(other);
      model.AddTimes(far, 1);
    } else {
      add(sum, model, far);
    }
    add(sum, model, near);
    ExpectSame(sum, model, "after");
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
    qor::heap::Destroy(heap);
  }
}

// A compact total that nears the 255 bits of its integer spills into the
// wide state and goes on: weighted adds of 2^64 - 1 copies near the
// anchor's largest, among single values and blocks, sums and squares.
TEST(ExactDoubleForms, ACompactTotalSpillsBeforeItsRoomEnds) {
  for (const bool squares : {false, true}) {
    ExactDoubleSum sum;
    Model model;
    sum.Anchor(1.0, 100);
    const std::vector<double> block(64, 0.9375);
    for (int k = 0; k < 20000; ++k) {
      const double v = k % 3 == 0 ? -0.125 : 0.875;
      squares ? sum.AddSquareTimes(v, ~std::uint64_t{0}) : sum.AddTimes(v, ~std::uint64_t{0});
      squares ? model.AddSquareTimes(v, ~std::uint64_t{0}) : model.AddTimes(v, ~std::uint64_t{0});
      // Single values first, then blocks alone.
      if (k < 10000) {
        squares ? sum.AddSquare(0.625) : sum.Add(0.625);
        squares ? model.AddSquare(0.625) : model.Add(0.625);
      } else if (k % 10 == 0) {
        squares ? sum.AddSquareBlock(block.data(), block.size()) : sum.AddBlock(block.data(), block.size());
        for (const double b : block) squares ? model.AddSquare(b) : model.Add(b);
      }
    }
    ExpectSame(sum, model, squares ? "squares" : "values");
  }
}

// Values added one at a time over 200 binary orders go on in the bins once
// enough fell outside the window; the edges then (subnormals, the largest
// doubles, zeros of both signs, values in the window, infinities), each
// value taken back so the total cancels to zero, and copies and merges of
// the spread state, each against the model.
TEST(ExactDoubleForms, SpreadValuesOneAtATimeGoIntoTheBins) {
  std::mt19937_64 random(29);
  struct Case {
    const char* what;
    std::vector<double> after;  // once the values spread
    bool cancel;                // every value then taken back
  };
  const Case cases[] = {
      {"subnormals", {0x1p-1074, -0x1.8p-1070, 0x1.fffffffffffffp-1023, 0x1p-1022}, false},
      {"largest doubles", {kLargest, kLargest, -kLargest, 0x1p-1000}, false},
      {"zeros and window values", {-0.0, 0.0, 3.5, -1e-3, 250.25}, false},
      {"cancelled to zero", {-0.0, 1e300, 0x1p-1074, -7.25}, true},
      {"infinities", {kInf, 1.0, -kInf}, false},
      // Thousands of the largest mantissas into the same bins: they wrap.
      {"bins that wrap", {0x1.fffffffffffffp200, 0x1.ffffffffffff1p200, -0x1.fffffffffffffp-300, -0x1.8p-300}, false},
      {"bins that wrap, cancelled", {0x1.fffffffffffffp200, -0x1.ffffffffffff1p200, 0x1.fffffffffffffp-300}, true},
      // Powers of two: 4,096 of them bring a bin to exactly zero with a
      // wrap, and the next is its only sum again.
      {"bins that wrap to exactly zero", {0x1p200, 0x1p200, 0x1p200, -0x1p-300, -0x1p-300, -0x1p-300, 0x1p600}, false},
  };
  for (const bool squares : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(squares ? "squares, " : "values, ") + c.what;
      ExactDoubleSum sum;
      Model model;
      sum.Anchor(1e3, 1 << 20);
      std::vector<double> added = Values(3, 5000, random);
      for (int k = 0; k < 2000; ++k) added.insert(added.end(), c.after.begin(), c.after.end());
      if (c.cancel) {
        const std::size_t n = added.size();
        for (std::size_t i = 0; i < n; ++i) added.push_back(-added[i]);
      }
      ExactDoubleSum copy;
      Model copy_model;
      for (std::size_t i = 0; i < added.size(); ++i) {
        squares ? sum.AddSquare(added[i]) : sum.Add(added[i]);
        squares ? model.AddSquare(added[i]) : model.Add(added[i]);
        if (i == 3000) {
          copy = sum;
          copy_model = model;
        }
      }
      ExpectSame(sum, model, what);
      for (const double v : c.after) {
        squares ? copy.AddSquare(v) : copy.Add(v);
        squares ? copy_model.AddSquare(v) : copy_model.Add(v);
      }
      ExpectSame(copy, copy_model, what + ", copy");
      copy.Merge(sum);
      for (const double v : added) squares ? copy_model.AddSquare(v) : copy_model.Add(v);
      ExpectSame(copy, copy_model, what + ", merged");
    }
  }
}

// A square bin holds 128 bits: 2^22 squares of the largest mantissa fill
// it. 4.5 million in each of two neighbouring fields (among values over
// 200 binary orders), one at a time and in blocks, then a copy and a merge,
// each against the model.
TEST(ExactDoubleForms, SquareBinsWrapPastTheirWidth) {
  std::mt19937_64 random(31);
  constexpr double kRun[] = {0x1.fffffffffffffp200, -0x1.ffffffffffffdp201, 0x1p-300};
  constexpr std::size_t kRepeats = 4500000;  // of the run: over 2^22 squares in each of the two fields
  for (const bool blocks : {false, true}) {
    const std::string what = blocks ? "blocks" : "one at a time";
    ExactDoubleSum sum;
    Model model;
    sum.Anchor(1e6, 1 << 20);
    const std::vector<double> spread = Values(3, 5000, random);
    for (const double v : spread) {
      sum.AddSquare(v);
      model.AddSquare(v);
    }
    std::vector<double> run;
    for (std::size_t k = 0; k < 1000; ++k) run.insert(run.end(), std::begin(kRun), std::end(kRun));
    for (std::size_t k = 0; k < kRepeats / 1000; ++k) {
      if (blocks) {
        sum.AddSquareBlock(run.data(), run.size());
      } else {
        for (const double v : run) sum.AddSquare(v);
      }
    }
    for (const double v : kRun) model.AddSquareTimes(v, kRepeats);
    ExpectSame(sum, model, what);
    ExactDoubleSum copy = sum;
    ExpectSame(copy, model, what + ", copy");
    copy.Merge(sum);
    Model twice = model;
    for (const double v : spread) twice.AddSquare(v);
    for (const double v : kRun) twice.AddSquareTimes(v, kRepeats);
    ExpectSame(copy, twice, what + ", merged");
  }
}

// Values over 200 binary orders in runs of one sign (the benchmark's
// cancelling wide column), summed on eight threads by value, anchored and
// by block, then merged.
TEST(ExactDoubleForms, WideValuesOnEightThreads) {
  const std::size_t n = 400000;
  std::vector<double> values(n);
  Model model;
  for (std::size_t i = 0; i < n; ++i) {
    const auto w = static_cast<std::int64_t>(i * 7919 % 10000000);
    const double magnitude = std::ldexp(1.0 + static_cast<double>(w % (1 << 20)) / (1 << 20), static_cast<int>(w % 200) - 100);
    values[i] = (w / 200) % 2 == 0 ? magnitude : -magnitude;
    model.Add(values[i]);
  }
  for (int way = 0; way < 3; ++way) {
    std::vector<ExactDoubleSum> parts(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < parts.size(); ++t) {
      threads.emplace_back([&, t] {
        ExactDoubleSum& sum = parts[t];
        if (way == 1) sum.Anchor(0x1p100, n);
        const std::size_t begin = n * t / 8;
        const std::size_t end = n * (t + 1) / 8;
        for (std::size_t i = begin; i < end; i += 64) {
          if (way == 2) {
            sum.AddBlock(values.data() + i, std::min<std::size_t>(64, end - i));
          } else {
            for (std::size_t k = i; k < std::min(end, i + 64); ++k) sum.Add(values[k]);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ExactDoubleSum total;
    for (const ExactDoubleSum& part : parts) total.Merge(part);
    ExpectSame(total, model, "way " + std::to_string(way));
  }
}

// A count of a power of two (another exact form's total) adds exactly, at
// any exponent and on any side of the grid.
TEST(ExactDoubleForms, CountsOfPowersOfTwo) {
  std::mt19937_64 random(3);
  for (int trial = 0; trial < 300; ++trial) {
    ExactDoubleSum sum;
    Model model;
    if (trial % 3 == 0) sum.Anchor(1e6, 100);
    for (int k = 0; k < 6; ++k) {
      const auto count = static_cast<__int128>(random() >> (random() % 64)) * ((random() & 1) != 0 ? -1 : 1);
      const int exponent = static_cast<int>(random() % 400) - 300;
      sum.AddCount(count, exponent);
      // The model takes it as a value: count below 2^64 times a power of two.
      const auto magnitude = static_cast<std::uint64_t>(count < 0 ? -count : count);
      if (magnitude == 0) {
        model.AddTimes(0.0, 1);
        continue;
      }
      // magnitude = high 2^32 + low, each exact in a double.
      model.AddTimes(std::ldexp(count < 0 ? -1.0 : 1.0, exponent + 32), magnitude >> 32);
      model.AddTimes(std::ldexp(count < 0 ? -1.0 : 1.0, exponent), magnitude & 0xFFFFFFFF);
      const double v = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, static_cast<int>(random() % 100) - 50);
      sum.Add(v);
      model.Add(v);
    }
    ExpectSame(sum, model, "trial " + std::to_string(trial));
  }
}

// A sum whose values all fit its compact integer allocates nothing; one
// that needs its wide state takes it from the calling thread's heap and
// gives it back there.
TEST(ExactDoubleForms, AllocatesOnTheThreadsHeapOnlyWhenWide) {
  EXPECT_LE(sizeof(ExactDoubleSum), 64u);
  void* heap = qor::heap::Create(0, 0, 0);
  {
    const qor::heap::SetThisThreadHeap installed(heap);
    std::mt19937_64 random(5);
    const std::vector<double> values = Values(1, 1000, random);
    ExactDoubleSum sum;
    ExactDoubleSum squares;
    Model model;
    sum.Anchor(1e3, 1000000);
    sum.AddBlock(values.data(), values.size());
    for (const double v : values) {
      sum.Add(v);
      squares.AddSquare(v);
      model.AddTimes(v, 2);
    }
    ExactDoubleSum copy = sum;
    copy.Merge(squares);
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
    {
      ExactDoubleSum wide = sum;
      wide.Add(1e-300);
      EXPECT_GT(qor::heap::AllocatedBytes(heap), 0u);
      Model wide_model = model;
      wide_model.Add(1e-300);
      ExpectSame(wide, wide_model, "wide");
    }
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
    ExpectSame(sum, model, "compact");
  }
  qor::heap::Destroy(heap);
}

}  // namespace
