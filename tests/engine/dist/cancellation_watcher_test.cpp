// The cancellation watcher over blocked in-process data nodes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dist/cancellation_watcher.h"
#include "engine/exec/context.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/data_nodes.h"
#include "tests/doubles/idle_data_node_connection.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;

struct Evaluation : tv_test::DataNodes {
  ResultSetHandles handles;
  std::vector<std::thread> workers;
  std::vector<tv_test::CaughtError> errors;

  Evaluation(std::size_t n, const Context& ctx, bool blocking) : DataNodes(n, "watcher_node"), errors(n) {
    for (std::size_t i = 0; i < n; ++i) {
      nodes[i]->SetBlocking(blocking);
      handles.push_back(connections[i]->BeginQuery(ctx));
    }
  }
  // One thread per node runs the node's evaluation, as the fan-out does.
  void Start() {
    for (std::size_t i = 0; i < connections.size(); ++i) {
      workers.emplace_back([this, i] {
        errors[i] = tv_test::Catch([&] { nodes[i]->EvaluatePlan(handles[i], 7); });
      });
    }
    for (const auto& node : nodes) node->WaitUntilBlocked(1);
  }
  void Join() {
    for (auto& worker : workers) worker.join();
  }
};

TEST(CancellationWatcherTest, HostCancelReachesEveryBlockedNode) {
  for (std::size_t n : {1u, 4u}) {
    Context ctx;
    std::mutex mutex;
    std::condition_variable condition;
    Evaluation evaluation(n, ctx, /*blocking=*/true);
    evaluation.Start();
    CancellationWatcher watcher(ctx, evaluation.connections, evaluation.handles, &mutex, &condition);
    std::thread host([&] {
      std::lock_guard<std::mutex> lock(mutex);
      tv::host::Cancel(ctx, 0x80001234u, "canceled by the user");
      condition.notify_all();
    });
    host.join();
    evaluation.Join();  // every blocked node woke up
    watcher.Stop();
    // Every node ends with the error the host cancelled the request with.
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(evaluation.nodes[i]->Cancels(), 1) << i;
      EXPECT_EQ(static_cast<std::uint32_t>(evaluation.errors[i].code), 0x80001234u) << i;
      EXPECT_EQ(evaluation.errors[i].text, "canceled by the user") << i;
    }
    // The caller of the evaluation sees the context's stored error.
    const auto caught = tv_test::Catch([&] { ctx.ThrowIfCanceled(); });
    EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x80001234u);
    EXPECT_EQ(caught.text, "canceled by the user");
  }
}

TEST(CancellationWatcherTest, NormalEndSendsNothing) {
  Context ctx;
  std::mutex mutex;
  std::condition_variable condition;
  Evaluation evaluation(3, ctx, /*blocking=*/false);
  {
    CancellationWatcher watcher(ctx, evaluation.connections, evaluation.handles, &mutex, &condition);
    watcher.Stop();
    // A cancellation after the stop sends nothing.
    tv::host::Cancel(ctx);
    condition.notify_all();
  }
  for (const auto& node : evaluation.nodes) EXPECT_EQ(node->Cancels(), 0);
}

TEST(CancellationWatcherTest, WithoutMutexOrConditionNothingIsSent) {
  Context ctx;
  tv::host::Cancel(ctx);
  std::mutex mutex;
  std::condition_variable condition;
  Evaluation evaluation(2, ctx, /*blocking=*/false);
  {
    CancellationWatcher no_mutex(ctx, evaluation.connections, evaluation.handles, nullptr, &condition);
    CancellationWatcher no_condition(ctx, evaluation.connections, evaluation.handles, &mutex, nullptr);
  }
  for (const auto& node : evaluation.nodes) EXPECT_EQ(node->Cancels(), 0);
  // Already canceled when the watcher starts: it cancels at once.
  { CancellationWatcher watcher(ctx, evaluation.connections, evaluation.handles, &mutex, &condition); }
  for (const auto& node : evaluation.nodes) EXPECT_EQ(node->Cancels(), 1);
  Connections none;
  ResultSetHandles no_handles;
  EXPECT_NO_THROW(CancellationWatcher::CancelAll(none, no_handles));
}

// A connection whose duplicates fail every cancel.
class CancelFailingConnection : public tv_test::IdleDataNodeConnection {
 public:
  void Cancel(std::int64_t) override { throw qor::zo::Exception(static_cast<int>(0x80007001u), "cancel lost"); }
  std::unique_ptr<DataNodeConnection> Duplicate() override { return std::make_unique<CancelFailingConnection>(); }
};

// The cancels fail on one node and on every node: the watcher drops the
// errors, and the evaluating thread's trail, empty or holding an error in
// flight, is as it was.
TEST(CancellationWatcherTest, FailingCancelsLeaveNoTextOnTheEvaluatingThread) {
  for (const std::size_t failing : {1u, 3u}) {
    for (const bool in_flight : {false, true}) {
      SCOPED_TRACE(std::to_string(failing) + (in_flight ? " failing, an error in flight" : " failing"));
      const auto nodes = tv::host::MakeDataNodes(3 - failing, "watcher_failing");
      Connections connections = tv::host::Connect(nodes);
      for (std::size_t i = 0; i < failing; ++i) connections.push_back(std::make_unique<CancelFailingConnection>());
      Context ctx;
      ResultSetHandles handles;
      for (const auto& connection : connections) handles.push_back(connection->BeginQuery(ctx));
      const auto watch = [&] {
        std::mutex mutex;
        std::condition_variable condition;
        CancellationWatcher watcher(ctx, connections, handles, &mutex, &condition);
        {
          std::lock_guard<std::mutex> lock(mutex);
          tv::host::Cancel(ctx, 0x80001234u, "canceled by the user");
        }
        condition.notify_all();
        watcher.Stop();
      };
      EXPECT_EQ(tv_test::TrailAfter(in_flight, watch), in_flight ? "own error" : "");
      for (const auto& node : nodes) EXPECT_EQ(node->Cancels(), 1);
    }
  }
}

}  // namespace
