// The partitioned aggregation (one-word keys, many groups, several threads)
// against the row-share workers of one thread: the same groups and values,
// with null keys and null arguments, the group limit on the union.
#include "engine/agg/partitioned_aggregation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"
#include "tests/support/stub_system_property.h"

namespace {

using namespace qor::zo::engine;
using agg_test::FromResult;
using agg_test::WithThreads;

// Enough groups and rows for the partitioned path on several threads.
constexpr std::uint64_t kKeys = agg::kPartitionMinGroups + 1000;
constexpr std::uint64_t kRows = agg::kPartitionMinRows + 5000;

// Column 0: an int64 key of kKeys values (every key at least once), about
// one row in 50 null; column 1: int64 values of 300 node ids with nulls;
// column 2: double values without nulls.
std::unique_ptr<NormalRelation> ManyGroups() {
  auto table = tv_test::MakeTable({{1}, {1}, {2, true}});
  std::mt19937_64 random(5);
  Column* k = table->GetColumn(0);
  Column* v = table->GetColumn(1);
  Column* x = table->GetColumn(2);
  // Each column's first rows append its values (row r takes node id r),
  // the others come as blocks of node ids. Keys are appended in a
  // scrambled value order, so that key order is not value order.
  for (std::uint64_t id = 0; id < kKeys; ++id) {
    EXPECT_EQ(k->AppendValue<std::int64_t>(static_cast<std::int64_t>((id * 7919) % kKeys) - 1000), id);
  }
  constexpr std::uint64_t kValues = 300;
  for (std::uint64_t id = 0; id < kValues; ++id) {
    v->AppendValue<std::int64_t>(static_cast<std::int64_t>(id) * 13 - 2000);
    x->AppendValue<double>(static_cast<double>(id) * 0.25);
  }
  // The block rows: k's from kKeys on, v's and x's from kValues on.
  std::vector<std::uint32_t> k_ids(kRows - kKeys), v_ids(kRows - kValues);
  std::vector<std::uint16_t> x_ids(kRows - kValues);
  std::vector<std::uint64_t> k_nulls((kRows + 63) / 64, 0), v_nulls((kRows + 63) / 64, 0);
  for (std::uint64_t r = 0; r < k_ids.size(); ++r) {
    k_ids[r] = static_cast<std::uint32_t>(random() % kKeys);
    if (random() % 50 == 0) k_nulls[r / 64] |= std::uint64_t{1} << (r % 64);
  }
  for (std::uint64_t r = 0; r < v_ids.size(); ++r) {
    v_ids[r] = static_cast<std::uint32_t>(random() % kValues);
    x_ids[r] = static_cast<std::uint16_t>(random() % kValues);
    if (random() % 20 == 0) v_nulls[r / 64] |= std::uint64_t{1} << (r % 64);
  }
  k->AppendBlock<std::uint32_t>(k_ids.size(), k_ids.data(), k_nulls.data());
  v->AppendBlock<std::uint32_t>(v_ids.size(), v_ids.data(), v_nulls.data());
  x->AppendBlock<std::uint16_t>(x_ids.size(), x_ids.data(), nullptr);
  return table;
}

TEST(PartitionedAggregation, MatchesTheRowShareWorkersOfOneThread) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  settings.values["In-MemoryIntendAggMap"] = "1";  // one-word hash keys
  const auto table = ManyGroups();
  ASSERT_GE(agg::EstimateGroups(*table, qor::vector<std::uint16_t>{0}, kRows), agg::kPartitionMinGroups);
  const AggregationParams params{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kMin, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kMax, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kCount, agg_kind::kPlain, 0),
                                 AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0),
                                 AggregationParam(2, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(2, agg_type::kMax, agg_kind::kPlain, 0)};
  const auto one = agg::AggregationWithGrain(WithThreads(1), *table, {0}, params, 0, 200);
  const agg_test::Groups expected = FromResult(*one, 1, params.size());
  ASSERT_EQ(expected.size(), kKeys + 1);  // every key and the null key
  // Each share whole, and shares taken 4096 rows at a time.
  for (const std::uint64_t steal : {0u, 4096u}) {
    const auto eight = agg::AggregationWithGrain(WithThreads(8), *table, {0}, params, 0, 200, steal);
    EXPECT_TRUE(FromResult(*eight, 1, params.size()) == expected) << "steal " << steal;
  }
}

TEST(PartitionedAggregation, GroupLimitHoldsOnTheUnionOfThePartitions) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  settings.values["In-MemoryIntendAggMap"] = "1";  // one-word hash keys
  const auto table = ManyGroups();
  const AggregationParams count{AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 1)};
  settings.values["In-MemoryMaxAggRows"] = std::to_string(kKeys + 1);
  EXPECT_EQ(agg::AggregationWithGrain(WithThreads(8), *table, {0}, count, 0, 200)->GetNumAllocatedRows(), kKeys + 1);
  // Far more groups than any one partition holds.
  settings.values["In-MemoryMaxAggRows"] = std::to_string(kKeys);
  tv_test::ExpectEngineError([&] { agg::AggregationWithGrain(WithThreads(8), *table, {0}, count, 0, 200); },
                             0x80060101u, "Too many aggregation result rows.");
}

}  // namespace
