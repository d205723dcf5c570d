// Merge of partial group states: the frame's null-bit and overflow rules,
// the per-function merges at their edges, DISTINCT unions and WITHIN GROUP
// counts, and partials of split inputs merging to the states of the whole.
#include "engine/agg/merge_visitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/accumulation_traits.h"
#include "engine/agg/group_states_dispatch.h"
#include "support/exception/exception.h"
#include "tests/engine/agg/agg_state_test_util.h"

namespace agg_test {
namespace {

using qor::zo::engine::agg::DispatchMerge;
using qor::zo::engine::agg::IndexForMerge;
using qor::zo::engine::agg::MergeIndices;
using qor::zo::engine::agg::MergeVisitor;
using qor::zo::engine::agg::StateWords;

// The largest int64, so that adding even 1 overflows a sum.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A plain record of n groups with the given words and null bits.
GroupStates Plain(const std::vector<std::uint64_t>& words, const std::vector<bool>& nulls) {
  // The two lists are indexed by group. nulls may be shorter than words, since the loop sets bits
  // only for the entries it has, but it must not be longer, because the bitmap is sized by words.
  GroupStates states;
  states.values_.assign(words.begin(), words.end());
  states.nulls_.resize(words.size());
  for (std::size_t g = 0; g < nulls.size(); ++g) {
    if (nulls[g]) states.nulls_.set(g);
  }
  return states;
}

// Builds the parameter and visitor for one merge and dispatches it by function and type, with the
// null-free flag off so that null bits are consulted. This helper takes the type code before the
// kind, while AggregationParam takes the kind first; swapping them would still compile.
void Merge(std::uint8_t f, std::int32_t code, std::uint8_t kind, const MergeIndices& pairs, const GroupStates& from,
           GroupStates& to) {
  const AggregationParam param(0, f, kind, code);
  DispatchMerge(MergeVisitor(pairs, param, from, to), f, code, false);
}

// Each entry is {source group, target group}, so {0, 1} merges group 0 of from into group 1 of to.
MergeIndices Pairs(std::initializer_list<IndexForMerge> list) { return MergeIndices(list); }

TEST(MergeVisitorTest, PlainFrameSkipsNullSourcesAndKeepsOverflowSticky) {
  // Sum over int64: group 0 overflows, group 1's source is null, group 2's
  // target is null and takes the source's sum.
  const GroupStates from = Plain({1, 99, 5}, {false, true, false});
  GroupStates to = Plain({static_cast<std::uint64_t>(kMax64), 7, 0}, {false, false, true});
  Merge(0, 1, 0, Pairs({{0, 0}, {1, 1}, {2, 2}}), from, to);
  EXPECT_TRUE(to.overflow_);
  // The overflowing pair leaves its target word at the maximum, the null source's 99 is not added
  // to 7, and the null target ends as 5. The overflow of the first pair does not stop the later
  // ones.
  EXPECT_EQ(to.values_, (StateWords{static_cast<std::uint64_t>(kMax64), 7, 5}));
  EXPECT_FALSE(to.nulls_.test(2));
  // A later successful merge keeps the flag; an empty list changes nothing.
  Merge(0, 1, 1, Pairs({{2, 2}}), from, to);
  EXPECT_TRUE(to.overflow_);
  // The target was cleared of its null bit by the first merge, so this time the source is added: 5
  // + 5 = 10.
  EXPECT_EQ(to.values_[2], 10u);
  const auto before = to.values_;
  Merge(0, 1, 0, MergeIndices(), from, to);
  // Kinds 4 and 255 merge nothing. Pair {2, 2} would show it if they did, turning 10 into 15.
  for (std::uint8_t kind : {4, 255}) Merge(0, 1, kind, Pairs({{0, 0}, {2, 2}}), from, to);
  EXPECT_EQ(to.values_, before);
  EXPECT_TRUE(from.nulls_.test(1)) << "the source is only read";
}

TEST(MergeVisitorTest, CountAddsWhateverTheTypeAndFlag) {
  for (std::int32_t code = 0; code < 10; ++code) {
    for (bool null_free : {false, true}) {
      const GroupStates from = Plain({3, 5}, {false, false});
      // Target group 1 is null with a word of 0, so the merge must both store 5 and clear the bit,
      // even when null_free is true.
      GroupStates to = Plain({4, 0}, {false, true});
      const AggregationParam param(0, 1, 0, code);
      const MergeIndices pairs = Pairs({{0, 0}, {1, 1}});
      // Dispatches directly because the Merge helper fixes the null-free flag to false.
      DispatchMerge(MergeVisitor(pairs, param, from, to), 1, code, null_free);
      EXPECT_EQ(to.values_, (StateWords{7, 5})) << code;
      EXPECT_FALSE(to.nulls_.test(1));
      EXPECT_FALSE(to.overflow_);
    }
  }
}

TEST(MergeVisitorTest, UndefinedMergesRaiseOnlyForSourcesWithAValue) {
  for (std::uint8_t f : {0, 5, 6}) {
    for (std::int32_t code : {0, 4, 5, 6, 8}) {
      const GroupStates empty_source = Plain({0}, {true});
      GroupStates to = Plain({0}, {true});
      // The null source is skipped before the undefined step is reached, so nothing is raised and
      // the target stays null for the second merge below.
      EXPECT_NO_THROW(Merge(f, code, 0, Pairs({{0, 0}}), empty_source, to));
      const GroupStates source = Plain({0}, {false});
      // Declared outside the try block so that it is still alive in the handler, where the stack
      // trace is read.
      qor::zo::StackContextInit scope;
      try {
        Merge(f, code, 0, Pairs({{0, 0}}), source, to);
        // Reached only when the merge returned without raising.
        ADD_FAILURE() << int{f} << " " << code;
      } catch (const qor::zo::Exception& e) {
        // Compared as unsigned because 0x9005FFFF does not fit a signed 32-bit integer.
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x9005FFFFu);
        const std::string trail = e.GetStackTrace();
        EXPECT_NE(trail.find(">>::Merge@qor::zo::engine::agg::MergeVisitor::Execute"), std::string::npos) << trail;
      }
      // The target's null bit may be cleared only after the step succeeds; cleared earlier, the
      // group would claim a value it never received.
      EXPECT_TRUE(to.nulls_.test(0)) << "the failing pair's bit stays";
    }
  }
  // Sum of intervals is defined.
  const GroupStates source = Plain({5}, {false});
  GroupStates to = Plain({7}, {false});
  // Type code 7 adds the state words as integers: 7 + 5 = 12.
  Merge(0, 7, 0, Pairs({{0, 0}}), source, to);
  EXPECT_EQ(to.values_[0], 12u);
}

TEST(MergeVisitorTest, DoubleAndDecimalSums) {
  // State words are 64-bit integers, so a double is stored and compared by its bit pattern.
  const auto w = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  const GroupStates from = Plain({w(1.0e308), w(2.0)}, {false, false});
  GroupStates to = Plain({w(1.0e308), w(1.0)}, {false, false});
  // Only group 1 is merged first, 1.0 + 2.0 = 3.0, so the flag can be seen clear before group 0
  // sets it for good.
  Merge(5, 2, 0, Pairs({{1, 1}}), from, to);
  EXPECT_FALSE(to.overflow_);
  EXPECT_EQ(to.values_[1], w(3.0));
  Merge(0, 2, 0, Pairs({{0, 0}}), from, to);
  EXPECT_TRUE(to.overflow_);
  // 1.0e308 + 1.0e308 is beyond the double range. Unlike the int64 sum, which keeps its old word,
  // the double sum stores the infinity as well as setting the flag.
  EXPECT_EQ(to.values_[0], w(std::numeric_limits<double>::infinity()));

  GroupStates dec_from, dec_to;
  // Appends two groups for a decimal sum on each side. They start null, and their sums are kept in
  // decimals_ rather than in the words.
  qor::zo::engine::agg::AppendAggResult(0, 3, false, 0, 2, dec_from);
  qor::zo::engine::agg::AppendAggResult(0, 3, false, 0, 2, dec_to);
  *dec_from.decimals_[0].get() = Decimal::FromString("2.5");
  // Marks source group 0 as holding 2.5; group 1 stays null.
  dec_from.nulls_.reset(0);
  // The pairs cross over: the 2.5 goes to target 1, and the null source 1 meets target 0.
  Merge(0, 3, 0, Pairs({{0, 1}, {1, 0}}), dec_from, dec_to);
  EXPECT_TRUE(*dec_to.decimals_[1].get() == Decimal::FromString("2.5")) << "an empty target takes the sum";
  EXPECT_FALSE(dec_to.nulls_.test(1));
  EXPECT_TRUE(dec_to.nulls_.test(0)) << "a null source is skipped";
  // The sum must be copied, not moved out of the source.
  EXPECT_TRUE(*dec_from.decimals_[0].get() == Decimal::FromString("2.5"));
}

TEST(MergeVisitorTest, ExtremesAndFirstKeepTheTargetOnTiesAndTakeOnlyIntoEmpty) {
  const auto w = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // {target, source, max, min}
  const double cases[][4] = {{nan, 1.0, nan, nan}, {1.0, nan, 1.0, 1.0}, {-0.0, 0.0, -0.0, -0.0}, {1.0, 2.0, 2.0, 1.0}};
  // A source replaces the target only when it compares strictly better. Comparisons with NaN are
  // false and -0.0 equals 0.0, so in the first three cases the target stays for both functions.
  for (const auto& c : cases) {
    for (std::uint8_t f : {2, 3}) {
      const GroupStates from = Plain({w(c[1])}, {false});
      GroupStates to = Plain({w(c[0])}, {false});
      Merge(f, 2, 0, Pairs({{0, 0}}), from, to);
      // Compares bit patterns, since as doubles NaN would differ from itself and -0.0 would equal
      // 0.0.
      EXPECT_EQ(to.values_[0], w(f == 2 ? c[2] : c[3])) << int{f} << ": " << c[0] << " " << c[1];
    }
  }
  // Strings by address: a source without one changes nothing; an empty
  // target takes the source's; equal strings keep the target's.
  const String abc("abc"), abcd("abcd"), abc2("abc"), upper("B"), lower("a");
  // The word is the address of the String object, so the strings above must outlive the states. A
  // word of 0 stands for no string.
  const auto s = [](const String& v) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&v)); };
  const struct {
    std::uint64_t target, source, max, min;
  } strings[] = {{s(abc), s(abcd), s(abcd), s(abc)}, {s(abc), s(abc2), s(abc), s(abc)}, {s(lower), s(upper), s(lower), s(upper)},
                 {0, s(abc), s(abc), s(abc)},        {s(abc), 0, s(abc), s(abc)}};
  for (const auto& c : strings) {
    for (std::uint8_t f : {2, 3, 4}) {
      const GroupStates from = Plain({c.source}, {false});
      // Only a target of 0 is marked null. A source of 0 keeps a clear null bit, so it passes the
      // frame's null check and the step itself has to notice the missing string.
      GroupStates to = Plain({c.target}, {c.target == 0});
      Merge(f, 0, 0, Pairs({{0, 0}}), from, to);
      const std::uint64_t want = f == 2 ? c.max : f == 3 ? c.min : (c.target != 0 ? c.target : c.source);
      EXPECT_EQ(to.values_[0], want) << int{f};
      EXPECT_FALSE(to.nulls_.test(0));
    }
  }
  // First over values: the target's value stays unless the target is null.
  const GroupStates from = Plain({11, 12}, {false, false});
  GroupStates to = Plain({21, 0}, {false, true});
  Merge(4, 1, 0, Pairs({{0, 0}, {1, 1}}), from, to);
  EXPECT_EQ(to.values_, (StateWords{21, 12}));
}

