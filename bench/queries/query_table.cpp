#include "bench/queries/query_table.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/decimal.h"
#include "engine/base/parallel.h"
#include "engine/storage/column.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/normal_relation.h"

namespace tv::queries {
namespace {

namespace engine = qor::zo::engine;
using Range = oneapi::tbb::blocked_range<std::uint64_t>;

// Runs body(first, end) over [0, rows) in one part per thread.
template <class Body>
void ForRows(const engine::Context& ctx, std::uint64_t rows, const Body& body) {
  const std::uint64_t threads = std::max<std::uint32_t>(1, ctx.GetNumThreads());
  qor::parallel_for(Range(0, rows, std::max<std::uint64_t>(1, (rows + threads - 1) / threads)),
                    [&](const Range& range) { body(range.begin(), range.end()); });
}

// One value slot and one node id per row, shared by the columns in turn;
// left unset (each pass writes every row first), so that no thread clears
// them ahead of the parallel passes.
struct RowBuffers {
  explicit RowBuffers(std::uint64_t rows)
      : slots(std::make_unique_for_overwrite<std::uint64_t[]>(rows)),
        node_ids(std::make_unique_for_overwrite<std::uint64_t[]>(rows)) {}
  std::unique_ptr<std::uint64_t[]> slots;
  std::unique_ptr<std::uint64_t[]> node_ids;
};

// Bulk-loads the column's value slots (one per row) into its dictionary and
// appends every row's node id.
template <class T>
void LoadColumn(const engine::Context& ctx, std::uint64_t rows, std::uint16_t c, RowBuffers& buffers,
                engine::NormalRelation* table) {
  const std::uint64_t* node_ids = buffers.node_ids.get();
  const auto threads = static_cast<std::int32_t>(std::max<std::uint32_t>(1, ctx.GetNumThreads()));
  table->BulkLoad<T>(c, rows, buffers.slots.get(), nullptr, threads, buffers.node_ids.get());
  engine::Column* column = table->GetColumn(c);
  column->BatchAppendStart(rows, table->GetNumKeys(c) - 1);
  // Each row's node id lives in bytes of its own at the reserved width, so
  // disjoint row ranges are stored on several threads at once.
  ForRows(ctx, rows, [&](std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t r = first; r < end; ++r) column->BatchAppend(r, node_ids[r]);
  });
  column->BatchAppendEnd(rows);
}

// Fills every row's slot with slot(row), then loads the column as T.
template <class T, class Slot>
void LoadColumnOf(const engine::Context& ctx, std::uint64_t rows, std::uint16_t c, const Slot& slot,
                  RowBuffers& buffers, engine::NormalRelation* table) {
  std::uint64_t* slots = buffers.slots.get();
  ForRows(ctx, rows, [&](std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t r = first; r < end; ++r) slots[r] = slot(r);
  });
  LoadColumn<T>(ctx, rows, c, buffers, table);
}

template <class Value>
void LoadIntColumn(const engine::Context& ctx, std::uint64_t rows, std::uint16_t c, Value value, RowBuffers& buffers,
                   engine::NormalRelation* table) {
  LoadColumnOf<std::int64_t>(
      ctx, rows, c, [&](std::uint64_t r) { return static_cast<std::uint64_t>(value(r)); }, buffers, table);
}

}  // namespace

qor::zo::Date Dt(std::uint64_t i) { return qor::zo::AddDays(qor::zo::Date(2020, 1, 1), DtDays(i)); }
qor::zo::Decimal M(std::uint64_t i) {
  static const qor::zo::Decimal hundredth = qor::zo::Decimal::kOne / qor::zo::Decimal(100);
  return qor::zo::Decimal(MCents(i)) * hundredth;
}
qor::zo::Date EDate(std::uint64_t days) {
  return qor::zo::AddDays(qor::zo::Date(1800, 1, 1), static_cast<int>(days));
}

