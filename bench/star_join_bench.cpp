// The star join over 5 * 10^7 fact rows on 8 threads, each beside its
// limit:
//   Join          Inner join with a unique dimension of 10^5 rows on one
//                 key column (4-byte node ids); limit: a plain parallel loop
//                 that maps each fact row's key node id to its dimension
//                 row through an array and sets the row's match bit.
//   JoinSparse    the same with one fact row in 128 visible (the single
//                 pass over all dimensions); limit: the loop over the
//                 visible rows only.
//   JoinCompound  the same dimension joined on two key columns (1,000 x 100
//                 values) beside the single-column Join.
//   ReadDimension one dimension column of Join's result read by block
//                 reads of 64 rows on 8 threads; limit: a plain parallel
//                 gather of the same node ids through the key arrays.
// Each runs 5 times; the report gives the median time of each, the ratio
// of the medians and the spread (fastest and slowest run) of both.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/spread_reporter.h"
#include "engine/base/parallel.h"
#include "engine/join/star_join.h"
#include "engine/exec/context.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"

namespace {

using namespace qor::zo::engine;

constexpr std::uint64_t kRows = 50'000'000;
constexpr std::uint64_t kKeys = 100'000;
constexpr std::uint32_t kThreads = 8;
constexpr std::uint32_t kNoRow = ~std::uint32_t{0};

// A column of int64 values 0 .. distinct - 1 (node id = value) holding the
// node ids given.
template <class W>
std::shared_ptr<Column> IntColumn(std::uint64_t distinct, const std::vector<W>& node_ids) {
  auto dictionary = std::make_shared<Dictionary>(1, nullptr);
  for (std::uint64_t v = 0; v < distinct; ++v) dictionary->Set(static_cast<std::int64_t>(v));
  auto column = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  column->AppendBlock<W>(node_ids.size(), node_ids.data(), nullptr);
  return column;
}

// Fact: 0 k (10^5 values), 1 k / 100, 2 k % 100. Dimension: 0 id, 1 id /
// 100, 2 id % 100, 3 a payload of 10^5 values (row r holds r * 7 % 10^5).
struct Data {
  std::shared_ptr<NormalRelation> fact;
  std::shared_ptr<NormalRelation> sparse;  // one row in 128 visible
  std::shared_ptr<NormalRelation> dimension;
  std::vector<std::uint32_t> key;      // the fact's key node ids
  std::vector<std::uint32_t> dim_row;  // by fact key node id: the dimension row
  std::vector<std::uint32_t> payload;  // by dimension row: the payload node id
  std::shared_ptr<const Relation> joined;
};

Context MakeContext() {
  ContextParam param;
  param.SetNumThreads(kThreads);
  return param.ToContext();
}

const Data& Shared() {
  static std::unique_ptr<Data> data;
  if (data) return *data;
  data = std::make_unique<Data>();
  std::mt19937_64 random(7);
  data->key.resize(kRows);
  std::vector<std::uint16_t> high(kRows);
  std::vector<std::uint8_t> low(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    const std::uint64_t k = random() % kKeys;
    data->key[r] = static_cast<std::uint32_t>(k);
    high[r] = static_cast<std::uint16_t>(k / 100);
    low[r] = static_cast<std::uint8_t>(k % 100);
  }
  NormalRelation::Columns fact{IntColumn(kKeys, data->key), IntColumn(kKeys / 100, high), IntColumn(100, low)};
  data->fact = std::make_shared<NormalRelation>(nullptr, fact, nullptr);
  auto visible = std::make_unique<qor::zo::BaseDynamicBitmap>(kRows, false);
  for (std::uint64_t r = 0; r < kRows; r += 128) visible->set(r);
  data->sparse = std::make_shared<NormalRelation>(*data->fact, std::move(visible));
  std::vector<std::uint32_t> id(kKeys), payload(kKeys);
  std::vector<std::uint16_t> id_high(kKeys);
  std::vector<std::uint8_t> id_low(kKeys);
  for (std::uint64_t r = 0; r < kKeys; ++r) {
    id[r] = static_cast<std::uint32_t>(r);
    id_high[r] = static_cast<std::uint16_t>(r / 100);
    id_low[r] = static_cast<std::uint8_t>(r % 100);
    payload[r] = static_cast<std::uint32_t>(r * 7 % kKeys);
  }
  NormalRelation::Columns dimension{IntColumn(kKeys, id), IntColumn(kKeys / 100, id_high), IntColumn(100, id_low),
                                    IntColumn(kKeys, payload)};
  data->dimension = std::make_shared<NormalRelation>(nullptr, dimension, nullptr);
  data->dim_row = id;
  data->payload = payload;
  const Context context = MakeContext();
  JoinParams params(1);
  params[0].columns.push_back({0, 0});
  data->joined = Join(context, data->fact, {data->dimension}, params);
  return *data;
}

JoinParams InnerOn(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> pairs) {
  JoinParams params(1);
  for (const auto& [l, r] : pairs) params[0].columns.push_back({l, r});
  return params;
}

void RunJoin(benchmark::State& state, const std::shared_ptr<NormalRelation>& fact, const JoinParams& params) {
  const Data& data = Shared();
  const Context context = MakeContext();
  std::shared_ptr<const Relation> result;
  for (auto _ : state) {
    result = Join(context, fact, {data.dimension}, params);
    benchmark::DoNotOptimize(result.get());
  }
  state.counters["rows"] = static_cast<double>(CountRows(*result));
}

void BM_Join(benchmark::State& state) { RunJoin(state, Shared().fact, InnerOn({{0, 0}})); }
void BM_JoinSparse(benchmark::State& state) { RunJoin(state, Shared().sparse, InnerOn({{0, 0}})); }
void BM_JoinCompound(benchmark::State& state) { RunJoin(state, Shared().fact, InnerOn({{1, 1}, {2, 2}})); }

// The limit: per 64-row word, the match bits of its rows, on 8 threads.
void MatchLoop(benchmark::State& state, const qor::zo::BaseDynamicBitmap* visible) {
  const Data& data = Shared();
  std::vector<std::uint32_t> map(kKeys);
  for (std::uint64_t k = 0; k < kKeys; ++k) map[k] = data.dim_row[k];
  std::vector<std::uint64_t> bits((kRows + 63) / 64);
  const std::uint64_t words = bits.size();
  for (auto _ : state) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, (words + kThreads - 1) / kThreads),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t w = range.begin(); w != range.end(); ++w) {
                          std::uint64_t word = 0;
                          if (visible == nullptr) {
                            const std::uint64_t end = std::min(kRows, w * 64 + 64);
                            for (std::uint64_t r = w * 64; r < end; ++r) {
                              word |= static_cast<std::uint64_t>(map[data.key[r]] != kNoRow) << (r % 64);
                            }
                          } else {
                            for (std::uint64_t set = visible->data()[w]; set != 0; set &= set - 1) {
                              const std::uint64_t r = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(set));
                              word |= static_cast<std::uint64_t>(map[data.key[r]] != kNoRow) << (r % 64);
                            }
                          }
                          bits[w] = word;
                        }
                      });
    benchmark::DoNotOptimize(bits.data());
  }
}

