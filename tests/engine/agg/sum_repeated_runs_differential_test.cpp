// Sums that any order of addition but the exact one rounds or takes out of
// range, in every parallel setting and again and again: on 1, 4, 8 and 15
// workers, with a small grain (row ranges down to 200 rows, steps of 64
// rows taken from the other shares) and the public one (2^20 rows, steps of
// kStealRows), grouped by a constant key and not, three runs of each, every
// run of a Sum alone, of a Sum beside counts and Sumsq and of a Sum beside a
// First (each table and list a test of its own) gives the exact model's
// outcome. The values of the short tables lie spread over the rows, so that
// each worker's share holds some of them.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using namespace sum_diff;

// 4 x 2^20 rows: with the public grain four workers' shares and more.
// Under a sanitizer, whose runs are many times slower, 2^18 rows (one
// worker's share with the public grain, many with the small one).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kManyRows = std::uint64_t{1} << 18;
#else
constexpr std::uint64_t kManyRows = std::uint64_t{4} << 20;
#endif
// The rows of a short table: its values at rows i * (kShortRows / count),
// 0 elsewhere.
constexpr std::uint64_t kShortRows = 4096;

// One table, checked in every setting.
struct Case {
  const char* name;
  std::function<void(const char*, std::size_t)> check;
};

// Rows of one group key (7) and the values given.
template <class T>
Rows<T> OneKey(std::uint64_t n, const std::function<T(std::uint64_t)>& value) {
  Rows<T> rows;
  for (std::uint64_t r = 0; r < n; ++r) {
    rows.keys.emplace_back(7);
    rows.values.emplace_back(value(r));
  }
  return rows;
}

template <class T>
Rows<T> Spread(const std::vector<T>& values) {
  const std::uint64_t step = kShortRows / values.size();
  return OneKey<T>(kShortRows,
                   [&](std::uint64_t r) { return r % step == 0 && r / step < values.size() ? values[r / step] : T{}; });
}

// The lists: a Sum alone, a Sum beside counts and Sumsq, a Sum beside a
// First.
constexpr std::size_t kLists[] = {0, 2, 4};

template <class T>
void ExpectEverySetting(const char* name, const Rows<T>& rows, std::size_t l) {
  const auto table = StoredTable(rows, nullptr);
  const Shape<T> shape("stored", table, RowsOf(rows.values.size(), [](std::uint64_t) { return true; }));
  const auto& [list_name, list] = Lists()[l];
  for (const bool grouped : {false, true}) {
    const Outcome expected = Model(rows, shape, grouped, list);
    const std::optional<std::uint16_t> key = grouped ? std::optional<std::uint16_t>(0) : std::nullopt;
    for (const std::uint32_t threads : {1u, 4u, 8u, 15u}) {
      for (const auto& [grain, steal] :
           {std::pair<std::uint64_t, std::uint64_t>{200, 64}, {agg::kMinRowGrain, agg::kStealRows}}) {
        for (int run = 0; run < 3; ++run) {
          const Outcome got = RunList(*table, key, 1, list, threads, steal, false, grain);
          const std::string where = std::string(name) + ", " + list_name + (grouped ? ", grouped" : "") + ", threads " +
                                    std::to_string(threads) + ", grain " + std::to_string(grain) + ", run " +
                                    std::to_string(run);
          EXPECT_EQ(got.raised, expected.raised) << where << ": " << Show(got);
          if (expected.raised) {
            EXPECT_EQ(got.code, expected.code) << where << ": " << got.text;
          } else {
            EXPECT_TRUE(got.groups == expected.groups)
                << where << ":\n got      " << Show(got) << "\n expected " << Show(expected);
          }
        }
      }
    }
  }
}

const Decimal kWide = DecimalOf("123456789012345678901234567890123456789012345678");

const Case kCases[] = {
    {"1e16, 0.1 on every row but the first and the last, -1e16",
     [](const char* name, std::size_t l) {
       ExpectEverySetting<double>(
           name,
           OneKey<double>(kManyRows, [](std::uint64_t r) { return r == 0               ? 1e16
                                                                  : r + 1 == kManyRows ? -1e16
                                                                                       : 0.1; }),
           l);
     }},
    {"0.1 ten times, 0.2 five times",
     [](const char* name, std::size_t l) {
       std::vector<double> tenths(15, 0.1);
       std::fill(tenths.begin() + 10, tenths.end(), 0.2);
       ExpectEverySetting<double>(name, Spread<double>(tenths), l);
     }},
    {"1e16, 1, 1, 1, -1e16, 1",
     [](const char* name, std::size_t l) {
       ExpectEverySetting<double>(name, Spread<double>({1e16, 1, 1, 1, -1e16, 1}), l);
     }},
    {"decimals 1e40, 1e-40, -1e40, 0.1",
     [](const char* name, std::size_t l) {
       ExpectEverySetting<Decimal>(
           name, Spread<Decimal>({DecimalOf("1e40"), DecimalOf("1e-40"), DecimalOf("-1e40"), DecimalOf("0.1")}), l);
     }},
    {"a 48-digit decimal, 0.5 three times",
     [](const char* name, std::size_t l) {
       ExpectEverySetting<Decimal>(name, Spread<Decimal>({kWide, DecimalOf("0.5"), DecimalOf("0.5"), DecimalOf("0.5")}),
                                   l);
     }},
    {"int64 max, 1, -1, -max, 5",
     [](const char* name, std::size_t l) {
       ExpectEverySetting<std::int64_t>(name, Spread<std::int64_t>({kMax64, 1, -1, -kMax64, 5}), l);
     }},
};

// One table with one list; the settings stubbed: every key-map kind and
// limit at its default.
struct RunsCase {
  std::size_t table;
  std::size_t list;
};

void PrintTo(const RunsCase& c, std::ostream* out) { *out << kCases[c.table].name << ", " << Lists()[c.list].first; }

class SumRepeatedRuns : public ::testing::TestWithParam<RunsCase> {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_P(SumRepeatedRuns, GiveTheExactTotalInEverySetting) {
  const Case& c = kCases[GetParam().table];
  SCOPED_TRACE(c.name);
  c.check(c.name, GetParam().list);
}

std::vector<RunsCase> RunsCases() {
  std::vector<RunsCase> cases;
  for (std::size_t t = 0; t < std::size(kCases); ++t) {
    for (const std::size_t l : kLists) cases.push_back({t, l});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tables, SumRepeatedRuns, ::testing::ValuesIn(RunsCases()),
                         [](const ::testing::TestParamInfo<RunsCase>& info) {
                           return "table" + std::to_string(info.param.table) + "_" + ListId(info.param.list);
                         });

}  // namespace
