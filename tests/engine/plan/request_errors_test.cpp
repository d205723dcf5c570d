// The error a failed or cancelled request ends with, over one and three
// in-process data nodes: a broadcast that fails on one node ends with that
// node's error on every node; a host's cancel gives the host's code and
// message; the close actions of results a cancelled request never made
// leave nothing in its error's text, nor do the errors dropped on the way
// (a failing client, failing cancels) in any request's; and random cancels
// of concurrent requests over a few plans end with the host's error or the
// right rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/dist/partitioner.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "host/recording_tcp_client.h"
#include "tests/doubles/failing_allocations.h"
#include "tests/doubles/failing_link.h"
#include "tests/doubles/forwarding_connection.h"
#include "tests/doubles/idle_data_node_connection.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using Cells = std::vector<std::int64_t>;

constexpr std::uint32_t kCancelCode = 0xA00A4001u;
constexpr char kCancelMessage[] = "stress cancel";

// A coordinator over count in-process data nodes with table t (a, b, c):
// row r holds (r % 97, r * 7919 % rows, r % 5) on node r % count.
struct Deployment : PlanDeployment {
  Deployment(std::size_t count, const std::string& name, int rows) : PlanDeployment(count, name) {
    table = Register(Named("t", {"a", "b", "c"}));
    for (int r = 0; r < rows; ++r) {
      Table(static_cast<std::size_t>(r) % count, table)
          .Insert(Row({Int(r % 97), Int(static_cast<std::int64_t>(r) * 7919 % rows), Int(r % 5)}));
    }
  }

  std::uint32_t table = 0;
};

std::unique_ptr<PlanNode> Table(const Deployment& d) { return Rel(d.table, Named("t", {"a", "b", "c"})); }

// Rows of t through a broadcast that spreads them by a.
PlanTree Spread(const Deployment& d) {
  return PlanTree(
      Vertex(std::make_unique<BroadcastingNode>(Named("t", {"a", "b", "c"}),
                                                Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{0}))),
             Kids(Table(d))));
}

// SELECT a, SUM(b), COUNT(c), COUNT(DISTINCT c) FROM t GROUP BY a.
PlanTree Grouped(const Deployment& d) {
  AggregationParams aggs;
  aggs.emplace_back(1, agg_type::kSum, agg_kind::kPlain, 0);
  aggs.emplace_back(2, agg_type::kCount, agg_kind::kPlain, 0);
  aggs.emplace_back(2, agg_type::kCount, agg_kind::kDistinct, 0);
  return PlanTree(
      Vertex(std::make_unique<AggregationNode>(Named("g", {"a", "s", "n", "d"}), qor::vector<std::uint16_t>{0}, aggs),
             Kids(Table(d))));
}

// ROW_NUMBER() OVER (PARTITION BY a ORDER BY b) over the rows with b below
// a bound, in order of a, b.
PlanTree Windowed(const Deployment& d) {
  OrderParams by_b;
  by_b.push_back(OrderParam{1, 0, 0});
  WindowAggParams windows{WindowAggParam(ColumnDefinition(String("w"), 1), kNoArgument, kNoArgument, kNoArgument, 14, 0,
                                         false, Object(), qor::vector<std::uint16_t>{0}, std::move(by_b))};
  auto selected =
      Vertex(std::make_unique<SelectionNode>(Named("t", {"a", "b", "c"}), 0,
                                             expr_test::Op(13, {expr_test::Arg(0), expr_test::Lit(Int(5000))}),
                                             qor::vector<std::uint16_t>{1}),
             Kids(Table(d)));
  auto sorted = Vertex(std::make_unique<OrderByNode>(Named("t", {"a", "b", "c"}), OrderParams{{0, 0, 0}, {1, 0, 0}}),
                       Kids(std::move(selected)));
  auto window = Vertex(std::make_unique<WindowOrderNode>(Named("w", {"a", "b", "c", "rn"}), std::move(windows)),
                       Kids(std::move(sorted)));
  return PlanTree(Proj({0, 1, 3}, Named("p", {"a", "b", "rn"}), std::move(window)));
}

// The rows of a result, sorted.
std::vector<Cells> Rows(const Context& ctx, Deployment& d, std::uint32_t id, const ResultSetHandles& handles) {
  std::vector<Cells> out;
  const FetchResult result = Fetch(ctx, &d.db, id, d.connections, handles, 0, 1u << 24);
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    Cells row;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
      const Object v = result.Get(r, c);
      row.push_back(v.IsNull() ? -999 : v.ToInt64());
    }
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The message an error's text starts with: up to the first trail name.
std::string MessageOf(const std::string& text) { return text.substr(0, text.find('@')); }

