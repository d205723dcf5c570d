// The right-join adjustment against a brute-force set of key tuples: the
// tail rows of a Right join's result kept are exactly the visible ones
// whose key values (a null matching a null where the adjusted column has a
// null bit) occur among the visible rows of a delta relation of every kind,
// over key columns of every value type and every forced key-map kind.
#include "engine/join/adjust_right_join.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/join/star_join.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/projected_relation.h"
#include "host/host_context.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace tv_test::join_test;
namespace key_gaps = tv_test::key_gaps;
using engine::JoinedRelation;
using engine::JoinParams;
using qor::zo::BaseDynamicBitmap;
using tv_test::Catch;

constexpr int kDimRows = 300;

// The key columns of t of one case, and the relation kind of the delta.
enum class DeltaKind { kStored, kStoredWithBitmap, kView, kExpr, kJoined };
const char* Name(DeltaKind k) {
  switch (k) {
    case DeltaKind::kStored: return "stored";
    case DeltaKind::kStoredWithBitmap: return "stored with a bitmap";
    case DeltaKind::kView: return "view";
    case DeltaKind::kExpr: return "expression relation";
    default: return "joined relation";
  }
}

struct Fixture {
  std::shared_ptr<const JoinedRelation> joined;
  std::vector<std::uint16_t> key_columns;  // joined relation's column ids
};

// A Right join of the fact rows r % 4 == 0 below 150 with the dimension
// rows 0 .. kDimRows - 1 on the key columns of t; tail rows hidden where
// r % 5 == 3, fact rows hidden where r % 7 == 1.
Fixture MakeJoined(const engine::Context& ctx, const std::vector<std::uint16_t>& columns, key_gaps::Layout layout) {
  std::vector<int> fact_rows, dim_rows;
  for (int r = 0; r < 150; r += 4) fact_rows.push_back(r);
  for (int r = 0; r < kDimRows; ++r) dim_rows.push_back(r);
  const auto fact = key_gaps::BuildTable(ctx, key_gaps::TableDefinition("f"), fact_rows, layout);
  const auto dimension = key_gaps::BuildTable(ctx, key_gaps::TableDefinition("d"), dim_rows, layout);
  engine::JoinParam param;
  param.join_type = engine::kRightJoin;
  for (const std::uint16_t c : columns) param.columns.push_back({c, c});
  const auto result = std::dynamic_pointer_cast<const JoinedRelation>(engine::Join(ctx, fact, {dimension}, JoinParams{param}));
  auto bitmap = std::make_unique<BaseDynamicBitmap>(*result->GetResultBitmap());
  for (std::uint64_t r = 0; r < bitmap->size(); ++r) {
    if (r >= result->GetNumRows() ? r % 5 == 3 : r % 7 == 1) bitmap->reset(r);
  }
  std::const_pointer_cast<JoinedRelation>(result)->SetResultBitmap(engine::ResultBitmap(std::move(bitmap)));
  Fixture f{result, {}};
  for (const std::uint16_t c : columns) f.key_columns.push_back(static_cast<std::uint16_t>(key_gaps::kColumns + c));
  return f;
}

// The delta rows: the keys of dimension rows r % 3 == 0, values no
// dimension holds, and all-null rows; visible unless hidden (r % 4 == 2)
// by the kinds with a bitmap.
std::vector<std::vector<Object>> DeltaCells(const std::vector<std::uint16_t>& columns) {
  std::vector<std::vector<Object>> rows;
  for (int r = 0; r < kDimRows; r += 3) {
    std::vector<Object> row;
    for (const std::uint16_t c : columns) row.push_back(key_gaps::Cell(r, c));
    rows.push_back(row);
  }
  for (int k = 0; k < 5; ++k) {
    std::vector<Object> row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      row.push_back(i == 0 ? key_gaps::UnusedValue(columns[i], k) : key_gaps::Cell(k * 3, columns[i]));
    }
    rows.push_back(row);
  }
  rows.push_back(std::vector<Object>(columns.size()));
  return rows;
}

bool HasBitmap(DeltaKind k) { return k == DeltaKind::kStoredWithBitmap || k == DeltaKind::kView; }
bool DeltaRowVisible(DeltaKind k, std::size_t r) { return !HasBitmap(k) || r % 4 != 2; }

