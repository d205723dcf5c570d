// Decimal and double sums through integer forms of their values: the
// double form itself (a double dictionary's lowest bit and largest
// magnitude, kept with the dictionary until a key is added or the
// dictionary cleared; the Decimal form is tested with the storage), and the
// aggregation's sums and counts over them against the general road and
// against an exact model, grouped and not, on one worker and on eight,
// through visible-row bitmaps, with null rows and values no row holds, and
// over a canceled context. Tables the forms cannot serve (48-digit values,
// exponents far apart, a scale beyond 18 digits, a total that could leave
// int64; doubles too far apart for 128 bits, infinities) are left to the
// general road, as are doubles that any order adds exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/double_sum_form.h"
#include "engine/agg/integer_sums.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/agg/integer_sums_test_util.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Decimal;
using namespace integer_sums_test;  // the road's shared keys, row sets and runs

Decimal D(const std::string& text) { return Decimal::FromString(text.c_str()); }

// --- the aggregation ------------------------------------------------------------

// A table of rows: a group key (3 distinct, nulls among them), a Decimal
// value (nullopt: null) and dictionary values no row holds.
struct Table {
  const char* name;
  std::uint64_t rows;
  // Must depend on the row number alone: Stored calls it to fill the column and ModelRows calls it
  // again to total the same rows.
  std::function<std::optional<std::string>(std::uint64_t)> value;
  std::vector<std::string> unused;
  // One answer for the whole table: the test expects it under every bitmap, grouped or not.
  bool served;  // the integer form serves its sums
};

// Columns 0 the keys, 1 the values.
std::shared_ptr<NormalRelation> Stored(const Table& t, std::unique_ptr<BaseDynamicBitmap> visible) {
  std::vector<std::optional<std::int64_t>> keys;
  std::vector<std::optional<Decimal>> values;
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    keys.push_back(KeyOf(r));
    const auto v = t.value(r);
    values.push_back(v ? std::optional<Decimal>(D(*v)) : std::nullopt);
  }
  std::vector<Decimal> unused;
  for (const std::string& u : t.unused) unused.push_back(D(u));
  NormalRelation::Columns columns;
  columns.push_back(agg_test::MakeColumn<std::int64_t>(keys));
  // The unused values enter the dictionary without a row, so they can influence a form built from
  // the dictionary but must not show in a sum or count.
  columns.push_back(agg_test::MakeColumn<Decimal>(values, 1, unused));
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), std::move(visible));
}

// A decimal text as an integer at scale 18 (the model's exact rational
// for the tables served; others are never modelled).
__int128 Scaled(const std::string& text) {
  // Expects a non-empty text of digits with an optional leading minus and one point, at most 18
  // digits after it. An exponent such as 1e40 would be read as digits, which is why only served
  // tables are modelled.
  const bool negative = text[0] == '-';
  __int128 whole = 0;
  // Stays at -1 until the point is met, so digits of the whole part are not counted as fraction
  // digits.
  int fraction = -1;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      fraction = 0;
      continue;
    }
    whole = whole * 10 + (text[i] - '0');
    if (fraction >= 0) ++fraction;
  }
  // Pads to 18 fraction digits. For "-2.5" the loop above leaves 25 with one fraction digit; 17
  // more factors of ten give 2500000000000000000, negated at the end.
  for (int f = std::max(fraction, 0); f < 18; ++f) whole *= 10;
  return negative ? -whole : whole;
}

// The exact rows of each group (key -1: the null group, -2: no group):
// sum at scale 18, value count and row count.
struct Model {
  __int128 sum = 0;
  std::int64_t values = 0;
  std::int64_t rows = 0;
};

// The order matters: ModelRows writes its fields as sum, count of non-null values, count of rows,
// so a change to this list needs the same change there.
const AggregationParams kSumAndCounts{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDecimal),
                                      AggregationParam(1, agg_type::kCount, agg_kind::kPlain, type_code::kDecimal),
                                      AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, type_code::kInt64)};

