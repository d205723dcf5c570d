// Decimal sums through the dictionaries' integer forms: the form itself
// (its scale, its bounds, kept with the dictionary until a key is added or
// the dictionary cleared), and the aggregation's sums and counts over it
// against the general road and against an exact model, grouped and not, on
// one worker and on eight, through visible-row bitmaps, with null rows and
// values no row holds, and over a canceled context. Tables the form cannot
// serve (48-digit values, exponents far apart, a scale beyond 18 digits, a
// total that could leave int64) are left to the general road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/decimal_integer_form.h"
#include "engine/agg/decimal_sums.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Decimal;

// Test values are written as text rather than as double literals, so a value such as
// 0.0000000000000000001 is not rounded before it is parsed.
Decimal D(const std::string& text) { return Decimal::FromString(text.c_str()); }

// --- the integer form ---------------------------------------------------------

std::shared_ptr<Dictionary> DictionaryOf(const std::vector<std::string>& values) {
  auto dictionary = std::make_shared<Dictionary>(type_code::kDecimal, nullptr);
  for (const std::string& v : values) dictionary->Set(D(v));
  return dictionary;
}

// The scale is the largest number of fraction digits among the values, and each value is
// multiplied by ten to that power. For 12.5, -0.25 and 3 the scale is 2 and the integers are 1250,
// -25 and 300, so the largest is 1250.
TEST(DecimalIntegerForm, ScaleAndLargestOfTheValues) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    bool exists;
    int scale;
    // A magnitude without sign: among 7, -12 and 0 it is 12, taken from the negative value.
    std::uint64_t largest;
  };
  // The edge cases are one step apart: 92233720368547758.07 at two decimals is exactly INT64_MAX,
  // and one cent more no longer fits. Likewise 18 fraction digits are accepted and 19 are not.
  const Case cases[] = {
      {"empty", {}, true, 0, 0},
      {"integers", {"7", "-12", "0"}, true, 0, 12},
      {"cents and tenths", {"12.5", "-0.25", "3"}, true, 2, 1250},
      {"a value of a high word", {"100000000000", "0.5"}, true, 1, 1000000000000},
      {"18 fraction digits", {"0.000000000000000001", "-1"}, true, 18, 1000000000000000000},
      {"19 fraction digits", {"0.0000000000000000001"}, false, 0, 0},
      {"the int64 edge at two decimals", {"92233720368547758.07", "-92233720368547758.07"}, true, 2, INT64_MAX},
      {"one cent beyond it", {"92233720368547758.08"}, false, 0, 0},
      {"exponents far apart", {"1e40", "1e-40"}, false, 0, 0},
      {"48 digits", {"123456789012345678901234567890123456789012345678"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = agg::IntegerFormOf(*DictionaryOf(c.values));
    // A Decimal dictionary gives a form object even when its values cannot be served; the object
    // then says so through exists. A null pointer is the answer for a dictionary of another type,
    // as the int64 one after the loop shows.
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->exists, c.exists);
    if (!c.exists) continue;
    EXPECT_EQ(form->scale, c.scale);
    EXPECT_EQ(form->largest, c.largest);
  }
  EXPECT_EQ(agg::IntegerFormOf(Dictionary(type_code::kInt64, nullptr)), nullptr);
}

TEST(DecimalIntegerForm, ValuesByKeyAndTheTotalBack) {
  const auto dictionary = DictionaryOf({"-1.05", "3", "0.7"});
  const auto form = agg::IntegerFormOf(*dictionary);
  ASSERT_TRUE(form->exists);
  // The integers are indexed by dictionary key, so a row's node id leads straight to its value.
  // The 0.7 makes no difference to the scale of 2 set by -1.05, hence 3 becomes 300 and 0.7
  // becomes 70.
  EXPECT_EQ(form->values[dictionary->Find(D("-1.05"))], -105);
  EXPECT_EQ(form->values[dictionary->Find(D("3"))], 300);
  EXPECT_EQ(form->values[dictionary->Find(D("0.7"))], 70);
  // Totals are 128 bits wide and may lie far beyond int64, though each single value must fit it:
  // INT64_MAX times 1000 at scale 2 comes back as 92233720368547758070.
  const std::pair<__int128, const char*> totals[] = {
      {0, "0"}, {-105, "-1.05"}, {5, "0.05"}, {static_cast<__int128>(INT64_MAX) * 1000, "92233720368547758070"}};
  for (const auto& [total, text] : totals) EXPECT_TRUE(agg::FromIntegerForm(total, 2) == D(text)) << text;
  EXPECT_TRUE(agg::FromIntegerForm(-7, 18) == D("-0.000000000000000007"));
  EXPECT_TRUE(agg::FromIntegerForm(static_cast<__int128>(INT64_MAX) * INT64_MAX, 18) ==
              D("85070591730234615847.396907784232501249"));
}

