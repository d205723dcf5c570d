// The translation of dimension node ids into fact node ids through the two
// dictionaries: which value types join, in which domain, and the values at
// the edges of each domain (NaN, signed zeros, infinities, 2^53 + 1,
// 0.1 + 0.2 against a decimal).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/join/dim_to_fact_nid.h"
#include "engine/exec/context.h"
#include "engine/storage/dictionary.h"
#include "tests/engine/base/expect_error.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Dictionary;
using qor::zo::Decimal;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

template <class T>
Dictionary Dict(int type, const std::vector<T>& values) {
  Dictionary d(type, nullptr);
  for (const T& v : values) d.Set(v);
  return d;
}

template <class T>
using V = std::vector<T>;

// The fact node id of each dimension value, in the given dimension order.
template <class F, class D>
std::vector<std::uint64_t> Translate(int fact_type, const std::vector<F>& fact, int dimension_type,
                                     const std::vector<D>& dimension, std::vector<std::uint64_t>* fact_ids = nullptr) {
  const Dictionary f = Dict(fact_type, fact);
  const Dictionary d = Dict(dimension_type, dimension);
  engine::join::DimToFactNodeIds map{qor::allocator<char>()};
  map.fact.assign(3, 42);
  engine::join::CreateDimToFactNodeId(engine::Context(), f, d, map);
  std::vector<std::uint64_t> out;
  for (const D& v : dimension) out.push_back(map.Of(d.Find(v)));
  if (fact_ids != nullptr) {
    for (const F& v : fact) fact_ids->push_back(f.Find(v));
  }
  return out;
}

TEST(KeyTranslation, NumbersJoinAcrossTheirTypes) {
  // An integer fact against doubles: 3.0 finds 3, 3.5 nothing; 2^53 + 1
  // becomes the double 2^53.
  const std::int64_t big = std::int64_t{1} << 53;
  std::vector<std::uint64_t> ids;
  {
    const std::vector<std::uint64_t> got =
        Translate(1, V<std::int64_t>{3, big, big + 1}, 2, V<double>{3.0, 3.5, static_cast<double>(big)}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], kNone, ids[1]}));
  }
  // Doubles against an integer fact of 2^53 only: both 2^53 and 2^53 + 1
  // (the same double) find it.
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(2, V<double>{static_cast<double>(big)}, 1, V<std::int64_t>{big, big + 1}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], ids[0]}));
  }
  // Decimals: 0.1 + 0.2 and 0.3 both equal the decimal 0.3 through their
  // 16-digit text, 0.1 equals 0.1.
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(3, V<Decimal>{Decimal("0.1"), Decimal("0.3")}, 2, V<double>{0.1, 0.1 + 0.2, 0.3}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], ids[1], ids[1]}));
  }
  // Integers and decimals exactly; a decimal fact against integers.
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(1, V<std::int64_t>{-5, 7}, 3, V<Decimal>{Decimal("-5"), Decimal("7.5"), Decimal("7")}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], kNone, ids[1]}));
  }
  // Minus and plus zero are equal; a NaN matches nothing and never stalls
  // the walk, on either side.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(2, V<double>{nan, -1.0, 0.0, 2.0}, 2, V<double>{-0.0, 2.0, nan, 5.0}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[2], ids[3], kNone, kNone}));
  }
  ids.clear();
  {
    const std::vector<std::uint64_t> got = Translate(2, V<double>{nan, 4.0}, 1, V<std::int64_t>{-3, 4}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{kNone, ids[1]}));
  }
}

