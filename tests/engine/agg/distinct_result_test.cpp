// DISTINCT result cells from hand-built sets: sums and sums of squares with
// their overflow tests in the set's order, the refused types with their
// trail, COUNT from the set size, MAX and MIN in value order although the
// set keeps word order, FIRST, the empty-set cells of both flags, and
// refused selectors.
#include "engine/agg/distinct_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/agg/ordered_set_test_util.h"

namespace tv_test {
namespace {

namespace agg = qor::zo::engine::agg;
namespace agg_type = qor::zo::engine::agg_type;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::ValueTraits;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The pool that produced the words is held beside them, so both live as long as the Set. A Set
// built inside a call's argument list therefore stays whole until that call returns.
struct Set {
  ValuePool pool;
  qor::btree::btree_set words;
  template <class T>
  Set(std::initializer_list<T> values) {
    // insert_unique drops a word the set already holds, so a repeated value counts once: {2, 2, 3}
    // leaves two words.
    for (const T& v : values) words.insert_unique(pool.Word(v));
  }
  // The template constructor can't deduce T from an empty brace list, so empty sets, and sets
  // filled word by word, start here.
  Set() = default;
};

// Folds the set into a fresh one-column table and returns the text of its only cell. A negative
// result_type picks the column's type: 1 (int64) for COUNT whatever T is, otherwise T's own code.
// Pass result_type only when the result column must differ from the type of the values.
template <class T>
std::string Cell(std::uint8_t function, const Set& set, std::uint8_t flag = 0, int result_type = -1) {
  if (result_type < 0) result_type = function == agg_type::kCount ? 1 : ValueTraits<T>::kCode;
  auto table = MakeTable({{result_type}});
  agg::AccumulateDistinct({function, ValueTraits<T>::kCode, flag, nullptr, &set.words, 0, table.get()});
  // NULL cells count too: one call must append exactly one row, even for an empty set.
  EXPECT_EQ(table->GetNumAllocatedRows(), 1u);
  // COUNT's cell holds an int64, so reading it as T would be wrong for, say, a set of strings.
  return result_type == 1 && function == agg_type::kCount ? CellText<std::int64_t>(*table, 0) : CellText<T>(*table, 0);
}

// The counterpart of Cell for a fold that must raise. Beyond the code and message it checks that
// the table kept no half-written row and that the trail names the function object. It returns the
// trail so that a test can look for deeper frames.
template <class T>
std::string Error(std::uint8_t function, const Set& set, std::uint32_t code, const std::string& message) {
  auto table = MakeTable({{ValueTraits<T>::kCode}});
  const std::string what = ExpectEngineError(
      [&] {
        agg::AccumulateDistinct({function, ValueTraits<T>::kCode, 0, nullptr, &set.words, 0, table.get()});
      },
      code, message);
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);
  EXPECT_NE(what.find("qor::zo::engine::agg::AccumulateDistinct::operator()"), std::string::npos) << what;
  return what;
}

constexpr std::uint32_t kOverflow = static_cast<std::uint32_t>(qor::zo::error::kArithmeticOverflow);
constexpr std::uint32_t kInvalidOperator = 0x9005FFFFu;

TEST(DistinctResult, SumsGiveTheExactTotalOfTheSet) {
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSum, Set({std::int64_t{5}, std::int64_t{-3}})), "2");
  // Each total lies one step outside int64: the maximum plus 1 here, the minimum minus 1 on the
  // next line.
  Error<std::int64_t>(agg_type::kSum, Set({kMax64, std::int64_t{1}}), kOverflow, "Arithmetic overflow error.");
  Error<std::int64_t>(agg_type::kSum, Set({kMin64, std::int64_t{-1}}), kOverflow, "Arithmetic overflow error.");
  // The exact total, whatever the set's words and the order of the values:
  // the maximum, 1 and -1 fit; the minimum, -1 and 5 fit, though the
  // minimum and -1 first would pass the range.
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSum, Set({kMax64, std::int64_t{1}, std::int64_t{-1}})),
            std::to_string(kMax64));
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSum, Set({kMin64, std::int64_t{-1}, std::int64_t{5}})),
            std::to_string(kMin64 + 4));
  // 1.0e308 + 0.8e308 is 1.8e308, just above the largest double (about 1.797e308), so a running
  // double total would reach infinity before -1.0e308 brought it back.
  EXPECT_EQ(Cell<double>(agg_type::kSum, Set({1.0e308, 0.8e308, -1.0e308})), ValueText(0.8e308))
      << "the exact total, though the two positive values first would overflow";
  // Rounding after each addition would give 0.6000000000000001; the exact total rounded once is
  // the double nearest 0.6.
  EXPECT_EQ(Cell<double>(agg_type::kSum, Set({0.1, 0.2, 0.3})), ValueText(0.6)) << "rounded once";
  // Decimals: the exact total cut once to six words, in either pool order
  // (the 48-digit value has no room for a fraction).
  // (The digits beyond the text's 33 are compared on the value.)
  const auto decimal_sum = [](const Set& set) {
    auto table = MakeTable({{ValueTraits<Decimal>::kCode}});
    agg::AccumulateDistinct({agg_type::kSum, ValueTraits<Decimal>::kCode, 0, nullptr, &set.words, 0, table.get()});
    return qor::zo::engine::GetValue(qor::allocator<void>(), *table, 0, 0).GetDecimal();
  };
  const char* wide = "123456789012345678901234567890123456789012345678";
  // 0.5 and 1.5 make exactly 2, which turns the ending 678 into 680. Cutting after each addition
  // to the wide value could lose the halves, so both orders are tried.
  const Decimal wide_plus_2("123456789012345678901234567890123456789012345680");
  EXPECT_TRUE(decimal_sum(Set({Decimal(wide), Decimal("0.5"), Decimal("1.5")})) == wide_plus_2);
  EXPECT_TRUE(decimal_sum(Set({Decimal("1.5"), Decimal("0.5"), Decimal(wide)})) == wide_plus_2);
  // Finite values whose total, 2.5e308, has no finite double raise an error, unlike the infinite
  // input below, which is passed on.
  Error<double>(agg_type::kSum, Set({1.0e308, 1.5e308}), kOverflow, "Arithmetic overflow error.");
  EXPECT_EQ(Cell<double>(agg_type::kSum, Set({std::numeric_limits<double>::infinity(), 1.0})), "inf")
      << "an infinite value passes";
  // A zero total is +0.0 and a NaN total the default quiet NaN.
  EXPECT_EQ(Cell<double>(agg_type::kSum, Set({-0.0})), "0") << "a sum of negative zeros";
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Cell<double>(agg_type::kSum, Set({inf, -inf})), "nan") << "inf - inf";
  // The input NaN has its sign flipped; the cell must show no trace of that.
  EXPECT_EQ(Cell<double>(agg_type::kSumsq, Set({-std::numeric_limits<double>::quiet_NaN()})), "nan");
  EXPECT_EQ(Cell<Decimal>(agg_type::kSum, Set({Decimal("0.1"), Decimal("0.2")})), "0.3");
  EXPECT_EQ(Cell<Interval>(agg_type::kSum, Set({Interval(86400000000LL), Interval(-2 * 86400000000LL)})),
            ValueText(Interval(-86400000000LL)));
  // One day in microseconds: 86,400 seconds times 1,000,000.
  const std::int64_t day = 86400000000LL;
  // A total within int64 beyond 36,500 days is out of the interval range
  // (as the plain Sum's); one beyond int64 overflows first.
  Error<Interval>(agg_type::kSum, Set({Interval(20000 * day), Interval(20001 * day)}), 0x80006005u,
                  "invalid interval value range.");
  // The first two values alone pass the 36,500-day limit by one microsecond; only the total, one
  // microsecond below it, is tested against the range.
  EXPECT_EQ(Cell<Interval>(agg_type::kSum, Set({Interval(36500 * day), Interval(1), Interval(-2)})),
            ValueText(Interval(36500 * day - 1)));
  Set beyond_int64({Interval(36500 * day)});
  // The words are inserted directly, each one microsecond apart so that none is dropped as a
  // duplicate. 3,000 values of about 3.1536e15 total about 9.46e18, above the int64 maximum of
  // about 9.22e18.
  for (std::int64_t k = 1; k < 3000; ++k) beyond_int64.words.insert_unique(static_cast<std::uint64_t>(36500 * day - k));
  Error<Interval>(agg_type::kSum, beyond_int64, kOverflow, "Arithmetic overflow error.");

  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSumsq, Set({std::int64_t{3}, std::int64_t{-4}})), "25");
  // The repeated 2 is squared once: 4 + 9 = 13, not 17.
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSumsq, Set({std::int64_t{2}, std::int64_t{2}, std::int64_t{3}})), "13");
  const std::int64_t root = 3037000499;  // the integer square root of 2^63 - 1
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSumsq, Set({root})), std::to_string(root * root));
  // (root + 1) squared is 9223372037000250000, already above the int64 maximum of
  // 9223372036854775807. The negative values show that the sign doesn't matter.
  for (const std::int64_t v : {root + 1, -(root + 1), kMin64}) {
    Error<std::int64_t>(agg_type::kSumsq, Set({v}), kOverflow, "Arithmetic overflow error.");
  }
  // Each square fits alone. root squared leaves 5,928,526,806 below the maximum, and 77,000
  // squared is 5,929,000,000, so it is the addition that overflows.
  Error<std::int64_t>(agg_type::kSumsq, Set({root, std::int64_t{77000}}), kOverflow, "Arithmetic overflow error.");
  EXPECT_EQ(Cell<double>(agg_type::kSumsq, Set({-3.0, 2.0})), ValueText(13.0));
  Error<double>(agg_type::kSumsq, Set({1e200}), kOverflow, "Arithmetic overflow error.");
  // 1e-400 is too small for any double and becomes zero without an error, whereas 1e400 above
  // raises one.
  EXPECT_EQ(Cell<double>(agg_type::kSumsq, Set({1e-200})), ValueText(0.0)) << "a total below the least subnormal";
  EXPECT_EQ(Cell<Decimal>(agg_type::kSumsq, Set({Decimal("1.5"), Decimal("-2")})), "6.25");
}

