// The full-scan filter against the test's own row-by-row reading: every
// predicate kind over every value type, node-id width and key holder, over
// tables, views and expression relations; selections and row bitmaps;
// mixed operand types; LIKE over columns; errors; 1, 2 and 8 threads;
// cancellation between chunks.
#include <gtest/gtest.h>

#include "tests/doubles/small_join.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/cpu_resource.h"
#include "engine/filter/full_scan.h"
#include "engine/storage/projected_relation.h"
#include "platform/system_info.h"
#include "support/exception/exception.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/filter/filter_test_util.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace filter_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::ExprRelationAccess;
using qor::zo::engine::NestedRelation;
using qor::zo::engine::ProjectedRelation;
using qor::zo::engine::Relation;
using qor::zo::engine::ResultFormat;
using qor::zo::engine::filter::ExecuteFullScan;
using qor::zo::engine::filter::FullScan;

// One predicate over columns of a relation. columns[0] is the tested value; the rest are the
// right-hand operand, the two bounds or the IN members, in that order of use. A column may appear
// twice.
struct Case {
  std::int32_t op;
  std::vector<std::uint16_t> columns;
};

// The outcome of row r of c over columns of keys.
char Expected(const Case& c, const std::vector<std::vector<int>>& keys, std::size_t r) {
  // Operand i of the predicate in row r, found through the case's column list, so {16, {1, 0}}
  // compares column 1 with column 0.
  const auto k = [&](std::size_t i) { return keys[c.columns[i]][r]; };
  // A null tested value makes the outcome unknown before the operator is looked at, so even an IN
  // with no members gives '?' for it.
  if (k(0) == kNull) return '?';
  if (c.op == 25) {
    // Both bounds are graded 0 for false, 1 for unknown and 2 for true, and the smaller grade is
    // the three-valued AND. With value 5, a null lower bound and upper bound 3, low is 1 and high
    // is 0, so the row is 'F', not '?'.
    const int low = k(1) == kNull ? 1 : k(1) <= k(0) ? 2 : 0;
    const int high = k(2) == kNull ? 1 : k(0) <= k(2) ? 2 : 0;
    return "F?T"[std::min(low, high)];
  }
  if (c.op == 28) {
    // The same grades with the larger one kept, a three-valued OR. Value 5 in (null, 5) gives 2,
    // 'T'; value 5 in (null, 4) gives 1, '?'; with no members best stays 0, 'F'.
    int best = 0;
    for (std::size_t i = 1; i < c.columns.size(); ++i) best = std::max(best, k(i) == kNull ? 1 : k(i) == k(0) ? 2 : 0);
    return "F?T"[best];
  }
  if (k(1) == kNull) return '?';
  const int a = k(0);
  const int b = k(1);
  // Operators 7, 10, 13, 16 and 19 are named; whatever is left falls through to >=, which in these
  // cases is 22.
  const bool holds = c.op == 7 ? a == b : c.op == 10 ? a != b : c.op == 13 ? a < b : c.op == 16 ? a <= b : c.op == 19 ? a > b : a >= b;
  return holds ? 'T' : 'F';
}

// The row count is taken from keys[0], so the key columns must all be equally long.
std::string ExpectedAll(const Case& c, const std::vector<std::vector<int>>& keys) {
  std::string s;
  for (std::size_t r = 0; r < keys[0].size(); ++r) s += Expected(c, keys, r);
  return s;
}

// Runs the scan into start when one is given, which lets a test see which rows the scan leaves
// alone; otherwise into a fresh bitmap with one entry per allocated row. A start of size 0 counts
// as none.
TriboolBitmap Scan(const Context& ctx, const Relation& relation, const Case& c, const TriboolBitmap* selection = nullptr,
                   TriboolBitmap start = TriboolBitmap()) {
  TriboolBitmap result = start.size() != 0 ? std::move(start) : TriboolBitmap(relation.GetNumAllocatedRows());
  const qor::vector<std::uint16_t> ids(c.columns.begin(), c.columns.end());
  const ResultFormat format;
  ExecuteFullScan(ctx, relation, ids, c.op, format, selection, &result);
  return result;
}

