// One LDATELib shared by sixteen threads converting at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "date/ldatelib.h"
#include "tests/common/lfclib_test.h"

namespace {

using lfclib_test::Text;

// Holds the results of one round of conversions as plain strings, so that two rounds can be
// compared by value.
struct Expected {
  std::string date, interval, intervalMax, intervalText, intervalStr;
};

// The inputs depend on i alone, so the same i must give the same texts from whichever object or
// thread. For i = 1 they are "2024-02-02", "1 1:1:1.1" and "37.25".
Expected Convert(LDATELib& d, int i) {
  char date[16], interval[32], seconds[32];
  std::snprintf(date, sizeof date, "2024-%02d-%02d", i % 12 + 1, i % 28 + 1);
  std::snprintf(interval, sizeof interval, "%d %d:%d:%d.%d", i % 50, i % 24, i % 60, i % 7, i % 10);
  std::snprintf(seconds, sizeof seconds, "%d.25", i * 37);
  Expected e;
  NUMBER n;
  d.DateStr2TotalSecNum(date, n);
  e.date = Text(n);
  d.IntervalStr2TotalSecNum(interval, i % 7, n, false);
  e.interval = Text(n);
  d.IntervalStr2TotalSecNumMaxPrecision(interval, n);
  e.intervalMax = Text(n);
  LString out;
  d.IntervalTotalSecStr2Str(seconds, "DD HH:MI:SS.FF2", out);
  e.intervalText = out.c_str();
  d.IntervalStr2TotalSecStrWithPrecision(interval, 3, out);
  e.intervalStr = out.c_str();
  return e;
}

TEST(LDATELibThreads, SixteenThreadsShareOneObject) {
  constexpr int kValues = 200;
  std::vector<Expected> expected;
  {
    // The reference runs before any thread starts. Afterwards expected is only read, so the
    // threads need no lock on it.
    LDATELib reference;
    for (int i = 0; i < kValues; ++i) expected.push_back(Convert(reference, i));
  }
  LDATELib shared;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kValues; ++k) {
          // 7 shares no factor with 200, so k visits each index once per round; thread 1 starts
          // with 13, 20, 27.
          const int i = (k * 7 + t * 13) % kValues;  // every thread its own order
          const Expected e = Convert(shared, i);
          const Expected& x = expected[i];
          if (e.date != x.date || e.interval != x.interval || e.intervalMax != x.intervalMax ||
              e.intervalText != x.intervalText || e.intervalStr != x.intervalStr) {
            ++mismatches;
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Pins one value, since agreement alone would also hold if both objects were wrong alike.
  EXPECT_EQ(expected[1].intervalText, "0 00:00:37.25");
}

}  // namespace