// The refusal comes while a value is being added, not when the function and type are chosen. An
// empty set therefore never reaches it and gives NULL.
TEST(DistinctResult, SumsRefuseTheirTypesAtTheFirstWordOnly) {
  const std::string what = Error<Date>(agg_type::kSumsq, Set({Date(2020, 1, 1)}), kInvalidOperator,
                                       "invalid aggregation operator for this type.");
  // The trail must also name the traits of the refused pair, so renaming that class or its
  // template arguments changes text that this test pins.
  EXPECT_NE(what.find("qor::zo::engine::agg::AccumulationTraits<qor::zo::engine::Sumsq, qor::zo::Date, "
                      "std::integral_constant<bool, 0>>::Accumulate"),
            std::string::npos)
      << what;
  Error<Time>(agg_type::kSum, Set({Time(1, 2, 3, 0)}), kInvalidOperator, "invalid aggregation operator for this type.");
  Error<String>(agg_type::kSum, Set({std::string("a")}), kInvalidOperator,
                "invalid aggregation operator for this type.");
  Error<Interval>(agg_type::kSumsq, Set({Interval(5)}), kInvalidOperator,
                  "invalid aggregation operator for this type.");
  const Set empty;
  EXPECT_EQ(Cell<Date>(agg_type::kSum, empty), "NULL");
  EXPECT_EQ(Cell<String>(agg_type::kSumsq, empty), "NULL");
}

