// The load-time set-up and FCLINIT, linked statically from the library's
// sources so that the test can rerun the set-up, look at the settings it
// produced and replace the clock it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fclib/aggregate_slots.h"
#include "fclib/number.h"
#include "fclib/setup.h"
#include "platform/clock.h"
#include "tests/fclib/fclib_client.h"

namespace {

using tv::fclib::AggregateFamily;
using tv::fclib::Family;
using tv::fclib::Settings;

// The reference for two jobs: ResetMonths copies these names into the live settings, and Defaults
// returns them as the expected result, so both sides of a comparison start from the same list.
const char* const kDefaultMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The settings and the aggregate families are global to the process, so the fixture puts a known
// state in place before a test and undoes allocations, number mode and clock after it. Without
// that, one test's arrays or month names would show up in the next.
class FclibSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fclib_test::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    // The directory is new and empty, so a test that never calls WriteSettings runs without a
    // settings file.
    setenv("TVFCLIB_WINDIR", dir_.c_str(), 1);
    ResetMonths();
  }
  void TearDown() override {
    int release = 2;
    // Mode 2 gives back arrays that a test left allocated and does nothing when there are none, so
    // it can run after any test here.
    FCLINIT(nullptr, &release);
    FCLSETMODE(0);
    // An installed clock may hold references to locals of the test that set it, so it must not
    // stay in place for a later test.
    tv::platform::SetClockForTesting(nullptr);
    fclib_test::RemoveDir(dir_);
    unsetenv("TVFCLIB_WINDIR");
  }
  void WriteSettings(const std::string& body, const char* name = "Rizivivi.ini") {
    fclib_test::WriteFile(dir_ + "/" + name, body);
    // Reloading comes after the write so that the next lookup works on the new text; changing the
    // file alone is not relied on.
    tv::platform::ReloadSettings();
  }
  static void ResetMonths() {
    for (int i = 0; i < 12; ++i) std::strcpy(Settings().month_names[i], kDefaultMonths[i]);
  }
  static std::vector<std::string> Months() {
    return std::vector<std::string>(Settings().month_names, Settings().month_names + 12);
  }
  std::string dir_;
};

std::vector<std::string> Defaults() { return std::vector<std::string>(kDefaultMonths, kDefaultMonths + 12); }

// Replaces the leading names and keeps the default tail: With({"Ene", "Febr"}) gives Ene, Febr,
// Mar up to Dec. The list may hold at most 12 names, since out has no room for more.
std::vector<std::string> With(std::vector<std::string> names) {
  std::vector<std::string> out = Defaults();
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = names[i];
  return out;
}

TEST_F(FclibSetupTest, LoadedWithDecimalTable) {
  // The constructor ran when the program started.
  EXPECT_EQ(NumType(), 5);
  EXPECT_EQ(NumSize(), 28);
  EXPECT_EQ(FCLMODE(), 0);
}

TEST_F(FclibSetupTest, DefaultsWithoutSettingsFile) {
  NumSetup(1);
  // 7 is a marker: the expected 1 further down can then come only from RunLoadSetup having written
  // its default, not from a value left by the start of the program.
  Settings().date_error = 7;
  Settings().time_error = 7;
  tv::fclib::RunLoadSetup();
  EXPECT_EQ(NumType(), 5);
  EXPECT_EQ(Months(), Defaults());
  EXPECT_EQ(Settings().date_error, 1);
  EXPECT_EQ(Settings().time_error, 1);
  // FCLINIT takes its mode through a pointer, hence the variable. With no sizes configured,
  // allocation still returns 1 and each family keeps its built-in 10 slots with state 1.
  int allocate = 1;
  EXPECT_EQ(FCLINIT(nullptr, &allocate), 1);
  for (int k = 0; k < tv::fclib::kAggregateKinds; ++k) {
    const AggregateFamily& f = Family(static_cast<tv::fclib::AggregateKind>(k));
    EXPECT_EQ(f.capacity, 10) << k;
    EXPECT_EQ(f.state, 1) << k;
  }
}

