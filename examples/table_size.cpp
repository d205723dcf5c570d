// Creates a database, registers a stored table on its own heap, loads a
// million generated rows into it and prints the table's row count and memory
// use next to what the memory estimator predicts for the same description.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/date_time.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation.h"
#include "engine/storage/table_estimate.h"
#include "support/allocator/heap.h"

namespace {

using qor::zo::engine::NormalRelation;
using qor::zo::engine::String;

constexpr std::uint64_t kRows = 1000000;
constexpr std::uint64_t kNames = 50000;
constexpr std::uint64_t kDays = 3650;
constexpr std::int32_t kTasks = 4;

qor::zo::engine::Definition MakeDefinition() {
  using qor::zo::engine::ColumnDefinitionBuilder;
  qor::zo::engine::ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(1).NotNull(true).Build());                // id
  columns.push_back(ColumnDefinitionBuilder().DataType(0).NotNull(true).Precision(16).Build());  // name
  columns.push_back(ColumnDefinitionBuilder().DataType(4).Build());                              // day, nullable
  return qor::zo::engine::Definition(String("sizes"), String("sizes"), std::move(columns));
}

// Puts the values into the column's dictionary in one bulk load, then
// stores every row's node id through the batch protocol.
template <class T>
void LoadColumn(NormalRelation& table, std::uint16_t column, const std::vector<std::uint64_t>& slots,
                const std::vector<std::uint64_t>& null_words) {
  const std::uint64_t n = slots.size();
  std::vector<std::uint64_t> node_ids(n);
  // The bulk load always reads skip words: a column without nulls gets zeros.
  const std::vector<std::uint64_t> no_nulls(null_words.empty() ? (n + 63) / 64 : 0);
  const std::uint64_t* nulls = null_words.empty() ? no_nulls.data() : null_words.data();
  table.BulkLoad<T>(column, n, slots.data(), nulls, kTasks, node_ids.data());
  const std::uint64_t keys = table.GetNumKeys(column);
  const std::uint64_t first = table.BatchAppendStart(column, n, keys == 0 ? 0 : keys - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    if ((nulls[i / 64] >> (i % 64)) & 1) {
      table.SetNull(column, first + i);
    } else {
      table.BatchAppend(column, first + i, node_ids[i]);
    }
  }
  table.BatchAppendEnd(column, first + n);
}

void Run() {
  void* raw_heap = qor::heap::Create(0, 0x10000, 0);
  std::shared_ptr<void> heap(raw_heap, [](void* h) { qor::heap::Destroy(h); });
  const std::shared_ptr<qor::zo::engine::Database> database =
      qor::zo::engine::Database::CreateDatabaseIfNotExists("example", "", 0);
  const qor::zo::engine::Definition definition = MakeDefinition();
  auto stored = std::make_shared<NormalRelation>(definition, heap);
  NormalRelation& table = *stored;
  const std::uint32_t id = database->RegisterRelation(definition, stored);

  std::vector<std::uint64_t> ids(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) ids[i] = i;
  LoadColumn<std::int64_t>(table, 0, ids, {});

  // Strings go to the bulk load by address.
  std::vector<String> names;
  names.reserve(kNames);
  for (std::uint64_t i = 0; i < kNames; ++i) names.emplace_back(("name" + std::to_string(i)).c_str());
  std::vector<std::uint64_t> name_slots(kRows);
  for (std::uint64_t i = 0; i < kRows; ++i) name_slots[i] = reinterpret_cast<std::uint64_t>(&names[i % kNames]);
  LoadColumn<String>(table, 1, name_slots, {});

  // Dates by their packed bits; every tenth day is null.
  std::vector<std::uint64_t> days(kRows);
  std::vector<std::uint64_t> null_words((kRows + 63) / 64);
  for (std::uint64_t i = 0; i < kRows; ++i) {
    const std::uint64_t day = i % kDays;
    const qor::zo::Date date(2000 + static_cast<int>(day / 365), 1 + static_cast<int>(day % 365 / 31),
                             1 + static_cast<int>(day % 31 % 28));
    days[i] = static_cast<std::uint32_t>(date.GetValue());
    if (i % 10 == 0) null_words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  LoadColumn<qor::zo::Date>(table, 2, days, null_words);

  qor::zo::engine::ColumnParameters parameters;
  parameters.push_back({false, false, 1, 8, kRows});
  parameters.push_back({false, false, 0, 9, kNames});
  parameters.push_back({true, false, 3, 4, table.GetNumKeys(2)});
  const std::int64_t estimate = qor::zo::engine::EstimateMemoryUsage(kRows, parameters, 1, false);

  const std::shared_ptr<qor::zo::engine::Relation> registered = database->GetRelation(id);
  std::printf("rows: %llu\n", static_cast<unsigned long long>(qor::zo::engine::CountRows(*registered)));
  std::printf("bytes used: %llu\n", static_cast<unsigned long long>(table.BytesUsed()));
  std::printf("estimated bytes: %lld\n", static_cast<long long>(estimate));
  qor::zo::engine::Database::DropDatabase("example");
}

}  // namespace

int main() {
  try {
    Run();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "table_size: %s\n", e.what());
    return 1;
  }
}
