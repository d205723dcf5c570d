// The WindowOrder plan node: stream form (golden bytes of two descriptors,
// round trip, the loader's checks), equality and hash over every descriptor
// member, explain, cost and evaluation over a database.
#include "engine/plan/window_order_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/exec/context.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using qor::zo::MemoryStream;

// Each order pair is a column and its order type (1 is descending). The second and third arguments
// start as kNoArgument; a test that needs them sets them on the returned descriptor.
WindowAggParam Param(std::uint8_t func, std::uint16_t arg1, std::vector<std::uint16_t> partition,
                     std::vector<std::pair<std::uint16_t, std::int32_t>> order, Object parameter = Object()) {
  OrderParams items;
  for (const auto& [c, t] : order) items.push_back(OrderParam{c, 0, t});
  return WindowAggParam(ColumnDefinition(String("w"), 1), arg1, kNoArgument, kNoArgument, func, 0, false,
                        std::move(parameter), qor::vector<std::uint16_t>(partition.begin(), partition.end()),
                        std::move(items));
}

// The stream test spells out this default definition again to build its expected bytes, so both
// must change together.
WindowOrderNode Node(std::vector<WindowAggParam> params, Definition definition = Named("w", {"a", "b", "x", "y"})) {
  return WindowOrderNode(std::move(definition), WindowAggParams(params.begin(), params.end()));
}

// The string is made from pointer and size because the stream form is full of zero bytes.
std::string Bytes(const std::function<void(qor::zo::Stream*)>& write) {
  MemoryStream stream;
  write(&stream);
  return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size());
}

// Without the seek the load would start where the save ended instead of at the type byte.
std::unique_ptr<BaseNode> RoundTrip(const BaseNode& node) {
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  stream.seek(0);
  return BaseNode::Load(&stream);
}

// An image that loads gives an error that is not raised; the loaded node is dropped.
CaughtError LoadImage(const std::string& image) {
  MemoryStream stream{qor::basic_string<char>(image.data(), image.size())};
  return Catch([&] { BaseNode::Load(&stream); });
}

// The least significant byte comes first: Le(1, 4) is 01 00 00 00.
std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

TEST(WindowOrderNode, StreamFormGoldenBytesAndRoundTrip) {
  Object three;
  three.SetInt64(3);
  const WindowOrderNode node = Node({Param(14, 0xFFFF, {0}, {{1, 1}}), Param(18, 1, {0, 1}, {}, three)});
  const Definition definition = Named("w", {"a", "b", "x", "y"});
  const auto column = [](qor::zo::Stream* s) { ColumnDefinition(String("w"), 1).Save(s); };
  const auto object = [&](const Object& o) { return Bytes([&](qor::zo::Stream* s) { qor::zo::serialization::Save(o, s); }); };
  // A type byte, the definition and an 8-byte descriptor count come first. Each descriptor is its
  // column, three 2-byte arguments, the function code, two more single bytes, the parameter, then
  // the partition columns and the order items, each list after an 8-byte count. An order item
  // takes 8 bytes: column in 2, a zero in 2, type in 4.
  const std::string expected =
      Le(9, 1) + Bytes([&](qor::zo::Stream* s) { definition.Save(s); }) + Le(2, 8) +
      // RowNumber partitioned by column 0, ordered by column 1 descending.
      Bytes(column) + Le(0xFFFF, 2) + Le(0xFFFF, 2) + Le(0xFFFF, 2) + Le(14, 1) + Le(0, 1) + Le(0, 1) +
      object(Object()) + Le(1, 8) + Le(0, 2) + Le(1, 8) + Le(1, 2) + Le(0, 2) + Le(1, 4) +
      // Ntile(3) of argument 1 partitioned by columns 0 and 1.
      Bytes(column) + Le(1, 2) + Le(0xFFFF, 2) + Le(0xFFFF, 2) + Le(18, 1) + Le(0, 1) + Le(0, 1) + object(three) +
      Le(2, 8) + Le(0, 2) + Le(1, 2) + Le(0, 8);
  EXPECT_EQ(Bytes([&](qor::zo::Stream* s) { BaseNode::Save(node, s); }), expected);

  const auto loaded = RoundTrip(node);
  // Asserted, not expected, because the static_cast below relies on the type.
  ASSERT_EQ(loaded->GetType(), NodeType::kWindowOrder);
  EXPECT_TRUE(loaded->Equals(node, false));
  EXPECT_TRUE(loaded->EqualsWithDefinition(node));
  EXPECT_EQ(loaded->HashCode(), node.HashCode());
  EXPECT_EQ(static_cast<const WindowOrderNode&>(*loaded).GetParams()[1].parameter, three);
  EXPECT_TRUE(node.Clone()->Equals(node, false));
  EXPECT_TRUE(node.Clone()->EqualsWithDefinition(node));
  // The hash is FNV-1a over the body after the definition.
  const std::string body = expected.substr(1 + Bytes([&](qor::zo::Stream* s) { definition.Save(s); }).size());
  std::uint64_t h = 0xCBF29CE484222325ull;
  // The cast to unsigned matters where char is signed: a byte 0xFF would otherwise widen to all
  // ones and flip the upper 56 bits of h as well.
  for (const char c : body) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  EXPECT_EQ(node.HashCode(), h);
  // No descriptor: the hash of the 8 zero bytes of the count.
  std::uint64_t empty = 0xCBF29CE484222325ull;
  // XOR with a zero byte changes nothing, which leaves only the multiplication of each step.
  for (int i = 0; i < 8; ++i) empty *= 0x100000001B3ull;
  EXPECT_EQ(Node({}).HashCode(), empty);

  // The loader's checks: a count beyond the bytes left, a function code, a
  // cut stream; a node without definition is not saved.
  std::string forged = expected;
  // The count follows the type byte and the definition.
  const std::size_t count_at = 1 + Bytes([&](qor::zo::Stream* s) { definition.Save(s); }).size();
  forged.replace(count_at, 8, Le(1000000000, 8));
  EXPECT_EQ(LoadImage(forged).code, kBadStream);
  // The three missing bytes belong to the last descriptor's 8-byte order count, so the cut falls
  // inside a number.
  EXPECT_EQ(LoadImage(expected.substr(0, expected.size() - 3)).code, kBadStream);
  forged = expected;
  // Past the 8-byte count, the first descriptor's column and its three 2-byte arguments lies its
  // function code.
  const std::size_t func_at = count_at + 8 + Bytes(column).size() + 6;
  // Proves the offset before the byte is overwritten; a change of layout stops the test here
  // instead of forging some other byte.
  ASSERT_EQ(forged[func_at], 14);
  forged[func_at] = 25;
  EXPECT_EQ(LoadImage(forged).code, kBadStream);
  WindowOrderNode moved = Node({});
  // Moving from the node is what leaves it without a definition, so the use of moved below is
  // intended.
  WindowOrderNode taken(std::move(moved));
  MemoryStream untouched;
  const CaughtError unsaved = Catch([&] { moved.Save(&untouched); });
  EXPECT_EQ(static_cast<std::uint32_t>(unsaved.code), 0x9005FFFFu);
  EXPECT_EQ(unsaved.text.rfind("saved ptr is null.", 0), 0u) << unsaved.text;
  // The missing definition is noticed before the first byte is written.
  EXPECT_EQ(untouched.size(), 0u);
}

