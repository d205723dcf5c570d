// The AdjustRightJoin plan node: equality and hash, explain, persistence
// and the loader's refusals, evaluation in place over a Right join result.
#include "engine/plan/adjust_right_join_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/join/star_join.h"
#include "engine/plan/node_codecs.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::MemoryStream;
using tv_test::Catch;
using tv_test::Named;

// Builds a node whose definition has four columns unless the caller passes another. Key columns
// are ids into that definition, so 0 to 3 are valid by default.
AdjustRightJoinNode Node(std::uint32_t delta, std::vector<std::uint16_t> keys,
                         Definition definition = Named("j", {"a", "b", "c", "d"})) {
  return AdjustRightJoinNode(std::move(definition), delta, qor::vector<std::uint16_t>(keys.begin(), keys.end()));
}

using tv_test::LoadBytes;
using tv_test::SavedBytes;

// Checks identity first, then the hash formula, then the stream; the saved bytes serve both the
// round trip and the damaged bodies at the end.
TEST(AdjustRightJoinNode, EqualityHashExplainAndStream) {
  const AdjustRightJoinNode node = Node(7, {3, 1});
  EXPECT_EQ(node.GetType(), NodeType::kAdjustRightJoin);
  EXPECT_EQ(node.GetNumOperands(), 1);
  EXPECT_EQ(node.ToJson().serialize(), "{}");
  EXPECT_EQ(node.GetKeyColumns(), (qor::vector<std::uint16_t>{3, 1}));  // kept as given
  // The order of the key columns is part of the node's identity, and so is the delta id in the
  // next check.
  EXPECT_FALSE(Node(7, {1, 3}).Equals(node, false));
  EXPECT_FALSE(Node(8, {3, 1}).Equals(node, false));
  // Equals passes over the definition's name and columns; EqualsWithDefinition also compares
  // those.
  EXPECT_TRUE(Node(7, {3, 1}, Named("k", {"x"})).Equals(node, false));
  EXPECT_FALSE(Node(7, {3, 1}, Named("k", {"x"})).EqualsWithDefinition(node));
  EXPECT_TRUE(node.Clone()->EqualsWithDefinition(node));

  // h = FNV-1a(id), then (h ^ FNV-1a(column)) * 31 per column.
  const std::uint64_t id_hash = Fnv1aOf(std::uint32_t{7});
  // Without key columns the fold has no step, so the hash of the id is the result.
  EXPECT_EQ(Node(7, {}).HashCode(), id_hash);
  // Column 3 is folded in first and column 1 second. The multiplication between the two steps
  // makes the result depend on the order.
  EXPECT_EQ(node.HashCode(), (((id_hash ^ Fnv1aOf(std::uint16_t{3})) * 31) ^ Fnv1aOf(std::uint16_t{1})) * 31);
  EXPECT_NE(Node(7, {1, 3}).HashCode(), node.HashCode());

  const std::string bytes = SavedBytes(node);
  const auto loaded = LoadBytes(bytes);
  ASSERT_EQ(loaded->GetType(), NodeType::kAdjustRightJoin);
  EXPECT_TRUE(loaded->EqualsWithDefinition(node));
  EXPECT_EQ(loaded->HashCode(), node.HashCode());
  EXPECT_EQ(SavedBytes(*loaded), bytes);
  EXPECT_NE(BuiltinNodeCodec(15), nullptr);

  // The body ends with the u64 count and two u16 column ids.
  const auto with_tail = [&](std::uint64_t count, std::initializer_list<std::uint16_t> ids) {
    // The 12 bytes replaced are 8 for the count and 2 for each of the two column ids.
    return tv_test::WithTail(bytes, 12, count, ids);
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a key column beyond the definition", with_tail(2, {3, 4})},
      {"a count beyond the bytes left", with_tail(1ull << 40, {3, 1})},
      {"a truncated body", bytes.substr(0, bytes.size() - 1)},
  };
  // Column 4 is refused because the definition ends at column 3. The count 1 << 40 has just 4
  // bytes of ids behind it, and the truncated body has lost half of its last id.
  for (const auto& c : cases) EXPECT_EQ(Catch([&] { LoadBytes(c.bytes); }).code, tv_test::kBadStream) << c.what;
}

