// The tables of the sum and count differential, each checked with one list
// (the parameter with a slice of the tables, sum_differential_util.h; the
// path files instantiate the tests with the lists of their paths) over every
// relation that shows it, grouped and not, against the exact model: int64 and double values at their type's
// edges (1,024-row runs whose lanes would cancel an overflow of the rows in
// order, overflows split over workers, INT64_MIN/MAX, +-1e308, the largest
// double, +-inf, NaN, -0.0, values too small to square) and plain values,
// with null rows added (none, the first row, mid-run, the last row, a whole
// run of 1,024 rows), dictionaries holding values no row uses, node ids of
// every width; interval and decimal values; and sums that any order of
// addition but the exact one rounds or takes out of range.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using namespace sum_diff;

// The edge tables of T: pairs that overflow in row order where lanes or
// workers' partial sums cancel, and the other way round.
template <class T>
struct EdgeTable {
  std::string name;
  std::function<T(std::uint64_t)> value;
  bool runs = false;  // the outcome turns on the 1,024-row runs: nulls everywhere, 1,024 and 1,300 rows
};

// A double of row r: a mantissa of ten bits at one of 200 binary orders
// around 1, the sign turning every 24 rows.
double SpreadValue(std::uint64_t r) {
  const double magnitude =
      std::ldexp(1.0 + static_cast<double>(r * 7919 % 1024) / 1024, static_cast<int>(r * 31 % 200) - 100);
  return (r / 24) % 2 == 0 ? magnitude : -magnitude;
}

template <class T>
std::vector<EdgeTable<T>> EdgeTables() {
  if constexpr (std::is_same_v<T, double>) {
    return {
        {"1e308 twice, then -1e308 twice (one lane each)",
         At<double>({{0, 1e308}, {1, 1e308}, {8, -1e308}, {9, -1e308}}), true},
        {"the same at rows 64 and 65", At<double>({{64, 1e308}, {65, 1e308}, {72, -1e308}, {73, -1e308}}), true},
        {"1e308 on one worker, 1e308 and -1e308 on the next", At<double>({{0, 1e308}, {250, 1e308}, {260, -1e308}})},
        {"-1e308, then the largest double and 1e308 on the next worker",
         At<double>({{0, -1e308}, {250, kLargest}, {260, 1e308}})},
        {"1e308 and -1e308 alternating", [](std::uint64_t r) { return r % 2 == 0 ? 1e308 : -1e308; }},
        {"an infinity after an overflow", At<double>({{0, 1e308}, {1, 1e308}, {700, kInf}})},
        {"an infinity before large values", At<double>({{0, kInf}, {300, 1e308}, {301, 1e308}})},
        {"both infinities", At<double>({{3, kInf}, {400, -kInf}, {401, 1.5}})},
        {"a NaN before large values", At<double>({{0, kNaN}, {300, 1e308}, {301, 1e308}})},
        {"a NaN after an overflow", At<double>({{0, 1e308}, {1, 1e308}, {300, kNaN}})},
        {"negative zeros and values below the normal range (their sums are exact)",
         [](std::uint64_t r) { return r % 3 == 0   ? -0.0
                                      : r % 3 == 1 ? 5e-324
                                                   : -2.5e-314; }},
        {"values too small to square", At<double>({{5, 1e-200}, {6, 0.5}})},
        {"values too large to square", At<double>({{5, 1e200}, {6, 0.5}})},
        // Most blocks spread beyond any window of 63 binary orders (their
        // values go to the field bins), in runs of one sign.
        {"values over 200 binary orders", [](std::uint64_t r) { return SpreadValue(r); }},
        {"values over 200 binary orders, each taken back by the next row",
         [](std::uint64_t r) { return r % 2 == 0 ? SpreadValue(r / 2) : -SpreadValue(r / 2); }},
    };
  } else {
    return {
        {"max/2 + 1 twice, then -(max/2 + 1) twice",
         At<std::int64_t>({{0, kMax64 / 2 + 1}, {1, kMax64 / 2 + 1}, {8, -(kMax64 / 2 + 1)}, {9, -(kMax64 / 2 + 1)}}),
         true},
        {"max on one worker, 1 and -1 on the next", At<std::int64_t>({{0, kMax64}, {250, 1}, {260, -1}})},
        {"-5 on one worker, max and 3 on the next", At<std::int64_t>({{0, -5}, {250, kMax64}, {260, 3}})},
        {"min, then -1", At<std::int64_t>({{0, kMin64}, {700, -1}})},
        {"min and max", At<std::int64_t>({{0, kMin64}, {1, kMax64}, {2, kMin64}, {700, kMax64}})},
        {"max/3 three times on three workers (one sign)",
         At<std::int64_t>({{0, kMax64 / 3}, {300, kMax64 / 3}, {600, kMax64 / 3}})},
        {"max/3 four times (one sign)",
         At<std::int64_t>({{0, kMax64 / 3}, {300, kMax64 / 3}, {600, kMax64 / 3}, {900, kMax64 / 3}})},
        {"min/3 four times (one sign)",
         At<std::int64_t>({{0, kMin64 / 3}, {300, kMin64 / 3}, {600, kMin64 / 3}, {900, kMin64 / 3}})},
        {"max and min alternating", [](std::uint64_t r) { return r % 2 == 0 ? kMax64 : kMin64 + 1; }},
        {"squares at the edge", At<std::int64_t>({{5, 3037000499}, {6, -3037000499}, {7, 3037000500}})},
    };
  }
}

