/*
 * Builds relations full of extreme values, nulls and duplicates, and says which of their rows a
 * reader should see. The cells come from Cell, a pure function of row number and column, so
 * expected results can be worked out without reading the relation. Build lays the rows out with
 * LaidOut, hides some through a deletion, a selection bitmap or a join, and lists the visible
 * positions beside the relation. Those lists repeat by arithmetic what the expressions and the
 * dimension do, so the two sides have to change together.
 */
#include "tests/doubles/edge_tables.h"

#include <cmath>
#include <limits>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/exec/bulk_insert.h"
#include "engine/exec/fetch_result.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/deletion.h"
#include "engine/expr/leaf_expr.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/projected_relation.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/doubles/small_join.h"

namespace tv_test::edges {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using String = qor::basic_string<char>;

namespace {

// Entry c describes column c here and in kNames. Unused switches on the codes: 0 text, 1 integer,
// 2 double, 3 decimal, 4 date, 5 time, 6 timestamp, 7 interval.
constexpr std::int32_t kTypes[kColumns] = {1, 1, 1, 2, 0, 3, 4, 5, 6, 7};
constexpr const char* kNames[kColumns] = {"id", "g", "i", "d", "s", "dec", "dt", "tm", "ts", "iv"};
// Unused values merged before the first half of the rows, and after it.
constexpr int kUnusedBefore = 1500;
constexpr int kUnusedAfter = 100;

template <class F>
Object Make(F set) {
  Object o;
  set(o);
  return o;
}

Object Value(std::uint16_t c, int k) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Holds neighbours at both ends of the range. kMax and kMax - 1 round to the same double, as do
  // kMin and kMin + 1, so code that passes through double would merge them.
  static const std::int64_t kInts[] = {kMax, -1, kMin, 0, kMax - 1, 1, kMin + 1, 42};
  // -0.0 and 0.0 compare equal with different bits, and NaN equals nothing, itself included, so
  // comparing bits and comparing values give different groups.
  static const double kDoubles[] = {1e308, -0.0, std::nan(""), -1e308, kInf, 0.0, -kInf, 5e-324, 2.5, -2.5};
  static const std::string kLong(300, 'x');
  static const std::string kTexts[] = {"", kLong + "b", "a", "\xc3\xa9t\xc3\xa9", kLong + "a", " ", "A"};
  static const char* const kDecimals[] = {"0",    "999999999999999999999999999999999999999999999999",
                                          "-1.5", "0.000000000000000000000000000001",
                                          "1.5",  "-999999999999999999999999999999999999999999999999"};
  static const Date kDates[] = {Date(9999, 12, 31), Date(-9999, 1, 1), Date(2000, 2, 29), Date(1, 1, 1)};
  static const Time kTimes[] = {Time(23, 59, 59, 999999), Time(0, 0, 0, 0), Time(12, 0, 0, 0)};
  static const Timestamp kStamps[] = {Timestamp(9999, 12, 31, 23, 59, 59, 999999), Timestamp(-9999, 1, 1, 0, 0, 0, 0),
                                      Timestamp(1970, 1, 1, 0, 0, 0, 0)};
  static const std::int64_t kIntervals[] = {qor::zo::kIntervalLimit, 0, -qor::zo::kIntervalLimit,
                                            qor::zo::kMicrosecondsPerDay};
  // k must not be negative, or the index would be too; Cell keeps it within 0 to 96. The pools are
  // static, so the returned reference stays valid.
  const auto pick = [k](const auto& pool) -> const auto& { return pool[k % (sizeof pool / sizeof pool[0])]; };
  switch (c) {
    case kI: return Make([&](Object& o) { o.SetInt64(pick(kInts)); });
    case kD: return Make([&](Object& o) { o.SetDouble(pick(kDoubles)); });
    case kS: return Make([&](Object& o) { o.SetString(String(pick(kTexts).c_str(), pick(kTexts).size())); });
    case kDec: return Make([&](Object& o) { o.SetDecimal(Decimal::FromString(pick(kDecimals))); });
    case kDt: return Make([&](Object& o) { o.SetDate(pick(kDates)); });
    case kTm: return Make([&](Object& o) { o.SetTime(pick(kTimes)); });
    case kTs: return Make([&](Object& o) { o.SetTimestamp(pick(kStamps)); });
    default: return Make([&](Object& o) { o.SetInterval(Interval(pick(kIntervals))); });
  }
}

// A value of column c no row holds (k = 0, 1, ...).
Object Unused(std::uint16_t c, int k) {
  // The values are built to miss the pools of Value. The doubles, for instance, are -7.125, -6.875
  // and so on, odd multiples of an eighth, which none in the pool is.
  switch (kTypes[c]) {
    case 0: return Make([&](Object& o) { o.SetString(String(("m" + std::to_string(k)).c_str())); });
    case 1: return Make([&](Object& o) { o.SetInt64(k % 2 == 0 ? 1000000 + k : -1000000 - k); });
    case 2: return Make([&](Object& o) { o.SetDouble(k * 0.25 - 7.125); });
    case 3:
      return Make([&](Object& o) { o.SetDecimal(Decimal::FromString((std::to_string(k - 50) + ".001").c_str())); });
    case 4: return Make([&](Object& o) { o.SetDate(Date(1900 + k, 1 + k % 12, 15)); });
    case 5: return Make([&](Object& o) { o.SetTime(Time(k % 24, 7 + k % 50, 1, 0)); });
    case 6: return Make([&](Object& o) { o.SetTimestamp(Timestamp(2030 + k, 1 + k % 12, 2, 1, 2, 3, 0)); });
    default: return Make([&](Object& o) { o.SetInterval(Interval(std::int64_t{1000003} * (k + 1))); });
  }
}

qor::vector<Object> RowOf(int r) {
  qor::vector<Object> row;
  for (std::uint16_t c = 0; c < kColumns; ++c) row.push_back(Cell(r, c));
  return row;
}

// Puts values into the table's dictionaries without giving it a row: they are inserted into a
// scratch table, whose dictionaries are then merged column by column.
void MergeUnused(NormalRelation& table, int first, int count) {
  NormalRelation values(TableDefinition());
  for (int k = first; k < first + count; ++k) {
    qor::vector<Object> row;
    row.push_back(Make([&](Object& o) { o.SetInt64(-1 - k); }));
    for (std::uint16_t c = 1; c < kColumns; ++c) row.push_back(Unused(c, k));
    values.Insert(row);
  }
  for (std::uint16_t c = 0; c < kColumns; ++c)
    table.MergeDictionary(c, *values.GetColumn(c)->GetDictionary(), nullptr, nullptr);
}

void BulkInsertRows(const Context& ctx, NormalRelation& table, int first, int end) {
  // Also guards the cast below, where a negative difference would become a huge row count.
  if (end <= first) return;
  FetchResult result(kColumns, kTypes);
  result.ResizeRows(static_cast<std::uint64_t>(end - first));
  for (int r = first; r < end; ++r) {
    // The key-gap table's columns are of the same types.
    for (std::uint16_t c = 0; c < kColumns; ++c) {
      key_gaps::SetCell(result, static_cast<std::uint64_t>(r - first), c, Cell(r, c));
    }
  }
  BulkInsert(ctx, result, &table);
}

// Rows [first, end) in the layout.
std::shared_ptr<NormalRelation> LaidOut(const Context& ctx, Layout layout, int first, int end) {
  auto table = std::make_shared<NormalRelation>(TableDefinition());
  switch (layout) {
    case Layout::kDense:
      for (int r = first; r < end; ++r) table->Insert(RowOf(r));
      return table;
    case Layout::kBulk: BulkInsertRows(ctx, *table, first, end); return table;
    case Layout::kGapped: break;
  }
  const int half = first + (end - first) / 2;
  // Both merges have to keep their places, before the first row and between the halves, so that
  // each half meets dictionaries that have just gained unused values. The numbering continues from
  // one to the other: k is 0 to 1499 here and 1500 to 1599 in the second.
  MergeUnused(*table, 0, kUnusedBefore);
  for (int r = first; r < half; ++r) table->Insert(RowOf(r));
  MergeUnused(*table, kUnusedBefore, kUnusedAfter);
  for (int r = half; r < end; ++r) table->Insert(RowOf(r));
  return key_gaps::RebuildFromPersistentStreams(*table);
}

// Build applies this to id, and its own test (first + r) % 7 != 3 has to describe the same rows:
// ids 3, 10, 17 and so on are deleted.
Expression Modulo7Is3() {
  ExpressionList mod;
  mod.push_back(ArgumentExpr(0));
  mod.push_back(LiteralExpr(Make([](Object& o) { o.SetInt64(7); })));
  ExpressionList eq;
  eq.push_back(CompositeExpr(6, std::move(mod)));
  eq.push_back(LiteralExpr(Make([](Object& o) { o.SetInt64(3); })));
  return CompositeExpr(7, std::move(eq));
}

// Build passes -1, which no row number from 0 up is below, so the deletion runs and removes
// nothing.
Expression Below(std::int64_t bound) {
  ExpressionList less;
  less.push_back(ArgumentExpr(0));
  less.push_back(LiteralExpr(Make([&](Object& o) { o.SetInt64(bound); })));
  return CompositeExpr(13, std::move(less));
}

// The dimension of the join: keys 0 to 3 of g (not 4), 7 and 8 (no row's)
// and those of the one-row partitions of rows [first, end), each with a
// text.
std::shared_ptr<NormalRelation> Dimension(int first, int end) {
  ColumnDefinitions columns;
  columns.emplace_back(String("k"), 1, String("dim"));
  columns.emplace_back(String("name"), 0, String("dim"));
  auto dimension = std::make_shared<NormalRelation>(Definition(String("dim"), String("dim"), std::move(columns)));
  const auto add = [&](std::int64_t key) {
    qor::vector<Object> row;
    row.push_back(Make([&](Object& o) { o.SetInt64(key); }));
    row.push_back(Make([&](Object& o) { o.SetString(String(("n" + std::to_string(key)).c_str())); }));
    dimension->Insert(row);
  };
  for (int r = end - 1; r >= first; --r) {
    // Added from the last row down, so the keys do not follow the order of the fact rows. A key
    // can lack its row: row 400 has a null g because 400 % 9 = 4, yet 1400 is added.
    if (r % 50 == 0) add(1000 + r);
  }
  for (const std::int64_t key : {3, 1, 7, 0, 2, 8}) add(key);
  return dimension;
}

}  // namespace

