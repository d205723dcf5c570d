// Window descriptors (equality, stream form and its checks), the window
// ordering driver over real window functions (chaining, the columns read,
// hidden rows) and the checks of the extended and ordered relations.
#include "engine/window/window_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/exec/context.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::WindowAggParam;

// Sets the fields that the equality test changes one at a time, so a new field needs a value here
// that its change can differ from. The partition columns are {1, 0} rather than ascending, which
// lets a reordered list be told apart from the same list.
WindowAggParam Sample() {
  Object parameter;
  parameter.SetInt64(3);
  return WindowAggParam(qor::zo::engine::ColumnDefinition(String("rank"), 1), 2, 0xFFFF, 0xFFFF, 15, 0, true,
                        std::move(parameter), qor::vector<std::uint16_t>{1, 0}, Items({{2, 1}, {3, 0}}));
}

// The bytes Save writes, copied out of the stream so that the tests below can measure, cut and
// forge them.
std::string Image(const WindowAggParam& param) {
  qor::zo::MemoryStream stream;
  qor::zo::serialization::Save(param, &stream);
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

// Loads from a stream over a copy of the bytes and drops the loaded descriptor: callers look only
// at the error that was caught.
CaughtError LoadImage(const std::string& image) {
  qor::zo::MemoryStream stream{qor::basic_string<char>(image.data(), image.size())};
  return Catch([&] { qor::zo::serialization::Load<WindowAggParam>(&stream); });
}

TEST(WindowAggParam, EveryFieldTakesPartInEquality) {
  const WindowAggParam base = Sample();
  // Each entry changes one field of a Sample. {0, 1} against {1, 0} shows that the order of
  // partition columns counts; clear and pop_back show that a shorter list differs even where the
  // remaining items agree.
  const std::vector<std::function<void(WindowAggParam&)>> changes = {
      [](WindowAggParam& p) { p.result_column = engine::ColumnDefinition(String("other"), 1); },
      [](WindowAggParam& p) { p.arg1_column = 3; },
      [](WindowAggParam& p) { p.arg2_column = 1; },
      [](WindowAggParam& p) { p.arg3_column = 1; },
      [](WindowAggParam& p) { p.func_type = 16; },
      [](WindowAggParam& p) { p.agg_kind = 2; },
      [](WindowAggParam& p) { p.ignore_nulls = false; },
      [](WindowAggParam& p) { p.parameter = Object(); },
      [](WindowAggParam& p) { p.partition_columns = {0, 1}; },
      [](WindowAggParam& p) { p.partition_columns.clear(); },
      [](WindowAggParam& p) { p.order_params = Items({{2, 0}, {3, 0}}); },
      [](WindowAggParam& p) { p.order_params.pop_back(); },
  };
  // Two separately built samples must be equal first, otherwise the inequalities below would prove
  // nothing about the changed field.
  EXPECT_EQ(Sample(), base);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    WindowAggParam changed = Sample();
    changes[i](changed);
    // The printed number is the position in the changes list, which names the field that equality
    // missed.
    EXPECT_NE(changed, base) << i;
  }
  const WindowAggParam empty;
  EXPECT_EQ(empty.arg1_column, engine::kNoArgument);
  EXPECT_EQ(empty.arg3_column, engine::kNoArgument);
  EXPECT_TRUE(empty.parameter.IsNull());
  EXPECT_EQ(empty, WindowAggParam());
}

