#pragma once
// Fixtures of the ORDER BY tests: a stored table with one nullable column
// per value type whose values repeat (ties) and are inserted out of value
// order, the reference order of its rows by std::stable_sort, and contexts
// of a sort mode and thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/keys/group_value_sort.h"
#include "engine/storage/relation_access.h"
#include "engine/window/order_param.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::OrderParam;
using qor::zo::engine::OrderParams;
using qor::zo::engine::Relation;

// Value k (0 to 6) of a type's pool; the pools are not in value order.
inline Object PoolValue(int type, int k) {
  static const char* const kTexts[] = {"b", "ab", "abc", "abd", "B", "\xc3\xa9t\xc3\xa9", "a"};
  static const std::int64_t kInts[] = {5, -3, 1000000000000, 0, -9000000000000000, 42, 7};
  static const double kDoubles[] = {2.5, -1.0, 0.0, 1e300, -0.0, -1e300, std::nan("")};
  static const char* const kDecimals[] = {"1.5", "-2.25", "0", "123456789.123", "0.001", "-0.001", "7"};
  Object o;
  switch (type) {
    case 0:
      o.SetString(String(kTexts[k]));
      break;
    case 1:
      o.SetInt64(kInts[k]);
      break;
    case 2:
      o.SetDouble(kDoubles[k]);
      break;
    case 3:
      o.SetDecimal(Decimal::FromString(kDecimals[k]));
      break;
    case 4:
      o.SetDate(Date(2020 - 7 * (k % 3), 1 + k, 5));
      break;
    case 5:
      o.SetTime(Time((k * 5) % 24, k, 0, 7 - k));
      break;
    case 6:
      o.SetTimestamp(Timestamp(1999 + (k % 4), 12, 1 + k, 1, 2, 3, k));
      break;
    default:
      o.SetInterval(Interval(std::int64_t{1000000} * ((k * 3) % 7 - 3)));
      break;
  }
  return o;
}

// Eight columns, one per value type, rows pseudo-random: pool index 7 is a
// null, and a column's pool is cut to `distinct` values.
inline std::shared_ptr<NormalRelation> MixedTable(std::uint64_t rows, int distinct = 7, bool nulls = true) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}));
  std::uint64_t seed = 12345;
  for (std::uint64_t r = 0; r < rows; ++r) {
    qor::vector<Object> row;
    for (int type = 0; type < 8; ++type) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int k = static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(distinct + (nulls ? 1 : 0)));
      row.push_back(k == distinct ? Object() : PoolValue(type, k));
    }
    table->Insert(row);
  }
  return table;
}

// -1, 0 or 1 for two cells of one column by their values; nulls by mode.
template <class T>
int CompareCells(const Relation& r, std::uint16_t c, std::uint64_t a, std::uint64_t b, std::uint8_t mode) {
  const bool na = qor::zo::engine::IsNull(r, c, a);
  const bool nb = qor::zo::engine::IsNull(r, c, b);
  if (na || nb) {
    if (na && nb) return 0;
    return na == (mode != 0) ? 1 : -1;
  }
  const T va = qor::zo::engine::GetValue<T>(r, c, a);
  const T vb = qor::zo::engine::GetValue<T>(r, c, b);
  if (qor::zo::engine::keys::ValueLess(va, vb)) return -1;
  return qor::zo::engine::keys::ValueLess(vb, va) ? 1 : 0;
}

inline int CompareRows(const Relation& r, const OrderParams& items, std::uint64_t a, std::uint64_t b,
                       std::uint8_t mode) {
  for (const OrderParam& item : items) {
    int c = 0;
    switch (r.GetDataType(item.column)) {
      case 0:
        c = CompareCells<String>(r, item.column, a, b, mode);
        break;
      case 1:
        c = CompareCells<std::int64_t>(r, item.column, a, b, mode);
        break;
      case 2:
        c = CompareCells<double>(r, item.column, a, b, mode);
        break;
      case 3:
        c = CompareCells<Decimal>(r, item.column, a, b, mode);
        break;
      case 4:
        c = CompareCells<Date>(r, item.column, a, b, mode);
        break;
      case 5:
        c = CompareCells<Time>(r, item.column, a, b, mode);
        break;
      case 6:
        c = CompareCells<Timestamp>(r, item.column, a, b, mode);
        break;
      default:
        c = CompareCells<Interval>(r, item.column, a, b, mode);
        break;
    }
    if (c != 0) return item.order_type == 0 ? c : -c;
  }
  return 0;
}

// The visible rows of r in the items' order, by std::stable_sort.
inline std::vector<std::uint64_t> ReferenceOrder(const Relation& r, const OrderParams& items, std::uint8_t mode = 1) {
  std::vector<std::uint64_t> rows(qor::zo::engine::CountRows(r));
  r.BlockReadRowID(0, r.GetNumAllocatedRows(), rows.data());
  std::stable_sort(rows.begin(), rows.end(), [&](std::uint64_t a, std::uint64_t b) {
    return CompareRows(r, items, a, b, mode) < 0;
  });
  return rows;
}

// f raises code with a text that contains message.
inline void ExpectError(const std::function<void()>& f, std::uint32_t code, const std::string& message) {
  const CaughtError e = Catch(f);
  EXPECT_TRUE(e.raised);
  EXPECT_EQ(static_cast<std::uint32_t>(e.code), code);
  EXPECT_NE(e.text.find(message), std::string::npos) << e.text;
}

// A context of the sort mode and thread count.
inline qor::zo::engine::Context WithModeAndThreads(std::uint8_t mode, std::uint32_t threads) {
  qor::zo::engine::ContextParam param;
  param.SetSortMode(mode);
  param.SetNumThreads(threads);
  return qor::zo::engine::Context(param);
}

inline OrderParams Items(std::initializer_list<std::pair<std::uint16_t, std::int32_t>> list) {
  OrderParams items;
  for (const auto& [column, order] : list) items.push_back(OrderParam{column, 0, order});
  return items;
}

}  // namespace tv_test
