// Interval sums over a column of one distinct value per row in random row
// order (10^7 rows by default, 8 threads): SUM(iv), SUM(iv) with COUNT(iv)
// (AVG's parts), and both GROUP BY g (1,000 groups), each read from the
// column's row-order copy against the same sum gathering every row's value
// from the dictionary by node id, in the same process. Two tables of the
// same rows: the first is summed with the copies capped at 0 MiB (none is
// made: the sums gather), the second with the default cap (the first sum
// makes its copy, the later ones read it); their runs alternate.
//
// Then the same for window functions over an int64 column v of one
// distinct value per row in random row order: a running SUM(v) and AVG(v)
// PARTITION BY p ORDER BY o (four rows a peer group) over 1 and 1,000
// partitions, over a table whose rows are in window order and over the
// same rows in random order seen through the order (the sort's
// permutation), copies capped at 0 against the default cap.
//
// Usage: row_order_sums_bench [rows] [threads] [runs] [windows] (windows
// 1: the window functions alone). Prints per query the copy-making run,
// the median gathering and copy-reading runs in ms and their ratio
// (gathering / copy), and the copies' bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/base/date_time.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/row_order_values.h"
#include "engine/window/window_order.h"
#include "engine/base/host_services.h"

namespace {

using namespace qor::zo::engine;
using Clock = std::chrono::steady_clock;

// "In-MemoryRowOrderMaxMB" as g_cap says (null: the default).
const char* g_cap = nullptr;

class Settings final : public qor::zo::system::SystemProperty {
 public:
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override {
    if (g_cap != nullptr && key != nullptr && buffer != nullptr && size != 0 &&
        std::strcmp(key, "In-MemoryRowOrderMaxMB") == 0) {
      std::snprintf(buffer, size, "%s", g_cap);
    }
  }
  void GetProperty(const char* key, char* buffer) override {
    GetProperty(key, std::uint64_t{buffer != nullptr ? std::strlen(buffer) : 0}, buffer);
  }
  void GetProperty(const char* key, unsigned long long size, char* buffer) override {
    GetProperty(key, std::uint64_t{size}, buffer);
  }
};

// Columns: 0 g (int64, 1,000 values, random rows), 1 iv (Interval, row r's
// value perm[r] - rows / 2 microseconds, its node id perm[r]).
std::unique_ptr<NormalRelation> MakeTable(std::uint64_t rows) {
  ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(1).NotNull(true).Build());
  columns.push_back(ColumnDefinitionBuilder().DataType(7).NotNull(true).Build());
  auto table = std::make_unique<NormalRelation>(Definition(String("t"), String("t"), std::move(columns)));
  std::mt19937_64 random(11);
  constexpr std::uint64_t kGroups = 1000;
  std::vector<std::uint16_t> groups(rows);
  for (std::uint64_t r = 0; r < rows; ++r) groups[r] = static_cast<std::uint16_t>(r < kGroups ? r : random() % kGroups);
  Column* g = table->GetColumn(0);
  for (std::uint64_t key = 0; key < std::min(rows, kGroups); ++key) g->AppendValue<std::int64_t>(static_cast<std::int64_t>(key));
  if (rows > kGroups) g->AppendBlock<std::uint16_t>(rows - kGroups, groups.data() + kGroups, nullptr);
  std::vector<std::uint32_t> ids(rows);
  std::iota(ids.begin(), ids.end(), 0u);
  std::shuffle(ids.begin(), ids.end(), random);
  Column* iv = table->GetColumn(1);
  Dictionary& values = *iv->GetDictionary();
  const auto half = static_cast<std::int64_t>(rows / 2);
  for (std::uint64_t key = 0; key < rows; ++key) values.Set(qor::zo::Interval(static_cast<std::int64_t>(key) - half));
  iv->AppendBlock<std::uint32_t>(rows, ids.data(), nullptr);
  return table;
}

struct Query {
  const char* name;
  bool grouped;
  bool count;
};