// A merge of many pairs whose step cannot fail runs in pieces on several
// threads: COUNT, MAX, MIN and FIRST over 200,000 groups, null sources and
// targets among them, give what merges of fewer pairs at a time (one piece
// each, on the calling thread) give.
TEST(MergeVisitorTest, ManyPairsMergedInPiecesGiveWhatFewerPairsAtATimeGive) {
  constexpr std::uint64_t kGroups = 200000;
  // The fixed seed makes each run use the same groups.
  std::mt19937_64 random(97);
  std::vector<std::uint64_t> from_words(kGroups);
  std::vector<std::uint64_t> to_words(kGroups);
  std::vector<bool> from_nulls(kGroups);
  std::vector<bool> to_nulls(kGroups);
  for (std::uint64_t g = 0; g < kGroups; ++g) {
    from_words[g] = random() % 1000;
    to_words[g] = random() % 1000;
    from_nulls[g] = random() % 7 == 0;
    to_nulls[g] = random() % 5 == 0;
  }
  // Every source group but each eleventh, on a target group of its own.
  std::vector<std::uint64_t> targets(kGroups);
  for (std::uint64_t g = 0; g < kGroups; ++g) targets[g] = g;
  // A permutation gives no target to two pairs, so pieces running at the same time never update
  // the same group.
  std::shuffle(targets.begin(), targets.end(), random);
  MergeIndices pairs;
  for (std::uint64_t g = 0; g < kGroups; ++g) {
    // Leaves out 18,182 groups (3, 14, 25 and so on), so 181,818 pairs remain and the targets
    // without a pair must come through unchanged.
    if (g % 11 != 3) pairs.push_back({g, targets[g]});
  }
  for (const std::uint8_t f : {1, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "function " << int{f});
    const GroupStates from = Plain(from_words, from_nulls);
    GroupStates whole = Plain(to_words, to_nulls);
    Merge(f, 1, 0, pairs, from, whole);
    GroupStates parts = Plain(to_words, to_nulls);
    // Three parts of 50,000 pairs and a last one of 31,818, which std::min cuts at the end of the
    // list.
    for (std::size_t first = 0; first < pairs.size(); first += 50000) {
      const MergeIndices part(pairs.begin() + static_cast<std::ptrdiff_t>(first),
                              pairs.begin() + static_cast<std::ptrdiff_t>(std::min(pairs.size(), first + 50000)));
      Merge(f, 1, 0, part, from, parts);
    }
    // Words under null bits are compared too, so both ways must leave the same content there.
    ASSERT_EQ(whole.values_, parts.values_);
    for (std::uint64_t g = 0; g < kGroups; ++g) ASSERT_EQ(whole.nulls_.test(g), parts.nulls_.test(g)) << g;
    EXPECT_FALSE(whole.overflow_);
  }
}