// An empty value changes nothing, while an empty item between or after commas stores an empty
// name. Items after the twelfth are dropped. A name keeps at most 16 bytes: 26 letters end at P.
// In the last case 15 letters are followed by a two-byte character that would fill bytes 16 and
// 17, so the name stops at 15 and the Z after it is lost too.
TEST_F(FclibSetupTest, MonthValueTable) {
  struct Case { const char* value; std::vector<std::string> expected; };
  const std::vector<Case> cases = {
      {"", Defaults()},
      {"Ene,Febr", With({"Ene", "Febr"})},
      {"\"Ene,Febr\"", With({"Ene", "Febr"})},
      {"A,,C", With({"A", "", "C"})},
      {"a,b,", With({"a", "b", ""})},
      {" a , b", With({" a ", " b"})},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ,b", With({"ABCDEFGHIJKLMNOP", "b"})},
      // A double-byte character that would straddle byte 16 is left out.
      {"ABCDEFGHIJKLMNO\x82\xA0Z", With({"ABCDEFGHIJKLMNO"})},
  };
  for (const Case& c : cases) {
    // A short value leaves the remaining names as they are, so without a reset the names of the
    // previous case would show through.
    ResetMonths();
    tv::fclib::ApplyMonthNames(c.value, Settings().month_names);
    EXPECT_EQ(Months(), c.expected) << '"' << c.value << '"';
  }
}

// Section and key names match in any case, and the Month under [Other] must not be picked up. The
// quotes around the list are dropped, blanks around -2 are skipped, and a negative error setting
// is taken as it stands.
TEST_F(FclibSetupTest, LoadReadsTheSettingsFile) {
  WriteSettings(
      "; settings\r\n[Other]\r\nMonth=X,Y\r\n[fclib]\r\nmonth = \"Ene,Feb2,Mar3\"\r\n"
      "DATEERROR=0\r\nTimeError= -2 \r\n");
  tv::fclib::RunLoadSetup();
  EXPECT_EQ(Months(), With({"Ene", "Feb2", "Mar3"}));
  EXPECT_EQ(Settings().date_error, 0);
  EXPECT_EQ(Settings().time_error, -2);
}

TEST_F(FclibSetupTest, LoadDateAndTimeComeFromTwoClockReadings) {
  int calls = 0;
  tv::platform::SetClockForTesting([&calls] {
    tv::platform::LocalTime t;
    t.year = 2024;
    t.month = 2;
    t.day = 29;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
    // The first call yields 998 and the second 999, so the milliseconds tell which reading went
    // where: load_date takes the first, load_time the second.
    t.milliseconds = 998 + calls;  // the second reading is a later one
    t.day_of_week = 4;
    ++calls;
    return t;
  });
  tv::fclib::RunLoadSetup();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Settings().load_date.year, 2024);
  EXPECT_EQ(Settings().load_date.day, 29);
  EXPECT_EQ(Settings().load_date.milliseconds, 998);
  EXPECT_EQ(Settings().load_time.milliseconds, 999);
  EXPECT_EQ(Settings().load_time.day_of_week, 4);
}

