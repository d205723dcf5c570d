// The paths over whole columns of node ids (results of node ids, shared
// converted values, sums straight from node ids, the passes over the whole
// input, partitions and peer groups from the order's ranks) against the
// row-by-row paths (whose partitions and peer groups come from the node
// ids): WindowOrder over an ORDER BY of a table whose dictionaries have key
// gaps, of the same table loaded row by row, and of it bulk-inserted (keys
// in value order), on one thread over one range of positions and on eight
// over several, gives every column the row-by-row paths give, also with the
// sums' arguments read from their row-order copies; a result of node ids
// refers to its argument's dictionary.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/bulk_insert.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/exec/fetch_result.h"
#include "engine/sort/order_by.h"
#include "engine/storage/extended_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_inputs.h"
#include "engine/window/window_order.h"
#include "engine/window/window_result.h"
#include "tests/doubles/edge_tables.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using edges::WithThreads;
using engine::Context;
namespace gaps = key_gaps;

// t's columns (key_gap_tables.h).
enum : std::uint16_t { kId, kI, kI2, kD, kS, kDec, kDt, kTm, kTs, kIv };

struct WindowLayout {
  std::vector<std::uint16_t> partition;
  std::vector<std::uint16_t> order;
};

// Functions of every path, over arguments of several types.
std::vector<ParamSpec> Specs(const WindowLayout& layout) {
  std::vector<ParamSpec> out;
  const auto add = [&](ParamSpec s) {
    s.partition = layout.partition;
    s.order = layout.order;
    out.push_back(std::move(s));
  };
  add({0, 1, kI});                  // Sum straight from node ids
  add({0, 1, kId});                 // of a column of as many values as rows
  add({0, 2, kD});                  // shared doubles
  add({0, 2, kI});                  // integers converted once
  add({0, 7, kIv});                 // shared intervals
  add({0, 3, kDec});                // shared decimals
  add({0, 1, kI2, {}, {}, 2});      // Sum DISTINCT
  add({5, 1, kI});                  // Avg
  add({8, 2, kD});                  // VarPop
  add({1, 1, kS});                  // Count
  add({1, 1, kS, {}, {}, 2});       // shared texts
  add({1, 1, kDec, {}, {}, 2});     // shared decimals
  add({5, 3, kDec});                // Avg of shared decimals
  for (const std::uint8_t f : {2, 3}) {
    add({f, 0, kS});
    add({f, 2, kD});
    add({f, 3, kDec});
    add({f, 4, kDt});
  }
  add({4, 6, kTs});  // First
  for (const std::uint8_t f : {14, 15, 16}) add({f, 1});
  add({17, 3});
  add({19, 3});
  add({18, 1, engine::kNoArgument, {}, {}, 0, false, Int(3)});
  for (const bool ignore : {false, true}) {
    add({20, 0, kS, {}, {}, 0, ignore});
    add({21, 5, kTm, {}, {}, 0, ignore});
    add({22, 7, kIv, {}, {}, 0, ignore, Int(2)});
    for (const std::uint8_t f : {23, 24}) {
      add({f, 0, kS, {}, {}, 0, ignore});
      add({f, 1, kI, {}, {}, 0, ignore});
      add({f, 2, kI, {}, {}, 0, ignore});  // converted, row by row
      add({f, 2, kDec, {}, {}, 0, ignore});  // shared decimals, converted
    }
  }
  if (!layout.order.empty()) add({13, gaps::ColumnType(layout.order[0]), engine::kNoArgument, {}, {}, 0, false, Dbl(0.5)});
  return out;
}

