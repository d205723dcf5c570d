// Broadcasts between three in-process data nodes: partitioned, replicated
// and gathered rows, and a broadcast that fails part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/dist/broadcast_handle.h"
#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/database.h"
#include "host/in_process_data_node.h"
#include "support/allocator/heap.h"
#include "tests/doubles/broadcast_nodes.h"
#include "tests/doubles/failing_link.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;
using tv::host::InProcessDataNode;
using tv_test::Int;
using tv_test::Row;
using tv_test::Text;

constexpr std::uint32_t kNodes = 3;
constexpr std::uint32_t kDest = 0x8000u | 7;
constexpr int kRowsPerNode = 2000;

using Cluster = tv_test::BroadcastNodes;

// Node i holds the keys i * 10000 + r, r < kRowsPerNode, every fifth key
// twice (so equal keys come from two rows), with a text column.
Cluster MakeCluster(const std::string& prefix) {
  Cluster cluster(kNodes, prefix);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const Definition definition = tv_test::MakeDefinition({{1}, {0}});
    auto table = std::make_shared<NormalRelation>(definition);
    for (int r = 0; r < kRowsPerNode; ++r) {
      const std::int64_t key = std::int64_t{i} * 10000 + (r % 5 == 4 ? r - 1 : r);
      table->Insert(Row({Int(key), r % 7 == 0 ? tv_test::Null() : Text(("t" + std::to_string(r % 13)).c_str())}));
    }
    cluster.AddSource(definition, table);
  }
  return cluster;
}

using Rows = std::multiset<std::pair<std::int64_t, std::string>>;

Rows RowsOf(const Relation& relation) {
  const auto& t = static_cast<const NormalRelation&>(relation);
  Rows rows;
  for (std::uint64_t r = 0; r < t.GetNumAllocatedRows(); ++r) {
    const std::string text = t.IsNull(1, r) ? "NULL" : std::string(t.GetValue<String>(1, r).c_str());
    rows.emplace(t.GetValue<std::int64_t>(0, r), text);
  }
  return rows;
}

std::string Broadcast(const Cluster& cluster, const Partitioner& partitioner) {
  return cluster.Broadcast(kDest, partitioner, Context());
}

Rows AllSourceRows(const Cluster& cluster) {
  Rows all;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const Rows rows = RowsOf(*cluster.nodes[i]->GetDatabase()->GetRelation(cluster.sources[i]));
    all.insert(rows.begin(), rows.end());
  }
  return all;
}

TEST(Broadcast, PartitionedRowsReachExactlyOneNode) {
  const Cluster cluster = MakeCluster("bc_hash");
  ASSERT_EQ(Broadcast(cluster, Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{0}))), "");
  Rows received;
  std::map<std::int64_t, std::uint32_t> node_of_key;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto dest = cluster.nodes[i]->GetDatabase()->GetRelation(kDest);
    ASSERT_NE(dest, nullptr);
    const Rows rows = RowsOf(*dest);
    EXPECT_GT(rows.size(), kRowsPerNode / 2u);  // a fair share reaches each node
    for (const auto& row : rows) {
      const auto [it, fresh] = node_of_key.emplace(row.first, i);
      EXPECT_EQ(it->second, i) << "key " << row.first << " reached two nodes";
    }
    received.insert(rows.begin(), rows.end());
    EXPECT_EQ(cluster.nodes[i]->LiveBroadcasts(), 0u);
  }
  EXPECT_EQ(received, AllSourceRows(cluster));
}

TEST(Broadcast, ReplicatedAndGatheredRows) {
  {
    const Cluster cluster = MakeCluster("bc_copy");
    ASSERT_EQ(Broadcast(cluster, Partitioner(CopyAllPartitioner())), "");
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      EXPECT_EQ(RowsOf(*cluster.nodes[i]->GetDatabase()->GetRelation(kDest)), AllSourceRows(cluster)) << i;
    }
  }
  {
    const Cluster cluster = MakeCluster("bc_gather");
    ASSERT_EQ(Broadcast(cluster, Partitioner(GatherPartitioner(1))), "");
    EXPECT_EQ(RowsOf(*cluster.nodes[1]->GetDatabase()->GetRelation(kDest)), AllSourceRows(cluster));
    EXPECT_TRUE(RowsOf(*cluster.nodes[0]->GetDatabase()->GetRelation(kDest)).empty());
    EXPECT_TRUE(RowsOf(*cluster.nodes[2]->GetDatabase()->GetRelation(kDest)).empty());
  }
}

