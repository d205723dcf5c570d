// Broadcasts of many blocks between three in-process data nodes: a million
// rows sent 64 at a time ("In-MemoryBroadcastBlockSize" 1), with receivers
// that fall behind their senders (full receive queues), with a link that
// fails part-way and with the request canceled part-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/broadcast_nodes.h"
#include "tests/doubles/forwarding_connection.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;
using tv::host::InProcessDataNode;
using tv_test::Int;
using tv_test::Row;

constexpr std::uint32_t kNodes = 3;
constexpr std::uint32_t kDest = 0x8000u | 9;
constexpr std::int64_t kRows = 1000000;

// Marks the threads that are inside a send, so that a settings lookup can
// tell a sender from a receiving worker.
thread_local bool tSending = false;

// Forwards to a peer's connection, counting the blocks and timing each.
class CountingLink : public tv_test::ForwardingConnection {
 public:
  struct Counters {
    std::atomic<int> blocks{0};
    std::atomic<int> waited{0};                      // blocks whose hand-over took 2 ms or more
    int fail_after = -1;                             // blocks passed before the failing link fails (-1: never)
    std::uint32_t failing_from = 2, failing_to = 0;  // the one link that fails
    std::function<void(int block)> on_block;
  };
  CountingLink(std::unique_ptr<DataNodeConnection> peer, std::shared_ptr<Counters> counters, std::uint32_t to)
      : ForwardingConnection(std::move(peer)), counters_(std::move(counters)), to_(to) {}

  void SetShard(std::int64_t handle, std::uint32_t sender,
                const qor::vector<std::shared_ptr<Stream>>& streams) override {
    const int block = counters_->blocks++;
    if (counters_->fail_after >= 0 && block >= counters_->fail_after && sender == counters_->failing_from &&
        to_ == counters_->failing_to) {
      throw Exception(static_cast<int>(0x9020FFFFu), "link down.");
    }
    if (counters_->on_block) counters_->on_block(block);
    const auto start = std::chrono::steady_clock::now();
    tSending = true;
    try {
      ForwardingConnection::SetShard(handle, sender, streams);
    } catch (...) {
      tSending = false;
      throw;
    }
    tSending = false;
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(2)) ++counters_->waited;
  }

  std::unique_ptr<DataNodeConnection> Duplicate() override {
    return std::make_unique<CountingLink>(ForwardingConnection::Duplicate(), counters_, to_);
  }

 private:
  std::shared_ptr<Counters> counters_;
  std::uint32_t to_;
};

// Three nodes holding a third of the rows (k % 1000, k / 1000) each, k below
// a million: every row is one pair, and each column has 1,000 values (a
// block's stream lists the values it uses by a walk of the dictionary).
// Every block any node sends goes through one set of counters.
struct Cluster : tv_test::BroadcastNodes {
  Cluster() : BroadcastNodes(kNodes, "bc_blocks") {
    std::vector<std::weak_ptr<InProcessDataNode>> peers(nodes.begin(), nodes.end());
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      const Definition definition = tv_test::MakeDefinition({{1}, {1}});
      auto table = std::make_shared<NormalRelation>(definition);
      for (std::int64_t k = i; k < kRows; k += kNodes) table->Insert(Row({Int(k % 1000), Int(k / 1000)}));
      AddSource(definition, table);
      nodes[i]->SetPeerConnector([peers, counters = counters](std::uint32_t p) -> std::unique_ptr<DataNodeConnection> {
        return std::make_unique<CountingLink>(peers[p].lock()->Connect(), counters, p);
      });
    }
  }

  std::string Broadcast(const Context& ctx) {
    return BroadcastNodes::Broadcast(kDest, Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{0})), ctx);
  }

  void ExpectNothingLeft() const {
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      EXPECT_EQ(nodes[i]->LiveBroadcasts(), 0u) << i;
      EXPECT_EQ(nodes[i]->GetDatabase()->GetRelation(kDest), nullptr) << i;
    }
  }

  std::shared_ptr<CountingLink::Counters> counters = std::make_shared<CountingLink::Counters>();
};

// Blocks of 64 rows: the smallest block size, and every 64-row word of a
// part is flushed on its own.
class BroadcastBlocks : public ::testing::Test {
 protected:
  void SetUp() override { settings_.Set("In-MemoryBroadcastBlockSize", "1"); }
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_F(BroadcastBlocks, SlowReceiversHoldTheirSendersBackAndEveryRowArrivesOnce) {
  Cluster cluster;
  // The receiving workers look up the free-memory setting before every
  // task; the first 300 such lookups outside a send wait 2 ms, so that the
  // senders fill the receive queues and wait for room.
  std::atomic<int> slowed{0};
  settings_.before_lookup = [&](const char* key) {
    if (tSending || std::strcmp(key, "In-MemoryMinFreeMemoryToLoad") != 0) return;
    if (slowed++ < 300) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  const Context ctx;
  ASSERT_EQ(cluster.Broadcast(ctx), "");
  EXPECT_GE(cluster.counters->blocks.load(), 600);
  EXPECT_GE(cluster.counters->waited.load(), 10) << "no sender waited for room in a receive queue";
  std::int64_t total = 0;
  std::map<std::int64_t, std::uint32_t> node_of;  // every partition key on one node
  std::vector<bool> seen(kRows, false);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto dest =
        std::dynamic_pointer_cast<const NormalRelation>(cluster.nodes[i]->GetDatabase()->GetRelation(kDest));
    ASSERT_NE(dest, nullptr) << i;
    for (std::uint64_t r = 0; r < dest->GetNumAllocatedRows(); ++r) {
      const std::int64_t a = dest->GetValue<std::int64_t>(0, r);
      const std::int64_t k = dest->GetValue<std::int64_t>(1, r) * 1000 + a;
      ASSERT_TRUE(k >= 0 && k < kRows && !seen[static_cast<std::size_t>(k)]) << k;
      seen[static_cast<std::size_t>(k)] = true;
      EXPECT_EQ(node_of.emplace(a, i).first->second, i) << "key " << a << " reached two nodes";
      ++total;
    }
  }
  EXPECT_EQ(total, kRows);
  for (std::uint32_t i = 0; i < kNodes; ++i) EXPECT_EQ(cluster.nodes[i]->LiveBroadcasts(), 0u);
}

TEST_F(BroadcastBlocks, ALinkThatFailsPartWayLeavesNothingOnAnyNode) {
  Cluster cluster;
  cluster.counters->fail_after = 400;  // node 2's link to node 0, after 400 blocks in all
  const Context ctx;
  const std::string errors = cluster.Broadcast(ctx);
  EXPECT_NE(errors.find("link down."), std::string::npos) << errors;
  cluster.ExpectNothingLeft();
}

TEST_F(BroadcastBlocks, ACancelPartWayStopsEveryNodeAndLeavesNothing) {
  Cluster cluster;
  Context ctx;
  cluster.counters->on_block = [&](int block) {
    if (block == 400) tv::host::Cancel(ctx);
  };
  const std::string errors = cluster.Broadcast(ctx);
  EXPECT_NE(errors.find("canceled."), std::string::npos) << errors;
  EXPECT_LT(cluster.counters->blocks.load(), 5000) << "the broadcast went on after the cancel";
  cluster.ExpectNothingLeft();
}

}  // namespace