// The window columns of WindowOrder over the table ordered by the layout's
// columns (then id), with the whole-column paths on or off.
std::shared_ptr<const Relation> Windows(const Context& ctx, const std::shared_ptr<const Relation>& table,
                                        const WindowLayout& layout, const engine::WindowAggParams& params, bool whole,
                                        std::string* error = nullptr) {
  OrderParams items;
  for (const std::uint16_t c : layout.partition) items.push_back(OrderParam{c, 0, 0});
  for (const std::uint16_t c : layout.order) items.push_back(OrderParam{c, 0, 0});
  items.push_back(OrderParam{kId, 0, 0});
  const std::shared_ptr<const Relation> ordered = engine::OrderBy(ctx, table, items);
  engine::window_agg::EnableWholeColumnPaths(whole);
  std::shared_ptr<const Relation> result;
  const CaughtError e = Catch([&] { result = engine::WindowOrder(ctx, ordered, params); });
  engine::window_agg::EnableWholeColumnPaths(true);
  if (error != nullptr) {
    *error = e.raised ? e.text : "";
  } else {
    EXPECT_FALSE(e.raised) << e.text;
  }
  return result;
}

// The result columns of a WindowOrder, in descriptor order, each the
// one-column relation that the chain of extended relations holds.
std::vector<std::shared_ptr<const Relation>> ResultColumns(const std::shared_ptr<const Relation>& windows,
                                                           std::size_t count) {
  std::vector<std::shared_ptr<const Relation>> columns(count);
  std::shared_ptr<const Relation> link = windows;
  for (std::size_t i = count; i-- > 0;) {
    const auto& extended = dynamic_cast<const engine::ExtendedRelation&>(*link);
    columns[i] = extended.GetExtension();
    link = extended.GetBase();
  }
  return columns;
}

// The rows bulk-inserted into an empty table: its dictionaries' keys
// ascend with their values (KeysInValueOrder).
std::shared_ptr<const Relation> BulkInserted(const Context& ctx, const std::vector<int>& rows) {
  std::int32_t types[gaps::kColumns];
  for (std::uint16_t c = 0; c < gaps::kColumns; ++c) types[c] = gaps::ColumnType(c);
  engine::FetchResult result(gaps::kColumns, types);
  result.ResizeRows(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::uint16_t c = 0; c < gaps::kColumns; ++c) gaps::SetCell(result, r, c, gaps::Cell(rows[r], c));
  }
  auto table = std::make_shared<engine::NormalRelation>(gaps::TableDefinition());
  engine::BulkInsert(ctx, result, table.get());
  return table;
}