// Node 2's link to node 0 fails; its blocks to node 1 and its own part go
// through.
void FailTheLinkFromNode2To0(const Cluster& cluster) {
  tv_test::FailLinks(
      cluster.nodes, 2, [](std::uint32_t i) { return i == 0; }, static_cast<int>(0x9020FFFFu), "link down.");
}

TEST(Broadcast, FailurePartWayLeavesNothingOnAnyNode) {
  const Cluster cluster = MakeCluster("bc_fail");
  FailTheLinkFromNode2To0(cluster);
  const std::string error = Broadcast(cluster, Partitioner(CopyAllPartitioner()));
  EXPECT_NE(error.find("link down."), std::string::npos) << error;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    EXPECT_EQ(cluster.nodes[i]->LiveBroadcasts(), 0u) << i;
    EXPECT_EQ(cluster.nodes[i]->GetDatabase()->GetRelation(kDest), nullptr) << i;
  }
  // The dropped handles are refused by number.
  Connections connections = tv::host::Connect(cluster.nodes);
  EXPECT_EQ(tv_test::Catch([&] { connections[1]->CommitBroadcast(12345); }).code, tv_test::kBadStream);
}

// A failed broadcast's record waits for the other nodes' starts after its
// handle has gone; a broadcast prepared in between gets a number of its
// own, and the late starts fail the failed broadcast alone. 200 rounds: a
// number taken from the handle's address would soon repeat, as the freed
// handle's memory goes to the next handle.
TEST(Broadcast, ANumberIsNotReusedWhileAFailedBroadcastWaitsForItsStarts) {
  const Cluster cluster = MakeCluster("bc_numbers");
  FailTheLinkFromNode2To0(cluster);
  const Context ctx;
  const auto prepare = [&](std::uint32_t i) {
    return cluster.nodes[i]->PrepareBroadcast(cluster.nodes[i]->GetDatabase()->GetName(), cluster.sources[i], kDest,
                                              kNodes, Partitioner(CopyAllPartitioner()), ctx);
  };
  std::int64_t last_failed = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    qor::vector<std::int64_t> failed;
    for (std::uint32_t i = 0; i < kNodes; ++i) failed.push_back(prepare(i));
    // Node 2's start fails: every node drops its handle and keeps the error.
    const auto first = tv_test::Catch([&] { cluster.nodes[2]->StartBroadcast(2, failed); });
    ASSERT_NE(first.text.find("link down."), std::string::npos) << first.text;
    const std::int64_t next = prepare(0);
    EXPECT_NE(next, failed[0]);
    // The late starts end with the failed broadcast's error and leave the
    // next one as it was.
    for (const std::uint32_t i : {0u, 1u}) {
      const auto late = tv_test::Catch([&] { cluster.nodes[i]->StartBroadcast(i, failed); });
      EXPECT_NE(late.text.find("link down."), std::string::npos) << i << ": " << late.text;
    }
    EXPECT_EQ(cluster.nodes[0]->LiveBroadcasts(), 1u);
    cluster.nodes[0]->DropBroadcast(next);
    for (const auto& node : cluster.nodes) ASSERT_EQ(node->LiveBroadcasts(), 0u);
    last_failed = failed[0];
  }
  // The failed broadcast's record is gone with its last start.
  EXPECT_EQ(tv_test::Catch([&] { cluster.nodes[0]->CommitBroadcast(last_failed); }).code, tv_test::kBadStream);
}

TEST(Broadcast, HandleChecks) {
  const Cluster cluster = MakeCluster("bc_checks");
  const Context ctx;
  auto database = cluster.nodes[0]->GetDatabase();
  BroadcastHandle handle(cluster.sources[0], kDest, kNodes, database, ctx);
  EXPECT_EQ(BroadcastHandle::Find(handle.Number()), &handle);
  EXPECT_EQ(BroadcastHandle::Find(handle.Number() + 8), nullptr);
  handle.Prepare(Partitioner(GatherPartitioner(0)));
  Connections connections = tv::host::Connect(cluster.nodes);
  const qor::vector<std::int64_t> two = {handle.Number(), 0};
  const qor::vector<std::int64_t> foreign = {handle.Number() + 8, 0, 0};
  EXPECT_EQ(tv_test::Catch([&] { handle.Start(connections, 0, two); }).code, tv_test::kBadStream);
  EXPECT_EQ(tv_test::Catch([&] { handle.Start(connections, 3, foreign); }).code, tv_test::kBadStream);
  EXPECT_EQ(tv_test::Catch([&] { handle.Start(connections, 0, foreign); }).code, tv_test::kBadStream);
  // Another live handle at this node's own index is refused too: it would
  // receive this node's own shard.
  BroadcastHandle other(cluster.sources[0], kDest, kNodes, database, ctx);
  other.Prepare(Partitioner(GatherPartitioner(0)));
  const qor::vector<std::int64_t> not_own = {other.Number(), 0, 0};
  EXPECT_EQ(tv_test::Catch([&] { handle.Start(connections, 0, not_own); }).code, tv_test::kBadStream);
  // Destroyed without Commit: nothing is stored.
}

