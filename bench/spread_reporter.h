#pragma once
// The console table of Google Benchmark, plus the real time of every
// repetition by benchmark function, so that a benchmark program can print
// after the table each pair's medians, their ratio and the fastest and
// slowest run of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/run_times_reporter.h"

namespace tv_bench {

class SpreadReporter : public benchmark::ConsoleReporter {
 public:
  using Pairs = std::vector<std::pair<const char*, const char*>>;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
  }

  // Prints "title, T threads, C cores usable (of P processors), R runs
  // each" and then one line per pair whose two benchmarks ran.
  void PrintPairs(const char* title, unsigned threads, int runs, const Pairs& pairs) const {
    std::printf("\n%s, %u threads, %d cores usable (of %u processors), %d runs each, times in ms:\n", title, threads,
                UsableCores(), std::thread::hardware_concurrency(), runs);
    for (const auto& [mine, peer] : pairs) {
      const auto a = times_.find(mine);
      const auto b = times_.find(peer);
      if (a == times_.end() || b == times_.end()) continue;
      const Spread x = Of(a->second);
      const Spread y = Of(b->second);
      std::printf("%-26s %9.1f [%9.1f .. %9.1f]   %-26s %9.1f [%9.1f .. %9.1f]   ratio %.2f\n", mine, x.median,
                  x.low, x.high, peer, y.median, y.low, y.high, x.median / y.median);
    }
  }

 private:
  struct Spread {
    double median, low, high;
  };
  static Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
  }
  std::map<std::string, std::vector<double>> times_;
};

// A benchmark program's main over a SpreadReporter.
inline int RunAndPrintSpread(int argc, char** argv, const char* title, unsigned threads, int runs,
                             const SpreadReporter::Pairs& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpreadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPairs(title, threads, runs, pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tv_bench