// Keys in [0, 12), about one in seven null; column 3 has no nulls.
std::vector<std::vector<int>> Keys(std::size_t rows, std::uint32_t seed) {
  // A fixed generator rather than a random one: the same seed gives the same keys on every run, so
  // a failing row can be found again.
  std::vector<std::vector<int>> keys(4, std::vector<int>(rows));
  std::uint32_t x = seed;
  for (std::size_t r = 0; r < rows; ++r) {
    for (int c = 0; c < 4; ++c) {
      x = x * 1103515245u + 12345u;
      // The upper half of the state is used because the low bits of such a generator repeat after
      // short periods.
      const int k = static_cast<int>((x >> 16) % 14);
      // In columns 0 to 2 the draws 12 and 13 become nulls. Column 3 folds them back to 0 and 1
      // instead, so it has no null and those two keys come up about twice as often.
      keys[c][r] = c < 3 && k >= 12 ? kNull : k % 12;
    }
  }
  return keys;
}

std::shared_ptr<NormalRelation> Table(int type, const std::vector<std::vector<int>>& keys) {
  std::vector<std::shared_ptr<Column>> columns;
  // The node-id width turns with both type and column: type 1 gets widths 2, 4, 8 and 1 for
  // columns 0 to 3. A single table thus mixes all four widths among the operands of one predicate.
  for (int c = 0; c < 4; ++c) columns.push_back(MakeColumn(type, keys[c], 1 << ((type + c) % 4)));
  return MakeTable(std::move(columns));
}

// An expression relation whose key counts call for 40-bit fields, so the
// key spreads over four words.
class WideKeys : public tv_test::ExprStandIn {
 public:
  using ExprStandIn::ExprStandIn;
  // The count is claimed, not real: the tables hold at most twelve distinct values a column. The
  // key layout is sized for 2^40 while the outcomes must stay those of the plain table.
  std::uint64_t GetNumKeys(std::uint16_t) const override { return std::uint64_t{1} << 40; }
};

// Beyond the plain operators, the list holds swapped operands, a column compared with itself, an
// IN without members, and tested values from column 3, which has no nulls, so that unknowns there
// come from the other operands alone.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {7, {0, 1}},  {10, {0, 1}},    {13, {0, 1}},    {16, {1, 0}},       {19, {0, 3}},    {22, {3, 0}},
      {7, {0, 0}},  {25, {0, 1, 2}}, {25, {3, 0, 1}}, {28, {0}},          {28, {0, 1, 2}}, {28, {3, 0, 1, 2}},
  };
  return cases;
}

// Four row counts, eight types, seven holders, twelve cases and four relations make 10752 scans.
// The expected text is computed once per case and shared by the four relations, which show the
// same rows in different ways.
TEST(FullScan, EveryKindTypeHolderAndRelationKindMatchesTheRowByRowReading) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const auto ctx = MakeContext(4);
  // No rows, a single row, one row more than a 64-bit word holds, and a count that is no multiple
  // of 64.
  for (std::size_t rows : {0, 1, 65, 1000}) {
    const auto keys = Keys(rows, static_cast<std::uint32_t>(rows) + 7);
    for (int type = 0; type < 8; ++type) {
      const auto table = Table(type, keys);
      const ProjectedRelation view(table, tv_test::Map({0, 1, 2, 3}));
      const tv_test::ExprStandIn expr(table);
      const WideKeys wide(table);
      const std::vector<const Relation*> relations = {table.get(), &view, &expr, &wide};
      for (int holder = 0; holder <= 6; ++holder) {
        // The stub is already installed, so changing its map here is enough for the following
        // scans to see the next holder.
        settings.values["In-MemoryIntendAggMap"] = std::to_string(holder);
        for (const Case& c : Cases()) {
          const std::string expected = ExpectedAll(c, keys);
          for (std::size_t k = 0; k < relations.size(); ++k) {
            SCOPED_TRACE("rows " + std::to_string(rows) + " type " + std::to_string(type) + " holder " +
                         std::to_string(holder) + " op " + std::to_string(c.op) + " relation " + std::to_string(k));
            // ASSERT rather than EXPECT: the first mismatch ends the test instead of repeating
            // itself through the remaining combinations.
            ASSERT_EQ(Show(Scan(*ctx, *relations[k], c)), expected);
          }
        }
      }
    }
  }
}

