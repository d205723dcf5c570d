#pragma once
// What the plan tests of sums share: the outcome of an aggregation as text
// (an error's code, or the rows sorted), the text of a cell, and a plan
// that aggregates t(a, b) (or t(a, b, c, ...)) over in-process data
// nodes, the rows placed round-robin or in blocks.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/agg/aggregation_param.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {
class ScopedRowOrderEverywhere;
}  // namespace qor::zo::engine

namespace qor::zo::engine::agg {
class ScopedExactSumsPass;
}  // namespace qor::zo::engine::agg

namespace sum_plan {

namespace engine = qor::zo::engine;
using engine::AggregationParam;
using engine::AggregationParams;
using engine::Object;

// The outcome of an aggregation: an error's code, or its rows as text,
// sorted.
struct Outcome {
  bool raised = false;
  std::uint32_t code = 0;
  std::vector<std::vector<std::string>> rows;
  std::string text;  // an error's message and trail (not compared)
  bool operator==(const Outcome& o) const { return raised == o.raised && code == o.code && rows == o.rows; }
};

inline std::string Show(const Outcome& o) {
  if (o.raised) return "error " + std::to_string(o.code) + " " + o.text;
  std::string s;
  for (const auto& row : o.rows) {
    for (const std::string& cell : row) s += cell + " ";
    s += "; ";
  }
  return s;
}

// The road of the exact sums: the wide sums of the general aggregation,
// or ExactSums' pass over the rows after an aggregation that takes them
// as First (agg::ScopedExactSumsPass).
// The roads of the exact sums: the wide sums, ExactSums' pass over the
// rows, or the wide sums with every sum that can read a row-order copy of
// its column's values making and reading one (on every data node).
enum class Road { kWide, kExactPass, kRowCopies };

// A test name's suffix for the road ("" for the wide sums).
inline std::string RoadSuffix(Road road) {
  return road == Road::kWide ? "" : road == Road::kExactPass ? "_exact_sums_pass" : "_row_copies";
}

// While one lives, every aggregation takes road.
class OnRoad {
 public:
  explicit OnRoad(Road road);
  ~OnRoad();
  OnRoad(const OnRoad&) = delete;
  OnRoad& operator=(const OnRoad&) = delete;

 private:
  std::unique_ptr<qor::zo::engine::agg::ScopedExactSumsPass> pass_;
  std::unique_ptr<qor::zo::engine::ScopedRowOrderEverywhere> row_copies_;
};

// A cell's text; an interval's count of microseconds as it is (a sum may
// lie beyond the 36,500 days an interval's text can show).
std::string Text(const Object& v);

// A cell's text with every digit: a double's 17 significant digits, a
// Decimal's every digit.
std::string PreciseText(const Object& v);

// The rows of t(a, b): group key a, value b.
using ObjectCells = std::vector<std::pair<std::int64_t, Object>>;

// GROUP BY a (or no grouping) with the aggregates of b (of type type) over
// count data nodes, row r on node r % count (blocks: the rows in count
// blocks in row order, one a node), the coordinator on threads threads;
// each cell's text from text.
Outcome AggregateOverDataNodes(int type, const ObjectCells& cells, bool grouped, std::size_t count,
                               std::uint32_t threads, const std::string& name, bool blocks,
                               const AggregationParams& aggs, std::string (*text)(const Object&) = Text);

// The rows of t(a, b, c, ...): group key a, then a value per value column.
using ObjectRows = std::vector<std::pair<std::int64_t, std::vector<Object>>>;

// AggregateOverDataNodes over t(a, b, c, ...), value column k (from 1) of
// type types[k - 1].
Outcome AggregateColumnsOverDataNodes(const std::vector<int>& types, const ObjectRows& rows, bool grouped,
                                      std::size_t count, std::uint32_t threads, const std::string& name, bool blocks,
                                      const AggregationParams& aggs, std::string (*text)(const Object&) = Text);

}  // namespace sum_plan