engine::Definition TableDefinition() {
  const engine::String table("f");
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::String("k"), 1, table);
  columns.emplace_back(engine::String("v"), 1, table);
  columns.emplace_back(engine::String("d"), 1, table);
  columns.emplace_back(engine::String("s"), 0, table);
  columns.emplace_back(engine::String("dt"), 4, table);
  columns.emplace_back(engine::String("w"), 1, table);
  columns.emplace_back(engine::String("x"), 2, table);
  columns.emplace_back(engine::String("e"), 4, table);
  columns.emplace_back(engine::String("m"), 3, table);
  columns.emplace_back(engine::String("y"), 2, table);
  columns.emplace_back(engine::String("g"), 1, table);
  columns.emplace_back(engine::String("z"), 2, table);
  columns.emplace_back(engine::String("u"), 2, table);
  return engine::Definition(table, table, std::move(columns));
}

engine::Definition DkDefinition() {
  const engine::String table("dk");
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::ColumnDefinition(engine::String("k"), 1, table), true, true);
  columns.emplace_back(engine::String("g"), 0, table);
  return engine::Definition(table, table, std::move(columns));
}

engine::Definition DvDefinition() {
  const engine::String table("dv");
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::ColumnDefinition(engine::String("v"), 1, table), true, true);
  columns.emplace_back(engine::String("c"), 1, table);
  return engine::Definition(table, table, std::move(columns));
}

void BulkLoadDk(const engine::Context& ctx, engine::NormalRelation* table) {
  RowBuffers buffers(kDkRows);
  LoadIntColumn(ctx, kDkRows, 0, [](std::uint64_t j) { return static_cast<std::int64_t>(j); }, buffers, table);
  std::vector<engine::String> texts(25);
  for (std::uint64_t j = 0; j < texts.size(); ++j) texts[j] = engine::String(G(j).c_str());
  LoadColumnOf<engine::String>(
      ctx, kDkRows, 1, [&](std::uint64_t r) { return reinterpret_cast<std::uint64_t>(&texts[r % 25]); }, buffers,
      table);
}

void BulkLoadDv(const engine::Context& ctx, engine::NormalRelation* table) {
  RowBuffers buffers(kDvRows);
  LoadIntColumn(ctx, kDvRows, 0, [](std::uint64_t j) { return static_cast<std::int64_t>(j); }, buffers, table);
  LoadIntColumn(ctx, kDvRows, 1, C, buffers, table);
}

// --- the dimensions of queries j1 to j4 ---
engine::Definition DksDefinition() {
  const engine::String table("dks");
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::ColumnDefinition(engine::String("k"), 1, table), true, false);
  columns.emplace_back(engine::ColumnDefinition(engine::String("s"), 0, table), true, false);
  columns.emplace_back(engine::String("h"), 1, table);
  return engine::Definition(table, table, std::move(columns));
}

engine::Definition Dk2Definition() {
  const engine::String table("dk2");
  engine::ColumnDefinitions columns;
  columns.emplace_back(engine::ColumnDefinition(engine::String("k"), 1, table), true, true);
  columns.emplace_back(engine::String("g"), 0, table);
  return engine::Definition(table, table, std::move(columns));
}

void BulkLoadDks(const engine::Context& ctx, engine::NormalRelation* table) {
  RowBuffers buffers(kDksRows);
  LoadIntColumn(ctx, kDksRows, 0, K, buffers, table);
  std::vector<engine::String> texts(kDksRows);
  for (std::uint64_t j = 0; j < texts.size(); ++j) texts[j] = engine::String(("s" + std::to_string(j)).c_str());
  LoadColumnOf<engine::String>(
      ctx, kDksRows, 1, [&](std::uint64_t r) { return reinterpret_cast<std::uint64_t>(&texts[r]); }, buffers, table);
  LoadIntColumn(ctx, kDksRows, 2, H, buffers, table);
}

void BulkLoadDk2(const engine::Context& ctx, engine::NormalRelation* table) {
  RowBuffers buffers(kDk2Rows);
  LoadIntColumn(ctx, kDk2Rows, 0, [](std::uint64_t j) { return static_cast<std::int64_t>(2 * j); }, buffers, table);
  std::vector<engine::String> texts(25);
  for (std::uint64_t j = 0; j < texts.size(); ++j) texts[j] = engine::String(G(j).c_str());
  LoadColumnOf<engine::String>(
      ctx, kDk2Rows, 1, [&](std::uint64_t r) { return reinterpret_cast<std::uint64_t>(&texts[2 * r % 25]); }, buffers,
      table);
}
// --- end of the dimensions of queries j1 to j4 ---