void BM_LimitJoin(benchmark::State& state) { MatchLoop(state, nullptr); }
void BM_LimitJoinSparse(benchmark::State& state) { MatchLoop(state, Shared().sparse->GetResultBitmap().get()); }

void BM_ReadDimension(benchmark::State& state) {
  const Data& data = Shared();
  const auto& joined = static_cast<const JoinedRelation&>(*data.joined);
  const JoinedColumn* column = joined.GetColumn(3 + 3);
  const std::uint64_t rows = joined.GetNumRows();
  std::vector<std::uint32_t> out(rows);
  for (auto _ : state) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows / 64, (rows / 64 + kThreads - 1) / kThreads),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        std::uint64_t ids[64];
                        for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                          for (std::uint64_t i = 0; i < 64; ++i) ids[i] = b * 64 + i;
                          std::uint64_t nulls = 0;
                          column->BlockReadNodeID<std::uint32_t>(64, ids, kSequential, out.data() + b * 64, &nulls);
                        }
                      });
    benchmark::DoNotOptimize(out.data());
  }
  if (out[12345] != data.payload[data.dim_row[data.key[12345]]]) state.SkipWithError("wrong node id");
}

void BM_LimitReadDimension(benchmark::State& state) {
  const Data& data = Shared();
  const std::uint64_t rows = kRows / 64 * 64;
  std::vector<std::uint32_t> out(rows);
  for (auto _ : state) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, (rows + kThreads - 1) / kThreads),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t r = range.begin(); r != range.end(); ++r) {
                          out[r] = data.payload[data.dim_row[data.key[r]]];
                        }
                      });
    benchmark::DoNotOptimize(out.data());
  }
}

constexpr int kRepetitions = 5;
#define TV_STAR_JOIN_BENCH(NAME) \
  BENCHMARK(NAME)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
TV_STAR_JOIN_BENCH(BM_Join)
TV_STAR_JOIN_BENCH(BM_LimitJoin)
TV_STAR_JOIN_BENCH(BM_JoinSparse)
TV_STAR_JOIN_BENCH(BM_LimitJoinSparse)
TV_STAR_JOIN_BENCH(BM_JoinCompound)
TV_STAR_JOIN_BENCH(BM_ReadDimension)
TV_STAR_JOIN_BENCH(BM_LimitReadDimension)

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintSpread(argc, argv, "Star join", kThreads, kRepetitions,
                                     {{"BM_Join", "BM_LimitJoin"},
                                      {"BM_JoinSparse", "BM_LimitJoinSparse"},
                                      {"BM_JoinCompound", "BM_Join"},
                                      {"BM_ReadDimension", "BM_LimitReadDimension"}});
}
