// Relation access in rows per second. Block reads of node ids in 64-row
// sequential blocks over 2^22 rows: the stored column itself and the same
// column through 1 and 3 view levels (projection, selection of every row,
// projection). Block fetch of 2^20 rows into a columnar result set per value
// type (Fetch into a FetchResult), beside the stored column's block read of
// the same rows. Cell reads into an Object of 2^18 rows, of the stored
// column and through one view level. One thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/exec/relation_fetch.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Column;
using engine::NormalRelation;
using engine::Relation;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr std::uint64_t kScanRows = std::uint64_t{1} << 22;
constexpr std::uint64_t kFetchRows = std::uint64_t{1} << 20;

template <class T>
T ValueOf(std::uint64_t i) {
  if constexpr (std::is_same_v<T, engine::String>) {
    return engine::String(("value-" + std::to_string(i)).c_str());
  } else if constexpr (std::is_same_v<T, qor::zo::Decimal>) {
    return qor::zo::Decimal::FromString((std::to_string(i) + ".5").c_str());
  } else if constexpr (std::is_same_v<T, qor::zo::Date>) {
    return qor::zo::Date(2000 + static_cast<int>(i % 20), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28));
  } else if constexpr (std::is_same_v<T, qor::zo::Time>) {
    return qor::zo::Time(static_cast<int>(i % 24), static_cast<int>(i % 60), 0, 0);
  } else if constexpr (std::is_same_v<T, qor::zo::Timestamp>) {
    return qor::zo::Timestamp(2000, 1, 1 + static_cast<int>(i % 28), static_cast<int>(i % 24), 0, 0, 0);
  } else if constexpr (std::is_same_v<T, qor::zo::Interval>) {
    return qor::zo::Interval(static_cast<std::int64_t>(i) * 1000);
  } else {
    return static_cast<T>(i);
  }
}

template <class T>
constexpr int TypeCode() {
  using namespace qor::zo;
  if constexpr (std::is_same_v<T, engine::String>) return 0;
  if constexpr (std::is_same_v<T, std::int64_t>) return 1;
  if constexpr (std::is_same_v<T, double>) return 2;
  if constexpr (std::is_same_v<T, Decimal>) return 3;
  if constexpr (std::is_same_v<T, Date>) return 4;
  if constexpr (std::is_same_v<T, Time>) return 5;
  if constexpr (std::is_same_v<T, Timestamp>) return 6;
  if constexpr (std::is_same_v<T, Interval>) return 7;
}

// One column of type T, rows cycling through 1000 values, every 10th null.
template <class T>
std::shared_ptr<NormalRelation> MakeTable(std::uint64_t rows) {
  engine::ColumnDefinitions columns;
  columns.push_back(engine::ColumnDefinitionBuilder().DataType(TypeCode<T>()).Build());
  auto table = std::make_shared<NormalRelation>(
      engine::Definition(engine::Definition::String("b"), engine::Definition::String("b"), std::move(columns)));
  std::vector<T> values;
  for (std::uint64_t i = 0; i < 1000; ++i) values.push_back(ValueOf<T>(i));
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (r % 10 == 0) {
      table->AppendNull(0);
    } else {
      table->AppendValue<T>(0, values[(r * 7919) % 1000]);
    }
  }
  return table;
}

template <class T>
const std::shared_ptr<NormalRelation>& SharedTable(std::uint64_t rows) {
  static const std::shared_ptr<NormalRelation> table = MakeTable<T>(rows);
  return table;
}

RelationPtr Views(const RelationPtr& table, int levels) {
  RelationPtr r = table;
  for (int level = 0; level < levels; ++level) {
    if (level % 2 == 0) {
      r = std::make_shared<engine::ProjectedRelation>(r, qor::vector<std::uint16_t>{0});
    } else {
      r = std::make_shared<engine::SelectedRelation>(r, nullptr);
    }
  }
  return r;
}