TEST(WindowOrderNode, EqualityComparesEveryDescriptorMember) {
  // Each node in the list below differs from this one in a single respect, so a failure's index
  // tells which member the comparison or the hash leaves out.
  const WindowOrderNode base = Node({Param(15, 0xFFFF, {0}, {{1, 0}}), Param(0, 2, {0}, {{1, 0}})});
  const std::vector<WindowOrderNode> others = [] {
    std::vector<WindowOrderNode> list;
    list.push_back(Node({Param(15, 0xFFFF, {1}, {{1, 0}}), Param(0, 2, {0}, {{1, 0}})}));  // partition
    list.push_back(Node({Param(15, 0xFFFF, {0}, {{0, 0}}), Param(0, 2, {0}, {{1, 0}})}));  // order column
    list.push_back(Node({Param(15, 0xFFFF, {0}, {{1, 1}}), Param(0, 2, {0}, {{1, 0}})}));  // order type
    list.push_back(Node({Param(15, 0xFFFF, {0}, {{1, 0}}), Param(0, 2, {0}, {})}));        // fewer items
    list.push_back(Node({Param(15, 0xFFFF, {0}, {{1, 0}})}));                              // fewer descriptors
    list.push_back(Node({Param(16, 0xFFFF, {0}, {{1, 0}}), Param(0, 2, {0}, {{1, 0}})}));  // function
    return list;
  }();
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_FALSE(base.Equals(others[i], false)) << i;
    EXPECT_NE(base.HashCode(), others[i].HashCode()) << i;
    // Same definitions: EqualsWithDefinition compares nothing else.
    EXPECT_TRUE(base.EqualsWithDefinition(others[i])) << i;
  }
  // Same descriptors under another name and fewer columns: Equals and the hash pass over the
  // definition, and only EqualsWithDefinition sees it.
  const WindowOrderNode renamed = Node({Param(15, 0xFFFF, {0}, {{1, 0}}), Param(0, 2, {0}, {{1, 0}})}, Named("v", {"a"}));
  EXPECT_TRUE(base.Equals(renamed, false));
  EXPECT_FALSE(base.EqualsWithDefinition(renamed));
  EXPECT_EQ(base.HashCode(), renamed.HashCode());
}

