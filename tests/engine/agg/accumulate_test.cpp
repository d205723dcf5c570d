// Accumulation: every value type, node-id width, null handling and plain
// kind checked against a row-by-row computation; the per-type edges of Sum,
// Sumsq, Max, Min and First at the step; DISTINCT keys, WITHIN GROUP counts,
// errors and their trails.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/accumulation_traits.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/block_fold.h"
#include "engine/agg/group_states.h"
#include "engine/agg/group_states_dispatch.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"
#include "tests/engine/agg/agg_state_test_util.h"

namespace agg_test {
namespace {

using qor::zo::engine::Count;
using qor::zo::engine::First;
using qor::zo::engine::Max;
using qor::zo::engine::Min;
using qor::zo::engine::Sum;
using qor::zo::engine::Sumsq;
using qor::zo::engine::agg::AccumulationTraits;
using qor::zo::engine::agg::WordValue;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// Turns a group's state word back into a value. For a by-address type the word is a pointer, so it
// must be non-zero and the value it points to must still be alive; callers leave out groups
// without values before they come here. Other types are decoded from the bits of the word itself.
template <class T>
T StateValue(std::uint64_t word) {
  if constexpr (qor::zo::engine::agg::kByAddress<T>) {
    return *reinterpret_cast<const T*>(static_cast<std::uintptr_t>(word));
  } else {
    return WordValue<T>(word);
  }
}

// Reference sum, added one key at a time in row order, because a double sum can depend on the
// order of its additions. Interval goes through its 64-bit value instead of an operator on the
// type. An empty list gives zero, which says nothing about the null bit; that is checked
// separately.
template <class T>
T SumOf(const std::vector<int>& ks) {
  if constexpr (std::is_same_v<T, Interval>) {
    std::int64_t total = 0;
    for (int k : ks) total += ValueOf<Interval>(k).GetValue();
    return Interval(total);
  } else {
    T total{};
    // Decimal starts from an explicit integer zero, so the reference does not depend on what a
    // value-initialised Decimal holds.
    if constexpr (std::is_same_v<T, Decimal>) total = Decimal(std::int64_t{0});
    for (int k : ks) total = total + ValueOf<T>(k);
    return total;
  }
}

template <class T>
class AccumulateOracleTest : public testing::Test {};
using AllTypes = qor::zo::engine::ValueTypeList<testing::Types>;
// The types come from the engine's own list, so a type added there is tested here too and then
// needs a ValueOf and a kSummable of its own.
TYPED_TEST_SUITE(AccumulateOracleTest, AllTypes);

// 130 rows (blocks of 64, 64, 2) in 6 groups; group 5 only holds nulls when
// the column has nulls. Read once consecutively and once through a visible-
// row bitmap that drops every third row.
TYPED_TEST(AccumulateOracleTest, PlainFunctionsMatchRowByRow) {
  using T = TypeParam;
  for (int width : {1, 2, 4, 8}) {
    for (bool with_nulls : {false, true}) {
      std::vector<std::optional<int>> keys(130);
      std::vector<std::uint64_t> group_of(130);
      for (int r = 0; r < 130; ++r) {
        // With nulls, rows 0, 11, 22 and so on go to group 5 and the rest to r % 5, where rows 3,
        // 10, 17 and so on are null as well. Without nulls the first operand is false, so group 5
        // gets no row and checks a state that is never touched.
        group_of[r] = with_nulls && r % 11 == 0 ? 5 : r % 5;
        const bool null = with_nulls && (group_of[r] == 5 || r % 7 == 3);
        // 37 and 101 share no factor, so the keys run through 0 to 100 out of order before they
        // repeat: row 0 has key 0, row 1 has 37, row 3 has 10, and row 101 has 0 again. The 130
        // rows therefore hold duplicates as well as extremes in the middle of a group.
        if (!null) keys[r] = (r * 37) % 101;
      }
      std::vector<std::optional<T>> values;
      for (const auto& k : keys) values.push_back(k ? std::optional<T>(ValueOf<T>(*k)) : std::nullopt);
      for (bool visible_only : {false, true}) {
        std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
        std::vector<std::uint64_t> rows;
        if (visible_only) {
          bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(130);
          for (std::uint64_t r = 0; r < 130; ++r) {
            // The bitmap and the row list must name the same rows, since the expected results are
            // computed from the list. Dropping 0, 3, 6 and so on leaves 86 of the 130 rows.
            if (r % 3 != 0) {
              bitmap->set(r);
              rows.push_back(r);
            }
          }
        } else {
          rows = Iota(130);
        }
        const auto table = MakeTable({MakeColumn<T>(values, width)}, std::move(bitmap));
        // Ties the requested node-id width in bytes to the table's compress mode: 1, 2, 4 and 8
        // bytes are modes 0, 1, 2 and 3. Without this check the width loop could run four times
        // over the same storage form unnoticed.
        ASSERT_EQ(table->GetCompressMode(0), width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3);
        std::vector<std::uint64_t> groups;
        std::map<std::uint64_t, std::vector<int>> seen;  // non-null keys per group in row order
        std::map<std::uint64_t, int> rows_of;
        // groups stays parallel to rows: entry i is the group of the i-th folded row, not of table
        // row i. The keys are gathered in the same order, so the front of each list is the value
        // that First must keep.
        for (std::uint64_t r : rows) {
          groups.push_back(group_of[r]);
          ++rows_of[group_of[r]];
          if (keys[r]) seen[group_of[r]].push_back(*keys[r]);
        }
        for (std::uint8_t kind : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " nulls " << with_nulls << " visible "
                                          << visible_only << " kind " << int{kind});
          // The expectations below fix what the numbers select: 0 is the sum, 1 the count, 2 the
          // maximum, 3 the minimum and 4 the first value.
          for (std::uint8_t f : {0, 1, 2, 3, 4}) {
            // A sum over a type that has none raises an error at the first value;
            // UndefinedSumRaisesAtTheFirstRowWithAValue covers that for dates.
            if (f == 0 && !kSummable<T>) continue;
            const AggregationParam param(0, f, kind, qor::zo::engine::ValueTraits<T>::kCode);
            GroupStates states = NewStates(*table, param, 6);
            // Two chunks, as a worker folds them.
            const std::size_t half = rows.size() / 2;
            // 130 rows split into 65 and 65, the 86 visible ones into 43 and 43. Both folds write
            // to the same states, so the second must carry on from the first: a First, for
            // example, may not be replaced by a value of the second chunk.
            const std::vector<std::uint64_t> rows_a(rows.begin(), rows.begin() + half);
            const std::vector<std::uint64_t> rows_b(rows.begin() + half, rows.end());
            const std::vector<std::uint64_t> groups_a(groups.begin(), groups.begin() + half);
            const std::vector<std::uint64_t> groups_b(groups.begin() + half, groups.end());
            Fold(*table, param, rows_a, groups_a, states);
            Fold(*table, param, rows_b, groups_b, states);
            EXPECT_FALSE(states.overflow_);
            for (std::uint64_t g = 0; g < 6; ++g) {
              const std::vector<int>& ks = seen[g];
              if (f == 1) {
                // Kind 1 counts every row and kind 0 only rows with a value. With nulls and all
                // rows read, group 5 has the 12 rows 0, 11, up to 121, so it counts 12 under kind
                // 1 and 0 under kind 0.
                const std::uint64_t expected = kind == 1 ? rows_of[g] : ks.size();
                EXPECT_EQ(states.values_[g], expected) << "count of group " << g;
                EXPECT_FALSE(states.nulls_.test(g));
                continue;
              }
              // A sum over a column without nulls starts as a plain zero, while the other
              // functions start as null until a value arrives. Group 5 without nulls shows the
              // difference: it gets no row, yet its sum is not null and its maximum is.
              const bool starts_null = f != 0 || with_nulls;
              EXPECT_EQ(states.nulls_.test(g), ks.empty() && starts_null) << "function " << int{f} << " group " << g;
              // A group without values has no meaningful word, and for a by-address type
              // StateValue would follow it as a pointer.
              if (ks.empty()) continue;
              // The front serves First. The extremes are searched among the keys and not the
              // values, which holds only as long as ValueOf gives a larger value for a larger key.
              int want = ks.front();
              if (f == 2) want = *std::max_element(ks.begin(), ks.end());
              if (f == 3) want = *std::min_element(ks.begin(), ks.end());
              if (f == 0) {
                if constexpr (kSummable<T>) {
                  EXPECT_TRUE(StateValue<T>(states.values_[g]) == SumOf<T>(ks)) << "sum of group " << g;
                }
              } else {
                EXPECT_TRUE(StateValue<T>(states.values_[g]) == ValueOf<T>(want))
                    << "function " << int{f} << " group " << g << " want k " << want;
              }
            }
          }
        }
      }
    }
  }
}

// Dictionaries of several pages (2,048 integers or 512 strings fit in one).
TEST(AccumulateOracleTest, ValuesAcrossDictionaryPages) {
  // 5,000 distinct values fill three pages of integers and ten of strings, and their node ids no
  // longer fit into one byte, so the columns below use two. One page would not show an error in
  // finding the page of a value.
  constexpr int kRows = 5000;
  std::vector<std::optional<std::int64_t>> ints(kRows);
  std::vector<std::optional<String>> strings(kRows);
  std::vector<int> key(kRows);
  for (int r = 0; r < kRows; ++r) {
    // The factor 1777 shares no factor with 5000, which is what makes this a permutation. Rows 0
    // to 3 get keys 0, 1777, 3554 and 331, so neighbouring rows hold values that lie far apart.
    key[r] = (r * 1777) % kRows;  // a permutation: every value distinct
    ints[r] = ValueOf<std::int64_t>(key[r]);
    strings[r] = ValueOf<String>(key[r]);
  }
  const auto table = MakeTable({MakeColumn<std::int64_t>(ints, 2), MakeColumn<String>(strings, 2)});
  std::vector<std::uint64_t> groups(kRows);
  for (int r = 0; r < kRows; ++r) groups[r] = r % 13;
  for (std::uint16_t column : {0, 1}) {
    for (std::uint8_t f : {0, 2, 3, 4}) {
      if (f == 0 && column == 1) continue;
      const AggregationParam param(0 + column, f, 0, column == 0 ? 1 : 0);
      GroupStates states = NewStates(*table, param, 13);
      Fold(*table, param, Iota(kRows), groups, states);
      for (std::uint64_t g = 0; g < 13; ++g) {
        std::int64_t sum = 0;
        // The start values lie outside the keys 0 to 4999, so the first row of a group replaces
        // all three of them.
        int max = -1, min = kRows, first = -1;
        // Group g holds rows g, g + 13, g + 26 and so on, because the groups were dealt out as r %
        // 13; its first value is therefore the one at row g.
        for (int r = static_cast<int>(g); r < kRows; r += 13) {
          sum += ValueOf<std::int64_t>(key[r]);
          max = std::max(max, key[r]);
          min = std::min(min, key[r]);
          if (first < 0) first = key[r];
        }
        const int want = f == 2 ? max : f == 3 ? min : first;
        SCOPED_TRACE(testing::Message() << "column " << column << " function " << int{f} << " group " << g);
        if (f == 0) {
          EXPECT_EQ(static_cast<std::int64_t>(states.values_[g]), sum);
        } else if (column == 0) {
          EXPECT_EQ(static_cast<std::int64_t>(states.values_[g]), ValueOf<std::int64_t>(want));
        } else {
          EXPECT_EQ(StateValue<String>(states.values_[g]), ValueOf<String>(want));
        }
      }
    }
  }
}

// --- step edges -------------------------------------------------------------

template <class F, class T>
using Step = AccumulationTraits<F, T, std::false_type>;

// Both overloads give the 64-bit word a state holds for the value. A plain int would be ambiguous
// between them, hence the std::int64_t{...} at the calls. For doubles the bits are kept, so
// comparing words tells -0.0 from 0.0 and can match a NaN, which never equals itself as a double.
std::uint64_t W(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t W(double v) { return std::bit_cast<std::uint64_t>(v); }

// A sum that would leave the range returns false and keeps the old state. From
// 9223372036854775800, adding 7 reaches the largest value exactly and passes, while adding 8 is
// refused and the slot stays at 9223372036854775800. The last argument, false, says that the slot
// already holds a value.
TEST(AccumulateStepTest, Int64AndIntervalSumsNeverWrap) {
  const struct {
    std::int64_t state, value, result;
    bool ok;
  } cases[] = {{9223372036854775800, 7, kMax64, true},  {9223372036854775800, 8, 9223372036854775800, false},
               {-9223372036854775800, -8, kMin64, true}, {-9223372036854775800, -9, -9223372036854775800, false},
               {0, kMin64, kMin64, true},                 {kMax64, kMin64, -1, true},
               {kMin64, -1, kMin64, false}};
  for (const auto& c : cases) {
    for (bool interval : {false, true}) {
      std::uint64_t slot = W(c.state);
      const bool ok = interval ? Step<Sum, Interval>::Accumulate(W(c.value), slot, false)
                               : Step<Sum, std::int64_t>::Accumulate(W(c.value), slot, false);
      EXPECT_EQ(ok, c.ok) << c.state << " + " << c.value;
      EXPECT_EQ(static_cast<std::int64_t>(slot), c.result) << c.state << " + " << c.value;
      // The merge of partial sums uses the same checked addition.
      slot = W(c.state);
      EXPECT_EQ((Step<Sum, std::int64_t>::Merge(W(c.value), slot, false)), c.ok);
      EXPECT_EQ(static_cast<std::int64_t>(slot), c.result);
    }
  }
}

// The step must return false exactly when the processor would raise overflow or underflow for the
// same addition. An infinite operand raises neither, so inf + 1.0 is a success, and so is inf -
// inf although it gives NaN. The small sums are exact and raise no underflow.
TEST(AccumulateStepTest, DoubleSumReportsExactlyWhatTheOverflowFlagWould) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double pairs[][2] = {{1.7e308, 1.7e308}, {-1.7e308, -1.7e308}, {inf, 1.0},   {1.0, -inf},
                             {inf, -inf},        {nan, 1e308},         {1.0, 2.0},   {tiny, tiny},
                             {2.2250738585072014e-308, -2.2250738585072009e-308},   {1e308, 7.9e307},
                             {-0.0, 0.0}};
  for (const auto& p : pairs) {
    std::uint64_t slot = W(p[0]);
    const bool ok = Step<Sum, double>::Accumulate(W(p[1]), slot, false);
    // The flags are sticky, so they are cleared after the step under test and directly before the
    // reference addition. The volatile operands make that addition happen at run time, where it
    // can set them, instead of being computed by the compiler.
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile double a = p[0];
    volatile double b = p[1];
    volatile double sum = a + b;
    const bool raised = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW) != 0;
    EXPECT_EQ(ok, !raised) << p[0] << " + " << p[1];
    EXPECT_EQ(slot, W(static_cast<double>(sum))) << "the sum is stored also when it overflows";
  }
}