// Integer keys as 64-bit integers, doubles or decimals of the same value.
std::shared_ptr<Column> NumberColumn(int type, const std::vector<int>& keys) {
  // Skipped keys leave a default Object, which MakeColumn stores as a null row. A type other than
  // 1, 2 or 3 would give a column of nulls.
  std::vector<Object> values(keys.size());
  for (std::size_t r = 0; r < keys.size(); ++r) {
    if (keys[r] == kNull) continue;
    if (type == 1) values[r].SetInt64(keys[r]);
    if (type == 2) values[r].SetDouble(keys[r]);
    if (type == 3) values[r].SetDecimal(Decimal::FromString(std::to_string(keys[r]).c_str()));
  }
  return MakeColumn(type, values);
}

// The keys are whole numbers from 0 to 11, exact in all three types, so the integer oracle still
// holds after the operands are converted to a common type.
TEST(FullScan, OperandsOfMixedNumberTypesMatchTheRowByRowReading) {
  const auto ctx = MakeContext(1);
  const auto keys = Keys(300, 9);
  for (const std::vector<int>& types : std::vector<std::vector<int>>{{1, 2, 3, 1}, {2, 3, 1, 2}, {3, 1, 2, 3}}) {
    std::vector<std::shared_ptr<Column>> columns;
    for (int c = 0; c < 4; ++c) columns.push_back(NumberColumn(types[c], keys[c]));
    const auto table = MakeTable(std::move(columns));
    for (const Case& c : Cases()) {
      SCOPED_TRACE("types " + std::to_string(types[0]) + " op " + std::to_string(c.op));
      EXPECT_EQ(Show(Scan(*ctx, *table, c)), ExpectedAll(c, keys));
    }
  }
}

TEST(FullScan, SelectionsAndRowBitmapsChooseTheRowsAndFalseRowsKeepTheirBits) {
  // Two full chunks of 16384 rows and a third of 7242, whose last 64-bit word is filled with just
  // 10 rows.
  const std::size_t rows = 40010;
  const auto keys = Keys(rows, 3);
  const auto table = Table(1, keys);
  const auto ctx = MakeContext(1);
  // Selection: TRUE on even rows, UNKNOWN on rows = 1 mod 4, FALSE on the
  // rest and on the whole second chunk.
  TriboolBitmap selection(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r >= 16384 && r < 32768) continue;
    if (r % 2 == 0) selection.SetTrue(r);
    if (r % 4 == 1) selection.SetUnknown(r);
  }
  auto visible = std::make_unique<BaseDynamicBitmap>(rows, false);
  for (std::size_t r = 0; r < rows; r += 3) visible->set(r);
  // Copied before the bitmap is moved into the relation below, since the expected text still needs
  // it.
  const BaseDynamicBitmap visible_copy = *visible;
  const NormalRelation shown(*table, std::move(visible));
  // Starting from UNKNOWN tells an untouched row ('?') from one the scan stored as FALSE ('F'); a
  // fresh bitmap would show both as 'F'.
  const auto every_row_unknown = [&] {
    TriboolBitmap b(rows);
    for (std::size_t r = 0; r < rows; ++r) b.SetUnknown(r);
    return b;
  };
  for (const Case& c : {Case{13, {0, 1}}, Case{25, {0, 1, 2}}, Case{28, {0, 1, 3}}}) {
    SCOPED_TRACE(c.op);
    const std::string all = ExpectedAll(c, keys);
    std::string by_selection = all;
    std::string by_bitmap = all;
    // NotFalseRows takes in the UNKNOWN rows of the selection, so row 1 is evaluated just like row
    // 0, while row 3 is FALSE in the selection and is expected to keep its '?'.
    for (std::size_t r = 0; r < rows; ++r) {
      // A decided FALSE row, like an undecided one, keeps its UNKNOWN.
      if (!selection.NotFalseRows().test(r) || all[r] == 'F') by_selection[r] = '?';
      if (!visible_copy.test(r) || all[r] == 'F') by_bitmap[r] = '?';
    }
    EXPECT_EQ(Show(Scan(*ctx, *table, c, &selection, every_row_unknown())), by_selection);
    EXPECT_EQ(Show(Scan(*ctx, shown, c, nullptr, every_row_unknown())), by_bitmap);
    // Without either, every row is stored, FALSE ones included.
    EXPECT_EQ(Show(Scan(*ctx, *table, c, nullptr, every_row_unknown())), all);
  }
  // A result longer than the relation: the rows past its end keep their bits.
  TriboolBitmap longer = every_row_unknown();
  // The extra 100 rows are set to TRUE, which differs from the UNKNOWN before them, so a scan
  // writing past the relation's end would show.
  longer.resize(rows + 100);
  for (std::size_t r = rows; r < rows + 100; ++r) longer.SetTrue(r);
  const std::string scanned = Show(Scan(*ctx, *table, {7, {0, 1}}, nullptr, std::move(longer)));
  EXPECT_EQ(scanned.substr(0, rows), ExpectedAll({7, {0, 1}}, keys));
  EXPECT_EQ(scanned.substr(rows), std::string(100, 'T'));
}

