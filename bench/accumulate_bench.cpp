// The accumulation visitors on one thread over 10^7 rows of a stored table
// in 1,000 groups, in chunks of 16,384 rows as a worker folds them, beside a
// hand-written loop over the same node ids, group ids and dictionary values
// (the limit: one load of the node id, the value and the state per row; the
// strings are the dictionary's own):
// - SUM over 64-bit integers and COUNT, without nulls (1,000 distinct values);
// - COUNT over a column with nulls (every 8th row null);
// - MAX over 5,000 distinct strings;
// - COUNT(DISTINCT) over the 5,000 strings in one group, with the worker's
//   node-id marks, beside a loop that tests and sets one bit per node id.
// After the table each pair is printed as the visitor's time, the loop's
// time and their ratio, with the number of processors the process may use.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/run_times_reporter.h"
#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/distinct_seen.h"
#include "engine/agg/group_states.h"
#include "engine/agg/group_states_dispatch.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"

namespace {

using qor::zo::engine::AggregationParam;
using qor::zo::engine::Column;
using qor::zo::engine::Dictionary;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::String;
using qor::zo::engine::agg::GroupStates;

// Folds one shared data set with the engine's accumulation code and with plain loops, and compares
// the times. GetInput builds the data once, as table columns for the engine and as flat arrays for
// the loops, both filled from the same random draws, so the two sides see the same values.
// RunVisitor passes the table on chunk by chunk in an AccumulateRecord, while the BM_Loop
// functions walk the arrays directly. Each iteration starts from new accumulators, so setting them
// up is part of the time. PairReporter joins the two halves of a pair by benchmark name.
constexpr std::uint64_t kRows = 10'000'000;
constexpr std::uint64_t kGroups = 1000;
constexpr std::uint64_t kChunk = 16384;

// The vectors groups, rows, int_ids, string_ids and null_rows run in parallel, indexed by row.
// int_ids and string_ids hold a value's position in int_values or string_values, not the node id
// that the dictionary's Set returned; the columns hold the latter.
struct Input {
  std::shared_ptr<NormalRelation> table;  // 0: int64, 1: int64 with nulls, 2: string
  std::vector<std::uint64_t> groups;
  std::vector<std::uint64_t> rows;
  std::vector<std::uint16_t> int_ids, string_ids;
  std::vector<std::int64_t> int_values;
  // Borrowed pointers, valid only as long as the string dictionary that the table's column refers
  // to.
  std::vector<const String*> string_values;  // the dictionary's own entries
  std::vector<bool> null_rows;
};

const Input& GetInput() {
  // A function-local static, so the lambda runs on the first call only and the later benchmarks
  // share its result. The callers fetch the input before their timed loop, which keeps the build
  // out of the measurement. The fixed seed gives the same data in each run.
  static const Input input = [] {
    Input in;
    std::mt19937_64 random(42);
    auto ints = std::make_shared<Dictionary>(1, nullptr);
    auto strings = std::make_shared<Dictionary>(0, nullptr);
    std::vector<std::uint64_t> int_node(1000), string_node(5000);
    for (int k = 0; k < 1000; ++k) {
      // The values run from -3,000,000 (k = 0) to 999 * 7919 - 3,000,000 = 4,911,081, so sums mix
      // signs and even 10^7 of the largest stay far inside 64 bits.
      in.int_values.push_back(k * 7919 - 3000000);
      int_node[k] = ints->Set(in.int_values.back());
    }
    for (int k = 0; k < 5000; ++k) {
      // The product is unsigned 32-bit and wraps before the remainder is taken: k = 1 gives
      // 427799, k = 2 gives 901187 and k = 3 gives 328983, so the texts do not arrive in ascending
      // order.
      const std::string text = "customer-" + std::to_string(k * 2654435761u % 1000003);
      string_node[k] = strings->Set(String(text.c_str()));
    }
    // Taken after the last Set, so no further insertion here can move an entry whose address is
    // kept.
    for (int k = 0; k < 5000; ++k) in.string_values.push_back(strings->ValueAt<String>(string_node[k]));
    auto a = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
    auto b = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
    auto s = std::make_shared<Column>(0, false, false, 0, -1, nullptr);
    a->ReferDictionary(ints);
    // Both integer columns share one dictionary, so int_node[k] means the same value in either.
    b->ReferDictionary(ints);
    s->ReferDictionary(strings);
    in.groups.resize(kRows);
    in.rows.resize(kRows);
    in.int_ids.resize(kRows);
    in.string_ids.resize(kRows);
    in.null_rows.resize(kRows);
    for (std::uint64_t r = 0; r < kRows; ++r) {
      in.groups[r] = random() % kGroups;
      in.rows[r] = r;
      // One draw feeds both forms of the row: k and t go into the loops' arrays, and their node
      // ids into the columns. k is drawn for null rows too, so the random sequence does not depend
      // on the nulls.
      const int k = static_cast<int>(random() % 1000);
      const int t = static_cast<int>(random() % 5000);
      in.int_ids[r] = static_cast<std::uint16_t>(k);
      in.string_ids[r] = static_cast<std::uint16_t>(t);
      a->SetNodeID(r, int_node[k]);
      s->SetNodeID(r, string_node[t]);
      // Rows 3, 11, 19 and so on are null: 1,250,000 of the 10^7, which leaves 8,750,000 to be
      // counted.
      in.null_rows[r] = r % 8 == 3;
      if (in.null_rows[r]) {
        b->SetNull(r);
      } else {
        b->SetNodeID(r, int_node[k]);
      }
    }
    NormalRelation::Columns columns;
    columns.push_back(a);
    columns.push_back(b);
    columns.push_back(s);
    in.table = std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr);
    return in;
  }();
  return input;
}