// Where neighbouring fact values meet one dimension value once converted
// (an integer fact against doubles, a double fact against decimals), the
// dimension value takes the fact value it equals in the fact's type when
// the fact holds one, else the first of them in value order. Each case
// lists, per dimension value, the index of its fact value (-1: none).
TEST(KeyTranslation, AConvertedFactPairsTheValueItEqualsInItsOwnType) {
  const std::int64_t big = std::int64_t{1} << 53;
  const double third = 1.0 / 3.0;
  const double below_third = std::nextafter(third, 0.0);  // 0.33333333333333326
  const double above_third = std::nextafter(third, 1.0);  // 0.33333333333333337
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct IntCase {
    const char* what;
    std::vector<std::int64_t> fact;
    std::vector<double> dimension;
    std::vector<int> want;
  };
  const IntCase int_cases[] = {
      // 2^53 + 3 and 2^53 + 5 both become the double 2^53 + 4.
      {"the equal value second", {big + 3, big + 4}, {static_cast<double>(big + 4)}, {1}},
      {"the equal value between", {big + 3, big + 4, big + 5}, {static_cast<double>(big + 4)}, {1}},
      {"the equal value first", {big + 4, big + 5}, {static_cast<double>(big + 4)}, {0}},
      {"no equal value: the first", {big + 3, big + 5}, {static_cast<double>(big + 4)}, {0}},
      {"2^53 and 2^53 + 1", {big, big + 1}, {static_cast<double>(big)}, {0}},
      {"2^53 + 1 alone", {big + 1}, {static_cast<double>(big)}, {0}},
      {"neighbouring groups",
       {big - 1, big + 3, big + 4, big + 5, big + 7, big + 8},
       {static_cast<double>(big - 1), static_cast<double>(big + 4), static_cast<double>(big + 8)},
       {0, 2, 5}},
      {"negative, the equal value between", {-big - 5, -big - 4, -big - 3}, {static_cast<double>(-big - 4)}, {1}},
      {"the ends of int64", {std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::max()},
       {9223372036854775808.0}, {0}},
  };
  // Each case's map against the fact node ids its indexes name.
  const auto check = [](int fact_type, int dimension_type, const auto& c) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint64_t> ids;
    const std::vector<std::uint64_t> got = Translate(fact_type, c.fact, dimension_type, c.dimension, &ids);
    std::vector<std::uint64_t> want;
    for (const int i : c.want) want.push_back(i < 0 ? kNone : ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(got, want);
  };
  for (const IntCase& c : int_cases) check(1, 2, c);
  struct DoubleCase {
    const char* what;
    std::vector<double> fact;
    std::vector<Decimal> dimension;
    std::vector<int> want;
  };
  const DoubleCase double_cases[] = {
      // Both doubles read as 0.3333333333333333 at 16 digits; 1/3 is the
      // double nearest that decimal.
      {"the nearest double second", {below_third, third}, {Decimal("0.3333333333333333")}, {1}},
      {"the nearest double first", {third, above_third}, {Decimal("0.3333333333333333")}, {0}},
      {"a NaN among them", {nan, below_third, third}, {Decimal("0.3333333333333333")}, {2}},
      {"no nearest double: the first", {below_third}, {Decimal("0.3333333333333333")}, {0}},
      {"0.1 + 0.2 and 0.3", {0.3, 0.1 + 0.2}, {Decimal("0.3")}, {0}},
      {"0.1 + 0.2 alone", {0.1 + 0.2}, {Decimal("0.3")}, {0}},
      {"each group its own value",
       {below_third, third, 0.3, 0.1 + 0.2, 0.5},
       {Decimal("0.3"), Decimal("0.3333333333333333"), Decimal("0.4"), Decimal("0.5")},
       {2, 1, -1, 4}},
  };
  for (const DoubleCase& c : double_cases) check(2, 3, c);
  // One fact value against several dimension values keeps pairing each.
  std::vector<std::uint64_t> ids;
  const std::vector<std::uint64_t> got = Translate(3, V<Decimal>{Decimal("0.3")}, 2, V<double>{0.3, 0.1 + 0.2}, &ids);
  EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], ids[0]}));
}

TEST(KeyTranslation, InfinitiesAndNaNNeverEqualADecimal) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::uint64_t> ids;
  // "%.15e" reads an infinity or a NaN as no digits: without care they
  // would equal the decimal 0.
  {
    const std::vector<std::uint64_t> got = Translate(3, V<Decimal>{Decimal("-1"), Decimal("0"), Decimal("1")}, 2,
                                                     V<double>{-inf, 0.0, 1.0, inf, nan}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{kNone, ids[1], ids[2], kNone, kNone}));
  }
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(2, V<double>{-inf, 0.0, inf, nan}, 3, V<Decimal>{Decimal("0"), Decimal("99")}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[1], kNone}));
  }
}