TEST_F(FclibSetupTest, FclinitAllocatesFromTheSettingsFile) {
  WriteSettings("[Fclib]\nSumSize=0\nAvgSize=25\nMinSize=-3\nMaxSize=99999999999\n");
  int mode = 0;
  FCLINIT(nullptr, &mode);  // built-in arrays, to learn their addresses
  // A copy, not a reference: it must keep the built-in addresses while the live family changes.
  // The avg declared below is a reference and follows the later FCLINIT calls.
  const AggregateFamily builtin_avg = Family(tv::fclib::kAggAvg);

  FCLSETMODE(0);
  mode = 1;
  EXPECT_EQ(FCLINIT(nullptr, &mode), 1);
  const AggregateFamily& sum = Family(tv::fclib::kAggSum);
  // A size of n allocates n+1 elements, so SumSize=0 is valid and gives one element with capacity
  // 0. State 0 marks a family that holds allocated arrays.
  EXPECT_EQ(sum.capacity, 0);  // one element allocated
  EXPECT_EQ(sum.state, 0);
  EXPECT_EQ(sum.double_elements, 1);
  const AggregateFamily& avg = Family(tv::fclib::kAggAvg);
  EXPECT_EQ(avg.capacity, 25);
  EXPECT_EQ(avg.state, 0);
  EXPECT_NE(avg.sums, builtin_avg.sums);
  EXPECT_NE(avg.counts, builtin_avg.counts);
  EXPECT_EQ(avg.numbers, builtin_avg.numbers);  // only the current mode's arrays
  // Writes the last of the 26 elements that AvgSize=25 must provide; a memory checker would report
  // an allocation that is one too short.
  avg.sums[25] = 1.0;                           // n+1 elements
  // The second argument picks the number mode. Only the double arrays were allocated, so that mode
  // has 25 slots while the decimal one still has the built-in 10.
  EXPECT_EQ(tv::fclib::UsableSlots(tv::fclib::kAggAvg, false), 25);
  EXPECT_EQ(tv::fclib::UsableSlots(tv::fclib::kAggAvg, true), 10);
  // Sizes out of range fall back to the built-in arrays.
  EXPECT_EQ(Family(tv::fclib::kAggMin).capacity, 10);
  EXPECT_EQ(Family(tv::fclib::kAggMin).state, 1);
  EXPECT_EQ(Family(tv::fclib::kAggMax).capacity, 10);
  EXPECT_EQ(Family(tv::fclib::kAggMax).state, 1);

  // Allocating again in decimal mode replaces (and frees) the first arrays.
  FCLSETMODE(1);
  // mode is still 1 here. The second allocation serves the decimal mode, so sums returns to its
  // built-in address and numbers gets a new one: the two modes never hold allocated arrays
  // together.
  EXPECT_EQ(FCLINIT(nullptr, &mode), 1);
  EXPECT_NE(avg.numbers, builtin_avg.numbers);
  EXPECT_EQ(avg.sums, builtin_avg.sums);
  // Allocated decimal slots must start out as valid zeros, not as raw memory.
  EXPECT_EQ(NumIsZero(&avg.numbers[0]), 1);
  avg.numbers[25].count = 0;
  EXPECT_EQ(tv::fclib::UsableSlots(tv::fclib::kAggAvg, true), 25);

  mode = 2;
  EXPECT_EQ(FCLINIT(nullptr, &mode), 1);
  for (int k = 0; k < tv::fclib::kAggregateKinds; ++k) {
    const AggregateFamily& f = Family(static_cast<tv::fclib::AggregateKind>(k));
    EXPECT_EQ(f.capacity, 10) << k;
    EXPECT_EQ(f.state, 1) << k;
  }
  EXPECT_EQ(avg.numbers, builtin_avg.numbers);
}

TEST_F(FclibSetupTest, FclinitModesWithoutAllocation) {
  // Both snapshots are copies because Family refers to live data; two references would compare the
  // family with itself.
  const AggregateFamily before = Family(tv::fclib::kAggSum);
  int mode = 2;  // nothing allocated: nothing changes
  FCLINIT(nullptr, &mode);
  const AggregateFamily after = Family(tv::fclib::kAggSum);
  EXPECT_EQ(after.capacity, before.capacity);
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.sums, before.sums);
  mode = 3;
  FCLINIT(nullptr, &mode);
  EXPECT_EQ(Family(tv::fclib::kAggSum).capacity, before.capacity);

  // Other modes point at the built-in arrays without touching the states.
  WriteSettings("[Fclib]\nMaxSize=40\n");
  mode = 1;
  FCLINIT(nullptr, &mode);
  EXPECT_EQ(Family(tv::fclib::kAggMax).capacity, 40);
  mode = 0;
  FCLINIT(nullptr, &mode);
  EXPECT_EQ(Family(tv::fclib::kAggMax).capacity, 10);
  // State stays 0 although the pointers are back on the built-in arrays of 10+1 elements. That
  // leftover state is what still tells mode 2 that there is something to release.
  EXPECT_EQ(Family(tv::fclib::kAggMax).state, 0);
  EXPECT_EQ(Family(tv::fclib::kAggMax).number_elements, 11);
  // The arrays are not lost: mode 2 still releases them (checked by the
  // leak checker of the sanitizer build).
  mode = 2;
  FCLINIT(nullptr, &mode);
  EXPECT_EQ(Family(tv::fclib::kAggMax).state, 1);
}

}  // namespace
