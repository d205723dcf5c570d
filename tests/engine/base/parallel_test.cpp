/*
 * Exercises the parallel loop, the reduction and the two-way call: how ranges are split, which
 * heap each part sees, how many threads run at once, and how an error travels back to the caller.
 * Loop bodies run on the caller and on pool threads, so the counters and records they share are
 * atomic or locked, and the totals are checked once the operation has returned. An error's trail
 * reads as its message, one name per split level it passed, then the name of the operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/parallel.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"

namespace {

using Range = oneapi::tbb::blocked_range<std::size_t>;
// The name one split level adds to an error passing through it; an error raised two splits down
// carries it twice.
constexpr char kHalf[] = "@lambda [](const auto &)->auto::operator()";

// Collects what the leaves saw on whichever thread they ran. The lock matters while a loop is
// running; once it has returned, the tests read the containers without it.
struct Leaves {
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::set<std::thread::id> threads;
  std::set<void*> heaps;
  void Record(const Range& r) {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(r.begin(), r.end());
    threads.insert(std::this_thread::get_id());
    heaps.insert(qor::heap::ThisThreadHeap());
  }
};

TEST(ParallelFor, VisitsEveryIndexOnceInLeavesNoLongerThanTheGrain) {
  struct Case {
    std::size_t n, grain, leaves;
  };
  // A range is halved while it is longer than the grain, so leaves can be much shorter than it:
  // 100 with grain 10 goes to 50, 25, 12 or 13, then 6 or 7, four levels and 16 leaves. An empty
  // range still runs the body once.
  const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 2}, {7, 1, 7}, {100, 10, 16}, {100, 100, 1}, {100, 1000, 1}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(c.n);
    Leaves leaves;
    qor::parallel_for(Range(0, c.n, c.grain), [&](const Range& r) {
      leaves.Record(r);
      for (std::size_t i = r.begin(); i != r.end(); ++i) ++hits[i];
    });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i].load(), 1) << c.n << "/" << c.grain << " at " << i;
    EXPECT_EQ(leaves.ranges.size(), c.leaves) << c.n << "/" << c.grain;
    for (const auto& [b, e] : leaves.ranges) EXPECT_TRUE(e - b <= c.grain || e - b == 1);
  }
}

// Waits up to 30 seconds until leaves ran on two threads: a caller that
// finds its handed-over half not yet started runs it itself, so a quick
// leaf on a pool that is still starting up may see the caller alone.
void AwaitSecondThread(Leaves& leaves) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    {
      // The lock is dropped before the sleep below; held across it, it would keep the other thread
      // from recording itself.
      std::lock_guard<std::mutex> lock(leaves.mutex);
      if (leaves.threads.size() > 1) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(ParallelFor, LeavesRunWithTheCallersHeap) {
  void* heap = qor::heap::Create(0, 0, 0);
  Leaves leaves;
  {
    qor::heap::SetThisThreadHeap installed(heap);
    qor::parallel_for(Range(0, 16, 1), [&](const Range& r) {
      leaves.Record(r);
      // Holding the first leaf here gives a pool thread time to take a part; once two threads are
      // recorded, later leaves pass straight through.
      AwaitSecondThread(leaves);
    });
    // The caller keeps its heap for what it does after the loop.
    EXPECT_EQ(qor::heap::ThisThreadHeap(), heap);
  }
  EXPECT_EQ(leaves.heaps, std::set<void*>{heap});
  EXPECT_GT(leaves.threads.size(), 1u);
  qor::heap::Destroy(heap);
}

TEST(ParallelFor, NeverRunsMoreThreadsThanProcessors) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<unsigned> running{0};
  std::atomic<unsigned> most{0};
  std::atomic<std::size_t> visited{0};
  qor::parallel_for(Range(0, 4096, 1), [&](const Range& r) {
    const unsigned now = ++running;
    unsigned seen = most.load();
    // Raises the peak to this thread's count. A failed exchange reloads seen, so the loop ends as
    // soon as another thread has stored a peak at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps the leaf counted as running long enough for leaves on other threads to overlap with
    // it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    visited += r.size();
    --running;
  });
  EXPECT_EQ(visited.load(), 4096u);
  EXPECT_LE(most.load(), processors);
}

TEST(ParallelFor, ErrorInTheLocalHalfCarriesEveryLevel) {
  const auto e = tv_test::Catch([] {
    qor::parallel_for(Range(0, 4, 1), [](const Range& r) {
      if (r.begin() == 0) throw qor::zo::Exception(0x80001234, "boom");
    });
  });
  EXPECT_EQ(e.code, 0x80001234);
  // Four indexes with grain 1 split twice, [0,4) to [0,2) to [0,1), so the leaf at 0 adds two half
  // names.
  EXPECT_EQ(e.text, std::string("boom") + kHalf + kHalf + "@qor::parallel_for");
}

TEST(ParallelFor, ErrorInTheForkedHalfReachesTheCaller) {
  // Whether the forked leaf fails before or after the caller's own leaf
  // runs, its message and the names on both threads reach the caller.
  for (const bool forked_first : {true, false}) {
    std::atomic<bool> forked_done{false};
    std::atomic<bool> caller_in_leaf{false};
    const auto e = tv_test::Catch([&] {
      qor::parallel_for(Range(0, 2, 1), [&](const Range& r) {
        if (r.begin() == 0) {
          caller_in_leaf = true;
          if (forked_first) {
            while (!forked_done) std::this_thread::yield();
          }
          // The flag is set just before the throw, so this pause gives the error time to leave the
          // forked leaf while the caller is still in its own.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return;
        }
        if (!forked_first) {
          while (!caller_in_leaf) std::this_thread::yield();
        }
        forked_done = true;
        throw qor::zo::Exception(0x80001235, "forked");
      });
    });
    EXPECT_EQ(e.code, 0x80001235);
    EXPECT_EQ(e.text, "forked@lambda [](const auto &)->auto::operator()@qor::parallel_for")
        << (forked_first ? "forked leaf first" : "caller's leaf first");
  }
}

TEST(ParallelFor, StandardErrorsAreConvertedAndEveryLeafRuns) {
  std::atomic<int> ran{0};
  const auto e = tv_test::Catch([&] {
    qor::parallel_for(Range(0, 8, 1), [&](const Range&) {
      ++ran;
      throw std::runtime_error("std");
    });
  });
  EXPECT_EQ(e.code, tv_test::kStdError);
  // Every leaf throws, yet all eight run: one failure does not cancel the others.
  EXPECT_EQ(ran.load(), 8) << "all threads joined before the rethrow";
  EXPECT_NE(e.text.find("@qor::parallel_for"), std::string::npos);
}

TEST(ParallelFor, ConcurrentCallersEachKeepTheirHeapAndPoolThreadsGiveItBack) {
  // Pool threads serve several operations in turn and run parts inside
  // parts: each leaf sees its own caller's heap, before and after an inner
  // loop, and a later operation from a thread without a heap sees the
  // singleton heap again.
  constexpr int kCallers = 4;
  void* heaps[kCallers];
  std::atomic<int> wrong{0};
  for (void*& h : heaps) h = qor::heap::Create(0, 0, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      qor::heap::SetThisThreadHeap installed(heaps[c]);
      for (int round = 0; round < 20; ++round) {
        qor::parallel_for(Range(0, 64, 1), [&](const Range&) {
          if (qor::heap::ThisThreadHeap() != heaps[c]) ++wrong;
          // An inner loop whose parts the same pool thread may run itself.
          qor::parallel_for(Range(0, 8, 1), [&](const Range&) {
            if (qor::heap::ThisThreadHeap() != heaps[c]) ++wrong;
          });
          // The inner loop's parts may have run on this thread, and must have left the outer
          // caller's heap in place.
          if (qor::heap::ThisThreadHeap() != heaps[c]) ++wrong;
        });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  Leaves leaves;
  // This thread has installed no heap, so a leaf that sees one of the callers' heaps would be on a
  // pool thread that failed to restore its own.
  qor::parallel_for(Range(0, 256, 1), [&](const Range& r) { leaves.Record(r); });
  EXPECT_EQ(leaves.heaps, std::set<void*>{qor::heap::SingletonHeap()});
  for (void* h : heaps) qor::heap::Destroy(h);
}

TEST(ParallelFor, ErrorOfANestedLoopOnPoolThreadsCarriesBothLoopsTrails) {
  // The inner loop runs inside a part handed to the pool, and its failing
  // part is handed on again: the trail follows it through every thread.
  for (int round = 0; round < 20; ++round) {
    const auto e = tv_test::Catch([] {
      qor::parallel_for(Range(0, 2, 1), [](const Range& outer) {
        // Only the second outer part goes on, so the error crosses one split in the inner loop and
        // one in the outer: half, loop name, half, loop name.
        if (outer.begin() == 0) return;
        qor::parallel_for(Range(0, 2, 1), [](const Range& inner) {
          if (inner.begin() == 1) throw qor::zo::Exception(0x80001237, "inner");
        });
      });
    });
    ASSERT_EQ(e.code, 0x80001237);
    ASSERT_EQ(e.text, std::string("inner") + kHalf + "@qor::parallel_for" + kHalf + "@qor::parallel_for");
  }
}

TEST(ParallelFor, EveryErrorOfManyPartsLeavesOneWholeTrail) {
  // Parts fail on every thread while others help: whichever error wins, its
  // trail is its own message followed by half names only.
  for (int round = 0; round < 10; ++round) {
    const auto e = tv_test::Catch([] {
      qor::parallel_for(Range(0, 64, 1), [](const Range& r) {
        throw qor::zo::Exception(0x80001238, r.begin() % 2 == 0 ? "even" : "odd");
      });
    });
    ASSERT_EQ(e.code, 0x80001238);
    std::string rest = e.text.substr(e.text.starts_with("even") ? 4 : 3);
    ASSERT_TRUE(e.text.starts_with("even") || e.text.starts_with("odd")) << e.text;
    std::string halves;
    // 64 parts of one index lie six halvings down, whichever of them fails.
    for (int level = 0; level < 6; ++level) halves += kHalf;
    EXPECT_EQ(rest, halves + "@qor::parallel_for");
  }
}

TEST(ParallelReduce, SumsAndCombinesLowerBeforeUpper) {
  for (std::size_t grain : {1u, 3u, 64u, 5000u}) {
    const std::size_t n = 200;
    // Zero is neutral for the sum, so the total of 19900 holds for every grain, however often the
    // starting value enters.
    const auto sum = qor::parallel_reduce(
        Range(0, n, grain), std::uint64_t{0},
        [](const Range& r, std::uint64_t init) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) init += i;
          return init;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    EXPECT_EQ(sum, n * (n - 1) / 2);

    // Appending is not commutative, so halves joined in the wrong order would show up as misplaced
    // indexes.
    const auto order = qor::parallel_reduce(
        Range(0, 40, grain), std::vector<std::size_t>{},
        [](const Range& r, std::vector<std::size_t> init) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) init.push_back(i);
          return init;
        },
        [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
          a.insert(a.end(), b.begin(), b.end());
          return a;
        });
    std::vector<std::size_t> expected(40);
    for (std::size_t i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << grain;
  }
  // An empty range still runs the body once on the starting value: 7 + 1 = 8, with nothing to
  // combine.
  EXPECT_EQ(qor::parallel_reduce(
                Range(0, 0, 1), 7, [](const Range&, int init) { return init + 1; },
                [](int a, int b) { return a + b; }),
            8);
}

TEST(ParallelReduce, ErrorCarriesTheReduceTrail) {
  const auto e = tv_test::Catch([] {
    qor::parallel_reduce(
        Range(0, 2, 1), 0,
        [](const Range& r, int init) -> int {
          if (r.begin() == 0) throw qor::zo::Exception(0x80001236, "sum");
          return init;
        },
        [](int a, int b) { return a + b; });
  });
  EXPECT_EQ(e.code, 0x80001236);
  EXPECT_EQ(e.text, std::string("sum") + kHalf + "@qor::parallel_reduce");
}

TEST(ParallelInvoke, RunsBothAndRethrowsAfterTheJoin) {
  std::atomic<bool> second_done{false};
  std::atomic<int> first_started{0};
  // Needs no atomic: it is written by the first callable and read only after parallel_invoke has
  // joined both.
  std::thread::id first_thread;
  EXPECT_THROW(qor::parallel_invoke(
                   [&] {
                     first_thread = std::this_thread::get_id();
                     first_started = 1;
                     throw std::logic_error("first");
                   },
                   [&] {
                     // Holds the caller until a pool thread has run first.
                     const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                     // The deadline keeps the test from hanging if no pool thread ever picks up
                     // the first callable; the thread check below then fails instead.
                     while (first_started.load() == 0 && std::chrono::steady_clock::now() < end) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     }
                     second_done = true;
                   }),
               std::logic_error);
  // The first callable throws while the second is still waiting, so a true flag here shows that
  // the error was held back until both had finished.
  EXPECT_TRUE(second_done);
  EXPECT_NE(first_thread, std::this_thread::get_id());

  int both = 0;
  qor::parallel_invoke([&] { both += 1; }, [] {});
  EXPECT_EQ(both, 1);
}

}  // namespace