void BulkLoadTable(const engine::Context& ctx, std::uint64_t rows, engine::NormalRelation* table) {
  if (rows == 0) return;
  RowBuffers buffers(rows);
  LoadIntColumn(ctx, rows, kK, K, buffers, table);
  LoadIntColumn(ctx, rows, kV, V, buffers, table);
  LoadIntColumn(ctx, rows, kD, D, buffers, table);

  // Strings and dates: a row's slot holds the address of its text (one
  // text per distinct value) or its packed date in the low 32 bits.
  std::vector<engine::String> texts(std::min<std::uint64_t>(rows, 5000));
  for (std::uint64_t j = 0; j < texts.size(); ++j) texts[j] = engine::String(S(j).c_str());
  LoadColumnOf<engine::String>(
      ctx, rows, kS, [&](std::uint64_t r) { return reinterpret_cast<std::uint64_t>(&texts[SNumber(r)]); }, buffers,
      table);

  std::vector<std::uint64_t> dates(std::min<std::uint64_t>(rows, 1500));
  for (std::uint64_t j = 0; j < dates.size(); ++j) dates[j] = static_cast<std::uint32_t>(Dt(j).GetValue());
  LoadColumnOf<qor::zo::Date>(
      ctx, rows, kDt, [&](std::uint64_t r) { return dates[static_cast<std::uint64_t>(DtDays(r))]; }, buffers, table);

  // --- the high-cardinality columns (queries a1 to a8) ---
  LoadIntColumn(ctx, rows, kW, W, buffers, table);
  LoadColumnOf<double>(
      ctx, rows, kX, [](std::uint64_t r) { return std::bit_cast<std::uint64_t>(X(r)); }, buffers, table);
  // --- end of the high-cardinality columns ---
  // --- the high-cardinality date ---
  std::vector<std::uint64_t> days(kEValues);
  ForRows(ctx, kEValues, [&](std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t j = first; j < end; ++j) days[j] = static_cast<std::uint32_t>(EDate(j).GetValue());
  });
  LoadColumnOf<qor::zo::Date>(
      ctx, rows, kE, [&](std::uint64_t r) { return days[EDays(r)]; }, buffers, table);
  // --- end of the high-cardinality date ---
  // --- the Decimal and the distinct double ---
  // A row's slot holds the address of its value, one Decimal per hundredth
  // i * 7883 % 10^7 that a row takes.
  {
    const std::uint64_t count = std::min(rows, kMValues);
    std::vector<qor::zo::Decimal> values(kMValues);
    ForRows(ctx, count, [&](std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t i = first; i < end; ++i) {
        const std::uint64_t j = i * 7883 % kMValues;
        values[j] = M(i);
      }
    });
    LoadColumnOf<qor::zo::Decimal>(
        ctx, rows, kM, [&](std::uint64_t r) { return reinterpret_cast<std::uint64_t>(&values[r * 7883 % kMValues]); },
        buffers, table);
  }
  LoadColumnOf<double>(
      ctx, rows, kY, [](std::uint64_t r) { return std::bit_cast<std::uint64_t>(Y(r)); }, buffers, table);
  // --- end of the Decimal and the distinct double ---
  // --- the group column and the wide double ---
  LoadIntColumn(ctx, rows, kG, GKey, buffers, table);
  LoadColumnOf<double>(
      ctx, rows, kZ, [](std::uint64_t r) { return std::bit_cast<std::uint64_t>(Z(r)); }, buffers, table);
  // --- end of the group column and the wide double ---
  LoadColumnOf<double>(
      ctx, rows, kU, [rows](std::uint64_t r) { return std::bit_cast<std::uint64_t>(U(r, rows)); }, buffers, table);
}

}  // namespace tv::queries
