// When a sum makes a row-order copy of its column's values, and what it
// answers when none can be made: the cap of "In-MemoryRowOrderMaxMB", a
// cancel, an allocation that fails while the copy is made, many workers
// asking at once. The copies' answers themselves are held against the
// exact model in the sum differential (sum_row_order_differential_test.cpp)
// and the operator matrix.
#include "engine/exec/row_order_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/doubles/failing_allocations.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::Decimal;
using qor::zo::Interval;

constexpr std::uint64_t kRows = 5000;

// Column 0: int64 values r * 7919 % 3001 - 1500 (every fifth row null),
// column 1: doubles r / 8 (all floats), column 2: Decimals of cents,
// column 3: Intervals of r * 104729 % 100000 - 50000 microseconds (every
// seventh row null), column 4: doubles r / 8 + 0.1 (no floats; every
// eleventh row null), column 5: Decimals of negative cents within -60,000
// (every thirteenth row null).
constexpr std::uint16_t kColumns = 6;
std::shared_ptr<NormalRelation> Table() {
  std::vector<std::optional<std::int64_t>> ints;
  std::vector<std::optional<double>> doubles;
  std::vector<std::optional<Decimal>> decimals;
  std::vector<std::optional<Interval>> intervals;
  std::vector<std::optional<double>> wide;
  std::vector<std::optional<Decimal>> negative;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    ints.push_back(r % 5 == 2 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(r * 7919 % 3001) - 1500));
    doubles.push_back(static_cast<double>(r) / 8);
    decimals.push_back(Decimal::FromString((std::to_string(static_cast<std::int64_t>(r * 31 % 1000) - 500) + ".25").c_str()));
    intervals.push_back(r % 7 == 3 ? std::nullopt
                                   : std::optional<Interval>(Interval(static_cast<std::int64_t>(r * 104729 % 100000) - 50000)));
    wide.push_back(r % 11 == 5 ? std::nullopt : std::optional<double>(static_cast<double>(r) / 8 + 0.1));
    negative.push_back(r % 13 == 6 ? std::nullopt
                                   : std::optional<Decimal>(Decimal::FromString(("-" + std::to_string(r * 31 % 600) + ".25").c_str())));
  }
  return agg_test::MakeTable({agg_test::MakeColumn<std::int64_t>(ints, 2), agg_test::MakeColumn<double>(doubles),
                              agg_test::MakeColumn<Decimal>(decimals), agg_test::MakeColumn<Interval>(intervals),
                              agg_test::MakeColumn<double>(wide), agg_test::MakeColumn<Decimal>(negative)});
}

// SUM(column c) over table on threads threads, as a text (or the error's).
std::string SumText(const NormalRelation& table, std::uint16_t c, std::uint32_t threads, bool cancel = false) {
  std::string text;
  bool out_of_memory = false;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    try {
    Context context = agg_test::WithThreads(threads);
    if (cancel) tv::host::Cancel(context);
    AggregationParams params{AggregationParam(c, agg_type::kSum, agg_kind::kPlain, table.GetDataType(c))};
    const auto result = agg::AggregationWithGrain(context, table, {}, params, 0, 64, 64);
    text = GetValue(qor::allocator<void>(), *result, 0, 0).ToString().c_str();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  });
  if (out_of_memory) return "error bad allocation";
  return caught.raised ? "error " + caught.text : text;
}