// The other Decimal tests take the first table by position, so it must stay one that the integer
// form serves. Two entries sit on either side of the int64 limit. 307445734561825860.2 is
// 3074457345618258602 tenths, and three of those make 9223372036854775806, one below the maximum.
// 92233720368547758.07 is exactly the maximum in hundredths, so four rows could pass it; the table
// must be refused even though its alternating signs cancel.
const std::vector<Table>& Tables() {
  static const std::vector<Table> tables = {
      {"cents of both signs", 3000,
       [](std::uint64_t r) { return std::to_string(static_cast<std::int64_t>(r * 37 % 4001) - 2000) + ".25"; },
       {"-99999.99"}, true},
      {"one scale with null rows and unused values", 700,
       [](std::uint64_t r) -> std::optional<std::string> {
         if (r % 7 == 3) return std::nullopt;
         // Sign, whole part and last digit all follow the row: row 25 gives "-25.5" and row 12
         // gives "12.2".
         return (r % 2 ? "-" : "") + std::to_string(r) + "." + std::to_string(r % 10);
       },
       {"0.5", "1234.5"}, true},
      {"mixed scales", 900,
       [](std::uint64_t r) -> std::optional<std::string> {
         // Brought to the seven fraction digits of 0.0000001, the largest text, 123456.125,
         // becomes 1234561250000, so 900 such rows stay far inside int64.
         const char* texts[] = {"1", "0.001", "-2.5", "123456.125", "0.0000001"};
         return std::string(texts[r % 5]);
       },
       {}, true},
      {"only nulls", 200, [](std::uint64_t) -> std::optional<std::string> { return std::nullopt; }, {"3.5"}, true},
      {"the int64 edge over few rows", 3,
       [](std::uint64_t r) { return std::string(r == 1 ? "-" : "") + "307445734561825860.2"; }, {}, true},
      {"exponents far apart", 400,
       [](std::uint64_t r) { return std::string(r % 4 == 0 ? "1e40" : r % 4 == 1 ? "1e-40" : r % 4 == 2 ? "-1e40" : "0.1"); },
       {}, false},
      {"48-digit values beside halves", 400,
       [](std::uint64_t r) {
         // A single long value in row 0 is enough to have the whole table refused, whatever the
         // other 399 rows hold.
         return std::string(r == 0 ? "123456789012345678901234567890123456789012345678" : "0.5");
       },
       {}, false},
      {"a total that could leave int64", 4,
       [](std::uint64_t r) { return std::string(r % 2 ? "-" : "") + "92233720368547758.07"; }, {}, false},
  };
  return tables;
}

// The model's result rows, sorted: the shown rows' exact sums and counts.
std::vector<std::string> ModelRows(const Table& t, const BaseDynamicBitmap* visible, bool grouped) {
  std::vector<std::pair<std::int64_t, Model>> groups;  // in first-row order
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    // A bitmap may be shorter than the table: rows at or past its size count as hidden, and the
    // size is tested first so that no bit beyond the end is read.
    if (visible != nullptr && !(r < visible->size() && visible->test(r))) continue;
    // -2 stands for the one ungrouped total and -1 for the null key, which works as long as KeyOf
    // yields neither as a real key.
    const std::int64_t key = !grouped ? -2 : KeyOf(r) ? *KeyOf(r) : -1;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    // Takes the iterator that insert returns, because growing the vector invalidates the one found
    // before.
    if (it == groups.end()) it = groups.insert(groups.end(), {key, Model{}});
    // Counted before the null test, since the every-row count includes rows whose value is null.
    ++it->second.rows;
    if (const auto v = t.value(r)) {
      it->second.sum += Scaled(*v);
      ++it->second.values;
    }
  }
  // An ungrouped aggregation over no visible row still gives one row, "NULL|0|0|", whereas a
  // grouped one gives none.
  if (!grouped && groups.empty()) groups.push_back({-2, Model{}});
  std::vector<std::string> rows;
  for (const auto& [key, m] : groups) {
    std::string row = !grouped ? "" : key == -1 ? "NULL|" : std::to_string(key) + "|";
    // A group whose values are all null sums to NULL, not zero. Other sums go through Object and
    // Text so that the model's wording of a Decimal matches that of the results.
    row += m.values == 0 ? "NULL" : Text([&] {
      Object o;
      o.SetDecimal(FromIntegerForm(m.sum, 18));
      return o;
    }());
    row += "|" + std::to_string(m.values) + "|" + std::to_string(m.rows) + "|";
    rows.push_back(row);
  }
  // Sorting drops the group order, so the model checks contents; the order is checked by comparing
  // the two roads unsorted.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Three checks per table, bitmap and grouping: whether the integer road takes the work, whether it
