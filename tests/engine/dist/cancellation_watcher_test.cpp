// The cancellation watcher over blocked in-process data nodes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/dist/cancellation_watcher.h"
#include "engine/exec/context.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/data_nodes.h"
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

}  // namespace