RelationPtr MakeDelta(const engine::Context& ctx, DeltaKind kind, const std::vector<std::uint16_t>& columns) {
  std::vector<Col> types;
  for (const std::uint16_t c : columns) types.push_back({key_gaps::ColumnType(c)});
  const auto cells = DeltaCells(columns);
  auto table = Table(types, cells, "delta");
  if (columns.empty()) {
    // No key columns: rows without columns are rows all the same.
    table = Table({{1}}, std::vector<std::vector<Object>>(3, {I(1)}), "delta");
  }
  auto bitmap = std::make_unique<BaseDynamicBitmap>(table->GetNumAllocatedRows());
  for (std::size_t r = 0; r < table->GetNumAllocatedRows(); ++r) {
    if (r % 4 != 2) bitmap->set(r);
  }
  switch (kind) {
    case DeltaKind::kStored: return table;
    case DeltaKind::kStoredWithBitmap: table->SetResultBitmap(engine::ResultBitmap(std::move(bitmap))); return table;
    case DeltaKind::kView: return std::make_shared<engine::SelectedRelation>(table, engine::ResultBitmap(std::move(bitmap)));
    case DeltaKind::kExpr: {
      qor::vector<std::unique_ptr<engine::ExprColumn>> list;
      for (std::uint16_t c = 0; c < table->GetNumColumns(); ++c) {
        list.push_back(std::make_unique<engine::ExprColumn>(ctx, table, expr_test::Arg(0), qor::vector<std::uint16_t>{c}));
      }
      return std::make_shared<engine::ExprRelation>(std::move(list));
    }
    default: {
      // A Left join keeps every delta row, its columns first.
      const auto other = columns.empty() ? Ints({1}) : Table({types[0]}, {{key_gaps::Cell(0, columns[0])}}, "one");
      return engine::Join(ctx, table, {other}, JoinParams{Param(engine::kLeftJoin, {{0, 0}})});
    }
  }
}

// Whether the tail row r of the fixture survives, by brute force.
std::set<std::vector<std::string>> DeltaTuples(const Fixture& f, DeltaKind kind,
                                               const std::vector<std::uint16_t>& columns) {
  std::set<std::vector<std::string>> tuples;
  const auto cells = DeltaCells(columns);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    if (!DeltaRowVisible(kind, r)) continue;
    std::vector<std::string> tuple;
    bool matchable = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool has_null_bit = f.joined->HasNullValue(f.key_columns[i]);
      if (cells[r][i].IsNull() && !has_null_bit) matchable = false;
      tuple.push_back(cells[r][i].IsNull() ? "<null>" : cells[r][i].ToString().c_str());
    }
    if (matchable) tuples.insert(tuple);
  }
  return tuples;
}

void ExpectAdjusted(const engine::Context& ctx, const Fixture& f, const RelationPtr& delta, DeltaKind kind,
                    const std::vector<std::uint16_t>& columns) {
  const engine::ResultBitmap before = f.joined->GetResultBitmap();
  const auto result = engine::AdjustRightJoin(ctx, f.joined, *delta,
                                              qor::vector<std::uint16_t>(f.key_columns.begin(), f.key_columns.end()));
  EXPECT_EQ(result.get(), f.joined.get());
  const auto tuples = DeltaTuples(f, kind, columns);
  const auto& delta_rows = f.joined->GetDeltaRowIds()[0];
  const engine::ResultBitmap after = f.joined->GetResultBitmap();
  ASSERT_EQ(after->size(), before->size());
  std::uint64_t kept = 0;
  for (std::uint64_t r = 0; r < after->size(); ++r) {
    if (r < f.joined->GetNumRows()) {
      ASSERT_EQ(after->test(r), before->test(r)) << "row " << r;
      continue;
    }
    const int dim_row = static_cast<int>(delta_rows[r - f.joined->GetNumRows()]);
    std::vector<std::string> tuple;
    for (const std::uint16_t c : columns) {
      const Object v = key_gaps::Cell(dim_row, c);
      tuple.push_back(v.IsNull() ? "<null>" : v.ToString().c_str());
    }
    const bool want = before->test(r) && tuples.count(tuple) != 0;
    ASSERT_EQ(after->test(r), want) << "tail row " << r << " (dimension row " << dim_row << ")";
    kept += want;
  }
  EXPECT_GT(kept, 0u);
}