TEST(DistinctResult, EmptySetsGiveNullExceptCountAndNullFreeSums) {
  const Set empty;
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kCount, empty), "0");
  // The loop relies on the selectors from kSum to kPercentileDisc being consecutive numbers. COUNT
  // is skipped because its empty cell is 0, checked above.
  for (std::uint8_t f = agg_type::kSum; f <= agg_type::kPercentileDisc; ++f) {
    if (f == agg_type::kCount) continue;
    EXPECT_EQ(Cell<std::int64_t>(f, empty), "NULL") << int(f);
    EXPECT_EQ(Cell<Decimal>(f, empty), "NULL") << int(f);
  }
  // With flag 1 an empty sum is the type's zero instead of NULL. This holds even for the sum of
  // squares of intervals, which is refused as soon as the set has a value. Strings stay NULL, and
  // FIRST ignores the flag.
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kSum, empty, 1), "0");
  EXPECT_EQ(Cell<double>(agg_type::kSumsq, empty, 1), ValueText(0.0));
  EXPECT_EQ(Cell<Decimal>(agg_type::kSumsq, empty, 1), "0");
  EXPECT_EQ(Cell<Date>(agg_type::kSum, empty, 1), ValueText(Date(0)));
  EXPECT_EQ(Cell<Interval>(agg_type::kSumsq, empty, 1), ValueText(Interval(0)));
  EXPECT_EQ(Cell<String>(agg_type::kSum, empty, 1), "NULL");
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kFirst, empty, 1), "NULL");
}

