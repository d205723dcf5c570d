// Sums and counts of a computed column that multiplies two columns of a
// stored table, which the integer-sums road adds row by row from the
// factors' values without evaluating the column: against the general road
// (which evaluates and numbers the column) and against an exact model,
// grouped and not, on one worker and on eight, through visible-row bitmaps
// (a bitmap shorter than the rows among them), with null factors, at the
// int64 edge, over a canceled context. Products and totals that leave
// their range (an int64 product, an int64 total, a Decimal total beyond
// 128 bits) and factors the road cannot read exactly (scales adding up to
// more than 18 digits, a Decimal without an integer form) are left to the
// general road, whose answer or error the aggregation gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/integer_sums.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/extention.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/agg/integer_sums_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Decimal;
using namespace integer_sums_test;  // the road's shared keys, row sets and runs

constexpr std::int64_t kMax64 = INT64_MAX;

// A factor column: its type (int64 or Decimal) and scale, and row r's value
// in units of 10^-scale (nullopt: null).
struct Factor {
  bool decimal;
  int scale;
  std::function<std::optional<std::int64_t>(std::uint64_t)> units;
  const char* text = nullptr;  // a Decimal every row holds instead, beyond any form
};

struct Case {
  const char* name;
  std::uint64_t rows;
  Factor x;
  Factor y;
  bool served;  // the integer-sums road answers
};

std::string UnitsText(std::int64_t units, int scale) {
  const bool negative = units < 0;
  std::string digits = std::to_string(units);
  if (negative) digits = digits.substr(1);
  while (static_cast<int>(digits.size()) <= scale) digits = "0" + digits;
  if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  return (negative ? "-" : "") + digits;
}

std::shared_ptr<Column> FactorColumn(const Factor& f, std::uint64_t rows) {
  if (!f.decimal) {
    std::vector<std::optional<std::int64_t>> values;
    for (std::uint64_t r = 0; r < rows; ++r) values.push_back(f.units(r));
    return agg_test::MakeColumn<std::int64_t>(values, 2, {-77});
  }
  std::vector<std::optional<Decimal>> values;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const auto u = f.units(r);
    if (!u) {
      values.push_back(std::nullopt);
    } else {
      const std::string text = f.text != nullptr ? f.text : UnitsText(*u, f.scale);
      values.push_back(Decimal::FromString(text.c_str()));
    }
  }
  return agg_test::MakeColumn<Decimal>(values, 1, {Decimal::FromString("-0.5")});
}

// Columns 0 the keys, 1 x, 2 y, 3 x * y (the extension).
std::shared_ptr<const Relation> Extended(const Case& c, std::unique_ptr<BaseDynamicBitmap> visible) {
  std::vector<std::optional<std::int64_t>> keys;
  for (std::uint64_t r = 0; r < c.rows; ++r) keys.push_back(KeyOf(r));
  std::shared_ptr<const Relation> table =
      agg_test::MakeTable({agg_test::MakeColumn<std::int64_t>(keys), FactorColumn(c.x, c.rows), FactorColumn(c.y, c.rows)},
                          std::move(visible));
  qor::vector<Expression> expressions;
  expressions.push_back(expr_test::Op(3, {expr_test::Arg(0), expr_test::Arg(1)}));
  qor::vector<qor::vector<std::uint16_t>> lists;
  lists.push_back(qor::vector<std::uint16_t>{1, 2});
  return Extention(Context(), table, RelationList{}, expressions, lists);
}

const std::vector<Case>& Cases() {
  const auto cents = [](std::uint64_t r) -> std::optional<std::int64_t> {
    if (r % 7 == 3) return std::nullopt;
    return static_cast<std::int64_t>(r * 37 % 4001) - 2000;
  };
  const auto counts = [](std::uint64_t r) -> std::optional<std::int64_t> {
    if (r % 13 == 4) return std::nullopt;
    return static_cast<std::int64_t>(r % 9) - 4;
  };
  static const std::vector<Case> cases = {
      {"cents times counts", 3000, {true, 2, cents}, {false, 0, counts}, true},
      {"counts times cents", 700, {false, 0, counts}, {true, 2, cents}, true},
      {"a Decimal times itself at two scales", 900, {true, 2, cents}, {true, 4, cents}, true},
      // Row 0's product is the largest int64, the others at most 0.
      {"int64 products at the int64 edge, the total within it", 300,
       {false, 0,
        [](std::uint64_t r) {
          return std::optional<std::int64_t>(r == 0 ? kMax64 : r == 1 ? -kMax64 : -static_cast<std::int64_t>(r % 7));
        }},
       {false, 0, [](std::uint64_t r) { return std::optional<std::int64_t>(r == 0 ? 1 : r == 1 ? 0 : r % 2); }}, true},
      {"Decimal forms at the int64 edge times int64 values", 3,
       {true, 2, [](std::uint64_t r) { return std::optional<std::int64_t>(r == 1 ? -kMax64 : kMax64); }},
       {false, 0, [](std::uint64_t r) { return std::optional<std::int64_t>(r == 2 ? -kMax64 : kMax64); }}, true},
      {"only null factors", 200, {true, 2, [](std::uint64_t) { return std::optional<std::int64_t>(); }},
       {false, 0, counts}, true},
      {"an int64 product beyond int64", 100,
       {false, 0, [](std::uint64_t r) { return std::optional<std::int64_t>(r == 60 ? std::int64_t{1} << 32 : 1); }},
       {false, 0, [](std::uint64_t r) { return std::optional<std::int64_t>(r == 60 ? std::int64_t{1} << 32 : 2); }},
       false},
      {"an int64 total beyond int64", 100,
       {false, 0, [](std::uint64_t r) { return std::optional<std::int64_t>(r < 2 ? kMax64 : 0); }},
       {false, 0, [](std::uint64_t) { return std::optional<std::int64_t>(1); }}, false},
      {"a Decimal total beyond 128 bits", 40,
       {true, 0, [](std::uint64_t) { return std::optional<std::int64_t>(kMax64); }},
       {false, 0, [](std::uint64_t) { return std::optional<std::int64_t>(kMax64); }}, false},
      {"scales adding up to 20 digits", 500,
       {true, 10, cents}, {true, 10, [](std::uint64_t r) { return std::optional<std::int64_t>(r % 5 + 1); }}, false},
      {"a Decimal without an integer form", 400, {true, 0, cents, "1e40"}, {false, 0, counts}, false},
  };
  return cases;
}