// The tables hold the rows of key_gap_tables.h numbered (7919 r) mod
// distinct for r below rows (distinct below rows: each of them many times);
// kinds 0 dense, 1 gapped, 2 bulk-inserted, 3 far pages (keys sparse, so
// that no form by key is made).
// numbering: RowNumber, Rank and DenseRank alone.
void ExpectSamePaths(std::uint32_t threads, int rows, const std::vector<WindowLayout>& layouts,
                     const std::vector<int>& kinds = {0, 1, 2}, int distinct = 0, bool numbering = false) {
  const Context ctx = WithThreads(threads);
  std::vector<int> numbers;
  for (int r = 0; r < rows; ++r) numbers.push_back(static_cast<int>((std::int64_t{r} * 7919) % (distinct > 0 ? distinct : rows)));
  for (const int kind : kinds) {
    const std::shared_ptr<const Relation> table =
        kind == 2 ? BulkInserted(ctx, numbers)
                  : gaps::BuildTable(ctx, gaps::TableDefinition(), numbers,
                                     kind == 0   ? gaps::Layout::kDense
                                     : kind == 1 ? gaps::Layout::kGapped
                                                 : gaps::Layout::kFarPages);
    const char* const kKinds[] = {" dense", " gapped", " bulk", " far pages"};
    for (const WindowLayout& layout : layouts) {
      engine::WindowAggParams params;
      // A running sum of intervals leaves the interval range over a long
      // partition: it is evaluated alone, both paths giving one outcome.
      engine::WindowAggParams intervals;
      for (const ParamSpec& spec : Specs(layout)) {
        if (numbering && !(spec.func >= 14 && spec.func <= 16)) continue;
        (spec.func == 0 && spec.result_type == 7 ? intervals : params).push_back(MakeParam(spec));
      }
      // The whole-column paths with every sum's argument read from its
      // row-order copy, as a large column's would be.
      const auto copied = [&](const engine::WindowAggParams& descriptors, std::string* error) {
        const engine::ScopedRowOrderEverywhere everywhere;
        auto result = Windows(ctx, table, layout, descriptors, true, error);
        if (!numbering) {
          EXPECT_GT(engine::RowOrderValues::LiveBytes(), 0u) << kKinds[kind];
        }
        return result;
      };
      if (!intervals.empty()) {
        std::string whole_error, by_rows_error, copied_error;
        const auto whole = Windows(ctx, table, layout, intervals, true, &whole_error);
        const auto by_rows = Windows(ctx, table, layout, intervals, false, &by_rows_error);
        const auto from_copies = copied(intervals, &copied_error);
        EXPECT_EQ(whole_error, by_rows_error) << kKinds[kind];
        EXPECT_EQ(copied_error, by_rows_error) << kKinds[kind];
        for (const auto& other : {whole, from_copies}) {
          if (other && by_rows) {
            ExpectValues(CellsOf(*ResultColumns(other, 1)[0], 0), CellsOf(*ResultColumns(by_rows, 1)[0], 0), false,
                         std::string("interval Sum") + kKinds[kind]);
          }
        }
      }
      const auto whole = Windows(ctx, table, layout, params, true);
      const auto by_rows = Windows(ctx, table, layout, params, false);
      const auto from_copies = copied(params, nullptr);
      ASSERT_TRUE(whole && by_rows && from_copies);
      const auto whole_columns = ResultColumns(whole, params.size());
      const auto by_rows_columns = ResultColumns(by_rows, params.size());
      const auto copied_columns = ResultColumns(from_copies, params.size());
      for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string what = std::string(engine::kWindowFunctionNames[params[i].func_type]) + " #" +
                                 std::to_string(i) + kKinds[kind] + " threads " + std::to_string(threads);
        ExpectValues(CellsOf(*whole_columns[i], 0), CellsOf(*by_rows_columns[i], 0), false, what);
        ExpectValues(CellsOf(*copied_columns[i], 0), CellsOf(*by_rows_columns[i], 0), false, what + " copies");
        const std::uint8_t f = params[i].func_type;
        const bool copies = (f >= 2 && f <= 4) || (f >= 20 && f <= 24);
        if (copies && params[i].result_column.GetDataType() == gaps::ColumnType(params[i].arg1_column)) {
          EXPECT_EQ(engine::GetDictionary(*whole_columns[i], 0), engine::GetDictionary(*table, params[i].arg1_column))
              << what;
        }
      }
    }
  }
}

TEST(WindowPaths, WholeColumnPathsGiveTheRowByRowColumnsOnOneRange) {
  ExpectSamePaths(1, 4000,
                  {{{kS}, {kI}}, {{kI, kS}, {kD}}, {{}, {kI2}}, {{kDt}, {}}, {{}, {}}, {{kI2}, {kS, kDt}}},
                  {0, 1, 2, 3});
}

// Above 2^16 rows (within the default "MaxSortTuple") the passes and the
// walks cut the positions into ranges that start inside partitions and
// peer groups.
// One test per layout and table kind, so that the paths run side by side.
TEST(WindowPaths, WholeColumnPathsGiveTheRowByRowColumnsOverSeveralRangesPartitionedGapped) {
  ExpectSamePaths(8, 70000, {{{kS}, {kI}}}, {1});
}

TEST(WindowPaths, WholeColumnPathsGiveTheRowByRowColumnsOverSeveralRangesPartitionedBulk) {
  ExpectSamePaths(8, 70000, {{{kS}, {kI}}}, {2});
}

TEST(WindowPaths, WholeColumnPathsGiveTheRowByRowColumnsOverSeveralRangesOrderedGapped) {
  ExpectSamePaths(8, 70000, {{{}, {kI2}}}, {1});
}

TEST(WindowPaths, WholeColumnPathsGiveTheRowByRowColumnsOverSeveralRangesOrderedBulk) {
  ExpectSamePaths(8, 70000, {{{}, {kI2}}}, {2});
}

