#pragma once
// Fixtures of the filter tests: one-column tables of any value type whose
// values are an order-keeping image of small integers (so the expected
// outcome of a predicate is an integer comparison), at a forced node-id
// width, and the row-by-row oracle the filters are checked against.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter/matcher_flag.h"
#include "engine/exec/context.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/object.h"

namespace filter_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::TriboolBitmap;
using qor::zo::engine::Column;
using qor::zo::engine::Context;
using qor::zo::engine::ContextParam;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Object;
using qor::zo::engine::ObjectRef;
using qor::zo::engine::filter::kAllUnknown;
using qor::zo::engine::filter::kIsNull;
using qor::zo::engine::filter::kLookup;
using qor::zo::engine::filter::MatcherFlag;

inline constexpr int kNull = -1;

// The value of integer k (0 <= k < 10000) in value type type; k < k' gives
// value(k) < value(k') in the type's order.
inline Object ValueOf(int type, int k) {
  Object o;
  char text[32];
  switch (type) {
    case 0:
      std::snprintf(text, sizeof text, "s%05d", k);
      o.SetString(Object::String(text));
      break;
    case 1:
      o.SetInt64(k - 500);
      break;
    case 2:
      o.SetDouble(k * 0.5 - 100.25);
      break;
    case 3: {
      const int v = k - 2000;
      const int a = v < 0 ? -v : v;
      std::snprintf(text, sizeof text, "%s%d.%02d", v < 0 ? "-" : "", a / 100, a % 100);
      o.SetDecimal(Decimal::FromString(text));
      break;
    }
    case 4:
      o.SetDate(Date(1990 + k / 336, 1 + (k / 28) % 12, 1 + k % 28));
      break;
    case 5:
      o.SetTime(Time(k / 3600 % 24, k / 60 % 60, k % 60, 0));
      break;
    case 6:
      o.SetTimestamp(Timestamp(2001, 1, 1 + k / 1440, k / 60 % 24, k % 60, 0, 0));
      break;
    default:
      o.SetInterval(Interval(std::int64_t{1000} * (k - 300)));
      break;
  }
  return o;
}

// A column of type type; keys[r] is the integer of row r, kNull for a null
// row. The node ids are at least width bytes wide.
std::shared_ptr<Column> MakeColumn(int type, const std::vector<int>& keys, int width);
// A column of type type holding values (each of that type; a null Object
// makes a null row).
std::shared_ptr<Column> MakeColumn(int type, const std::vector<Object>& values);
std::shared_ptr<NormalRelation> MakeTable(std::vector<std::shared_ptr<Column>> columns);
// A one-column table of MakeColumn(type, keys, width).
std::shared_ptr<NormalRelation> MakeTable(int type, const std::vector<int>& keys, int width);

// A context with threads threads.
inline std::unique_ptr<Context> MakeContext(std::uint32_t threads) {
  ContextParam param;
  param.SetNumThreads(threads);
  return std::make_unique<Context>(param);
}

// "T", "F", "?" per index.
inline std::string Show(const TriboolBitmap& b) {
  std::string s;
  for (std::uint64_t i = 0; i < b.size(); ++i) {
    s += b.Get(i) == TriboolBitmap::kTrue ? 'T' : b.Get(i) == TriboolBitmap::kUnknown ? '?' : 'F';
  }
  return s;
}

}  // namespace filter_test