TEST(DistinctResult, CountMaxMinAndFirst) {
  Set thousand;
  // The step of 7919 keeps all 1,000 words distinct, and the first value, -3000, becomes a very
  // large unsigned word.
  for (std::int64_t i = 0; i < 1000; ++i) thousand.words.insert_unique(static_cast<std::uint64_t>(i * 7919 - 3000));
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kCount, thousand), "1000");
  EXPECT_EQ(Cell<String>(agg_type::kCount, Set({std::string("a"), std::string("b")})), "2");

  // The tag only carries the type T to the generic lambda; its value is never read. MAX is
  // repeated with flag 1 to show that the flag leaves a non-empty set's answer alone.
  auto expect = [](const Set& set, const char* max, const char* min, auto tag) {
    using T = decltype(tag);
    EXPECT_EQ(Cell<T>(agg_type::kMax, set), max);
    EXPECT_EQ(Cell<T>(agg_type::kMin, set), min);
    EXPECT_EQ(Cell<T>(agg_type::kMax, set, 1), max);
  };
  // As an unsigned word -5 is larger than 3, so taking the last word of the set as the maximum
  // would give the wrong answer.
  expect(Set({std::int64_t{-5}, std::int64_t{3}}), "3", "-5", std::int64_t{});
  expect(Set({-1.5, 2.0}), ValueText(2.0).c_str(), ValueText(-1.5).c_str(), double{});
  // A string that is a prefix of another sorts before it.
  expect(Set({std::string("ab"), std::string("abc")}), "abc", "ab", String{});
  expect(Set({std::string("b"), std::string("abc"), std::string("A"), std::string("a")}), "b", "A", String{});
  // Bytes compare as unsigned: 0xC3 is above 'z' (0x7A), but as a signed char it would be negative
  // and sort below it.
  expect(Set({std::string("z"), std::string("\xC3\xA9")}), "\xC3\xA9", "z", String{});
  expect(Set({Decimal("-1"), Decimal("0.5")}), "0.5", "-1", Decimal{});
  const std::string late = ValueText(Timestamp(2020, 1, 2, 0, 0, 0, 0));
  const std::string early = ValueText(Timestamp(2020, 1, 1, 23, 59, 59, 0));
  // The two are one second apart across midnight, so comparing the time of day before the date
  // would swap them.
  expect(Set({Timestamp(2020, 1, 2, 0, 0, 0, 0), Timestamp(2020, 1, 1, 23, 59, 59, 0)}), late.c_str(), early.c_str(),
         Timestamp{});
  const std::string y2k = ValueText(Date(2000, 1, 1));
  const std::string eve = ValueText(Date(1999, 12, 31));
  expect(Set({Date(1999, 12, 31), Date(2000, 1, 1)}), y2k.c_str(), eve.c_str(), Date{});
  const std::string plus = ValueText(Interval(1000000));
  const std::string minus = ValueText(Interval(-2000000));
  expect(Set({Interval(-2000000), Interval(1000000)}), plus.c_str(), minus.c_str(), Interval{});

  // FIRST gives a value the group holds; the ordered-set functions have no
  // DISTINCT cell.
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kFirst, Set({std::int64_t{9}, std::int64_t{4}})), "4");
  EXPECT_EQ(Cell<String>(agg_type::kFirst, Set({std::string("only")})), "only");
  EXPECT_EQ(Cell<std::int64_t>(agg_type::kMode, Set({std::int64_t{9}})), "NULL");
  EXPECT_EQ(Cell<String>(agg_type::kPercentileCont, Set({std::string("1")}), 0, 3), "NULL");
}

// Unlike a type that a sum refuses, a selector outside the known range is refused even though the
// set is empty, and no row is allocated.
TEST(DistinctResult, RefusesSelectorsOutOfRange) {
  const Set empty;
  auto table = MakeTable({{1}});
  ExpectEngineError(
      [&] {
        agg::AccumulateDistinct({9, 1, 0, nullptr, &empty.words, 0, table.get()});
      },
      kInvalidOperator, "invalid aggregation operator for this type.");
  ExpectEngineError(
      [&] {
        agg::AccumulateDistinct({agg_type::kCount, 10, 0, nullptr, &empty.words, 0, table.get()});
      },
      static_cast<std::uint32_t>(qor::zo::error::kInvalidDataType), "invalid data type.");
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);
}

}  // namespace
}  // namespace tv_test