// gives the general road's rows and errors, and, where it serves, whether both equal a total
// computed without either road.
TEST(DecimalSums, EqualTheGeneralRoadAndTheExactTotal) {
  int served = 0;
  for (const Table& t : Tables()) {
    for (const auto& [shown, bitmap] : Bitmaps()) {
      const auto table = Stored(t, bitmap(t.rows));
      const BaseDynamicBitmap* visible = table->GetResultBitmap().get();
      for (const bool grouped : {false, true}) {
        const std::string where = std::string(t.name) + ", " + shown + (grouped ? ", grouped" : "");
        SCOPED_TRACE(where);
        // Without this check a table that the integer road stopped serving would still pass,
        // because both runs would then take the general road and agree.
        ASSERT_EQ(Served(*table, grouped, kSumAndCounts), t.served);
        served += t.served;
        // Gathered by node id, then read from the row-order copy of the
        // values (made by the first run, read by the others).
        for (const bool copies : {false, true}) {
          std::optional<ScopedRowOrderEverywhere> everywhere;
          // The guard lives in an optional so that it covers both thread counts of this pass and
          // ends with it.
          if (copies) everywhere.emplace();
          for (const std::uint32_t threads : {1u, 8u}) {
            const Outcome fast = RunSums(*table, grouped, kSumAndCounts, threads, true);
            const Outcome general = RunSums(*table, grouped, kSumAndCounts, threads, false);
            ASSERT_EQ(fast.error, general.error);
            // Compared unsorted on purpose: the group order is part of what the two roads must
            // share.
            EXPECT_EQ(fast.rows, general.rows) << threads << " threads: the same groups in the same order";
            if (t.served) {
              EXPECT_EQ(Sorted(fast.rows), ModelRows(t, visible, grouped))
                  << threads << " threads" << (copies ? ", row-order copies" : "");
            }
          }
        }
      }
    }
  }
  // Guards against a table list in which nothing is served, where the comparison with the model
  // would be skipped throughout.
  EXPECT_GT(served, 0);
}

TEST(DecimalSums, OtherAggregatesAndShapesAreLeftToTheGeneralRoad) {
  const Table& cents = Tables()[0];
  const auto table = Stored(cents, nullptr);
  const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDecimal)};
  // The plain sum is served by itself, so a refusal in the list below comes from what that entry
  // changes or adds.
  EXPECT_TRUE(Served(*table, false, sum));
  const std::pair<const char*, AggregationParams> lists[] = {
      {"counts alone", {AggregationParam(1, agg_type::kCount, agg_kind::kPlain, type_code::kDecimal)}},
      {"a sum of every row", {AggregationParam(1, agg_type::kSum, agg_kind::kEveryRow, type_code::kDecimal)}},
      {"a sum beside a max",
       {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDecimal),
        AggregationParam(1, agg_type::kMax, agg_kind::kPlain, type_code::kDecimal)}},
      {"a sum of squares", {AggregationParam(1, agg_type::kSumsq, agg_kind::kPlain, type_code::kDecimal)}},
      {"a DISTINCT sum", {AggregationParam(1, agg_type::kSum, agg_kind::kDistinct, type_code::kDecimal)}},
      {"an int64 sum", {AggregationParam(0, agg_type::kSum, agg_kind::kPlain, type_code::kInt64)}},
  };
  for (const auto& [name, params] : lists) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Served(*table, false, params));
    // Asking for the integer road must still give the general road's rows when the request is
    // refused. This runs grouped on eight workers, while the refusal above is checked ungrouped.
    EXPECT_EQ(RunSums(*table, true, params, 8, true).rows, RunSums(*table, true, params, 8, false).rows);
  }
  // The merge of partial sums is not this road's.
  bool logged = false;
  // A null result is how the road declines and leaves the work to its caller.
  EXPECT_EQ(agg::SumsByIntegerForms(agg_test::WithThreads(1), *table, {}, sum, 1, 0, false, &logged), nullptr);
}

TEST(DecimalSums, ACancelLeavesWithTheGeneralRoadsTrail) {
  const auto table = Stored(Tables()[0], nullptr);
  for (const bool grouped : {false, true}) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const Outcome fast = RunSums(*table, grouped, kSumAndCounts, threads, true, true);
      const Outcome general = RunSums(*table, grouped, kSumAndCounts, threads, false, true);
      // Two empty errors would also be equal, so the general road is first shown to have raised
      // one.
      EXPECT_FALSE(general.error.empty());
      EXPECT_EQ(fast.error, general.error);
    }
  }
}

// --- double sums ----------------------------------------------------------------

std::shared_ptr<Dictionary> DoubleDictionaryOf(const std::vector<double>& values) {
  auto dictionary = std::make_shared<Dictionary>(type_code::kDouble, nullptr);
  for (const double v : values) dictionary->Set(v);
  return dictionary;
}