// Reads rows 0 to rows - 1 of a two-byte column in sequential 64-row blocks.
template <class C>
std::uint64_t ScanBlocks(const C& column, std::uint64_t rows) {
  std::uint16_t ids[64];
  std::uint64_t block_rows[64];
  std::uint64_t sum = 0;
  for (std::uint64_t first = 0; first < rows; first += 64) {
    for (std::uint64_t i = 0; i < 64; ++i) block_rows[i] = first + i;
    std::uint64_t nulls = 0;
    const auto block = column.template BlockReadNodeID<std::uint16_t>(64, block_rows, engine::kSequential, ids, &nulls);
    sum += block.first[63] + block.second[0];
  }
  return sum;
}

void BM_BlockRead(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const RelationPtr table = SharedTable<std::int64_t>(kScanRows);
  const RelationPtr view = Views(table, levels);
  const Column* stored = static_cast<const NormalRelation&>(*table).GetColumn(0);
  const engine::NestedColumn* nested =
      levels == 0 ? nullptr : static_cast<const engine::NestedRelation&>(*view).GetColumn(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nested == nullptr ? ScanBlocks(*stored, kScanRows) : ScanBlocks(*nested, kScanRows));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScanRows));
}
BENCHMARK(BM_BlockRead)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

template <class T>
void BM_Fetch(benchmark::State& state) {
  const RelationPtr table = SharedTable<T>(kFetchRows);
  const engine::Context context;
  for (auto _ : state) benchmark::DoNotOptimize(engine::Fetch(context, *table, 0, kFetchRows).GetNumRows());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFetchRows));
}

// The stored column's block read of the same rows (node ids only).
template <class T>
void BM_FetchPeerBlockRead(benchmark::State& state) {
  const auto& table = SharedTable<T>(kFetchRows);
  const Column* column = table->GetColumn(0);
  for (auto _ : state) benchmark::DoNotOptimize(ScanBlocks(*column, kFetchRows));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFetchRows));
}

// Cell reads into an Object, one row at a time: the kind and value-type
// dispatch per cell, beside the typed read of the same rows.
constexpr std::uint64_t kCellRows = std::uint64_t{1} << 18;

template <class T>
void BM_ObjectRead(benchmark::State& state) {
  const RelationPtr table = SharedTable<T>(kFetchRows);
  const RelationPtr view = Views(table, static_cast<int>(state.range(0)));
  const qor::allocator<void> allocator;
  engine::Object out;
  for (auto _ : state) {
    std::uint64_t nulls = 0;
    for (std::uint64_t r = 0; r < kCellRows; ++r) {
      engine::GetValue(allocator, *view, 0, r, &out);
      nulls += out.IsNull() ? 1 : 0;
    }
    benchmark::DoNotOptimize(nulls);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCellRows));
}

#define TV_OBJECT_BENCH(T, name) \
  BENCHMARK_TEMPLATE(BM_ObjectRead, T)->Name("BM_ObjectRead/" name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
TV_OBJECT_BENCH(engine::String, "string")
TV_OBJECT_BENCH(std::int64_t, "int64")
TV_OBJECT_BENCH(qor::zo::Decimal, "decimal")
TV_OBJECT_BENCH(qor::zo::Date, "date")

#define TV_FETCH_BENCH(T, name)                                                           \
  BENCHMARK_TEMPLATE(BM_Fetch, T)->Name("BM_Fetch/" name)->Unit(benchmark::kMillisecond); \
  BENCHMARK_TEMPLATE(BM_FetchPeerBlockRead, T)->Name("BM_PlainBlockRead/" name)->Unit(benchmark::kMillisecond);
TV_FETCH_BENCH(engine::String, "string")
TV_FETCH_BENCH(std::int64_t, "int64")
TV_FETCH_BENCH(double, "double")
TV_FETCH_BENCH(qor::zo::Decimal, "decimal")
TV_FETCH_BENCH(qor::zo::Date, "date")
TV_FETCH_BENCH(qor::zo::Time, "time")
TV_FETCH_BENCH(qor::zo::Timestamp, "timestamp")
TV_FETCH_BENCH(qor::zo::Interval, "interval")

}  // namespace

BENCHMARK_MAIN();
