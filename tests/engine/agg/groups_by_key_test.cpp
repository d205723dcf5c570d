// Groups numbered by key (one group-by column of a stored table, few keys
// against each worker's rows) against groups numbered by first row: the
// same groups, values, errors and trails for each single aggregate, over
// dense keys and keys with gaps, visible-row bitmaps that hide every row of
// some keys or end mid-word, 1 and 8 threads, shares taken whole or a few
// rows at a time; the group limit and a cancel.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "host/host_context.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;

constexpr std::uint64_t kKeys = 1000;
constexpr std::uint64_t kRows = 40000;  // eight shares of 5,000 rows: at least twice the keys

// Row r's key: every key once in the first rows, then scattered.
std::uint64_t KeyOf(std::uint64_t r) {
  if (r < kKeys) return (r * 7919) % kKeys;
  std::uint64_t z = r * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
  return (z ^ (z >> 29)) % kKeys;
}

// Column 0: the key, kKeys int64 values in a scrambled order (with gaps,
// as many more values no row holds); 1: int64 with nulls; 2: doubles with
// nulls, a negative zero and values far apart; 3: int64 whose sum
// overflows in the groups of key 7.
std::shared_ptr<NormalRelation> Table(bool gaps, std::unique_ptr<qor::zo::BaseDynamicBitmap> visible) {
  std::mt19937_64 random(11);
  std::vector<std::optional<std::int64_t>> keys, ints, big;
  std::vector<std::optional<double>> doubles;
  std::vector<std::int64_t> unused;
  for (std::uint64_t k = 0; gaps && k < kKeys; ++k) unused.push_back(static_cast<std::int64_t>(2 * k) + 1);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    const std::uint64_t k = KeyOf(r);
    keys.emplace_back(static_cast<std::int64_t>(2 * k));
    const auto i = static_cast<std::int64_t>(random() % 2001) - 1000;
    ints.push_back(random() % 11 == 0 ? std::nullopt : std::optional<std::int64_t>(i));
    const std::uint64_t d = random() % 13;
    doubles.push_back(d == 0 ? std::nullopt
                      : d == 1 ? std::optional<double>(-0.0)
                      : d == 2 ? std::optional<double>(1e150)
                               : std::optional<double>(static_cast<double>(random() % 1000) * 0.1));
    big.emplace_back(k == 7 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(k));
  }
  return agg_test::MakeTable({agg_test::MakeColumn<std::int64_t>(keys, 1, unused), agg_test::MakeColumn(ints),
                              agg_test::MakeColumn(doubles), agg_test::MakeColumn(big)},
                             std::move(visible));
}

// No bitmap; one that hides every row of the keys 3 (mod 10) and ends
// mid-word; one that shows every row but the last 37.
std::unique_ptr<qor::zo::BaseDynamicBitmap> Visible(int which) {
  if (which == 0) return nullptr;
  const std::uint64_t size = which == 1 ? kRows - 5 : kRows - 37;
  auto bits = std::make_unique<qor::zo::BaseDynamicBitmap>(size, false);
  for (std::uint64_t r = 0; r < size; ++r) {
    if (which == 2 || KeyOf(r) % 10 != 3) bits->set(r);
  }
  return bits;
}

struct Outcome {
  agg_test::Groups groups;
  tv_test::CaughtError error;
};

Outcome Aggregate(const Relation& table, const AggregationParam& param, std::uint32_t threads, std::uint64_t steal,
            bool by_key, bool cancel = false) {
  agg::FastPaths paths;
  paths.groups_by_key = by_key;
  Context context = agg_test::WithThreads(threads);
  if (cancel) tv::host::Cancel(context);
  Outcome out;
  out.error = tv_test::Catch([&] {
    const auto result = agg::AggregationWithGrain(context, table, {0}, {param}, 2, 200, steal, paths);
    out.groups = agg_test::FromResult(*result, 1, 1);
  });
  return out;
}

void ExpectSame(const Outcome& got, const Outcome& expected, const std::string& where) {
  EXPECT_EQ(got.error.raised, expected.error.raised) << where;
  EXPECT_EQ(got.error.code, expected.error.code) << where;
  EXPECT_EQ(got.error.text, expected.error.text) << where;
  EXPECT_TRUE(got.groups == expected.groups) << where;
}

const std::vector<AggregationParam>& Aggregates() {
  static const std::vector<AggregationParam> list = {
      {1, agg_type::kSum, agg_kind::kPlain, 0},   {1, agg_type::kSum, agg_kind::kEveryRow, 0},
      {2, agg_type::kSum, agg_kind::kPlain, 0},   {2, agg_type::kSumsq, agg_kind::kPlain, 0},
      {0, agg_type::kCount, agg_kind::kEveryRow, 0}, {1, agg_type::kCount, agg_kind::kPlain, 0},
      {1, agg_type::kMin, agg_kind::kPlain, 0},   {2, agg_type::kMax, agg_kind::kPlain, 0},
      {1, agg_type::kFirst, agg_kind::kPlain, 0}, {3, agg_type::kSum, agg_kind::kPlain, 0},
  };
  return list;
}

class GroupsByKey : public ::testing::TestWithParam<std::size_t> {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_P(GroupsByKey, GiveTheGroupsNumberedByFirstRow) {
  AggregationParam param = Aggregates()[GetParam()];
  for (const bool gaps : {false, true}) {
    for (int visible = 0; visible < 3; ++visible) {
      const auto table = Table(gaps, Visible(visible));
      param.original_type = table->GetDataType(param.agg_column);
      for (const std::uint32_t threads : {1u, 8u}) {
        for (const std::uint64_t steal : {std::uint64_t{0}, std::uint64_t{64}}) {
          // First takes one of the partial values: which one, where the
          // workers steal rows, depends on the timing.
          if (param.agg_type == agg_type::kFirst && steal != 0) continue;
          const std::string where = "gaps " + std::to_string(gaps) + ", bitmap " + std::to_string(visible) +
                                    ", threads " + std::to_string(threads) + ", steal " + std::to_string(steal);
          const Outcome expected = Aggregate(*table, param, threads, steal, false);
          // Only the Sum of column 3 overflows.
          EXPECT_EQ(expected.error.raised, param.agg_column == 3) << where << ": " << expected.error.text;
          if (!expected.error.raised) {
            EXPECT_EQ(expected.groups.size(), visible == 1 ? kKeys - kKeys / 10 : kKeys) << where;
          }
          ExpectSame(Aggregate(*table, param, threads, steal, true), expected, where);
        }
      }
      ExpectSame(Aggregate(*table, param, 8, 0, true, true), Aggregate(*table, param, 8, 0, false, true), "canceled");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Aggregates, GroupsByKey, ::testing::Range(std::size_t{0}, Aggregates().size()));

// The group limit below the groups raises as numbered by first row; at the
// key count, the groups are given.
TEST_F(GroupsByKey, KeepTheGroupLimit) {
  const auto table = Table(false, nullptr);
  const AggregationParam param(1, agg_type::kSum, agg_kind::kPlain, table->GetDataType(1));
  for (const std::uint64_t limit : {kKeys - 1, kKeys}) {
    settings_.values["In-MemoryMaxAggRows"] = std::to_string(limit);
    const Outcome expected = Aggregate(*table, param, 8, 0, false);
    EXPECT_EQ(expected.error.raised, limit < kKeys);
    ExpectSame(Aggregate(*table, param, 8, 0, true), expected, "limit " + std::to_string(limit));
  }
}

}  // namespace
