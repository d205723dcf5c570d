// The partitioned aggregation (one-word keys, many groups, several threads)
// against the row-share workers of one thread: the same groups and values,
// with null keys and null arguments, keys with gaps, the group limit on the
// union; the placement of the partitions into their slots, and its
// cancellation.
#include "engine/agg/partitioned_aggregation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "host/host_context.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::FromResult;
using agg_test::WithThreads;

// Enough groups and rows for the partitioned path on several threads.
constexpr std::uint64_t kKeys = agg::kPartitionMinGroups + 1000;
constexpr std::uint64_t kRows = agg::kPartitionMinRows + 5000;

// Column 0: an int64 key of kKeys values (every key at least once), about
// one row in 50 null; column 1: int64 values of 300 node ids with nulls;
// column 2: double values without nulls; column 3: doubles off every
// binary grid, three of them tiny, far below the others' grid (exact sums
// that need side sums in some groups), with nulls. With gaps, every other
// key of column 0 before the last is a value no row holds, so the rows'
// node ids have gaps and reach twice kKeys.
std::unique_ptr<NormalRelation> ManyGroups(bool gaps = false) {
  auto table = tv_test::MakeTable({{1}, {1}, {2, true}, {2}});
  std::mt19937_64 random(5);
  Column* k = table->GetColumn(0);
  Column* v = table->GetColumn(1);
  Column* x = table->GetColumn(2);
  Column* y = table->GetColumn(3);
  // Each column's first rows append its values (row r takes the r-th
  // value), the others come as blocks of node ids. Keys are appended in a
  // scrambled value order, so that key order is not value order.
  std::vector<std::uint32_t> key_ids;
  for (std::uint64_t id = 0; id < kKeys; ++id) {
    if (gaps) k->InsertKey<std::int64_t>(k->BeginIterator(), std::int64_t{1} << 40 | static_cast<std::int64_t>(id));
    key_ids.push_back(static_cast<std::uint32_t>(
        k->AppendValue<std::int64_t>(static_cast<std::int64_t>((id * 7919) % kKeys) - 1000)));
  }
  constexpr std::uint64_t kValues = 300;
  for (std::uint64_t id = 0; id < kValues; ++id) {
    v->AppendValue<std::int64_t>(static_cast<std::int64_t>(id) * 13 - 2000);
    x->AppendValue<double>(static_cast<double>(id) * 0.25);
    y->AppendValue<double>(id % 100 == 7 ? 1e-200 * static_cast<double>(id + 1) : static_cast<double>(id) * 0.1);
  }
  // The block rows: k's from kKeys on, v's and x's from kValues on.
  std::vector<std::uint32_t> k_ids(kRows - kKeys), v_ids(kRows - kValues);
  std::vector<std::uint16_t> x_ids(kRows - kValues);
  std::vector<std::uint64_t> k_nulls((kRows + 63) / 64, 0), v_nulls((kRows + 63) / 64, 0);
  for (std::uint64_t r = 0; r < k_ids.size(); ++r) {
    k_ids[r] = key_ids[random() % kKeys];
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
  y->AppendBlock<std::uint32_t>(v_ids.size(), v_ids.data(), v_nulls.data());
  return table;
}

// One comparison: keys with gaps or not, eight threads taking their shares
// whole (steal 0) or steal rows at a time. The one thread sums the exact
// sums (column 3's) by ExactSums' pass over the rows, the eight as wide
// sums of the partitioned aggregation. The aggregates of each column are a
// comparison of their own (each runs long under a sanitizer).
struct RowShareCase {
  bool gaps;
  std::uint64_t steal;
  int column;  // 1, 2 or 3: the aggregates over that column
};

void PrintTo(const RowShareCase& c, std::ostream* out) {
  *out << (c.gaps ? "keys with gaps" : "dense keys") << ", steal " << c.steal << ", column " << c.column;
}

AggregationParams AggregatesOver(int column) {
  switch (column) {
    case 1:
      return {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
              AggregationParam(1, agg_type::kMin, agg_kind::kPlain, 0),
              AggregationParam(1, agg_type::kMax, agg_kind::kPlain, 0),
              AggregationParam(1, agg_type::kCount, agg_kind::kPlain, 0),
              AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0)};
    case 2:
      return {AggregationParam(2, agg_type::kSum, agg_kind::kPlain, 0),
              AggregationParam(2, agg_type::kMax, agg_kind::kPlain, 0),
              AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0)};
    default:
      return {AggregationParam(3, agg_type::kSum, agg_kind::kPlain, 0),
              AggregationParam(3, agg_type::kSumsq, agg_kind::kPlain, 0),
              AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0)};
  }
}

class PartitionedAggregationAgainstOneThread : public ::testing::TestWithParam<RowShareCase> {};