// Ranges that lie inside one partition, or one peer group, from end to
// end carry its state on from the ranges before: 270,000 rows in 3 peer
// groups and in 23.
TEST(WindowPaths, RangesWithinOnePartitionCarryItsNumbersOn) {
  StubSystemProperty settings;
  settings.values["MaxSortTuple"] = "1000000";
  StubSystemProperty::Installed installed(&settings);
  ExpectSamePaths(8, 270000, {{{}, {kI2}}}, {2}, 3, true);
  ExpectSamePaths(8, 270000, {{{}, {kI2}}}, {2}, 0, true);
}

// A running Decimal Sum over a dictionary with an integer form adds the
// forms in 128 bits: at the int64 edge of the form and at 18 fraction
// digits its totals (beyond int64 too), with ties, nulls and a partition of
// null rows alone, are those of the walk by values and of a model adding
// Decimals, on one thread and on eight, by node id and from the row-order
// copy of the forms.
TEST(WindowPaths, RunningDecimalSumsOfIntegerFormsAreTheWalksTotals) {
  const std::vector<std::vector<const char*>> tables = {
      {"92233720368547758.07", "-92233720368547758.07", "0.01", "92233720368547758.07", "-0.99"},
      {"0.000000000000000001", "-1", "9.223372036854775807", "-0.5"},
      {"21474836.47", "-21474836.47", "0.01", "-0.5"},  // forms that fit int32
      {"1e-30", "2.5"},  // no integer form: both walk by values
  };
  for (const auto& texts : tables) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const Context ctx = WithThreads(threads);
      Values ids, ks, vs, ms;
      const int rows = 300;
      for (int r = 0; r < rows; ++r) {
        ids.push_back(Int(r));
        ks.push_back(Int(r % 3));
        vs.push_back(Int((r * 7) % 11));  // ties within each partition
        // Partition 2 holds nulls only.
        ms.push_back(r % 3 == 2 || r % 17 == 5 ? Object() : Dec(texts[static_cast<std::size_t>(r) % texts.size()]));
      }
      const auto table = ColumnsOf({1, 1, 1, 3}, {ids, ks, vs, ms});
      const WindowLayout layout{{1}, {2}};
      engine::WindowAggParams params;
      params.push_back(MakeParam({0, 3, 3, layout.partition, layout.order}));
      const auto whole = Windows(ctx, table, layout, params, true);
      const auto by_rows = Windows(ctx, table, layout, params, false);
      std::shared_ptr<const Relation> from_copies;
      {
        const engine::ScopedRowOrderEverywhere everywhere;
        from_copies = Windows(ctx, table, layout, params, true);
      }
      ASSERT_TRUE(whole && by_rows && from_copies);
      const Values got = CellsOf(*ResultColumns(whole, 1)[0], 0);
      ExpectValues(got, CellsOf(*ResultColumns(by_rows, 1)[0], 0), false, texts[0]);
      ExpectValues(CellsOf(*ResultColumns(from_copies, 1)[0], 0), got, false, std::string(texts[0]) + " copies");
      // The model: per row, the Decimal total of its partition's rows up to
      // its last peer, null while none of them holds a value.
      const Values ordered_k = CellsOf(*whole, 1), ordered_v = CellsOf(*whole, 2), ordered_m = CellsOf(*whole, 3);
      Values want;
      for (std::size_t i = 0; i < ordered_k.size(); ++i) {
        Decimal total(std::int64_t{0});
        bool any = false;
        for (std::size_t j = 0; j < ordered_k.size(); ++j) {
          if (ordered_k[j].GetInt64() != ordered_k[i].GetInt64() || ordered_v[j].GetInt64() > ordered_v[i].GetInt64() ||
              !ordered_m[j].HasValue()) {
            continue;
          }
          total += ordered_m[j].GetDecimal();
          any = true;
        }
        Object o;
        if (any) o.SetDecimal(total);
        want.push_back(o);
      }
      ExpectValues(got, want, false, std::string(texts[0]) + " model");
    }
  }
}

