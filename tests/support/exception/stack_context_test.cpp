/*
 * Checks how a worker thread's trail gets back to the thread that started it, and how long a trail
 * lives. A StackContextHandle names the thread it is created on; a worker opens its
 * StackContextInit with that handle, and when its outermost scope ends, its trail goes to that
 * starter. The starter receives it only while it has a trail of its own that is still empty.
 * Workers are joined before the starter's trail is read, since the hand-over happens as the
 * worker's scope closes.
 */
#include <gtest/gtest.h>

#include <exception>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/exception/exception.h"
#include "tests/support/exception/trail_probe.h"

namespace {

using qor::zo::Exception;
using qor::zo::StackContextHandle;
using qor::zo::StackContextInit;
using tvtest::CurrentTrail;
using tvtest::OnFreshThread;

// A worker that raises message, passes it through a handler named name and
// ends its scope.
void RaiseInScope(StackContextHandle& handle, const std::string& message,
                  const std::string& name) {
  // Declared outside the try block, so it closes after the handler has appended its name and the
  // trail handed over includes it.
  StackContextInit scope(handle);
  try {
    throw Exception(1, message.c_str());
  } catch (const Exception& e) {
    e.Append(name.c_str());
  }
}

void RunWorker(StackContextHandle& handle, const std::string& message, const std::string& name) {
  std::thread worker([&] { RaiseInScope(handle, message, name); });
  // Joining here means the hand-over is finished on return, and keeps the arguments captured by
  // reference alive while the worker runs.
  worker.join();
}

TEST(StackContextHandOver, WorkerTrailReachesTheStarter) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    std::exception_ptr error;
    std::string worker_after_scope;
    std::thread worker([&] {
      {
        StackContextInit work(handle);
        try {
          throw Exception(7, "bad");
        } catch (const Exception& e) {
          e.Append("Worker::Run");
          // Keeps the exception object alive beyond this handler and this thread, so the starter
          // can throw it again.
          error = std::current_exception();
        }
      }
      // The worker's trail is gone with its outermost scope.
      worker_after_scope = Exception(1, "after").what();
    });
    worker.join();
    EXPECT_EQ(worker_after_scope, "after");

    try {
      // Rethrowing records no new message; the starter's name goes behind the text the worker
      // handed over.
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      e.Append("Starter::Run");
      EXPECT_STREQ(e.what(), "bad@Worker::Run@Starter::Run");
      EXPECT_STREQ(e.GetStackTrace(), "@Worker::Run@Starter::Run");
      EXPECT_EQ(e.GetErrorCode(), 7);
    }
  });
}

TEST(StackContextHandOver, OnlyTheFirstFinishingWorkerLands) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    RunWorker(handle, "first", "a");
    // By now the starter's trail holds "first@a", so this worker's text is discarded rather than
    // appended.
    RunWorker(handle, "second", "b");
    EXPECT_EQ(CurrentTrail(), "first@a");
  });
}

TEST(StackContextHandOver, ConcurrentWorkersLeaveOneWholeTrail) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    constexpr int kWorkers = 8;
    std::set<std::string> candidates;
    std::vector<std::thread> workers;
    // Holds the workers back until all eight have arrived, so that their scopes end as close
    // together as possible.
    std::latch start(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
      const std::string message = "error" + std::to_string(i);
      const std::string name = "Worker" + std::to_string(i);
      candidates.insert(message + "@" + name);
      // message and name are captured by value because they end with this loop pass, while the
      // thread may still be running.
      workers.emplace_back([&handle, &start, message, name] {
        start.arrive_and_wait();
        RaiseInScope(handle, message, name);
      });
    }
    for (std::thread& worker : workers) worker.join();
    // A trail mixed from two workers would match no candidate, and neither would an empty one.
    EXPECT_EQ(candidates.count(CurrentTrail()), 1u) << CurrentTrail();
  });
}

TEST(StackContextHandOver, StarterWithTextReceivesNothing) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    const Exception own(2, "mine");
    RunWorker(handle, "theirs", "w");
    EXPECT_EQ(CurrentTrail(), "mine");
  });
}

TEST(StackContextHandOver, StarterWithoutTrailReceivesNothing) {
  OnFreshThread([] {
    StackContextHandle handle;  // no scope on the starter
    RunWorker(handle, "theirs", "w");
    EXPECT_STREQ(Exception(2, "mine").what(), "mine");
  });
}

