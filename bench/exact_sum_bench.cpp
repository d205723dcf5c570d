// The exact accumulators against plain loops over the same values, timed in
// the same iteration: each benchmark runs the exact pass and then the plain
// one over 2^20 values and reports both in ns per value and their ratio
// ("ratio", exact over plain), so that a loaded machine slows both alike.
// Each pass is timed by the thread's CPU clock, which does not count the
// time the thread waits for a core on a shared machine.
//
// Shapes (the argument "shape"):
//   0 cents   fractional values to 1,000 (cents, as a money column holds),
//             anchored as the aggregation and the windows anchor them;
//   1 y       values off any grid from 0.1 to 6e7 (y = 0.37 w + 0.1 style);
//   2 wide    values spread over 200 binary orders, of both signs;
// each summed plainly (Add) or squared (AddSquare), per value or in blocks
// of 64 (AddBlock, as the aggregation reads its rows), rounded once or,
// per value, every four values (a running window total over peer groups
// of four). The plain loop is a double addition per value (a
// multiplication and an addition for squares), a rounding per addition.
// Weighted adds (AddTimes, AddSquareTimes, counts to 2^20) go against a
// loop adding v * count; Decimals (one scale: cents; mixed: cents, whole
// millions and millionths) against a loop of Decimal additions.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/base/decimal.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"

