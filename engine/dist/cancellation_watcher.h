#pragma once
// The watcher of one evaluation over data nodes: a thread that waits on the
// host's condition variable (under the host's mutex) until the evaluation
// is done or the request's context is canceled. On cancellation it sends
// Cancel with each node's query handle over a new connection (Duplicate) to
// every node, in parallel, and deletes the new connections; every error is
// swallowed. The host cancels by marking the context and notifying the
// condition variable.
//
// The watcher releases the host's mutex before it sends the cancels, so the
// host and the stop are never held up by slow data nodes, and the stop
// wakes every waiter (the host may share one condition variable between
// requests). Without a mutex or a condition variable the watcher ends at
// once and never sends anything.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/dist/data_node_connection.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

class CancellationWatcher {
 public:
  // Starts the thread; the arguments must outlive Stop.
  CancellationWatcher(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                      std::mutex* mutex, std::condition_variable* condition);
  // Stops when Stop was not called.
  ~CancellationWatcher();
  CancellationWatcher(const CancellationWatcher&) = delete;
  CancellationWatcher& operator=(const CancellationWatcher&) = delete;

  // Sets the done flag under the mutex, wakes every waiter and joins. A
  // cancellation after Stop sends nothing.
  void Stop() noexcept;

  // Cancels node i's query over a duplicated connection (the per-node step
  // of the watcher).
  static void CancelAll(const Connections& connections, const ResultSetHandles& handles);

 private:
  void Run(StackContextHandle* handle);

  const Context& ctx_;
  const Connections& connections_;
  const ResultSetHandles& handles_;
  std::mutex* mutex_;
  std::condition_variable* condition_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace qor::zo::engine
