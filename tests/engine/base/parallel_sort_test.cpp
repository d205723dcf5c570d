#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/containers.h"
#include "engine/base/parallel_sample_sort.h"
#include "engine/base/parallel_sort.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"

namespace {

std::vector<std::int64_t> Input(const std::string& shape, std::size_t n) {
  std::vector<std::int64_t> v(n);
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    if (shape == "random") v[i] = static_cast<std::int64_t>(rng() % 1000003) - 500000;
    if (shape == "sorted") v[i] = k;
    if (shape == "reversed") v[i] = -k;
    if (shape == "equal") v[i] = 7;
    if (shape == "two values") v[i] = static_cast<std::int64_t>(rng() & 1);
    if (shape == "organ pipe") v[i] = std::min<std::int64_t>(k, static_cast<std::int64_t>(n) - k);
    // Ascending runs of 2,441 values, each spread over the whole range (as
    // values gathered by hash partition come).
    if (shape == "runs") v[i] = (k % 2441) * 4096 + k / 2441;
  }
  return v;
}

TEST(ParallelSort, MatchesStdSort) {
  struct Case {
    const char* shape;
    std::size_t n, grain;
  };
  const Case cases[] = {
      {"random", 100000, 100000 / 8}, {"random", 100000, 1000}, {"sorted", 50000, 500},
      {"reversed", 50000, 500},       {"equal", 50000, 500},    {"two values", 50000, 100},
      {"organ pipe", 50000, 500},     {"random", 0, 0},         {"random", 1, 0},
      {"random", 2, 0},               {"random", 3, 0},         {"random", 9, 0},
      {"random", 64, 1},              {"random", 100, 100},
      // A million keys split for 1, 2 and 16 threads.
      {"random", 1000000, 1000000},   {"random", 1000000, 500000},
      {"random", 1000000, 1000000 / 16}, {"equal", 1000000, 1000000 / 16},
  };
  for (const Case& c : cases) {
    auto v = Input(c.shape, c.n);
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    qor::parallel_sort(v.begin(), v.end(), c.grain, std::less<std::int64_t>());
    EXPECT_EQ(v, expected) << c.shape << " n=" << c.n << " grain=" << c.grain;
  }
}

// parallel_sort_until sorts as parallel_sort while stop() answers false;
// once it holds (asked after so many calls here: before a piece, or inside
// a partition's scan) the range keeps every element, in some order, and
// no piece begun after is sorted.
TEST(ParallelSort, UntilStopsWithEveryElementKept) {
  struct Case {
    const char* shape;
    std::size_t n, grain;
    int stop_after;  // calls answered false; -1 never stops
  };
  const Case cases[] = {
      {"random", 1000000, 1000000 / 8, -1}, {"organ pipe", 200000, 1000, -1}, {"random", 1000000, 1000000 / 8, 0},
      {"random", 1000000, 1000000 / 8, 1},  {"random", 1000000, 1000000 / 8, 3}, {"reversed", 1000000, 50000, 2},
      {"equal", 500000, 1000, 5},           {"two values", 500000, 1000, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " n=" + std::to_string(c.n) + " stop after " + std::to_string(c.stop_after));
    auto v = Input(c.shape, c.n);
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    std::atomic<int> asked{0};
    const auto stop = [&] { return c.stop_after >= 0 && asked.fetch_add(1) >= c.stop_after; };
    qor::parallel_sort_until(v.begin(), v.end(), c.grain, std::less<std::int64_t>(), stop);
    if (c.stop_after < 0) {
      EXPECT_EQ(v, expected);
      continue;
    }
    if (c.stop_after == 0) {
      EXPECT_EQ(v, Input(c.shape, c.n));
    }
    auto kept = v;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
  }
}

// Ten million keys, one test per shape (run side by side); the sorted keys
// come from a count of each key, which the sanitizers run in linear time.
class ParallelSortOfTenMillion : public ::testing::TestWithParam<const char*> {};