TEST(AdjustRightJoin, KeepsTheTailRowsWhoseKeyIsInTheDelta) {
  JoinLog log;
  const engine::Context ctx;
  // 1 to 4 key columns over every value type; column 0 (unique) keeps the
  // Right join's tail long.
  const std::vector<std::vector<std::uint16_t>> keys = {{0}, {4}, {0, 3}, {0, 5, 6}, {0, 7, 8, 9}, {0, 1, 2, 4}};
  for (const key_gaps::Layout layout : {key_gaps::Layout::kDense, key_gaps::Layout::kGapped}) {
    for (const auto& columns : keys) {
      for (int floor = 0; floor <= 6; ++floor) {
        log.settings.values["In-MemoryIntendAggMap"] = std::to_string(floor);
        for (const DeltaKind kind : {DeltaKind::kStored, DeltaKind::kStoredWithBitmap, DeltaKind::kView,
                                     DeltaKind::kExpr, DeltaKind::kJoined}) {
          SCOPED_TRACE(std::to_string(columns.size()) + " key columns from " + std::to_string(columns[0]) +
                       ", kind floor " + std::to_string(floor) + ", delta " + Name(kind) +
                       (layout == key_gaps::Layout::kGapped ? ", gapped" : ", dense"));
          const Fixture f = MakeJoined(ctx, columns, layout);
          if (columns == std::vector<std::uint16_t>{4}) {
            // A text key alone: the tail rows are the dimension's unmatched
            // words and its null rows.
            ASSERT_GT(f.joined->GetNumAllocatedRows(), f.joined->GetNumRows());
          }
          const auto e = Catch([&] { ExpectAdjusted(ctx, f, MakeDelta(ctx, kind, columns), kind, columns); });
          ASSERT_FALSE(e.raised) << e.text;
        }
      }
    }
  }
}

// A long tail (a Right join whose 5 fact rows leave 49,999 of 50,000
// dimension rows unmatched, so the tail starts off a 64-row boundary) on 8
// threads: the tasks of both passes split the rows, the key set a bit per
// key and, with a hashed kind forced, a set per task merged; every tail row
// kept is one whose key the delta holds (every third key, half of the delta
// rows hidden) and that was visible (one in seven hidden).
TEST(AdjustRightJoin, ALongTailOnManyThreads) {
  JoinLog log;
  const engine::Context ctx = ContextOf(8);
  constexpr std::int64_t kKeys = 50000;
  std::vector<std::int64_t> keys(kKeys), delta_keys;
  for (std::int64_t k = 0; k < kKeys; ++k) keys[static_cast<std::size_t>(k)] = (k * 7919) % kKeys;
  for (std::int64_t k = 0; k < kKeys; k += 3) delta_keys.push_back(k);
  const auto dimension = Ints(keys);
  const auto fact = Ints({keys[10], -1, -2, -3, -4});
  auto delta = Ints(delta_keys);
  auto delta_visible = std::make_unique<BaseDynamicBitmap>(delta_keys.size(), false);
  for (std::size_t r = 0; r < delta_keys.size(); ++r) {
    if (r % 2 == 0) delta_visible->set(r);
  }
  delta->SetResultBitmap(engine::ResultBitmap(std::move(delta_visible)));
  for (const char* floor : {"0", "1", "2", "6"}) {
    log.settings.values["In-MemoryIntendAggMap"] = floor;
    const auto joined = std::dynamic_pointer_cast<const JoinedRelation>(
        engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kRightJoin, {{0, 0}})}));
    ASSERT_NE(joined->GetNumRows() % 64, 0u);
    auto visible = std::make_unique<BaseDynamicBitmap>(*joined->GetResultBitmap());
    for (std::uint64_t r = joined->GetNumRows(); r < visible->size(); ++r) {
      if (r % 7 == 4) visible->reset(r);
    }
    const BaseDynamicBitmap before = *visible;
    std::const_pointer_cast<JoinedRelation>(joined)->SetResultBitmap(engine::ResultBitmap(std::move(visible)));
    engine::AdjustRightJoin(ctx, joined, *delta, {1});
    const engine::ResultBitmap after = joined->GetResultBitmap();
    const auto& tail = joined->GetDeltaRowIds()[0];
    std::uint64_t kept = 0;
    for (std::uint64_t r = joined->GetNumRows(); r < after->size(); ++r) {
      const std::int64_t key = keys[tail[r - joined->GetNumRows()]];
      const bool want = before.test(r) && key % 3 == 0 && (key / 3) % 2 == 0;
      ASSERT_EQ(after->test(r), want) << "floor " << floor << ", tail row " << r;
      kept += want;
    }
    EXPECT_GT(kept, 7000u) << floor;
  }
}