TEST(WindowAggParam, StreamFormRoundTripsAndItsLoaderChecksWhatItReads) {
  const std::string image = Image(Sample());
  qor::zo::MemoryStream stream{qor::basic_string<char>(image.data(), image.size())};
  EXPECT_EQ(qor::zo::serialization::Load<WindowAggParam>(&stream), Sample());
  // The tail: 2 partition columns, 2 items of 8 bytes each.
  const std::string tail = image.substr(image.size() - (8 + 4 + 8 + 16));
  // The offsets follow the layout: an 8-byte count at 0, two 2-byte columns at 8, the second count
  // at 12 and the first item at 20. Reading the count in its first byte relies on the low byte
  // being written first.
  EXPECT_EQ(tail[0], 2);
  EXPECT_EQ(tail[12], 2);
  EXPECT_EQ(tail[20], 2);
  EXPECT_EQ(tail[24], 1);  // order type of the first item
  // Empty lists write two zero counts.
  WindowAggParam bare = Sample();
  bare.partition_columns.clear();
  bare.order_params.clear();
  // The two 8-byte counts stay, so only the 2 * 2 bytes of columns and the 2 * 8 bytes of items
  // go.
  EXPECT_EQ(Image(bare).size(), image.size() - 4 - 16);

  // Counted back from the end, because the column name at the front has a variable length: 36
  // bytes of tail, 10 of parameter, then three single bytes, the function type being the first of
  // them. A change of the stream form or of Sample's lists moves this offset.
  const std::size_t func_at = image.size() - (8 + 4 + 8 + 16) - 10 - 3;  // parameter: flag, index, 8 bytes
  struct Case {
    const char* name;
    std::size_t at;
    char byte;
  };
  // Size - 12 is the tail's byte 24, the order type of the first item. Byte 5 of the partition
  // count set to 1 adds 2^40 to the count of 2, far more columns than the stream holds, so the
  // loader must refuse it.
  const Case cases[] = {
      {"function 25", func_at, 25},
      {"flag 2", func_at + 2, 2},
      {"order type 2", image.size() - 12, 2},
      {"partition count", image.size() - 36 + 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string forged = image;
    // Each case forges a fresh copy of the valid image, so the refusal is due to that one byte.
    forged[c.at] = c.byte;
    EXPECT_EQ(LoadImage(forged).code, kBadStream);
  }
  // One byte short cuts into the last order item; a null stream reports the same code as bad
  // content.
  EXPECT_EQ(LoadImage(image.substr(0, image.size() - 1)).code, kBadStream);
  EXPECT_EQ(Catch([] { qor::zo::serialization::Load<WindowAggParam>(nullptr); }).code, kBadStream);
}

// Descriptor spec of this file's WindowOrder tests.
WindowAggParam Window(std::uint8_t func, int type, std::uint16_t arg, std::vector<std::uint16_t> partition,
                      std::vector<std::uint16_t> order) {
  qor::vector<std::uint16_t> p(partition.begin(), partition.end());
  OrderParams items;
  // Only the column varies between items; their other two members stay 0, so these tests cover one
  // ordering direction.
  for (const std::uint16_t c : order) items.push_back(OrderParam{c, 0, 0});
  return WindowAggParam(qor::zo::engine::ColumnDefinition(String("w"), type), arg, 0xFFFF, 0xFFFF, func, 0, false,
                        Object(), std::move(p), std::move(items));
}

// Reads a column as int64 over all allocated rows, with -999 standing for null. Test data must
// therefore not hold -999 itself.
std::vector<std::int64_t> Ints(const Relation& r, std::uint16_t c) {
  std::vector<std::int64_t> out;
  for (std::uint64_t row = 0; row < r.GetNumAllocatedRows(); ++row) {
    out.push_back(engine::IsNull(r, c, row) ? -999 : engine::GetValue<std::int64_t>(r, c, row));
  }
  return out;
}

// Inserts the pairs in the order given. The window tests list them already grouped by key and
// ascending by value, and their expected columns are written in that row order.
std::shared_ptr<NormalRelation> Keyed(std::initializer_list<std::pair<std::int64_t, std::int64_t>> rows) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1}, {1}}));
  for (const auto& [k, v] : rows) table->Insert(Row({Int(k), Int(v)}));
  return table;
}