// kind 2 (DISTINCT) folds every row into one group, through the marks.
void RunVisitor(benchmark::State& state, std::uint16_t column, std::uint8_t function, std::uint8_t kind = 0) {
  const Input& in = GetInput();
  const NormalRelation& table = *in.table;
  const AggregationParam param(column, function, kind, table.GetDataType(column));
  const Column* argument = table.GetColumn(column);
  // Read from the table rather than passed in. The same flag goes to AppendAggResult and to
  // DispatchAccumulate, so the states are set up and folded under one assumption.
  const bool null_free = !table.HasNullValue(column);
  const bool distinct = kind == qor::zo::engine::agg_kind::kDistinct;
  const std::uint64_t groups = distinct ? 1 : kGroups;
  // One chunk of zeros is enough for the whole table, since each row of a DISTINCT run belongs to
  // group 0.
  const std::vector<std::uint64_t> one_group(kChunk, 0);
  for (auto _ : state) {
    GroupStates states;
    qor::zo::engine::agg::AppendAggResult(function, table.GetDataType(column), null_free, kind, groups, states);
    // The marks live exactly as long as the states they belong to, one iteration, so nothing seen
    // in an earlier iteration carries over into empty sets.
    qor::zo::engine::agg::DistinctSeen seen(table.GetCompressMode(column), argument->GetDictionary()->Size(), {});
    seen.Cover(groups);
    for (std::uint64_t start = 0; start < kRows; start += kChunk) {
      qor::zo::engine::agg::AccumulateRecord<NormalRelation> record;
      // 10^7 is not a multiple of 16,384: after 610 full chunks the last one has 5,760 rows.
      record.num_rows_ = std::min(kChunk, kRows - start);
      record.group_ids_ = distinct ? one_group.data() : in.groups.data() + start;
      // Row ids are absolute table rows, so entry i of a chunk is row start + i, matching the
      // group ids taken at the same offset.
      record.row_ids_ = in.rows.data() + start;
      record.param_ = &param;
      record.relation_ = &table;
      record.states_ = &states;
      // Takes the address of the local pointer, in effect an array of one column, so argument has
      // to outlive the record.
      record.column_ = &argument;
      record.dictionary_ = argument->GetDictionary().get();
      record.compress_mode_ = table.GetCompressMode(column);
      record.distinct_seen_ = distinct ? &seen : nullptr;
      qor::zo::engine::agg::DispatchAccumulate(record, function, table.GetDataType(column), null_free);
    }
    // Makes the results count as used; otherwise the compiler could drop work whose outcome nobody
    // reads.
    benchmark::DoNotOptimize(states.values_.data());
    if (distinct) benchmark::DoNotOptimize(states.distinct_sets_[0].size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The first number is the table column, the second the function code: 0 for the sum, 1 for the
// counts, 2 for the maximum. Column 1 is the one with nulls, so BM_VisitorCountNulls runs with
// null_free false.
void BM_VisitorSumInt64(benchmark::State& state) { RunVisitor(state, 0, 0); }
void BM_VisitorCount(benchmark::State& state) { RunVisitor(state, 0, 1); }
void BM_VisitorCountNulls(benchmark::State& state) { RunVisitor(state, 1, 1); }
void BM_VisitorMaxString(benchmark::State& state) { RunVisitor(state, 2, 2); }
void BM_VisitorCountDistinctString(benchmark::State& state) { RunVisitor(state, 2, 1, 2); }

void BM_LoopSumInt64(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    std::vector<std::int64_t> sums(kGroups);
    bool overflow = false;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      // The builtin stores the wrapped sum and returns whether it overflowed. The flag is only
      // ever set, not cleared, and is consumed after the loop so that the check stays in the
      // measured work.
      overflow |= __builtin_add_overflow(sums[in.groups[r]], in.int_values[in.int_ids[r]], &sums[in.groups[r]]);
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::DoNotOptimize(overflow);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoopCount(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    std::vector<std::uint64_t> counts(kGroups);
    for (std::uint64_t r = 0; r < kRows; ++r) ++counts[in.groups[r]];
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoopCountNulls(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    std::vector<std::uint64_t> counts(kGroups);
    // Null rows add 0 instead of being skipped: row 3 adds 0, row 4 adds 1.
    for (std::uint64_t r = 0; r < kRows; ++r) counts[in.groups[r]] += in.null_rows[r] ? 0 : 1;
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoopMaxString(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    std::vector<const String*> best(kGroups, nullptr);
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const String* v = in.string_values[in.string_ids[r]];
      const String*& b = best[in.groups[r]];
      // A null pointer means the group has no string yet and must be tested before b is
      // dereferenced. Strings compare character by character, so "customer-9" beats "customer-10".
      // On a tie the earlier pointer stays, and no string is copied.
      if (b == nullptr || std::string_view(*b) < std::string_view(*v)) b = v;
    }
    benchmark::DoNotOptimize(best.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoopCountDistinctString(benchmark::State& state) {
  const Input& in = GetInput();
  for (auto _ : state) {
    // 5000 / 64 + 1 = 79 words, or 5,056 bits. The highest id, 4999, falls into word 4999 >> 6 =
    // 78 at bit 4999 & 63 = 7.
    std::vector<std::uint64_t> seen(5000 / 64 + 1);
    std::uint64_t count = 0;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const std::uint16_t id = in.string_ids[r];
      std::uint64_t& word = seen[id >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (id & 63);
      if ((word & bit) != 0) continue;
      word |= bit;
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// UseRealTime measures wall time and appends "/real_time" to the benchmark's name, which
// PrintPairs relies on when it looks up the times.
BENCHMARK(BM_VisitorSumInt64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopSumInt64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisitorCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisitorCountNulls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopCountNulls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisitorMaxString)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopMaxString)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisitorCountDistinctString)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopCountDistinctString)->Unit(benchmark::kMillisecond)->UseRealTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    const int cores = tv_bench::UsableCores();
    std::printf("\nAccumulation visitor vs hand loop, one thread, 10^7 rows, %d cores usable (of %u processors):\n",
                cores, std::thread::hardware_concurrency());
    for (const char* what : {"SumInt64", "Count", "CountNulls", "MaxString", "CountDistinctString"}) {
      const auto a = times_.find(std::string("BM_Visitor") + what + "/real_time");
      const auto b = times_.find(std::string("BM_Loop") + what + "/real_time");
      // A benchmark left out by a filter has no time, so its pair is skipped.
      if (a == times_.end() || b == times_.end()) continue;
      // Times are in seconds: 10^7 rows in 0.05 s print as 50.00 ms and 200 Mrows/s. A ratio above
      // 1 means the visitor is slower than the loop.
      std::printf("%-19s visitor %8.2f ms (%6.0f Mrows/s)  loop %8.2f ms  ratio %.2f\n", what, a->second * 1e3,
                  kRows / a->second / 1e6, b->second * 1e3, a->second / b->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