// The block step of a double Sum without groups adds the rows in order and
// keeps that sum when it ends finite; otherwise it folds the rows one by
// one, so that an overflow is reported exactly when the rows in order
// overflow. The step with lanes (taken only where no order of the rows can
// overflow) adds a full block in eight lanes, with its own rounding.
TEST(AccumulateStepTest, UngroupedDoubleSumBlockChecksOverflowInRowOrder) {
  using qor::zo::engine::agg::FindBlockFold;
  using qor::zo::engine::agg::FoldBlock;
  using qor::zo::engine::agg::GroupStates;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, double>> rows;  // the others hold 0.0
    std::uint64_t n;
    std::uint64_t absent;  // bit i: row i takes no part
    double sum;
    bool in_range;
  };
  // Multiples of a quarter up to 25 in size add without rounding in any order, so the ordered step
  // and the step with lanes must give the same sum.
  std::vector<std::pair<std::uint64_t, double>> quarters;
  double exact = 0.0;
  for (std::uint64_t i = 0; i < 64; ++i) {
    const double v = static_cast<double>((i * 37) % 101) / 4 * (i % 3 == 0 ? -1 : 1);
    quarters.emplace_back(i, v);
    exact += v;
  }
  std::vector<std::pair<std::uint64_t, double>> alternating;
  // In row order the sum swings between 1e308 and 0 and ends at 0. In eight lanes the even rows 0,
  // 8, 16 and so on share a lane, which would reach infinity at its second row.
  for (std::uint64_t i = 0; i < 64; ++i) alternating.emplace_back(i, i % 2 == 0 ? 1e308 : -1e308);
  std::vector<std::pair<std::uint64_t, double>> large;
  for (std::uint64_t i = 0; i < 64; ++i) large.emplace_back(i, 1e308);
  // The reverse of the alternating rows: in order, rows 0 and 1 already give infinity, and the
  // later negative rows cannot bring it back. In lanes, row 0 meets row 8 and row 1 meets row 9,
  // so the overflow would be hidden.
  const std::vector<std::pair<std::uint64_t, double>> cancelled = {{0, 1e308}, {1, 1e308}, {8, -1e308}, {9, -1e308}};
  // 1.0 and 63 halves of its last bit: each half is lost when added to 1.0
  // in order, but not in the lanes, which add the halves first.
  std::vector<std::pair<std::uint64_t, double>> halves = {{0, 1.0}};
  // The last bit of 1.0 is worth 2^-52, so 2^-53 is a tie that rounds to even, back to 1.0.
  const double half = std::ldexp(1.0, -53);
  for (std::uint64_t i = 1; i < 64; ++i) halves.emplace_back(i, half);
  // Repeats the lane step's arithmetic: row i goes to lane i % 8, then the lanes are added in
  // pairs. The grouping matters, as another one may round differently. For the halves, lane 0
  // stays at 1.0 because it takes that row first, the other seven lanes reach 2^-50 each, and the
  // total is 1.0 + 7 * 2^-50.
  const auto lanes_of = [](const std::vector<std::pair<std::uint64_t, double>>& rows) {
    double lanes[8] = {};
    for (const auto& [row, value] : rows) lanes[row % 8] += value;
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  };
  const Case cases[] = {
      {"exact quarters", quarters, 64, 0, exact, true},
      {"the rows in order overflow, the lanes would cancel", cancelled, 64, 0, inf, false},
      {"the lanes would overflow, the rows in order cancel", alternating, 64, 0, 0.0, true},
      {"both overflow", large, 64, 0, inf, false},
      {"an absent row", cancelled, 64, std::uint64_t{1} << 20, inf, false},
      {"a short block", cancelled, 60, 0, inf, false},
      {"an infinite operand is no overflow", {{3, inf}, {4, 1.0}}, 64, 0, inf, true},
      {"halves of the last bit, lost in order", halves, 64, 0, 1.0, true},
  };
  const Case in_lanes[] = {
      {"exact quarters", quarters, 64, 0, exact, true},
      {"halves of the last bit, kept by the lanes", halves, 64, 0, lanes_of(halves), true},
      {"a short block: in order", halves, 60, 0, 1.0, true},
  };
  // The two lookups differ only in the last argument, which asks for the step with lanes.
  const auto step = FindBlockFold(qor::zo::engine::agg_type::kSum, qor::zo::engine::type_code::kDouble, true, false);
  const auto lanes =
      FindBlockFold(qor::zo::engine::agg_type::kSum, qor::zo::engine::type_code::kDouble, true, false, true);
  ASSERT_NE(step, nullptr);
  ASSERT_NE(lanes, nullptr);
  // Keeps the halves case meaningful: if the lanes also gave 1.0, it could not tell the two steps
  // apart.
  ASSERT_NE(lanes_of(halves), 1.0);
  // Folds one block into a single group that starts at a non-null 0.0. The block only points into
  // words, so the vector has to live until the fold returns.
  const auto run = [](qor::zo::engine::agg::BlockFoldFn fold, const Case& c) {
    std::vector<std::uint64_t> words(64, W(0.0));
    for (const auto& [row, value] : c.rows) words[row] = W(value);
    GroupStates states;
    states.values_.assign(1, W(0.0));
    states.nulls_.resize(1);
    FoldBlock block;
    block.words = words.data();
    block.n = c.n;
    // One bit per row taking part. A full block needs its own branch, because shifting a 64-bit
    // value by 64 is undefined. For n = 60 the low 60 bits are set, so rows 60 to 63 take no part
    // even where words holds a value for them.
    block.present = (c.n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << c.n) - 1) & ~c.absent;
    EXPECT_EQ(fold(block, states), c.in_range) << c.what;
    EXPECT_EQ(std::bit_cast<double>(states.values_[0]), c.sum) << c.what;
  };
  for (const Case& c : cases) run(step, c);
  for (const Case& c : in_lanes) run(lanes, c);
}

