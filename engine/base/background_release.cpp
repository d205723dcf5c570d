#include "engine/base/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace qor::zo::engine {
namespace {

class Releaser {
 public:
  ~Releaser() {
    // A forked child's copy names its parent's thread and holds it as a
    // waiter of the condition, whose destruction would wait for it: the
    // child leaves the state alone.
    if (tv::platform::InForkedChild()) return;
    if (s_->thread != nullptr) {
      {
        const std::lock_guard<std::mutex> lock(s_->mutex);
        s_->stopping = true;
      }
      s_->wake.notify_one();
      s_->thread->join();
      delete s_->thread;
    }
    delete s_;
  }

  // False, reference left as it was, when no thread runs the release or a
  // release already waits for it (what waits stays bounded).
  bool Take(std::shared_ptr<const void>& reference) {
    State& s = *s_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stopping || !s.queue.empty()) return false;
    if (s.thread == nullptr) {
      try {
        s.thread = new std::thread([&s] { Run(s); });
      } catch (...) {
        return false;
      }
    }
    s.queue.push_back(std::move(reference));
    s.wake.notify_one();
    return true;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<const void>> queue;
    std::thread* thread = nullptr;
    bool stopping = false;
  };

  static void Run(State& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      s.wake.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
      if (s.queue.empty()) return;
      std::shared_ptr<const void> next = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      next.reset();
      lock.lock();
    }
  }

  State* s_ = new State;
};

}  // namespace

bool ReleaseInBackground(std::shared_ptr<const void>& reference) noexcept {
  if (!reference) return true;
  if (tv::platform::InForkedChild()) return false;
  try {
    static Releaser releaser;
    return releaser.Take(reference);
  } catch (...) {
    return false;
  }
}

}  // namespace qor::zo::engine
