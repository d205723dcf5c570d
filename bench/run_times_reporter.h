#pragma once
// The console table of Google Benchmark, plus the real time of every run by
// name (the median stands for a benchmark run with repetitions), so that a
// benchmark can print its pairs and their ratios after the table.
#include <benchmark/benchmark.h>
#include <sched.h>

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
  std::map<std::string, double> times_;  // seconds
};

}  // namespace tv_bench