template <class T>
void ExpectEdgeTables(std::size_t list, Tally& tally, tv_test::StubSystemProperty& settings) {
  for (const EdgeTable<T>& table : EdgeTables<T>()) {
    for (const Nulls nulls : kNullPlaces) {
      if (!table.runs && nulls != Nulls::kNone && nulls != Nulls::kMidRun) continue;
      for (const std::uint64_t n : {std::uint64_t{1024}, std::uint64_t{1300}}) {
        if (n != 1024 && (!table.runs || nulls != Nulls::kNone)) continue;
        const std::string where = table.name + ", " + NameOf(nulls) + ", " + std::to_string(n) + " rows";
        SCOPED_TRACE(where);
        ExpectAllPaths<T>(where, MakeRows<T>(n, table.value, nulls), nulls == Nulls::kMidRun, list, tally, settings);
      }
    }
  }
}

TEST_P(SumCountDifferential, Int64EdgeValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  ExpectEdgeTables<std::int64_t>(list, tally, settings);
  Print("int64 edge values", tally);
}

TEST_P(SumCountDifferential, DoubleEdgeValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  ExpectEdgeTables<double>(list, tally, settings);
  Print("double edge values", tally);
}

// Plain values, whose sums every order of addition gives exactly (but for
// the doubles over 200 binary orders, whose exact total the model gives): the fast
// paths serve them (sums added in lanes and runs, counted per node id,
// folded while grouping and by key), at every node-id width, with
// dictionaries holding values no row uses (below the values, and far
// beyond them, which leaves every Sum to the row-order fold), with nulls.
TEST_P(SumCountDifferential, Int64PlainValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  struct IntTable {
    const char* name;
    std::function<std::int64_t(std::uint64_t)> value;
    std::vector<std::int64_t> unused;
  };
  constexpr std::int64_t kWide = kMax64 / 4000;  // 3,000 rows of it cannot leave the range
  const IntTable ints[] = {
      {"few values", [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; }, {}},
      {"few values, unused ones below",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; },
       {-5000, -4000, -3000}},
      {"few values, an unused one at the end of the range",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41) - 20; },
       {kMin64}},
      {"few values of one sign, an unused one at the end of the range",
       [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7 % 41); },
       {kMax64}},
      {"many values", [](std::uint64_t r) { return static_cast<std::int64_t>(r * 7919 % 20011) - 10005; }, {}},
      {"large values",
       [](std::uint64_t r) { return (static_cast<std::int64_t>(r * 7919 % 2001) - 1000) * (kWide / 1000); },
       {}},
      {"large values of both signs near the bound",
       [](std::uint64_t r) { return (r % 2 == 0 ? 1 : -1) * (kMax64 / 2900 - static_cast<std::int64_t>(r % 3)); },
       {}},
  };
  for (const IntTable& t : ints) {
    for (const int width : {1, 2, 8}) {
      for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun, Nulls::kWholeRun}) {
        if (width != 1 && nulls != Nulls::kMidRun) continue;
        const std::string where = std::string(t.name) + ", width " + std::to_string(width) + ", " + NameOf(nulls);
        SCOPED_TRACE(where);
        ExpectAllPaths<std::int64_t>(where, MakeRows<std::int64_t>(3000, t.value, nulls, t.unused, width),
                                     width == 1 && nulls == Nulls::kMidRun, list, tally, settings);
      }
    }
  }
  Print("int64 plain values", tally);
}