TEST(MergeVisitorTest, DistinctUnionHoldsEveryKeyOnce) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    GroupStates from, to;
    qor::zo::engine::agg::AppendAggResult(1, 1, false, 2, 2, from);
    qor::zo::engine::agg::AppendAggResult(1, 1, false, 2, 2, to);
    std::set<std::uint64_t> expected[2];
    // Each entry is {keys drawn for the source, keys drawn for the target}, covering an empty side
    // and either side being the larger.
    const std::size_t sizes[][2] = {{0, 5}, {5, 0}, {3, 3}, {200, 50}, {50, 900}};
    const auto& size = sizes[round % 5];
    for (int g = 0; g < 2; ++g) {
      for (std::size_t i = 0; i < size[0]; ++i) {
        const std::uint64_t k = random() % 1000;
        from.distinct_sets_[g].insert_unique(k);
        // Source group g merges into target 1 - g, so its keys are expected there.
        expected[1 - g].insert(k);
      }
      for (std::size_t i = 0; i < size[1]; ++i) {
        // Even rounds draw both sides from 0 to 999, so keys overlap. Odd rounds move the target's
        // keys near the top of the 64-bit range, at most 2^64 - 1002, so they neither wrap nor
        // meet the source's. With five sizes and 40 rounds, each size is run both ways.
        const std::uint64_t k = random() % 1000 + (round % 2 ? ~std::uint64_t{0} - 2000 : 0);
        to.distinct_sets_[1 - g].insert_unique(k);
        expected[1 - g].insert(k);
      }
    }
    Merge(1, 1, 2, Pairs({{0, 1}, {1, 0}}), from, to);
    for (int g = 0; g < 2; ++g) {
      // std::set iterates in ascending order without duplicates, so Keys has to return the keys in
      // that form.
      EXPECT_EQ(Keys(to.distinct_sets_[g]),
                std::vector<std::uint64_t>(expected[g].begin(), expected[g].end()))
          << "round " << round << " group " << g;
      EXPECT_EQ(to.distinct_sets_[g].size(), expected[g].size());
    }
    // A distinct COUNT keeps its state in the sets alone and has no word per group.
    EXPECT_TRUE(to.values_.empty());
  }
}

