// WITHIN GROUP result cells from hand-built count maps: mode with ties in
// both orders, continuous and discrete percentiles at whole and fractional
// positions, past either end, over strings ordered as text, the refused
// types, NULL for empty groups and for the functions without an ordered-set
// form, and refused selectors.
#include "engine/agg/within_group_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/error_codes.h"
#include "tests/engine/agg/ordered_set_test_util.h"

namespace tv_test {
namespace {

namespace agg = qor::zo::engine::agg;
namespace agg_type = qor::zo::engine::agg_type;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::engine::AggregationParam;
using qor::zo::engine::ValueTraits;

// The map is keyed by the words that the pool gives for the values, so each group carries its own
// pool beside its counts and the two are handed on together.
struct Group {
  ValuePool pool;
  agg::WithinGroupMap counts;
  template <class T>
  Group& Add(const T& value, std::uint64_t count = 1) {
    // Adding a value whose word is already present raises its count instead of replacing it.
    counts[pool.Word(value)] += count;
    // Returning the group itself lets a test chain several values of different counts in one
    // statement.
    return *this;
  }
};

// The one cell that the entry appends for (function, T, order, p).
template <class T>
std::string Cell(std::uint8_t function, const agg::WithinGroupMap& counts, double p, std::int32_t order = 0,
                 std::uint32_t threads = 4, std::uint8_t flag = 0) {
  // The continuous percentile answers in Decimal whatever type goes in, so its column gets the
  // code that is read back as Decimal below. The other functions answer with one of the group's
  // own values and keep the type of T.
  const int result_type = function == agg_type::kPercentileCont ? 3 : ValueTraits<T>::kCode;
  auto table = MakeTable({{result_type}});
  const auto ctx = ContextWithThreads(threads);
  AggregationParam param(1, function, 3, ValueTraits<T>::kCode);
  // The entry gets a pointer to param, so the order and the percentile have to be set before the
  // call.
  param.order_type = order;
  param.percentile = p;
  agg::AccumulateWithinGroup({function, ValueTraits<T>::kCode, flag, &ctx, &counts, 0, table.get(), &param});
  // Exactly one row must be appended, for a NULL answer too, since the text returned is read from
  // row 0.
  EXPECT_EQ(table->GetNumAllocatedRows(), 1u);
  return function == agg_type::kPercentileCont ? CellText<Decimal>(*table, 0) : CellText<T>(*table, 0);
}

// Builds a group from value and count pairs. A value listed twice has its counts added up, as Add
// does.
template <class T>
Group Values(const std::vector<std::pair<T, std::uint64_t>>& values) {
  Group g;
  for (const auto& [v, c] : values) g.Add(v, c);
  return g;
}

using Int64Values = std::vector<std::pair<std::int64_t, std::uint64_t>>;

// One group with its percentile and order, and the text expected in the cell.
struct Int64Case {
  Int64Values values;
  double p;
  std::int32_t order;
  const char* expected;
};

// Each case builds a fresh group, so no counts carry over from one case to the next. A failure
// prints only p, which several cases of a list may share.
void ExpectInt64Cases(std::uint8_t function, const std::vector<Int64Case>& cases) {
  for (const Int64Case& c : cases) {
    Group g = Values(c.values);
    EXPECT_EQ(Cell<std::int64_t>(function, g.counts, c.p, c.order), c.expected) << c.p;
  }
}

// Both ends are included and each value counts once: Range(1, 3) holds three rows. A first above
// last gives an empty list.
Int64Values Range(std::int64_t first, std::int64_t last) {
  Int64Values values;
  for (std::int64_t i = first; i <= last; ++i) values.emplace_back(i, 1);
  return values;
}

TEST(WithinGroupResult, ModeTakesTheHighestCountAndBreaksTiesByTheOrder) {
  using V = Int64Values;
  struct Case {
    V values;
    std::int32_t order;
    const char* expected;
  };
  // Order 0 takes the smallest of the tied values and any other order tried here, negative ones
  // included, the largest. With 3 and -5 twice each and 9 once, order 0 gives -5 and orders 1 and
  // -1 give 3; 9 is greater but is not among the tied.
  const Case cases[] = {
      {{{1, 3}, {2, 5}, {3, 2}}, 0, "2"},
      {{{7, 4}}, 1, "7"},
      {{{3, 2}, {-5, 2}, {9, 1}}, 0, "-5"},
      {{{3, 2}, {-5, 2}, {9, 1}}, 1, "3"},
      {{{3, 2}, {-5, 2}, {9, 1}}, -1, "3"},
      {{{4, 1}, {8, 1}, {6, 1}, {2, 1}, {5, 1}}, 0, "2"},
      {{{4, 1}, {8, 1}, {6, 1}, {2, 1}, {5, 1}}, 3, "8"},
  };
  for (const Case& c : cases) {
    // The answer must not depend on the number of threads, ties included.
    for (const std::uint32_t threads : {1u, 8u}) {
      Group g = Values(c.values);
      EXPECT_EQ(Cell<std::int64_t>(agg_type::kMode, g.counts, 0, c.order, threads), c.expected);
    }
  }
  // Strings by unsigned bytes: a tied prefix wins, 'B' before 'a', a multibyte
  // character after every ASCII one.
  Group s;
  s.Add(std::string("ab"), 2).Add(std::string("abc"), 2).Add(std::string("zz"), 1);
  EXPECT_EQ(Cell<String>(agg_type::kMode, s.counts, 0), "ab");
  EXPECT_EQ(Cell<String>(agg_type::kMode, s.counts, 0, 1), "abc");
  Group t;
  // The lead byte 0xC3 is negative as a signed char, and a signed comparison would put that string
  // first. The two expectations below hold only for unsigned bytes: 0x42, 0x61, 0xC3.
  t.Add(std::string("a")).Add(std::string("B")).Add(std::string("\xC3\xA9"));
  EXPECT_EQ(Cell<String>(agg_type::kMode, t.counts, 0), "B");
  EXPECT_EQ(Cell<String>(agg_type::kMode, t.counts, 0, 1), "\xC3\xA9");
  Group d;
  // The date in year -1 is the earliest but has the lower count, so it must not win in ascending
  // order.
  d.Add(Date(2024, 1, 1), 3).Add(Date(2023, 12, 31), 3).Add(Date(-1, 6, 1), 1);
  EXPECT_EQ(Cell<Date>(agg_type::kMode, d.counts, 0), ValueText(Date(2023, 12, 31)));
  EXPECT_EQ(Cell<Date>(agg_type::kMode, d.counts, 0, 1), ValueText(Date(2024, 1, 1)));
  Group x;
  // All three values tie, and the ascending answer is -1.5, so NaN must not be ordered before the
  // numbers.
  x.Add(std::numeric_limits<double>::quiet_NaN(), 2).Add(-1.5, 2).Add(2.0, 2);
  EXPECT_EQ(Cell<double>(agg_type::kMode, x.counts, 0), ValueText(-1.5));
}

TEST(WithinGroupResult, PercentileContInterpolatesInDecimal) {
  const Int64Values ten_to_forty = {{10, 1}, {20, 1}, {30, 1}, {40, 1}};
  const Int64Values one_to_three = Range(1, 3);
  // The position is p * (n - 1), counted from 0 over the rows in order. For 10 to 40 and p = 0.25
  // it is 0.75, giving 10 + 0.75 * 10 = 17.5, or 40 - 7.5 = 32.5 descending. Repeated values take
  // one position per count. For 1 to 101 and p = 0.29 the position is exactly 29 in Decimal, hence
  // 30; the double product falls just below 29. Positions outside the rows take the nearest end.
  ExpectInt64Cases(agg_type::kPercentileCont, {
                                                  {ten_to_forty, 0.5, 0, "25"},
                                                  {ten_to_forty, 0.25, 0, "17.5"},
                                                  {ten_to_forty, 0.25, 1, "32.5"},
                                                  {ten_to_forty, 0, 0, "10"},
                                                  {ten_to_forty, 1, 0, "40"},
                                                  {ten_to_forty, 0, 1, "40"},
                                                  {Range(1, 5), 0.5, 0, "3"},
                                                  {{{5, 3}, {9, 1}}, 0.5, 0, "5"},
                                                  {{{5, 2}, {9, 2}}, 0.5, 0, "7"},
                                                  {{{7, 9}}, 0.3, 0, "7"},
                                                  {Range(1, 101), 0.29, 0, "30"},
                                                  {one_to_three, 1.5, 0, "3"},
                                                  {one_to_three, 1.25, 0, "3"},
                                                  {one_to_three, 1.75, 0, "3"},
                                                  {one_to_three, -0.5, 0, "1"},
                                              });
  Group d;
  // The double has to become the Decimal 0.1, not the long binary expansion of its value.
  d.Add(0.1, 1);
  EXPECT_EQ(Cell<double>(agg_type::kPercentileCont, d.counts, 0.5), "0.1");
  Group e;
  // Halfway from -2 to 1.5 is -2 + 0.5 * 3.5 = -0.25.
  e.Add(Decimal("1.5"), 1).Add(Decimal("-2"), 1);
  EXPECT_EQ(Cell<Decimal>(agg_type::kPercentileCont, e.counts, 0.5), "-0.25");
}

TEST(WithinGroupResult, PercentileContOrdersStringsAsTextAndParsesTheAnswer) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> values;
    double p;
    std::int32_t order;
    const char* expected;
  };
  // Rows are ordered as text before anything is parsed, so "10", "100", "9" is the ascending order
  // and the median is 100. With 10, 10, 20 and p = 0.6 the position is 1.2, giving 10 + 0.2 * 10 =
  // 12. In the last case "abc" sorts after "5" and p = 0 does not reach it, so no error is raised.
  const Case cases[] = {
      {{{"1", 1}, {"3", 1}}, 0.5, 0, "2"},
      {{{"10", 2}, {"20", 1}}, 0.5, 0, "10"},
      {{{"10", 2}, {"20", 1}}, 0.75, 0, "15"},
      {{{"10", 2}, {"20", 1}}, 0.25, 0, "10"},
      {{{"10", 2}, {"20", 1}}, 0.6, 0, "12"},
      {{{"9", 1}, {"10", 1}, {"100", 1}}, 0, 0, "10"},
      {{{"9", 1}, {"10", 1}, {"100", 1}}, 0.5, 0, "100"},
      {{{"9", 1}, {"10", 1}, {"100", 1}}, 1, 0, "9"},
      {{{"9", 1}, {"10", 1}, {"100", 1}}, 0, 1, "9"},
      {{{"abc", 1}, {"5", 1}}, 0, 0, "5"},
  };
  for (const Case& c : cases) {
    Group g = Values(c.values);
    EXPECT_EQ(Cell<String>(agg_type::kPercentileCont, g.counts, c.p, c.order), c.expected) << c.p;
  }
  // Eleven rows, p = 0.1: the position is exactly 1, no interpolation with
  // the text that is not a number.
  Group g;
  g.Add(std::string("1")).Add(std::string("2"), 10);
  EXPECT_EQ(Cell<String>(agg_type::kPercentileCont, g.counts, 0.1), "2");
  Group bad;
  bad.Add(std::string("abc")).Add(std::string("5"));
  // With p = 1 the answer is the last row, "abc", which cannot be parsed.
  ExpectEngineError([&] { Cell<String>(agg_type::kPercentileCont, bad.counts, 1); },
                    static_cast<std::uint32_t>(qor::zo::error::kNumberFormat), "number format error.");
}

