/*
 * Runs plan nodes that name, rename, project, create and drop relations by calling Evaluate on
 * each node directly, without a plan tree around it. Evaluate takes the operand ids, a target id
 * and a database, and returns a relation id; the projection and create tests pass -1 to let the
 * database choose the id. Nodes that need no storage get a null database, while the others work on
 * a Database whose names and ids the tests then look up. Refusals are caught with Catch and
 * compared by code or message prefix, and RoundTrip checks that a node survives its stream form.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/view_definition.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using qor::zo::MemoryStream;

// The id that stands for no relation: FindRelationID gives it for an unknown name and the drop
// nodes return it. As a signed 32-bit value it has the same bits as -1.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

template <class Node>
std::unique_ptr<BaseNode> RoundTrip(const Node& node) {
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  // Rewinds to the first byte written, because Save and Load share one stream position.
  stream.seek(0);
  return BaseNode::Load(&stream);
}

TEST(RelationNodes, EvaluateEqualityHashAndExplain) {
  const RelationNode relation(9, Named("A", {"x"}));
  const ViewNode view(9, Named("A", {"x"}));
  const RelationNode other_definition(9, Named("B", {"x"}));
  // The node answers with its own id 9. The target 5 is ignored and the null database is not
  // needed.
  EXPECT_EQ(relation.Evaluate(Context(), {}, 5, nullptr), 9u);
  EXPECT_FALSE(relation.Equals(view, false));
  // The hash leaves out the node kind, so a relation and a view with id 9 collide and only Equals
  // tells them apart.
  EXPECT_EQ(relation.HashCode(), view.HashCode());
  // Equals looks at kind and id but not at the definition; EqualsWithDefinition is the stricter
  // test that sees A and B as different.
  EXPECT_TRUE(relation.Equals(other_definition, false));
  EXPECT_FALSE(relation.EqualsWithDefinition(other_definition));
  EXPECT_NE(relation.HashCode(), RelationNode(10, Named("A", {"x"})).HashCode());

  // Builds a five-character name with a zero byte in the middle. The JSON form stops at that byte
  // and shows only "ab", and the id is printed unsigned, as 4294967295 and not -1.
  qor::basic_string<char> name("ab");
  name.push_back('\0');
  name.append("cd");
  const RelationNode none(kNone, Definition(name, name, ColumnDefinitions()));
  EXPECT_EQ(none.ToJson().serialize(), R"({"name":"ab","rel_id":4294967295})");

  const auto clone = relation.Clone();
  // Changing the clone must not reach the original, which keeps its kEven style.
  clone->SetDistStyle(DistStyle::kAll);
  EXPECT_EQ(clone->GetDistStyle(), DistStyle::kAll);
  EXPECT_EQ(relation.GetDistStyle(), DistStyle::kEven);
  for (const BaseNode* node : {static_cast<const BaseNode*>(&relation), static_cast<const BaseNode*>(&view)}) {
    const auto loaded = RoundTrip(*node);
    // Load has to pick the concrete node class from the stream alone, so the type is compared as
    // well as the contents.
    EXPECT_EQ(loaded->GetType(), node->GetType());
    EXPECT_TRUE(loaded->EqualsWithDefinition(*node));
  }
}

TEST(RenameNode, PassesItsInputThrough) {
  const RenameNode a(Named("r", {"x"}));
  const RenameNode b(Named("s", {"x"}));
  // The operand 42 comes back and the target 7 plays no part, since a rename stores nothing.
  EXPECT_EQ(a.Evaluate(Context(), BaseNode::Operands{42}, 7, nullptr), 42u);
  EXPECT_TRUE(a.Equals(b, false));
  EXPECT_FALSE(a.EqualsWithDefinition(b));
  // Two renames compare equal whatever their definitions, so their hashes must agree too; a
  // constant 0 satisfies that.
  EXPECT_EQ(a.HashCode(), 0u);
  EXPECT_EQ(a.ToJson().serialize(), "{}");
  // With no operand there is nothing to pass through, and the node raises an error.
  EXPECT_EQ(Catch([&] { a.Evaluate(Context(), {}, -1, nullptr); }).code, static_cast<int>(0x9005FFFFu));
  EXPECT_TRUE(RoundTrip(a)->EqualsWithDefinition(a));
}

// googletest builds a new fixture for each test, so names and ids registered in one test are not
// seen by the next.
class Catalogue : public ::testing::Test {
 protected:
  // Registers a table with one row per value v, holding v, 10v and 100v in columns a, b and c. The
  // factor shows which column a value came from: for v = 2 the row is 2, 20, 200.
  std::uint32_t AddTable(const char* name, std::initializer_list<std::int64_t> values) {
    auto table = std::make_shared<NormalRelation>(Named(name, {"a", "b", "c"}));
    for (const auto v : values) table->Insert(Row({Int(v), Int(10 * v), Int(100 * v)}));
    return db.RegisterRelation(Named(name, {"a", "b", "c"}), table);
  }
  Context ctx;
  Database db{"plan_nodes_db", ""};
};

TEST_F(Catalogue, ProjectionReordersColumnsAndRegistersTheResult) {
  const std::uint32_t t = AddTable("t", {1, 2});
  // Positions index the input's columns: {2, 0} puts c first and a second, so row 1 (v = 2) must
  // read 200, then 2.
  const ProjectionNode node(Named("p", {"c", "a"}), qor::vector<std::uint16_t>{2, 0});
  const std::uint32_t fresh = node.Evaluate(ctx, {t}, -1, &db);
  EXPECT_TRUE(IsTempRelationID(fresh));
  const auto result = db.GetConstRelation(fresh);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->GetNumColumns(), 2);
  const FetchResult rows = Fetch(ctx, *result, 0, 10);
  ASSERT_EQ(rows.GetNumRows(), 2u);
  EXPECT_EQ(rows.Get(1, 0).GetInt64(), 200);
  EXPECT_EQ(rows.Get(1, 1).GetInt64(), 2);
  // A projection of the projection reads through both.
  const ProjectionNode again_node(Named("q", {"a"}), qor::vector<std::uint16_t>{1});
  // Position 1 now refers to the projected relation (c, a), not to the table, so it selects a and
  // gives 2, where the table's own column 1 would give 20.
  const FetchResult nested = Fetch(ctx, *db.GetConstRelation(again_node.Evaluate(ctx, {fresh}, -1, &db)), 0, 10);
  EXPECT_EQ(nested.Get(1, 0).GetInt64(), 2);
  // The table has columns 0 to 2, so position 3 is the first one out of range.
  const auto bad = Catch([&] { ProjectionNode(Definition(), {3}).Evaluate(ctx, {t}, -1, &db); });
  EXPECT_EQ(bad.code, static_cast<int>(0x80005003u));
  // Given an explicit target, the node registers its result under that id, even though the id
  // already holds the earlier projection.
  const std::uint32_t again = node.Evaluate(ctx, {t}, static_cast<std::int32_t>(fresh), &db);
  EXPECT_EQ(again, fresh);

  const auto e = Catch([&] { node.Evaluate(ctx, {42}, -1, &db); });
  EXPECT_EQ(e.code, kBadStream);
  // rfind with start 0 is a prefix test; whatever follows the offending id in the message is not
  // compared.
  EXPECT_EQ(e.text.rfind("invalid relation id.42", 0), 0u) << e.text;

  EXPECT_EQ(ProjectionNode(Definition(), {}).HashCode(), 127u);
  // Column order is part of a projection's identity, in the hash as in Equals, because {0, 1} and
  // {1, 0} produce different rows.
  EXPECT_NE(ProjectionNode(Definition(), {0, 1}).HashCode(), ProjectionNode(Definition(), {1, 0}).HashCode());
  EXPECT_FALSE(ProjectionNode(Definition(), {0, 1}).Equals(ProjectionNode(Definition(), {1, 0}), false));
  EXPECT_TRUE(RoundTrip(node)->EqualsWithDefinition(node));
}

TEST_F(Catalogue, CreateTableReservesAReplacedIdUntilMerge) {
  const std::uint32_t old_id = AddTable("t", {1});
  const CreateTableNode create(Named("t", {"a", "b", "c"}));
  const std::uint32_t new_id = create.Evaluate(ctx, {}, -1, &db);
  EXPECT_NE(new_id, old_id);
  EXPECT_EQ(db.FindRelationID("t"), new_id);
  // The node remembers the id it displaced, which is how Merge can later release it.
  EXPECT_EQ(create.GetReplacedId(), static_cast<std::int32_t>(old_id));
  EXPECT_EQ(db.GetRelation(new_id)->GetNumAllocatedRows(), 0u);
  // Reserved: neither in use nor handed out again.
  EXPECT_FALSE(db.GetRelation(old_id));
  const std::uint32_t other =
      db.RegisterRelation(Named("u", {"a"}), std::make_shared<NormalRelation>(Named("u", {"a"})));
  EXPECT_NE(other, old_id);
  create.Merge(ctx, new_id, {}, {}, &db);
  EXPECT_EQ(create.Clone()->GetType(), NodeType::kCreateTable);
  // A clone starts with no replaced id (-1), so it does not take over the original's reservation.
  // The temporary clone lives until the end of the full expression, which keeps the reference
  // valid.
  EXPECT_EQ(static_cast<const CreateTableNode&>(*create.Clone()).GetReplacedId(), -1);
}

TEST_F(Catalogue, TheReservedIdIsHandedOutOnlyAfterMerge) {
  // Every id but one is taken, and t holds 7.
  const std::uint32_t old_id = 7;
  const std::uint32_t spare = 9;
  db.SetRelation(old_id, Named("t", {"a"}), std::make_shared<FakeRelation>());
  // Ordinary ids run from 0 to 32767. With 7 held by t and the rest filled here, 9 is the only id
  // the create can receive.
  for (std::uint32_t id = 0; id < 32768; ++id) {
    if (id != old_id && id != spare)
      db.SetRelation(id, Named(("x" + std::to_string(id)).c_str(), {"a"}), std::make_shared<FakeRelation>());
  }
  const CreateTableNode create(Named("t", {"a"}));
  EXPECT_EQ(create.Evaluate(ctx, {}, -1, &db), spare);
  const auto full = [&] { return db.RegisterRelation(Named("probe", {"a"}), std::make_shared<FakeRelation>()); };
  // Id 7 holds no relation now but is still reserved, so the catalogue counts as full until Merge.
  EXPECT_EQ(Catch([&] { full(); }).code, static_cast<int>(0x8000570Au));
  create.Merge(ctx, spare, {}, {}, &db);
  // The probe succeeds this time and takes 7, the only id that Merge could have given back.
  EXPECT_EQ(full(), old_id);
}

TEST_F(Catalogue, CreateWithTargetFreesAtOnceAndAFailureLeavesTheOldTableRemoved) {
  const std::uint32_t old_id = AddTable("t", {1, 2, 3});
  const CreateTableNode create(Named("t", {"a", "b", "c"}));
  EXPECT_EQ(create.Evaluate(ctx, {}, 300, &db), 300u);
  EXPECT_EQ(db.FindRelationID("t"), 300u);
  EXPECT_FALSE(db.GetRelation(old_id));

  // The new table cannot be stored: it is released, and the old one, which
  // the create removed, stays removed.
  const std::uint32_t kept = AddTable("k", {4, 5});
  const CreateTableNode failing(Named("k", {"a", "b", "c"}));
  EXPECT_TRUE(Catch([&] { failing.Evaluate(ctx, {}, 0x10000, &db); }).raised);
  EXPECT_EQ(db.FindRelationID("k"), kNone);
  EXPECT_FALSE(db.GetRelation(kept));
}

// Creates of a table and of a view over an existing name, each with a
// target id the catalogue refuses: the create fails, its name stays
// removed, and every other table keeps its id, name and rows.
TEST_F(Catalogue, ARefusedTargetLeavesTheNameRemovedAndEveryOtherTableAsItWas) {
  const std::unique_ptr<BaseNode> creates[] = {std::make_unique<CreateTableNode>(Named("t", {"a", "b", "c"})),
                                               std::make_unique<CreateViewNode>(Named("t", {"a", "b", "c"}))};
  for (const auto& create : creates) {
    // 0x8000 is 32768, the first value past the ordinary ids. 0xFFFFFFFE becomes -2 when cast to
    // signed, which shows that only -1, not just any negative value, asks for a free id.
    for (const std::uint32_t target : {40000u, 0x8000u, 0xFFFFFFFEu}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(create->GetType())) + " at " + std::to_string(target));
      // Each round needs its own database, because a refused create leaves t removed.
      Database local("refused_targets_db", "");
      const auto add = [&](const char* name, std::int64_t value) {
        auto table = std::make_shared<NormalRelation>(Named(name, {"a", "b", "c"}));
        table->Insert(Row({Int(value), Int(value), Int(value)}));
        return local.RegisterRelation(Named(name, {"a", "b", "c"}), table);
      };
      const std::uint32_t before = add("before", 1);
      const std::uint32_t replaced = add("t", 2);
      const std::uint32_t after = add("after", 3);
      const auto e = Catch([&] { create->Evaluate(ctx, {}, static_cast<std::int32_t>(target), &local); });
      ASSERT_TRUE(e.raised);
      EXPECT_EQ(e.code, kBadStream);
      EXPECT_EQ(e.text.rfind("invalid local index.", 0), 0u) << e.text;
      EXPECT_EQ(local.FindRelationID("t"), kNone);
      EXPECT_FALSE(local.GetRelation(replaced));
      for (const auto& [name, id, value] : {std::tuple{"before", before, 1}, std::tuple{"after", after, 3}}) {
        EXPECT_EQ(local.FindRelationID(name), id) << name;
        ASSERT_TRUE(local.GetRelation(id)) << name;
        EXPECT_EQ(std::string(local.GetDefinition(id).GetName().data(), local.GetDefinition(id).GetName().size()),
                  name);
        EXPECT_EQ(GetValue<std::int64_t>(*local.GetRelation(id), 0, 0), value) << name;
      }
    }
  }
}

// One thread registers and removes table B in a crowded catalogue (three
// free ids) while another creates table t over its old self with a refused
// target: B always holds its own id and name, and t is never found.
TEST_F(Catalogue, FailedCreatesBesideAThreadRegisteringAnotherTableLeaveItAlone) {
  Database crowded("crowded_create_db", "");
  // Leaves only ids 0, 1 and 2 free, so both threads keep competing for the same few ids.
  for (std::uint32_t id = 3; id < 32768; ++id)
    crowded.SetRelation(id, Named(("x" + std::to_string(id)).c_str(), {"a"}), std::make_shared<FakeRelation>());
  constexpr int kRounds = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> taken_over{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto own = std::make_shared<FakeRelation>();
      std::uint32_t id = kNone;
      try {
        id = crowded.RegisterRelation(Named("B", {"a"}), own);
      } catch (const qor::zo::Exception&) {
        continue;  // every free id is held for a moment
      }
      // B keeps its id and name for a while, as a table that is used.
      for (int look = 0; look < 50; ++look) {
        // Comparing the pointer as well as the name catches another relation being stored under
        // B's id.
        if (crowded.FindRelationID("B") != id || crowded.GetRelation(id) != own) {
          ++taken_over;
          break;
        }
      }
      crowded.RemoveRelation(id);
    }
    done = true;
  });
  const CreateTableNode create(Named("t", {"a"}));
  int creates = 0;
  // The second condition guarantees at least one create, even if the other thread finishes all its
  // rounds first.
  while (!done.load() || creates == 0) {
    try {
      // Each failed create removes t, so it is registered again to give the next create something
      // to replace. When no id is free the round is retried and not counted.
      crowded.RegisterRelation(Named("t", {"a"}), std::make_shared<FakeRelation>());
    } catch (const qor::zo::Exception&) {
      continue;
    }
    EXPECT_TRUE(Catch([&] { create.Evaluate(ctx, {}, 40000, &crowded); }).raised);
    ++creates;
  }
  // The counter and the catalogue are checked only after the join, once B's last removal is done.
  other.join();
  EXPECT_EQ(taken_over.load(), 0);
  EXPECT_EQ(crowded.FindRelationID("t"), kNone);
  EXPECT_EQ(crowded.FindRelationID("B"), kNone);
  for (std::uint32_t id = 0; id < 3; ++id) EXPECT_FALSE(crowded.GetRelation(id)) << id;
}

TEST_F(Catalogue, CreateViewAndTempTable) {
  const std::uint32_t old_id = AddTable("v", {1});
  const CreateViewNode view(Named("v", {"a"}));
  const std::uint32_t id = view.Evaluate(ctx, {}, -1, &db);
  EXPECT_EQ(db.FindRelationID("v"), id);
  // Names are shared between kinds: creating a view called v displaces the table of that name.
  EXPECT_FALSE(db.GetRelation(old_id));

  const CreateTempTableNode temp(Named("tmp", {"a"}));
  const std::uint32_t t1 = temp.Evaluate(ctx, {}, -1, &db);
  // Evaluating the same node twice yields two separate temporary relations; unlike a named create,
  // the second does not replace the first.
  const std::uint32_t t2 = temp.Evaluate(ctx, {}, -1, &db);
  EXPECT_TRUE(IsTempRelationID(t1));
  EXPECT_NE(t1, t2);
  EXPECT_EQ(temp.ToJson().serialize(), "{}");
}

TEST(CreateNodes, EqualityCoversTheDefinition) {
  // Two creates of different relations must never share a cache entry.
  const CreateTableNode a(Named("a", {"x"}));
  const CreateTableNode b(Named("b", {"x"}));
  EXPECT_FALSE(a.Equals(b, false));
  EXPECT_NE(a.HashCode(), b.HashCode());
  EXPECT_TRUE(a.Equals(CreateTableNode(Named("a", {"x"})), false));
  // Kind counts as well: a view and a table with the same definition are different creates.
  EXPECT_FALSE(CreateViewNode(Named("a", {"x"})).Equals(a, false));
  for (const BaseNode* node : {static_cast<const BaseNode*>(&a)})
    EXPECT_TRUE(RoundTrip(*node)->EqualsWithDefinition(*node));
}

TEST_F(Catalogue, DropNodesCheckTheKindAndOnlyDropWhenAsked) {
  const std::uint32_t t = AddTable("t", {1});
  EXPECT_EQ(DropTableNode(t, 0).Evaluate(ctx, {}, -1, &db), kNone);
  // With the flag at 0 even an id that was never registered raises no error.
  EXPECT_EQ(DropTableNode(777, 0).Evaluate(ctx, {}, -1, &db), kNone);
  EXPECT_TRUE(db.GetRelation(t));

  // The table must survive the refusal, so the kind has to be checked before anything is removed.
  const auto e = Catch([&] { DropViewNode(t, 1).Evaluate(ctx, {}, -1, &db); });
  EXPECT_EQ(e.code, static_cast<int>(0x80002100u));
  EXPECT_EQ(e.text.rfind("illegal table type.", 0), 0u);
  EXPECT_TRUE(db.GetRelation(t));

  const auto loaded = RoundTrip(DropTableNode(t, 1));
  EXPECT_EQ(static_cast<const DropTableNode&>(*loaded).GetExecute(), 1);
  // The drop runs on the loaded node, so the flag must have come through the stream. A drop that
  // is carried out returns kNone too, so only the lookup afterwards shows the difference.
  EXPECT_EQ(loaded->Evaluate(ctx, {}, -1, &db), kNone);
  EXPECT_FALSE(db.GetRelation(t));

  // The execute flag changes what the node does.
  EXPECT_FALSE(DropTableNode(t, 0).Equals(DropTableNode(t, 1), false));
  EXPECT_NE(DropTableNode(t, 0).HashCode(), DropTableNode(t, 1).HashCode());
  EXPECT_FALSE(DropTableNode(t, 0).Equals(DropViewNode(t, 0), false));
  EXPECT_EQ(DropViewNode(t, 0).ToJson().serialize(), "{}");
}

}  // namespace
