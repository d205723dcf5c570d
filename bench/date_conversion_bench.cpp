// Conversions per second through one LDATELib shared by 1 and 16 threads:
// timestamp text read with a format model (TimestampStrWithFormat2TotalSecNum)
// and total seconds printed with one (TimestampTotalSecNum2StrWithFormatAndPrecision).
//
// Cold: every call converts a value the object has never seen (a fresh
// object per run, each thread walking its own range of distinct values), so
// each call is a miss plus an insertion. Warm: the object already holds a
// small working set, and every call is a hit.
//
// Text readers: DATE_ChartoTimestamp, DATE_ChartoTimestampWithPrecision and
// DATE_ChartoDate on the standard layouts, one thread, against strptime +
// timegm reading the same texts in the same run; the closing table prints
// both times and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "date/date_literal.h"
#include "date/ldatelib.h"
#include "date/timestamp_literal.h"

namespace {

constexpr int kMaxThreads = 16;
constexpr std::int64_t kColdPerThread = 1 << 15;
constexpr std::int64_t kWarmPerThread = 1 << 18;
constexpr std::size_t kWarmSet = 4096;  // power of two: index by mask

const LString kReadModel = "YYYY-MM-DD HH24:MI:SS.FF3";
const LString kPrintModel = "YYYY-MM-DD HH24:MI:SS.FF3";

// Distinct timestamps: value i is 2000-01-01 00:00:00 + 7 * i seconds, with
// i % 1000 milliseconds.
LString TimestampText(std::int64_t i) {
  const std::int64_t seconds = 7 * i;
  std::int64_t days = seconds / 86400 + 10957;  // days since 1970-01-01
  const int secondOfDay = static_cast<int>(seconds % 86400);
  // Civil date of a day count.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, secondOfDay / 3600,
                secondOfDay / 60 % 60, secondOfDay % 60, static_cast<int>(i % 1000));
  return buffer;
}

// The texts of values [first, first + count).
std::vector<LString> Texts(std::int64_t first, std::int64_t count) {
  std::vector<LString> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = first; i < first + count; ++i) texts.push_back(TimestampText(i));
  return texts;
}

// Their total seconds, read once on a scratch object.
std::vector<NUMBER> Numbers(const std::vector<LString>& texts) {
  LDATELib scratch;
  std::vector<NUMBER> numbers(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    scratch.TimestampStrWithFormat2TotalSecNum(texts[i], kReadModel, numbers[i]);
  }
  return numbers;
}

// Per thread, its own range of values never used by the warm set.
const std::vector<LString>& ColdTexts(int thread) {
  static const auto all = [] {
    std::vector<std::vector<LString>> v;
    for (int t = 0; t < kMaxThreads; ++t) v.push_back(Texts(1000000 + t * kColdPerThread, kColdPerThread));
    return v;
  }();
  return all[static_cast<std::size_t>(thread)];
}

const std::vector<NUMBER>& ColdNumbers(int thread) {
  static const auto all = [] {
    std::vector<std::vector<NUMBER>> v;
    for (int t = 0; t < kMaxThreads; ++t) v.push_back(Numbers(ColdTexts(t)));
    return v;
  }();
  return all[static_cast<std::size_t>(thread)];
}

const std::vector<LString>& WarmTexts() {
  static const auto texts = Texts(0, kWarmSet);
  return texts;
}

const std::vector<NUMBER>& WarmNumbers() {
  static const auto numbers = Numbers(WarmTexts());
  return numbers;
}

// The object under test; thread 0 replaces it before the threads start
// their loops (they meet at the loop's start).
std::unique_ptr<LDATELib> gLib;