TEST_P(SumCountDifferential, DoublePlainValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  struct DoubleTable {
    const char* name;
    std::function<double(std::uint64_t)> value;
    std::vector<double> unused;
    bool one_layout = false;  // width 1 with a null mid-run only
  };
  // Values of both signs one to sixty binary orders below 2^top: the
  // group's integer takes most of them by their mantissa times a power.
  const auto below = [](int top) {
    return [top](std::uint64_t r) {
      const double v = std::ldexp(1.0 + static_cast<double>(r * 7919 % 1024) / 1024, top - 1 - static_cast<int>(r % 60));
      return r % 2 == 0 ? v : -v;
    };
  };
  // Values of both signs on no common binary grid.
  const auto off_grid = [](std::uint64_t r) {
    const double v = 0.37 * static_cast<double>(r * 7919 % 10007) + 0.1;
    return r % 3 == 0 ? -v : v;
  };
  const DoubleTable doubles[] = {
      {"quarters", [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; }, {}},
      {"few quarters, unused ones below",
       [](std::uint64_t r) { return static_cast<double>(r % 9) / 4; },
       {-7.5, -3.25}},
      {"quarters, an unused 1e308",
       [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; },
       {1e308}},
      {"quarters, an unused NaN", [](std::uint64_t r) { return static_cast<double>(r * 37 % 1001) / 4 - 125; }, {kNaN}},
      // Values that are all floats (read through the dictionary's float
      // form) beside the same values with one that is not.
      {"-0.0 and eighths, an unused float subnormal",
       [](std::uint64_t r) { return r % 5 == 0 ? -0.0 : static_cast<double>(r * 37 % 1001) / 4 - 124.875; },
       {static_cast<double>(std::numeric_limits<float>::denorm_min())}},
      {"values over 200 binary orders", [](std::uint64_t r) { return SpreadValue(r); }, {}},
      {"values over 200 binary orders, an unused 0.1", [](std::uint64_t r) { return SpreadValue(r); }, {0.1}},
      // Each group's side sums meet values at orders far apart, one at a
      // time: their wide states grow over many words (squares over 2,000
      // binary orders, all finite).
      {"values over 1,000 binary orders",
       [](std::uint64_t r) {
         const double magnitude =
             std::ldexp(1.0 + static_cast<double>(r * 7919 % 1024) / 1024, static_cast<int>(r * 31 % 1000) - 500);
         return r % 3 == 0 ? -magnitude : magnitude;
       },
       {}},
      // The groups' integers anchored near the lowest and at the highest
      // binary order: subnormals of both signs beside the values, an
      // unused value at the largest order.
      {"values below 2^-940, subnormals of both signs",
       [&](std::uint64_t r) { return r % 7 == 0 ? 5e-324 : r % 7 == 1 ? -2.5e-314 : below(-940)(r); },
       {},
       true},
      {"values below 2^1011", below(1011), {std::ldexp(-1.5, 1010)}, true},
      // Values on no common grid with a few far from the rest, above and
      // below: the groups' integers serve the bulk, the far ones go to the
      // side sums of their groups (one far value alone; the largest double
      // and a subnormal; one row in 400 at 10^-45 to 10^45 times its value).
      {"off-grid values, one 1e300", [&](std::uint64_t r) { return r == 1234 ? 1e300 : off_grid(r); }, {}},
      {"off-grid values, the largest double and a subnormal",
       [&](std::uint64_t r) { return r == 17 ? -kLargest : r == 2100 ? 5e-324 : off_grid(r); },
       {},
       true},
      {"off-grid values, one row in 400 far",
       [&](std::uint64_t r) {
         return r % 400 == 7 ? off_grid(r) * std::pow(10.0, static_cast<double>(r / 400 * 13 % 91) - 45) : off_grid(r);
       },
       {}},
  };
  for (const DoubleTable& t : doubles) {
    for (const int width : {1, 4}) {
      for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun, Nulls::kWholeRun}) {
        if ((width != 1 || t.one_layout) && nulls != Nulls::kMidRun) continue;
        if (width != 1 && t.one_layout) continue;
        const std::string where = std::string(t.name) + ", width " + std::to_string(width) + ", " + NameOf(nulls);
        SCOPED_TRACE(where);
        ExpectAllPaths<double>(where, MakeRows<double>(3000, t.value, nulls, t.unused, width),
                               width == 1 && nulls == Nulls::kMidRun, list, tally, settings);
      }
    }
  }
  Print("double plain values", tally);
}