TEST(AdjustRightJoinNode, AdjustsTheOperandInPlace) {
  const Context ctx;
  Database db{"adjust_node_db", ""};
  auto table = [&](const char* name, std::initializer_list<std::int64_t> values) {
    auto t = std::make_shared<NormalRelation>(Named(name, {"k"}));
    for (const auto v : values) t->Insert(tv_test::Row({tv_test::Int(v)}));
    return t;
  };
  const auto fact = table("f", {1, 2});
  const auto dimension = table("d", {1, 2, 3, 4, 5});
  JoinParam param;
  param.join_type = kRightJoin;
  // Joins column 0 of the fact table to column 0 of the dimension.
  param.columns.push_back({0, 0});
  // Join returns a pointer to a const relation, but the node changes the result in place, so the
  // const is cast away before the database takes it.
  const auto joined = std::const_pointer_cast<Relation>(Join(ctx, fact, {dimension}, JoinParams{param}));
  const Definition definition = Named("j", {"fk", "dk"});
  const std::uint32_t j = db.AddTempRelation(definition, joined);
  // Of the keys, 4 names a delta row, 1 is a matched row already and 9 is in neither table. Of the
  // delta rows 3, 4 and 5 just 4 may stay visible.
  const std::uint32_t keys = db.RegisterRelation(Named("keys", {"k"}), table("keys", {4, 1, 9}));
  const std::uint32_t none = db.RegisterRelation(Named("none", {"k"}), table("none", {}));
  EXPECT_EQ(CountRows(*joined), 5u);  // 2 matched rows, 3 delta rows

  // Returns the id of operand 0, not the 42 passed in, because the relation is changed rather than
  // replaced. Key column 1 is dk, the dimension's key.
  EXPECT_EQ(Node(keys, {1}, Definition(definition)).Evaluate(ctx, {j}, 42, &db), j);
  const auto& joined_relation = static_cast<const JoinedRelation&>(*joined);
  std::vector<std::uint64_t> visible;
  // Walks the allocated rows, because hidden rows keep their positions and the bitmap is indexed
  // by position.
  for (std::uint64_t r = 0; r < joined->GetNumAllocatedRows(); ++r) {
    if (joined->GetResultBitmap()->test(r)) visible.push_back(r);
  }
  ASSERT_EQ(visible.size(), 3u);  // the matched rows and the delta row of 4
  // GetNumRows() of the joined relation marks where the matched rows end. The second visible row
  // lies before that mark, so both matched rows are still there.
  EXPECT_LT(visible[1], joined_relation.GetNumRows());
  EXPECT_EQ(GetValue<std::int64_t>(*joined, 1, visible[2]), 4);

  struct Case {
    const char* what;
    std::uint32_t delta;
    BaseNode::Operands operands;
    std::string text;
  } cases[] = {
      {"operand 0 names no relation", keys, {4242}, "invalid relation id.4242"},
      {"the delta id names no relation", 99, {j}, "invalid relation id.99"},
  };
  for (const Case& c : cases) {
    const auto e = Catch([&] { Node(c.delta, {1}).Evaluate(ctx, c.operands, -1, &db); });
    EXPECT_EQ(e.code, tv_test::kStdError) << c.what;
    // rfind with position 0 is a prefix test, so the message may go on after the id.
    EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << c.what << ": " << e.text;
  }
  // An empty operand list must be refused with an error, not read past its end.
  EXPECT_EQ(Catch([&] { Node(keys, {1}).Evaluate(ctx, {}, -1, &db); }).code, tv_test::kStdError);
  // A key relation without rows hides every delta row.
  Node(none, {1}).Evaluate(ctx, {j}, -1, &db);
  // The visible rows went from 5 to 3 with the keys {4, 1, 9} and now to 2, the matched rows,
  // which the node does not hide.
  EXPECT_EQ(CountRows(*joined), 2u);
}

}  // namespace
