#include "engine/dist/cancellation_watcher.h"

#include <oneapi/tbb/blocked_range.h>

#include <optional>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/exec/context.h"

namespace qor::zo::engine {

DataNodeConnection::~DataNodeConnection() = default;

CancellationWatcher::CancellationWatcher(const Context& ctx, const Connections& connections,
                                         const ResultSetHandles& handles, std::mutex* mutex,
                                         std::condition_variable* condition)
    : ctx_(ctx), connections_(connections), handles_(handles), mutex_(mutex), condition_(condition) {
  // The handle is made here, on the evaluating thread, and moved into the
  // watcher, which continues that thread's error trail.
  auto handle = std::make_unique<StackContextHandle>();
  thread_ = std::thread([this, handle = std::move(handle)]() mutable { Run(handle.get()); });
}

CancellationWatcher::~CancellationWatcher() { Stop(); }

// The scope opens outside the try: were it closed by the unwinding, it
// would hand the failure's text to the evaluating thread before the catch
// could drop it. The trail starts empty in the scope, and the catch
// empties it again.
void CancellationWatcher::Run(StackContextHandle* handle) {
  std::optional<StackContextInit> scope;
  try {
    scope.emplace(*handle);
  } catch (...) {
    return;  // no room for the scope: the watcher ends as a stopped one
  }
  try {
    if (mutex_ == nullptr || condition_ == nullptr) return;
    bool canceled = false;
    {
      std::unique_lock<std::mutex> lock(*mutex_);
      condition_->wait(lock, [this] { return done_.load() || ctx_.IsCanceled(); });
      canceled = ctx_.IsCanceled();
    }
    if (canceled) CancelAll(connections_, handles_);
  } catch (...) {
    try {
      RethrowWithTrail("qor::zo::engine::CancellationWatcher");
    } catch (...) {
    }
    PutTrailBack("");
  }
}

void CancellationWatcher::CancelAll(const Connections& connections, const ResultSetHandles& handles) {
  const std::size_t n = std::min(connections.size(), handles.size());
  if (n == 0) return;
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
                    [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                      try {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          try {
                            std::unique_ptr<DataNodeConnection> connection = connections[i]->Duplicate();
                            connection->Cancel(handles[i]);
                          } catch (...) {
                            RethrowWithTrail("lambda [](unsigned __int64)->auto::operator()");
                          }
                        }
                      } catch (...) {
                        RethrowWithTrail("lambda [](const auto &)->auto::operator()");
                      }
                    });
}

void CancellationWatcher::Stop() noexcept {
  try {
    if (mutex_ != nullptr && condition_ != nullptr) {
      {
        std::lock_guard<std::mutex> lock(*mutex_);
        done_.exchange(true);
      }
      condition_->notify_all();
    }
    if (thread_.joinable()) thread_.join();
  } catch (...) {
  }
}

}  // namespace qor::zo::engine
