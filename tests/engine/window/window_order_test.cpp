// Window descriptors (equality, stream form and its checks) and the window
// ordering driver with a stand-in window function.
#include "engine/window/window_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/exec/context.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/window/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::WindowAggParam;

WindowAggParam Sample() {
  Object parameter;
  parameter.SetInt64(3);
  return WindowAggParam(qor::zo::engine::ColumnDefinition(String("rank"), 1), 2, 0xFFFF, 0xFFFF, 15, 0, true,
                        std::move(parameter), qor::vector<std::uint16_t>{1, 0}, Items({{2, 1}, {3, 0}}));
}

std::string Image(const WindowAggParam& param) {
  qor::zo::MemoryStream stream;
  qor::zo::serialization::Save(param, &stream);
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

CaughtError LoadImage(const std::string& image) {
  qor::zo::MemoryStream stream{qor::basic_string<char>(image.data(), image.size())};
  return Catch([&] { qor::zo::serialization::Load<WindowAggParam>(&stream); });
}

TEST(WindowAggParam, EveryFieldTakesPartInEquality) {
  const WindowAggParam base = Sample();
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
  EXPECT_EQ(Sample(), base);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    WindowAggParam changed = Sample();
    changes[i](changed);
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
  EXPECT_EQ(tail[0], 2);
  EXPECT_EQ(tail[12], 2);
  EXPECT_EQ(tail[20], 2);
  EXPECT_EQ(tail[24], 1);  // order type of the first item
  // Empty lists write two zero counts.
  WindowAggParam bare = Sample();
  bare.partition_columns.clear();
  bare.order_params.clear();
  EXPECT_EQ(Image(bare).size(), image.size() - 4 - 16);

  const std::size_t func_at = image.size() - (8 + 4 + 8 + 16) - 10 - 3;  // parameter: flag, index, 8 bytes
  struct Case {
    const char* name;
    std::size_t at;
    char byte;
  };
  const Case cases[] = {
      {"function 25", func_at, 25},
      {"flag 2", func_at + 2, 2},
      {"order type 2", image.size() - 12, 2},
      {"partition count", image.size() - 36 + 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string forged = image;
    forged[c.at] = c.byte;
    EXPECT_EQ(LoadImage(forged).code, kBadStream);
  }
  EXPECT_EQ(LoadImage(image.substr(0, image.size() - 1)).code, kBadStream);
  EXPECT_EQ(Catch([] { qor::zo::serialization::Load<WindowAggParam>(nullptr); }).code, kBadStream);
}

// The stand-in window function: records what it was handed and answers
// with the row number of every allocated row.
struct Seen {
  std::vector<std::map<std::uint16_t, std::vector<std::uint64_t>>> maps;
};
Seen* g_seen = nullptr;

std::unique_ptr<Relation> RowNumbers(const engine::Context&, const std::shared_ptr<const Relation>& input,
                                     engine::NodeIdMap node_ids, const WindowAggParam& param) {
  std::map<std::uint16_t, std::vector<std::uint64_t>> copy;
  for (const auto& [column, ids] : node_ids) copy[column].assign(ids.begin(), ids.end());
  g_seen->maps.push_back(std::move(copy));
  auto out = std::make_unique<NormalRelation>(MakeDefinition({{1}}));
  for (std::uint64_t r = 0; r < input->GetNumAllocatedRows(); ++r) {
    out->Insert(Row({Int(static_cast<std::int64_t>(r * 10 + param.func_type))}));
  }
  return out;
}

TEST(WindowOrder, ReadsEachColumnOnceAndChainsOneColumnPerDescriptor) {
  const engine::Context ctx;
  auto table = MixedTable(6);
  table->SetResultBitmap(std::make_shared<qor::zo::BaseDynamicBitmap>(6, false));  // no row visible
  EXPECT_EQ(engine::WindowOrder(ctx, table, {}), nullptr);
  ExpectError([&] { engine::WindowOrder(ctx, table, {Sample()}); }, 0x9020FFFFu, "window functions are not built yet.");

  Seen seen;
  g_seen = &seen;
  const auto previous = engine::SetWindowAggRelationFactory(&RowNumbers);
  WindowAggParam second = Sample();
  second.func_type = 14;
  second.partition_columns = {1, 1};
  second.order_params = Items({{5, 0}});
  const auto result = engine::WindowOrder(ctx, table, {Sample(), second});
  engine::SetWindowAggRelationFactory(previous);

  ASSERT_EQ(seen.maps.size(), 2u);
  EXPECT_EQ(seen.maps[0], seen.maps[1]);
  std::vector<std::uint16_t> read;
  for (const auto& [column, ids] : seen.maps[0]) {
    read.push_back(column);
    ASSERT_EQ(ids.size(), 6u);
    for (std::uint64_t r = 0; r < 6; ++r) {
      EXPECT_EQ(ids[r], engine::GetNodeIDCheckNull(*table, column, r));
    }
  }
  EXPECT_EQ(read, (std::vector<std::uint16_t>{0, 1, 2, 3, 5}));
  ASSERT_EQ(result->GetNumColumns(), 10);
  EXPECT_EQ(result->GetNumAllocatedRows(), 6u);
  EXPECT_EQ(engine::CountRows(*result), 0u);
  for (std::uint64_t r = 0; r < 6; ++r) {
    EXPECT_EQ(engine::GetValue<std::int64_t>(*result, 8, r), static_cast<std::int64_t>(r * 10 + 15));
    EXPECT_EQ(engine::GetValue<std::int64_t>(*result, 9, r), static_cast<std::int64_t>(r * 10 + 14));
    EXPECT_EQ(engine::GetNodeID(*result, 1, r), table->GetNodeID(1, r));
  }
}

}  // namespace
}  // namespace tv_test