TEST(MergeVisitorTest, WithinGroupCountsAddKeyByKey) {
  GroupStates from, to;
  qor::zo::engine::agg::AppendAggResult(6, 1, false, 3, 1, from);
  qor::zo::engine::agg::AppendAggResult(6, 1, false, 3, 1, to);
  from.within_group_maps_[0] = {{1, 2}, {3, 4}};
  to.within_group_maps_[0] = {{3, 10}, {5, 1}};
  Merge(6, 1, 3, Pairs({{0, 0}}), from, to);
  // Key 3 is on both sides and gives 4 + 10 = 14; keys 1 and 5 are on one side each and keep their
  // counts.
  EXPECT_EQ(to.within_group_maps_[0], (qor::zo::engine::agg::WithinGroupMap{{1, 2}, {3, 14}, {5, 1}}));
  EXPECT_EQ(from.within_group_maps_[0].size(), 2u);
}

template <class T>
class SplitMergeTest : public testing::Test {};
using AllTypes = qor::zo::engine::ValueTypeList<testing::Types>;
// Runs the suite once for each type in the engine's value type list.
TYPED_TEST_SUITE(SplitMergeTest, AllTypes);

// Two workers fold the two halves of a column with nulls, the second with
// its own group numbering; merging the second into the first gives the
// states of folding the whole column at once.
TYPED_TEST(SplitMergeTest, PartialsMergeToTheWholeResult) {
  using T = TypeParam;
  constexpr int kRows = 200;
  constexpr std::uint64_t kGroups = 7;
  std::vector<std::optional<T>> values(kRows);
  std::vector<std::uint64_t> groups(kRows);
  for (int r = 0; r < kRows; ++r) {
    groups[r] = (r * 3) % kGroups;
    // Each ninth row is null. Group 6 also has no value in the first half, so worker a's state for
    // it is empty and must be filled from worker b's.
    if (r % 9 != 4 && !(groups[r] == 6 && r < kRows / 2)) values[r] = ValueOf<T>((r * 53) % 97);
  }
  const auto table = MakeTable({MakeColumn<T>(values)});
  const std::vector<std::uint64_t> rows_a = Iota(kRows / 2);
  std::vector<std::uint64_t> rows_b;
  for (int r = kRows / 2; r < kRows; ++r) rows_b.push_back(r);
  // Worker b numbers group g as kGroups - 1 - g.
  std::vector<std::uint64_t> groups_a(groups.begin(), groups.begin() + kRows / 2);
  std::vector<std::uint64_t> groups_b;
  // Row 100 is in group 300 % 7 = 6, which worker b calls group 0.
  for (int r = kRows / 2; r < kRows; ++r) groups_b.push_back(kGroups - 1 - groups[r]);
  MergeIndices pairs;
  // Undoes worker b's numbering: its group 6 merges into group 0, its group 5 into group 1, and so
  // on.
  for (std::uint64_t g = 0; g < kGroups; ++g) pairs.push_back({kGroups - 1 - g, g});

  for (std::uint8_t f : {0, 1, 2, 3, 4, 5}) {
    // Skips the functions this test does not run for T: 0 needs a summable type, and 5 is run for
    // int64 and Decimal alone.
    if ((f == 0 && !kSummable<T>) || (f == 5 && !(std::is_same_v<T, std::int64_t> || std::is_same_v<T, Decimal>))) continue;
    for (std::uint8_t kind : {0, 1, 2}) {
      const AggregationParam param(0, f, kind, qor::zo::engine::ValueTraits<T>::kCode);
      GroupStates whole = NewStates(*table, param, kGroups);
      Fold(*table, param, Iota(kRows), groups, whole);
      GroupStates a = NewStates(*table, param, kGroups);
      GroupStates b = NewStates(*table, param, kGroups);
      Fold(*table, param, rows_a, groups_a, a);
      Fold(*table, param, rows_b, groups_b, b);
      // The second half must merge into the first, not the reverse: function 4 keeps the target's
      // value, and the whole fold takes it from the earliest rows.
      DispatchMerge(MergeVisitor(pairs, param, b, a), f, param.original_type, false);
      SCOPED_TRACE(testing::Message() << "function " << int{f} << " kind " << int{kind});
      EXPECT_EQ(a.overflow_, whole.overflow_);
      for (std::uint64_t g = 0; g < kGroups; ++g) {
        // Kind 2 is compared by its key sets, before the null bits and words are looked at.
        if (kind == 2) {
          EXPECT_EQ(Keys(a.distinct_sets_[g]),
                    Keys(whole.distinct_sets_[g]));
          continue;
        }
        ASSERT_EQ(a.nulls_.test(g), whole.nulls_.test(g)) << g;
        // Both sides are null here, so the content under the bit is not compared.
        if (whole.nulls_.test(g)) continue;
        // Functions 0 and 5 keep decimal results in decimals_, which are compared by value; the
        // other states are compared as raw words.
        if ((f == 0 || f == 5) && std::is_same_v<T, Decimal>) {
          EXPECT_TRUE(*a.decimals_[g].get() == *whole.decimals_[g].get()) << g;
        } else {
          EXPECT_EQ(a.values_[g], whole.values_[g]) << g;
        }
      }
    }
  }
}

}  // namespace
}  // namespace agg_test