namespace {

using qor::zo::Decimal;
using qor::zo::ExactDecimalSum;
using qor::zo::ExactDoubleSum;

constexpr std::size_t kValues = std::size_t{1} << 20;

std::uint64_t Next(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state;
}

// The values of a shape, and the largest magnitude among them.
struct Shape {
  std::vector<double> values;
  double largest = 0;
};

const Shape& ShapeOf(int shape) {
  static const std::vector<Shape> shapes = [] {
    std::vector<Shape> all(3);
    std::uint64_t state = 20261231;
    for (Shape& s : all) s.values.resize(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
      all[0].values[i] = static_cast<double>((Next(state) >> 33) % 100000) / 100.0;
      all[1].values[i] = 0.37 * static_cast<double>((Next(state) >> 11) % 162162162) + 0.1;
      const std::uint64_t r = Next(state);
      const double mantissa = 1.0 + static_cast<double>(r >> 12) * 0x1p-52;
      const double v = std::ldexp(mantissa, static_cast<int>((r >> 4) % 200) - 100);
      all[2].values[i] = (r & 1) != 0 ? -v : v;
    }
    for (Shape& s : all) {
      for (const double v : s.values) s.largest = std::max(s.largest, std::fabs(v));
    }
    return all;
  }();
  return shapes[static_cast<std::size_t>(shape)];
}

// Runs exact() and plain() in each iteration and reports their ns per value
// and ratio.
double ThreadNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

template <class Exact, class Plain>
void Measure(benchmark::State& state, std::size_t values, const Exact& exact, const Plain& plain) {
  double exact_ns = 0;
  double plain_ns = 0;
  for (auto _ : state) {
    const double t0 = ThreadNanoseconds();
    exact();
    const double t1 = ThreadNanoseconds();
    plain();
    const double t2 = ThreadNanoseconds();
    exact_ns += t1 - t0;
    plain_ns += t2 - t1;
  }
  const double n = static_cast<double>(values) * static_cast<double>(state.iterations());
  state.counters["ns/value"] = exact_ns / n;
  state.counters["plain ns/value"] = plain_ns / n;
  state.counters["ratio"] = exact_ns / plain_ns;
}

// Each value into sum by itself (squared with kSquares), the sum rounded
// after every fourth with kRounded; the roundings' total.
template <bool kSquares, bool kRounded>
double AddEach(ExactDoubleSum& sum, const std::vector<double>& values) {
  double results = 0;
  bool overflow = false;
  unsigned since = 0;  // values since the last rounding
  // A range loop, as the plain one: the vector's bounds are not read again
  // after each call out of line.
  for (const double v : values) {
    kSquares ? sum.AddSquare(v) : sum.Add(v);
    if (kRounded && ++since == 4) {
      results += sum.Result(&overflow);
      since = 0;
    }
  }
  return results;
}

// range(0): shape; range(1): 1 squares; range(2): 0 per value rounded once,
// 1 per value rounded every four, 2 blocks of 64.
void BM_ExactDouble(benchmark::State& state) {
  const Shape& shape = ShapeOf(static_cast<int>(state.range(0)));
  const std::vector<double>& values = shape.values;
  const bool squares = state.range(1) != 0;
  const auto way = state.range(2);
  const double largest = squares ? shape.largest * shape.largest : shape.largest;
  Measure(
      state, kValues,
      [&] {
        ExactDoubleSum sum;
        sum.Anchor(largest, kValues);
        double results = 0;
        bool overflow = false;
        if (way == 2) {
          squares ? sum.AddSquareBlock(values.data(), kValues) : sum.AddBlock(values.data(), kValues);
        } else if (way == 1) {
          results += squares ? AddEach<true, true>(sum, values) : AddEach<false, true>(sum, values);
        } else {
          results += squares ? AddEach<true, false>(sum, values) : AddEach<false, false>(sum, values);
        }
        results += sum.Result(&overflow);
        benchmark::DoNotOptimize(results);
      },
      [&] {
        double sum = 0;
        for (const double v : values) sum += squares ? v * v : v;
        benchmark::DoNotOptimize(sum);
      });
}

// Weighted adds: range(0) shape, range(1) 1 squares.
void BM_ExactDoubleTimes(benchmark::State& state) {
  const std::vector<double>& values = ShapeOf(static_cast<int>(state.range(0))).values;
  const bool squares = state.range(1) != 0;
  static const std::vector<std::uint64_t> counts = [] {
    std::vector<std::uint64_t> c(kValues);
    std::uint64_t s = 7;
    for (std::uint64_t& x : c) x = 1 + (Next(s) >> 44);
    return c;
  }();
  Measure(
      state, kValues,
      [&] {
        ExactDoubleSum sum;
        for (std::size_t i = 0; i < kValues; ++i) {
          squares ? sum.AddSquareTimes(values[i], counts[i]) : sum.AddTimes(values[i], counts[i]);
        }
        bool overflow = false;
        benchmark::DoNotOptimize(sum.Result(&overflow));
      },
      [&] {
        double sum = 0;
        for (std::size_t i = 0; i < kValues; ++i) {
          const double v = values[i];
          sum += (squares ? v * v : v) * static_cast<double>(counts[i]);
        }
        benchmark::DoNotOptimize(sum);
      });
}

// range(0): 0 one scale (cents), 1 mixed magnitudes; range(1): 1 squares.
void BM_ExactDecimal(benchmark::State& state) {
  const bool mixed = state.range(0) != 0;
  const bool squares = state.range(1) != 0;
  static const std::vector<std::vector<Decimal>> sets = [] {
    std::vector<std::vector<Decimal>> all(2, std::vector<Decimal>(kValues));
    std::uint64_t s = 11;
    for (std::size_t i = 0; i < kValues; ++i) {
      const auto cents = static_cast<std::int64_t>(Next(s) % 10000000) - 5000000;
      all[0][i] = Decimal(cents) * Decimal::FromString("0.01");
      // Cents, whole millions and millionths in turn.
      static const Decimal scales[3] = {Decimal::FromString("0.01"), Decimal::FromString("1000000"),
                                        Decimal::FromString("0.000001")};
      all[1][i] = Decimal(cents) * scales[i % 3];
    }
    return all;
  }();
  const std::vector<Decimal>& values = sets[mixed ? 1 : 0];
  Measure(
      state, kValues,
      [&] {
        ExactDecimalSum sum;
        for (const Decimal& v : values) squares ? sum.AddSquare(v) : sum.Add(v);
        benchmark::DoNotOptimize(sum.Result());
      },
      [&] {
        Decimal sum;
        for (const Decimal& v : values) sum += squares ? v * v : v;
        benchmark::DoNotOptimize(sum);
      });
}

BENCHMARK(BM_ExactDouble)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1, 2}})
    ->ArgNames({"shape", "squares", "way"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactDoubleTimes)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"shape", "squares"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExactDecimal)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"mixed", "squares"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