TEST(AdjustRightJoin, EmptyDeltasNoKeysAndOtherKinds) {
  const engine::Context ctx;
  const std::vector<std::uint16_t> columns{0, 4};
  const qor::vector<std::uint16_t> keys{key_gaps::kColumns, key_gaps::kColumns + 4};
  // A delta without visible rows hides every tail row.
  for (const bool allocated : {false, true}) {
    const Fixture f = MakeJoined(ctx, columns, key_gaps::Layout::kDense);
    auto delta = Table({{1}, {0}}, allocated ? std::vector<std::vector<Object>>{{I(1), S("a")}}
                                             : std::vector<std::vector<Object>>{});
    if (allocated) delta->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(1, false));
    const engine::ResultBitmap before = f.joined->GetResultBitmap();
    engine::AdjustRightJoin(ctx, f.joined, *delta, keys);
    const engine::ResultBitmap after = f.joined->GetResultBitmap();
    for (std::uint64_t r = 0; r < after->size(); ++r) {
      ASSERT_EQ(after->test(r), r < f.joined->GetNumRows() && before->test(r)) << r;
    }
  }
  // No key columns: every visible tail row stays when the delta has a
  // visible row.
  {
    const Fixture f = MakeJoined(ctx, columns, key_gaps::Layout::kDense);
    const engine::ResultBitmap before = f.joined->GetResultBitmap();
    engine::AdjustRightJoin(ctx, f.joined, *Ints({5}), {});
    EXPECT_EQ(f.joined->GetResultBitmap()->words(), before->words());
  }
  // Relations without tail rows keep their rows; a bitmap appears.
  for (const DeltaKind kind : {DeltaKind::kStored, DeltaKind::kView, DeltaKind::kExpr}) {
    const RelationPtr relation = MakeDelta(ctx, kind, columns);
    const std::uint64_t rows = CountRows(*relation);
    engine::AdjustRightJoin(ctx, relation, *Table({{1}, {0}}, {}), {0, 1});
    ASSERT_TRUE(relation->GetResultBitmap()) << Name(kind);
    EXPECT_EQ(CountRows(*relation), rows) << Name(kind);
  }
  // Rows past a bitmap that ends words before the rows do stay hidden.
  {
    std::vector<std::int64_t> values(200, 1);
    const auto table = Ints(values);
    table->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(70, true));
    engine::AdjustRightJoin(ctx, table, *Ints({1}), {0});
    EXPECT_EQ(CountRows(*table), 70u);
    EXPECT_EQ(table->GetResultBitmap()->size(), 200u);
  }
}

TEST(AdjustRightJoin, RefusalsAndCancellationLeaveTheRows) {
  const std::vector<std::uint16_t> columns{0, 4};
  const qor::vector<std::uint16_t> keys{key_gaps::kColumns, key_gaps::kColumns + 4};
  engine::Context ctx;
  const Fixture f = MakeJoined(ctx, columns, key_gaps::Layout::kDense);
  const engine::ResultBitmap before = f.joined->GetResultBitmap();
  const auto delta = MakeDelta(ctx, DeltaKind::kStored, columns);
  struct Case {
    const char* what;
    RelationPtr delta;
    qor::vector<std::uint16_t> keys;
    std::uint32_t code;
    std::string text;
  } cases[] = {
      {"a key column outside the relation", delta, {key_gaps::kColumns, 20}, 0x9020FFFFu, "invalid column id.20"},
      {"a delta with fewer columns", Ints({1}), keys, 0x9020FFFFu, "invalid column id.1"},
      {"a delta column of another type", Table({{1}, {1}}, {{I(1), I(2)}}), keys, 0x8000B005u, "invalid data type."},
  };
  for (const Case& c : cases) {
    const auto e = Catch([&] { engine::AdjustRightJoin(ctx, f.joined, *c.delta, c.keys); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), c.code) << c.what;
    EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << c.what << ": " << e.text;
    EXPECT_EQ(f.joined->GetResultBitmap(), before) << c.what;
  }
  // Cancelled during the first pass (the delta's first block read cancels):
  // the second pass does not start.
  {
    std::vector<std::vector<Object>> rows;
    for (int r = 0; r < 40; ++r) rows.push_back({key_gaps::Cell(r, 0), key_gaps::Cell(r, 4)});
    const auto canceling =
        std::make_shared<filter_test::CancelingRelation>(Table({{1}, {0}}, rows, "delta"), &ctx);
    EXPECT_EQ(static_cast<std::uint32_t>(
                  Catch([&] { engine::AdjustRightJoin(ctx, f.joined, *canceling, keys); }).code),
              0xA00A4001u);
    EXPECT_TRUE(ctx.IsCanceled());
    EXPECT_EQ(f.joined->GetResultBitmap(), before);
  }
  // Cancelled before the first pass.
  engine::Context cancelled;
  tv::host::Cancel(cancelled);
  EXPECT_EQ(
      static_cast<std::uint32_t>(Catch([&] { engine::AdjustRightJoin(cancelled, f.joined, *delta, keys); }).code),
      0xA00A4001u);
  EXPECT_EQ(f.joined->GetResultBitmap(), before);
}

}  // namespace
