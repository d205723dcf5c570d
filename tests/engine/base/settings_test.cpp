// The settings readers, the free-memory check and the thread grant.
#include "engine/base/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/cpu_resource.h"
#include "platform/system_info.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;

// Holds the hardware thread count at 16, so that expected values derived from it, such as the
// MaxThreads default of 16, don't depend on the machine. store_ is declared before installed_,
// which points at it, so the installation ends before the store is destroyed.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { tv::platform::SetHardwareThreadCount(16); }
  // Both overrides outlive the fixture object, and FreeMemoryTest below has no fixture and asks
  // for the machine's own figures, so a test must not leave them set.
  void TearDown() override {
    tv::platform::SetHardwareThreadCount(0);
    tv::platform::SetFreeMemoryProbe({});
  }
  tv_test::StubSystemProperty store_;
  tv_test::StubSystemProperty::Installed installed_{&store_};
};

// A value outside a reader's window gives the default and is not clamped to the nearer bound:
// MaxThreads "65" reads as 16, not 64.
TEST_F(SettingsTest, ReadersApplyTheirWindows) {
  struct Case {
    const char* key;
    const char* text;  // null: absent
    std::function<std::uint64_t()> read;
    std::uint64_t expected;
  };
  // The braces refuse a narrowing conversion, so a reader that came to return a signed type would
  // fail to compile here instead of wrapping.
  const auto max_threads = [] { return std::uint64_t{GetMaxThreads()}; };
  const auto min_threads = [] { return std::uint64_t{GetMinThreads()}; };
  const auto max_mag = [] { return std::uint64_t{GetMaxTMagnification()}; };
  const auto mid_mag = [] { return std::uint64_t{GetMidTMagnification()}; };
  const auto sort = [] { return GetMaxSortTuple(); };
  const auto join = [] { return std::uint64_t{GetNotUniqueJoinMaxRS()}; };
  const auto bits = [] { return std::uint64_t{GetAggKeyBitsBoundary()}; };
  const auto cutoff = [] { return std::uint64_t{GetOptimizationCutoff()}; };
  const auto block = [] { return std::uint64_t{GetBroadcastBlockSize()}; };
  const auto agg_rows = [] { return GetMaxAggRows(); };
  const auto row_order = [] { return std::uint64_t{GetRowOrderMaxMB()}; };
  // strtoul negates in unsigned arithmetic: "-4294967295" becomes 1 and is accepted, while "-1"
  // becomes 4294967295 and falls outside the window. A default need not lie in its own window: the
  // broadcast block size takes 63 at most, yet falls back to 1048576.
  const Case cases[] = {
      {"In-MemoryMaxThreads", "64", max_threads, 64},
      {"In-MemoryMaxThreads", "65", max_threads, 16},
      {"In-MemoryMaxThreads", "0", max_threads, 16},
      {"In-MemoryMaxThreads", "-1", max_threads, 16},
      {"In-MemoryMaxThreads", nullptr, max_threads, 16},
      // A 32-bit strtoul saturates instead of wrapping to 1.
      {"In-MemoryMaxThreads", "4294967297", max_threads, 16},
      {"In-MemoryMaxThreads", "-4294967295", max_threads, 1},
      {"In-MemoryMinThreads", nullptr, min_threads, 4},
      {"In-MemoryMinThreads", "64", min_threads, 64},
      {"In-MemoryMaxTMagnification", "9", max_mag, 150},
      {"In-MemoryMaxTMagnification", "10", max_mag, 10},
      {"In-MemoryMaxTMagnification", "400", max_mag, 400},
      {"In-MemoryMaxTMagnification", "401", max_mag, 150},
      {"In-MemoryMidTMagnification", "401", mid_mag, 250},
      {"MaxSortTuple", "99999999", sort, 99999999},
      {"MaxSortTuple", "100000000", sort, 100000},
      {"NotUniqueJoinMaxRS", "50000", join, 50000},
      {"NotUniqueJoinMaxRS", "50001", join, 1000},
      {"In-MemoryAggKeyBitsBoundary", "63", bits, 63},
      {"In-MemoryAggKeyBitsBoundary", "64", bits, 20},
      {"In-MemoryOptimizationCutoff", "63", cutoff, 63},
      {"In-MemoryOptimizationCutoff", "64", cutoff, 20},
      {"In-MemoryOptimizationCutoff", "abc", cutoff, 20},
      {"In-MemoryBroadcastBlockSize", "63", block, 63},
      {"In-MemoryBroadcastBlockSize", "64", block, 1048576},
      {"In-MemoryBroadcastBlockSize", "1000000", block, 1048576},
      {"In-MemoryMaxAggRows", nullptr, agg_rows, 0},
      {"In-MemoryMaxAggRows", "12abc", agg_rows, 12},
      {"In-MemoryMaxAggRows", "  12", agg_rows, 12},
      {"In-MemoryMaxAggRows", "12.7", agg_rows, 12},
      // 0 lies in the window; a text without a number takes the default.
      {"In-MemoryRowOrderMaxMB", nullptr, row_order, 4096},
      {"In-MemoryRowOrderMaxMB", "0", row_order, 0},
      {"In-MemoryRowOrderMaxMB", " 512", row_order, 512},
      {"In-MemoryRowOrderMaxMB", "1048576", row_order, 1048576},
      {"In-MemoryRowOrderMaxMB", "1048577", row_order, 4096},
      {"In-MemoryRowOrderMaxMB", "-1", row_order, 4096},
      {"In-MemoryRowOrderMaxMB", "abc", row_order, 4096},
      {"In-MemoryRowOrderMaxMB", "", row_order, 4096},
  };
  for (const Case& c : cases) {
    // Drops the previous case's key, so that a null text really means an absent setting. The
    // recorded lookups are kept, and the loop at the end goes through those of all cases.
    store_.values.clear();
    if (c.text != nullptr) store_.values[c.key] = c.text;
    EXPECT_EQ(c.read(), c.expected) << c.key << " = " << (c.text ? c.text : "<absent>");
  }
  // Every lookup hands a zeroed 64-byte buffer.
  for (const auto& lookup : store_.lookups) {
    EXPECT_EQ(lookup.size, 64u);
    EXPECT_TRUE(lookup.zeroed);
  }
}