// Distinct values near +36,500 days whose total passes the int64 range.
constexpr std::uint64_t kBeyondInt64 = 3000;

// Row r's interval in a table of groups r % 4 that fail in different ways:
// the group at key beyond holds kBeyondInt64 distinct values near +36,500
// days (a total beyond the int64 range), key 2 small values, the other two
// keys two such values (a total beyond 36,500 days within int64), the
// rest of each group zeros.
Interval FailingGroups(std::uint64_t r, std::uint64_t beyond) {
  const std::uint64_t key = r % 4;
  const std::uint64_t i = r / 4;
  if (key == 2) return Interval(static_cast<std::int64_t>(i));
  const std::uint64_t large = key == beyond ? kBeyondInt64 : 2;
  return Interval(i < large ? kDays36500 - static_cast<std::int64_t>(i) : 0);
}

// Interval and Decimal sums keep the same rule: an interval sum is an int64
// sum of microseconds (a total beyond 36,500 days but inside the int64 range
// is kept), a decimal sum that could lose a digit or pass the exponent's
// limit is folded in row order, and a DISTINCT sum adds its values in
// ascending order, whatever the dictionary's layout.
TEST_P(SumCountDifferential, IntervalValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  const Interval up(kDays36500);
  const Interval down(-kDays36500);
  struct IntervalTable {
    const char* name;
    std::uint64_t rows;
    std::function<Interval(std::uint64_t)> value;
  };
  // 2,925 rows of 36,500 days pass the int64 range.
  const IntervalTable intervals[] = {
      {"1,000 rows of -36,500 days, then 3,000 of +36,500 (in range in row order only)", 4000,
       [&](std::uint64_t r) { return r < 1000 ? down : up; }},
      {"3,000 rows of +36,500 days, then 1,000 of -36,500 (passes the range in row order)", 4000,
       [&](std::uint64_t r) { return r < 3000 ? up : down; }},
      {"2,900 rows of +36,500 days (one sign, in range)", 2900, [&](std::uint64_t) { return up; }},
      {"3,000 rows of -36,500 days (one sign, out of range)", 3000, [&](std::uint64_t) { return down; }},
      {"both edges alternating, with small values", 1024,
       [&](std::uint64_t r) { return r % 3 == 0   ? up
                                     : r % 3 == 1 ? down
                                                  : Interval(static_cast<std::int64_t>(r)); }},
      // Every sum, DISTINCT or not, lies beyond 36,500 days.
      {"+36,500 days and distinct microseconds", 1024,
       [&](std::uint64_t r) { return r % 2 == 0 ? up : Interval(static_cast<std::int64_t>(r)); }},
      // Groups that fail in different ways, DISTINCT or not: the overflow
      // is raised whichever group's key is the lowest (group 1 and 0 in
      // turn), beside groups beyond 36,500 days and one in range.
      {"groups beyond 36,500 days, one beyond the int64 range (key 1), one in range", 4 * kBeyondInt64,
       [&](std::uint64_t r) { return FailingGroups(r, 1); }},
      {"the same, the group beyond the int64 range at key 0", 4 * kBeyondInt64,
       [&](std::uint64_t r) { return FailingGroups(r, 0); }},
  };
  for (const IntervalTable& t : intervals) {
    for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun}) {
      const std::string where = std::string(t.name) + ", " + NameOf(nulls);
      SCOPED_TRACE(where);
      ExpectAllPaths<Interval>(where, MakeRows<Interval>(t.rows, t.value, nulls), false, list, tally, settings);
    }
  }
  Print("interval values", tally);
}