// A block of per-node-id counts: the Sum adds the block's products exactly,
// in range only where every order of the block's rows stays in range from
// the group's sum (the counts keep no row order: products beyond int64 that
// cancel in the total are an overflow when some order passes the range);
// out of range the word and the null bit stay unchanged; an absent id
// counts 0 whatever its word; the Count adds the counts.
TEST(AccumulateStepTest, CountBlocksAddTheirProductsExactly) {
  using qor::zo::engine::agg::CountBlock;
  using qor::zo::engine::agg::FindCountFold;
  using qor::zo::engine::agg::GroupStates;
  struct Case {
    const char* what;
    std::vector<std::int64_t> words;
    std::vector<std::uint32_t> counts;  // 0: the id is absent
    std::int64_t start;                 // the group's sum before the block; kMin64: none yet (null)
    std::int64_t sum;
    bool in_range;
  };
  // The total alone does not decide; all positive or all negative products may come first. In the
  // second case 10 + 2 * kMax64 leaves the range although the total would be 15, so the sum stays
  // 10. In the fourth, -1 - 5 + (kMin64 + 3) falls 3 below the minimum. From 0, one kMax64 and one
  // kMin64 + 1 reach no further than the ends and pass.
  const Case cases[] = {
      {"plain products", {3, -5, 7}, {2, 1, 4}, kMin64, 29, true},
      {"products beyond int64 that cancel in the total", {kMax64, kMin64 + 1, 5}, {2, 2, 1}, 10, 10, false},
      {"products at both ends of the range, from 0", {kMax64, kMin64 + 1}, {1, 1}, 0, 0, true},
      {"negative products beyond the range from the sum", {-5, kMin64 + 3, 9}, {1, 1, 1}, -1, -1, false},
      {"an absent id's word is not read", {4, kMax64, 6}, {1, 0, 1}, kMin64, 10, true},
      {"a total beyond int64", {kMax64, 1}, {2, 1}, kMin64, kMin64, false},
      {"the group's sum and the total beyond int64", {kMax64 / 2, 2}, {1, 1}, kMax64 / 2 + 1, kMax64 / 2 + 1, false},
  };
  const auto sum = FindCountFold(qor::zo::engine::agg_type::kSum, qor::zo::engine::type_code::kInt64, false);
  const auto count = FindCountFold(qor::zo::engine::agg_type::kCount, qor::zo::engine::type_code::kInt64, false);
  ASSERT_NE(sum, nullptr);
  ASSERT_NE(count, nullptr);
  for (const Case& c : cases) {
    std::vector<std::uint64_t> words;
    std::uint64_t present = 0;
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      words.push_back(W(c.words[i]));
      // The present bits must agree with the counts: a count of 0 leaves the bit clear, and that
      // id's word is then ignored, even when it is kMax64.
      if (c.counts[i] != 0) present |= std::uint64_t{1} << i;
      rows += c.counts[i];
    }
    const CountBlock block{words.data(), c.counts.data(), present, 1, c.words.size()};
    GroupStates states;
    // Two groups, with the block aimed at group 1, so that a write to the wrong group shows up in
    // group 0.
    states.values_.assign(2, 0);
    states.nulls_.resize(2);
    // kMin64 stands for a group without a sum, so no case can use it as a real starting sum.
    if (c.start == kMin64) {
      states.nulls_.set(1);
    } else {
      states.values_[1] = W(c.start);
    }
    EXPECT_EQ(sum(block, states), c.in_range) << c.what;
    // A null group becomes non-null only when the block is accepted. After a refusal it is still
    // null, and its word is then not compared with the expected sum.
    const bool still_null = c.start == kMin64 && !c.in_range;
    EXPECT_EQ(states.nulls_.test(1), still_null) << c.what;
    if (!still_null) {
      EXPECT_EQ(static_cast<std::int64_t>(states.values_[1]), c.sum) << c.what;
    }
    EXPECT_EQ(states.values_[0], 0u) << c.what;

    // The count starts at 5 to show that the fold adds to the group: the plain case has 2 + 1 + 4
    // = 7 rows and gives 12. It must also succeed for the blocks whose sum is out of range.
    GroupStates counted;
    counted.values_.assign(2, 5);
    counted.nulls_.resize(2);
    EXPECT_TRUE(count(block, counted)) << c.what;
    EXPECT_EQ(counted.values_[1], 5 + rows) << c.what;
  }
}