TEST_P(ParallelSortOfTenMillion, MatchesTheCountedOrder) {
  auto v = Input(GetParam(), 10000000);
  const auto [low, high] = std::minmax_element(v.begin(), v.end());
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(*high - *low) + 1, 0);
  for (const std::int64_t k : v) ++counts[static_cast<std::size_t>(k - *low)];
  std::vector<std::int64_t> expected;
  expected.reserve(v.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    expected.insert(expected.end(), counts[i], *low + static_cast<std::int64_t>(i));
  }
  qor::parallel_sort(v.begin(), v.end(), v.size() / 16, std::less<std::int64_t>());
  EXPECT_TRUE(v == expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ParallelSortOfTenMillion, ::testing::Values("random", "reversed"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ParallelSort, MovesStringsAndHonoursTheComparator) {
  std::mt19937 rng(7);
  qor::vector<qor::basic_string<char>> v;
  for (int i = 0; i < 5000; ++i) {
    qor::basic_string<char> s(static_cast<std::size_t>(rng() % 40), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + rng() % 3);
    v.push_back(std::move(s));
  }
  auto expected = v;
  const auto greater = [](const qor::basic_string<char>& a, const qor::basic_string<char>& b) { return b < a; };
  std::sort(expected.begin(), expected.end(), greater);
  qor::parallel_sort(v.begin(), v.end(), 200, greater);
  EXPECT_EQ(v, expected);
}

TEST(ParallelSort, SmallRangeStaysOnTheCallingThread) {
  std::set<std::thread::id> threads;
  auto v = Input("random", 500);
  qor::parallel_sort(v.begin(), v.end(), 500, [&](std::int64_t a, std::int64_t b) {
    threads.insert(std::this_thread::get_id());  // one thread only: no lock
    return a < b;
  });
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelSort, LeavesRunWithTheCallersHeap) {
  // One split on the calling thread; every other comparison is in a leaf.
  // A caller that finds its handed-over half not started runs it itself,
  // so the sort is repeated until a pool thread took part.
  void* heap = qor::heap::Create(0, 0, 0);
  std::mutex mutex;
  std::set<void*> heaps;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 100 && threads.size() < 2; ++round) {
    threads.clear();
    auto v = Input("random", 1000);
    {
      qor::heap::SetThisThreadHeap installed(heap);
      qor::parallel_sort(v.begin(), v.end(), 999, [&](std::int64_t a, std::int64_t b) {
        std::lock_guard<std::mutex> lock(mutex);
        heaps.insert(qor::heap::ThisThreadHeap());
        threads.insert(std::this_thread::get_id());
        return a < b;
      });
    }
    ASSERT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
  EXPECT_EQ(heaps, std::set<void*>{heap});
  EXPECT_EQ(threads.size(), 2u);
  qor::heap::Destroy(heap);
}

TEST(ParallelSort, ComparatorErrorInALeafOfTheCaller) {
  std::vector<std::int64_t> v = {3, 1, 2};
  const auto e = tv_test::Catch([&] {
    qor::parallel_sort(v.begin(), v.end(), 10, [](std::int64_t, std::int64_t) -> bool {
      throw qor::zo::Exception(0x80002001, "cmp");
    });
  });
  EXPECT_EQ(e.code, 0x80002001);
  EXPECT_EQ(e.text, "cmp@qor::parallel_sort");
}

TEST(ParallelSort, ComparatorErrorOnAnotherThreadIsRethrownAfterTheJoin) {
  const auto caller = std::this_thread::get_id();
  auto v = Input("random", 20000);
  auto expected = v;
  std::sort(expected.begin(), expected.end());
  // Repeated until a pool thread took part (a caller runs the halves that
  // no pool thread started itself).
  tv_test::CaughtError e;
  for (int round = 0; round < 100 && !e.raised; ++round) {
    e = tv_test::Catch([&] {
      qor::parallel_sort(v.begin(), v.end(), 100, [caller](std::int64_t a, std::int64_t b) {
        if (std::this_thread::get_id() != caller) throw qor::zo::Exception(0x80002002, "forked");
        return a < b;
      });
    });
  }
  EXPECT_EQ(e.code, 0x80002002);
  EXPECT_TRUE(e.text.starts_with("forked@")) << e.text;
  EXPECT_TRUE(e.text.ends_with("@qor::parallel_sort")) << e.text;
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, expected) << "no element lost";
}