struct Outcome {
  CaughtError error;
  std::vector<Cells> rows;
  std::uint64_t allocations = 0;  // of an armed request that answered
};

// The Nth engine allocation from the request's start to the end of its
// rows fails (0: none, and the allocations are counted).
struct Failing {
  std::uint64_t nth = 0;
};

// One request with a pool of its own, cancelled with the host's code and
// message after cancel_after when that is set (once until_ready returns),
// as a host does: the context marked under the watcher's mutex. The error
// is read once the pool has ended. clients (when set) is the request's
// client list.
Outcome Request(Deployment& d, const PlanTree& plan, std::optional<std::chrono::microseconds> cancel_after,
                const std::function<void()>& until_ready = {}, std::optional<Failing> failing = std::nullopt,
                std::shared_ptr<ClientList> clients = nullptr) {
  Outcome outcome;
  outcome.error = Catch([&] {
    const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
    ContextParam param;
    param.SetResourcePool(pool.get());
    param.SetNumThreads(4);
    Context ctx(param);
    if (clients) tv::host::SetClients(ctx, clients);
    std::mutex mutex;
    std::condition_variable cond;
    std::thread canceller;
    if (cancel_after) {
      canceller = std::thread([&] {
        if (until_ready) until_ready();
        std::this_thread::sleep_for(*cancel_after);
        {
          std::lock_guard<std::mutex> lock(mutex);
          tv::host::Cancel(ctx, kCancelCode, kCancelMessage);
        }
        cond.notify_all();
      });
    }
    struct Joined {
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{canceller};
    std::optional<ArmedAllocations> armed;
    if (failing) armed.emplace(failing->nth, 0);
    std::uint32_t id = 0;
    const ResultSetHandles handles = EvaluatePlan(ctx, d.connections, plan, RetainedIds(), &d.db, &id, nullptr, nullptr,
                                                  nullptr, nullptr, &mutex, &cond, nullptr);
    outcome.rows = Rows(ctx, d, id, handles);
    if (failing) outcome.allocations = FailingAllocations::Allocations();
  });
  return outcome;
}

// A connection that passes a peer's blocks on once a condition holds.
class HeldConnection : public IdleDataNodeConnection {
 public:
  HeldConnection(std::unique_ptr<DataNodeConnection> inner, std::function<void()> hold)
      : inner_(std::move(inner)), hold_(std::move(hold)) {}
  void SetShard(std::int64_t handle, std::uint32_t sender,
                const qor::vector<std::shared_ptr<qor::zo::Stream>>& streams) override {
    hold_();
    inner_->SetShard(handle, sender, streams);
  }

 private:
  std::unique_ptr<DataNodeConnection> inner_;
  std::function<void()> hold_;
};

void WaitFor(const std::function<bool()>& condition, std::chrono::seconds longest = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + longest;
  while (!condition() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A connection to a data node that holds the node's evaluations from the
// n-th on until release returns.
class HoldingConnection : public tv_test::ForwardingConnection {
 public:
  HoldingConnection(std::unique_ptr<DataNodeConnection> inner, int n, std::function<void()> release)
      : ForwardingConnection(std::move(inner)), n_(n), release_(std::move(release)) {}

  void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                    std::uint32_t result_id, void* out) override {
    if (++evaluations_ >= n_) release_();
    ForwardingConnection::EvaluatePlan(handle, root, operands, result_id, out);
  }

 private:
  int n_;
  std::atomic<int> evaluations_{0};
  std::function<void()> release_;
};

// A connection to a data node whose broadcast prepare fails.
class RefusingPrepareConnection : public HoldingConnection {
 public:
  explicit RefusingPrepareConnection(std::unique_ptr<DataNodeConnection> inner)
      : HoldingConnection(std::move(inner), 1 << 30, [] {}) {}
  std::int64_t PrepareBroadcast(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t, const Partitioner&,
                                const Context&) override {
    throw qor::zo::Exception(qor::GetBadAllocErrorCode(), "bad allocation");
  }
};

// Node 2's blocks fail; node 0 sends its blocks only once the node it sends
// to has dropped its handle, so they reach a broadcast node 2's failure
// ended. The request ends with node 2's error, and nothing of the broadcast
// stays on any node.
TEST(RequestErrors, ABroadcastFailingOnOneNodeEndsWithThatNodesErrorOnEveryNode) {
  Deployment d(3, "errors_broadcast", 3000);
  // Node 2's blocks fail as an allocation failure would.
  tv_test::FailLinks(
      d.nodes, 2, [](std::uint32_t i) { return i != 2; }, qor::GetBadAllocErrorCode(), "bad allocation");
  std::vector<std::weak_ptr<tv::host::InProcessDataNode>> peers(d.nodes.begin(), d.nodes.end());
  d.nodes[0]->SetPeerConnector([peers](std::uint32_t i) -> std::unique_ptr<DataNodeConnection> {
    const std::shared_ptr<tv::host::InProcessDataNode> peer = peers[i].lock();
    if (i == 0) return peer->Connect();
    // Without a pool thread (one processor) node 2 starts after node 0:
    // node 0 then waits in vain, a short while.
    return std::make_unique<HeldConnection>(
        peer->Connect(), [peer] { WaitFor([&] { return peer->LiveBroadcasts() == 0; }, std::chrono::seconds(2)); });
  });
  const Outcome outcome = Request(d, Spread(d), std::nullopt);
  ASSERT_TRUE(outcome.error.raised);
  EXPECT_EQ(outcome.error.code, qor::GetBadAllocErrorCode()) << outcome.error.text;
  EXPECT_EQ(MessageOf(outcome.error.text), "bad allocation") << outcome.error.text;
  EXPECT_EQ(outcome.error.text.find("not found"), std::string::npos) << outcome.error.text;
  for (const auto& node : d.nodes) EXPECT_EQ(node->LiveBroadcasts(), 0u);

  // The nodes answer the next request.
  for (const auto& node : d.nodes) node->SetPeerConnector({});
  const Outcome next = Request(d, Spread(d), std::nullopt);
  EXPECT_FALSE(next.error.raised) << next.error.text;
  EXPECT_EQ(next.rows.size(), 3000u);

  // Node 2's prepare fails: the broadcasts the others prepared, never
  // started, go with the request's pool.
  d.connections[2] = std::make_unique<RefusingPrepareConnection>(d.nodes[2]->Connect());
  const Outcome refused = Request(d, Spread(d), std::nullopt);
  EXPECT_EQ(MessageOf(refused.error.text), "bad allocation") << refused.error.text;
  for (const auto& node : d.nodes) EXPECT_EQ(node->LiveBroadcasts(), 0u);
}

// The Nth engine allocation of a request over three data nodes fails, for
// 48 N spread over every allocation the request makes (a grouped
// aggregation with COUNT(DISTINCT), a broadcast): the request ends with the allocation failure, never with an
// error a node raised because another one stopped (a broadcast it sends to
// gone), or answers right when the failing allocation was one it could do
// without; the next request answers right.
TEST(RequestErrors, AnAllocationFailingAnywhereOnThreeNodesEndsWithThatFailure) {
  Deployment d(3, "errors_alloc", 3000);
  for (const std::string name : {"grouped", "spread"}) {
    SCOPED_TRACE(name);
    const PlanTree plan = name == "grouped" ? Grouped(d) : Spread(d);
    const Outcome counted = Request(d, plan, std::nullopt, {}, Failing{0});
    ASSERT_FALSE(counted.error.raised) << counted.error.text;
    const std::vector<Cells> expected = counted.rows;
    const std::uint64_t total = counted.allocations;
    ASSERT_GT(total, 100u);
    constexpr std::uint64_t kPoints = 48;
    int failed = 0;
    for (std::uint64_t k = 0; k < kPoints; ++k) {
      const std::uint64_t nth = 1 + k * (total - 1) / (kPoints - 1);
      const Outcome outcome = Request(d, plan, std::nullopt, {}, Failing{nth});
      if (!outcome.error.raised) {
        EXPECT_EQ(outcome.rows, expected) << "allocation " << nth;
        continue;
      }
      ++failed;
      EXPECT_EQ(outcome.error.code, qor::GetBadAllocErrorCode()) << "allocation " << nth << ": " << outcome.error.text;
      EXPECT_EQ(MessageOf(outcome.error.text), "bad allocation") << "allocation " << nth << ": " << outcome.error.text;
    }
    EXPECT_GT(failed, static_cast<int>(kPoints / 2));
    std::printf("[ sweep ] %s: %llu allocations, %llu points, %d ended by the failure\n", name.c_str(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(kPoints), failed);
    for (const auto& node : d.nodes) EXPECT_EQ(node->LiveBroadcasts(), 0u);
    const Outcome next = Request(d, plan, std::nullopt);
    EXPECT_FALSE(next.error.raised) << next.error.text;
    EXPECT_EQ(next.rows, expected);
  }
}

// The data nodes block in their evaluations until the request is
// cancelled: the host's code and message come back, whichever node's error
// arrives first, and the close actions of the results the request never made leave
// no error text behind.
TEST(RequestErrors, ACancelGivesTheHostsCodeAndMessageAndNothingElseOnOneAndThreeNodes) {
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    Deployment d(count, "errors_cancel" + std::to_string(count), 500);
    for (const auto& node : d.nodes) node->SetBlocking(true);
    // One processor runs the nodes one after another: the first to block
    // holds the others back.
    const auto blocked = [&] {
      WaitFor([&] {
        return std::any_of(d.nodes.begin(), d.nodes.end(), [](const auto& node) { return node->Blocked() > 0; });
      });
    };
    for (const auto* name : {"grouped", "windowed"}) {
      SCOPED_TRACE(name);
      const PlanTree plan = std::string(name) == "grouped" ? Grouped(d) : Windowed(d);
      const Outcome outcome = Request(d, plan, std::chrono::microseconds(0), blocked);
      ASSERT_TRUE(outcome.error.raised);
      EXPECT_EQ(outcome.error.code, static_cast<int>(kCancelCode));
      EXPECT_EQ(MessageOf(outcome.error.text), kCancelMessage) << outcome.error.text;
      EXPECT_EQ(outcome.error.text.find("not found"), std::string::npos) << outcome.error.text;
    }
  }
}

// The request is cancelled at its last vertex, when results of the ones
// before live on the data nodes only: the close actions of the results the
// coordinator never holds leave no text in the request's error, and a
// request that completes leaves none on the thread that ends its pool.
TEST(RequestErrors, CloseActionsOfResultsNeverMadeLeaveNoErrorText) {
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    Deployment d(count, "errors_close" + std::to_string(count), 500);
    std::atomic<int> held{0};
    std::atomic<bool> released{false};
    Connections holding;
    for (const auto& node : d.nodes) {
      holding.push_back(std::make_unique<HoldingConnection>(node->Connect(), 5, [&] {
        ++held;
        WaitFor([&] { return released.load(); });
      }));
    }
    d.connections.swap(holding);
    const Outcome outcome = Request(d, Windowed(d), std::chrono::microseconds(0), [&] {
      WaitFor([&] { return held.load() > 0; });
      released = true;
    });
    ASSERT_TRUE(outcome.error.raised);
    EXPECT_EQ(outcome.error.code, static_cast<int>(kCancelCode));
    EXPECT_EQ(outcome.error.text.find("not found"), std::string::npos) << outcome.error.text;

    d.connections.swap(holding);
    std::string trail;
    {
      qor::zo::StackContextInit scope;
      const Outcome answered = Request(d, Windowed(d), std::nullopt);
      EXPECT_FALSE(answered.error.raised) << answered.error.text;
      const qor::zo::Exception probe;
      trail = probe.what();
    }
    EXPECT_EQ(trail, "");
  }
}

// A connection to a data node whose cancels reach the node and then fail.
class CancelThenFailConnection : public tv_test::ForwardingConnection {
 public:
  using ForwardingConnection::ForwardingConnection;
  void Cancel(std::int64_t handle) override {
    ForwardingConnection::Cancel(handle);
    throw qor::zo::Exception(static_cast<int>(0x80007001u), "cancel reply lost");
  }
  std::unique_ptr<DataNodeConnection> Duplicate() override {
    return std::make_unique<CancelThenFailConnection>(ForwardingConnection::Duplicate());
  }
};

// Requests cancelled while their nodes block, on one thread with one trail:
// one whose client fails its close request, one whose watcher's cancels
// fail. Each ends with the host's code and message and no text of the
// dropped errors, and so does the request after it; the last one, whose
// client fails too, answers and leaves the thread's trail empty.
TEST(RequestErrors, DroppedErrorsLeaveTheirTextOnNoRequest) {
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    Deployment d(count, "errors_dropped" + std::to_string(count), 500);
    const auto blocked = [&] {
      WaitFor([&] {
        return std::any_of(d.nodes.begin(), d.nodes.end(), [](const auto& node) { return node->Blocked() > 0; });
      });
    };
    Connections failing_cancels;
    for (const auto& node : d.nodes) failing_cancels.push_back(std::make_unique<CancelThenFailConnection>(node->Connect()));
    const qor::zo::StackContextInit scope;
    const auto check = [&](const Outcome& outcome) {
      ASSERT_TRUE(outcome.error.raised);
      EXPECT_EQ(outcome.error.code, static_cast<int>(kCancelCode));
      EXPECT_EQ(MessageOf(outcome.error.text), kCancelMessage) << outcome.error.text;
      for (const char* foreign : {"connection refused.", "cancel reply lost", "CloseResult", "CancellationWatcher"})
        EXPECT_EQ(outcome.error.text.find(foreign), std::string::npos) << outcome.error.text;
    };
    for (const auto& node : d.nodes) node->SetBlocking(true);
    auto record = std::make_shared<tv::host::RecordingTcpClient::Log>();
    auto clients = std::make_shared<ClientList>();
    clients->clients.push_back(std::make_unique<tv::host::RecordingTcpClient>(record, /*fail=*/true));
    check(Request(d, Grouped(d), std::chrono::microseconds(0), blocked, std::nullopt, clients));
    check(Request(d, Grouped(d), std::chrono::microseconds(0), blocked));
    d.connections.swap(failing_cancels);
    for (int round = 0; round < 5; ++round) check(Request(d, Grouped(d), std::chrono::microseconds(0), blocked));
    d.connections.swap(failing_cancels);
    for (const auto& node : d.nodes) node->SetBlocking(false);
    clients->clients.push_back(std::make_unique<tv::host::RecordingTcpClient>(record, /*fail=*/true));
    const Outcome answered = Request(d, Grouped(d), std::nullopt, {}, std::nullopt, clients);
    EXPECT_FALSE(answered.error.raised) << answered.error.text;
    EXPECT_EQ(std::string(qor::zo::Exception().what()), "");
    EXPECT_EQ(record->destroyed, 2);
  }
}

