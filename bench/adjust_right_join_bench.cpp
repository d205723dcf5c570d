// The right-join adjustment on 8 threads: the 10^7 tail rows of a Right
// join (a one-row fact that matches no dimension row, so every dimension
// row is a tail row) narrowed to those whose key occurs among 10^6 distinct
// delta keys (every tenth key, so 10^6 rows stay), beside its limit.
//   Adjust1      one int64 key column (10^7 values).
//   Adjust2      two int64 key columns (10^3 x 10^4 values).
//   Limit1/2     a plain loop: the delta's packed keys (the key node ids of
//                the adjusted columns, ready) inserted into a
//                std::unordered_set, then every tail row's packed key node
//                ids probed in it on 8 threads, a bitmap word at a time.
// The adjustment also translates the delta's node ids through the
// dictionaries; the limit does not. Each runs 3 times; the report gives the
// median time of each, the ratio of the medians and the spread (fastest and
// slowest run) of both.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "bench/spread_reporter.h"
#include "engine/base/parallel.h"
#include "engine/exec/context.h"
#include "engine/join/adjust_right_join.h"
#include "engine/join/star_join.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;

constexpr std::uint64_t kTail = 10'000'000;
constexpr std::uint64_t kDeltaKeys = 1'000'000;
constexpr std::uint64_t kLow = 10'000;  // the second column's values
constexpr std::uint32_t kThreads = 8;
constexpr int kRepetitions = 3;

// A column of the int64 values given, row by row; its node ids in *ids.
std::shared_ptr<Column> IntColumn(const std::vector<std::int64_t>& values, std::vector<std::uint32_t>* ids) {
  auto dictionary = std::make_shared<Dictionary>(1, nullptr);
  ids->resize(values.size());
  for (std::size_t r = 0; r < values.size(); ++r) (*ids)[r] = static_cast<std::uint32_t>(dictionary->Set(values[r]));
  auto column = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  column->AppendBlock<std::uint32_t>(ids->size(), ids->data(), nullptr);
  return column;
}

std::shared_ptr<NormalRelation> Table(const std::vector<std::vector<std::int64_t>>& columns,
                                      std::vector<std::vector<std::uint32_t>>* ids) {
  ids->resize(columns.size());
  NormalRelation::Columns list;
  for (std::size_t c = 0; c < columns.size(); ++c) list.push_back(IntColumn(columns[c], &(*ids)[c]));
  return std::make_shared<NormalRelation>(nullptr, list, nullptr);
}

Context MakeContext() {
  ContextParam param;
  param.SetNumThreads(kThreads);
  return param.ToContext();
}

// Dimension and fact columns: 0 k, 1 k / 10^4, 2 k % 10^4 (dimension k =
// 0 .. 10^7 - 1, fact k = -1); the joined relation's dimension columns are
// 3, 4 and 5. Delta: k = 10 j for j < 10^6, as one column and as two.
struct Data {
  std::shared_ptr<const Relation> joined;
  std::shared_ptr<NormalRelation> delta1, delta2;
  std::vector<std::vector<std::uint32_t>> dim_ids;  // by column, by dimension row
  std::vector<std::uint64_t> packed1, packed2;      // the delta's packed keys in the dimension's node ids
};