// SUM(x * y), COUNT(x * y), COUNT(*).
AggregationParams Params(const Relation& relation) {
  const std::int32_t type = relation.GetDataType(3);
  return {AggregationParam(3, agg_type::kSum, agg_kind::kPlain, type),
          AggregationParam(3, agg_type::kCount, agg_kind::kPlain, type),
          AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, type_code::kInt64)};
}

// The model's rows, sorted, for a case whose totals fit: per group the
// exact sum of the products, the rows with both factors and every row.
std::vector<std::string> ModelRows(const Case& c, const BaseDynamicBitmap* visible, bool grouped, bool int64) {
  struct Group {
    __int128 sum = 0;
    std::int64_t values = 0;
    std::int64_t rows = 0;
  };
  std::vector<std::pair<std::int64_t, Group>> groups;
  for (std::uint64_t r = 0; r < c.rows; ++r) {
    if (visible != nullptr && !(r < visible->size() && visible->test(r))) continue;
    const std::int64_t key = !grouped ? -2 : KeyOf(r) ? *KeyOf(r) : -1;
    auto it = groups.begin();
    while (it != groups.end() && it->first != key) ++it;
    if (it == groups.end()) it = groups.insert(groups.end(), {key, Group{}});
    ++it->second.rows;
    const auto x = c.x.units(r);
    const auto y = c.y.units(r);
    if (!x || !y) continue;
    it->second.sum += static_cast<__int128>(*x) * *y;
    ++it->second.values;
  }
  if (!grouped && groups.empty()) groups.push_back({-2, Group{}});
  std::vector<std::string> rows;
  for (const auto& [key, g] : groups) {
    std::string row = !grouped ? "" : key == -1 ? "NULL|" : std::to_string(key) + "|";
    if (g.values == 0) {
      row += "NULL";
    } else if (int64) {
      row += std::to_string(static_cast<std::int64_t>(g.sum));
    } else {
      Object o;
      o.SetDecimal(FromIntegerForm(g.sum, c.x.scale + c.y.scale));
      row += Text(o);
    }
    row += "|" + std::to_string(g.values) + "|" + std::to_string(g.rows) + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(ProductSums, EqualTheGeneralRoadAndTheExactTotal) {
  for (const Case& c : Cases()) {
    for (const auto& [shown, bitmap] : Bitmaps()) {
      const auto relation = Extended(c, bitmap(c.rows));
      const BaseDynamicBitmap* visible = relation->GetResultBitmap().get();
      const bool int64 = relation->GetDataType(3) == type_code::kInt64;
      for (const bool grouped : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + shown + (grouped ? ", grouped" : ""));
        // The shown rows of the int64 cases beyond int64 may all fit.
        if (c.served) {
          ASSERT_TRUE(Served(*relation, grouped, Params(*relation)));
        }
        for (const std::uint32_t threads : {1u, 8u}) {
          const Outcome fast = RunSums(*relation, grouped, Params(*relation), threads, true);
          const Outcome general = RunSums(*relation, grouped, Params(*relation), threads, false);
          ASSERT_EQ(fast.error, general.error) << threads << " threads";
          EXPECT_EQ(fast.rows, general.rows) << threads << " threads: the same groups in the same order";
          if (c.served) {
            EXPECT_EQ(Sorted(fast.rows), ModelRows(c, visible, grouped, int64)) << threads << " threads";
          }
        }
      }
    }
  }
}

TEST(ProductSums, WhatLeavesTheRangeOrTheFormsIsTheGeneralRoads) {
  for (const Case& c : Cases()) {
    if (c.served) continue;
    SCOPED_TRACE(c.name);
    const auto relation = Extended(c, nullptr);
    EXPECT_FALSE(Served(*relation, false, Params(*relation)));
    const Outcome fast = RunSums(*relation, false, Params(*relation), 8, true);
    const bool int64_range = std::string(c.name).find("int64") != std::string::npos;
    // The int64 cases raise the overflow, the others answer.
    EXPECT_EQ(fast.error.empty(), !int64_range) << fast.error;
  }
}

TEST(ProductSums, ACancelLeavesWithTheGeneralRoadsTrail) {
  const auto relation = Extended(Cases()[0], nullptr);
  for (const bool grouped : {false, true}) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const Outcome fast = RunSums(*relation, grouped, Params(*relation), threads, true, true);
      const Outcome general = RunSums(*relation, grouped, Params(*relation), threads, false, true);
      EXPECT_FALSE(general.error.empty());
      EXPECT_EQ(fast.error, general.error);
    }
  }
}

}  // namespace
