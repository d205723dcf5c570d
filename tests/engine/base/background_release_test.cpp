// The release thread drops what it is handed, in order, off the calling
// thread; a forked child drops it at once, and exits without waiting for
// its parent's thread.
#include "engine/base/background_release.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qor::zo::engine::ReleaseInBackground;

struct Drops {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

// A reference whose drop records i and the dropping thread.
std::shared_ptr<const void> Tracked(Drops& drops, int i) {
  return std::shared_ptr<const void>(new int(i), [&drops](const void* p) {
    const auto* value = static_cast<const int*>(p);
    const std::lock_guard<std::mutex> lock(drops.mutex);
    drops.order.push_back(*value);
    drops.threads.push_back(std::this_thread::get_id());
    delete value;
    drops.done.notify_all();
  });
}

TEST(BackgroundRelease, DropsInOrderOffTheCallingThread) {
  Drops drops;
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) ReleaseInBackground(Tracked(drops, i));
  ReleaseInBackground(nullptr);  // nothing to drop
  std::unique_lock<std::mutex> lock(drops.mutex);
  ASSERT_TRUE(drops.done.wait_for(lock, std::chrono::seconds(30), [&] { return drops.order.size() == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(drops.order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(drops.threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
  }
}

TEST(BackgroundRelease, AForkedChildDropsAtOnceAndExits) {
  // The parent's release thread runs before the fork.
  Drops parent;
  ReleaseInBackground(Tracked(parent, 0));
  {
    std::unique_lock<std::mutex> lock(parent.mutex);
    ASSERT_TRUE(parent.done.wait_for(lock, std::chrono::seconds(30), [&] { return parent.order.size() == 1; }));
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a hang ends the child by a signal
    bool dropped = false;
    ReleaseInBackground(std::shared_ptr<const void>(new int(1), [&dropped](const void* p) {
      delete static_cast<const int*>(p);
      dropped = true;
    }));
    // exit runs the static destructors, the release thread's among them.
    std::exit(dropped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