TEST(ParallelSort, ErrorsFromDeeperLevelsCollectTheHalfNames) {
  // Only the caller's own leaf fails: one name per split level above it.
  const auto caller = std::this_thread::get_id();
  auto v = Input("sorted", 64);
  const auto e = tv_test::Catch([&] {
    qor::parallel_sort(v.begin(), v.end(), 16, [&](std::int64_t a, std::int64_t b) {
      if (std::this_thread::get_id() == caller && a < 4 && b < 4) {
        throw qor::zo::Exception(0x80002003, "deep");
      }
      return a < b;
    });
  });
  EXPECT_EQ(e.code, 0x80002003);
  EXPECT_TRUE(e.text.starts_with("deep@lambda [](const auto &)->auto::operator()@")) << e.text;
  EXPECT_TRUE(e.text.ends_with("@lambda [](const auto &)->auto::operator()@qor::parallel_sort")) << e.text;
}


// The sample sort against std::sort over every shape, on 1 to 9 threads,
// below and above the size it sorts on one thread; pairs that compare by
// their first half only come out in order by it, with the same multiset.
TEST(ParallelSampleSort, SortsLikeStdSort) {
  for (const char* shape : {"random", "sorted", "reversed", "equal", "two values", "organ pipe", "runs"}) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1000}, std::size_t{40000}, std::size_t{300001}}) {
      const std::vector<std::int64_t> input = Input(shape, n);
      std::vector<std::int64_t> want = input;
      std::sort(want.begin(), want.end());
      for (const std::uint32_t threads : {1u, 3u, 8u, 9u}) {
        qor::vector<std::int64_t> v(input.begin(), input.end());
        qor::parallel_sample_sort(v, threads, std::less<std::int64_t>());
        ASSERT_TRUE(std::equal(v.begin(), v.end(), want.begin(), want.end()))
            << shape << " n " << n << " threads " << threads;
      }
      qor::vector<std::pair<std::int64_t, std::size_t>> pairs;
      for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(input[i] / 4, i);
      qor::parallel_sample_sort(pairs, 8, [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<bool> seen(n, false);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
          ASSERT_LE(pairs[i - 1].first, pairs[i].first) << shape << " n " << n;
        }
        ASSERT_EQ(pairs[i].first, input[pairs[i].second] / 4);
        ASSERT_FALSE(seen[pairs[i].second]);
        seen[pairs[i].second] = true;
      }
    }
  }
}

// The check runs before every 16,384 values each thread counts or moves and
// before each bucket's sort, on one thread as on several; its error comes
// out of the sort and leaves the values as they were.
TEST(ParallelSampleSort, RunsTheCheckBetweenPiecesAndItsErrorLeavesTheValues) {
  constexpr std::size_t kN = 300001;
  const std::vector<std::int64_t> input = Input("random", kN);
  std::vector<std::int64_t> want = input;
  std::sort(want.begin(), want.end());
  for (const std::uint32_t threads : {1u, 8u}) {
    std::atomic<int> calls{0};
    std::atomic<int> fail_at{0};
    const std::function<void()> check = [&] {
      if (calls.fetch_add(1) + 1 == fail_at.load()) throw qor::zo::Exception(0x80002004, "stop");
    };
    qor::vector<std::int64_t> v(input.begin(), input.end());
    qor::parallel_sample_sort(v, threads, std::less<std::int64_t>(), &check);
    ASSERT_TRUE(std::equal(v.begin(), v.end(), want.begin(), want.end())) << threads << " threads";
    // Two passes over every value, and a bucket at least per thread.
    const int all = calls.load();
    EXPECT_GE(all, static_cast<int>(2 * (kN / 16384) + threads)) << threads << " threads";
    for (const int at : {1, all / 2, all}) {
      calls = 0;
      fail_at = at;
      qor::vector<std::int64_t> stopped(input.begin(), input.end());
      const auto e =
          tv_test::Catch([&] { qor::parallel_sample_sort(stopped, threads, std::less<std::int64_t>(), &check); });
      EXPECT_EQ(e.code, 0x80002004) << threads << " threads, call " << at;
      EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), input.begin(), input.end()))
          << threads << " threads, call " << at;
    }
  }
}

}  // namespace