// 3037000499 is the largest integer whose square fits into 64 signed bits; the square of
// 3037000500 is already too large. Either the square itself or its addition to the slot can fail,
// and both leave the slot unchanged: 9223372036854775806 takes one more 1 and refuses the next.
TEST(AccumulateStepTest, SumOfSquaresEdges) {
  std::uint64_t slot = 0;
  EXPECT_TRUE((Step<Sumsq, std::int64_t>::Accumulate(W(std::int64_t{3037000499}), slot, true)));
  EXPECT_EQ(slot, 9223372030926249001u);
  for (std::int64_t v : {std::int64_t{3037000500}, std::int64_t{-3037000500}, kMin64}) {
    slot = 0;
    EXPECT_FALSE((Step<Sumsq, std::int64_t>::Accumulate(W(v), slot, true))) << v;
    EXPECT_EQ(slot, 0u);
  }
  slot = W(std::int64_t{9223372036854775806});
  EXPECT_TRUE((Step<Sumsq, std::int64_t>::Accumulate(W(std::int64_t{-1}), slot, false)));
  EXPECT_EQ(slot, W(kMax64));
  EXPECT_FALSE((Step<Sumsq, std::int64_t>::Accumulate(W(std::int64_t{1}), slot, false)));
  EXPECT_EQ(slot, W(kMax64));

  // Unlike the integers, a double stores its result even when the step returns false: 1e200
  // squared leaves infinity. Underflow is reported as well, as 1e-200 squared becomes 0.0.
  const struct {
    double value, result;
    bool ok;
  } doubles[] = {{3.0, 9.0, true}, {-0.0, 0.0, true}, {1e200, std::numeric_limits<double>::infinity(), false},
                 {1e-200, 0.0, false}};
  for (const auto& c : doubles) {
    slot = W(0.0);
    EXPECT_EQ((Step<Sumsq, double>::Accumulate(W(c.value), slot, true)), c.ok) << c.value;
    EXPECT_EQ(slot, W(c.result)) << c.value;
  }
}