TEST_P(SumCountDifferential, DecimalValues) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  const Decimal largest = LargestDecimal(false);
  const Decimal least = LargestDecimal(true);
  const Decimal wide = DecimalOf("123456789012345678901234567890123456789012345678");
  const Decimal half = DecimalOf("0.5");
  struct DecimalTable {
    const char* name;
    std::uint64_t rows;
    std::function<Decimal(std::uint64_t)> value;
    std::vector<Decimal> unused;
  };
  const DecimalTable decimals[] = {
      {"-largest, then +largest twice (in range in row order only)",
       1024,
       At<Decimal>({{0, least}, {250, largest}, {260, largest}}),
       {}},
      {"+largest twice, then -largest (passes the exponent's limit in row order)",
       1024,
       At<Decimal>({{0, largest}, {250, largest}, {600, least}}),
       {}},
      {"a 48-digit value, then halves (each lost in row order)",
       800,
       [&](std::uint64_t r) { return r == 0 ? wide : half; },
       {}},
      {"halves, then the 48-digit value", 800, [&](std::uint64_t r) { return r == 799 ? wide : half; }, {}},
      // Integer forms whose total may leave the int64 range: two words a
      // group.
      {"values near 10^18 of both signs",
       1024,
       [](std::uint64_t r) {
         return DecimalOf((std::string(r % 3 == 0 ? "-" : "") + "9" + std::to_string(100000000000000000 + r)).c_str());
       },
       {}},
      {"cents of both signs (exact in any order)",
       1024,
       [](std::uint64_t r) { return agg_test::ValueOf<Decimal>(static_cast<int>(r * 37 % 4001)); },
       {}},
      // The dictionary holds the values in other orders: a DISTINCT sum of
      // {wide, 0.5, 1.5} is wide + 2 however they lie.
      {"the 48-digit value, 0.5 and 1.5",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {}},
      {"the same, dictionary 1.5, 0.5, 48 digits",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {DecimalOf("1.5"), half, wide}},
      {"the same, dictionary 0.5, 48 digits, 1.5",
       1024,
       [&](std::uint64_t r) { return r % 4 == 0   ? wide
                                     : r % 4 == 2 ? DecimalOf("1.5")
                                                  : half; },
       {half, wide, DecimalOf("1.5")}},
  };
  for (const DecimalTable& t : decimals) {
    for (const Nulls nulls : {Nulls::kNone, Nulls::kMidRun}) {
      const std::string where = std::string(t.name) + ", " + NameOf(nulls);
      SCOPED_TRACE(where);
      ExpectAllPaths<Decimal>(where, MakeRows<Decimal>(t.rows, t.value, nulls, t.unused), false, list, tally, settings);
    }
  }
  Print("decimal values", tally);
}

