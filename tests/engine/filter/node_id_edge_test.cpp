// The node-id predicates on their own: flags and counts, the dispatch table,
// special values, literal conversions, failures and their trails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/filter/node_id_to_result.h"
#include "host/host_context.h"
#include "support/exception/exception.h"
#include "tests/engine/filter/filter_test_util.h"


namespace filter_test {
namespace {

using qor::zo::engine::filter::MakeNodeIdToResult;
using qor::zo::engine::filter::OperatorPosition;

// A one-column table holding values in this order (node id i = values[i]).
std::shared_ptr<NormalRelation> TableOf(int type, const std::vector<Object>& values) {
  auto column = std::make_shared<Column>(type, false, false, 0, -1, nullptr);
  NormalRelation::Columns columns;
  columns.push_back(column);
  auto table = std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr);
  for (const Object& v : values) {
    qor::vector<Object> row;
    row.push_back(v);
    // The outcome strings hold one character per node id in id order. They can be read against the
    // argument list because the tables in this file hold distinct values, inserted one row each.
    table->Insert(row);
  }
  return table;
}

struct Outcome {
  MatcherFlag flag;
  std::uint64_t unknown;
  std::string ids;
};

// Runs one predicate on column 0 with a fresh context and an empty result. An exception passes
// straight through, so the tests that look at a failure, or at what it leaves behind, build
// MakeNodeIdToResult themselves.
Outcome Decide(const NormalRelation& table, int op, const std::vector<Object>& literal_objects,
               std::uint32_t threads = 1) {
  const auto ctx = MakeContext(threads);
  qor::vector<ObjectRef> literals;
  for (const Object& o : literal_objects) literals.emplace_back(o);
  TriboolBitmap result;
  std::uint64_t unknown = 0;
  const qor::zo::engine::ResultFormat format;
  const MatcherFlag flag = MakeNodeIdToResult(*ctx, table, 0, literals, op, format, &result, &unknown).Execute();
  return {flag, unknown, Show(result)};
}

Object I(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
Object D(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}
Object S(const char* v) {
  Object o;
  o.SetString(Object::String(v));
  return o;
}
// Goes through text, so a value such as 1.999 never passes through a binary double.
Object Dec(const char* v) {
  Object o;
  o.SetDecimal(Decimal::FromString(v));
  return o;
}

TEST(NodeIdDispatch, OperatorCodesMapToTheirTablePositions) {
  // Counting the codes from -2 to 63 that have a position, then naming 11 distinct ones, also
  // proves that no other code in that span has one. A new operator has to change both checks.
  int positions = 0;
  for (int op = -2; op < 64; ++op) {
    const int p = OperatorPosition(op);
    if (p >= 0) ++positions;
  }
  EXPECT_EQ(positions, 11);
  // Listed by table position, not by number: 26 sits at 6, before 25 at 7.
  const int codes[11] = {7, 10, 13, 16, 19, 22, 26, 25, 28, 27, 8};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(OperatorPosition(codes[i]), i);
}

// The 80 handlers: each value type with each family gives the family's flag
// over a dictionary of three values; a null literal the null-literal flag.
TEST(NodeIdDispatch, EveryTypeAndFamilyReachesItsHandler) {
  struct Family {
    int op;
    std::vector<int> literal;  // keys into ValueOf
    MatcherFlag flag;
    const char* ids;  // over the values 10, 20, 30
  };
  // BETWEEN (25) includes both ends: over 15 to 30 the value 10 fails and 20 and 30 pass. With
  // bounds NULL and 20, the values 10 and 20 stay unknown, but 30 is above the upper bound and so
  // FALSE whatever the lower one is. IN (28) finds 30 and 10 in either order. LIKE (27) appears
  // only with a null pattern, whose outcome does not depend on how a type is written as text.
  const std::vector<Family> families = {
      {7, {20}, kLookup, "FTF"},        {10, {20}, kLookup, "TFT"},        {13, {20}, kLookup, "TFF"},
      {16, {20}, kLookup, "TTF"},       {19, {20}, kLookup, "FFT"},        {22, {20}, kLookup, "FTT"},
      {26, {kNull}, kIsNull, "???"},    {25, {15, 30}, kLookup, "FTT"},    {28, {30, 10}, kLookup, "TFT"},
      {7, {kNull}, kAllUnknown, "???"}, {10, {kNull}, kAllUnknown, "???"}, {13, {kNull}, kAllUnknown, "???"},
      {16, {kNull}, kAllUnknown, "???"}, {19, {kNull}, kAllUnknown, "???"}, {22, {kNull}, kAllUnknown, "???"},
      {27, {kNull}, kAllUnknown, "???"}, {25, {kNull, 20}, kLookup, "??F"}, {28, {kNull}, kLookup, "???"},
  };
  for (int type = 0; type < 8; ++type) {
    const auto table = TableOf(type, {ValueOf(type, 10), ValueOf(type, 20), ValueOf(type, 30)});
    for (const Family& f : families) {
      SCOPED_TRACE("type " + std::to_string(type) + " op " + std::to_string(f.op));
      std::vector<Object> literal;
      for (int k : f.literal) literal.push_back(k == kNull ? Object() : ValueOf(type, k));
      const Outcome o = Decide(*table, f.op, literal);
      EXPECT_EQ(o.flag, f.flag);
      EXPECT_EQ(o.ids, f.ids);
    }
  }
}

TEST(NodeIdDispatch, UnlistedOperatorsAreRefusedBeforeTheResultIsTouched) {
  const auto table = TableOf(1, {I(1)});
  // None of these four codes is among the 11 that have a table position.
  for (int op : {0, 29, 9, -1}) {
    const auto ctx = MakeContext(1);
    const qor::vector<ObjectRef> literals(1, ObjectRef(I(1)));
    TriboolBitmap result;
    // Starts at 7 so that a count left alone can be told from one reset to zero.
    std::uint64_t unknown = 7;
    const qor::zo::engine::ResultFormat format;
    qor::zo::StackContextInit scope;
    try {
      MakeNodeIdToResult(*ctx, *table, 0, literals, op, format, &result, &unknown).Execute();
      // Needed because a call that returns normally skips the checks in the catch block.
      ADD_FAILURE() << op;
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x9020FFFFu);
      // Compared whole, so the refusal has to come from Execute itself with no deeper frame in the
      // trail.
      EXPECT_EQ(std::string(e.GetStackTrace()), "@qor::zo::engine::filter::MakeNodeIdToResult::Execute");
      EXPECT_NE(std::string(e.what()).find("invalid binary operator type."), std::string::npos);
    }
    EXPECT_EQ(result.size(), 0u);
    EXPECT_EQ(unknown, 7u);
  }
}

TEST(NodeIdPredicates, FlagsAndCountsOfTheSpecialShapes) {
  std::vector<Object> thousand;
  for (int i = 0; i < 1000; ++i) thousand.push_back(I(i));
  const auto big = TableOf(1, thousand);
  // A null literal leaves each comparison unknown, so the count equals the number of node ids,
  // here 1000.
  const Outcome null_eq = Decide(*big, 7, {Object()});
  EXPECT_EQ(null_eq.flag, kAllUnknown);
  EXPECT_EQ(null_eq.unknown, 1000u);

  // 65 is one more than 64, so the last id lies beyond the first 64 bits and a partly filled end
  // has to be set and counted too.
  std::vector<Object> v65;
  for (int i = 0; i < 65; ++i) v65.push_back(I(i));
  // IS NULL marks the ids of real values unknown, not FALSE. The flag kIsNull is what tells the
  // row pass to read them differently, so flag and ids must be kept together.
  const Outcome is_null = Decide(*TableOf(1, v65), 26, {Object()});
  EXPECT_EQ(is_null.flag, kIsNull);
  EXPECT_EQ(is_null.unknown, 65u);
  EXPECT_EQ(is_null.ids, std::string(65, '?'));

  const auto empty = TableOf(1, {});
  EXPECT_EQ(Decide(*empty, 7, {I(1)}).flag, kLookup);
  EXPECT_EQ(Decide(*empty, 7, {Object()}).unknown, 0u);
  EXPECT_EQ(Decide(*empty, 13, {I(1)}).ids, "");

  const auto three = TableOf(1, {I(1), I(2), I(3)});
  // 1 is found and TRUE. 2 and 3 are not found, but the NULL in the list might equal them, so they
  // are unknown and the count is 2.
  const Outcome in_null = Decide(*three, 28, {I(1), Object()});
  EXPECT_EQ(in_null.ids, "T??");
  EXPECT_EQ(in_null.unknown, 2u);
  EXPECT_EQ(Decide(*three, 28, {I(1), I(3)}).ids, "TFT");
  EXPECT_EQ(Decide(*three, 28, {I(2), I(2), I(2)}).ids, "FTF");
  // An empty IN list is a valid predicate that nothing satisfies, whereas a comparison without a
  // literal raises an error.
  EXPECT_EQ(Decide(*three, 28, {}).ids, "FFF");

  const auto between = TableOf(1, {I(5), I(10), I(11)});
  const Outcome upper_only = Decide(*between, 25, {Object(), I(10)});
  EXPECT_EQ(upper_only.ids, "??F");
  EXPECT_EQ(upper_only.unknown, 2u);
  EXPECT_EQ(Decide(*between, 25, {I(10), Object()}).ids, "F??");
  // Reversed bounds give an empty range. They are neither swapped nor refused.
  EXPECT_EQ(Decide(*between, 25, {I(11), I(5)}).ids, "FFF");
  EXPECT_EQ(Decide(*TableOf(1, {I(-5), I(-3), I(0), I(7), I(8)}), 25, {I(-3), I(7)}).ids, "FTTTF");

  // The ids follow insertion, not value order: 10 is id 0, -3 is id 1 and 7 is id 2. Hence "< 7"
  // gives FTF, with the TRUE id in the middle.
  const auto ordered = TableOf(1, {I(10), I(-3), I(7)});
  EXPECT_EQ(Decide(*ordered, 13, {I(7)}).ids, "FTF");
  EXPECT_EQ(Decide(*ordered, 16, {I(7)}).ids, "FTT");
  EXPECT_EQ(Decide(*ordered, 19, {I(7)}).ids, "TFF");
  EXPECT_EQ(Decide(*ordered, 22, {I(7)}).ids, "TFT");
}

TEST(NodeIdPredicates, SpecialValuesAndConvertedLiterals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto doubles = TableOf(2, {D(0.0), D(nan), D(1.5)});
  struct Row {
    int op;
    Object literal;
    const char* ids;
  };
  // A NaN on either side makes a comparison FALSE, except != (10), which is TRUE even for NaN
  // against NaN. -0.0 equals 0.0, so = and <= accept it and < does not. The last two rows convert
  // an integer and a text literal to the column's double.
  const std::vector<Row> rows = {
      {7, D(nan), "FFF"},  {10, D(nan), "TTT"}, {13, D(nan), "FFF"}, {22, D(nan), "FFF"},
      {7, D(-0.0), "TFF"}, {13, D(-0.0), "FFF"}, {16, D(-0.0), "TFF"}, {19, D(1.0), "FFT"},
      {13, I(1), "TFF"},   {7, S("1.5"), "FFT"},
  };
  for (const Row& r : rows) EXPECT_EQ(Decide(*doubles, r.op, {r.literal}).ids, r.ids) << r.op;
  EXPECT_EQ(Decide(*doubles, 28, {D(nan)}).ids, "FFF");

  const auto decimals = TableOf(3, {Dec("1.5"), Dec("2"), Dec("10")});
  EXPECT_EQ(Decide(*decimals, 16, {S("1.50")}).ids, "TFF");
  EXPECT_EQ(Decide(*decimals, 7, {S("1.50")}).ids, "TFF");
  // Rounding either value to an integer would make it equal to 2 and lose the TRUE for 1.999.
  EXPECT_EQ(Decide(*TableOf(3, {Dec("1.999"), Dec("2.0001")}), 13, {I(2)}).ids, "TF");

  const auto texts = TableOf(0, {S("099"), S("100"), S("1000"), S("20"), S("abc "), S("ABC")});
  // The integer becomes the text "100" and the order is that of text: "20" is above "100" because
  // '2' is above '1', although 20 is the smaller number.
  EXPECT_EQ(Decide(*texts, 13, {I(100)}).ids, "TFFFFF");
  EXPECT_EQ(Decide(*texts, 7, {S("abc")}).ids, "FFFFFF");
  // "ba" extends the upper bound "b" and so lies above it, while "abc" extends the lower bound
  // "ab" and lies inside.
  EXPECT_EQ(Decide(*TableOf(0, {S("ab"), S("abc"), S("b"), S("ba"), S(""), S("\xC3\xA9")}), 25, {S("ab"), S("b")}).ids,
            "TTTFFF");

  Object midday;
  midday.SetTimestamp(Timestamp(2024, 1, 1, 12, 0, 0, 0));
  Object day;
  day.SetDate(Date(2024, 1, 1));
  const auto dates = TableOf(4, {day});
  // A date compares with a timestamp as its midnight.
  EXPECT_EQ(Decide(*dates, 13, {midday}).ids, "T");
  EXPECT_EQ(Decide(*dates, 16, {midday}).ids, "T");
  EXPECT_EQ(Decide(*dates, 7, {midday}).ids, "F");
  Object late;
  late.SetTimestamp(Timestamp(2024, 1, 1, 23, 59, 59, 999999));
  Object next;
  next.SetDate(Date(2024, 1, 2));
  Object next_midnight;
  next_midnight.SetTimestamp(Timestamp(2024, 1, 2, 0, 0, 0, 0));
  EXPECT_EQ(Decide(*TableOf(6, {late, next_midnight}), 13, {next}).ids, "TF");
  Object ninety;
  // The interval counts microseconds: 90 minutes are 5,400,000,000, too many for 32 bits, so the
  // first factor is widened before the product is taken.
  ninety.SetInterval(Interval(std::int64_t{90} * 60 * 1000000));
  Object half_past_one;
  half_past_one.SetTime(Time(1, 30, 0, 0));
  EXPECT_EQ(Decide(*TableOf(5, {half_past_one}), 7, {ninety}).ids, "T");
  // A time compares with an interval as one: beyond a day is no error.
  Object long_interval;
  long_interval.SetInterval(Interval(std::int64_t{25} * 3600 * 1000000));
  EXPECT_EQ(Decide(*TableOf(5, {half_past_one}), 16, {long_interval}).ids, "T");
  EXPECT_EQ(Decide(*TableOf(1, {I(1)}), 7, {D(2.5)}).ids, "F");
}

TEST(NodeIdPredicates, FailedConversionsAndShortListsLeaveTheCount) {
  struct Row {
    int type;
    Object column_value;
    int op;
    std::vector<Object> literals;
    std::uint32_t code;
    const char* message;
  };
  Object day;
  day.SetDate(Date(2024, 1, 1));
  // In the IN row the column's 1 already matches the first literal, yet the "x" still fails: the
  // literals are converted whether or not an earlier one decides. BETWEEN with one literal fails
  // on reading the second.
  const std::vector<Row> rows = {
      {1, I(1), 13, {day}, 0x8000B005u, "invalid data type."},
      {1, I(1), 28, {I(1), S("x")}, 0x80004005u, "number format error."},
      {1, I(1), 25, {I(1)}, 0x9005FFFFu, "invalid vector<T> subscript"},
      {1, I(1), 7, {}, 0x9020FFFFu, "the predicate has no literal."},
      {1, I(1), 13, {}, 0x9020FFFFu, "the predicate has no literal."},
  };
  for (const Row& r : rows) {
    const auto table = TableOf(r.type, {r.column_value});
    const auto ctx = MakeContext(1);
    qor::vector<ObjectRef> literals;
    for (const Object& o : r.literals) literals.emplace_back(o);
    TriboolBitmap result;
    std::uint64_t unknown = 99;
    const qor::zo::engine::ResultFormat format;
    try {
      MakeNodeIdToResult(*ctx, *table, 0, literals, r.op, format, &result, &unknown).Execute();
      ADD_FAILURE() << r.message;
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), r.code) << r.message;
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(unknown, 99u);
  }
}