TEST(WindowOrder, ChainsOneColumnPerDescriptorOverTheInputsColumns) {
  const engine::Context ctx;
  // Partitions by column 0: (1, 1, 1), (2, 2); ORDER BY column 1.
  const auto table = Keyed({{1, 10}, {1, 10}, {1, 30}, {2, 5}, {2, 7}});
  // With no descriptors there is nothing to compute, and the result is null rather than the input
  // relation.
  EXPECT_EQ(engine::WindowOrder(ctx, table, {}), nullptr);
  const auto result = engine::WindowOrder(ctx, table, {Window(15, 1, 0xFFFF, {0}, {1}), Window(0, 1, 1, {0}, {1}),
                                                       Window(14, 1, 0xFFFF, {0}, {})});
  // Two input columns plus one per descriptor; the results start at column 2, in descriptor order.
  ASSERT_EQ(result->GetNumColumns(), 5);
  EXPECT_EQ(result->GetNumAllocatedRows(), 5u);
  EXPECT_EQ(Ints(*result, 0), (std::vector<std::int64_t>{1, 1, 1, 2, 2}));
  EXPECT_EQ(Ints(*result, 2), (std::vector<std::int64_t>{1, 1, 3, 1, 2}));     // Rank
  // Peers share the total up to the last of them: both rows of 10 get 10 + 10 = 20, the row of 30
  // gets 50, and the second partition starts anew with 5, then 5 + 7 = 12.
  EXPECT_EQ(Ints(*result, 3), (std::vector<std::int64_t>{20, 20, 50, 5, 12}));  // running Sum
  EXPECT_EQ(Ints(*result, 4), (std::vector<std::int64_t>{1, 2, 3, 1, 2}));     // RowNumber
  // Equal node ids, not merely equal values, show that the input's column is still read through
  // its own dictionary.
  for (std::uint64_t r = 0; r < 5; ++r) EXPECT_EQ(engine::GetNodeID(*result, 1, r), table->GetNodeID(1, r));
  // Null cells share the key -2: adjacent nulls form one partition.
  const auto nulls = std::make_shared<NormalRelation>(MakeDefinition({{1}, {1}}));
  for (const Object& k : {Null(), Null(), Int(3)}) nulls->Insert(Row({k, Int(1)}));
  EXPECT_EQ(Ints(*engine::WindowOrder(ctx, nulls, {Window(14, 1, 0xFFFF, {0}, {})}), 2),
            (std::vector<std::int64_t>{1, 2, 1}));

  // The first descriptor is valid, so the error comes from the second one's order column 9.
  ExpectError([&] { engine::WindowOrder(ctx, table, {Window(14, 1, 0xFFFF, {0}, {}), Window(14, 1, 0xFFFF, {}, {9})}); },
              0x9020FFFFu, "invalid column id.9");
}

TEST(WindowOrder, OnlyTheVisibleRowsTakePart) {
  const engine::Context ctx;
  const auto table = Keyed({{1, 10}, {1, 20}, {1, 30}, {2, 5}, {2, 7}, {2, 9}});
  auto visible = std::make_shared<qor::zo::BaseDynamicBitmap>(6, true);
  // Hides (1, 20) and (2, 5), leaving 10 and 30 in partition 1 and 7 and 9 in partition 2. The
  // result is compact: its 4 rows are allocated rows, not 6 with some hidden.
  visible->reset(1);
  visible->reset(3);
  table->SetResultBitmap(visible);
  const auto result = engine::WindowOrder(ctx, table, {Window(1, 1, 1, {}, {}), Window(14, 1, 0xFFFF, {0}, {1}),
                                                       Window(24, 1, 1, {0}, {1})});
  ASSERT_EQ(result->GetNumAllocatedRows(), 4u);
  EXPECT_EQ(engine::CountRows(*result), 4u);
  EXPECT_EQ(Ints(*result, 1), (std::vector<std::int64_t>{10, 30, 7, 9}));
  EXPECT_EQ(Ints(*result, 2), (std::vector<std::int64_t>{4, 4, 4, 4}));        // Count over ()
  EXPECT_EQ(Ints(*result, 3), (std::vector<std::int64_t>{1, 2, 1, 2}));        // RowNumber
  // Lag steps over hidden rows: the row of 30 gets 10, not the hidden 20, and the first visible
  // row of each partition gets null.
  EXPECT_EQ(Ints(*result, 4), (std::vector<std::int64_t>{-999, 10, -999, 7}));  // Lag

  // With every row hidden the result still has its 2 + 1 columns, only no rows, unlike the null
  // result for an empty descriptor list.
  table->SetResultBitmap(std::make_shared<qor::zo::BaseDynamicBitmap>(6, false));
  const auto none = engine::WindowOrder(ctx, table, {Window(1, 1, 1, {0}, {1})});
  EXPECT_EQ(none->GetNumAllocatedRows(), 0u);
  EXPECT_EQ(none->GetNumColumns(), 3);
}

