// The WITHIN GROUP order of a group's (value, count) elements: each value
// type's order in both directions, NaN handled as a total order, large
// inputs sorted in parallel, and the grain handed to the sort.
#include "engine/keys/group_value_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"

namespace tv_test {
namespace {

namespace keys = qor::zo::engine::keys;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;

template <class T>
using Pairs = std::vector<std::pair<T, std::uint64_t>>;

// Sorts the values (given in ascending order) from a shuffled copy with each
// order type and compares the result, value by value, to the expected order.
template <class T>
void ExpectOrders(const std::vector<T>& ascending) {
  std::mt19937 rng(5);
  for (const std::int32_t order_type : {0, 1, -1, 7}) {
    SCOPED_TRACE(order_type);
    Pairs<T> values;
    for (std::size_t i = 0; i < ascending.size(); ++i) values.emplace_back(ascending[i], i + 100);
    std::shuffle(values.begin(), values.end(), rng);
    keys::SortGroupValues(values, 4, order_type);
    std::vector<T> expected = ascending;
    if (order_type != 0) std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const T& got = values[i].first;
      EXPECT_FALSE(keys::ValueLess(got, expected[i]) || keys::ValueLess(expected[i], got)) << "at " << i;
    }
  }
}

TEST(GroupValueSort, EachTypeInItsOwnOrder) {
  using S = qor::basic_string<char>;
  ExpectOrders<S>({S(""), S("B"), S("a"), S("ab"), S("abc"), S("abcd"), S("abd"), S("\x7f"), S("\x80"), S("\xff")});
  ExpectOrders<std::int64_t>({std::numeric_limits<std::int64_t>::min(), -5, 0, 3, std::numeric_limits<std::int64_t>::max()});
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExpectOrders<double>({-inf, -2.5, 0.0, 1e-300, 1.0, inf, nan, nan});
  ExpectOrders<Decimal>({Decimal("-2"), Decimal("-0.5"), Decimal(0), Decimal("1.5"), Decimal("12345678901234.5")});
  ExpectOrders<Date>({Date(-5, 1, 1), Date(1, 1, 1), Date(2020, 1, 31), Date(2020, 2, 1), Date(9999, 12, 31)});
  ExpectOrders<Time>({Time(0, 0, 0, 0), Time(0, 0, 59, 999999), Time(0, 1, 0, 0), Time(23, 59, 59, 999999)});
  ExpectOrders<Timestamp>({Timestamp(2020, 1, 1, 23, 0, 0, 0), Timestamp(2020, 1, 2, 0, 0, 0, 0),
                           Timestamp(2020, 1, 2, 0, 0, 0, 1), Timestamp(2021, 1, 1, 0, 0, 0, 0)});
  ExpectOrders<Interval>({Interval(-3), Interval(0), Interval(5), Interval(86400000000)});
}

TEST(GroupValueSort, LargeInputsComeBackSortedPermutations) {
  struct Case {
    const char* name;
    std::size_t n;
    std::uint32_t threads;
    int nan_every;  // 0: none
  };
  const Case cases[] = {
      {"empty", 0, 8, 0},
      {"one", 1, 8, 0},
      {"one thread", 50000, 1, 0},
      {"eight threads", 300000, 8, 0},
      {"a NaN in every 7", 300000, 8, 7},
      {"almost all NaN", 100000, 8, 1},
  };
  std::mt19937_64 rng(9);
  for (const Case& c : cases) {
    for (const std::int32_t order_type : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.name << " order " << order_type);
      Pairs<double> values;
      for (std::size_t i = 0; i < c.n; ++i) {
        const bool nan = c.nan_every != 0 && (c.nan_every == 1 ? i % 1000 != 0 : i % c.nan_every == 0);
        values.emplace_back(nan ? std::nan("") : static_cast<double>(rng() % 5000) - 2500.0, i);
      }
      Pairs<double> input = values;
      keys::SortGroupValues(values, c.threads, order_type);
      const auto before = [&](const auto& a, const auto& b) {
        return order_type == 0 ? keys::ValueLess(a.first, b.first) : keys::ValueLess(b.first, a.first);
      };
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), before));
      // The counts name the input elements: each one comes back once with its value.
      std::vector<bool> seen(c.n, false);
      for (const auto& [value, index] : values) {
        ASSERT_LT(index, c.n);
        ASSERT_FALSE(seen[index]);
        seen[index] = true;
        const double original = input[index].first;
        ASSERT_TRUE(std::isnan(original) ? std::isnan(value) : value == original);
      }
    }
  }
}

TEST(GroupValueSort, GrainIsTheShareOfOneThread) {
  struct Case {
    std::size_t n;
    std::uint32_t threads;
    std::size_t grain;
  };
  // No other grant is live here, so the request is granted as asked. Short
  // lists stay whole on the calling thread.
  const std::size_t floor = keys::kMinSortGrain;
  const Case cases[] = {{0, 4, floor},     {10, 4, floor},    {10, 0, floor},      {floor * 2, 4, floor},
                        {10000, 4, 2500}, {10000, 1, 10000}, {10000, 0, 10000}, {30001, 3, 10001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " values, " << c.threads << " threads");
    Pairs<std::int64_t> values;
    for (std::size_t i = 0; i < c.n; ++i) values.emplace_back(static_cast<std::int64_t>(c.n - i), 0);
    EXPECT_EQ(keys::SortGroupValues(values, c.threads, 0), c.grain);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  }
}

}  // namespace
}  // namespace tv_test