TEST(NodeIdPredicates, ACanceledScanRaisesWithItsTrailAndLeavesEveryIdFalse) {
  std::vector<Object> values;
  for (int i = 0; i < 500; ++i) values.push_back(I(i));
  const auto table = TableOf(1, values);
  for (std::uint32_t threads : {1u, 8u}) {
    const auto ctx = MakeContext(threads);
    // Canceled before Execute starts, so no id may be decided: without it, ids 0 to 99 would be
    // TRUE for "< 100".
    tv::host::Cancel(*ctx);
    const qor::vector<ObjectRef> literals(1, ObjectRef(I(100)));
    TriboolBitmap result;
    std::uint64_t unknown = 5;
    const qor::zo::engine::ResultFormat format;
    qor::zo::StackContextInit scope;
    try {
      MakeNodeIdToResult(*ctx, *table, 0, literals, 13, format, &result, &unknown).Execute();
      ADD_FAILURE();
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0xA00A4001u);
      const std::string trail = e.GetStackTrace();
      const std::string tail =
          "@qor::parallel_for@qor::zo::engine::filter::MakeNodeIdToResult::Impl::Execute"
          "@qor::zo::engine::filter::MakeNodeIdToResult::Impl::operator()"
          "@qor::zo::engine::filter::MakeNodeIdToResult::Execute";
      // rfind with position 0 tests for a prefix. Only the head and the tail of the trail are
      // fixed; what stands between them may vary.
      EXPECT_EQ(trail.rfind("@lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()", 0), 0u)
          << trail;
      // Must stop the test here: with a shorter trail the unsigned subtraction below would wrap
      // and substr would throw.
      ASSERT_GE(trail.size(), tail.size());
      EXPECT_EQ(trail.substr(trail.size() - tail.size()), tail);
    }
    // Unlike a refused operator, which leaves the result empty, a canceled scan has already sized
    // it to the 500 ids.
    EXPECT_EQ(Show(result), std::string(500, 'F'));
    EXPECT_EQ(unknown, 5u);
  }
}