// Pins the form's bounds, then the helpers that decide from them whether plain double addition is
// exact or a 128-bit integer can hold the total.
TEST(DoubleSumForm, LowestBitLargestMagnitudeAndTheBoundsTheyGive) {
  struct Case {
    const char* name;
    std::vector<double> values;
    bool exists;
    // Exponent of the lowest bit set in any value. 0.25 is 2^-2, hence -2 for the quarters; the
    // last set bit of 0.1 is 2^-55, hence -55 for the tenths.
    int low;
    // The least power of two above every magnitude: 100.75 is below 2^7, giving 7, while 1.0
    // equals 2^0 and so needs 1. Zeros leave both bounds at 0.
    int high;
    bool negative_zero;
  };
  const Case cases[] = {
      {"empty", {}, true, 0, 0, false},
      {"zero alone", {0.0}, true, 0, 0, false},
      {"negative zero", {-0.0, 3.0}, true, 0, 2, true},
      {"quarters", {0.25, -12.5, 100.75}, true, -2, 7, false},
      {"tenths", {0.1, 1.0}, true, -55, 1, false},
      {"large integers", {1e16, -1e16, 1}, true, 0, 54, false},
      {"the least subnormal", {5e-324, 1.0}, true, -1074, 1, false},
      {"the largest double", {1.7976931348623157e308}, true, 971, 1024, false},
      {"an infinity", {1.0, INFINITY}, false, 0, 0, false},
      {"a NaN", {NAN}, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = agg::DoubleSumFormOf(*DoubleDictionaryOf(c.values));
    // An infinity or a NaN still gives a form object, with its exists flag false and the bounds
    // not to be read. A null pointer is the answer for a dictionary of another type, as checked
    // after the loop.
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->exists, c.exists);
    if (!c.exists) continue;
    EXPECT_EQ(form->low, c.low);
    EXPECT_EQ(form->high, c.high);
    EXPECT_EQ(form->negative_zero, c.negative_zero);
  }
  EXPECT_EQ(agg::DoubleSumFormOf(Dictionary(type_code::kDecimal, nullptr)), nullptr);

  // The zeros and subnormals whose mantissas lack the leading bit: (values,
  // a zero, none below 2^-1022, none below 2^-126).
  const std::tuple<std::vector<double>, bool, bool, bool> leads[] = {
      {{0.1, -3.0}, false, true, true},        {{-0.0, 3.0}, true, true, true},
      {{0.0}, true, true, true},               {{5e-324, 1.0}, false, false, false},
      {{0x1p-1022, -2.0}, false, true, false}, {{-1e-40, 1.0}, false, true, false},
      {{0x1p-126, 1e300}, false, true, true},
  };
  for (const auto& [values, zero, normal_doubles, normal_floats] : leads) {
    const auto form = agg::DoubleSumFormOf(*DoubleDictionaryOf(values));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->has_zero, zero) << values[0];
    // The bound itself does not count as below: 2^-1022 passes here and 2^-126 passes the next
    // check. Zeros do not count either and are reported by has_zero, while -1e-40 is normal as a
    // double but below the float bound.
    EXPECT_EQ(agg::NoValueBelow(*form, -1022), normal_doubles) << values[0];
    EXPECT_EQ(agg::NoValueBelow(*form, -126), normal_floats) << values[0];
  }

  // Quarters below 2^7: 2^44 rows stay within 53 bits above 2^-2, 2^45 not.
  const agg::DoubleSumForm quarters{true, -2, 7, false};
  // Magnitudes below 2^7 are below 2^9 quarters, so 2^44 - 1 rows total less than 2^53 quarters
  // and fit a double's significand. One more row is the first count refused.
  EXPECT_TRUE(agg::AddsExactlyAsDoubles(quarters, (std::uint64_t{1} << 44) - 1, false));
  EXPECT_FALSE(agg::AddsExactlyAsDoubles(quarters, std::uint64_t{1} << 44, false));
  // Squares double both exponents: from 2^-4 to 2^14 is 18 bits, and 1000 rows add fewer than 10,
  // well inside 53.
  EXPECT_TRUE(agg::AddsExactlyAsDoubles(quarters, 1000, true));
  EXPECT_FALSE(agg::AddsExactlyAsDoubles(agg::DoubleSumForm{true, -2, 7, true}, 10, false)) << "a -0.0";
  // The precision would do here, 48 bits plus 2 for three rows; it is the range that fails, as the
  // total may pass 2^1024.
  EXPECT_FALSE(agg::AddsExactlyAsDoubles(agg::DoubleSumForm{true, 976, 1024, false}, 3, false)) << "past the largest";
  EXPECT_TRUE(agg::AddsExactlyAsDoubles(agg::DoubleSumForm{true, 976, 1023, false}, 1, false));
  EXPECT_TRUE(agg::FitsFixedPoint(agg::DoubleSumForm{true, -55, 27, false}, 50000000, false));
  EXPECT_FALSE(agg::FitsFixedPoint(agg::DoubleSumForm{true, -55, 54, false}, 4u << 20, false));
  EXPECT_FALSE(agg::FitsFixedPoint(agg::DoubleSumForm{true, -1074, -1000, false}, 8, true)) << "squares below 2^-1074";
  EXPECT_FALSE(agg::FitsFixedPoint(agg::DoubleSumForm{true, 500, 520, false}, 8, true)) << "squares beyond the range";
}