// The result is read through decimals_[0], the accumulator the states own, while the step is only
// given the group's word. The squares 2.25, 4 and 0 add up to 6.25 although the null argument is
// true on each call, so for this type the argument must not restart the sum. The plain sum gives
// 1.5 - 2 + 0 = -0.5.
TEST(AccumulateStepTest, DecimalSumsAddIntoTheGroupsOwnAccumulator) {
  GroupStates states;
  qor::zo::engine::agg::AppendAggResult(5, 3, false, 0, 1, states);
  const Decimal a = Decimal::FromString("1.5");
  const Decimal b = Decimal::FromString("-2");
  const Decimal zero(std::int64_t{0});
  for (const Decimal* d : {&a, &b, &zero}) {
    EXPECT_TRUE((Step<Sumsq, Decimal>::Accumulate(reinterpret_cast<std::uintptr_t>(d), states.values_[0], true)));
  }
  EXPECT_TRUE(*states.decimals_[0].get() == Decimal::FromString("6.25"));
  EXPECT_TRUE(a == Decimal::FromString("1.5")) << "the row's value is only read";

  GroupStates sums;
  qor::zo::engine::agg::AppendAggResult(0, 3, true, 0, 1, sums);
  for (const Decimal* d : {&a, &b, &zero}) {
    EXPECT_TRUE((Step<Sum, Decimal>::Accumulate(reinterpret_cast<std::uintptr_t>(d), sums.values_[0], false)));
  }
  EXPECT_TRUE(*sums.decimals_[0].get() == Decimal::FromString("-0.5"));
}

// A later value wins only if it is strictly larger or smaller. Comparisons with NaN are false, so
// a NaN that comes first stays and one that comes later is ignored; in the same way, whichever
// zero came first stays.
TEST(AccumulateStepTest, DoubleExtremesKeepTheFirstOfTiesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // {first, second, max, min}: sign bits tell -0.0 from +0.0.
  const double cases[][4] = {{nan, 3.0, nan, nan}, {3.0, nan, 3.0, 3.0}, {-0.0, 0.0, -0.0, -0.0},
                             {0.0, -0.0, 0.0, 0.0}, {1.0, inf, inf, 1.0}, {1.0, -inf, 1.0, -inf}};
  for (const auto& c : cases) {
    std::uint64_t max = 0;
    std::uint64_t min = 0;
    EXPECT_TRUE((Step<Max, double>::Accumulate(W(c[0]), max, true)));
    EXPECT_TRUE((Step<Max, double>::Accumulate(W(c[1]), max, false)));
    EXPECT_TRUE((Step<Min, double>::Accumulate(W(c[0]), min, true)));
    EXPECT_TRUE((Step<Min, double>::Accumulate(W(c[1]), min, false)));
    EXPECT_EQ(max, W(c[2])) << c[0] << ", " << c[1];
    EXPECT_EQ(min, W(c[3])) << c[0] << ", " << c[1];
  }
  // A new group's zero word never takes part: -5 and -9 give -5.
  std::uint64_t slot = 0;
  Step<Max, std::int64_t>::Accumulate(W(std::int64_t{-5}), slot, true);
  Step<Max, std::int64_t>::Accumulate(W(std::int64_t{-9}), slot, false);
  EXPECT_EQ(static_cast<std::int64_t>(slot), -5);
}

