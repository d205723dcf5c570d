#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/exception/exception.h"

namespace {

constexpr int kInitialCode = static_cast<int>(0x9005F000u);

// The only test that changes the code, so the initial value is still there.
TEST(BadAllocCode, SetReturnsPreviousAndGetReadsIt) {
  EXPECT_EQ(qor::GetBadAllocErrorCode(), kInitialCode);
  EXPECT_EQ(qor::SetBadAllocErrorCode(0x1234), kInitialCode);
  EXPECT_EQ(qor::GetBadAllocErrorCode(), 0x1234);
  EXPECT_EQ(qor::SetBadAllocErrorCode(-5), 0x1234);
  EXPECT_EQ(qor::GetBadAllocErrorCode(), -5);

  // Concurrent setters: every previous value is one that was really stored.
  constexpr int kThreads = 8;
  std::vector<int> previous(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &previous] { previous[i] = qor::SetBadAllocErrorCode(100 + i); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int> seen(previous.begin(), previous.end());
  seen.insert(qor::GetBadAllocErrorCode());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads + 1));  // each value seen once
  EXPECT_EQ(seen.count(-5), 1u);

  qor::SetBadAllocErrorCode(kInitialCode);
}

}  // namespace