// One-row columns of chosen values, for the operand-type rules.
class Values {
 public:
  // Returns the column's index in the table to come, ready for use in Case::columns. One row per
  // column means a scan gives a single character.
  std::uint16_t Add(int type, const Object& value) {
    columns_.push_back(MakeColumn(type, std::vector<Object>{value}));
    return static_cast<std::uint16_t>(columns_.size() - 1);
  }
  // The columns added so far are copied as shared pointers; one added after this call is not in
  // the table already made.
  std::shared_ptr<NormalRelation> Table() const { return MakeTable(columns_); }

 private:
  std::vector<std::shared_ptr<Column>> columns_;
};

Object Text(const char* s) {
  Object o;
  o.SetString(Object::String(s));
  return o;
}
Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
Object Real(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}

// The NaN rows fix that >= is not simply the opposite of <, as both are false, while <> is true. A
// date compares as its midnight: equal to the timestamp of that midnight and later than noon of
// the day before. Text compares by unsigned bytes with no padding, so "ab" differs from "ab " and
// the kana, starting with byte 0xE3, sorts after "z" (0x7A).
TEST(FullScan, OperandTypesDecideTheComparisonType) {
  Values v;
  const auto s10 = v.Add(0, Text("10"));
  const auto i9 = v.Add(1, Int(9));
  const auto sx = v.Add(0, Text("x"));
  const auto i1 = v.Add(1, Int(1));
  const auto i5 = v.Add(1, Int(5));
  const auto d5 = v.Add(2, Real(5.0));
  const auto d55 = v.Add(2, Real(5.5));
  const auto nan = v.Add(2, Real(std::numeric_limits<double>::quiet_NaN()));
  Object date;
  date.SetDate(Date(2020, 1, 2));
  const auto dt = v.Add(4, date);
  Object midnight;
  midnight.SetTimestamp(Timestamp(2020, 1, 2, 0, 0, 0, 0));
  const auto ts = v.Add(6, midnight);
  Object noon;
  noon.SetTimestamp(Timestamp(2020, 1, 1, 12, 0, 0, 0));
  const auto ts_noon = v.Add(6, noon);
  const auto ab = v.Add(0, Text("ab"));
  const auto abc = v.Add(0, Text("abc"));
  const auto ab_space = v.Add(0, Text("ab "));
  const auto kana = v.Add(0, Text("\xE3\x81\x82"));
  const auto z = v.Add(0, Text("z"));
  const auto table = v.Table();
  const auto ctx = MakeContext(1);
  struct Row {
    Case c;
    char expected;
  };
  const std::vector<Row> rows = {
      {{13, {s10, i9}}, 'T'},        // text first: "10" < "9"
      {{19, {i9, s10}}, 'F'},        // integer first: 9 > 10
      {{25, {i5, i1, d55}}, 'T'},    // folded to double: 1 <= 5 <= 5.5
      {{25, {i5, d55, d5}}, 'F'},
      {{28, {i5, i1, d5}}, 'T'},     // 5 = 5.0 as doubles
      {{7, {nan, nan}}, 'F'},        {{10, {nan, d5}}, 'T'}, {{13, {nan, d5}}, 'F'}, {{22, {nan, d5}}, 'F'},
      {{25, {nan, i1, d5}}, 'F'},    {{7, {dt, ts}}, 'T'},   {{19, {dt, ts_noon}}, 'T'},
      {{13, {ts_noon, dt}}, 'T'},    {{13, {ab, abc}}, 'T'}, {{7, {ab, ab_space}}, 'F'},
      {{19, {kana, z}}, 'T'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.c.op) + " " + std::to_string(r.c.columns[0]) + " " + std::to_string(r.c.columns[1]));
    EXPECT_EQ(Show(Scan(*ctx, *table, r.c)), std::string(1, r.expected));
  }
  // Gives 0 when nothing is thrown, so a missing error fails the comparison with the expected
  // code.
  const auto code_of = [&](const Case& c) {
    qor::zo::StackContextInit scope;
    try {
      Scan(*ctx, *table, c);
    } catch (const qor::zo::Exception& e) {
      return static_cast<std::uint32_t>(e.GetErrorCode());
    }
    return 0u;
  };
  EXPECT_EQ(code_of({13, {i9, sx}}), 0x80004005u);  // "x" read as an integer
  EXPECT_EQ(code_of({13, {dt, i1}}), 0x8000B100u);
  // Every member is converted, also after the equal one.
  EXPECT_EQ(code_of({28, {i5, i5, sx}}), 0x80004005u);
}