// The state holds the address of the winning string, so comparing words shows which object was
// kept: ab and ab2 are equal, and the first must stay. The byte 0xC3 is 195 unsigned and orders
// after z, which is 122; as a signed char it would be negative and order before it.
TEST(AccumulateStepTest, StringsOrderByUnsignedBytesAndKeepTheFirstOfEqualValues) {
  const String ab("ab"), abc("abc"), b("b"), empty(""), high("\xC3\xA9"), z("z"), ab2("ab");
  const auto word = [](const String& s) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s)); };
  // {first, second, max, min}
  const String* cases[][4] = {{&ab, &abc, &abc, &ab}, {&b, &abc, &b, &abc}, {&z, &high, &high, &z},
                              {&empty, &z, &z, &empty}, {&ab, &ab2, &ab, &ab}};
  for (const auto& c : cases) {
    std::uint64_t max = 0;
    std::uint64_t min = 0;
    for (int i = 0; i < 2; ++i) {
      Step<Max, String>::Accumulate(word(*c[i]), max, i == 0);
      Step<Min, String>::Accumulate(word(*c[i]), min, i == 0);
    }
    EXPECT_EQ(max, word(*c[2])) << *c[0] << " " << *c[1];
    EXPECT_EQ(min, word(*c[3])) << *c[0] << " " << *c[1];
  }
}

TEST(AccumulateStepTest, TemporalAndDecimalExtremes) {
  const Decimal d15 = Decimal::FromString("1.5"), d1 = Decimal::FromString("1"), dm2 = Decimal::FromString("-2"),
                dm10 = Decimal::FromString("-10");
  const auto dw = [](const Decimal& d) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&d)); };
  std::uint64_t max = 0, min = 0;
  // The null argument is true for both values, yet the second must still be compared with the
  // first: storing it blindly would leave 1 as the maximum. A zero word marks the empty slot here,
  // so both slots are set back to 0 before the next pair.
  for (const Decimal* d : {&d15, &d1}) {
    Step<Max, Decimal>::Accumulate(dw(*d), max, true);
    Step<Min, Decimal>::Accumulate(dw(*d), min, true);
  }
  EXPECT_EQ(max, dw(d15));
  EXPECT_EQ(min, dw(d1));
  max = min = 0;
  for (const Decimal* d : {&dm2, &dm10}) {
    Step<Max, Decimal>::Accumulate(dw(*d), max, true);
    Step<Min, Decimal>::Accumulate(dw(*d), min, true);
  }
  EXPECT_EQ(max, dw(dm2));
  EXPECT_EQ(min, dw(dm10));

  // A date's word is its packed value in the low 32 bits. The mask removes the upper bits that
  // sign extension would set for a negative value.
  const auto date = [](int y, int m, int d) { return static_cast<std::uint64_t>(Date(y, m, d).GetValue()) & 0xFFFFFFFFu; };
  std::uint64_t slot = 0;
  Step<Min, Date>::Accumulate(date(1, 1, 1), slot, true);
  Step<Min, Date>::Accumulate(date(-1, 12, 31), slot, false);
  EXPECT_EQ(slot, date(-1, 12, 31)) << "a negative year orders first";
  slot = 0;
  Step<Max, Date>::Accumulate(date(2020, 1, 31), slot, true);
  Step<Max, Date>::Accumulate(date(2020, 2, 1), slot, false);
  EXPECT_EQ(slot, date(2020, 2, 1));

  const auto ts = [](const Timestamp& t) { return static_cast<std::uint64_t>(t.GetValue()); };
  // One microsecond apart across midnight: the much larger time of day on the first date must not
  // outweigh the later day.
  const Timestamp late_day(2020, 1, 1, 23, 59, 59, 999999), next_day(2020, 1, 2, 0, 0, 0, 0);
  slot = 0;
  Step<Max, Timestamp>::Accumulate(ts(late_day), slot, true);
  Step<Max, Timestamp>::Accumulate(ts(next_day), slot, false);
  EXPECT_EQ(slot, ts(next_day));
  slot = 0;
  Step<Min, Interval>::Accumulate(W(Interval(-1, 0, 0, 0, 0, 1).GetValue()), slot, true);
  Step<Min, Interval>::Accumulate(W(Interval(-2, 0, 0, 0, 0, 1).GetValue()), slot, false);
  EXPECT_EQ(static_cast<std::int64_t>(slot), Interval(-2, 0, 0, 0, 0, 1).GetValue());
}

// --- frame ------------------------------------------------------------------

std::string TrailOf(const std::function<void()>& body, std::uint32_t* code) {
  // The scope is opened before the body runs and lasts until the trail has been read. The code is
  // written only when an exception is caught, so callers set it to 0 first.
  qor::zo::StackContextInit scope;
  try {
    body();
  } catch (const qor::zo::Exception& e) {
    *code = static_cast<std::uint32_t>(e.GetErrorCode());
    return e.GetStackTrace();
  }
  return "no error";
}