// A cursor keeps runs of equal rows; rewound into them, it appends anew
// from there, and it writes its rows one by one once its runs grow short.
TEST(WindowPaths, KeptRunsRewoundAndWrittenOut) {
  const Context ctx;
  const auto run = [&](const std::function<void(engine::window_agg::ResultCursor&)>& put, std::uint64_t rows) {
    engine::window_agg::ResultColumn column(ctx, ColumnDefinitionBuilder().DataType(1).Build(), rows);
    {
      engine::window_agg::ResultCursor cursor(column, 0);
      put(cursor);
      cursor.Close();
    }
    return CellsOf(*column.Finish(ctx), 0);
  };
  const Values rewound = run(
      [](engine::window_agg::ResultCursor& c) {
        c.PutInt64(5, 10);
        c.PutInt64(6, 10);
        c.PutInt64(8, 3);
        c.Rewind(15);
        c.PutInt64(7, 5);
      },
      20);
  Values expected(10, Int(5));
  expected.insert(expected.end(), 5, Int(6));
  expected.insert(expected.end(), 5, Int(7));
  ExpectValues(rewound, expected, false, "rewound");
  // 300 runs of one row and then of two: written out row by row.
  const Values short_runs = run(
      [](engine::window_agg::ResultCursor& c) {
        for (std::int64_t v = 0; v < 300; ++v) c.PutInt64(v, 1);
        for (std::int64_t v = 0; v < 300; ++v) c.PutInt64(v, 2);
      },
      900);
  expected.clear();
  for (std::int64_t v = 0; v < 300; ++v) expected.push_back(Int(v));
  for (std::int64_t v = 0; v < 300; ++v) expected.insert(expected.end(), 2, Int(v));
  ExpectValues(short_runs, expected, false, "short runs");
}

// Text and Decimal result rows go to the dictionary one per run of equal
// rows: runs broken by nulls and by the ranges Finish cuts, values that
// come back after other values, every row distinct (with and without nulls)
// and one value throughout read back row by row, each distinct value under
// one key, on one thread and on eight.
TEST(WindowPaths, TextAndDecimalResultsLoadEachRunOfEqualRowsOnce) {
  constexpr std::uint64_t kRows = 70000;
  struct Case {
    const char* name;
    std::function<int(std::uint64_t)> value;  // -1: null
  };
  const std::vector<Case> cases = {
      {"runs", [](std::uint64_t r) { return r % 7 == 3 ? -1 : static_cast<int>(r / 3 % 50); }},
      {"distinct", [](std::uint64_t r) { return static_cast<int>(r); }},
      {"distinct with nulls", [](std::uint64_t r) { return r % 1000 == 999 ? -1 : static_cast<int>(r); }},
      {"one value", [](std::uint64_t) { return 7; }},
  };
  for (const int type : {0, 3}) {
    const auto object_of = [type](int v) {
      if (v < 0) return Object();
      return type == 0 ? Text(("t" + std::to_string(v)).c_str()) : Dec((std::to_string(v) + ".25").c_str());
    };
    for (const Case& c : cases) {
      for (const std::uint32_t threads : {1u, 8u}) {
        const Context ctx = WithThreads(threads);
        engine::window_agg::ResultColumn column(ctx, ColumnDefinitionBuilder().DataType(type).Build(), kRows);
        Values want;
        std::set<int> distinct;
        {
          engine::window_agg::ResultCursor cursor(column, 0);
          for (std::uint64_t r = 0; r < kRows; ++r) {
            const int v = c.value(r);
            want.push_back(object_of(v));
            if (v >= 0) distinct.insert(v);
            cursor.Put(want.back(), 1);
          }
          cursor.Close();
        }
        const std::unique_ptr<NormalRelation> result = column.Finish(ctx);
        const std::string what = std::string(c.name) + " type " + std::to_string(type) + " threads " +
                                 std::to_string(threads);
        ExpectValues(CellsOf(*result, 0), want, false, what);
        EXPECT_EQ(result->GetNumKeys(0), distinct.size()) << what;
      }
    }
  }
}

}  // namespace
}  // namespace tv_test