TEST(DecimalIntegerForm, KeptWithTheDictionaryUntilItChanges) {
  const auto dictionary = DictionaryOf({"1.5", "2"});
  const auto first = agg::IntegerFormOf(*dictionary);
  // This compares pointers, not contents, so a form rebuilt with equal numbers would fail here.
  EXPECT_EQ(agg::IntegerFormOf(*dictionary), first) << "made once";
  dictionary->Set(D("2"));  // present: no new key
  EXPECT_EQ(agg::IntegerFormOf(*dictionary), first);
  // A new key with three decimals changes the scale for every value already present, so the old
  // form cannot be extended in place: 1.5 goes from 15 at scale 1 to 1500 at scale 3.
  dictionary->Set(D("0.125"));
  const auto second = agg::IntegerFormOf(*dictionary);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->scale, 3);
  EXPECT_EQ(second->values[dictionary->Find(D("0.125"))], 125);
  // One value of 30 decimals is enough to leave the whole dictionary without a form.
  dictionary->Set(D("1e-30"));
  EXPECT_FALSE(agg::IntegerFormOf(*dictionary)->exists);
  EXPECT_EQ(agg::IntegerFormOf(*dictionary), agg::IntegerFormOf(*dictionary)) << "no form, kept as well";
  // Clearing drops the 1e-30 key too, so a form is possible again and its scale depends on 4.25
  // alone.
  dictionary->Clear();
  dictionary->Set(D("4.25"));
  const auto cleared = agg::IntegerFormOf(*dictionary);
  ASSERT_TRUE(cleared->exists);
  EXPECT_EQ(cleared->scale, 2);
  EXPECT_EQ(cleared->values[dictionary->Find(D("4.25"))], 425);
}

// --- the aggregation ------------------------------------------------------------

// A table of rows: a group key (3 distinct, nulls among them), a Decimal
// value (nullopt: null) and dictionary values no row holds.
struct Table {
  const char* name;
  std::uint64_t rows;
  // Called once per row when the table is stored and again for each model, so it must give the
  // same text for the same row every time.
  std::function<std::optional<std::string>(std::uint64_t)> value;
  // These enter the dictionary, and so its scale and largest value, but must never show up in a
  // sum.
  std::vector<std::string> unused;
  bool served;  // the integer form serves its sums
};

// Rows 0, 1, 2 and 5 give 40, 1, 2 and null, so the order in which groups first appear differs
// from the order of their keys. Keys are never negative, which leaves -1 and -2 free as markers in
// ModelRows.
std::optional<std::int64_t> KeyOf(std::uint64_t r) {
  if (r % 11 == 5) return std::nullopt;
  return static_cast<std::int64_t>(r % 3 == 0 ? 40 : r % 3);
}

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
  columns.push_back(agg_test::MakeColumn<Decimal>(values, 1, unused));
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), std::move(visible));
}

// A decimal text as an integer at scale 18 (the model's exact rational
// for the tables served; others are never modelled).
__int128 Scaled(const std::string& text) {
  // Reads only a sign, digits and one point, not exponents. For -2.5 the digits give 25 with one
  // fraction digit; 17 more factors of ten bring it to scale 18, and the sign is applied last.
  const bool negative = text[0] == '-';
  __int128 whole = 0;
  // Stays -1 until the point is seen, so digits before it are not counted as fraction digits; a
  // text without a point then gets all 18 factors of ten.
  int fraction = -1;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      fraction = 0;
      continue;
    }
    whole = whole * 10 + (text[i] - '0');
    if (fraction >= 0) ++fraction;
  }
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

std::string Text(const Object& o) { return o.IsNull() ? "NULL" : std::string(o.ToString().c_str()); }

// The result rows as texts, in their order.
std::vector<std::string> RowsOf(const NormalRelation& result) {
  std::vector<std::string> rows;
  const qor::allocator<void> alloc;
  for (std::uint64_t r = 0; r < result.GetNumAllocatedRows(); ++r) {
    std::string row;
    // Every cell ends with a bar, as in 40|12.5|3|4|. ModelRows builds its texts in the same
    // layout, so the two must be changed together.
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) row += Text(GetValue(alloc, result, c, r)) + "|";
    rows.push_back(row);
  }
  return rows;
}

// When the aggregation raises, rows stays empty and error holds the text; an empty error means it
// finished.
struct Outcome {
  std::vector<std::string> rows;
  std::string error;
};