TEST(AccumulateFrameTest, UndefinedSumRaisesAtTheFirstRowWithAValue) {
  // Rows 0 to 63 are null; row 64 holds a value.
  std::vector<std::optional<Date>> values(66);
  values[64] = Date(2020, 1, 1);
  const auto table = MakeTable({MakeColumn<Date>(values)});
  const std::vector<std::uint64_t> groups(66, 0);
  // Kind 0 is the plain sum, which reaches the undefined step. Under the other kinds the same
  // column folds without an error, even though row 64 has a value.
  for (std::uint8_t kind : {0, 2, 3, 7}) {
    const AggregationParam param(0, 0, kind, 4);
    GroupStates states = NewStates(*table, param, 1);
    std::uint32_t code = 0;
    const std::vector<std::uint64_t> nulls_only = Iota(64);
    // Null rows alone do not raise, so a date column without values can be summed. The states go
    // on to the next fold, which starts again at row 0 and fails at row 64.
    EXPECT_EQ(TrailOf([&] { Fold(*table, param, nulls_only, std::vector<std::uint64_t>(64, 0), states); }, &code),
              "no error");
    const std::string trail = TrailOf([&] { Fold(*table, param, Iota(66), groups, states); }, &code);
    if (kind != 0) {
      EXPECT_EQ(trail, "no error") << "DISTINCT and other kinds do not reach the step";
      continue;
    }
    EXPECT_EQ(code, 0x9005FFFFu);
    // The trail runs from the innermost function outwards and is compared as exact text, so
    // renaming a function, namespace or template argument along this path changes the expectation.
    EXPECT_EQ(trail,
              "@qor::zo::engine::agg::AccumulationTraits<qor::zo::engine::Sum, qor::zo::Date, "
              "std::integral_constant<bool, 0>>::Accumulate"
              "@qor::zo::engine::agg::AccumulateVisitor<qor::zo::engine::NormalRelation, "
              "qor::zo::engine::agg::AccumulationTraits<qor::zo::engine::Sum, qor::zo::Date, "
              "std::integral_constant<bool, 0>>>::Execute"
              "@qor::zo::engine::agg::AccumulateVisitor<qor::zo::engine::NormalRelation, "
              "qor::zo::engine::agg::AccumulationTraits<qor::zo::engine::Sum, qor::zo::Date, "
              "std::integral_constant<bool, 0>>>::operator()");
  }
}

TEST(AccumulateFrameTest, OverflowSetsTheFlagAndTheRowsGoOn) {
  const auto table = MakeTable({MakeColumn<std::int64_t>({kMax64, 1, 5, std::nullopt})});
  const AggregationParam param(0, 0, 0, 1);
  GroupStates states = NewStates(*table, param, 2);
  // Rows 0 and 1 overflow group 0, which keeps kMax64 and sets the flag for the whole record. The
  // fold does not stop there: group 1 still takes 5 from row 2, and its null row 3 adds nothing.
  Fold(*table, param, Iota(4), {0, 0, 1, 1}, states);
  EXPECT_TRUE(states.overflow_);
  EXPECT_EQ(static_cast<std::int64_t>(states.values_[0]), kMax64);
  EXPECT_EQ(states.values_[1], 5u) << "a later group is still folded";
  EXPECT_FALSE(states.nulls_.test(0));
  EXPECT_FALSE(states.nulls_.test(1));
}

TEST(AccumulateFrameTest, DistinctCollectsKeysOfRowsWithValues) {
  const auto table = MakeTable({MakeColumn<String>({String("a"), String("a"), std::nullopt, String("ab"),
                                                    std::nullopt, String("a")})});
  const Dictionary& dictionary = *table->GetColumn(0)->GetDictionary();
  // Under DISTINCT the function makes no difference while rows are folded: each one gathers the
  // same keys and has no value words.
  for (std::uint8_t f : {0, 1, 2, 4, 5}) {
    const AggregationParam param(0, f, 2, 0);
    GroupStates states = NewStates(*table, param, 3);
    Fold(*table, param, Iota(6), {0, 0, 0, 1, 2, 1}, states);
    EXPECT_TRUE(states.values_.empty());
    EXPECT_FALSE(states.overflow_);
    // The key of a string is the address of its dictionary entry. Rows with equal text share that
    // entry, so the two rows of "a" in group 0 give one key, while "a" in group 1 is entered there
    // separately.
    const auto key = [&](const char* s) {
      return static_cast<std::uint64_t>(
          reinterpret_cast<std::uintptr_t>(dictionary.ValueAt<String>(dictionary.Find(String(s)))));
    };
    EXPECT_EQ(KeySet(states.distinct_sets_[0]),
              std::set<std::uint64_t>{key("a")});
    EXPECT_EQ(KeySet(states.distinct_sets_[1]),
              (std::set<std::uint64_t>{key("a"), key("ab")}));
    EXPECT_TRUE(states.distinct_sets_[2].empty());
  }
  // Dates are keyed by their packed value, zero-extended.
  const Date early(-5, 1, 1);
  const auto dates = MakeTable({MakeColumn<Date>({early})});
  const AggregationParam param(0, 1, 2, 4);
  GroupStates states = NewStates(*dates, param, 1);
  Fold(*dates, param, {0}, {0}, states);
  EXPECT_EQ(*states.distinct_sets_[0].begin(), static_cast<std::uint32_t>(early.GetValue()));
}

TEST(AccumulateFrameTest, KindsAboveDistinctChangeNothing) {
  const auto table = MakeTable({MakeColumn<std::int64_t>({1, 2, std::nullopt})});
  for (std::uint8_t f : {0, 1, 2, 3, 4, 5}) {
    const AggregationParam param(0, f, 4, 1);
    GroupStates states;
    // The record is built with value words so that a stray write by the fold would have somewhere
    // to land and be seen; it is compared with the copy taken before.
    qor::zo::engine::agg::AppendAggResult(f, 1, false, 0, 1, states);  // a record as if plain
    const auto before = states.values_;
    Fold(*table, param, Iota(3), {0, 0, 0}, states);
    EXPECT_EQ(states.values_, before);
  }
}

TEST(AccumulateFrameTest, FirstKeepsTheFirstValueOfEachGroup) {
  const auto table =
      MakeTable({MakeColumn<String>({std::nullopt, String("b"), String("a"), std::nullopt, String("c")})});
  for (std::uint8_t kind : {0, 1}) {
    const AggregationParam param(0, 4, kind, 0);
    GroupStates states = NewStates(*table, param, 3);
    // Group 0 sees null, "b", "a": the null row is passed over and "b" stays, although "a" is
    // smaller. Kind 1 changes nothing here, since it lets null rows take part only in a count.
    Fold(*table, param, Iota(5), {0, 0, 0, 1, 2}, states);
    // Must stop the test on failure, as the next line follows the word as a pointer.
    ASSERT_NE(states.values_[0], 0u);
    EXPECT_EQ(StateValue<String>(states.values_[0]), "b");
    EXPECT_FALSE(states.nulls_.test(0));
    EXPECT_TRUE(states.nulls_.test(1)) << "a group of null rows has no first value, kind " << int{kind};
    EXPECT_EQ(states.values_[1], 0u);
    EXPECT_EQ(StateValue<String>(states.values_[2]), "c");
  }
}