// The integer's top comes from the bulk of the values: a few far from the
// rest, above or below, leave it where the others need it; where every value
// fits, the largest magnitude's. The share of the distinct values it leaves
// out is told beside it.
TEST(DoubleSumForm, TheIntegersTopFollowsTheBulkOfTheValues) {
  std::vector<double> off_grid;
  for (int i = 0; i < 1000; ++i) off_grid.push_back(0.37 * i + 0.1);  // below 2^9, lowest bits near 2^-44
  const auto with = [&](std::vector<double> more) {
    more.insert(more.end(), off_grid.begin(), off_grid.end());
    return more;
  };
  // 1.5 times 2^-100 to 2^99: 105 binary orders fit an integer over 2^20
  // rows (127 bits less 21, a bit below each value's top).
  std::vector<double> spread;
  // From the lowest bit, 2^-101, the 106 bits left for a value reach up to 2^5, the top expected
  // below. That covers k from -100 to 4, which is 105 of the 200 values, and leaves out 95.
  for (int k = -100; k < 100; ++k) spread.push_back(std::ldexp(1.5, k));
  struct Case {
    const char* name;
    std::vector<double> values;
    std::uint64_t rows;
    bool squares;
    // Empty when zeros are the only values, since no magnitude then sets a top.
    std::optional<int> top;
    // Counted over distinct dictionary values, not rows: one outlier beside the 1000 off-grid
    // values is 1/1001, and one among five values is 1/5.
    double missed;
  };
  const Case cases[] = {
      {"zeros alone", {0.0}, 10, false, std::nullopt, 0},
      {"quarters", {0.25, -12.5, 100.75}, 1000, false, 7, 0},
      {"off-grid values", off_grid, 1 << 20, false, 9, 0},
      {"one 1e300 among them", with({1e300}), 1 << 20, false, 9, 1.0 / 1001},
      {"the largest double among them", with({-1.7976931348623157e308}), 1 << 20, false, 9, 1.0 / 1001},
      {"a subnormal and 1e-200 among them", with({5e-324, 1e-200}), 1 << 20, false, 9, 2.0 / 1002},
      {"1e300 alone", {1e300}, 10, false, 997, 0},
      {"values over 200 binary orders", spread, 1 << 20, false, 5, 95.0 / 200},
      {"squares of quarters", {0.25, -12.5, 100.75}, 1000, true, 7, 0},
      {"squares, one 1e150 among quarters", {0.25, -12.5, 100.75, 0.5, 1e150}, 1000, true, 7, 1.0 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = agg::DoubleSumFormOf(*DoubleDictionaryOf(c.values));
    ASSERT_NE(form, nullptr);
    double missed = 0;
    EXPECT_EQ(agg::IntegerTop(*form, c.rows, c.squares, &missed), c.top);
    EXPECT_DOUBLE_EQ(missed, c.missed);
  }
}

// The form is cached with its dictionary, so an unchanged dictionary must return the same object,
// and adding a key must lead to a new one; a stale low bound would cut off the bits of 0.125.
TEST(DoubleSumForm, KeptWithTheDictionaryUntilItChanges) {
  const auto dictionary = DoubleDictionaryOf({1.5, 2});
  const auto first = agg::DoubleSumFormOf(*dictionary);
  EXPECT_EQ(agg::DoubleSumFormOf(*dictionary), first);
  dictionary->Set(0.125);
  const auto second = agg::DoubleSumFormOf(*dictionary);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->low, -3);
  dictionary->Clear();
  dictionary->Set(4.0);
  const auto cleared = agg::DoubleSumFormOf(*dictionary);
  // 4.0 is 2^2, so the least power of two above it is 2^3. The high bound must forget the 2 and
  // 1.5 from before the clear.
  EXPECT_EQ(cleared->high, 3);
  EXPECT_LE(cleared->low, 2) << "a stored value left by the clear may only lower it";
}