TEST(StackContextScope, OwnHandleOutermostScopeKeepsTheTrail) {
  OnFreshThread([] {
    StackContextHandle self;
    try {
      // Unwinding closes this scope before the handler below runs. As its handle names the current
      // thread, the trail stays in place instead of being erased.
      StackContextInit scope(self);
      throw Exception(3, "abc");
    } catch (const Exception& e) {
      e.Append("main");  // outside the scope, the trail still grows
      EXPECT_STREQ(e.what(), "abc@main");
      EXPECT_STREQ(e.GetStackTrace(), "@main");
    }
    { StackContextInit release; }  // an outermost scope without handle erases it
    EXPECT_STREQ(Exception(1, "x").what(), "x");
  });
}

TEST(StackContextScope, PlainOutermostScopeErasesTheTrail) {
  OnFreshThread([] {
    try {
      StackContextInit scope;
      throw Exception(3, "abc");
    } catch (const Exception& e) {
      e.Append("main");
      EXPECT_STREQ(e.what(), "abc");  // no trail left: the message itself
      EXPECT_STREQ(e.GetStackTrace(), "");
    }
  });
}

TEST(StackContextScope, NestedScopeResetsTheTrail) {
  OnFreshThread([] {
    StackContextInit outer;
    const Exception before(1, "outer");
    {
      // Opening a nested scope clears what the outer one had gathered, so "outer" is gone for
      // good.
      StackContextInit inner;
      EXPECT_EQ(CurrentTrail(), "");
      const Exception during(2, "inner");
    }
    EXPECT_EQ(CurrentTrail(), "inner");  // only the outermost end erases
  });
}

TEST(StackContextScope, OwnHandleInnerScopeStopsTheHandOver) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    std::string worker_trail;
    std::thread worker([&] {
      {
        StackContextInit work(handle);
        StackContextHandle self;
        {
          // self names the worker, so this scope replaces the starter that work had recorded, and
          // the end of work then keeps the trail here.
          StackContextInit inner(self);
          const Exception e(1, "lost");
        }
      }
      worker_trail = CurrentTrail();  // kept: the worker is its own starter now
      { StackContextInit release; }
    });
    worker.join();
    EXPECT_EQ(worker_trail, "lost");
    EXPECT_EQ(CurrentTrail(), "");
  });
}

TEST(StackContextScope, NestedScopeReplacesTheStarterForGood) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle handle;
    std::thread worker([&] {
      StackContextInit work(handle);
      { StackContextInit inner; }  // records "no starter"
      const Exception e(1, "late");
    });
    worker.join();
    // The inner scope had no handle, so the end of work had nobody to hand "late" to.
    EXPECT_EQ(CurrentTrail(), "");
  });
}

TEST(StackContextHandle, MovedFromHandleNamesNoStarter) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle original;
    StackContextHandle moved(std::move(original));
    // After the move, original no longer leads to the test thread, so this text is lost and leaves
    // the trail empty for the next worker.
    RunWorker(original, "dropped", "w");
    EXPECT_EQ(CurrentTrail(), "");
    RunWorker(moved, "kept", "w");
    EXPECT_EQ(CurrentTrail(), "kept@w");
  });
}

TEST(StackContextHandle, MoveAssignmentSwapsThreads) {
  OnFreshThread([] {
    StackContextInit scope;
    StackContextHandle mine;
    std::string other_trail;
    // swapped makes the test thread wait until mine names the other thread; handed makes the other
    // thread wait until w1's text has arrived before reading its trail.
    std::latch swapped(1);
    std::latch handed(1);
    std::thread other([&] {
      // Without a scope here the other thread would have no trail to receive w1's text.
      StackContextInit other_scope;
      StackContextHandle theirs;
      theirs = std::move(mine);  // theirs names the test thread, mine the other
      swapped.count_down();
      handed.wait();
      other_trail = CurrentTrail();
      RunWorker(theirs, "to-mine", "w2");
    });
    swapped.wait();
    RunWorker(mine, "to-other", "w1");
    handed.count_down();
    other.join();
    EXPECT_EQ(other_trail, "to-other@w1");
    EXPECT_EQ(CurrentTrail(), "to-mine@w2");
  });
}

TEST(StackContextConcurrency, ThreadsKeepTheirOwnTrails) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string message = "thread" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        // A new outermost scope each round drops the previous round's text; otherwise the messages
        // would pile up and the comparison below would fail from the second round.
        StackContextInit scope;
        const Exception e(t, message.c_str());
        e.Append("f");
        e.Append("g");
        if (std::string(e.what()) != message + "@f@g") {
          ADD_FAILURE() << "thread " << t << " read " << e.what();
          // Ends this thread at its first mismatch, so one fault does not report up to 200
          // failures.
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