// A connection to a data node whose evaluations wait until the node's
// query is cancelled, for at most 5 s (counted in timeouts), and then go on.
class WaitingConnection : public tv_test::ForwardingConnection {
 public:
  WaitingConnection(std::shared_ptr<tv::host::InProcessDataNode> node, std::atomic<int>* timeouts)
      : ForwardingConnection(node->Connect()), node_(std::move(node)), timeouts_(timeouts) {}

  void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                    std::uint32_t result_id, void* out) override {
    WaitFor([&] { return node_->Cancels() > 0; }, std::chrono::seconds(5));
    if (node_->Cancels() == 0) ++*timeouts_;
    ForwardingConnection::EvaluatePlan(handle, root, operands, result_id, out);
  }

 private:
  std::shared_ptr<tv::host::InProcessDataNode> node_;
  std::atomic<int>* timeouts_;
};

// A connection to a data node whose evaluations fail with code and message
// once arrivals evaluations of every such connection have begun.
class FailingEvaluationConnection : public tv_test::ForwardingConnection {
 public:
  FailingEvaluationConnection(std::unique_ptr<DataNodeConnection> inner, std::uint32_t code, std::string message,
                              std::atomic<int>* arrived, int arrivals)
      : ForwardingConnection(std::move(inner)),
        code_(code),
        message_(std::move(message)),
        arrived_(arrived),
        arrivals_(arrivals) {}