std::int32_t ColumnType(std::uint16_t c) { return kTypes[c]; }

Definition TableDefinition(const char* name) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    columns.emplace_back(String(kNames[c]), String(kNames[c]), kTypes[c], 0, -1, c == kId, false, String(), String(),
                         String(name));
  }
  return Definition(String(name), String(name), std::move(columns));
}

Object Cell(int r, std::uint16_t c) {
  if (c == kId) return Make([&](Object& o) { o.SetInt64(r); });
  if (r % 9 == 4) return Object();
  if (c == kG) {
    if (r % 50 == 0) return Make([&](Object& o) { o.SetInt64(1000 + r); });
    return r % 23 == 7 ? Object() : Make([&](Object& o) { o.SetInt64((r * 7) % 5); });
  }
  // Each column its own null pattern and its own walk over its pool.
  if ((r + 3 * c) % 31 == 0) return Object();
  // For r = 10 and c = 2 this is (50 + 2) % 97 = 52, which picks entry 4 in a pool of eight. The r
  // / 4 term shifts the walk at every fourth row.
  return Value(c, (r * (2 * c + 1) + r / 4) % 97);
}

Definition DefinitionOf(const Relation& relation, const char* name, const ColumnDefinitions& extra) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
    columns.emplace_back(String(("c" + std::to_string(c)).c_str()), relation.GetDataType(c), String(name));
  }
  for (const ColumnDefinition& column : extra) columns.push_back(column);
  return Definition(String(name), String(name), std::move(columns));
}