void ReadCold(benchmark::State& state) {
  const std::vector<LString>& texts = ColdTexts(state.thread_index());
  if (state.thread_index() == 0) gLib = std::make_unique<LDATELib>();
  std::size_t i = 0;
  for (auto _ : state) {
    NUMBER n;
    benchmark::DoNotOptimize(gLib->TimestampStrWithFormat2TotalSecNum(texts[i++], kReadModel, n));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

void ReadWarm(benchmark::State& state) {
  const std::vector<LString>& texts = WarmTexts();
  if (state.thread_index() == 0) {
    gLib = std::make_unique<LDATELib>();
    NUMBER n;
    for (const LString& t : texts) gLib->TimestampStrWithFormat2TotalSecNum(t, kReadModel, n);
  }
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    NUMBER n;
    benchmark::DoNotOptimize(gLib->TimestampStrWithFormat2TotalSecNum(texts[i++ & (kWarmSet - 1)], kReadModel, n));
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

void PrintCold(benchmark::State& state) {
  const std::vector<NUMBER>& numbers = ColdNumbers(state.thread_index());
  if (state.thread_index() == 0) gLib = std::make_unique<LDATELib>();
  std::size_t i = 0;
  LString out;
  for (auto _ : state) {
    gLib->TimestampTotalSecNum2StrWithFormatAndPrecision(numbers[i++], kPrintModel, 3, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void PrintWarm(benchmark::State& state) {
  const std::vector<NUMBER>& numbers = WarmNumbers();
  if (state.thread_index() == 0) {
    gLib = std::make_unique<LDATELib>();
    LString out;
    for (const NUMBER& n : numbers) gLib->TimestampTotalSecNum2StrWithFormatAndPrecision(n, kPrintModel, 3, out);
  }
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  LString out;
  for (auto _ : state) {
    gLib->TimestampTotalSecNum2StrWithFormatAndPrecision(numbers[i++ & (kWarmSet - 1)], kPrintModel, 3, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The value tables are built before any timing starts.
const bool kTablesBuilt = [] {
  for (int t = 0; t < kMaxThreads; ++t) ColdNumbers(t);
  WarmNumbers();
  return true;
}();

// The standard layouts of the text readers.
enum Layout { kDate, kDateTime, kDateTimeFraction };
const char* const kLayoutNames[] = {"YYYY-MM-DD", "YYYY-MM-DD HH:MI:SS", "YYYY-MM-DD HH:MI:SS.FFF"};

const std::vector<LString>& LayoutTexts(Layout layout) {
  static const auto all = [] {
    std::vector<std::vector<LString>> v(3);
    for (const LString& t : Texts(5000000, kWarmSet)) {
      v[kDate].push_back(t.substr(0, 10));
      v[kDateTime].push_back(t.substr(0, 19));
      v[kDateTimeFraction].push_back(t);
    }
    return v;
  }();
  return all[layout];
}

// The peer: strptime with the layout's format, the fraction digits by hand,
// timegm to seconds since the epoch.
void PeerRead(benchmark::State& state) {
  const Layout layout = static_cast<Layout>(state.range(0));
  const std::vector<LString>& texts = LayoutTexts(layout);
  const char* format = layout == kDate ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S";
  std::size_t i = 0;
  for (auto _ : state) {
    std::tm tm{};
    const char* rest = strptime(texts[i++ & (kWarmSet - 1)].c_str(), format, &tm);
    long micro = 0;
    if (rest != nullptr && *rest == '.') micro = std::strtol(rest + 1, nullptr, 10);
    benchmark::DoNotOptimize(timegm(&tm));
    benchmark::DoNotOptimize(micro);
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs read(text, out) over the texts of a layout.
template <class Read>
void RunReader(benchmark::State& state, Layout layout, Read read) {
  const std::vector<LString>& texts = LayoutTexts(layout);
  std::size_t i = 0;
  LString out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(texts[i++ & (kWarmSet - 1)], out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void ChartoTimestamp(benchmark::State& state) {
  RunReader(state, static_cast<Layout>(state.range(0)),
            [](const LString& text, LString& out) { return DATE_ChartoTimestamp(text, out, 1); });
}

void ChartoTimestampWithPrecision(benchmark::State& state) {
  RunReader(state, static_cast<Layout>(state.range(0)),
            [](const LString& text, LString& out) { return DATE_ChartoTimestampWithPrecision(text, 6, false, out); });
}

void ChartoDate(benchmark::State& state) {
  RunReader(state, kDate, [](const LString& text, LString& out) { return DATE_ChartoDate(text, out, 0); });
}

// Keeps the real time per iteration of every run for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nText readers against strptime + timegm, 1 thread, %u cores\n", std::thread::hardware_concurrency());
    std::printf("%-30s %-24s %10s %10s %7s\n", "reader", "layout", "ns", "peer ns", "ratio");
    const struct {
      const char* name;
      int layout;
    } rows[] = {{"ChartoTimestamp", kDate},
                {"ChartoTimestamp", kDateTime},
                {"ChartoTimestamp", kDateTimeFraction},
                {"ChartoTimestampWithPrecision", kDate},
                {"ChartoTimestampWithPrecision", kDateTime},
                {"ChartoTimestampWithPrecision", kDateTimeFraction},
                {"ChartoDate", kDate}};
    for (const auto& row : rows) {
      const std::string suffix = "/" + std::to_string(row.layout) + "/real_time";
      const std::string own = row.name + (row.name == std::string("ChartoDate") ? "/real_time" : suffix);
      const auto a = times_.find(own);
      const auto b = times_.find("PeerRead" + suffix);
      if (a == times_.end() || b == times_.end()) continue;
      std::printf("%-30s %-24s %10.1f %10.1f %7.2f\n", row.name, kLayoutNames[row.layout], a->second, b->second,
                  a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

BENCHMARK(PeerRead)->DenseRange(kDate, kDateTimeFraction)->UseRealTime();
BENCHMARK(ChartoTimestamp)->DenseRange(kDate, kDateTimeFraction)->UseRealTime();
BENCHMARK(ChartoTimestampWithPrecision)->DenseRange(kDate, kDateTimeFraction)->UseRealTime();
BENCHMARK(ChartoDate)->UseRealTime();
BENCHMARK(ReadCold)->Iterations(kColdPerThread)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(ReadWarm)->Iterations(kWarmPerThread)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(PrintCold)->Iterations(kColdPerThread)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(PrintWarm)->Iterations(kWarmPerThread)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