// The trail of an error raised while a one-word key block of a table is
// evaluated.
const std::string kEvaluateTrail =
    "@qor::zo::engine::filter::<unnamed>::EvaluatePred<unsigned __int64, "
    "std::integral_constant<qor::zo::engine::ScanType, qor::zo::engine::ScanType::kSequential>>::Execute";
// Trails run from the innermost function outwards, so this part goes after kEvaluateTrail or
// whichever inner function raised the error. The names are those of a plain table scan; other
// relation kinds put another name in the template argument.
const std::string kExecuteTrail =
    "@qor::zo::engine::filter::FullScan<qor::zo::engine::NormalRelation>::Impl::Execute@qor::parallel_for"
    "@qor::zo::engine::filter::FullScan<qor::zo::engine::NormalRelation>::Execute";

TEST(FullScan, LikeOverColumns) {
  const auto ctx = MakeContext(1);
  // Builds a table with value, pattern and, if given, escape as columns 0, 1 and 2, one row per
  // vector entry, so the vectors must be equally long. The result has one character per row.
  const auto run = [&](const std::vector<Object>& value, const std::vector<Object>& pattern,
                       const std::vector<Object>* escape, int value_type = 0, int escape_type = 0) {
    std::vector<std::shared_ptr<Column>> columns = {MakeColumn(value_type, value), MakeColumn(0, pattern)};
    if (escape) columns.push_back(MakeColumn(escape_type, *escape));
    const auto table = MakeTable(std::move(columns));
    return Show(Scan(*ctx, *table, {27, escape ? std::vector<std::uint16_t>{0, 1, 2} : std::vector<std::uint16_t>{0, 1}}));
  };
  const Object null;
  // Two operands: the backslash escapes.
  EXPECT_EQ(run({Text("a%"), Text("abc"), Text("a\\%"), Text(""), Text("a"), Text("xyz"), Text(""),
                 Text("\xE3\x81\x82"), Text(""), Text("ab"), null, Text("a")},
                {Text("a\\%"), Text("a\\%"), Text("a\\%"), Text(""), Text(""), Text("%"), Text("%"), Text("_"),
                 Text("_"), Text("_"), Text("a"), null},
                nullptr),
            "TFFTFTTTFF??");
  // An escape column.
  const std::vector<Object> bang(7, Text("!"));
  // With ! as the escape the backslash is an ordinary character: pattern a\% asks for a text
  // starting with a\, so a% fails. A doubled !! stands for one literal !, which a!b has and a\b
  // lacks.
  EXPECT_EQ(run({Text("a%"), Text("ab"), Text("a_"), Text("ab"), Text("a%"), Text("a\\b"), Text("a!b")},
                {Text("a!%"), Text("a!%"), Text("a!_"), Text("a!_"), Text("a\\%"), Text("a!!b"), Text("a!!b")}, &bang),
            "TFTFTFT");
  // An integer escape column acts as its text.
  const std::vector<Object> five = {Int(5)};
  EXPECT_EQ(run({Text("a%")}, {Text("a5%")}, &five, 0, 1), "T");
  // An escape of two bytes passes only where the value equals the pattern.
  const std::vector<Object> two = {Text("ab")};
  EXPECT_EQ(run({Text("x%")}, {Text("x%")}, &two), "T");
  const std::vector<Object> quote = {Text("\\'")};
  // Value and pattern differ here, yet the two-byte escape \' is accepted: a\'% matches a%, with
  // the percent sign taken literally.
  EXPECT_EQ(run({Text("a%")}, {Text("a\\'%")}, &quote), "T");

  // The code in decimal, a space, then the message with its trail, so one comparison covers all
  // three.
  const auto failure = [&](const std::function<void()>& f) -> std::string {
    qor::zo::StackContextInit scope;
    try {
      f();
    } catch (const qor::zo::Exception& e) {
      return std::to_string(static_cast<std::uint32_t>(e.GetErrorCode())) + " " + e.what();
    }
    return "no error";
  };
  // The same two-byte escape that passed above for x% against itself fails once value and pattern
  // differ.
  EXPECT_EQ(failure([&] { run({Text("xyz")}, {Text("x%")}, &two); }),
            std::to_string(0x80003401u) + " escape charactor must be length 1." + kEvaluateTrail + kExecuteTrail);
  const std::vector<Object> null_escape = {Text("!"), null};
  // The value in the second row is null as well, which would otherwise give '?'; the null escape
  // raises its error all the same.
  EXPECT_EQ(failure([&] { run({Text("a"), null}, {Text("a"), Text("b")}, &null_escape); }),
            std::to_string(0x9000F001u) + " escape character must not be NULL." + kEvaluateTrail + kExecuteTrail);
  // The tested value has to be text: an integer one is refused even though an integer escape was
  // accepted above.
  EXPECT_EQ(failure([&] { run({Int(1)}, {Text("1")}, nullptr, 1); }),
            std::to_string(0x8000B100u) + " invalid operation for this type." + kEvaluateTrail + kExecuteTrail);
  // Four operands: every row UNKNOWN.
  const auto table = MakeTable({MakeColumn(0, std::vector<Object>{Text("a"), Text("b")}),
                                MakeColumn(0, std::vector<Object>{Text("a"), Text("%")})});
  // The first row would match as a plain LIKE ("a" against "a"), so '?' there shows that the
  // operands do not matter at this count.
  EXPECT_EQ(Show(Scan(*ctx, *table, {27, {0, 1, 1, 1}})), "??");
}