TEST_P(PartitionedAggregationAgainstOneThread, MatchesTheRowShareWorkersOfOneThread) {
  const auto [gaps, steal, column] = GetParam();
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  settings.values["In-MemoryIntendAggMap"] = "1";  // one-word hash keys
  const AggregationParams params = AggregatesOver(column);
  const auto table = ManyGroups(gaps);
  ASSERT_GE(agg::EstimateGroups(*table, qor::vector<std::uint16_t>{0}, kRows), agg::kPartitionMinGroups);
  ASSERT_EQ(table->GetNumKeys(0), gaps ? 2 * kKeys : kKeys);
  // The one-thread aggregation runs on a thread of its own beside the
  // eight-thread one (each reads the table only).
  agg_test::Groups expected;
  bool raised = false;
  std::thread reference([&] {
    try {
      agg::FastPaths exact_pass;
      exact_pass.wide_sums = false;
      const auto one = agg::AggregationWithGrain(WithThreads(1), *table, {0}, params, 0, 200, 0, exact_pass);
      expected = FromResult(*one, 1, params.size());
    } catch (...) {
      raised = true;
    }
  });
  std::shared_ptr<NormalRelation> eight;
  agg_test::Groups got;
  try {
    eight = agg::AggregationWithGrain(WithThreads(8), *table, {0}, params, 0, 200, steal);
    got = FromResult(*eight, 1, params.size());
  } catch (...) {
    reference.join();
    throw;
  }
  reference.join();
  ASSERT_FALSE(raised) << "the one-thread aggregation raised an error";
  ASSERT_EQ(expected.size(), kKeys + 1);  // every key and the null key
  EXPECT_EQ(eight->GetNumAllocatedRows(), kKeys + 1);
  EXPECT_TRUE(got == expected) << "gaps " << gaps << ", steal " << steal << ", column " << column;
}

