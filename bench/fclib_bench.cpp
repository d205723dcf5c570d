// Throughput of the decimal kernels of TVFCLib on random 28-byte numbers:
// add, multiply, divide, text to number and number to text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fclib/number.h"

namespace {

// Size of each input pool; the timed loops wrap their index here, so inputs repeat every 4096
// iterations.
constexpr int kValues = 4096;

// Random values of 1 to 6 words with exponents that keep products and
// quotients in range.
std::vector<NUMBER> RandomNumbers(unsigned seed) {
  // A fixed seed gives the same operands on every run, so timings stay comparable.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> words(1, NUM_MAX_WORDS);
  std::uniform_int_distribution<uint32_t> digit(0, NUM_WORD_BASE - 1);
  std::uniform_int_distribution<int> exponent(-6, 4);
  std::uniform_int_distribution<int> sign(0, 1);
  std::vector<NUMBER> out(kValues);
  for (NUMBER& n : out) {
    n = NUMBER{};
    n.count = static_cast<uint8_t>(words(rng));
    for (int i = 0; i < n.count; ++i) n.word[i] = digit(rng);
    // Both end words are forced nonzero, so no value is zero and NumDiv never gets a zero divisor.
    // With count 1 they are the same word: a 0 becomes 1 here and the next test does nothing.
    if (n.word[0] == 0) n.word[0] = 1;
    if (n.word[n.count - 1] == 0) n.word[n.count - 1] = 7;
    n.exponent = static_cast<int8_t>(exponent(rng));
    n.sign = static_cast<uint8_t>(sign(rng));
  }
  return out;
}

// Op gets its first operand through a non-const pointer, so each iteration passes a fresh copy of
// a[i]; that copy is part of the measured time.
template <void (*Op)(NUMBER*, const NUMBER*)>
void BM_Binary(benchmark::State& state) {
  const std::vector<NUMBER> a = RandomNumbers(1), b = RandomNumbers(2);
  std::size_t i = 0;
  for (auto _ : state) {
    NUMBER x = a[i];
    Op(&x, &b[i]);
    benchmark::DoNotOptimize(x);
    i = (i + 1) % kValues;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NumToStr(benchmark::State& state) {
  const std::vector<NUMBER> a = RandomNumbers(3);
  char text[NUM_TEXT_SIZE];
  std::size_t i = 0;
  for (auto _ : state) {
    NumToStr(&a[i], text, 0, -1);
    benchmark::DoNotOptimize(text);
    i = (i + 1) % kValues;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NumFromStr(benchmark::State& state) {
  const std::vector<NUMBER> a = RandomNumbers(4);
  std::vector<std::string> texts;
  char text[NUM_TEXT_SIZE];
  // Formatting happens before the timed loop, so only parsing is measured; each string holds its
  // own copy, which lets the buffer be reused.
  for (const NUMBER& n : a) texts.emplace_back(NumToStr(&n, text, 0, -1));
  std::size_t i = 0;
  for (auto _ : state) {
    NUMBER x;
    NumFromStr(&x, texts[i].c_str());
    benchmark::DoNotOptimize(x);
    i = (i + 1) % kValues;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NumFromDbl(benchmark::State& state) {
  std::mt19937 rng(5);
  // Uniform in value, not in magnitude: about nine in ten inputs exceed 1e11 in absolute value.
  std::uniform_real_distribution<double> value(-1e12, 1e12);
  std::vector<double> d(kValues);
  for (double& v : d) v = value(rng);
  std::size_t i = 0;
  for (auto _ : state) {
    NUMBER x;
    NumFromDbl(&x, d[i]);
    benchmark::DoNotOptimize(x);
    i = (i + 1) % kValues;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Binary<NumAdd>)->Name("NumAdd");
BENCHMARK(BM_Binary<NumMul>)->Name("NumMul");
BENCHMARK(BM_Binary<NumDiv>)->Name("NumDiv");
BENCHMARK(BM_NumToStr);
BENCHMARK(BM_NumFromStr);
BENCHMARK(BM_NumFromDbl);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
