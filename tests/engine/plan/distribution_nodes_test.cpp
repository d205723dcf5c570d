/*
 * Evaluates two kinds of plan node directly against a local database: one publishes its input
 * relation under another id, the other replaces a derived relation by stored rows under the same
 * id. The fixture tests pass operand ids and a target to Evaluate, then look the returned id up in
 * the database to see what it now refers to. The remaining tests need no database and check
 * equality, hashing, JSON output and a save and load through a memory stream. Expected failures go
 * through Catch and are compared by code or by the start of their text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/dist/partitioner.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/materialize_node.h"
#include "engine/storage/catalogue.h"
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

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The rewind lets Load start at the first saved byte instead of where Save stopped. The result has
// the base type, so callers cast it down to reach getters of one node kind.
std::unique_ptr<BaseNode> RoundTrip(const BaseNode& node) {
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  stream.seek(0);
  return BaseNode::Load(&stream);
}

Partitioner HashOn(std::initializer_list<std::uint16_t> keys) {
  return Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>(keys)));
}

class DistributionNodes : public ::testing::Test {
 protected:
  // Rows are (v, v * v), so three rows give (0,0), (1,1), (2,4). The second column is a function
  // of the first, which lets tests notice swapped columns.
  std::uint32_t AddTable(const char* name, int rows) {
    auto table = std::make_shared<NormalRelation>(Named(name, {"a", "b"}));
    for (int v = 0; v < rows; ++v) table->Insert(Row({Int(v), Int(v * v)}));
    return db.RegisterRelation(Named(name, {"a", "b"}), table);
  }
  // The relation is empty on purpose: tests use only its id, as a destination that must refer to
  // the input object afterwards.
  std::uint32_t AddTemp(const char* name) {
    return db.AddTempRelation(Named(name, {"a", "b"}), std::make_shared<NormalRelation>(Named(name, {"a", "b"})));
  }
  Context ctx;
  Database db{"distribution_nodes_db", ""};
};

TEST_F(DistributionNodes, BroadcastingRegistersItsInputUnderTheRightId) {
  const std::uint32_t t = AddTable("t", 3);
  const std::uint32_t u = AddTable("u", 1);
  const std::uint32_t target = AddTemp("x");
  const std::uint32_t dest = AddTemp("y");
  // An id fixed in the node wins over the target given to Evaluate, and with neither a new
  // temporary id is made. The target is signed with -1 for "no target", hence the casts from the
  // unsigned ids.
  struct Case {
    std::uint32_t dest_id;
    std::int32_t target;
    std::uint32_t expected;  // kNone: a new temporary id
  };
  for (const Case& c : {Case{kNone, -1, kNone}, Case{kNone, static_cast<std::int32_t>(target), target},
                        Case{dest, static_cast<std::int32_t>(target), dest}}) {
    // Each case needs its own node, because the first Evaluate records the source id in the node
    // and later calls do not replace it.
    const BroadcastingNode node(Named("r", {"a", "b"}), Partitioner(CopyAllPartitioner()), c.dest_id);
    EXPECT_EQ(node.GetSourceId(), kNone);
    const std::uint32_t id = node.Evaluate(ctx, {t}, c.target, &db);
    if (c.expected == kNone) {
      EXPECT_TRUE(IsTempRelationID(id));
      EXPECT_NE(id, target);
      EXPECT_NE(id, dest);
    } else {
      EXPECT_EQ(id, c.expected);
    }
    // The very input object, under the node's definition.
    EXPECT_EQ(db.GetConstRelation(id), db.GetConstRelation(t));
    EXPECT_TRUE(db.GetDefinition(id) == Named("r", {"a", "b"}));
    // Only the first input is recorded.
    node.Evaluate(ctx, {u}, -1, &db);
    EXPECT_EQ(node.GetSourceId(), t);
    EXPECT_EQ(node.Clone()->GetType(), NodeType::kBroadcasting);
    // The recorded source belongs to one evaluated node. A clone starts without it, even when the
    // original has already run.
    EXPECT_EQ(static_cast<const BroadcastingNode&>(*node.Clone()).GetSourceId(), kNone);
  }
  const BroadcastingNode node(Named("r", {"a"}), Partitioner(CopyAllPartitioner()));
  // Comparing rfind(text, 0) with 0 tests for a prefix, so whatever follows the id in the message
  // may vary.
  const auto missing = Catch([&] { node.Evaluate(ctx, {12}, -1, &db); });
  EXPECT_EQ(missing.code, kBadStream);
  EXPECT_EQ(missing.text.rfind("invalid relation id: 12", 0), 0u) << missing.text;
  EXPECT_EQ(Catch([&] { node.Evaluate(ctx, {}, -1, &db); }).code, kStdError);
}

TEST(BroadcastingNode, EqualityHashExplainAndPersistence) {
  struct Case {
    Partitioner partitioner;
    std::uint32_t dest;
    const char* kind;
  };
  std::vector<Case> cases;
  // Neighbouring cases differ in one respect: the destination id, the gather argument, or the
  // number of hash keys. A comparison that ignored one of these would make two cases equal in the
  // loop over all pairs.
  cases.push_back({Partitioner(CopyAllPartitioner()), kNone, "CopyAll"});
  cases.push_back({Partitioner(CopyAllPartitioner()), 5, "CopyAll"});
  cases.push_back({Partitioner(GatherPartitioner(1)), kNone, "Gather"});
  cases.push_back({Partitioner(GatherPartitioner(2)), kNone, "Gather"});
  cases.push_back({HashOn({0}), kNone, "HashKey"});
  cases.push_back({HashOn({0, 1}), kNone, "HashKey"});
  std::vector<std::unique_ptr<BroadcastingNode>> nodes;
  for (const Case& c : cases) {
    nodes.push_back(std::make_unique<BroadcastingNode>(Named("r", {"a", "b"}), Partitioner(c.partitioner), c.dest));
    const BroadcastingNode& node = *nodes.back();
    const picojson::object json = node.ToJson().get<picojson::object>();
    // JSON numbers are doubles here. A double holds every 32-bit value exactly, so even kNone,
    // 4294967295, compares without rounding.
    EXPECT_EQ(json.at("dest_id").get<double>(), static_cast<double>(c.dest));
    EXPECT_EQ(json.at("partitioner").get<std::string>(), c.kind);
    const auto loaded = RoundTrip(node);
    EXPECT_TRUE(loaded->EqualsWithDefinition(node));
    EXPECT_EQ(loaded->HashCode(), node.HashCode());
    EXPECT_EQ(static_cast<const BroadcastingNode&>(*loaded).GetSourceId(), kNone);
    EXPECT_TRUE(node.Clone()->EqualsWithDefinition(node));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      // All 36 ordered pairs are tried, so equality is checked in both directions and a node must
      // equal itself.
      EXPECT_EQ(nodes[i]->Equals(*nodes[j], false), i == j) << i << " " << j;
      if (i != j) {
        EXPECT_NE(nodes[i]->HashCode(), nodes[j]->HashCode()) << i << " " << j;
      }
    }
  }
  // The definition counts only with definitions.
  const BroadcastingNode other(Named("s", {"a"}), Partitioner(CopyAllPartitioner()), kNone);
  EXPECT_TRUE(other.Equals(*nodes[0], false));
  // The hash has to leave the definition out as well, since nodes that compare equal without
  // definitions need equal hashes.
  EXPECT_EQ(other.HashCode(), nodes[0]->HashCode());
  EXPECT_FALSE(other.EqualsWithDefinition(*nodes[0]));
  EXPECT_FALSE(other.Equals(MaterializeNode(Named("s", {"a"})), false));
  // A moved-from node has nothing left to save.
  const BroadcastingNode moved(std::move(*nodes[0]));
  // The new node took over the copy-all partitioner and the kNone destination, which is all this
  // comparison looks at; the names "r" and "s" still differ.
  EXPECT_TRUE(moved.Equals(other, false));
  EXPECT_EQ(Catch([&] { RoundTrip(*nodes[0]); }).code, kStdError);
}

TEST_F(DistributionNodes, MaterializeStoresTheRowsUnderTheOperandId) {
  const std::uint32_t t = AddTable("t", 20);
  // A derived temporary relation: a projection of t.
  const ProjectionNode projection(Named("p", {"b", "a"}), qor::vector<std::uint16_t>{1, 0});
  const std::uint32_t derived = projection.Evaluate(ctx, {t}, -1, &db);
  const MaterializeNode node(Named("p", {"b", "a"}));
  // The target 3 has no effect: the rows replace the relation under the operand's own id, so
  // references to that id stay valid.
  EXPECT_EQ(node.Evaluate(ctx, {derived}, 3, &db), derived);
  const auto stored = std::dynamic_pointer_cast<const NormalRelation>(db.GetConstRelation(derived));
  ASSERT_TRUE(stored);
  const FetchResult rows = Fetch(ctx, *stored, 0, 100);
  ASSERT_EQ(rows.GetNumRows(), 20u);
  for (std::uint64_t r = 0; r < 20; ++r) {
    // The projection {1, 0} swapped the columns, so b comes first: row 3 reads (9, 3). Row order
    // must survive too.
    EXPECT_EQ(rows.Get(r, 0).GetInt64(), static_cast<std::int64_t>(r * r));
    EXPECT_EQ(rows.Get(r, 1).GetInt64(), static_cast<std::int64_t>(r));
  }
  // The lock held by this thread is taken again at once.
  {
    // A lock that its own thread could not take twice would leave the Evaluate below waiting for
    // itself.
    auto held = db.TryLock(derived);
    ASSERT_TRUE(held.OwnsLock());
    EXPECT_EQ(node.Evaluate(ctx, {derived}, -1, &db), derived);
  }
  // Catalogue relations and -1 are refused before any lock.
  for (const std::uint32_t id : {t, kNone}) {
    const auto e = Catch([&] { node.Evaluate(ctx, {id}, -1, &db); });
    EXPECT_EQ(e.code, static_cast<int>(0x80010402u));
    EXPECT_EQ(e.text.rfind("cannot materialize normal table nor view.", 0), 0u) << e.text;
  }
  EXPECT_EQ(Catch([&] { node.Evaluate(ctx, {}, -1, &db); }).code, kStdError);
}

TEST_F(DistributionNodes, MaterializeWaitsForALockHeldElsewhere) {
  const std::uint32_t t = AddTable("t", 5);
  const std::uint32_t derived =
      ProjectionNode(Named("p", {"a"}), qor::vector<std::uint16_t>{0}).Evaluate(ctx, {t}, -1, &db);
  std::atomic<bool> locked{false};
  std::atomic<bool> released{false};
  std::thread holder([&] {
    // The lock lives until the lambda returns, after released is set. An Evaluate that really
    // waits can therefore not come back while the flag is still false.
    auto lock = db.TryLock(derived);
    locked = lock.OwnsLock();
    // The pause gives the main thread time to run into the held lock. The result does not depend
    // on its length: a late main thread finds the flag already set.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
  });
  while (!locked) std::this_thread::yield();
  EXPECT_EQ(MaterializeNode(Named("p", {"a"})).Evaluate(ctx, {derived}, -1, &db), derived);
  EXPECT_TRUE(released);
  holder.join();
  EXPECT_TRUE(std::dynamic_pointer_cast<const NormalRelation>(db.GetConstRelation(derived)));
}

TEST(MaterializeNode, EqualityHashExplainAndPersistence) {
  const MaterializeNode a(Named("p", {"a"}));
  const MaterializeNode b(Named("q", {"a", "b"}));
  // The definition fixes the stored table: nodes that differ in it are not
  // equal, so they never share a plan-cache entry.
  EXPECT_FALSE(a.Equals(b, false));
  EXPECT_FALSE(a.EqualsWithDefinition(b));
  EXPECT_TRUE(a.Equals(MaterializeNode(Named("p", {"a"})), false));
  // Every node here hashes to 0, although a and b are unequal. That is a permitted collision, and
  // Equals has to tell them apart.
  EXPECT_EQ(a.HashCode(), 0u);
  EXPECT_EQ(b.HashCode(), 0u);
  EXPECT_EQ(a.ToJson().serialize(), "{}");
  for (const MaterializeNode* node : {&a, &b}) {
    EXPECT_TRUE(RoundTrip(*node)->EqualsWithDefinition(*node));
    EXPECT_TRUE(node->Clone()->EqualsWithDefinition(*node));
  }
  MaterializeNode moved(MaterializeNode(Named("p", {"a"})));
  // Despite the names, emptied receives the content and moved is left without it. The source still
  // answers GetDistStyle, with kEven, but can no longer be saved.
  MaterializeNode emptied(std::move(moved));
  EXPECT_EQ(moved.GetDistStyle(), DistStyle::kEven);
  EXPECT_EQ(Catch([&] { RoundTrip(moved); }).code, kStdError);
}

// The style byte reads as an unsigned byte: 0xFF is 255, which reads as
// even, not as a negative style.
TEST(MaterializeNode, TheStyleByteIsUnsigned) {
  auto definition = Named("p", {"a"});
  definition.SetDistStyle(static_cast<std::int8_t>(0xFF));
  const MaterializeNode node(definition);
  EXPECT_EQ(static_cast<int>(node.GetDistStyle()), 255);
  EXPECT_NE(node.GetDistStyle(), DistStyle::kAll);
}

}  // namespace