class RowOrderSums : public ::testing::Test {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

// Each summed column gets a copy on its first sum, counted in its size,
// and the later sums read it: the same answers as gathered.
TEST_F(RowOrderSums, MadeOnTheFirstSumAndCountedInTheTablesSize) {
  const auto table = Table();
  std::vector<std::string> gathered;
  for (std::uint16_t c = 0; c < kColumns; ++c) gathered.push_back(SumText(*table, c, 8));
  const std::uint64_t size = table->BytesUsed();
  ScopedRowOrderEverywhere everywhere;
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    SCOPED_TRACE(c);
    const Column& column = *table->GetColumn(c);
    EXPECT_EQ(column.GetRowOrderSlot().Kept(column.GetRowOrderStamp()), nullptr);
    for (const std::uint32_t threads : {1u, 8u, 8u}) EXPECT_EQ(SumText(*table, c, threads), gathered[c]);
    const auto copy = column.GetRowOrderSlot().Kept(column.GetRowOrderStamp());
    ASSERT_NE(copy, nullptr);
    // Offsets of 2 bytes for 3,001 int64 values and for cents of one sign
    // within 60,000 (their range from 0); 4 for cents at scale 2 within
    // +-50,000 and for 100,000 microseconds; floats for doubles that all
    // are floats, else doubles.
    EXPECT_EQ(copy->Width(), c == 0 || c == 5 ? 2u : c == 4 ? 8u : 4u);
    EXPECT_EQ(copy->What().kind, c == 1   ? RowOrderValues::Kind::kFloats
                                 : c == 4 ? RowOrderValues::Kind::kDoubles
                                          : RowOrderValues::Kind::kIntegers);
  }
  EXPECT_EQ(table->BytesUsed(), size + kRows * (2 + 4 + 4 + 4 + 8 + 2));
}

// A cap of 0 MB (or too small), a cancel, or an allocation that fails
// while the copy is made: no copy, and the sum gathers (a cancel raises
// as it does without copies).
TEST_F(RowOrderSums, NoneMadeAtTheCapOnACancelOrAFailedAllocation) {
  ScopedRowOrderEverywhere everywhere;
  const auto gathered = [&] {
    settings_.Set("In-MemoryRowOrderMaxMB", "0");
    const auto table = Table();
    std::vector<std::string> answers;
    for (std::uint16_t c = 0; c < kColumns; ++c) {
      answers.push_back(SumText(*table, c, 8));
      EXPECT_EQ(table->GetColumn(c)->GetRowOrderSlot().Kept(table->GetColumn(c)->GetRowOrderStamp()), nullptr);
    }
    settings_.values.clear();
    return answers;
  }();
  {
    const auto table = Table();
    for (std::uint16_t c = 0; c < kColumns; ++c) {
      const std::string canceled = SumText(*table, c, 8, true);
      EXPECT_EQ(canceled.substr(0, 16), "error canceled.@") << canceled;
      EXPECT_EQ(table->GetColumn(c)->GetRowOrderSlot().Kept(table->GetColumn(c)->GetRowOrderStamp()), nullptr);
    }
  }
  // The nth allocation fails, for each n until none does: every run that
  // answers gives the gathered answer, and some answer without a copy (on
  // one worker: with more, a worker after the one whose copy failed makes
  // it).
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    SCOPED_TRACE(c);
    bool gathered_at_failure = false;
    for (std::uint64_t n = 1;; ++n) {
      const auto table = Table();
      std::string got;
      std::uint64_t refused = 0;
      {
        tv_test::ArmedAllocations armed(n, 0);
        got = SumText(*table, c, 1);
        refused = tv_test::FailingAllocations::Refused();
      }
      if (refused == 0) break;
      if (got.rfind("error ", 0) == 0) {
        EXPECT_EQ(got.substr(0, 20), "error bad allocation") << n << ": " << got;
        continue;
      }
      EXPECT_EQ(got, gathered[c]) << n;
      const Column& column = *table->GetColumn(c);
      gathered_at_failure |= column.GetRowOrderSlot().Kept(column.GetRowOrderStamp()) == nullptr;
    }
    EXPECT_TRUE(gathered_at_failure);
  }
}

// Workers of many aggregations at once share one copy, made once.
TEST_F(RowOrderSums, MadeOnceForManyAskersAtOnce) {
  ScopedRowOrderEverywhere everywhere;
  const auto table = Table();
  const std::string expected = [&] {
    const auto other = Table();
    return SumText(*other, 4, 1);
  }();
  const std::uint64_t before = RowOrderValues::LiveBytes();
  std::vector<std::thread> threads;
  std::vector<std::string> got(6);
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = SumText(*table, 4, 4); });
  for (std::thread& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, expected);
  EXPECT_EQ(RowOrderValues::LiveBytes() - before, kRows * sizeof(double));
}

}  // namespace
