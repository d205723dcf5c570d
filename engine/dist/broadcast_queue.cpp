// The receive state of a broadcast (BroadcastHandle::Impl): its queue of
// received data and streams, the thread that merges them into the
// destination table, and the pool of memory streams it hands out.
#include <cstdio>

#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/memory_stream.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/dist/broadcast_impl.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr std::size_t kStreamReserve = 16384;
constexpr std::size_t kLoadBufferReserve = 16384;

// The conversion of the queue and pool operations: a standard error other
// than an allocation failure becomes 0x9020FFFF with its text.
[[noreturn]] void RethrowQueueError(const char* name) {
  try {
    // Raises the exception in flight again to sort it by type, so this function may only be called
    // from inside a catch handler.
    throw;
  } catch (const Exception&) {
    RethrowWithTrail(name);
  } catch (const std::bad_alloc&) {
    // Must be caught ahead of std::exception, its base class, or an allocation failure would be
    // turned into the general error code.
    RethrowWithTrail(name);
  } catch (const std::exception& e) {
    try {
      // Thrown and caught on the spot so that the new Exception is the current one when the trail
      // is added.
      throw Exception(error::kBadState, e.what());
    } catch (...) {
      RethrowWithTrail(name);
    }
  } catch (...) {
    RethrowWithTrail(name);
  }
}

// Run by the queue and pool operations before they take their lock, so a cancelled query or a
// shortage of memory ends the broadcast at its next step.
void Checks(const Context& ctx) {
  ctx.ThrowIfCanceled();
  ThrowIfAvailableMemoryIsInsufficient();
}

void LogLine(const Context& ctx, const char* text) {
  if (FunctionUtil::IsSQLLog(6)) FunctionUtil::LogSQL(ctx.GetSessionInfo(), 6, "I", qor::basic_string<char>(text));
}

// Shares ownership of the relation, so the part stays alive while it waits in the queue.
struct DataTask final : BroadcastTask {
  explicit DataTask(std::shared_ptr<const Relation> relation) : relation_(std::move(relation)) {}
  void Invoke(BroadcastHandle::Impl& impl) override {
    try {
      impl.Merge(relation_);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::DataTask::Invoke");
    }
  }
  std::shared_ptr<const Relation> relation_;
};

struct StreamTask final : BroadcastTask {
  explicit StreamTask(MemoryStreams streams) : streams_(std::move(streams)) {
    // Load takes base class pointers, so the same streams are held a second time under that type.
    for (const auto& s : streams_) inputs_.push_back(s);
  }
  void Invoke(BroadcastHandle::Impl& impl) override {
    try {
      impl.Load(inputs_);
      // Drops the second set of references before the streams return to the pool, where another
      // producer may pick them up. If Load throws, the set is not returned and goes away with the
      // task.
      inputs_.clear();
      impl.FreeMemoryStreams(std::move(streams_));
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::StreamTask::Invoke");
    }
  }
  MemoryStreams streams_;
  qor::vector<std::shared_ptr<Stream>> inputs_;
};

}  // namespace

BroadcastTask::~BroadcastTask() = default;

// The database must not be null here, because its definition of the source is read at once;
// afterwards only a weak reference remains. One load buffer per column is reserved up front and
// used again by each Load.
BroadcastHandle::Impl::Impl(std::uint32_t source_id, std::uint32_t dest_id, std::uint32_t num_data_nodes,
                            const std::shared_ptr<Database>& database, Context ctx)
    : source_id_(source_id),
      dest_id_(dest_id),
      num_data_nodes_(num_data_nodes),
      database_(database),
      context_(std::move(ctx)),
      definition_(database->GetDefinition(source_id)) {
  for (std::uint16_t c = 0; c < definition_.GetNumColumns(); ++c) {
    load_buffers_.emplace_back(qor::allocator<std::uint64_t>(context_.GetAllocator()));
    load_buffers_.back().reserve(kLoadBufferReserve);
  }
}