TEST(FullScan, ErrorsAndTheirTrails) {
  const auto ctx = MakeContext(1);
  const auto keys = Keys(100, 5);
  const auto table = Table(1, keys);
  const auto empty = Table(1, Keys(0, 5));
  const auto failure = [&](const Relation& relation, const Case& c) -> std::string {
    qor::zo::StackContextInit scope;
    try {
      Scan(*ctx, relation, c);
    } catch (const qor::zo::Exception& e) {
      return std::to_string(static_cast<std::uint32_t>(e.GetErrorCode())) + " " + e.what();
    }
    return "no error";
  };
  // Operator 26 is none the scan can evaluate. It is turned down inside Execute, as the trail
  // shows, and the next check adds that a relation without rows gets no error at all.
  EXPECT_EQ(failure(*table, {26, {0}}), std::to_string(0x9020FFFFu) + " invalid predicate type." +
                                            "@qor::zo::engine::filter::<unnamed>::ToPredicateType" + kExecuteTrail);
  EXPECT_EQ(failure(*empty, {26, {0}}), "no error");
  // Operand types that cannot be compared fail before any row, all null.
  const auto nulls = MakeTable({MakeColumn(4, std::vector<int>(70, kNull), 1), MakeColumn(1, std::vector<int>(70, kNull), 1)});
  EXPECT_EQ(failure(*nulls, {13, {0, 1}}),
            std::to_string(0x8000B100u) + " invalid operation for this type." +
                "@qor::zo::engine::expr::GetBinaryOperationCompType" + kEvaluateTrail + kExecuteTrail);
  // The table has columns 0 to 3. This error and the one for too few operands carry no trail of
  // Execute, unlike those above.
  EXPECT_EQ(failure(*table, {7, {0, 4}}), std::to_string(0x80005003u) + " column not found");
  EXPECT_EQ(failure(*table, {25, {0, 1}}), std::to_string(0x9020FFFFu) + " too few operand columns for the predicate.");
  // A self-join on column 0: its fact key (0) equals its dimension key (4)
  // on every visible row, and a column past the joined ones is refused.
  const auto joined = tv_test::SmallJoin(table, 0, table, 0, 0);
  const TriboolBitmap same = Scan(*ctx, *joined, {7, {0, 4}});
  const qor::zo::engine::ResultBitmap visible = joined->GetResultBitmap();
  std::uint64_t visible_rows = 0;
  for (std::uint64_t r = 0; r < joined->GetNumAllocatedRows(); ++r) {
    // An unset bitmap means all rows are visible; with one, a row past its end counts as hidden.
    const bool shown = !visible || (r < visible->size() && visible->test(r));
    visible_rows += shown ? 1 : 0;
    // TRUE must fall on exactly the visible rows, so a hidden row whose keys happen to be equal
    // may not be set either.
    EXPECT_EQ(same.TrueRows().test(r), shown) << r;
  }
  // More joined rows than the 100 the table has, which keeps the loop above from passing over an
  // empty join.
  EXPECT_GT(visible_rows, 100u);
  // Each side brings four columns, so 0 to 3 and 4 to 7 exist and 8 is the first one past them.
  EXPECT_EQ(failure(*joined, {7, {0, 8}}), std::to_string(0x80005003u) + " column not found");
}

