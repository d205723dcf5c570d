#pragma once
// Helpers of the window function tests: tables from value lists, window
// descriptors, the sort-key map of a descriptor, the result column of a
// descriptor as Objects, and comparison of values (doubles and decimals
// within a relative tolerance where rounding order may differ).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_agg.h"
#include "tests/engine/sort/order_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {

namespace engine = qor::zo::engine;
using engine::NodeIdMap;
using engine::WindowAggParam;
using Values = std::vector<Object>;

inline Object Dbl(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}
inline Object Dec(const char* text) {
  Object o;
  o.SetDecimal(Decimal::FromString(text));
  return o;
}
inline Object Ivl(std::int64_t microseconds) {
  Object o;
  o.SetInterval(Interval(microseconds));
  return o;
}

// A table with one column per type; rows[r][c] is the cell (c, r).
inline std::shared_ptr<NormalRelation> TableOf(const std::vector<int>& types, const std::vector<Values>& rows) {
  ColumnDefinitions columns;
  for (const int type : types) columns.push_back(ColumnDefinitionBuilder().DataType(type).Build());
  auto table = std::make_shared<NormalRelation>(Definition(String("t"), String("t"), std::move(columns)));
  for (const Values& row : rows) {
    qor::vector<Object> cells(row.begin(), row.end());
    table->Insert(cells);
  }
  return table;
}

// A table of columns given as value lists (all of one length).
inline std::shared_ptr<NormalRelation> ColumnsOf(const std::vector<int>& types, const std::vector<Values>& columns) {
  std::vector<Values> rows(columns.empty() ? 0 : columns[0].size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const Values& column : columns) rows[r].push_back(column[r]);
  }
  return TableOf(types, rows);
}

struct ParamSpec {
  ParamSpec(std::uint8_t f, int type = 1, std::uint16_t a1 = engine::kNoArgument, std::vector<std::uint16_t> p = {},
            std::vector<std::uint16_t> o = {}, std::uint8_t k = 0, bool ignore = false, Object value = Object(),
            std::uint16_t a2 = engine::kNoArgument, std::uint16_t a3 = engine::kNoArgument)
      : func(f), result_type(type), arg1(a1), partition(std::move(p)), order(std::move(o)), kind(k),
        ignore_nulls(ignore), parameter(std::move(value)), arg2(a2), arg3(a3) {}

  std::uint8_t func = 0;
  int result_type = 1;
  std::uint16_t arg1 = engine::kNoArgument;
  std::vector<std::uint16_t> partition;
  std::vector<std::uint16_t> order;
  std::uint8_t kind = 0;
  bool ignore_nulls = false;
  Object parameter;
  std::uint16_t arg2 = engine::kNoArgument;
  std::uint16_t arg3 = engine::kNoArgument;
  bool not_null = false;
  bool unique = false;
};

inline WindowAggParam MakeParam(const ParamSpec& s) {
  qor::vector<std::uint16_t> partition(s.partition.begin(), s.partition.end());
  OrderParams order;
  for (const std::uint16_t c : s.order) order.push_back(OrderParam{c, 0, 0});
  return WindowAggParam(
      ColumnDefinitionBuilder().DataType(s.result_type).NotNull(s.not_null).Unique(s.unique).Build(), s.arg1, s.arg2,
      s.arg3, s.func, s.kind, s.ignore_nulls, s.parameter, std::move(partition), std::move(order));
}

// Node ids of every row of the descriptor's partition and order columns.
inline NodeIdMap KeyMapOf(const Relation& relation, const WindowAggParam& param) {
  NodeIdMap map;
  const auto add = [&](std::uint16_t c) {
    if (map.count(c) != 0) return;
    engine::NodeIds keys;
    for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) {
      keys.push_back(engine::GetNodeIDCheckNull(relation, c, r));
    }
    map.emplace(c, std::move(keys));
  };
  for (const std::uint16_t c : param.partition_columns) add(c);
  for (const OrderParam& item : param.order_params) add(item.column);
  return map;
}

// Every cell of column c.
inline Values CellsOf(const Relation& relation, std::uint16_t c) {
  Values out;
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) {
    out.push_back(engine::GetValue(qor::allocator<void>(), relation, c, r));
  }
  return out;
}

// The descriptor's result column over relation.
inline Values RunWindow(const engine::Context& ctx, const Relation& relation, const WindowAggParam& param) {
  const auto result = engine::window_agg::CreateWindowAggRelation(ctx, relation, KeyMapOf(relation, param), param);
  EXPECT_EQ(result->GetNumColumns(), 1);
  EXPECT_EQ(result->GetNumAllocatedRows(), relation.GetNumAllocatedRows());
  return CellsOf(*result, 0);
}

inline std::string Show(const Object& o) {
  if (o.IsNull()) return "null";
  char text[64];
  switch (o.GetIndex()) {
    case 2:
      std::snprintf(text, sizeof text, "%.17g", o.GetDouble());
      return text;
    case 7:
      return "ivl:" + std::to_string(o.GetInterval().GetValue());
    default:
      return std::string(o.ToString().c_str());
  }
}

inline std::string Show(const Values& values) {
  std::string out;
  for (const Object& v : values) out += (out.empty() ? "" : ", ") + Show(v);
  return out;
}

// Equal type and value (doubles by their bits: a zero's sign, a NaN's
// bits); doubles and decimals within relative 1e-9 when loose (NaN equals
// NaN).
inline bool SameValue(const Object& a, const Object& b, bool loose) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.GetIndex() != b.GetIndex()) return false;
  if (a.GetIndex() == 2 || (loose && a.GetIndex() == 3)) {
    const double x = a.ToDouble();
    const double y = b.ToDouble();
    if (!loose) return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
  }
  return a == b;
}

inline void ExpectValues(const Values& got, const Values& want, bool loose, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t r = 0; r < got.size(); ++r) {
    if (!SameValue(got[r], want[r], loose)) {
      ADD_FAILURE() << what << ": row " << r << " is " << Show(got[r]) << ", expected " << Show(want[r])
                    << "\n  got:      " << Show(got) << "\n  expected: " << Show(want);
      return;
    }
  }
}

// Runs f and expects code, and a what() that is exactly text followed by
// the trail names (each after "@").
inline void ExpectTrail(const std::function<void()>& f, std::uint32_t code, const std::string& text,
                        const std::vector<std::string>& names) {
  const CaughtError e = Catch(f);
  ASSERT_TRUE(e.raised) << text;
  EXPECT_EQ(static_cast<std::uint32_t>(e.code), code) << e.text;
  std::string expected = text;
  for (const std::string& name : names) expected += "@" + name;
  EXPECT_EQ(e.text, expected);
}

inline std::string Frame(const char* name) { return std::string("qor::zo::engine::window_agg::") + name; }

}  // namespace tv_test
