// Decimal arithmetic on DECIMAL(18,6) values against GCC's _Decimal128 in
// the same run: add, subtract, compare, multiply and divide of the engine's
// Decimal and of libTVFCLib.so's Num* functions. Each benchmark times the
// project's operation and the _Decimal128 one over the same operand pairs,
// alternating passes, and reports the fastest pass of each per operation
// and their ratio.
//
// Two distributions of operands, both of mantissas of 1 to 18 digits and
// random signs:
// - the short one (no suffix): 4,096 pairs, the _Decimal128 operands made
//   by dividing the scaled integer by 10^6 (their exponents vary with the
//   trailing zeros). Passes over so few pairs let the branch predictors of
//   both sides learn the sequence.
// - "/mixed": 65,536 pairs, too many to learn, the _Decimal128 operands at
//   the fixed exponent -6 a DECIMAL(18,6) column holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/decimal.h"
#include "fclib/number.h"

namespace {

typedef float Dec128 __attribute__((mode(TD)));

using qor::zo::Decimal;

enum class Distribution { kShort, kMixed };

constexpr int Values(Distribution d) { return d == Distribution::kShort ? 4096 : 65536; }

struct Operands {
  std::vector<Decimal> engine_a, engine_b;
  std::vector<NUMBER> fclib_a, fclib_b;
  std::vector<Dec128> peer_a, peer_b;
};

// The text of a DECIMAL(18,6) value: up to 12 integer and 6 fraction digits.
std::string Text(std::int64_t scaled) {
  const bool negative = scaled < 0;
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s%llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(m / 1000000), static_cast<unsigned long long>(m % 1000000));
  return buffer;
}

// Random values with 1 to 18 digits, either sign; divisors are never zero.
Operands MakeOperands(Distribution distribution) {
  Operands d;
  std::mt19937_64 rng(distribution == Distribution::kShort ? 18 : 36);
  auto value = [&rng](bool nonzero) {
    std::int64_t v = 0;
    do {
      const int digits = 1 + static_cast<int>(rng() % 18);
      std::uint64_t limit = 1;
      for (int i = 0; i < digits; ++i) limit *= 10;
      v = static_cast<std::int64_t>(rng() % limit);
    } while (nonzero && v == 0);
    return (rng() & 1) != 0 ? -v : v;
  };
  const Dec128 scale = 1000000;
  const Dec128 quantum = Dec128(1) / scale;  // 10^-6 at exponent -6
  for (int i = 0; i < Values(distribution); ++i) {
    for (int side = 0; side < 2; ++side) {
      const std::int64_t v = value(side == 1);
      const std::string text = Text(v);
      NUMBER n;
      NumFromStr(&n, text.c_str());
      (side == 0 ? d.engine_a : d.engine_b).push_back(Decimal::Parse(text.c_str()));
      (side == 0 ? d.fclib_a : d.fclib_b).push_back(n);
      // An exact product keeps the sum of its operands' exponents.
      const Dec128 peer =
          distribution == Distribution::kShort ? static_cast<Dec128>(v) / scale : static_cast<Dec128>(v) * quantum;
      (side == 0 ? d.peer_a : d.peer_b).push_back(peer);
    }
  }
  return d;
}

const Operands& Data(Distribution distribution) {
  static const Operands short_data = MakeOperands(Distribution::kShort);
  static const Operands mixed_data = MakeOperands(Distribution::kMixed);
  return distribution == Distribution::kShort ? short_data : mixed_data;
}