// A total stands for its integer times 2^low. 2^53 + 1 lies halfway between two doubles and goes
// to the even 2^53; 2^53 + 3 goes up to 2^53 + 4. The case 4 * (2^53 + 1) + 1 is 2^55 + 5, just
// past the midpoint of a gap of 8, so it must give 2^55 + 8; rounding in two steps could drop the
// last 1 and fall back to 2^55.
TEST(DoubleSumForm, FixedPointRoundsOnceToNearestWithTiesToEven) {
  const __int128 two53 = static_cast<__int128>(1) << 53;
  struct Case {
    __int128 total;
    int low;
    double expected;
    // Decided after rounding: 2^54 - 1 at 2^970 is below 2^1024, but it is a tie between the
    // largest double and 2^1024 and goes to the latter.
    bool overflow;
  };
  const Case cases[] = {
      {0, -3, 0.0, false},
      {-7, -2, -1.75, false},
      {two53 + 1, 0, 9007199254740992.0, false},
      {two53 + 3, 0, 9007199254740996.0, false},
      {-(two53 + 3), 0, -9007199254740996.0, false},
      {(two53 + 1) * 4 + 1, 0, 36028797018963976.0, false},
      {static_cast<__int128>(1) << 120, -1074, std::ldexp(1.0, 120 - 1074), false},
      {1, -1074, 5e-324, false},
      {3, -1074, 1.5e-323, false},
      {(two53 - 1) * 2, 970, 1.7976931348623157e308, false},
      {two53 * 2 - 1, 970, 0, true},  // rounds up to 2^1024
  };
  for (const Case& c : cases) {
    bool overflow = false;
    const double value = agg::FixedPointToDouble(c.total, c.low, &overflow);
    // The total is cast for the message because streams have no output operator for __int128.
    EXPECT_EQ(overflow, c.overflow) << static_cast<double>(c.total);
    if (!c.overflow) {
      EXPECT_EQ(value, c.expected) << static_cast<double>(c.total);
    }
  }
  EXPECT_EQ(agg::FixedPointOf(-0.375, -3), -3);
  EXPECT_EQ(agg::FixedPointOf(8.0, -3), 64);
  // -1.5 is -3 units of 2^-1, and its square is 9 units of 2^-2, or 2.25: a squared total
  // therefore sits at twice the low exponent.
  EXPECT_EQ(agg::FixedPointSquareOf(-1.5, -1), 9);
}

// A table of rows: the group keys of KeyOf and a double value (nullopt:
// null), dictionary values no row holds, and which road serves its sums.
struct DoubleTable {
  const char* name;
  std::uint64_t rows;
  // Called again by the model, so it must give the same value for the same row each time.
  std::function<std::optional<double>(std::uint64_t)> value;
  std::vector<double> unused;
  bool served;          // the fixed point serves the sums
  bool squares_served;  // and the sums of squares
  bool wide;            // the sums pass 128 bits: the wide fixed point serves the ungrouped Sum
};

std::shared_ptr<NormalRelation> StoredDoubles(const DoubleTable& t, std::unique_ptr<BaseDynamicBitmap> visible) {
  std::vector<std::optional<std::int64_t>> keys;
  std::vector<std::optional<double>> values;
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    keys.push_back(KeyOf(r));
    values.push_back(t.value(r));
  }
  NormalRelation::Columns columns;
  columns.push_back(agg_test::MakeColumn<std::int64_t>(keys));
  columns.push_back(agg_test::MakeColumn<double>(values, 2, t.unused));
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), std::move(visible));
}

// Sums and counts, with the sums of squares or without.
AggregationParams DoubleSums(bool squares) {
  AggregationParams params{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDouble),
                           AggregationParam(1, agg_type::kCount, agg_kind::kPlain, type_code::kDouble),
                           AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, type_code::kInt64)};
  // Squares go last, which is where DoubleModelRows appends them.
  if (squares) params.push_back(AggregationParam(1, agg_type::kSumsq, agg_kind::kPlain, type_code::kDouble));
  return params;
}