  void EvaluatePlan(std::int64_t, const PlanNode&, const qor::vector<std::uint32_t>&, std::uint32_t,
                    void*) override {
    ++*arrived_;
    WaitFor([&] { return arrived_->load() >= arrivals_; });
    throw qor::zo::Exception(static_cast<int>(code_), message_.c_str());
  }

 private:
  std::uint32_t code_;
  std::string message_;
  std::atomic<int>* arrived_;
  int arrivals_;
};

// The last node fails its first evaluation at once while the others wait
// for their queries to be cancelled: the coordinator cancels them, and the
// request ends with the failing node's code and message alone.
TEST(RequestErrors, ANodesFailureStopsTheOtherNodesAndEndsWithItsError) {
  constexpr std::uint32_t kCode = 0x80005A5Au;
  const std::string kMessage = "node evaluation failed";
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    Deployment d(count, "errors_stop" + std::to_string(count), 600);
    std::atomic<int> timeouts{0}, arrived{0};
    Connections connections;
    for (std::size_t i = 0; i + 1 < count; ++i)
      connections.push_back(std::make_unique<WaitingConnection>(d.nodes[i], &timeouts));
    connections.push_back(
        std::make_unique<FailingEvaluationConnection>(d.nodes.back()->Connect(), kCode, kMessage, &arrived, 1));
    d.connections.swap(connections);
    const Outcome outcome = Request(d, Grouped(d), std::nullopt);
    ASSERT_TRUE(outcome.error.raised);
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(outcome.error.code), kCode);
    EXPECT_EQ(MessageOf(outcome.error.text), kMessage) << outcome.error.text;
    EXPECT_EQ(outcome.error.text.find("canceled"), std::string::npos) << outcome.error.text;
    for (std::size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(d.nodes[i]->Cancels(), 1) << i;
    EXPECT_EQ(d.nodes.back()->Cancels(), 0);

    // Nothing is cancelled when every node answers.
    d.connections.swap(connections);
    const Outcome answered = Request(d, Grouped(d), std::nullopt);
    EXPECT_FALSE(answered.error.raised) << answered.error.text;
    for (std::size_t i = 0; i + 1 < count; ++i) EXPECT_EQ(d.nodes[i]->Cancels(), 1) << i;
  }
}