TEST(AccumulateFrameTest, CountUnderEveryRowCountsNullRowsToo) {
  const auto table = MakeTable({MakeColumn<double>({std::nullopt, 1.0, std::nullopt, std::nullopt})});
  const struct {
    std::uint8_t kind;
    std::uint64_t g0, g1;
  } cases[] = {{0, 1, 0}, {1, 2, 2}};
  // Group 0 has one null row and one value, group 1 two null rows. Kind 0 therefore counts 1 and
  // 0, kind 1 counts 2 and 2.
  for (const auto& c : cases) {
    const AggregationParam param(0, 1, c.kind, 2);
    GroupStates states = NewStates(*table, param, 2);
    Fold(*table, param, Iota(4), {0, 0, 1, 1}, states);
    EXPECT_EQ(states.values_[0], c.g0);
    EXPECT_EQ(states.values_[1], c.g1);
    EXPECT_FALSE(states.nulls_.test(1)) << "a count is never null";
  }
  // Other functions skip null rows under kind 1: MAX(-5, NULL) is -5.
  const auto ints = MakeTable({MakeColumn<std::int64_t>({-5, std::nullopt})});
  const AggregationParam max(0, 2, 1, 1);
  GroupStates states = NewStates(*ints, max, 1);
  Fold(*ints, max, Iota(2), {0, 0}, states);
  EXPECT_EQ(static_cast<std::int64_t>(states.values_[0]), -5);
}

TEST(AccumulateFrameTest, WithinGroupAddsCountsPerValue) {
  // Column 0: the argument; column 1: the count of each row.
  const auto table =
      MakeTable({MakeColumn<std::int64_t>({7, 7, 7, 9, std::nullopt, 7}, 2),
                 MakeColumn<std::int64_t>({2, 5, 1, 0, 4, 3}, 8)});
  for (std::uint8_t f : {6, 7, 8}) {
    AggregationParam param(0, f, 3, 1);
    // The count column is not among the constructor's arguments used here and has to be set before
    // the fold.
    param.count_column = 1;
    GroupStates states = NewStates(*table, param, 2);
    Fold(*table, param, Iota(6), {0, 0, 0, 0, 0, 1}, states);
    // In group 0 the value 7 gathers 2 + 5 + 1 = 8. The value 9 keeps an entry although its count
    // is 0, and the null argument is left out together with its count of 4. Group 1 has its own
    // map with 7 counted 3 times.
    EXPECT_EQ(states.within_group_maps_[0], (qor::zo::engine::agg::WithinGroupMap{{7, 8}, {9, 0}}));
    EXPECT_EQ(states.within_group_maps_[1], (qor::zo::engine::agg::WithinGroupMap{{7, 3}}));
  }
  // A count column that is not a column of 64-bit integers is refused.
  for (std::uint16_t bad : {0, 2}) {
    const auto strings = MakeTable({MakeColumn<std::int64_t>({7}), MakeColumn<String>({String("x")})});
    AggregationParam param(0, 6, 3, 1);
    // The table has two columns: index 1 exists but holds strings, and index 2 lies past the end.
    // Both must be refused with the same error.
    param.count_column = bad == 0 ? 1 : 2;
    GroupStates states = NewStates(*strings, param, 1);
    std::uint32_t code = 0;
    const std::string trail = TrailOf([&] { Fold(*strings, param, {0}, {0}, states); }, &code);
    EXPECT_EQ(code, 0x9005FFFFu);
    // Only operator() is in the trail, with no Execute: the count column is refused before any row
    // is folded, which is also why the map is still empty.
    EXPECT_EQ(trail,
              "@qor::zo::engine::agg::AccumulateVisitor<qor::zo::engine::NormalRelation, "
              "qor::zo::engine::agg::AccumulationTraits<qor::zo::engine::Mode, __int64, "
              "std::integral_constant<bool, 1>>>::operator()");
    EXPECT_TRUE(states.within_group_maps_[0].empty());
  }
  // Outside kind 3 the record holds no maps, and nothing is written.
  AggregationParam plain(0, 6, 0, 1);
  plain.count_column = 1;
  GroupStates states = NewStates(*table, plain, 2);
  Fold(*table, plain, Iota(6), {0, 0, 0, 0, 0, 1}, states);
  EXPECT_TRUE(states.within_group_maps_.empty());
  EXPECT_TRUE(states.nulls_.test(0));
}

TEST(AccumulateFrameTest, OutOfRangeSelectorsRunNothing) {
  const auto table = MakeTable({MakeColumn<std::int64_t>({1})});
  const AggregationParam param(0, 1, 0, 1);
  GroupStates states = NewStates(*table, param, 1);
  const Column* column = table->GetColumn(0);
  // The record is filled by hand and dispatched directly, so that the selectors can take values
  // outside their ranges. It holds plain pointers to locals of this test, all of which must
  // outlive the calls.
  qor::zo::engine::agg::AccumulateRecord<NormalRelation> record;
  record.num_rows_ = 1;
  const std::uint64_t zero = 0;
  record.group_ids_ = &zero;
  record.row_ids_ = &zero;
  record.param_ = &param;
  record.relation_ = table.get();
  record.states_ = &states;
  record.column_ = &column;
  record.dictionary_ = column->GetDictionary().get();
  // Each tuple breaks one selector and leaves the other two valid: the function, the type code,
  // then the compress mode, whose valid values are 0 to 3. The exception must come before any row
  // runs, so the count is still 0 at the end.
  for (auto [f, code, mode] : {std::tuple{9, 1, 0}, std::tuple{1, 10, 0}, std::tuple{1, 1, 4}}) {
    record.compress_mode_ = mode;
    EXPECT_THROW(qor::zo::engine::agg::DispatchAccumulate(record, static_cast<std::uint8_t>(f), code, true),
                 qor::zo::Exception);
  }
  EXPECT_EQ(states.values_[0], 0u);
}

}  // namespace
}  // namespace agg_test