// Many groups (700, over 3,000 rows, a null key and a null value now and
// then) whose values the groups' integers cannot take in some groups only,
// and in other groups in each half of the rows: workers whose groups have
// side sums of other sets merge them (a group's side sum meets none, or
// another's). Doubles below the integers' grid, and Decimals without integer
// forms (every group then has one).
TEST_P(SumCountDifferential, ManyGroupsWithSideSums) {
  const std::size_t list = GetParam().list;
  Tally tally;
  tally.slice = GetParam().slice;
  constexpr std::uint64_t kRows = 3000;
  constexpr std::int64_t kGroups = 700;
  const auto sided = [](std::uint64_t r, std::int64_t key) { return r < kRows / 2 ? key % 3 == 0 : key % 5 == 0; };
  const auto table = [&]<class T>(const std::function<T(std::uint64_t, bool)>& value) {
    Rows<T> rows;
    for (std::uint64_t r = 0; r < kRows; ++r) {
      const auto key = static_cast<std::int64_t>(r * 7 % kGroups);
      rows.keys.push_back(r % 211 == 17 ? Key() : Key(key));
      rows.values.push_back(r % 101 == 3 ? std::nullopt : std::optional<T>(value(r, sided(r, key))));
    }
    return rows;
  };
  ExpectAllPaths<double>("doubles, 5e-324 times a few in some groups",
                         table(std::function<double(std::uint64_t, bool)>([](std::uint64_t r, bool side) {
                           return side ? 5e-324 * static_cast<double>(r % 4 + 1) : static_cast<double>(r % 11) - 5;
                         })),
                         false, list, tally, settings_);
  // Far values (1e290 and 1e-290 times) among values on no grid, in some
  // groups only.
  ExpectAllPaths<double>("off-grid doubles, far ones in some groups",
                         table(std::function<double(std::uint64_t, bool)>([](std::uint64_t r, bool side) {
                           const double v = 0.37 * static_cast<double>(r * 7919 % 10007) + 0.1;
                           if (!side || r % 4 > 1) return r % 3 == 0 ? -v : v;
                           return r % 4 == 0 ? v * 1e290 : -v * 1e-290;
                         })),
                         false, list, tally, settings_);
  ExpectAllPaths<Decimal>(
      "Decimals of 40 scales", table(std::function<Decimal(std::uint64_t, bool)>([](std::uint64_t r, bool side) {
        return DecimalOf(
            (std::to_string(r % 9 + 1) + "e" + std::to_string(side ? static_cast<int>(r % 40) - 20 : 0)).c_str());
      })),
      false, list, tally, settings_);
  Print("many groups with side sums", tally);
}

// Sums that any order of addition but the exact one rounds or takes out of
// range: one answer on every path, the exact total's.
TEST_P(SumCountDifferential, ExactTotalsWhereOrdersOfAdditionDiffer) {
  const std::size_t list = GetParam().list;
  tv_test::StubSystemProperty& settings = settings_;
  Tally tally;
  tally.slice = GetParam().slice;
  const auto doubles = [&](const char* name, std::vector<double> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<double>(
        name,
        MakeRows<double>(
            1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : 0.0; }, Nulls::kNone),
        false, list, tally, settings);
  };
  std::vector<double> tenths(15, 0.1);
  std::fill(tenths.begin() + 10, tenths.end(), 0.2);
  doubles("0.1 ten times, 0.2 five times", tenths);
  doubles("1e16, 1, 1, 1, -1e16, 1", {1e16, 1, 1, 1, -1e16, 1});
  std::vector<double> spread(1000, 0.1);
  spread.front() = 1e16;
  spread.back() = -1e16;
  doubles("1e16, 0.1 on 998 rows, -1e16", spread);
  // In group 0 (rows 0, 4 and 8) squares whose total, 1 + 2^-26 + 2^-53
  // + 2^-200, lies just above a tie: only the lowest square's bits, far
  // below the others', round it up.
  doubles("squares a tie apart but for 2^-200",
          {1 + std::ldexp(1, -27), 0, 0, 0, std::ldexp(1, -27), 0, 0, 0, std::ldexp(1, -100)});
  const auto ints = [&](const char* name, std::vector<std::int64_t> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<std::int64_t>(
        name,
        MakeRows<std::int64_t>(
            1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : std::int64_t{0}; }, Nulls::kNone),
        false, list, tally, settings);
  };
  ints("max, 1, -1, -max, 5", {kMax64, 1, -1, -kMax64, 5});
  ints("max, 1: beyond the range", {kMax64, 1, -1, 1});
  const auto decimals = [&](const char* name, std::vector<Decimal> values) {
    SCOPED_TRACE(name);
    ExpectAllPaths<Decimal>(
        name,
        MakeRows<Decimal>(
            1024, [&](std::uint64_t r) { return r < values.size() ? values[r] : Decimal(); }, Nulls::kNone),
        false, list, tally, settings);
  };
  decimals("1e40, 1e-40, -1e40, 0.1", {DecimalOf("1e40"), DecimalOf("1e-40"), DecimalOf("-1e40"), DecimalOf("0.1")});
  decimals("a 48-digit value, 0.5 three times", {DecimalOf("123456789012345678901234567890123456789012345678"),
                                                 DecimalOf("0.5"), DecimalOf("0.5"), DecimalOf("0.5")});
  decimals("the largest decimal twice, less it", {LargestDecimal(false), LargestDecimal(false), LargestDecimal(true)});
  Print("exact totals", tally);
}

}  // namespace
