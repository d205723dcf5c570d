/*
 * Runs one aggregation plan over in-process data nodes and turns its outcome into text that tests
 * can compare. The rows become a table t spread over the nodes, a plan of a single aggregation
 * over t is run and fetched, and each cell goes through the caller's text function. An error
 * raised on the way becomes an outcome too. An OnRoad has to be alive during the call to change
 * how its sums are made.
 */
#include "tests/engine/plan/sum_plan_test_util.h"

#include <algorithm>
#include <cstdio>

#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/plan/aggregation_node.h"
#include "engine/storage/object_detail.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/join_test_util.h"
#include "tests/engine/plan/plan_test_util.h"

namespace sum_plan {

// At most one guard is made. For kWide both pointers stay null, so nothing is switched.
OnRoad::OnRoad(Road road) {
  if (road == Road::kExactPass) pass_ = std::make_unique<qor::zo::engine::agg::ScopedExactSumsPass>();
  if (road == Road::kRowCopies) row_copies_ = std::make_unique<qor::zo::engine::ScopedRowOrderEverywhere>();
}

// Defined here because the header only forward-declares the guard types, and unique_ptr needs the
// complete type to delete its object.
OnRoad::~OnRoad() = default;

// A cell's text; an interval's count of microseconds as it is (a sum may
// lie beyond the 36,500 days an interval's text can show).
std::string Text(const Object& v) {
  if (v.IsNull()) return "null";
  if (v.GetIndex() == 7) return std::to_string(static_cast<std::int64_t>(engine::detail::ObjectAccess::Word(v)));
  return std::string(v.ToString().c_str());
}

// A cell's text with every digit: a double's 17 significant digits, a
// Decimal's every digit.
std::string PreciseText(const Object& v) {
  if (v.IsNull()) return "null";
  if (v.GetIndex() == 2) {
    char text[40];
    // 17 significant digits tell any two different doubles apart. The longest such text, with
    // sign, point and a three-digit exponent, has 24 characters, so 40 are enough.
    std::snprintf(text, sizeof text, "%.17g", v.GetDouble());
    return text;
  }
  if (v.GetIndex() == 3) {
    qor::basic_string<char> text;
    v.GetDecimal().ToString(0, 254, text);
    return std::string(text.data(), text.size());
  }
  return Text(v);
}

Outcome AggregateOverDataNodes(int type, const ObjectCells& cells, bool grouped, std::size_t count,
                               std::uint32_t threads, const std::string& name, bool blocks,
                               const AggregationParams& aggs, std::string (*text)(const Object&)) {
  ObjectRows rows;
  rows.reserve(cells.size());
  for (const auto& [key, value] : cells) rows.push_back({key, {value}});
  return AggregateColumnsOverDataNodes({type}, rows, grouped, count, threads, name, blocks, aggs, text);
}

Outcome AggregateColumnsOverDataNodes(const std::vector<int>& types, const ObjectRows& rows, bool grouped,
                                      std::size_t count, std::uint32_t threads, const std::string& name, bool blocks,
                                      const AggregationParams& aggs, std::string (*text)(const Object&)) {
  engine::ColumnDefinitions columns;
  columns.emplace_back(qor::basic_string<char>("a"), 1, qor::basic_string<char>("t"));
  for (std::size_t k = 0; k < types.size(); ++k) {
    // Value columns are named on from b: k = 0 gives b, k = 1 gives c. Names stay letters up to 25
    // value columns.
    const std::string column(1, static_cast<char>('b' + k));
    columns.emplace_back(qor::basic_string<char>(column.c_str()), types[k], qor::basic_string<char>("t"));
  }
  const engine::Definition table(qor::basic_string<char>("t"), qor::basic_string<char>("t"), std::move(columns));
  engine::ContextParam param;
  param.SetNumThreads(threads);
  tv_test::PlanDeployment d(count, name, engine::Context(param));
  const std::uint32_t t = d.Create(table);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // With 10 rows on 3 nodes, blocks puts rows 0-3 on node 0, 4-6 on node 1 and 7-9 on node 2,
    // while round-robin gives 0, 1, 2, 0 and so on. An empty table never reaches the division.
    const std::size_t node = blocks ? r * count / rows.size() : r % count;
    qor::vector<Object> row{tv_test::join_test::I(rows[r].first)};
    for (const Object& v : rows[r].second) row.push_back(v);
    d.Table(node, t).Insert(row);
  }
  const auto width = static_cast<std::uint16_t>((grouped ? 1 : 0) + aggs.size());
  engine::ColumnDefinitions result;
  for (std::uint16_t c = 0; c < width; ++c) {
    result.emplace_back(qor::basic_string<char>(("c" + std::to_string(c)).c_str()), 1, qor::basic_string<char>("g"));
  }
  const engine::Definition named(qor::basic_string<char>("g"), qor::basic_string<char>("g"), std::move(result),
                                 engine::Definition::kDistEven);
  const engine::PlanTree plan(
      tv_test::Vertex(std::make_unique<engine::AggregationNode>(
                          named, grouped ? qor::vector<std::uint16_t>{0} : qor::vector<std::uint16_t>{}, aggs),
                      [&] {
                        std::vector<std::unique_ptr<engine::PlanNode>> kids;
                        kids.push_back(tv_test::Rel(t, engine::Definition(table)));
                        return kids;
                      }()));
  Outcome out;
  // Run, fetch and the text of the cells all stand inside Catch, while creating and filling the
  // table stand outside it.
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    const engine::FetchResult fetched = d.Fetched(d.Run(plan));
    for (std::uint64_t r = 0; r < fetched.GetNumRows(); ++r) {
      std::vector<std::string> row;
      for (std::uint16_t c = 0; c < width; ++c) row.push_back(text(fetched.Get(r, c)));
      out.rows.push_back(row);
    }
  });
  // A fresh Outcome drops rows gathered before the error, so two errors compare equal by their
  // code alone.
  if (caught.raised) return Outcome{true, static_cast<std::uint32_t>(caught.code), {}, caught.text};
  // The order in which groups arrive depends on nodes and threads, so it must not count in a
  // comparison.
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

}  // namespace sum_plan
