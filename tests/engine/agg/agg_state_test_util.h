#pragma once
// Fixtures of the group-state tests: stored tables of typed columns (values
// given per row, nullopt for null, at a forced node-id width, with
// dictionary values no row uses), an
// order-keeping image of small integers in every value type, and one call of
// the accumulation dispatch over chosen rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states.h"
#include "engine/agg/group_states_dispatch.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/value_type.h"

namespace agg_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::AggregationParam;
using qor::zo::engine::Column;
using qor::zo::engine::Dictionary;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::String;
using qor::zo::engine::agg::GroupStates;

// The value of k (0 <= k < 5000); k < k' gives value(k) < value(k').
template <class T>
T ValueOf(int k) {
  if constexpr (std::is_same_v<T, String>) {
    char text[16];
    std::snprintf(text, sizeof text, "s%05d", k);
    return String(text);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return k - 500;
  } else if constexpr (std::is_same_v<T, double>) {
    return k * 0.5 - 100.25;
  } else if constexpr (std::is_same_v<T, Decimal>) {
    const int v = k - 2000;
    const int a = v < 0 ? -v : v;
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d", v < 0 ? "-" : "", a / 100, a % 100);
    return Decimal::FromString(text);
  } else if constexpr (std::is_same_v<T, Date>) {
    return Date(1990 + k / 336, 1 + (k / 28) % 12, 1 + k % 28);
  } else if constexpr (std::is_same_v<T, Time>) {
    return Time(k / 3600 % 24, k / 60 % 60, k % 60, 7);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return Timestamp(2001, 1, 1 + k / 1440, k / 60 % 24, k % 60, 0, 0);
  } else {
    return Interval(std::int64_t{1000} * (k - 300));
  }
}

// Whether SUM is defined over T.
template <class T>
constexpr bool kSummable = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                           std::is_same_v<T, Decimal> || std::is_same_v<T, Interval>;

// A column of values (nullopt: null) whose node ids are widened to width
// bytes (1, 2, 4 or 8), its dictionary holding the unused values (entered
// first) beside the rows' values.
template <class T>
std::shared_ptr<Column> MakeColumn(const std::vector<std::optional<T>>& values, int width = 1,
                                   const std::vector<T>& unused = {}) {
  constexpr std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  auto dictionary = std::make_shared<Dictionary>(code, nullptr);
  auto column = std::make_shared<Column>(code, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  for (const T& v : unused) dictionary->Set(v);
  for (std::size_t r = 0; r < values.size(); ++r) {
    if (values[r]) {
      column->SetNodeID(r, dictionary->Set(*values[r]));
    } else {
      column->SetNull(r);
    }
  }
  if (width > 1 && !values.empty()) {
    const std::uint64_t kept = values[0] ? column->GetNodeID(0) : 0;
    column->SetNodeID(0, width == 2 ? 300 : width == 4 ? 70000 : std::uint64_t{1} << 34);
    if (values[0]) {
      column->SetNodeID(0, kept);
    } else {
      column->SetNull(0);
    }
  }
  return column;
}

inline std::shared_ptr<NormalRelation> MakeTable(std::vector<std::shared_ptr<Column>> columns,
                                                 std::unique_ptr<qor::zo::BaseDynamicBitmap> rows = nullptr) {
  NormalRelation::Columns list;
  for (auto& c : columns) list.push_back(std::move(c));
  return std::make_shared<NormalRelation>(nullptr, std::move(list), std::move(rows));
}

// Folds rows (ids into table) with their groups into states through the
// dispatch, as the driver does for one aggregate and one chunk; seen: the
// DISTINCT marks of the worker (null: none).
inline void Fold(const NormalRelation& table, const AggregationParam& param, const std::vector<std::uint64_t>& rows,
                 const std::vector<std::uint64_t>& groups, GroupStates& states,
                 qor::zo::engine::agg::DistinctSeen* seen = nullptr) {
  const Column* column = table.GetColumn(param.agg_column);
  qor::zo::engine::agg::AccumulateRecord<NormalRelation> record;
  record.num_rows_ = rows.size();
  record.group_ids_ = groups.data();
  record.row_ids_ = rows.data();
  record.param_ = &param;
  record.relation_ = &table;
  record.states_ = &states;
  record.column_ = &column;
  record.dictionary_ = column->GetDictionary().get();
  record.compress_mode_ = table.GetCompressMode(param.agg_column);
  record.distinct_seen_ = seen;
  qor::zo::engine::agg::DispatchAccumulate(record, param.agg_type, table.GetDataType(param.agg_column),
                                           !table.HasNullValue(param.agg_column));
}

// A record grown to groups groups for param over table's argument column.
inline GroupStates NewStates(const NormalRelation& table, const AggregationParam& param, std::uint64_t groups) {
  GroupStates states;
  qor::zo::engine::agg::AppendAggResult(param.agg_type, table.GetDataType(param.agg_column),
                                        !table.HasNullValue(param.agg_column), param.agg_kind, groups, states);
  return states;
}

// The keys of a DISTINCT set in its order.
inline std::vector<std::uint64_t> Keys(const qor::btree::btree_set& set) {
  std::vector<std::uint64_t> keys;
  for (auto it = set.begin(); it != set.end(); ++it) keys.push_back(*it);
  return keys;
}
inline std::set<std::uint64_t> KeySet(const qor::btree::btree_set& set) {
  const std::vector<std::uint64_t> keys = Keys(set);
  return std::set<std::uint64_t>(keys.begin(), keys.end());
}

inline std::vector<std::uint64_t> Iota(std::uint64_t n) {
  std::vector<std::uint64_t> v(n);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace agg_test