TEST(KeyTranslation, OtherTypesJoinOnlyWithThemselves) {
  using qor::zo::Date;
  using qor::zo::Interval;
  using qor::zo::Time;
  using qor::zo::Timestamp;
  std::vector<std::uint64_t> ids;
  // Strings compare byte for byte: a trailing blank and another case
  // differ, bytes from 0x80 sort after ASCII.
  const engine::String a("abc"), blank("abc "), upper("ABC"), high("\xC3\xA9");
  {
    const std::vector<std::uint64_t> got =
        Translate(0, V<engine::String>{a, high}, 0, V<engine::String>{upper, a, blank, high}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{kNone, ids[0], kNone, ids[1]}));
  }
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(4, V<Date>{Date(2020, 1, 2)}, 4, V<Date>{Date(2020, 1, 2), Date(2021, 1, 1)}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[0], kNone}));
  }
  ids.clear();
  {
    const std::vector<std::uint64_t> got =
        Translate(7, V<Interval>{Interval(-5), Interval(9)}, 7, V<Interval>{Interval(9)}, &ids);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{ids[1]}));
  }

  // Every pair of value types: fourteen join, fifty are refused when both
  // dictionaries hold values; with one empty every entry stays unmatched.
  const auto value = [](int type) -> Dictionary {
    switch (type) {
      case 0: return Dict<engine::String>(0, {engine::String("x")});
      case 1: return Dict<std::int64_t>(1, {1});
      case 2: return Dict<double>(2, {1.0});
      case 3: return Dict<Decimal>(3, {Decimal("1")});
      case 4: return Dict<Date>(4, {Date(2000, 1, 1)});
      case 5: return Dict<Time>(5, {Time(1, 2, 3, 4)});
      case 6: return Dict<Timestamp>(6, {Timestamp(2000, 1, 1, 0, 0, 0, 0)});
      default: return Dict<Interval>(7, {Interval(1)});
    }
  };
  const auto numeric = [](int t) { return t >= 1 && t <= 3; };
  int joined = 0;
  int refused = 0;
  for (int f = 0; f < 8; ++f) {
    for (int d = 0; d < 8; ++d) {
      const Dictionary fact = value(f);
      const Dictionary dimension = value(d);
      const Dictionary empty(d, nullptr);
      engine::join::DimToFactNodeIds map{qor::allocator<char>()};
      const auto e =
          tv_test::Catch([&] { engine::join::CreateDimToFactNodeId(engine::Context(), fact, dimension, map); });
      const bool joins = f == d || (numeric(f) && numeric(d));
      EXPECT_EQ(e.raised, !joins) << f << " " << d;
      if (e.raised) {
        ++refused;
        EXPECT_EQ(e.code, static_cast<int>(0x80003207u));
        EXPECT_EQ(e.text,
                  "invalid join expression(type mismatch).@qor::zo::engine::join::impl::<unnamed>::Equals"
                  "@qor::zo::engine::join::impl::<unnamed>::CreateDimToFactNodeId"
                  "@qor::zo::engine::join::CreateDimToFactNodeId");
      } else {
        ++joined;
        EXPECT_EQ(map.fact[0], 0u) << f << " " << d;
      }
      EXPECT_FALSE(
          tv_test::Catch([&] { engine::join::CreateDimToFactNodeId(engine::Context(), fact, empty, map); }).raised);
      EXPECT_TRUE(map.fact.empty());
      const Dictionary empty_fact(f, nullptr);
      EXPECT_FALSE(tv_test::Catch([&] {
                     engine::join::CreateDimToFactNodeId(engine::Context(), empty_fact, dimension, map);
                   }).raised);
      EXPECT_EQ(std::vector<std::uint64_t>(map.fact.begin(), map.fact.end()), std::vector<std::uint64_t>{kNone});
    }
  }
  EXPECT_EQ(joined, 14);
  EXPECT_EQ(refused, 50);
}

// Large dictionaries are walked in value ranges on several threads: with
// values inserted out of order (keys not in value order), fact values the
// dimension lacks and the reverse, runs of equal neighbours across the
// range cuts, every dimension entry finds exactly the fact entry of its
// value, on one thread and on eight.
TEST(KeyTranslation, LargeDictionariesMatchOnAnyThreadCount) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> fact, dimension;
  for (std::int64_t v = 0; v < 60000; ++v) {
    if (v % 3 != 0) fact.push_back(v * 2);
    if (v % 5 != 0) dimension.push_back(v * 2 + (v % 7 == 0 ? 1 : 0));
  }
  std::shuffle(fact.begin(), fact.end(), random);
  std::shuffle(dimension.begin(), dimension.end(), random);
  std::vector<engine::String> fact_text, dimension_text;
  for (std::int64_t v : fact) fact_text.emplace_back(("t" + std::to_string(v)).c_str());
  for (std::int64_t v : dimension) dimension_text.emplace_back(("t" + std::to_string(v)).c_str());
  const auto check = [&](int type, const auto& fact_values, const auto& dimension_values) {
    const Dictionary f = Dict(type, fact_values);
    const Dictionary d = Dict(type, dimension_values);
    for (std::uint32_t threads : {1u, 8u}) {
      engine::ContextParam param;
      param.SetNumThreads(threads);
      engine::join::DimToFactNodeIds map{qor::allocator<char>()};
      engine::join::CreateDimToFactNodeId(param.ToContext(), f, d, map);
      ASSERT_EQ(map.fact.size(), d.KeyBound());
      std::uint64_t matched = 0;
      for (const auto& v : dimension_values) {
        const std::uint64_t want = f.Find(v);
        const std::uint64_t got = map.Of(d.Find(v));
        ASSERT_EQ(got, want == kNone || want >= f.KeyBound() ? kNone : want) << type << " " << threads;
        matched += got != kNone ? 1 : 0;
      }
      EXPECT_GT(matched, 0u);
      EXPECT_LT(matched, dimension_values.size());
    }
  };
  check(1, fact, dimension);
  check(0, fact_text, dimension_text);
}

}  // namespace