// Nanoseconds per operation of one pass over the pairs.
template <class T, class Op>
double Pass(const std::vector<T>& a, const std::vector<T>& b, Op op) {
  const int values = static_cast<int>(a.size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < values; ++i) {
    auto r = op(a[i], b[i]);
    benchmark::DoNotOptimize(r);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / values;
}

template <class T, class Op, class PeerOp>
void Compare(benchmark::State& state, const Operands& d, const std::vector<T>& a, const std::vector<T>& b, Op op,
             PeerOp peer_op) {
  // The fastest pass of each side: the machine is shared, and a pass that
  // lost the processor tells nothing about the code.
  double project = 1e300, peer = 1e300;
  for (auto _ : state) {
    project = std::min(project, Pass(a, b, op));
    peer = std::min(peer, Pass(d.peer_a, d.peer_b, peer_op));
  }
  state.counters["project_ns"] = project;
  state.counters["d128_ns"] = peer;
  state.counters["ratio"] = project / peer;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(a.size()));
}

enum class Op { kAdd, kSub, kCmp, kMul, kDiv };

Dec128 PeerOp(Op op, Dec128 x, Dec128 y) {
  switch (op) {
    case Op::kAdd:
      return x + y;
    case Op::kSub:
      return x - y;
    case Op::kCmp:
      return x < y ? 1 : (y < x ? -1 : 0);
    case Op::kMul:
      return x * y;
    default:
      return x / y;
  }
}

template <Op kOp, Distribution kDistribution = Distribution::kShort>
void Engine(benchmark::State& state) {
  const Operands& d = Data(kDistribution);
  Compare(
      state, d, d.engine_a, d.engine_b,
      [](const Decimal& x, const Decimal& y) {
        if constexpr (kOp == Op::kAdd) return x + y;
        if constexpr (kOp == Op::kSub) return x - y;
        if constexpr (kOp == Op::kCmp) return Decimal::Compare(x, y);
        if constexpr (kOp == Op::kMul) return x * y;
        if constexpr (kOp == Op::kDiv) return x / y;
      },
      [](Dec128 x, Dec128 y) { return PeerOp(kOp, x, y); });
}

template <Op kOp, Distribution kDistribution = Distribution::kShort>
void Fclib(benchmark::State& state) {
  const Operands& d = Data(kDistribution);
  Compare(
      state, d, d.fclib_a, d.fclib_b,
      [](const NUMBER& x, const NUMBER& y) {
        NUMBER r = x;
        if constexpr (kOp == Op::kAdd) NumAdd(&r, &y);
        if constexpr (kOp == Op::kSub) NumSub(&r, &y);
        if constexpr (kOp == Op::kCmp) return NumComp(&x, &y);
        if constexpr (kOp == Op::kMul) NumMul(&r, &y);
        if constexpr (kOp == Op::kDiv) NumDiv(&r, &y);
        if constexpr (kOp != Op::kCmp) return r;
      },
      [](Dec128 x, Dec128 y) { return PeerOp(kOp, x, y); });
}

BENCHMARK(Engine<Op::kAdd>)->Name("Decimal/add");
BENCHMARK(Engine<Op::kSub>)->Name("Decimal/subtract");
BENCHMARK(Engine<Op::kCmp>)->Name("Decimal/compare");
BENCHMARK(Engine<Op::kMul>)->Name("Decimal/multiply");
BENCHMARK(Engine<Op::kDiv>)->Name("Decimal/divide");
BENCHMARK(Fclib<Op::kAdd>)->Name("NumAdd");
BENCHMARK(Fclib<Op::kSub>)->Name("NumSub");
BENCHMARK(Fclib<Op::kCmp>)->Name("NumComp");
BENCHMARK(Fclib<Op::kMul>)->Name("NumMul");
BENCHMARK(Fclib<Op::kDiv>)->Name("NumDiv");
BENCHMARK(Engine<Op::kAdd, Distribution::kMixed>)->Name("Decimal/add/mixed");
BENCHMARK(Engine<Op::kSub, Distribution::kMixed>)->Name("Decimal/subtract/mixed");
BENCHMARK(Fclib<Op::kAdd, Distribution::kMixed>)->Name("NumAdd/mixed");
BENCHMARK(Fclib<Op::kSub, Distribution::kMixed>)->Name("NumSub/mixed");

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