// The order sum, value count, row count is the column order ModelRows writes. The last counts
// every row, so null keys and null values are included in it.
const AggregationParams kSumAndCounts{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDecimal),
                                      AggregationParam(1, agg_type::kCount, agg_kind::kPlain, type_code::kDecimal),
                                      AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, type_code::kInt64)};

Outcome RunSums(const Relation& table, bool grouped, const AggregationParams& params, std::uint32_t threads, bool fast,
            bool cancel = false) {
  Context context = agg_test::WithThreads(threads);
  // The cancel comes before the aggregation starts, so the outcome does not depend on timing.
  if (cancel) tv::host::Cancel(context);
  qor::vector<std::uint16_t> by;
  if (grouped) by.push_back(0);
  agg::FastPaths paths;
  // This switch is the only difference between the two runs a test compares.
  paths.decimal_sums = fast;
  Outcome out;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    // The small grain lets even tables of a few hundred rows be split among eight workers.
    out.rows = RowsOf(*agg::AggregationWithGrain(context, table, by, params, 0, 64, 64, paths));
  });
  if (caught.raised) out.error = caught.text;
  return out;
}

// Asks the integer road directly, where a null result means it declined. Without this check, a
// comparison of the fast and general runs could pass with both on the general road.
bool Served(const Relation& table, bool grouped, const AggregationParams& params) {
  qor::vector<std::uint16_t> by;
  if (grouped) by.push_back(0);
  bool logged = false;
  return agg::SumDecimalsByIntegerForm(agg_test::WithThreads(1), table, by, params, 0, 0, &logged) != nullptr;
}

const std::vector<Table>& Tables() {
  // Two entries sit on either side of the int64 limit. 307445734561825860.2 is 3074457345618258602
  // at scale 1, and three rows of it make 9223372036854775806, one below INT64_MAX. Four rows of
  // 92233720368547758.07 with alternating signs add up to zero, yet are declined, because the
  // bound looks at magnitudes and not at the actual total.
  static const std::vector<Table> tables = {
      {"cents of both signs", 3000,
       [](std::uint64_t r) { return std::to_string(static_cast<std::int64_t>(r * 37 % 4001) - 2000) + ".25"; },
       {"-99999.99"}, true},
      {"one scale with null rows and unused values", 700,
       [](std::uint64_t r) -> std::optional<std::string> {
         if (r % 7 == 3) return std::nullopt;
         return (r % 2 ? "-" : "") + std::to_string(r) + "." + std::to_string(r % 10);
       },
       {"0.5", "1234.5"}, true},
      {"mixed scales", 900,
       [](std::uint64_t r) -> std::optional<std::string> {
         // The smallest text has seven decimals, so all five are held at scale 7, where 123456.125
         // becomes 1234561250000.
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
         // A single row with the long value is enough to keep the whole column off the integer
         // road.
         return std::string(r == 0 ? "123456789012345678901234567890123456789012345678" : "0.5");
       },
       {}, false},
      {"a total that could leave int64", 4,
       [](std::uint64_t r) { return std::string(r % 2 ? "-" : "") + "92233720368547758.07"; }, {}, false},
  };
  return tables;
}

// The visible rows: all; a bitmap shorter than the rows; some clear.
std::vector<std::pair<const char*, std::function<std::unique_ptr<BaseDynamicBitmap>(std::uint64_t)>>> Bitmaps() {
  return {
      {"every row", [](std::uint64_t) { return nullptr; }},
      {"a bitmap shorter than the rows",
       [](std::uint64_t n) {
         // Rows past the end of the bitmap count as hidden: of 3000 rows the first 2000 are seen,
         // of three rows the first two.
         auto bits = std::make_unique<BaseDynamicBitmap>(n * 2 / 3, false);
         for (std::uint64_t r = 0; r < bits->size(); ++r) bits->set(r);
         return bits;
       }},
      {"some rows clear",
       [](std::uint64_t n) {
         auto bits = std::make_unique<BaseDynamicBitmap>(n, false);
         for (std::uint64_t r = 0; r < n; ++r) {
           // Besides every fifth row, the whole run from 64 to 127 is hidden, so a stretch as long
           // as the grain in RunSums has nothing to add.
           if (r % 5 != 1 && (r < 64 || r >= 128)) bits->set(r);
         }
         return bits;
       }},
  };
}

