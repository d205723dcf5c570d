// The signs of zero and NaN totals against the exact model, whose zero
// total is +0.0 and NaN total the default quiet NaN: every list of the
// differential over every relation shape, map kind and worker split, in
// both row orders (a double dictionary keeps the zero and the NaN that came
// first, so a group of -0.0 holds +0.0 when the other groups' zeros came
// first), and after the table is saved and loaded. A MAX of -0.0 is a
// value found, not a total, and keeps its sign.
#include <algorithm>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using namespace sum_diff;

// Rows of a key (r % 4, or as given) and a value.
struct SignTable {
  const char* name;
  std::vector<std::pair<Key, std::optional<double>>> rows;
};

// n rows, row r of key r % 4 (a null key every ninth row) and value(r, key).
std::vector<std::pair<Key, std::optional<double>>> Cycle(
    std::size_t n, const std::function<std::optional<double>(std::size_t, Key)>& value) {
  std::vector<std::pair<Key, std::optional<double>>> rows;
  for (std::size_t r = 0; r < n; ++r) {
    const Key key = r % 9 == 8 ? Key() : Key(static_cast<std::int64_t>(r % 4));
    rows.emplace_back(key, value(r, key));
  }
  return rows;
}

std::vector<SignTable> SignTables() {
  const double negative_nan = -std::numeric_limits<double>::quiet_NaN();
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000123});
  return {
      {"-0.0 in group 0, +0.0 in the others",
       Cycle(40, [](std::size_t, Key k) { return std::optional<double>(k == Key(0) ? -0.0 : 0.0); })},
      {"-0.0 alone, nulls among them",
       Cycle(40, [](std::size_t r, Key) { return r % 5 == 2 ? std::nullopt : std::optional<double>(-0.0); })},
      {"+inf and -inf in group 0, 1.5 in the others",
       Cycle(40, [](std::size_t r,
                    Key k) { return std::optional<double>(k == Key(0) ? (r % 8 == 0 ? kInf : -kInf) : 1.5); })},
      {"a NaN with the sign bit in group 1, one with a payload in group 2",
       Cycle(40,
             [&](std::size_t, Key k) {
               return std::optional<double>(k == Key(1) ? negative_nan : k == Key(2) ? payload_nan : -0.0);
             })},
  };
}

Rows<double> TableRows(const SignTable& t, bool reversed) {
  Rows<double> rows;
  for (const auto& [key, value] : t.rows) {
    rows.keys.push_back(key);
    rows.values.push_back(value);
  }
  if (reversed) {
    std::reverse(rows.keys.begin(), rows.keys.end());
    std::reverse(rows.values.begin(), rows.values.end());
  }
  return rows;
}

std::shared_ptr<NormalRelation> SavedAndLoaded(const NormalRelation& table) {
  qor::zo::MemoryStream out;
  qor::zo::serialization::Save(table, &out);
  qor::zo::MemoryStream in{qor::basic_string<char>(out.GetBuffer()->data(), out.GetBuffer()->size())};
  return std::shared_ptr<NormalRelation>(new NormalRelation(qor::zo::serialization::Load<NormalRelation>(&in)));
}

class SumSigns : public SettingsTest {};

// One table (the parameter) a test, in both row orders.
class SumSignsOfTable : public ::testing::TestWithParam<std::size_t> {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_P(SumSignsOfTable, ZeroAndNaNTotalsTakeOneFormOnEveryPath) {
  const SignTable t = SignTables()[GetParam()];
  for (const bool reversed : {false, true}) {
    const std::string where = std::string(t.name) + (reversed ? ", reversed" : "");
    SCOPED_TRACE(where);
    const Rows<double> rows = TableRows(t, reversed);
    for (std::size_t l = 0; l < Lists().size(); ++l) {
      Tally tally;  // slice 0 of one call: the call's every run
      ExpectAllPaths<double>(where, rows, true, l, tally, settings_);
    }
    // The table saved and loaded: its dictionary laid out anew.
    const auto loaded = SavedAndLoaded(*StoredTable(rows, nullptr));
    const Shape<double> shape("saved and loaded", loaded,
                              RowsOf(rows.values.size(), [](std::uint64_t) { return true; }));
    for (const auto& [list_name, list] : Lists()) {
      for (const bool grouped : {false, true}) {
        const Outcome expected = Model(rows, shape, grouped, list);
        for (const std::uint32_t threads : {1u, 8u}) {
          const Outcome got =
              RunList(*loaded, grouped ? std::optional<std::uint16_t>(0) : std::nullopt, 1, list, threads, 0);
          EXPECT_TRUE(got.groups == expected.groups)
              << "saved and loaded, " << list_name << (grouped ? ", grouped" : "") << ", threads " << threads
              << ":\n got      " << Show(got) << "\n expected " << Show(expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SumSignsOfTable, ::testing::Range(std::size_t{0}, SignTables().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "table" + std::to_string(info.param);
                         });

TEST_F(SumSigns, AMaxOfNegativeZeroKeepsItsSign) {
  Rows<double> rows;
  for (int r = 0; r < 10; ++r) {
    rows.keys.push_back(Key(0));
    rows.values.push_back(-0.0);
  }
  const auto table = StoredTable(rows, nullptr);
  const Outcome got =
      RunList(*table, std::nullopt, 1, {{agg_type::kMax, agg_kind::kPlain}, {agg_type::kSum, agg_kind::kPlain}}, 1, 0);
  ASSERT_FALSE(got.raised) << got.text;
  const std::vector<Cell>& cells = got.groups.at(Key(0));
  EXPECT_EQ(WordOf(cells[0].d), WordOf(-0.0)) << "the maximum";
  EXPECT_EQ(WordOf(cells[1].d), WordOf(0.0)) << "the sum";
}

}  // namespace