BroadcastHandle::Impl::~Impl() {
  try {
    // Wakes a worker that sleeps in Pop on an empty queue; without this the join below could wait
    // forever. A merge already running is finished first.
    Cancel();
  } catch (...) {
  }
  // The worker's failure is dropped unraised: raised here, its text would
  // stay in the trail of the thread that ends the handle, behind the error
  // that thread is carrying.
  try {
    // Not joinable if the worker was never started or Join has already collected it. A thread
    // still joinable when its member is destroyed would terminate the process.
    if (worker_.joinable()) worker_.join();
  } catch (...) {
  }
}

void BroadcastHandle::Impl::Start() {
  // Assigning over a thread that is still joinable terminates the process, so a second Start may
  // only follow a Join.
  worker_ = std::thread([this] {
    StackContextInit scope;
    Run();
  });
}

void BroadcastHandle::Impl::Run() {
  try {
    try {
      while (!cancelled_.load()) {
        Checks(context_);
        std::shared_ptr<BroadcastTask> task = Pop();
        // Null means the end marker or a cancelled broadcast, and both end the worker without an
        // error.
        if (!task) break;
        task->Invoke(*this);
      }
    } catch (...) {
      RethrowWithTrail("lambda []()->auto::operator()");
    }
  } catch (const Exception& e) {
    // The trail lives on this thread: keep its text, and Join raises it
    // anew on the joining thread.
    std::lock_guard<std::mutex> lock(error_mutex_);
    error_text_ = e.what();
    error_ = std::make_exception_ptr(Exception(e.GetErrorCode(), error_text_.c_str()));
  } catch (...) {
    std::lock_guard<std::mutex> lock(error_mutex_);
    error_ = std::current_exception();
  }
  if (error_) {
    // Producers may be waiting for room that this worker will no longer make; the flag lets them
    // leave and drop their tasks.
    cancelled_.store(true);
    // Notifying under the queue mutex closes a gap: a waiter holds the mutex from testing its
    // condition until it sleeps, so it either sees the flag or gets the wake-up.
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    not_empty_.notify_all();
    not_full_.notify_all();
  }
}

void BroadcastHandle::Impl::Push(std::shared_ptr<BroadcastTask> task) {
  try {
    Checks(context_);
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    // With 4 nodes the ninth task waits until the worker takes one. The end marker of Commit comes
    // this way too and obeys the same limit.
    not_full_.wait(lock, [&] { return cancelled_.load() || tasks_.size() < 2 * std::size_t{num_data_nodes_}; });
    // After a cancellation the task is dropped and the call returns normally, without an error.
    if (!cancelled_.load()) tasks_.push_back(std::move(task));
    not_empty_.notify_one();
  } catch (...) {
    // The lock was released while the exception unwound, so Cancel can take the same mutex here.
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::Push");
  }
}

void BroadcastHandle::Impl::Push(std::shared_ptr<const Relation> relation) {
  try {
    Push(std::shared_ptr<BroadcastTask>(std::make_shared<DataTask>(std::move(relation))));
  } catch (...) {
    // Covers a failure to create the task itself. When the inner Push failed it has cancelled
    // already, and a second Cancel only adds another null entry.
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::Push");
  }
}

void BroadcastHandle::Impl::Push(MemoryStreams streams) {
  try {
    Push(std::shared_ptr<BroadcastTask>(std::make_shared<StreamTask>(std::move(streams))));
  } catch (...) {
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::Push");
  }
}

