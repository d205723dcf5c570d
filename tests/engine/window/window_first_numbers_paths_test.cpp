// The first rows of each partition read straight from the node ids of the
// partition and order columns give what the whole order gives, over the
// tables of key_gap_tables.h (dense keys, keys with gaps, keys in value
// order) with columns of every type as partition and order items (texts,
// decimals and doubles ranked through their dictionaries, nulls first and
// last, ties), hidden rows, both sort modes, one and eight threads, and
// enough rows for several ranges to merge their partitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/bulk_insert.h"
#include "engine/exec/fetch_result.h"
#include "engine/expr/projection_selection.h"
#include "engine/sort/order_by.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_first_numbers.h"
#include "engine/window/window_order.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Context;
using engine::ContextParam;
using engine::Expression;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
namespace gaps = key_gaps;

enum : std::uint16_t { kId, kI, kI2, kD, kS, kDec, kDt, kTm, kTs, kIv };

// Rows of key_gap_tables.h numbered (7919 r) mod distinct: each of them
// many times. kind 0 dense, 1 gapped, 2 bulk-inserted (keys in value
// order).
std::shared_ptr<const Relation> Table(const Context& ctx, int kind, int rows, int distinct) {
  std::vector<int> numbers;
  for (int r = 0; r < rows; ++r) numbers.push_back(static_cast<int>((std::int64_t{r} * 7919) % distinct));
  if (kind != 2) {
    return gaps::BuildTable(ctx, gaps::TableDefinition(), numbers, kind == 0 ? gaps::Layout::kDense : gaps::Layout::kGapped);
  }
  std::int32_t types[gaps::kColumns];
  for (std::uint16_t c = 0; c < gaps::kColumns; ++c) types[c] = gaps::ColumnType(c);
  engine::FetchResult result(gaps::kColumns, types);
  result.ResizeRows(numbers.size());
  for (std::size_t r = 0; r < numbers.size(); ++r) {
    for (std::uint16_t c = 0; c < gaps::kColumns; ++c) gaps::SetCell(result, r, c, gaps::Cell(numbers[r], c));
  }
  auto table = std::make_shared<NormalRelation>(gaps::TableDefinition());
  engine::BulkInsert(ctx, result, table.get());
  return table;
}

struct Item {
  std::uint16_t column;
  std::int32_t direction;
};

struct Layout {
  std::vector<Item> partition;
  std::vector<Item> order;
};

// The visible rows, each with its position.
std::string Text(const Relation& relation) {
  std::vector<std::uint64_t> rows(engine::CountRows(relation, 1));
  relation.BlockReadRowID(0, relation.GetNumAllocatedRows(), rows.data());
  std::string out;
  for (const std::uint64_t r : rows) {
    Values row;
    for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
      row.push_back(engine::GetValue(qor::allocator<void>(), relation, c, r));
    }
    out += std::to_string(r) + ":" + Show(row) + ";";
  }
  return out;
}