// Forces the thread grant of every scan to threads, whatever the rows.
class Grant {
 public:
  // The settings must be filled in before the CPU claim is made, so the claim is created last in
  // the body and not in the initializer list.
  explicit Grant(std::uint32_t threads) : installed_(&settings_) {
    tv::platform::SetHardwareThreadCount(1);
    settings_.values["In-MemoryMaxTMagnification"] = "10";
    settings_.values["In-MemoryMidTMagnification"] = "400";
    settings_.values["In-MemoryMaxThreads"] = std::to_string(threads * 2);
    held_ = std::make_unique<qor::zo::CalculateCpuResource>(2);  // past the first band
  }
  ~Grant() {
    // The claim is given back while the stubbed settings and thread count are still in place; the
    // members then go in reverse order, the installation before the settings it points to.
    held_.reset();
    tv::platform::SetHardwareThreadCount(0);
  }

 private:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_;
  std::unique_ptr<qor::zo::CalculateCpuResource> held_;
};

TEST(FullScan, SameBitsOnOneTwoAndEightThreads) {
  // 50000 rows are three chunks of 16384 and one of 848, so there is more than one chunk to hand
  // out.
  const std::size_t rows = 50000;
  const auto keys = Keys(rows, 11);
  Scan(*MakeContext(8), *Table(1, keys), {7, {0, 1}});  // the pool starts at the machine's size
  for (int type : {0, 1}) {
    const auto table = Table(type, keys);
    TriboolBitmap selection(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      if (r % 3 != 0) selection.SetTrue(r);
    }
    for (const Case& c : {Case{13, {0, 1}}, Case{25, {0, 1, 2}}, Case{28, {3, 0, 1}}}) {
      SCOPED_TRACE("type " + std::to_string(type) + " op " + std::to_string(c.op));
      std::vector<std::string> plain;
      std::vector<std::string> selected;
      for (std::uint32_t threads : {1u, 2u, 8u}) {
        std::mutex mutex;
        std::condition_variable arrived;
        std::set<std::thread::id> seen;
        // The hook runs on the scanning threads, hence the lock around seen. It refers to the
        // mutex, the condition and the set by reference, so these are declared before the
        // relation.
        const HookedRelation hooked(table, [&] {
          std::unique_lock<std::mutex> lock(mutex);
          seen.insert(std::this_thread::get_id());
          arrived.notify_all();
          // The first thread waits (a while at most) for a second one, so
          // that the piece handed to the pool runs there and is not taken
          // back because no pool thread woke up in time on a busy machine.
          if (threads > 1) arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() > 1; });
        });
        const Grant grant(threads);
        const auto ctx = MakeContext(8);
        plain.push_back(Show(Scan(*ctx, hooked, c)));
        // Scans the plain table, not the hooked one, so its threads are not counted in seen.
        selected.push_back(Show(Scan(*ctx, *table, c, &selection)));
        // Pieces handed over run on other threads than the caller's.
        EXPECT_EQ(seen.size() > 1, threads > 1) << threads;
      }
      // The one-thread run is held against the oracle and the other runs against it. The selected
      // runs are compared with each other alone.
      EXPECT_EQ(plain[0], ExpectedAll(c, keys));
      for (std::size_t i = 1; i < plain.size(); ++i) {
        // EXPECT_TRUE on the comparison, where EXPECT_EQ would print two texts of 50000 characters
        // on a mismatch.
        EXPECT_TRUE(plain[i] == plain[0]) << i;
        EXPECT_TRUE(selected[i] == selected[0]) << i;
      }
    }
  }
}

