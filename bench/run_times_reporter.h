#pragma once
// The console table of Google Benchmark, plus the real time of every run by
// name (the median stands for a benchmark run with repetitions), so that a
// benchmark can print its pairs and their ratios after the table.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tv_bench {

// The processors this process may run on (0 when the mask cannot be read).
inline int UsableCores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
}

class RunTimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        name.resize(name.size() - std::string("_median").size());
      }
      times_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

 protected:
  struct Pair {
    const char* project;
    const char* peer;
  };
  // Each pair whose two runs reported: both times in ms and their ratio.
  void PrintPairTimes(const std::vector<Pair>& pairs, int width) const {
    for (const Pair& pair : pairs) {
      const auto project = times_.find(pair.project);
      const auto peer = times_.find(pair.peer);
      if (project == times_.end() || peer == times_.end()) continue;
      std::printf("%-*s %12.3f ms   peer %12.3f ms   ratio %.2f\n", width, pair.project, project->second * 1e3,
                  peer->second * 1e3, project->second / peer->second);
    }
  }

  std::map<std::string, double> times_;  // seconds
};

// A benchmark program's main: runs the benchmarks the command line names
// through a Reporter, then prints its pairs (PrintPairs(args...)).
template <class Reporter, class... Args>
int RunAndPrintPairs(int argc, char** argv, const Args&... args) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintPairs(args...);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tv_bench