double Run(const Context& context, const NormalRelation& table, const Query& q, std::string* answer) {
  AggregationParams aggs{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 7)};
  if (q.count) aggs.emplace_back(1, agg_type::kCount, agg_kind::kPlain, 7);
  qor::vector<std::uint16_t> by;
  if (q.grouped) by.push_back(0);
  const auto start = Clock::now();
  const auto result = Aggregation(context, table, by, aggs, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The answer: the group count and the first group's cells.
  *answer = std::to_string(result->GetNumAllocatedRows());
  for (std::uint16_t c = 0; c < result->GetNumColumns(); ++c) {
    *answer += " " + std::string(GetValue(qor::allocator<void>(), *result, c, 0).ToString().c_str());
  }
  return ms;
}

// A column of values 0 .. count - 1 (node id = value), row r holding ids[r].
void FillColumn(Column* column, std::uint64_t count, const std::vector<std::uint32_t>& ids) {
  Dictionary& values = *column->GetDictionary();
  for (std::uint64_t key = 0; key < count; ++key) values.Set(static_cast<std::int64_t>(key));
  column->AppendBlock<std::uint32_t>(ids.size(), ids.data(), nullptr);
}

// The window tables: p, o, v (int64), position i of the window order with
// p = i / (rows / partitions), o its rank in the partition / 4, v a
// distinct value per position in random order. shuffled: position i is
// row rows_of[i] of the table (a random permutation), seen through an
// order; else row i.
std::shared_ptr<const Relation> MakeWindowTable(std::uint64_t rows, std::uint64_t partitions, bool shuffled) {
  std::mt19937_64 random(5);
  std::vector<std::uint32_t> order(rows);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::uint32_t> v = order;
  std::shuffle(v.begin(), v.end(), random);
  if (shuffled) std::shuffle(order.begin(), order.end(), random);
  const std::uint64_t size = (rows + partitions - 1) / partitions;
  std::vector<std::uint32_t> p(rows), o(rows), vr(rows);
  for (std::uint64_t i = 0; i < rows; ++i) {
    p[order[i]] = static_cast<std::uint32_t>(i / size);
    o[order[i]] = static_cast<std::uint32_t>(i % size / 4);
    vr[order[i]] = v[i];
  }
  ColumnDefinitions columns;
  for (int c = 0; c < 3; ++c) columns.push_back(ColumnDefinitionBuilder().DataType(1).NotNull(true).Build());
  auto table = std::make_shared<NormalRelation>(Definition(String("w"), String("w"), std::move(columns)));
  FillColumn(table->GetColumn(0), partitions, p);
  FillColumn(table->GetColumn(1), size / 4 + 1, o);
  FillColumn(table->GetColumn(2), rows, vr);
  if (!shuffled) return table;
  OrderedRows positions(rows);
  for (std::uint64_t i = 0; i < rows; ++i) positions[i] = order[i];
  return std::make_shared<OrderedRelation>(table, std::move(positions));
}