TEST(ExtendedRelation, ColumnsOfBaseThenExtensionAndTheChecks) {
  const auto base = MixedTable(4);  // 8 columns
  const auto extension = Keyed({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});
  const auto extended = std::make_shared<engine::ExtendedRelation>(base, extension);
  EXPECT_EQ(extended->GetNumColumns(), 10);
  EXPECT_EQ(extended->GetNumAllocatedRows(), 4u);  // the base's, not the extension's
  std::shared_ptr<const Relation> holder;
  std::uint16_t column = 0;
  std::uint64_t row = 0;
  // Column 9 lies past the base's 8 columns, so it becomes the extension's column 9 - 8 = 1. The
  // all-ones row id passes through unchanged.
  extended->Translate(9, ~std::uint64_t{0}, &holder, &column, &row);
  EXPECT_EQ(holder, extension);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, ~std::uint64_t{0});
  extended->Translate(7, 2, &holder, &column, &row);
  EXPECT_EQ(holder, base);
  EXPECT_EQ(column, 7);
  const std::uint64_t rows[] = {1, 2, 3};
  std::uint64_t buffer[3] = {};
  const auto run = extended->Translate(8, 3, rows, engine::kSequential, &holder, &column, buffer);
  // Row positions are the same in base and extension, so the caller's own array comes back and the
  // buffer isn't needed.
  EXPECT_EQ(run.first, rows);
  EXPECT_EQ(run.second, engine::kSequential);
  EXPECT_EQ(engine::GetValue<std::int64_t>(*extended, 9, 3), 8);
  // Chained: column 10 is the second extension's column 0.
  const auto chained = std::make_shared<engine::ExtendedRelation>(extended, Keyed({{0, 0}, {0, 0}, {0, 0}, {42, 0}}));
  // The first extended relation counts as a base of 10 columns, so column 10 becomes 10 - 10 = 0
  // of the outer extension, whose row 3 holds 42.
  EXPECT_EQ(engine::GetValue<std::int64_t>(*chained, 10, 3), 42);
  EXPECT_NE(chained->MakeReference(), nullptr);

  ExpectError([&] { extended->GetDataType(10); }, 0x9020FFFFu, "invalid column id.10");
  ExpectError([&] { engine::GetValue<std::int64_t>(*extended, 12, 0); }, 0x9020FFFFu, "invalid column id.12");
  // An extension may have more rows than its base, as the 5 over 4 above, but 1 row under a base
  // of 4 would leave base rows without a value.
  ExpectError([&] { engine::ExtendedRelation(base, Keyed({{1, 1}})); }, 0x9020FFFFu,
              "the extension has fewer rows than its base.");
}

TEST(OrderedRelation, RowsBeyondTheListAreRefused) {
  const auto base = MixedTable(10);
  qor::vector<std::uint64_t> order{5, 2, 9};
  const auto ordered = std::make_shared<engine::OrderedRelation>(base, order);
  EXPECT_EQ(ordered->GetNumAllocatedRows(), 3u);
  // Position 2 of the list {5, 2, 9} names row 9 of the base.
  EXPECT_EQ(engine::GetNodeID(*ordered, 1, 2), base->GetNodeID(1, 9));
  std::uint64_t row = 0;
  // The all-ones row id is exempt from the range check and stays as it is. Holder and column may
  // be null when only the row is wanted.
  ordered->Translate(0, ~std::uint64_t{0}, nullptr, nullptr, &row);
  EXPECT_EQ(row, ~std::uint64_t{0});
  ExpectError([&] { engine::GetNodeID(*ordered, 1, 3); }, 0x9020FFFFu, "invalid row id.");
  // A run lists its first row only.
  const std::uint64_t run[] = {1, 0xDEAD};
  std::uint64_t mapped[2] = {};
  // A sequential run of 2 from position 1 covers positions 1 and 2, which map to rows 2 and 9. The
  // 0xDEAD entry would be out of range if it were read as a position.
  const auto translated = ordered->Translate(0, 2, run, engine::kSequential, nullptr, nullptr, mapped);
  EXPECT_EQ(translated.first, mapped);
  EXPECT_EQ(mapped[0], 2u);
  EXPECT_EQ(mapped[1], 9u);
  // The length counts in the check: 3 positions from 1 reach position 3, one past the list's end,
  // though the first is valid.
  ExpectError([&] { ordered->Translate(0, 3, run, engine::kSequential, nullptr, nullptr, mapped); }, 0x9020FFFFu,
              "invalid row id.");
  const std::uint64_t rows[] = {0, 7};
  std::uint64_t buffer[2];
  // For random access each listed position matters: 0 is valid, but 7 is beyond the 3 entries and
  // the call is refused.
  ExpectError([&] { ordered->Translate(0, 2, rows, engine::kRandom, nullptr, nullptr, buffer); }, 0x9020FFFFu,
              "invalid row id.");
}

}  // namespace
}  // namespace tv_test