Context WithThreads(std::uint32_t threads) {
  ContextParam param;
  param.SetNumThreads(threads);
  return Context(param);
}

std::string State::Name() const {
  // Indexed by the enumerators' values, so these two lists have to follow the order of Layout and
  // Visibility.
  static const char* const kLayouts[] = {"dense", "gapped", "bulk"};
  static const char* const kVisibilities[] = {"every row", "short bitmap all set", "short bitmap some clear",
                                              "selection", "inner join",           "full join"};
  return std::string(kLayouts[static_cast<int>(layout)]) + ", " + kVisibilities[static_cast<int>(visibility)];
}

std::vector<State> States() {
  std::vector<State> out;
  for (const Visibility v : {Visibility::kAll, Visibility::kShortAllSet, Visibility::kShortSomeClear,
                             Visibility::kSelection, Visibility::kJoined, Visibility::kFullJoin}) {
    out.push_back({Layout::kDense, v});
  }
  for (const Layout layout : {Layout::kGapped, Layout::kBulk}) {
    out.push_back({layout, Visibility::kAll});
    out.push_back({layout, Visibility::kShortSomeClear});
  }
  return out;
}

Built Build(const Context& ctx, const State& state, int rows, int first) {
  Built built;
  const bool short_bitmap =
      state.visibility == Visibility::kShortAllSet || state.visibility == Visibility::kShortSomeClear;
  // A bitmap that ends 36 bits into a word, before the last rows.
  const int head = short_bitmap ? std::max(1, std::min(rows - 1, rows / 2 / 64 * 64 + 36)) : rows;
  // For 1000 rows head is 500 / 64 * 64 + 36 = 484. For 20 rows the 36 is limited to 19, which
  // leaves one row past the bitmap.
  built.table = LaidOut(ctx, state.layout, first, first + head);
  if (short_bitmap) {
    const bool some = state.visibility == Visibility::kShortSomeClear;
    // Has to come before the remaining rows are inserted, or the bitmap would cover them too.
    Deletion(ctx, built.table, {}, some ? Modulo7Is3() : Below(-1), {kId});
    for (int r = head; r < rows; ++r) built.table->Insert(RowOf(first + r));
    // Stops at head: the rows past the end of the bitmap count as hidden, even when its bits are
    // all set.
    for (int r = 0; r < head; ++r) {
      if (!some || (first + r) % 7 != 3) built.visible.push_back(r);
    }
    built.relation = built.table;
    return built;
  }
  if (state.visibility == Visibility::kSelection) {
    // Every third row hidden, and the rows past the bitmap's last 37.
    const std::uint64_t size = rows > 37 ? static_cast<std::uint64_t>(rows - 37) : 0;
    auto bitmap = std::make_shared<BaseDynamicBitmap>(size, false);
    for (std::uint64_t r = 0; r < size; ++r) {
      // Counts positions, not row numbers as the deletion does. 100 rows give 63 bits, of which 42
      // are set.
      if (r % 3 != 1) {
        bitmap->set(r);
        built.visible.push_back(static_cast<int>(r));
      }
    }
    built.relation = std::make_shared<SelectedRelation>(built.table, std::move(bitmap));
    return built;
  }
  if (state.visibility == Visibility::kJoined) {
    built.relation = SmallJoin(built.table, kG, Dimension(first, first + rows), 0, 0);
    for (int r = 0; r < rows; ++r) {
      // A row survives the inner join if its g has a key in the dimension: 0 to 3 and the one-row
      // keys do, null and 4 do not.
      const Object g = Cell(first + r, kG);
      if (!g.IsNull() && g.GetInt64() != 4) built.visible.push_back(r);
    }
    return built;
  }
  if (state.visibility == Visibility::kFullJoin) {
    // One iteration of the fact rows, then the delta rows: all visible.
    built.relation = SmallJoin(built.table, kG, Dimension(first, first + rows), 0, 3);
    // The count comes from the relation, since unmatched dimension keys such as 7 and 8 add rows
    // beyond the fact rows.
    for (std::uint64_t r = 0; r < built.relation->GetNumAllocatedRows(); ++r)
      built.visible.push_back(static_cast<int>(r));
    return built;
  }
  for (int r = 0; r < rows; ++r) built.visible.push_back(r);
  built.relation = built.table;
  return built;
}

}  // namespace tv_test::edges