// The check raises when the free share is below the setting: 30 against 30 passes, 31 against 30
// raises. With "100", "-5" or no setting, even 1 or 0 percent free is enough.
TEST_F(SettingsTest, FreeMemoryCheckThroughTheSeam) {
  struct Case {
    const char* setting;
    int free_share;
    bool throws;
  };
  const Case cases[] = {
      {"99", 50, true}, {"100", 1, false}, {"-5", 1, false}, {"30", 30, false}, {"31", 30, true}, {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    store_.values.clear();
    if (c.setting != nullptr) store_.values["In-MemoryMinFreeMemoryToLoad"] = c.setting;
    // The probe refers to this iteration's case, so it must be replaced before the next check
    // runs; the next iteration, or the failing probe after the loop, does that.
    tv::platform::SetFreeMemoryProbe([&c](int* percent, int*) {
      *percent = c.free_share;
      return true;
    });
    const auto caught = tv_test::Catch([] { ThrowIfAvailableMemoryIsInsufficient(); });
    EXPECT_EQ(caught.raised, c.throws) << (c.setting ? c.setting : "<absent>");
    if (c.throws) {
      // The code has its top bit set and is negative as an int, hence the comparison as unsigned.
      EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x9020F001u);
      EXPECT_EQ(caught.text, "Current free memory space(" + std::to_string(c.free_share) +
                                 "%) is insufficient.@qor::zo::engine::ThrowIfAvailableMemoryIsInsufficient");
    }
  }
  // The last case left the setting absent, so this also shows that the probe is asked without a
  // setting. Its failure is raised as an error of its own, one function deeper, which is why two
  // names follow the message.
  tv::platform::SetFreeMemoryProbe([](int*, int* error) {
    *error = 5;
    return false;
  });
  const auto failed = tv_test::Catch([] { ThrowIfAvailableMemoryIsInsufficient(); });
  EXPECT_EQ(failed.code, tv_test::kBadStream);
  EXPECT_EQ(failed.text,
            "::GlobalMemoryStatusEx failed. code=5@qor::zo::engine::AvailableMemoryIsSufficient"
            "@qor::zo::engine::ThrowIfAvailableMemoryIsInsufficient");
}

// Runs on the real probe. percent starts at -1, so a probe that reports success without writing it
// fails the range check.
TEST(FreeMemoryTest, MachineShareIsAPercentage) {
  int percent = -1;
  int error = 0;
  ASSERT_TRUE(tv::platform::FreeMemoryPercent(&percent, &error));
  EXPECT_GE(percent, 0);
  EXPECT_LE(percent, 100);
  EXPECT_GE(tv::platform::HardwareThreadCount(), 1u);
}