TEST(WithinGroupResult, PercentileContRefusesTemporalValuesButNotEmptyGroups) {
  Group d;
  d.Add(Date(2020, 1, 1), 2).Add(Date(2021, 1, 1), 1);
  // Over three rows p = 0 falls on a row and 0.75 falls between two (position 1.5), so the refusal
  // does not depend on whether interpolation is needed.
  for (const double p : {0.0, 0.75}) {
    const std::string what =
        ExpectEngineError([&] { Cell<Date>(agg_type::kPercentileCont, d.counts, p); },
                          static_cast<std::uint32_t>(qor::zo::error::kObjectInvalidDataType), "invalid data type.");
    EXPECT_NE(what.find("qor::zo::engine::agg::AccumulateWithinGroup::operator()"), std::string::npos) << what;
  }
  // An empty group gives NULL before the value type is looked at, so the same types raise nothing
  // here.
  const agg::WithinGroupMap empty;
  EXPECT_EQ(Cell<Date>(agg_type::kPercentileCont, empty, 0.5), "NULL");
  EXPECT_EQ(Cell<qor::zo::Interval>(agg_type::kPercentileCont, empty, 0.5), "NULL");
}

TEST(WithinGroupResult, PercentileDiscPicksTheCoveringValueInDoubleArithmetic) {
  const Int64Values ten_to_forty = {{10, 1}, {20, 1}, {30, 1}, {40, 1}};
  const Int64Values one_to_three = Range(1, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The answer is the row numbered p * n rounded up, counted from 1, with the product taken in
  // double. 0.07 * 100 and 0.28 * 25 come out just above 7, so the eighth row is expected; 0.29 *
  // 100 comes out just below 29 and still rounds up to 29. Results below the first row take the
  // first and those beyond the last take the last. NaN takes the last row too; neither it nor
  // 3e300 could be converted to an integer with a defined result.
  ExpectInt64Cases(agg_type::kPercentileDisc, {
                                                  {ten_to_forty, 0.5, 0, "20"},
                                                  {ten_to_forty, 0.25, 0, "10"},
                                                  {ten_to_forty, 0.26, 0, "20"},
                                                  {ten_to_forty, 1, 0, "40"},
                                                  {ten_to_forty, 0, 0, "10"},
                                                  {ten_to_forty, 0.25, 1, "40"},
                                                  {ten_to_forty, 0.5, -3, "30"},
                                                  {{{5, 3}, {9, 1}}, 0.75, 0, "5"},
                                                  {{{5, 3}, {9, 1}}, 0.76, 0, "9"},
                                                  {Range(1, 100), 0.07, 0, "8"},
                                                  {Range(1, 25), 0.28, 0, "8"},
                                                  {Range(1, 100), 0.29, 0, "29"},
                                                  {one_to_three, 1.5, 0, "3"},
                                                  {one_to_three, -0.5, 0, "1"},
                                                  {one_to_three, -1e300, 0, "1"},
                                                  {one_to_three, 1e300, 0, "3"},
                                                  {one_to_three, nan, 0, "3"},
                                              });
  Group s;
  // As text the order is "10", "100", "9"; 0.5 * 3 = 1.5 rounds up to the second row.
  s.Add(std::string("9")).Add(std::string("10")).Add(std::string("100"));
  EXPECT_EQ(Cell<String>(agg_type::kPercentileDisc, s.counts, 0.5), "100");
  Group d;
  d.Add(Date(2020, 2, 29), 2).Add(Date(1999, 12, 31), 1);
  EXPECT_EQ(Cell<Date>(agg_type::kPercentileDisc, d.counts, 0.5), ValueText(Date(2020, 2, 29)));
}

TEST(WithinGroupResult, EmptyGroupsAndPlainFunctionsGiveNull) {
  const agg::WithinGroupMap empty;
  Group g;
  // This group has rows, so a NULL from the plain functions comes from the function and not from
  // an empty map.
  g.Add(std::int64_t{4}, 2);
  for (const std::uint8_t f : {agg_type::kMode, agg_type::kPercentileCont, agg_type::kPercentileDisc}) {
    EXPECT_EQ(Cell<std::int64_t>(f, empty, 0.5), "NULL");
    EXPECT_EQ(Cell<String>(f, empty, 0.5), "NULL");
  }
  // The loop relies on the codes from kSum to kSumsq being consecutive, with none of the three
  // ordered-set functions among them.
  for (std::uint8_t f = agg_type::kSum; f <= agg_type::kSumsq; ++f) {
    EXPECT_EQ(Cell<std::int64_t>(f, g.counts, 0.5), "NULL");
  }
  // The last argument sets the flag to 1, which must not change the mode.
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kMode, g.counts, 0.5, 0, 4, 1), "4");
  // Value type codes 8 and 9 are strings.
  Group s;
  s.Add(std::string("x"), 2).Add(std::string("y"), 1);
  // Cell takes the value code from T and cannot pass these two, so the entry is called directly.
  for (const std::int32_t code : {8, 9}) {
    auto table = MakeTable({{0}});
    const auto ctx = ContextWithThreads(2);
    AggregationParam param(1, agg_type::kMode, 3, code);
    agg::AccumulateWithinGroup({agg_type::kMode, code, 0, &ctx, &s.counts, 0, table.get(), &param});
    EXPECT_EQ(CellText<String>(*table, 0), "x");
  }
}

TEST(WithinGroupResult, RefusesSelectorsOutOfRange) {
  const agg::WithinGroupMap empty;
  auto table = MakeTable({{1}});
  const auto ctx = ContextWithThreads(1);
  AggregationParam param(1, agg_type::kMode, 3, 1);
  // The group is empty, yet an unknown function is refused rather than answered with NULL.
  ExpectEngineError(
      [&] {
        agg::AccumulateWithinGroup({9, 1, 0, &ctx, &empty, 0, table.get(), &param});
      },
      0x9005FFFFu, "invalid aggregation operator for this type.");
  // One code below zero and the one just above the string code 9. These are refused for an empty
  // group too, unlike a date under the continuous percentile.
  for (const std::int32_t code : {-1, 10}) {
    ExpectEngineError(
        [&] {
          agg::AccumulateWithinGroup({agg_type::kMode, code, 0, &ctx, &empty, 0, table.get(), &param});
        },
        static_cast<std::uint32_t>(qor::zo::error::kInvalidDataType), "invalid data type.");
  }
  // The three refused calls share this table, and none may leave a row behind.
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);
}

}  // namespace
}  // namespace tv_test
