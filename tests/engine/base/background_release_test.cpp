// The release thread drops what it is handed, in order, off the calling
// thread, and holds at most one reference waiting while it drops another;
// a forked child keeps its references, and exits without waiting for its
// parent's thread.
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
  bool open = true;  // false: a drop waits until it is set again
};

// A reference whose drop waits while drops.open is false, then records i
// and the dropping thread.
std::shared_ptr<const void> Tracked(Drops& drops, int i) {
  return std::shared_ptr<const void>(new int(i), [&drops](const void* p) {
    const auto* value = static_cast<const int*>(p);
    std::unique_lock<std::mutex> lock(drops.mutex);
    drops.done.wait(lock, [&] { return drops.open; });
    drops.order.push_back(*value);
    drops.threads.push_back(std::this_thread::get_id());
    delete value;
    drops.done.notify_all();
  });
}

bool WaitFor(Drops& drops, std::size_t count) {
  std::unique_lock<std::mutex> lock(drops.mutex);
  return drops.done.wait_for(lock, std::chrono::seconds(30), [&] { return drops.order.size() == count; });
}

TEST(BackgroundRelease, DropsInOrderOffTheCallingThreadAndKeepsOneWaiting) {
  Drops drops;
  std::shared_ptr<const void> none;
  EXPECT_TRUE(ReleaseInBackground(none));  // nothing to drop
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    {
      const std::lock_guard<std::mutex> lock(drops.mutex);
      drops.open = false;
    }
    std::shared_ptr<const void> first = Tracked(drops, 3 * round);
    ASSERT_TRUE(ReleaseInBackground(first));
    EXPECT_EQ(first, nullptr);
    // The first is being dropped or waits; the second waits once the first
    // is taken; a third is refused while the second waits.
    std::shared_ptr<const void> second = Tracked(drops, 3 * round + 1);
    while (!ReleaseInBackground(second)) std::this_thread::yield();
    std::shared_ptr<const void> third = Tracked(drops, 3 * round + 2);
    EXPECT_FALSE(ReleaseInBackground(third));
    ASSERT_NE(third, nullptr);
    {
      const std::lock_guard<std::mutex> lock(drops.mutex);
      drops.open = true;
    }
    drops.done.notify_all();
    ASSERT_TRUE(WaitFor(drops, static_cast<std::size_t>(2 * round + 2)));
    third.reset();  // dropped here, out of the tally's order
    ASSERT_TRUE(WaitFor(drops, static_cast<std::size_t>(2 * round + 3)));
    const std::lock_guard<std::mutex> lock(drops.mutex);
    const std::size_t at = static_cast<std::size_t>(2 * round);
    EXPECT_EQ(drops.order[at], 3 * round);
    EXPECT_EQ(drops.order[at + 1], 3 * round + 1);
    EXPECT_NE(drops.threads[at], std::this_thread::get_id());
    EXPECT_NE(drops.threads[at + 1], std::this_thread::get_id());
    EXPECT_EQ(drops.threads[at + 2], std::this_thread::get_id());
    drops.order.resize(at + 2);  // the third's entry was the caller's
    drops.threads.resize(at + 2);
  }
}

TEST(BackgroundRelease, AForkedChildKeepsItsReferencesAndExits) {
  // The parent's release thread runs before the fork.
  Drops parent;
  std::shared_ptr<const void> reference = Tracked(parent, 0);
  // The release thread may still be freeing the reference's control block
  // when the fork copies the heap; a weak reference keeps the block the
  // caller's to free, so the child (where that thread is gone) sees it held,
  // not leaked.
  const std::weak_ptr<const void> block = reference;
  ASSERT_TRUE(ReleaseInBackground(reference));
  ASSERT_TRUE(WaitFor(parent, 1));
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a hang ends the child by a signal
    std::shared_ptr<const void> kept = std::make_shared<int>(1);
    const bool taken = ReleaseInBackground(kept);
    // exit runs the static destructors, the release thread's among them.
    std::exit(!taken && kept != nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