// The model's rows, sorted, or the overflow error's text when some total
// passes the largest double.
std::vector<std::string> DoubleModelRows(const DoubleTable& t, const BaseDynamicBitmap* visible, bool grouped,
                                         bool squares, bool* overflow) {
  struct Group {
    std::int64_t key;
    sum_model::DoubleTotal sum{false};
    // The flag makes this total square what it is given, so both totals are fed the raw value
    // below.
    sum_model::DoubleTotal squares{true};
    std::int64_t values = 0;
    std::int64_t rows = 0;
  };
  std::vector<Group> groups;
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    if (visible != nullptr && !(r < visible->size() && visible->test(r))) continue;
    const std::int64_t key = !grouped ? -2 : KeyOf(r) ? *KeyOf(r) : -1;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{key});
    ++it->rows;
    if (const auto v = t.value(r)) {
      it->sum.Add(*v);
      it->squares.Add(*v);
      ++it->values;
    }
  }
  // As in the Decimal model, no visible row still leaves one ungrouped result row.
  if (!grouped && groups.empty()) groups.push_back(Group{-2});
  std::vector<std::string> rows;
  *overflow = false;
  for (const Group& g : groups) {
    // Turns a total into text and also records its overflow, so calling it has a side effect.
    // Groups without values print NULL and raise no overflow.
    const auto total = [&](const sum_model::DoubleTotal& sum) {
      bool passed = false;
      const double value = sum.Result(&passed);
      *overflow |= passed && g.values != 0;
      Object o;
      o.SetDouble(value);
      return (g.values == 0 ? "NULL" : Text(o)) + "|";
    };
    std::string row = !grouped ? "" : g.key == -1 ? "NULL|" : std::to_string(g.key) + "|";
    row += total(g.sum) + std::to_string(g.values) + "|" + std::to_string(g.rows) + "|";
    // The squares' total is evaluated only on request: 1e300 has a finite sum here but a square
    // past the largest double, which must not mark a plain sum as overflowing.
    if (squares) row += total(g.squares);
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The flags say which road must take each table. The quarters are refused because plain double
// addition is already exact for them. The six integers show what is at stake: 1e16, three ones,
// -1e16 and a one total exactly 4, but adding them as doubles from left to right gives 1, as each
// one added to 1e16 is rounded away.
const std::vector<DoubleTable>& DoubleTables() {
  // Signed floats over 200 binary orders (the values of a copy of floats).
  static const auto spread_floats = [](std::uint64_t r) -> std::optional<double> {
    if (r % 17 == 3) return std::nullopt;
    // Eleven significant bits with exponents from -100 to 99, so every value is exactly a float;
    // row 512 gives 1.5 * 2^12. The sign flips with each block of 200 rows.
    const double v = std::ldexp(1.0 + static_cast<double>(r % 1024) / 1024, static_cast<int>(r % 200) - 100);
    return (r / 200) % 2 == 0 ? v : -v;
  };
  static const std::vector<DoubleTable> tables = {
      {"tenths and large values", 3000,
       [](std::uint64_t r) -> std::optional<double> {
         if (r % 13 == 4) return std::nullopt;
         // The large values sit in the first and last rows, so in row order the tenths are added
         // to a total near 1e16, where doubles are 2 apart. Their squares, near 2^106 beside bits
         // around 2^-110, are too far apart for 128 bits.
         return r == 0 ? 1e16 : r == 2999 ? -1e16 : 0.1 * static_cast<double>(r % 7);
       },
       {123.456}, true, false, false},
      {"tenths and fifths", 15, [](std::uint64_t r) { return std::optional<double>(r < 10 ? 0.1 : 0.2); }, {}, true,
       true, false},
      {"integers a double total rounds", 6,
       [](std::uint64_t r) { return std::optional<double>(r == 0 ? 1e16 : r == 4 ? -1e16 : 1.0); }, {}, true, true,
       false},
      {"quarters any order adds exactly", 2000,
       [](std::uint64_t r) { return std::optional<double>(static_cast<double>(r * 3 % 1001) / 4 - 100); }, {}, false,
       false, false},
      {"negative zeros beside values", 300,
       [](std::uint64_t r) { return std::optional<double>(r % 3 == 0 ? 2.5 : -0.0); }, {}, true, true, false},
      {"negative zeros alone", 40, [](std::uint64_t) { return std::optional<double>(-0.0); }, {}, true, true, false},
      {"subnormals beside negative zeros", 200,
       [](std::uint64_t r) { return std::optional<double>(r % 2 ? -0.0 : -5e-324 * static_cast<double>(r % 7)); }, {},
       true, false, false},
      {"subnormals", 500, [](std::uint64_t r) { return std::optional<double>(5e-324 * static_cast<double>(r % 5)); },
       {}, false, false, false},
      {"a total beyond the largest double", 4,
       [](std::uint64_t r) { return std::optional<double>(r == 3 ? 0x1p1000 : 1.7976931348623157e308); }, {}, true,
       false, false},
      {"values too far apart for 128 bits", 300,
       [](std::uint64_t r) { return std::optional<double>(r % 2 ? 1e30 : 1e-30); }, {}, false, false, true},
      {"signed floats over 200 binary orders", 3000, spread_floats, {}, false, false, true},
      {"the same beside one double that is not a float", 3000, spread_floats, {0.1}, false, false, true},
      {"float subnormals beside large floats", 700,
       [](std::uint64_t r) {
         // 1e-45f is the least float subnormal, 2^-149. Beside magnitudes up to 2^70 it spans
         // about 220 bits, past a 128-bit integer.
         return std::optional<double>(r % 3 == 0 ? static_cast<double>(1e-45f) * static_cast<double>(r % 5)
                                                 : r % 2 ? 1e20f : -0x1p70f);
       },
       {}, false, false, true},
      {"subnormals, large values and negative zeros", 900,
       [](std::uint64_t r) {
         return std::optional<double>(r % 3 == 0 ? 5e-324 * static_cast<double>(r % 9) : r % 3 == 1 ? 1e300 : -0.0);
       },
       {}, false, false, true},
      {"far values that cancel to zero", 400,
       [](std::uint64_t r) {
         // Rows come in fours, 1e30, -1e30, 2^-90, -2^-90, so the full table totals exactly zero,
         // while a bitmap or a grouping can leave some of them without their counterpart.
         const double v = r % 4 < 2 ? 1e30 : 0x1p-90;
         return std::optional<double>(r % 2 ? -v : v);
       },
       {}, false, false, true},
      {"a wide total beyond the largest double", 9,
       [](std::uint64_t r) { return std::optional<double>(r == 5 ? 1e-300 : 1.7976931348623157e308); }, {}, false,
       false, true},
      {"an infinity", 50,
       [](std::uint64_t r) { return std::optional<double>(r == 7 ? INFINITY : 0.5 * static_cast<double>(r)); }, {},
       false, false, false},
      {"only nulls", 100, [](std::uint64_t) -> std::optional<double> { return std::nullopt; }, {0.1, 1e16}, true,
       false, false},
  };
  return tables;
}

TEST(DoubleSums, EqualTheGeneralRoadAndTheExactTotal) {
  for (const DoubleTable& t : DoubleTables()) {
    for (const auto& [shown, bitmap] : Bitmaps()) {
      const auto table = StoredDoubles(t, bitmap(t.rows));
      const BaseDynamicBitmap* visible = table->GetResultBitmap().get();
      for (const auto& [grouped, squares] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(t.name) + ", " + shown + (grouped ? ", grouped" : "") + (squares ? ", squares" : ""));
        bool overflow = false;
        // The model comes first because it tells whether some total overflows, and that decides
        // which of the checks below apply.
        const std::vector<std::string> model = DoubleModelRows(t, visible, grouped, squares, &overflow);
        if (!overflow) {
          // Squares have their own flag. Without them the fixed point serves grouped and ungrouped
          // sums alike, and the wide one adds just the ungrouped case. With an overflow the choice
          // of road is not checked, only that both raise the same error.
          ASSERT_EQ(Served(*table, grouped, DoubleSums(squares)),
                    squares ? t.squares_served : t.served || (t.wide && !grouped));
        }
        const AggregationParams params = DoubleSums(squares);
        for (const bool copies : {false, true}) {
          std::optional<ScopedRowOrderEverywhere> everywhere;
          if (copies) everywhere.emplace();
          for (const std::uint32_t threads : {1u, 8u}) {
            const std::string how = std::to_string(threads) + " threads" + (copies ? ", row-order copies" : "");
            const Outcome fast = RunSums(*table, grouped, params, threads, true);
            const Outcome general = RunSums(*table, grouped, params, threads, false);
            ASSERT_EQ(fast.error, general.error) << how;
            EXPECT_EQ(fast.rows, general.rows) << how << ": the same groups in the same order";
            if (overflow) {
              // Equality of the two errors alone would also accept two empty ones, so the text is
              // looked for as well.
              EXPECT_NE(fast.error.find("Arithmetic overflow error."), std::string::npos) << fast.error;
            } else {
              EXPECT_EQ(Sorted(fast.rows), model) << how;
            }
          }
        }
      }
    }
  }
}

TEST(DoubleSums, ACancelLeavesWithTheGeneralRoadsTrail) {
  const auto table = StoredDoubles(DoubleTables()[0], nullptr);
  for (const bool grouped : {false, true}) {
    // Makes sure the fixed point would take this table, so that the canceled run really meets that
    // road. It relies on the first table staying a served one.
    ASSERT_TRUE(Served(*table, grouped, DoubleSums(false)));
    for (const std::uint32_t threads : {1u, 8u}) {
      const Outcome fast = RunSums(*table, grouped, DoubleSums(false), threads, true, true);
      const Outcome general = RunSums(*table, grouped, DoubleSums(false), threads, false, true);
      // The general road must have raised an error, or the comparison below could pass with two
      // empty texts.
      EXPECT_FALSE(general.error.empty());
      EXPECT_EQ(fast.error, general.error);
    }
  }
}

}  // namespace