// The model's result rows, sorted: the shown rows' exact sums and counts.
std::vector<std::string> ModelRows(const Table& t, const BaseDynamicBitmap* visible, bool grouped) {
  // There are at most four groups, so a linear search is enough.
  std::vector<std::pair<std::int64_t, Model>> groups;  // in first-row order
  for (std::uint64_t r = 0; r < t.rows; ++r) {
    if (visible != nullptr && !(r < visible->size() && visible->test(r))) continue;
    const std::int64_t key = !grouped ? -2 : KeyOf(r) ? *KeyOf(r) : -1;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end()) it = groups.insert(groups.end(), {key, Model{}});
    // The row is counted before its value is looked at, so a null value raises the row count but
    // not the value count.
    ++it->second.rows;
    if (const auto v = t.value(r)) {
      it->second.sum += Scaled(*v);
      ++it->second.values;
    }
  }
  // Without GROUP BY, no visible rows still give one result row, NULL|0|0|, while a grouped run
  // gives none.
  if (!grouped && groups.empty()) groups.push_back({-2, Model{}});
  std::vector<std::string> rows;
  for (const auto& [key, m] : groups) {
    std::string row = !grouped ? "" : key == -1 ? "NULL|" : std::to_string(key) + "|";
    // A group without values has a null sum, not zero. Other sums go through FromIntegerForm and
    // Object's own text, so they are spelled as in the results; that conversion has its own test
    // against literal values above.
    row += m.values == 0 ? "NULL" : Text([&] {
      Object o;
      o.SetDecimal(agg::FromIntegerForm(m.sum, 18));
      return o;
    }());
    row += "|" + std::to_string(m.values) + "|" + std::to_string(m.rows) + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Takes a copy, so the caller's rows keep the order that is compared between the two roads.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(DecimalSums, EqualTheGeneralRoadAndTheExactTotal) {
  int served = 0;
  for (const Table& t : Tables()) {
    for (const auto& [shown, bitmap] : Bitmaps()) {
      const auto table = Stored(t, bitmap(t.rows));
      // Borrowed from the table, which must outlive it; null when every row is visible.
      const BaseDynamicBitmap* visible = table->GetResultBitmap().get();
      for (const bool grouped : {false, true}) {
        const std::string where = std::string(t.name) + ", " + shown + (grouped ? ", grouped" : "");
        SCOPED_TRACE(where);
        // The expected answer is the same under every bitmap: even two visible rows of the last
        // table could pass int64.
        ASSERT_EQ(Served(*table, grouped, kSumAndCounts), t.served);
        served += t.served;
        for (const std::uint32_t threads : {1u, 8u}) {
          const Outcome fast = RunSums(*table, grouped, kSumAndCounts, threads, true);
          const Outcome general = RunSums(*table, grouped, kSumAndCounts, threads, false);
          // Tables outside the integer form may raise or not; what is required is that both roads
          // do the same.
          ASSERT_EQ(fast.error, general.error);
          EXPECT_EQ(fast.rows, general.rows) << threads << " threads: the same groups in the same order";
          // Only served tables have a model, since Scaled cannot read exponents. The model's rows
          // are sorted, so order is checked against the general road alone.
          if (t.served) {
            EXPECT_EQ(Sorted(fast.rows), ModelRows(t, visible, grouped)) << threads << " threads";
          }
        }
      }
    }
  }
  EXPECT_GT(served, 0);
}

TEST(DecimalSums, OtherAggregatesAndShapesAreLeftToTheGeneralRoad) {
  const Table& cents = Tables()[0];
  const auto table = Stored(cents, nullptr);
  const AggregationParams sum{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, type_code::kDecimal)};
  // The plain sum over this table is served, so each refusal below is due to the aggregates asked
  // for and not to the data.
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
    EXPECT_EQ(RunSums(*table, true, params, 8, true).rows, RunSums(*table, true, params, 8, false).rows);
  }
  // The merge of partial sums is not this road's.
  bool logged = false;
  // The same table and sum as the served call above, with only the fifth argument changed from 0
  // to 1.
  EXPECT_EQ(agg::SumDecimalsByIntegerForm(agg_test::WithThreads(1), *table, {}, sum, 1, 0, &logged), nullptr);
}

TEST(DecimalSums, ACancelLeavesWithTheGeneralRoadsTrail) {
  const auto table = Stored(Tables()[0], nullptr);
  for (const bool grouped : {false, true}) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const Outcome fast = RunSums(*table, grouped, kSumAndCounts, threads, true, true);
      const Outcome general = RunSums(*table, grouped, kSumAndCounts, threads, false, true);
      // Makes sure the cancel really raised; otherwise two empty errors would compare equal and
      // prove nothing.
      EXPECT_FALSE(general.error.empty());
      EXPECT_EQ(fast.error, general.error);
    }
  }
}

}  // namespace