const Data& Shared() {
  static std::unique_ptr<Data> data;
  if (data) return *data;
  data = std::make_unique<Data>();
  std::vector<std::vector<std::int64_t>> dim(3, std::vector<std::int64_t>(kTail));
  for (std::uint64_t k = 0; k < kTail; ++k) {
    dim[0][k] = static_cast<std::int64_t>(k);
    dim[1][k] = static_cast<std::int64_t>(k / kLow);
    dim[2][k] = static_cast<std::int64_t>(k % kLow);
  }
  const auto dimension = Table(dim, &data->dim_ids);
  std::vector<std::vector<std::uint32_t>> unused;
  const auto fact = Table({{-1}, {-1}, {-1}}, &unused);
  JoinParams params(1);
  params[0].join_type = kRightJoin;
  params[0].columns.push_back({0, 0});
  data->joined = Join(MakeContext(), fact, {dimension}, params);
  std::vector<std::vector<std::int64_t>> delta(3, std::vector<std::int64_t>(kDeltaKeys));
  for (std::uint64_t j = 0; j < kDeltaKeys; ++j) {
    const std::uint64_t k = j * 10;
    delta[0][j] = static_cast<std::int64_t>(k);
    delta[1][j] = static_cast<std::int64_t>(k / kLow);
    delta[2][j] = static_cast<std::int64_t>(k % kLow);
    data->packed1.push_back(data->dim_ids[0][k]);
    data->packed2.push_back(std::uint64_t{data->dim_ids[1][k]} * kLow + data->dim_ids[2][k]);
  }
  data->delta1 = Table({delta[0]}, &unused);
  data->delta2 = Table({delta[1], delta[2]}, &unused);
  return *data;
}

void RunAdjust(benchmark::State& state, const Relation& delta, const qor::vector<std::uint16_t>& keys) {
  const Data& data = Shared();
  const Context context = MakeContext();
  std::uint64_t kept = 0;
  for (auto _ : state) {
    const auto bitmap = detail::AdjustRightJoin(context, *data.joined, delta, keys);
    kept = BaseDynamicBitmap::count(bitmap->data(), bitmap->size(), 1);
    benchmark::DoNotOptimize(kept);
  }
  if (kept != kDeltaKeys) state.SkipWithError("wrong row count");
}

void BM_Adjust1(benchmark::State& state) { RunAdjust(state, *Shared().delta1, {3}); }
void BM_Adjust2(benchmark::State& state) { RunAdjust(state, *Shared().delta2, {4, 5}); }

// The limit over the tail rows' dimension rows (the joined relation's
// delta row ids) and the dimension's node id arrays.
template <int kColumns>
void RunLimit(benchmark::State& state) {
  const Data& data = Shared();
  const auto& joined = static_cast<const JoinedRelation&>(*data.joined);
  const auto& rows = joined.GetDeltaRowIds()[0];
  const std::uint64_t tail = rows.size();
  const std::vector<std::uint64_t>& packed = kColumns == 1 ? data.packed1 : data.packed2;
  std::vector<std::uint64_t> bits((tail + 63) / 64);
  const std::uint64_t words = bits.size();
  for (auto _ : state) {
    std::unordered_set<std::uint64_t> keys(packed.begin(), packed.end());
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, (words + kThreads - 1) / kThreads),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t w = range.begin(); w != range.end(); ++w) {
                          std::uint64_t word = 0;
                          const std::uint64_t end = std::min(tail, w * 64 + 64);
                          for (std::uint64_t t = w * 64; t < end; ++t) {
                            const std::uint64_t r = rows[t];
                            const std::uint64_t key = kColumns == 1
                                                          ? data.dim_ids[0][r]
                                                          : std::uint64_t{data.dim_ids[1][r]} * kLow + data.dim_ids[2][r];
                            word |= std::uint64_t{keys.count(key) != 0} << (t % 64);
                          }
                          bits[w] = word;
                        }
                      });
    benchmark::DoNotOptimize(bits.data());
  }
  if (BaseDynamicBitmap::count(bits.data(), tail, 1) != kDeltaKeys) state.SkipWithError("wrong row count");
}

void BM_Limit1(benchmark::State& state) { RunLimit<1>(state); }
void BM_Limit2(benchmark::State& state) { RunLimit<2>(state); }

#define TV_ADJUST_BENCH(NAME) \
  BENCHMARK(NAME)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
TV_ADJUST_BENCH(BM_Adjust1)
TV_ADJUST_BENCH(BM_Limit1)
TV_ADJUST_BENCH(BM_Adjust2)
TV_ADJUST_BENCH(BM_Limit2)

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintSpread(argc, argv, "Right-join adjustment of 10^7 tail rows, 10^6 delta keys", kThreads,
                                     kRepetitions, {{"BM_Adjust1", "BM_Limit1"}, {"BM_Adjust2", "BM_Limit2"}});
}