TEST(WindowOrderNode, ExplainAndCost) {
  // Argument columns 1 and 0 should be explained as t.b and t.a, names taken from the child
  // relation, which is why the node is put into a tree. The third argument stays unset and shows
  // as an empty text.
  WindowAggParam lag = Param(24, 1, {0}, {{1, 0}});
  lag.arg2_column = 0;
  lag.agg_kind = 3;
  lag.ignore_nulls = true;
  const PlanTree plan(Vertex(std::make_unique<WindowOrderNode>(Named("w", {"a", "b", "x"}), WindowAggParams{lag}),
                             Kids(Rel(3, Named("t", {"a", "b"})))));
  // Copied into a value, since get returns a reference into the temporary that ToJson gives.
  const picojson::object json = plan.GetRoot()->GetNode()->ToJson().get<picojson::object>();
  ASSERT_EQ(json.size(), 1u);
  const picojson::array& list = json.at("window_agg").get<picojson::array>();
  ASSERT_EQ(list.size(), 1u);
  const picojson::object& o = list[0].get<picojson::object>();
  EXPECT_EQ(o.at("arg1_column").get<std::string>(), "t.b");
  EXPECT_EQ(o.at("arg2_column").get<std::string>(), "t.a");
  EXPECT_EQ(o.at("arg3_column").get<std::string>(), "");
  EXPECT_EQ(o.at("func_type").get<std::string>(), "Lag");
  EXPECT_EQ(o.at("agg_kind").get<double>(), 3.0);
  EXPECT_TRUE(o.at("ignore_nulls").get<bool>());
  // The six members read above are all there are: partition and order columns are not explained.
  EXPECT_EQ(o.size(), 6u);
  EXPECT_TRUE(Node({}).ToJson().get<picojson::object>().at("window_agg").get<picojson::array>().empty());

  CostRecord input;
  input.rows = 40;
  input.columns = {7, 9};
  CostRecord output;
  // The estimate hands on the input's rows and columns unchanged, with nothing added for the
  // descriptor's result column.
  plan.GetRoot()->GetNode()->EstimateCost({input}, {}, &output);
  EXPECT_EQ(output.rows, 40u);
  EXPECT_EQ(output.columns, input.columns);
  EXPECT_EQ(plan.GetRoot()->GetNode()->GetNumOperands(), 1);
}

TEST(WindowOrderNode, EvaluatesOverTheDatabase) {
  const Context ctx;
  Database db("window_node", "");
  auto table = std::make_shared<NormalRelation>(Named("t", {"a", "b"}));
  for (const auto& [a, b] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5}, {1, 7}, {2, 1}}) {
    table->Insert(Row({Int(a), Int(b)}));
  }
  const std::uint32_t t = db.AddTempRelation(Named("t", {"a", "b"}), table);
  // The definition names the two input columns first and then one column per descriptor, in
  // descriptor order.
  const WindowOrderNode node = Node({Param(14, 0xFFFF, {0}, {{1, 0}}), Param(0, 1, {0}, {})},
                                    Named("w", {"a", "b", "rn", "sum"}));
  const std::uint32_t id = node.Evaluate(ctx, {t}, -1, &db);
  const auto result = db.GetConstRelation(id);
  ASSERT_EQ(result->GetNumColumns(), 4);
  EXPECT_EQ(db.GetDefinition(id).GetNumColumns(), 4);
  std::vector<std::int64_t> cells;
  // Columns 0 and 1 are the input's own, so the results start at 2.
  for (std::uint16_t c = 2; c < 4; ++c) {
    for (std::uint64_t r = 0; r < 3; ++r) cells.push_back(GetValue<std::int64_t>(*result, c, r));
  }
  // Row numbers come first: 1, 2 in the partition a = 1 and 1 in a = 2. The sum has no order, so
  // each row gets its whole partition's total: 5 + 7 = 12 twice, then 1.
  EXPECT_EQ(cells, (std::vector<std::int64_t>{1, 2, 1, 12, 12, 1}));
  // Under a given id.
  EXPECT_EQ(node.Evaluate(ctx, {t}, static_cast<std::int32_t>(id), &db), id);
  // No descriptor: the input itself under the node's definition.
  const std::uint32_t same = Node({}, Named("w", {"a", "b"})).Evaluate(ctx, {t}, -1, &db);
  // The same relation object is registered under a second id, not a copy of it.
  EXPECT_EQ(db.GetConstRelation(same), db.GetConstRelation(t));
  EXPECT_EQ(db.GetDefinition(same).GetName(), String("w"));

  // An operand id that names no relation registers nothing.
  const auto held = [&] {
    int n = 0;
    for (std::uint32_t i = 0; i < 64; ++i) n += db.GetConstRelation(i) ? 1 : 0;
    return n;
  };
  const int before = held();
  // Three relations are registered by now: t, the result and the input's second registration.
  const CaughtError e = Catch([&] { node.Evaluate(ctx, {7}, -1, &db); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text.rfind("invalid relation id.7@", 0), 0u) << e.text;
  EXPECT_NE(e.text.find("qor::zo::engine::WindowOrderNode::Evaluate"), std::string::npos);
  EXPECT_EQ(held(), before);
  // A failing window function registers nothing either.
  const CaughtError bad = Catch([&] { Node({Param(0, 1, {5}, {})}).Evaluate(ctx, {t}, -1, &db); });
  EXPECT_EQ(bad.code, kBadStream);
  EXPECT_EQ(held(), before);
}

}  // namespace