// Each share whole, and shares taken 4096 rows at a time, per column; each
// case a test of its own, so that they run side by side.
std::vector<RowShareCase> RowShareCases() {
  std::vector<RowShareCase> cases;
  for (const bool gaps : {false, true}) {
    for (const std::uint64_t steal : {std::uint64_t{0}, std::uint64_t{4096}}) {
      for (const int column : {1, 2, 3}) cases.push_back({gaps, steal, column});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PartitionedAggregationAgainstOneThread, ::testing::ValuesIn(RowShareCases()),
                         [](const ::testing::TestParamInfo<RowShareCase>& info) {
                           return std::string(info.param.gaps ? "gaps" : "dense") + "_steal" +
                                  std::to_string(info.param.steal) + "_column" + std::to_string(info.param.column);
                         });

// The rows of a result as texts (a double's every digit), sorted: a first
// phase may give a group several rows. The rows are written on four threads
// (a sanitizer makes this the longest step).
std::vector<std::string> RowTexts(const NormalRelation& result) {
  std::vector<std::string> rows(result.GetNumAllocatedRows());
  const auto write = [&](std::uint64_t from, std::uint64_t to) {
    const qor::allocator<void> alloc;
    for (std::uint64_t r = from; r < to; ++r) {
      std::string& row = rows[r];
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
        const Object v = GetValue(alloc, result, c, r);
        if (v.IsNull()) {
          row += "null|";
        } else if (v.GetIndex() == 2) {
          char text[40];
          std::snprintf(text, sizeof text, "%.17g|", v.GetDouble());
          row += text;
        } else {
          row += std::string(v.ToString().c_str()) + "|";
        }
      }
    }
  };
  constexpr std::uint64_t kWriters = 4;
  std::vector<std::thread> writers;
  for (std::uint64_t w = 0; w < kWriters; ++w) {
    writers.emplace_back(write, rows.size() * w / kWriters, rows.size() * (w + 1) / kWriters);
  }
  for (auto& writer : writers) writer.join();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A first phase that splits its partials (the rows of a data node that a
// merge follows), partitioned on eight threads: the exact sums of column
// 3, whose tenths most groups' single doubles cannot hold, give each such
// group the pieces of its exact partial in rows of their own, as ExactSums'
// pass over the rows gives them, beside the group's count, First and Max.
// The Sum and the Sumsq each a test of their own, so that they run side by
// side.
class FirstPhasePieces : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(FirstPhasePieces, AreTheExactPassOnes) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  settings.values["In-MemoryIntendAggMap"] = "1";  // one-word hash keys
  const AggregationParams params{AggregationParam(3, GetParam(), agg_kind::kPlain, 0),
                                 AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0),
                                 AggregationParam(1, agg_type::kFirst, agg_kind::kPlain, 0),
                                 AggregationParam(2, agg_type::kMax, agg_kind::kPlain, 0)};
  const auto table = ManyGroups();
  agg::FastPaths wide;
  wide.split_partials = true;
  agg::FastPaths exact_pass = wide;
  exact_pass.wide_sums = false;
  // ExactSums' pass and its rows' texts on a thread of their own beside the
  // wide road's (each reads the table only; the texts take most of the time
  // under a sanitizer).
  std::vector<std::string> expected;
  bool raised = false;
  std::thread reference([&] {
    try {
      expected = RowTexts(*agg::AggregationWithGrain(WithThreads(8), *table, {0}, params, 0, 200, 0, exact_pass));
    } catch (...) {
      raised = true;
    }
  });
  std::shared_ptr<NormalRelation> pieces;
  std::vector<std::string> got;
  try {
    pieces = agg::AggregationWithGrain(WithThreads(8), *table, {0}, params, 0, 200, 0, wide);
    got = RowTexts(*pieces);
  } catch (...) {
    reference.join();
    throw;
  }
  reference.join();
  ASSERT_FALSE(raised) << "ExactSums' pass raised an error";
  EXPECT_GT(pieces->GetNumAllocatedRows(), kKeys + kKeys / 2);  // most groups have pieces
  EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(PartitionedAggregation, FirstPhasePieces, ::testing::Values(agg_type::kSum, agg_type::kSumsq),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                           return std::string(info.param == agg_type::kSum ? "sum" : "sumsq");
                         });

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

// Partitions of 70, 0, 131 and 5 groups (slots that start and end inside
// 64-bit words of the null bits), two aggregates, an overflow in one
// partition of the second: every map renumbered to its partition's slots
// in enumeration order, each slot's word and null bit from its group, the
// overflow flags ORed.
TEST(PartitionedAggregation, PlacementPutsEachPartitionIntoItsSlots) {
  using Map = agg::PartitionMap;
  const std::vector<std::uint64_t> sizes{70, 0, 131, 5};
  const AggregationParams params{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 0)};
  struct Partition {
    agg::MapList<Map> maps;
    qor::vector<agg::GroupStates> states;
  };
  // A key's state word for aggregate a, and whether its bit is set.
  const auto word = [](std::uint64_t key, std::size_t a) { return key * 10 + a; };
  const auto null = [](std::uint64_t key, std::size_t a) { return (key + a) % 3 == 0; };
  const auto make = [&] {
    std::vector<Partition> parts(sizes.size());
    std::uint64_t key = 1000;
    for (std::size_t p = 0; p < sizes.size(); ++p) {
      parts[p].maps.push_back(agg::MakeGroupMap<keys::kFixed64>(0, nullptr));
      for (std::size_t a = 0; a < params.size(); ++a) parts[p].states.emplace_back(nullptr);
      for (std::uint64_t g = 0; g < sizes[p]; ++g, key += 7) {
        parts[p].maps[0]->insert({key, g}, keys::AggHasher{}(key));
        for (std::size_t a = 0; a < params.size(); ++a) {
          parts[p].states[a].values_.push_back(word(key, a));
          parts[p].states[a].nulls_.resize(g + 1, null(key, a));
        }
      }
    }
    parts[2].states[1].overflow_ = true;
    return parts;
  };
  std::vector<Partition> parts = make();
  qor::vector<agg::PartitionGroups> placed;
  std::uint64_t total = 0;
  for (Partition& part : parts) {
    placed.push_back({&part.maps, &part.states, total});
    total += agg::GroupCount(part.maps);
  }
  qor::vector<agg::GroupStates> target;
  agg::PlacePartitions(WithThreads(4), params, placed, total, target);
  ASSERT_EQ(target.size(), params.size());
  EXPECT_FALSE(target[0].overflow_);
  EXPECT_TRUE(target[1].overflow_);
  std::set<std::uint64_t> slots;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // The map enumerates its groups at consecutive slots from its base.
    std::uint64_t next = placed[p].base;
    agg::ForEachGroup(parts[p].maps, [&](std::uint64_t key, std::uint64_t slot) {
      EXPECT_EQ(slot, next++);
      slots.insert(slot);
      for (std::size_t a = 0; a < params.size(); ++a) {
        ASSERT_LT(slot, target[a].values_.size());
        EXPECT_EQ(target[a].values_[slot], word(key, a)) << "slot " << slot;
        EXPECT_EQ(target[a].nulls_.test(slot), null(key, a)) << "slot " << slot;
      }
    });
    EXPECT_EQ(next, placed[p].base + sizes[p]);
  }
  EXPECT_EQ(slots.size(), total);
  for (std::size_t a = 0; a < params.size(); ++a) {
    EXPECT_EQ(target[a].values_.size(), total);
    EXPECT_EQ(target[a].nulls_.size(), total);
  }

  // A canceled request stops before a partition is placed.
  std::vector<Partition> again = make();
  placed.clear();
  total = 0;
  for (Partition& part : again) {
    placed.push_back({&part.maps, &part.states, total});
    total += agg::GroupCount(part.maps);
  }
  Context canceled = WithThreads(4);
  tv::host::Cancel(canceled, 0x80001234u, "canceled by the user");
  tv_test::ExpectEngineError([&] { agg::PlacePartitions(canceled, params, placed, total, target); }, 0x80001234u,
                             "canceled by the user");
}

}  // namespace