// Three nodes failing at the same moment with three errors: the request
// ends with one of them, and no other error's text is left in it.
TEST(RequestErrors, NodesFailingAtOnceEndWithOneCauseAndNoOtherText) {
  const std::uint32_t codes[] = {0x80005A01u, 0x80005A02u, 0x80005A03u};
  const std::string messages[] = {"first cause", "second cause", "third cause"};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Deployment d(3, "errors_together" + std::to_string(round), 300);
    std::atomic<int> arrived{0};
    Connections connections;
    for (std::size_t i = 0; i < 3; ++i) {
      connections.push_back(std::make_unique<FailingEvaluationConnection>(d.nodes[i]->Connect(), codes[i],
                                                                          messages[i], &arrived, 3));
    }
    d.connections.swap(connections);
    const Outcome outcome = Request(d, Grouped(d), std::nullopt);
    ASSERT_TRUE(outcome.error.raised);
    const auto cause = std::find(std::begin(codes), std::end(codes), static_cast<std::uint32_t>(outcome.error.code));
    ASSERT_NE(cause, std::end(codes)) << outcome.error.text;
    const std::size_t c = static_cast<std::size_t>(cause - std::begin(codes));
    EXPECT_EQ(MessageOf(outcome.error.text), messages[c]) << outcome.error.text;
    for (std::size_t k = 0; k < 3; ++k) {
      if (k == c) continue;
      EXPECT_EQ(outcome.error.text.find(messages[k]), std::string::npos) << outcome.error.text;
    }
    EXPECT_EQ(outcome.error.text.find("canceled"), std::string::npos) << outcome.error.text;
  }
}

