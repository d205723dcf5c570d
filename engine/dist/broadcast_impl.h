#pragma once
// The state of one broadcast on one data node and its receive queue: tasks
// (the own share as a relation, a received block as memory streams) are
// queued by producers and merged into the destination relation by the one
// worker thread, in the order they were queued. Cancellation is one-way:
// afterwards nothing is queued or taken and the worker stops.
//
// The worker is a thread of its own, outside the parallel pool: the threads
// that wait for it (a Push on a full queue, the Join of Commit) may be pool
// threads, and the parallel loops of its merges and loads run the parts no
// pool thread has started themselves, so the worker goes on even when every
// pool thread waits for it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/dist/broadcast_handle.h"
#include "engine/exec/context.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class NormalRelation;

struct BroadcastTask {
  virtual ~BroadcastTask();
  virtual void Invoke(BroadcastHandle::Impl& impl) = 0;
};

class BroadcastHandle::Impl {
 public:
  Impl(std::uint32_t source_id, std::uint32_t dest_id, std::uint32_t num_data_nodes,
       const std::shared_ptr<Database>& database, Context ctx);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Cancels, waits for the worker and drops its failure.
  ~Impl();

  void Start();
  // Waits while 2 x N tasks are queued; a cancelled broadcast drops the task.
  void Push(std::shared_ptr<BroadcastTask> task);
  void Push(std::shared_ptr<const Relation> relation);
  void Push(MemoryStreams streams);
  // Empty when cancelled or at the end marker.
  std::shared_ptr<BroadcastTask> Pop();
  void Merge(const std::shared_ptr<const Relation>& relation);
  void Load(const qor::vector<std::shared_ptr<Stream>>& inputs);
  MemoryStreams AllocateMemoryStreams();
  void FreeMemoryStreams(MemoryStreams streams);
  void Cancel();
  // Joins the worker; rethrows its failure (every time).
  void Join();
  bool IsCancelled() const noexcept { return cancelled_.load(); }

  std::uint32_t source_id_;
  std::uint32_t dest_id_;
  std::uint32_t num_data_nodes_;
  std::weak_ptr<Database> database_;
  Context context_;
  Definition definition_;
  qor::vector<std::shared_ptr<const Relation>> shards_;
  std::shared_ptr<NormalRelation> dest_relation_;

 private:
  void Run();

  std::deque<std::shared_ptr<BroadcastTask>> tasks_;
  std::mutex tasks_mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::thread worker_;
  qor::vector<qor::vector<std::uint64_t>> load_buffers_;
  std::atomic<bool> cancelled_{false};
  std::exception_ptr error_;
  std::string error_text_;  // the text of an engine error of the worker
  std::mutex error_mutex_;
  std::deque<MemoryStreams> free_streams_;
  std::mutex streams_mutex_;
};

}  // namespace qor::zo::engine