// Blocks whose relation streams name D and the counts 0, 1, 2^31 - 1 and
// 2^32 - 1: the commit refuses with the loader's message, or loads with the
// handle's working storage (capped for the call) below 1 MiB plus 16 times
// the block's bytes.
TEST(Broadcast, ForgedBlocksAreRefusedWithTheLoadersMessageOrLoadBounded) {
  const Cluster cluster = MakeCluster("bc_forged");
  Connections connections = tv::host::Connect(cluster.nodes);
  auto sent = tv_test::MakeTable({{1}, {0}});
  sent->Insert(Row({Int(5), Text("x")}));
  sent->Insert(Row({Int(6), tv_test::Null()}));
  qor::vector<std::shared_ptr<Stream>> streams;
  for (int c = 0; c < 2; ++c) streams.push_back(std::make_shared<MemoryStream>());
  qor::vector<BaseDynamicBitmap> nulls, used;
  SaveRelation(Context(), *sent, streams, nulls, used);
  const auto bytes_of = [&](int c) {
    const auto* b = static_cast<MemoryStream&>(*streams[c]).GetBuffer();
    return std::string(b->data(), b->size());
  };
  const std::string good[2] = {bytes_of(0), bytes_of(1)};
  const auto u64_at = [](const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, s.data() + at, 8);
    return v;
  };
  int refused = 0, loaded = 0;
  for (int c = 0; c < 2; ++c) {
    const std::uint64_t t_pos = u64_at(good[c], 0), w_pos = u64_at(good[c], 8);
    for (const std::uint64_t at : {std::uint64_t{16}, t_pos, t_pos + 8, w_pos, w_pos + 8}) {
      for (const std::uint64_t value :
           {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x7FFFFFFF}, std::uint64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE("column " + std::to_string(c) + ", offset " + std::to_string(at) + ", value " +
                     std::to_string(value));
        std::string forged[2] = {good[0], good[1]};
        std::memcpy(forged[c].data() + at, &value, 8);
        qor::vector<std::shared_ptr<Stream>> block;
        for (const std::string& f : forged) {
          block.push_back(std::make_shared<MemoryStream>(qor::basic_string<char>(f.data(), f.size())));
        }
        const std::size_t bound = (std::size_t{1} << 20) + 16 * (forged[0].size() + forged[1].size());
        const tv_test::CaughtError e = tv_test::Catch([&] {
          // The request's context, made while the capped heap stands in for
          // the singleton heap, allocates from it; the handle shares that
          // heap, which goes when the last of the two goes.
          void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, bound));
          std::int64_t handle = 0;
          std::optional<Context> capped;
          try {
            capped.emplace();
            handle = connections[0]->PrepareBroadcast(cluster.nodes[0]->GetDatabase()->GetName(), cluster.sources[0],
                                                      kDest, kNodes, Partitioner(GatherPartitioner(0)), *capped);
          } catch (...) {
            qor::heap::SetSingletonHeap(previous);
            throw;
          }
          qor::heap::SetSingletonHeap(previous);
          connections[0]->SetShard(handle, 1, block);
          connections[0]->CommitBroadcast(handle);
        });
        EXPECT_EQ(cluster.nodes[0]->LiveBroadcasts(), 0u);
        if (e.raised) {
          EXPECT_EQ(e.code, tv_test::kBadStream);
          // The loader's own message comes first.
          EXPECT_NE(e.text.find("LoadRelation"), std::string::npos) << e.text;
          EXPECT_NE(e.text.front(), '@') << "[" << e.text << "]";
          ++refused;
        } else {
          EXPECT_EQ(cluster.nodes[0]->GetDatabase()->GetRelation(kDest)->GetNumAllocatedRows(), 2u);
          ++loaded;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}

}  // namespace