// Holds grants of the given sizes and returns the next grant for request.
std::uint32_t GrantWhileHolding(std::uint32_t held, std::uint32_t request) {
  // A holder is made only for a nonzero count, so 0 means that no grant exists at all. It is the
  // first grant and therefore gets its full size, which the InUse check confirms. Being declared
  // before grant, it is released after it.
  std::unique_ptr<qor::zo::CalculateCpuResource> holder;
  if (held != 0) holder = std::make_unique<qor::zo::CalculateCpuResource>(held);
  EXPECT_EQ(qor::zo::CalculateCpuResource::InUse(), held);
  const qor::zo::CalculateCpuResource grant(request);
  return grant.GetNumThreads();
}

// The bands are shares of the hardware threads: 150 percent of 16 is 24 and 250 percent is 40. Up
// to 24 in use the request is granted, up to 40 half of MaxThreads, above that the smaller of
// MinThreads and that half. With MaxThreads "3" the half is 1, which beats MinThreads 4.
TEST_F(SettingsTest, GrantFollowsTheThreeBands) {
  struct Case {
    unsigned hardware;
    const char* max_threads;  // null: absent
    std::uint32_t held;
    std::uint32_t request;
    std::uint32_t grant;
  };
  const Case cases[] = {
      {16, "8", 0, 100, 100},                               // idle: the request, whatever MaxThreads says
      {16, nullptr, 24, 30, 30},                            // upper 24 still grants the request
      {16, nullptr, 25, 30, 8},                             // half of 16
      {16, nullptr, 40, 30, 8},  {16, nullptr, 41, 30, 4},  // min(MinThreads 4, half 8)
      {1, nullptr, 1, 5, 5},                                // upper 1, middle 2
      {1, nullptr, 2, 5, 1},                                // half of 1 is raised to 1
      {1, nullptr, 3, 5, 1},     {16, "3", 41, 30, 1},      // half 1
      {16, "2", 25, 30, 1},
  };
  for (const Case& c : cases) {
    tv::platform::SetHardwareThreadCount(c.hardware);
    store_.values.clear();
    if (c.max_threads != nullptr) store_.values["In-MemoryMaxThreads"] = c.max_threads;
    EXPECT_EQ(GrantWhileHolding(c.held, c.request), c.grant) << c.hardware << " " << c.held;
    // Both grants ended with the helper's return; a count left over would move the next case into
    // another band.
    EXPECT_EQ(qor::zo::CalculateCpuResource::InUse(), 0u);
  }
}

TEST_F(SettingsTest, EmptyMiddleBandAndReleaseInAnyOrder) {
  store_.values["In-MemoryMaxTMagnification"] = "200";
  store_.values["In-MemoryMidTMagnification"] = "100";  // middle 16 < upper 32
  // 200 percent of 16 is 32, so 33 in use is past the upper bound and past the middle one as well;
  // the lowest band gives min(4, 8) = 4.
  EXPECT_EQ(GrantWhileHolding(33, 30), 4u);
  auto a = std::make_unique<qor::zo::CalculateCpuResource>(3);
  auto b = std::make_unique<qor::zo::CalculateCpuResource>(5);
  // Releases the older grant first: 8 in use less its own 3 leaves 5. Restoring the count seen at
  // construction would give 0.
  a.reset();
  EXPECT_EQ(qor::zo::CalculateCpuResource::InUse(), 5u);
  b.reset();
  EXPECT_EQ(qor::zo::CalculateCpuResource::InUse(), 0u);
}

// A constructor that throws gets no destructor call, so anything it had added to the shared count
// before the failed lookup would stay there for good.
TEST_F(SettingsTest, FailedSettingReservesNothing) {
  store_.fail = [] { throw qor::zo::Exception(static_cast<int>(0x80001111u), "store down"); };
  const auto caught = tv_test::Catch([] { qor::zo::CalculateCpuResource grant(4); });
  EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x80001111u);
  EXPECT_EQ(caught.text, "store down@qor::zo::CalculateCpuResource::CalculateCpuResource");
  store_.fail = nullptr;
  EXPECT_EQ(qor::zo::CalculateCpuResource::InUse(), 0u);
}

}  // namespace