// The window function (0 Sum into int64, 5 Avg into double) over input;
// the answer: a checksum of every 997th row's and the last row's cell.
double RunWindow(const Context& context, const std::shared_ptr<const Relation>& input, std::uint8_t function,
                 std::string* answer) {
  OrderParams order;
  order.push_back(OrderParam{1, 0, 0});
  const WindowAggParam param(ColumnDefinition(String("f"), function == 0 ? 1 : 2), 2, kNoArgument, kNoArgument,
                             function, 0, false, Object(), qor::vector<std::uint16_t>{0}, std::move(order));
  const auto start = Clock::now();
  const auto result = WindowOrder(context, input, qor::vector<WindowAggParam>{param});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::uint64_t rows = result->GetNumAllocatedRows();
  double total = 0;
  for (std::uint64_t r = 0; r < rows; r = r + 997 < rows || r == rows - 1 ? r + 997 : rows - 1) {
    total += GetValue(qor::allocator<void>(), *result, 3, r).ToDouble();
  }
  *answer = std::to_string(total);
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t Arg(int argc, char** argv, int i, std::uint64_t otherwise) {
  return argc > i ? std::strtoull(argv[i], nullptr, 10) : otherwise;
}

void RunWindows(const Context& context, std::uint64_t rows, std::uint64_t runs) {
  for (const bool shuffled : {false, true}) {
    for (const std::uint64_t partitions : {std::uint64_t{1}, std::uint64_t{1000}}) {
      const auto gathering = MakeWindowTable(rows, partitions, shuffled);
      const auto copied = MakeWindowTable(rows, partitions, shuffled);
      for (const std::uint8_t function : {std::uint8_t{0}, std::uint8_t{5}}) {
        const std::string name = std::string(function == 0 ? "SUM(v)" : "AVG(v)") + " OVER (PARTITION BY p ORDER BY o), " +
                                 std::to_string(partitions) + (shuffled ? " partitions, rows in random order"
                                                                        : " partitions, rows in window order");
        std::string want, got;
        g_cap = "0";
        RunWindow(context, gathering, function, &want);  // warm-up
        g_cap = nullptr;
        const double first = RunWindow(context, copied, function, &got);
        if (got != want) std::printf("%s: answers differ: %s / %s\n", name.c_str(), want.c_str(), got.c_str());
        std::vector<double> gather, copy;
        for (std::uint64_t i = 0; i < runs; ++i) {
          g_cap = "0";
          gather.push_back(RunWindow(context, gathering, function, &got));
          if (got != want) std::printf("%s: answers differ: %s / %s\n", name.c_str(), want.c_str(), got.c_str());
          g_cap = nullptr;
          copy.push_back(RunWindow(context, copied, function, &got));
          if (got != want) std::printf("%s: answers differ: %s / %s\n", name.c_str(), want.c_str(), got.c_str());
        }
        const double g = Median(gather);
        const double c = Median(copy);
        std::printf("%s\t%.1f\t%.1f\t%.1f\t%.2f\n", name.c_str(), first, g, c, g / c);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = Arg(argc, argv, 1, 10'000'000);
  const std::uint64_t threads = Arg(argc, argv, 2, 8);
  const std::uint64_t runs = std::max<std::uint64_t>(1, Arg(argc, argv, 3, 7));
  static Settings settings;
  qor::zo::system::g_system_property = &settings;
  const auto gathering = MakeTable(rows);
  const auto copied = MakeTable(rows);
  ContextParam param;
  param.SetNumThreads(static_cast<std::uint32_t>(threads));
  const Context context = param.ToContext();
  std::printf("rows %llu, threads %llu, runs %llu\n", static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(threads), static_cast<unsigned long long>(runs));
  std::printf("query\tfirst_ms\tgather_ms\tcopy_ms\tgather/copy\n");
  if (Arg(argc, argv, 4, 0) != 0) {
    RunWindows(context, rows, runs);
    std::printf("row-order copies: %.1f MiB\n", static_cast<double>(RowOrderValues::LiveBytes()) / (1 << 20));
    return 0;
  }
  const Query queries[] = {{"SUM(iv)", false, false},
                           {"SUM(iv), COUNT(iv)", false, true},
                           {"GROUP BY g SUM(iv)", true, false},
                           {"GROUP BY g SUM(iv), COUNT(iv)", true, true}};
  for (const Query& q : queries) {
    std::string want, got;
    g_cap = "0";
    Run(context, *gathering, q, &want);  // warm-up
    g_cap = nullptr;
    const double first = Run(context, *copied, q, &got);
    if (got != want) std::printf("%s: answers differ: %s / %s\n", q.name, want.c_str(), got.c_str());
    std::vector<double> gather, copy;
    for (std::uint64_t i = 0; i < runs; ++i) {
      g_cap = "0";
      gather.push_back(Run(context, *gathering, q, &got));
      if (got != want) std::printf("%s: answers differ: %s / %s\n", q.name, want.c_str(), got.c_str());
      g_cap = nullptr;
      copy.push_back(Run(context, *copied, q, &got));
      if (got != want) std::printf("%s: answers differ: %s / %s\n", q.name, want.c_str(), got.c_str());
    }
    const double g = Median(gather);
    const double c = Median(copy);
    std::printf("%s\t%.1f\t%.1f\t%.1f\t%.2f\t(%s)\n", q.name, first, g, c, g / c, want.c_str());
  }
  RunWindows(context, rows, runs);
  std::printf("row-order copies: %.1f MiB\n", static_cast<double>(RowOrderValues::LiveBytes()) / (1 << 20));
  return 0;
}