TEST(FullScan, CancellationStopsThePieceAtItsNextChunk) {
  // Both columns are zero throughout, so equality is true for any row the scan decides, and the
  // result shows exactly how far it got: 16384 rows 'T', the other 83616 still 'F'.
  const std::vector<int> zeros(100000, 0);
  const std::shared_ptr<const NormalRelation> table = MakeTable({MakeColumn(1, zeros, 1), MakeColumn(1, zeros, 2)});
  const auto ctx = MakeContext(1);
  const CancelingRelation canceling(table, ctx.get());
  TriboolBitmap result(100000);
  const qor::vector<std::uint16_t> ids = {0, 1};
  const ResultFormat format;
  qor::zo::StackContextInit scope;
  try {
    // Calls the scan class directly with the access for expression relations, so the trail below
    // starts at its own Execute and names ExprRelation.
    FullScan<ExprRelationAccess>(*ctx, canceling, ids, 7, format, nullptr, &result).Execute();
    // Reached just when Execute returns normally, that is, when the cancellation went unnoticed.
    ADD_FAILURE();
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0xA00A4001u);
    EXPECT_EQ(std::string(e.GetStackTrace()),
              "@qor::zo::engine::filter::FullScan<qor::zo::engine::ExprRelation>::Impl::Execute"
              "@qor::parallel_for"
              "@qor::zo::engine::filter::FullScan<qor::zo::engine::ExprRelation>::Execute");
  }
  // The first chunk was decided whole; nothing after it.
  EXPECT_TRUE(Show(result) == std::string(16384, 'T') + std::string(100000 - 16384, 'F'));
}

}  // namespace
}  // namespace filter_test
