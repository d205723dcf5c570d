// The merges of partial sums against the exact model: the merge
// aggregation over the data nodes' partial sums in every arrival order, and
// the partitioned aggregation (many groups of one-word keys on several
// threads), whose partitions' groups are summed apart.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using namespace sum_diff;

class SumMergeDifferential : public SettingsTest {};

// The merge aggregation (mode 1) over the data nodes' partial sums, which
// arrive in any order: every order of the same partials (here every
// permutation of the rows) gives the outcome of their exact total, grouped
// and not, on one worker and on eight, as wide sums and by ExactSums'
// pass.
template <class T>
void ExpectOneMergeOutcome(const char* what, const std::vector<T>& partials, const std::optional<T>& total,
                           std::uint32_t code = kOverflow) {
  std::vector<std::size_t> order(partials.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  do {
    std::vector<std::optional<T>> values;
    std::vector<std::optional<std::int64_t>> keys;
    for (const std::size_t i : order) {
      values.push_back(partials[i]);
      keys.push_back(std::int64_t{7});
    }
    NormalRelation::Columns columns;
    columns.push_back(agg_test::MakeColumn<std::int64_t>(keys));
    columns.push_back(agg_test::MakeColumn<T>(values));
    const NormalRelation table(nullptr, std::move(columns), nullptr);
    const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, ValueTraits<T>::kCode)};
    for (const bool grouped : {false, true}) {
      for (const auto& [threads, wide] : {std::pair{1u, true}, {8u, true}, {1u, false}, {8u, false}}) {
        std::shared_ptr<NormalRelation> result;
        agg::FastPaths paths;
        paths.wide_sums = wide;
        const tv_test::CaughtError caught = tv_test::Catch([&] {
          result = agg::AggregationWithGrain(WithThreads(threads), table,
                                             grouped ? qor::vector<std::uint16_t>{0} : qor::vector<std::uint16_t>{},
                                             sum, 1, 1, 0, paths);
        });
        const std::string where = std::string(what) + (grouped ? ", grouped" : "") + ", threads " +
                                  std::to_string(threads) + (wide ? "" : ", exact sums' pass") + ", first row " +
                                  std::to_string(order[0]);
        ASSERT_EQ(caught.raised, !total) << where << ": " << caught.text;
        if (!total) {
          EXPECT_EQ(static_cast<std::uint32_t>(caught.code), code) << where;
          continue;
        }
        ASSERT_EQ(result->GetNumAllocatedRows(), 1u) << where;
        const Cell got = CellOf(GetValue(qor::allocator<void>(), *result, grouped ? 1 : 0, 0));
        Fold<T> expected{Agg{agg_type::kSum, agg_kind::kPlain}};
        expected.Add(*total);
        EXPECT_TRUE(got == expected.Result()) << where << ": " << Show(got) << " vs " << Show(expected.Result());
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SumMergeDifferential, MergedPartialSumsGiveTheirExactTotalInEveryOrder) {
  ExpectOneMergeOutcome<std::int64_t>(
      "5e18, 5e18, -5e18", {5000000000000000000, 5000000000000000000, -5000000000000000000}, 5000000000000000000);
  ExpectOneMergeOutcome<std::int64_t>("-10, max - 1, -5, 12", {-10, kMax64 - 1, -5, 12}, kMax64 - 4);
  ExpectOneMergeOutcome<std::int64_t>("max, 1, 2: a total beyond the range", {kMax64, 1, 2}, std::nullopt);
  ExpectOneMergeOutcome<double>("1e308, 1e308, -1e308", {1e308, 1e308, -1e308}, 1e308);
  ExpectOneMergeOutcome<double>("1, 1e100, -1e100: the exact total", {1.0, 1e100, -1e100}, 1.0);
  ExpectOneMergeOutcome<double>("the largest double twice, less it", {kLargest, kLargest, -kLargest}, kLargest);
  ExpectOneMergeOutcome<double>("the largest double twice and 0.5: beyond it", {kLargest, kLargest, 0.5}, std::nullopt);
  ExpectOneMergeOutcome<double>("an infinity and 1e308 twice", {kInf, 1e308, 1e308}, kInf);
  constexpr std::int64_t kL = kDays36500;
  // Partial sums of intervals may lie beyond 36,500 days; the total may not.
  const auto days = [](std::int64_t count) { return std::bit_cast<Interval>(count); };
  ExpectOneMergeOutcome<Interval>("1,000 x 36,500 days twice, less 1,999 x 36,500 days",
                                  {days(1000 * kL), days(1000 * kL), days(-1999 * kL)}, days(kL));
  ExpectOneMergeOutcome<Interval>("1,600 x 36,500 days twice, less 1,600 x 36,500 days: beyond the interval range",
                                  {days(1600 * kL), days(1600 * kL), days(-1600 * kL)}, std::nullopt, kIntervalRange);
  ExpectOneMergeOutcome<Interval>("2,000 x 36,500 days twice: beyond the range", {days(2000 * kL), days(2000 * kL)},
                                  std::nullopt);
  const Decimal largest = LargestDecimal(false);
  ExpectOneMergeOutcome<Decimal>("+largest, +largest, -largest", {largest, largest, LargestDecimal(true)}, largest);
  const Decimal wide = DecimalOf("123456789012345678901234567890123456789012345678");
  ExpectOneMergeOutcome<Decimal>("a 48-digit value, 0.5, 1.5", {wide, DecimalOf("0.5"), DecimalOf("1.5")},
                                 DecimalOf("123456789012345678901234567890123456789012345680"));
}

// The partitioned aggregation (many groups of one-word keys on several
// threads) under the rule: values of one sign that pass the range in one
// group raise the error (checked in any split), and where they stay in it
// every group's sum is the model's; values of both signs that could pass
// the range are folded in row order (no partitions).
TEST_F(SumMergeDifferential, PartitionedGroupsKeepTheRule) {
  constexpr std::uint64_t kKeys = agg::kPartitionMinGroups + 100;
  constexpr std::uint64_t kRows = agg::kPartitionMinRows + 100;
  constexpr std::int64_t kThird = kMax64 / 3 + 1;
  settings_.Set("In-MemoryIntendAggMap", "1");
  struct Case {
    const char* what;
    std::vector<std::int64_t> values;             // row i < values.size() holds values[i], the others values[r % 7 + 2]
    std::map<std::uint64_t, std::uint32_t> rows;  // but these: row -> index into values
  };
  // Row 3 (holding 2) and rows 3 + j * kKeys share a key.
  const auto with_row_3 = [&](std::uint64_t j) { return 3 + j * kKeys; };
  const Case cases[] = {
      {"one sign, a group passes the range",
       {kThird, 0, 1, 2, 3, 4, 5, 6, 7},
       {{with_row_3(1), 0}, {with_row_3(2), 0}, {with_row_3(3), 0}}},
      {"one sign, a group stays in range", {kThird, 0, 1, 2, 3, 4, 5, 6, 7}, {{with_row_3(1), 0}, {with_row_3(2), 0}}},
      {"both signs, a group's running total stays in range",
       {kThird, -kThird, 1, 2, 3, 4, 5, 6, 7},
       {{with_row_3(1), 0}, {with_row_3(2), 0}, {with_row_3(3), 1}}},
  };
  for (const Case& c : cases) {
    auto table = tv_test::MakeTable({{1}, {1}});
    Column* k = table->GetColumn(0);
    Column* v = table->GetColumn(1);
    std::vector<std::uint32_t> key_ids(kRows), value_ids(kRows);
    for (std::uint64_t r = 0; r < kKeys; ++r) {
      key_ids[r] =
          static_cast<std::uint32_t>(k->AppendValue<std::int64_t>(static_cast<std::int64_t>(r * 7919 % kKeys)));
    }
    for (const std::int64_t value : c.values) v->AppendValue<std::int64_t>(value);
    for (std::uint64_t r = kKeys; r < kRows; ++r) key_ids[r] = key_ids[r % kKeys];
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const auto it = c.rows.find(r);
      value_ids[r] = it != c.rows.end() ? it->second : static_cast<std::uint32_t>(r % 7 + 2);
    }
    // The first kKeys rows of k and c.values.size() rows of v were
    // appended with their values.
    k->AppendBlock<std::uint32_t>(kRows - kKeys, key_ids.data() + kKeys, nullptr);
    v->AppendBlock<std::uint32_t>(kRows - c.values.size(), value_ids.data() + c.values.size(), nullptr);
    for (std::uint64_t r = 0; r < c.values.size(); ++r) value_ids[r] = static_cast<std::uint32_t>(r);
    // The model: each key's rows in row order, by key (key ids are given
    // the keys r * 7919 % kKeys, all of 0 to kKeys - 1).
    std::vector<std::int64_t> sums(kKeys, 0);
    bool overflow = false;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      std::int64_t& sum = sums[r % kKeys * 7919 % kKeys];
      overflow |= __builtin_add_overflow(sum, c.values[value_ids[r]], &sum);
    }
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overflow, &c == &cases[0]);
    const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kInt64)};
    std::shared_ptr<NormalRelation> result;
    const tv_test::CaughtError caught =
        tv_test::Catch([&] { result = agg::AggregationWithGrain(WithThreads(8), *table, {0}, sum, 0, 200); });
    ASSERT_EQ(caught.raised, overflow) << caught.text;
    if (overflow) {
      EXPECT_EQ(static_cast<std::uint32_t>(caught.code), kOverflow);
      continue;
    }
    ASSERT_EQ(result->GetNumAllocatedRows(), kKeys);
    std::uint64_t wrong = 0;
    for (std::uint64_t g = 0; g < kKeys; ++g) {
      const auto key = static_cast<std::uint64_t>(GetValue<std::int64_t>(*result, 0, g));
      wrong += key >= kKeys || GetValue<std::int64_t>(*result, 1, g) != sums[key] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The outcome of list grouped by column 0 over column 1 of table on the
// wide sums' eight workers, checked against ExactSums' pass on one worker
// and against eight workers that split the groups by key classes: the same
// groups (groups of them) and totals, nothing raised.
Outcome WideAsOnePass(const Relation& table, const std::vector<Agg>& list, std::int64_t groups) {
  const Outcome wide = RunList(table, 0, 1, list, 8, 0);
  agg::FastPaths& paths = SweepPaths();
  paths.key_classes = agg::KeyClasses::kEverywhere;
  const Outcome classes = RunList(table, 0, 1, list, 8, 0);
  paths = agg::FastPaths();
  paths.wide_sums = false;
  const Outcome pass = RunList(table, 0, 1, list, 1, 0);
  paths = agg::FastPaths();
  EXPECT_FALSE(wide.raised) << wide.text;
  EXPECT_FALSE(classes.raised) << classes.text;
  EXPECT_FALSE(pass.raised) << pass.text;
  EXPECT_EQ(wide.groups.size(), static_cast<std::size_t>(groups));
  EXPECT_TRUE(wide.groups == pass.groups);
  EXPECT_TRUE(classes.groups == pass.groups);
  return wide;
}

// Grouped Decimals of 41 scales and no integer form ((v + 1)e(v % 41 - 20),
// v below 10^6, each value twice, 997 groups): the wide sums' side sums of
// eight workers, merged, give what ExactSums' pass on one worker gives, and
// the model's total in the first group.
TEST_F(SumMergeDifferential, GroupedDecimalsOfFortyOneScalesGiveOneTotalOnEveryRoad) {
  constexpr std::int64_t kValues = 1000000;
  constexpr std::int64_t kGroups = 997;
  std::vector<Decimal> values;
  values.reserve(kValues);
  for (std::int64_t v = 0; v < kValues; ++v) {
    values.push_back(DecimalOf((std::to_string(v + 1) + "e" + std::to_string(v % 41 - 20)).c_str()));
  }
  Rows<Decimal> rows;
  Fold<Decimal> first{Agg{agg_type::kSum, agg_kind::kPlain}};
  for (std::int64_t r = 0; r < 2 * kValues; ++r) {
    rows.keys.emplace_back(r % kGroups);
    rows.values.emplace_back(values[static_cast<std::size_t>(r % kValues)]);
    if (r % kGroups == 0) first.Add(rows.values.back());
  }
  values.clear();
  const auto table = StoredTable(rows, nullptr);
  const Outcome wide = WideAsOnePass(*table, {{agg_type::kSum, agg_kind::kPlain}}, kGroups);
  const Cell expected = first.Result();
  ASSERT_EQ(wide.groups.count(Key(0)), 1u);
  EXPECT_TRUE(wide.groups.at(Key(0))[0] == expected) << Show(wide.groups.at(Key(0))[0]) << " vs " << Show(expected);
}

// Groups enough for the workers' merges to add their matched integers in
// pieces on several threads (Decimals with integer forms, doubles on a
// grid with a few below it, in side sums, and null rows): the wide sums of
// eight workers give what ExactSums' pass on one worker gives, every group
// present once.
template <class T>
void ExpectManyGroupsAsOnOnePass(const char* what, const std::function<std::optional<T>(std::int64_t)>& value) {
  constexpr std::int64_t kGroups = 140000;
  Rows<T> rows;
  for (std::int64_t r = 0; r < 3 * kGroups; ++r) {
    rows.keys.emplace_back(r * 7919 % kGroups);
    rows.values.push_back(value(r));
  }
  const auto table = StoredTable(rows, nullptr);
  SCOPED_TRACE(what);
  WideAsOnePass(*table, {{agg_type::kSum, agg_kind::kPlain}, {agg_type::kSumsq, agg_kind::kPlain}}, kGroups);
}

TEST_F(SumMergeDifferential, ManyGroupsMergedInPiecesGiveTheTotalsOfOnePass) {
  ExpectManyGroupsAsOnOnePass<Decimal>("Decimals of two places", [](std::int64_t r) -> std::optional<Decimal> {
    if (r % 11 == 4) return std::nullopt;
    return Decimal(r % 20011 - 10000) * DecimalOf("0.01");
  });
  ExpectManyGroupsAsOnOnePass<double>("doubles on a quarter grid, a few far below it",
                                      [](std::int64_t r) -> std::optional<double> {
                                        if (r % 13 == 5) return std::nullopt;
                                        if (r % 1009 == 7) return 1e-300 * static_cast<double>(r % 5 + 1);
                                        return static_cast<double>(r % 40009 - 20000) * 0.25;
                                      });
}

}  // namespace