std::shared_ptr<BroadcastTask> BroadcastHandle::Impl::Pop() {
  try {
    Checks(context_);
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    not_empty_.wait(lock, [&] { return cancelled_.load() || !tasks_.empty(); });
    std::shared_ptr<BroadcastTask> task;
    // When cancelled, the remaining tasks stay in the queue unprocessed until the Impl is
    // destroyed.
    if (!cancelled_.load()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // One removed task makes room for one producer; Cancel is what wakes all of them.
    not_full_.notify_one();
    LogLine(context_, "Broadcast: {phase: Pop}");
    return task;
  } catch (...) {
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::Pop");
  }
}

// Merge and Load are reached through a task's Invoke on the worker thread, one task at a time,
// which is why dest_relation_ is written without a lock. Prepare sets it before the worker starts,
// and Commit takes it after the join.
void BroadcastHandle::Impl::Merge(const std::shared_ptr<const Relation>& relation) {
  try {
    // Read once, so the start and end lines are written both or not at all, and the rows are
    // counted only for the log.
    const bool log = FunctionUtil::IsSQLLog(6);
    char line[160];
    const auto data = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(relation.get()));
    const auto dest = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(dest_relation_.get()));
    if (log) {
      std::snprintf(line, sizeof line, "Broadcast: {phase: Start Merge, data: %llu, dest: %llu}", data, dest);
      LogLine(context_, line);
    }
    Materialize(context_, *relation, dest_relation_.get());
    if (log) {
      std::snprintf(line, sizeof line, "Broadcast: {phase: End Merge, data: %llu, dest: %llu, total: %llu}", data, dest,
                    static_cast<unsigned long long>(CountRows(*dest_relation_)));
      LogLine(context_, line);
    }
  } catch (...) {
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::Merge");
  }
}

void BroadcastHandle::Impl::Load(const qor::vector<std::shared_ptr<Stream>>& inputs) {
  // A failure needs no handler here: it passes through Invoke to Run, which keeps it and cancels.
  // The shared load buffers rely on there being a single worker.
  LoadRelation(context_, inputs, *dest_relation_, load_buffers_);
}

MemoryStreams BroadcastHandle::Impl::AllocateMemoryStreams() {
  try {
    Checks(context_);
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Producers take sets here while the worker gives them back, hence the lock. The pool has no
    // limit of its own: a new set is made whenever none is free.
    if (!free_streams_.empty()) {
      MemoryStreams set = std::move(free_streams_.front());
      free_streams_.pop_front();
      return set;
    }
    MemoryStreams set;
    for (std::uint16_t c = 0; c < definition_.GetNumColumns(); ++c) {
      qor::basic_string<char> buffer{qor::allocator<char>(context_.GetAllocator())};
      buffer.reserve(kStreamReserve);
      auto stream = std::make_shared<MemoryStream>(std::move(buffer));
      stream->SetHeap(context_.GetHeap());
      set.push_back(std::move(stream));
    }
    return set;
  } catch (...) {
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::AllocateMemoryStreams");
  }
}

void BroadcastHandle::Impl::FreeMemoryStreams(MemoryStreams streams) {
  try {
    Checks(context_);
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Reached only after a successful Load, so a set in the pool is no longer being read by a
    // task.
    free_streams_.push_back(std::move(streams));
  } catch (...) {
    Cancel();
    RethrowQueueError("qor::zo::engine::BroadcastHandle::Impl::FreeMemoryStreams");
  }
}

// Must not be called with tasks_mutex_ held, because that mutex is not recursive. It may be called
// repeatedly and from any thread of the broadcast.
void BroadcastHandle::Impl::Cancel() {
  try {
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    // The null entry ignores the queue limit, so cancelling does not wait for room.
    tasks_.push_back(nullptr);
    not_empty_.notify_all();
    not_full_.notify_all();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::Impl::Cancel");
  }
}

void BroadcastHandle::Impl::Join() {
  try {
    // The check lets Join be called again; error_ is kept, so a later call raises the same
    // failure.
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(error_mutex_);
    if (!error_) return;
    try {
      // Only an engine Exception is rebuilt below; a stored error of another type leaves as it is.
      std::rethrow_exception(error_);
    } catch (const Exception& e) {
      // A new error on this thread, so that its trail starts with the
      // worker's text (the message and the worker's names).
      throw Exception(e.GetErrorCode(), error_text_.c_str());
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::Impl::Join");
  }
}

}  // namespace qor::zo::engine