int FromEnvironment(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::max(1, std::atoi(value)) : otherwise;
}

// Requests of three plans from several host threads, half of them
// cancelled after a random 0 to 10 ms: each ends with the host's code and
// message alone, or with the rows of the plan. TV_STRESS_REQUESTS sets the
// requests per thread and TV_STRESS_THREADS the threads (CI keeps it short).
TEST(RequestErrors, RandomCancelsOfConcurrentRequestsOnOneAndThreeNodes) {
  const int per_thread = FromEnvironment("TV_STRESS_REQUESTS", 12);
  const int kThreads = FromEnvironment("TV_STRESS_THREADS", 4);
  for (const std::size_t count : {1u, 3u}) {
    SCOPED_TRACE(count);
    Deployment d(count, "errors_stress" + std::to_string(count), 6000);
    const std::vector<PlanTree> plans = [&] {
      std::vector<PlanTree> list;
      list.push_back(Grouped(d));
      list.push_back(Windowed(d));
      if (count > 1) list.push_back(Spread(d));
      return list;
    }();
    std::vector<std::vector<Cells>> expected;
    for (const PlanTree& plan : plans) {
      const Outcome outcome = Request(d, plan, std::nullopt);
      ASSERT_FALSE(outcome.error.raised) << outcome.error.text;
      expected.push_back(outcome.rows);
    }
    std::atomic<int> cancelled{0}, answered{0}, wrong{0}, uncancelled_errors{0};
    std::mutex report_mutex;
    std::string report;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(t * 7919 + count));
        for (int i = 0; i < per_thread; ++i) {
          const std::size_t p = random() % plans.size();
          std::optional<std::chrono::microseconds> after;
          if (random() % 2 == 0) after = std::chrono::microseconds(random() % 10000);
          const Outcome outcome = Request(d, plans[p], after);
          const bool right = outcome.error.raised ? outcome.error.code == static_cast<int>(kCancelCode) &&
                                                        MessageOf(outcome.error.text) == kCancelMessage &&
                                                        outcome.error.text.find("not found") == std::string::npos
                                                  : outcome.rows == expected[p];
          (outcome.error.raised ? cancelled : answered)++;
          if (outcome.error.raised && !after) ++uncancelled_errors;
          if (!right || (outcome.error.raised && !after)) {
            ++wrong;
            std::lock_guard<std::mutex> lock(report_mutex);
            report +=
                "plan " + std::to_string(p) + ": " + (outcome.error.raised ? outcome.error.text : "wrong rows") + "\n";
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << report;
    EXPECT_EQ(uncancelled_errors.load(), 0) << report;
    EXPECT_EQ(cancelled + answered, kThreads * per_thread);
    for (const auto& node : d.nodes) EXPECT_EQ(node->LiveBroadcasts(), 0u);
    std::printf("[ stress ] %zu node(s): %d requests, %d ended by the cancel, %d answered, %d errors uncancelled\n",
                count, kThreads * per_thread, cancelled.load(), answered.load(), uncancelled_errors.load());
  }
}

// A cancel cannot fail: at every allocation point of the host's cancel and
// of a data node's cancel like the request's (InProcessDataNode::Cancel,
// which the watcher's CancelAll reaches), the context is canceled all the
// same; where the message could not be stored it ends with the cancel's
// code and no text, and a cancel forwarded from such a request does too.
TEST(RequestErrors, ACancelWhoseMessageHasNoRoomStillCancelsWithItsCode) {
  constexpr std::uint32_t kCode = 0x80001234u;
  const std::string message = "a host's cancel message longer than a string holds in place";
  struct Case {
    const char* what;
    std::function<void(Context&)> cancel;
  };
  Context request;
  tv::host::Cancel(request, kCode, message);
  Context lost;  // a request canceled without its message
  {
    ArmedAllocations armed(1, 0);
    tv::host::Cancel(lost, kCode, message);
  }
  ASSERT_EQ(Catch([&] { lost.ThrowIfCanceled(); }).text, "");
  const Case cases[] = {
      {"host's cancel", [&](Context& ctx) { tv::host::Cancel(ctx, kCode, message); }},
      {"cancel like the request's",
       [&](Context& ctx) { ContextHostAccess::CancelLike(ctx, *ContextHostAccess::CancellationOf(request)); }},
      {"cancel like a request's that lost its message",
       [&](Context& ctx) { ContextHostAccess::CancelLike(ctx, *ContextHostAccess::CancellationOf(lost)); }},
  };
  for (const Case& c : cases) {
    // The allocations of an unfailing cancel.
    std::uint64_t points = 0;
    {
      Context ctx;
      ArmedAllocations counting(0, 0);
      c.cancel(ctx);
      points = FailingAllocations::Allocations();
    }
    // A message to store is an allocation point.
    if (&c != &cases[2]) {
      ASSERT_GT(points, 0u) << c.what;
    }
    for (std::uint64_t nth = 0; nth <= points; ++nth) {
      SCOPED_TRACE(std::string(c.what) + ", allocation " + std::to_string(nth) + " of " + std::to_string(points) +
                   " failing");
      Context ctx;
      {
        ArmedAllocations armed(nth, 0);
        c.cancel(ctx);
      }
      ASSERT_TRUE(ctx.IsCanceled());
      const CaughtError error = Catch([&] { ctx.ThrowIfCanceled(); });
      ASSERT_TRUE(error.raised);
      EXPECT_EQ(static_cast<std::uint32_t>(error.code), kCode);
      const bool kept = nth == 0 && &c != &cases[2];
      EXPECT_EQ(error.text, kept ? message : "");
    }
  }
}

}  // namespace