TEST(NodeIdPredicates, LikeMatchesEachValueOnceAsTextOrItsTextForm) {
  const auto ints = TableOf(1, {I(5), I(12), I(120), I(-12)});
  const Outcome twelve = Decide(*ints, 27, {S("12%")});
  EXPECT_EQ(twelve.ids, "FTTF");
  EXPECT_EQ(twelve.flag, kLookup);
  // An integer pattern is taken as its text "12", which has no wildcard and so matches 12 alone.
  EXPECT_EQ(Decide(*ints, 27, {I(12)}).ids, "FTFF");
  const Outcome null_pattern = Decide(*ints, 27, {Object()});
  EXPECT_EQ(null_pattern.flag, kAllUnknown);
  EXPECT_EQ(null_pattern.unknown, 4u);

  // The literal is split before "c" because a hex escape takes as many hex digits as follow, and c
  // is one. The two bytes C3 A9 are one character, which a single _ must match.
  const auto texts = TableOf(0, {S("abc"), S("a\xC3\xA9" "c"), S("ac"), S("abbc"), S(""), S("a%"), S("a\\b")});
  struct Row {
    const char* pattern;
    const char* ids;
  };
  // A backslash before % makes it an ordinary character, so that pattern matches only "a%". Before
  // b the backslash stands for itself and matches the value that contains one. % also matches the
  // empty text.
  const std::vector<Row> rows = {
      {"a_c", "TTFFFFF"}, {"%", "TTTTTTT"}, {"abc", "TFFFFFF"}, {"a\\%", "FFFFFTF"},
      {"a\\b", "FFFFFFT"}, {"%c", "TTTTFFF"}, {"zz%", "FFFFFFF"},
  };
  for (const Row& r : rows) {
    for (std::uint32_t threads : {1u, 8u}) EXPECT_EQ(Decide(*texts, 27, {S(r.pattern)}, threads).ids, r.ids) << r.pattern;
  }
  Object d2020;
  d2020.SetDate(Date(2020, 5, 1));
  Object d2021;
  d2021.SetDate(Date(2021, 2, 3));
  EXPECT_EQ(Decide(*TableOf(4, {d2020, d2021}), 27, {S("2020-%")}).ids, "TF");
}

}  // namespace
}  // namespace filter_test
