#pragma once
// What the tests of the integer-sums road share: the group keys of their
// tables, the visible-row sets they run over, and one aggregation run on
// that road or on the general one, with its rows as texts or its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/agg/integer_sums.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"

namespace integer_sums_test {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;

// Row r's group key: 3 distinct, nulls among them.
inline std::optional<std::int64_t> KeyOf(std::uint64_t r) {
  if (r % 11 == 5) return std::nullopt;
  return static_cast<std::int64_t>(r % 3 == 0 ? 40 : r % 3);
}

// The visible rows: all; a bitmap shorter than the rows; some clear.
inline std::vector<std::pair<const char*, std::function<std::unique_ptr<BaseDynamicBitmap>(std::uint64_t)>>>
Bitmaps() {
  return {
      {"every row", [](std::uint64_t) { return nullptr; }},
      {"a bitmap shorter than the rows",
       [](std::uint64_t n) {
         auto bits = std::make_unique<BaseDynamicBitmap>(n * 2 / 3, false);
         for (std::uint64_t r = 0; r < bits->size(); ++r) bits->set(r);
         return bits;
       }},
      {"some rows clear",
       [](std::uint64_t n) {
         auto bits = std::make_unique<BaseDynamicBitmap>(n, false);
         for (std::uint64_t r = 0; r < n; ++r) {
           if (r % 5 != 1 && (r < 64 || r >= 128)) bits->set(r);
         }
         return bits;
       }},
  };
}

// A cell's text: doubles in hexadecimal, every bit shown.
inline std::string Text(const Object& o) {
  if (o.IsNull()) return "NULL";
  if (o.GetIndex() == 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", o.GetDouble());
    return text;
  }
  return std::string(o.ToString().c_str());
}

// The result rows as texts, in their order.
inline std::vector<std::string> RowsOf(const NormalRelation& result) {
  std::vector<std::string> rows;
  const qor::allocator<void> alloc;
  for (std::uint64_t r = 0; r < result.GetNumAllocatedRows(); ++r) {
    std::string row;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) row += Text(GetValue(alloc, result, c, r)) + "|";
    rows.push_back(row);
  }
  return rows;
}

inline std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct Outcome {
  std::vector<std::string> rows;
  std::string error;
};

// params over relation (grouped by column 0 with grouped), through the
// integer-sums road where it answers (fast) or the general road alone, on
// threads threads, over a canceled context with cancel.
inline Outcome RunSums(const Relation& relation, bool grouped, const AggregationParams& params, std::uint32_t threads,
                       bool fast, bool cancel = false) {
  Context context = agg_test::WithThreads(threads);
  if (cancel) tv::host::Cancel(context);
  qor::vector<std::uint16_t> by;
  if (grouped) by.push_back(0);
  agg::FastPaths paths;
  paths.integer_sums = fast;
  Outcome out;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    out.rows = RowsOf(*agg::AggregationWithGrain(context, relation, by, params, 0, 64, 64, paths));
  });
  if (caught.raised) out.error = caught.text;
  return out;
}

// Whether the integer-sums road answers params over relation.
inline bool Served(const Relation& relation, bool grouped, const AggregationParams& params) {
  qor::vector<std::uint16_t> by;
  if (grouped) by.push_back(0);
  bool logged = false;
  return agg::SumsByIntegerForms(agg_test::WithThreads(1), relation, by, params, 0, 0, false, &logged) != nullptr;
}

}  // namespace integer_sums_test