// Compares, for each layout, numbering and bound, the Selection through
// the first rows with the Selection over the whole result; returns how
// many of them the first rows served.
int ExpectSameRows(const Context& ctx, const std::shared_ptr<const Relation>& table, const std::vector<Layout>& layouts,
                   const std::string& where) {
  int served = 0;
  for (const Layout& layout : layouts) {
    OrderParams items;
    qor::vector<std::uint16_t> partition;
    OrderParams order;
    for (const Item& item : layout.partition) {
      items.push_back({item.column, 0, item.direction});
      partition.push_back(item.column);
    }
    for (const Item& item : layout.order) {
      items.push_back({item.column, 0, item.direction});
      order.push_back({item.column, 0, item.direction});
    }
    for (const std::uint8_t func : {14, 15, 16}) {
      const qor::vector<WindowAggParam> params{WindowAggParam(ColumnDefinitionBuilder().DataType(1).Build(),
                                                              engine::kNoArgument, engine::kNoArgument,
                                                              engine::kNoArgument, func, 0, false, Object(), partition,
                                                              order)};
      const auto n = Arg(0);
      const std::vector<std::pair<const char*, Expression>> predicates = {
          {"n <= 1", Op(16, {n, Lit(Int(1))})},
          {"n <= 3", Op(16, {n, Lit(Int(3))})},
          {"n = 2", Op(7, {n, Lit(Int(2))})},
      };
      for (const auto& [text, predicate] : predicates) {
        const std::string what = where + ", layout " + std::to_string(&layout - layouts.data()) + ", function " +
                                 std::to_string(func) + ", " + text;
        SCOPED_TRACE(what);
        const std::uint16_t column = gaps::kColumns;
        engine::EnableFirstNumbers(false);
        const auto whole = engine::WindowOrder(ctx, engine::OrderBy(ctx, table, items), params);
        const auto expected = engine::Selection(ctx, whole, {}, predicate, {column});
        engine::EnableFirstNumbers(true);
        const auto numbered = engine::WindowOrder(ctx, engine::OrderBy(ctx, table, items), params);
        const auto selected = engine::SelectFirstNumbers(ctx, numbered, {}, predicate, {column});
        if (selected == nullptr) continue;
        ++served;
        EXPECT_EQ(Text(*selected), Text(*expected));
        EXPECT_EQ(engine::CountRows(*selected, 1), engine::CountRows(*expected, 1));
      }
    }
  }
  return served;
}

const std::vector<Layout> kLayouts = {
    {{{kI, 0}}, {{kS, 1}}},                     // integers by texts, both nullable
    {{{kS, 1}}, {{kDt, 0}, {kId, 1}}},          // texts by dates, then a unique column
    {{{kI, 0}, {kI2, 1}}, {{kDec, 1}}},         // two partition columns by decimals
    {{{kDt, 1}}, {{kI2, 1}}},                   // dates by integers
    {{}, {{kIv, 0}}},                           // no partition
    {{{kTm, 0}}, {{kD, 1}}},                    // times by doubles
    {{{kTs, 0}, {kS, 0}, {kI, 1}}, {{kI2, 0}}}, // three partition columns
};

void ExpectSameRowsOverEveryKeyLayout(std::uint32_t threads) {
  for (const std::uint8_t mode : {0, 1}) {
    ContextParam param;
    param.SetNumThreads(threads);
    param.SetSortMode(mode);
    const Context ctx(param);
    for (const int kind : {0, 1, 2}) {
      const auto table = Table(ctx, kind, 3000, 600);
      const std::string where =
          "kind " + std::to_string(kind) + ", threads " + std::to_string(threads) + ", mode " + std::to_string(mode);
      int served = ExpectSameRows(ctx, table, kLayouts, where);
      // Hidden rows: those with i2 = 3 or null.
      const auto shown = engine::Selection(ctx, table, {}, Op(10, {Arg(0), Lit(Int(3))}), {kI2});
      served += ExpectSameRows(ctx, shown, kLayouts, where + ", hidden rows");
      EXPECT_GT(served, 40) << where;
    }
  }
}

TEST(WindowFirstNumberPaths, GiveTheWholeOrdersRowsOverEveryKeyLayoutOnOneThread) {
  ExpectSameRowsOverEveryKeyLayout(1);
}

TEST(WindowFirstNumberPaths, GiveTheWholeOrdersRowsOverEveryKeyLayoutOnEightThreads) {
  ExpectSameRowsOverEveryKeyLayout(8);
}

// Above 2^16 rows the pass splits the rows into ranges, whose partitions
// and best rows merge.
void ExpectRangesToMerge(int kind) {
  ContextParam param;
  param.SetNumThreads(8);
  const Context ctx(param);
  const auto table = Table(ctx, kind, 70000, 600);
  const int served = ExpectSameRows(ctx, table, {kLayouts[0], kLayouts[3]}, "kind " + std::to_string(kind));
  EXPECT_GT(served, 5);
}

TEST(WindowFirstNumberPaths, RangesMergeTheirPartitionsOverGappedKeys) { ExpectRangesToMerge(1); }

TEST(WindowFirstNumberPaths, RangesMergeTheirPartitionsOverKeysInValueOrder) { ExpectRangesToMerge(2); }

}  // namespace
}  // namespace tv_test
