/*
 * Builds the plan trees of the benchmark's queries, picked by number, from the table scan up to
 * the node that yields the result. MakeQueryPlan passes a number to the builder of its family;
 * MakePoorQueryPlan has its own shapes for queries 1 to 7 and shares query 8's. A step takes the
 * plan below it by move and returns a new root. Column numbers refer to the columns of the node
 * below, while an expression's arguments refer to its node's own column list. Numbers with no
 * query give a null plan. SortModelOrder repeats the sort keys of some window queries and must
 * change with them.
 */
#include "bench/queries/query_plans.h"

#include <utility>
#include <vector>

#include "bench/queries/query_table.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column_definition.h"

#include "engine/plan/aggregation_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"

namespace tv::queries {
namespace {

namespace engine = qor::zo::engine;
using engine::Expression;
using engine::ExpressionList;
using engine::PlanNode;
using Plan = std::unique_ptr<PlanNode>;

[[maybe_unused]] Plan Table(std::uint32_t table) {
  return std::make_unique<PlanNode>(std::make_unique<engine::RelationNode>(table, TableDefinition()),
                                    PlanNode::Children());
}

[[maybe_unused]] Plan Over(std::unique_ptr<engine::BaseNode> node, Plan input) {
  PlanNode::Children children;
  children.push_back(std::move(input));
  return std::make_unique<PlanNode>(std::move(node), std::move(children));
}

// A result definition of (name, value type code) columns.
[[maybe_unused]] engine::Definition Result(const char* name,
                                           std::initializer_list<std::pair<const char*, int>> columns) {
  const engine::String table(name);
  engine::ColumnDefinitions list;
  for (const auto& [column, type] : columns) list.emplace_back(engine::String(column), type, table);
  return engine::Definition(table, table, std::move(list));
}

// argument is a position in the column list of the node that holds the filter, not a column of f.
// The operands go in as column, then literal: Compare(kIsLessThan, 0, Int(20)) over {kD} is d <
// 20.
[[maybe_unused]] Expression Compare(std::int32_t op, std::uint16_t argument, engine::Object literal) {
  ExpressionList operands;
  operands.emplace_back(engine::ArgumentExpr(argument));
  operands.emplace_back(engine::LiteralExpr(std::move(literal)));
  return engine::CompositeExpr(op, std::move(operands));
}

[[maybe_unused]] engine::Object Int(std::int64_t value) {
  engine::Object o;
  o.SetInt64(value);
  return o;
}

[[maybe_unused]] engine::Object Text(const char* value) {
  engine::Object o;
  o.SetString(engine::String(value));
  return o;
}

// Operator codes reach CompositeExpr as bare integers, so a wrong one still compiles; they have to
// match the engine's numbering.
constexpr std::int32_t kIsEqualTo = 7;
constexpr std::int32_t kIsLessThan = 13;
constexpr std::int32_t kIsLike = 27;
constexpr std::int32_t kIsIn = 28;

// WHERE filter; the filter's argument i reads column columns[i] of f.
Plan Where(Plan input, Expression filter, qor::vector<std::uint16_t> columns) {
  // The node is given f's definition, so input must still have f's columns in their places.
  // Filters over a join or a window result have other columns and make their SelectionNode
  // themselves.
  return Over(std::make_unique<engine::SelectionNode>(TableDefinition(), 0, std::move(filter), std::move(columns)),
              std::move(input));
}

using engine::AggregationParam;
namespace agg_type = engine::agg_type;
namespace agg_kind = engine::agg_kind;

// result must list the group_by columns first and then one column per aggregate, in the order
// given: a2 has d, then sum, min, max and count. An empty group_by makes one group of the whole
// input. The last number of an AggregationParam is the type code of the column read, not of the
// result, so d3's count over m is passed 3 while its result column is 1.
Plan Aggregate(Plan input, engine::Definition result, qor::vector<std::uint16_t> group_by,
               engine::AggregationParams aggregates) {
  return Over(std::make_unique<engine::AggregationNode>(std::move(result), std::move(group_by), std::move(aggregates)),
              std::move(input));
}

// SELECT count(*) FROM input: a Count that takes every row.
Plan CountRows(Plan input) {
  // k only fills the column slot, since kEveryRow counts rows whatever they hold. This also works
  // over a window result, where f's columns keep their places.
  return Aggregate(std::move(input), Result("count", {{"count", 1}}), {},
                   {AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
}

// --- queries a1 to a10 ---
Plan MakeAQueryPlan(int query, std::uint32_t table) {
  // query is the number left after MakeQueryPlan takes off kAQueryBase. a6, a9, a11 and a12 are a
  // single sum over the whole table, of x, v, y and w.
  switch (query) {
    case 1:
      return Aggregate(Table(table), Result("a1", {{"sum", 1}, {"count", 1}}), {},
                       {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1),
                        AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
    case 2:
      return Aggregate(Table(table), Result("a2", {{"d", 1}, {"sum", 1}, {"min", 1}, {"max", 1}, {"count", 1}}), {kD},
                       {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1),
                        AggregationParam(kV, agg_type::kMin, agg_kind::kPlain, 1),
                        AggregationParam(kV, agg_type::kMax, agg_kind::kPlain, 1),
                        AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
    case 3:
      return Aggregate(Table(table), Result("a3", {{"k", 1}, {"max", 1}}), {kK},
                       {AggregationParam(kW, agg_type::kMax, agg_kind::kPlain, 1)});
    case 4:
      return Aggregate(Table(table), Result("a4", {{"count", 1}}), {},
                       {AggregationParam(kW, agg_type::kCount, agg_kind::kDistinct, 1)});
    // SELECT k, v, s FROM f WHERE d = 1 ORDER BY v. The filter sits below the sort so that only
    // rows with d = 1 are sorted, and the projection comes last because filter and sort address
    // columns by their places in f.
    case 5: {
      qor::vector<engine::OrderParam> order(1);
      order[0].column = kV;
      order[0].order_type = 0;  // ascending
      Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), std::move(order)),
                         Where(Table(table), Compare(kIsEqualTo, 0, Int(1)), {kD}));
      return Over(std::make_unique<engine::ProjectionNode>(Result("a5", {{"k", 1}, {"v", 1}, {"s", 0}}),
                                                           qor::vector<std::uint16_t>{kK, kV, kS}),
                  std::move(sorted));
    }
    case 6:
      return Aggregate(Table(table), Result("a6", {{"sum", 2}}), {},
                       {AggregationParam(kX, agg_type::kSum, agg_kind::kPlain, 2)});
    case 7:
      return Aggregate(Table(table), Result("a7", {{"s", 0}, {"count", 1}}), {kS},
                       {AggregationParam(kK, agg_type::kCount, agg_kind::kDistinct, 1)});
    case 8:
      return Aggregate(Where(Table(table), Compare(kIsLessThan, 0, Int(20)), {kD}),
                       Result("a8", {{"w", 1}, {"count", 1}}), {kW},
                       {AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
    case 9:
      return Aggregate(Table(table), Result("a9", {{"sum", 1}}), {},
                       {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1)});
    case 10:
      return Aggregate(Table(table), Result("a10", {{"k", 1}, {"sum", 2}}), {kK},
                       {AggregationParam(kX, agg_type::kSum, agg_kind::kPlain, 2)});
    case 11:
      return Aggregate(Table(table), Result("a11", {{"sum", 2}}), {},
                       {AggregationParam(kY, agg_type::kSum, agg_kind::kPlain, 2)});
    case 12:
      return Aggregate(Table(table), Result("a12", {{"sum", 1}}), {},
                       {AggregationParam(kW, agg_type::kSum, agg_kind::kPlain, 1)});
    default: return nullptr;
  }
}
// --- end of queries a1 to a10 ---

// f's columns followed by one column of the value type code type (int64
// unless told), the window result.
engine::Definition WithWindowColumn(const char* name, int type = 1) {
  // f's columns keep their numbers and the new one lands at kWindowColumn, so a column of f is
  // named the same way above and below the node. This needs TableDefinition to have kColumnCount
  // columns. d4 uses the layout too, for a computed column.
  const engine::String table("w");
  engine::ColumnDefinitions columns;
  const engine::Definition f = TableDefinition();
  for (std::uint16_t c = 0; c < f.GetNumColumns(); ++c) columns.push_back(f.GetColumnDefinition(c));
  columns.emplace_back(engine::String(name), type, table);
  return engine::Definition(table, table, std::move(columns));
}

constexpr std::uint16_t kWindowColumn = kColumnCount;
constexpr std::int32_t kIsLessThanOrEqual = 16;

// input ordered by (partition, order) and one window function over it.
Plan Window(Plan input, std::uint8_t function, std::uint16_t argument, std::uint16_t partition, std::uint16_t order,
            std::int32_t order_type, const char* name, int type = 1) {
  // The sort brings a partition's rows together and puts them in window order; the node above is
  // told the same keys in its parameters, so the two must agree. order_type, where 1 is
  // descending, applies to the second key alone.
  qor::vector<engine::OrderParam> items(2);
  items[0].column = partition;
  items[1].column = order;
  items[1].order_type = order_type;
  // items is copied here, not moved, because window_order still needs items[1].
  Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), items), std::move(input));
  qor::vector<engine::OrderParam> window_order(1, items[1]);
  engine::WindowAggParams params;
  params.emplace_back(engine::ColumnDefinition(engine::String(name), type), argument, engine::kNoArgument,
                      engine::kNoArgument, function, 0, false, engine::Object(), qor::vector<std::uint16_t>{partition},
                      std::move(window_order));
  return Over(std::make_unique<engine::WindowOrderNode>(WithWindowColumn(name, type), std::move(params)),
              std::move(sorted));
}

constexpr std::uint8_t kWindowSum = 0;
constexpr std::uint8_t kRowNumber = 14;
constexpr std::uint8_t kRank = 15;
constexpr std::uint8_t kLag = 24;

// SELECT sum(<window column>) FROM input, the column of value type code
// type.
Plan SumOfWindow(Plan input, int type = 1) {
  // Reduces the window's output to one row while still using the computed value of each input row.
  // type must be the one given to Window, as d5 does with 3 in both places.
  return Aggregate(std::move(input), Result("sum", {{"sum", type}}), {},
                   {AggregationParam(kWindowColumn, agg_type::kSum, agg_kind::kPlain, type)});
}

// WHERE <window column> op value over the window result.
Plan WhereWindow(Plan input, std::int32_t op, std::int64_t value, const char* name) {
  // A filter on a window result has to be its own node above the window, since the column does not
  // exist below it. The definition leaves the column's type at int64, which suits row numbers and
  // ranks.
  return Over(std::make_unique<engine::SelectionNode>(WithWindowColumn(name), 0, Compare(op, 0, Int(value)),
                                                      qor::vector<std::uint16_t>{kWindowColumn}),
              std::move(input));
}

// --- queries q9b to q9d ---
// input ordered by the partition columns and then order, and one numbering
// of it (no argument) by them.
Plan Numbering(Plan input, std::uint8_t function, std::initializer_list<std::uint16_t> partition,
               std::uint16_t order, std::int32_t order_type, const char* name) {
  // Unlike Window, this takes several partition columns. For {kK, kS} and kV the sort is by k, s,
  // v; the order column goes in last so that items.back() below is the window's order.
  qor::vector<engine::OrderParam> items;
  for (const std::uint16_t c : partition) items.push_back({c, 0, 0});
  items.push_back({order, 0, order_type});
  Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), items), std::move(input));
  engine::WindowAggParams params;
  params.emplace_back(engine::ColumnDefinition(engine::String(name), 1), engine::kNoArgument, engine::kNoArgument,
                      engine::kNoArgument, function, 0, false, engine::Object(), qor::vector<std::uint16_t>(partition),
                      qor::vector<engine::OrderParam>(1, items.back()));
  return Over(std::make_unique<engine::WindowOrderNode>(WithWindowColumn(name), std::move(params)), std::move(sorted));
}

Plan MakeQ9QueryPlan(int n, std::uint32_t table) {
  constexpr std::uint8_t kDenseRank = 16;
  constexpr std::int32_t kIsEqualTo = 7;
  switch (n) {
    // Row number 1 by descending v picks one row per k, so the count is the number of groups of k.
    case 1:
      return CountRows(WhereWindow(Numbering(Table(table), kRowNumber, {kK}, kV, 1, "rn"), kIsEqualTo, 1, "rn"));
    // The five rows with the least v of each (k, s); a group of 3 rows adds 3.
    case 2:
      return CountRows(
          WhereWindow(Numbering(Table(table), kRowNumber, {kK, kS}, kV, 0, "rn"), kIsLessThanOrEqual, 5, "rn"));
    // Rows holding the two largest distinct v of each k. Equal values share a dense rank and leave
    // no gap: v = 9, 9, 7, 5 rank 1, 1, 2, 3, so three rows count.
    case 3:
      return CountRows(
          WhereWindow(Numbering(Table(table), kDenseRank, {kK}, kV, 1, "r"), kIsLessThanOrEqual, 2, "r"));
    default: return nullptr;
  }
}
// --- end of queries q9b to q9d ---

// --- queries w1 to w4 ---
// One window function of a window shared by a query's functions.
struct WindowCall {
  std::uint8_t function;
  std::uint16_t argument;  // kNoArgument: none
  int type;                // the result's value type code
  const char* name;
  // The function's constant, such as the 4 of w3's ntile; an empty Object where there is none.
  engine::Object parameter;
};

// input ordered by the partition columns and then the order columns (all
// ascending), the calls over that one window in one WindowOrder node; the
// result holds f's columns, then one column per call.
Plan Windows(Plan input, std::initializer_list<std::uint16_t> partition, std::initializer_list<std::uint16_t> order,
             std::initializer_list<WindowCall> calls) {
  // items is the whole sort key and window_order just its order part: for w1, k, dt, v against dt,
  // v. With no partition columns the table is one partition.
  qor::vector<engine::OrderParam> items;
  qor::vector<engine::OrderParam> window_order;
  for (const std::uint16_t c : partition) items.push_back({c, 0});
  for (const std::uint16_t c : order) {
    items.push_back({c, 0});
    window_order.push_back({c, 0});
  }
  Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), items), std::move(input));
  const engine::String table("w");
  engine::ColumnDefinitions columns;
  const engine::Definition f = TableDefinition();
  for (std::uint16_t c = 0; c < f.GetNumColumns(); ++c) columns.push_back(f.GetColumnDefinition(c));
  engine::WindowAggParams params;
  // One pass appends both the output column and the parameters, which keeps call i at column
  // kColumnCount + i. The calls can share one sort and one node because they have the same
  // partition and order.
  for (const WindowCall& call : calls) {
    columns.emplace_back(engine::String(call.name), call.type, table);
    params.emplace_back(engine::ColumnDefinition(engine::String(call.name), call.type), call.argument,
                        engine::kNoArgument, engine::kNoArgument, call.function, 0, false, call.parameter,
                        qor::vector<std::uint16_t>(partition), window_order);
  }
  return Over(std::make_unique<engine::WindowOrderNode>(engine::Definition(table, table, std::move(columns)),
                                                        std::move(params)),
              std::move(sorted));
}

Plan MakeWQueryPlan(int query, std::uint32_t table) {
  constexpr std::uint8_t kDenseRank = 16, kNtile = 18, kLead = 23;
  // The same place as kWindowColumn; the second and third call of w4 follow at + 1 and + 2.
  constexpr std::uint16_t kFirstWindow = kColumnCount;
  switch (query) {
    // The next s within the same k, in the order of dt and then v. The new column has s's type
    // code 0, and the count is taken of that column, kPlain, rather than of the rows.
    case 1:
      return Aggregate(Windows(Table(table), {kK}, {kDt, kV}, {{kLead, kS, 0, "nl", engine::Object()}}),
                       Result("w1", {{"count", 1}}), {},
                       {AggregationParam(kFirstWindow, agg_type::kCount, agg_kind::kPlain, 0)});
    // Dense ranks rise by one per distinct value, so the maximum over the unpartitioned table is
    // the number of distinct w: 3, 3, 8 rank 1, 1, 2.
    case 2:
      return Aggregate(Windows(Table(table), {}, {kW}, {{kDenseRank, engine::kNoArgument, 1, "r", engine::Object()}}),
                       Result("w2", {{"max", 1}}), {},
                       {AggregationParam(kFirstWindow, agg_type::kMax, agg_kind::kPlain, 1)});
    // Four tiles per d by ascending v, then the sum of the tile numbers. Ten rows split 3, 3, 2, 2
    // and add 3 + 6 + 6 + 8 = 23.
    case 3:
      return Aggregate(Windows(Table(table), {kD}, {kV}, {{kNtile, engine::kNoArgument, 1, "t", Int(4)}}),
                       Result("w3", {{"sum", 1}}), {},
                       {AggregationParam(kFirstWindow, agg_type::kSum, agg_kind::kPlain, 1)});
    // Three functions over one window on k and v: the row number, the previous v and the running
    // sum of v. Each has its own aggregate above, so none of the three columns goes unread.
    case 4:
      return Aggregate(Windows(Table(table), {kK}, {kV},
                               {{kRowNumber, engine::kNoArgument, 1, "a", engine::Object()},
                                {kLag, kV, 1, "b", engine::Object()},
                                {kWindowSum, kV, 1, "c", engine::Object()}}),
                       Result("w4", {{"a", 1}, {"b", 1}, {"c", 1}}), {},
                       {AggregationParam(kFirstWindow, agg_type::kSum, agg_kind::kPlain, 1),
                        AggregationParam(kFirstWindow + 1, agg_type::kSum, agg_kind::kPlain, 1),
                        AggregationParam(kFirstWindow + 2, agg_type::kSum, agg_kind::kPlain, 1)});
    // Running sum in g order over the whole table, of z for w5 and of y for w6. Both columns are
    // passed as type 2, so the rest of the plan is common to them.
    case 5: case 6:
      return Aggregate(Windows(Table(table), {}, {kG}, {{kWindowSum, query == 5 ? kZ : kY, 2, "rs", engine::Object()}}),
                       Result(query == 5 ? "w5" : "w6", {{"sum", 2}}), {},
                       {AggregationParam(kFirstWindow, agg_type::kSum, agg_kind::kPlain, 2)});
    default: return nullptr;
  }
}
// --- end of queries w1 to w4 ---

// One dimension of a join: its definition and table, the join type and
// the key pairs (fact column, dimension column).
struct Dimension {
  engine::Definition definition;
  std::uint32_t table;
  std::uint8_t join_type;
  // The second number counts within the dimension's own columns, not in the joined output; j3's
  // {kK, 0}, {kS, 1} has to match on both pairs at once.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> keys;
};

// fact (of definition f) joined with the dimensions; the output holds f's
// columns and then each dimension's.
Plan JoinOf(Plan fact, const engine::Definition& f, const std::vector<Dimension>& dims,
            engine::Definition* out_definition) {
  // Positions add up in the order of dims: f joined with dk and then dv gives dk.k at
  // kColumnCount, dk.g at + 1, dv.v at + 2 and dv.c at + 3. Dimension i has the same place in
  // definitions and params and is child i + 1, after the fact, so the three lists have to grow
  // together.
  engine::ColumnDefinitions out;
  for (std::uint16_t c = 0; c < f.GetNumColumns(); ++c) out.push_back(f.GetColumnDefinition(c));
  qor::vector<engine::Definition> definitions;
  engine::JoinParams params;
  PlanNode::Children children;
  children.push_back(std::move(fact));
  for (const Dimension& dim : dims) {
    const engine::Definition& d = dim.definition;
    for (std::uint16_t c = 0; c < d.GetNumColumns(); ++c) out.push_back(d.GetColumnDefinition(c));
    engine::JoinParam p;
    p.join_type = dim.join_type;
    for (const auto& [fact_column, dimension_column] : dim.keys) p.columns.push_back({fact_column, dimension_column});
    params.push_back(std::move(p));
    children.push_back(std::make_unique<PlanNode>(
        std::make_unique<engine::RelationNode>(dim.table, engine::Definition(d)), PlanNode::Children()));
    definitions.push_back(d);
  }
  *out_definition = engine::Definition(engine::String("j"), engine::String("j"), std::move(out));
  // The node gets a copy of the joined definition; the caller keeps the other for a filter or a
  // further join above this one.
  return std::make_unique<PlanNode>(std::make_unique<engine::JoinNode>(engine::Definition(*out_definition), f,
                                                                       std::move(definitions), std::move(params)),
                                    std::move(children));
}

// fact (of definition f) joined (Inner) with dk or dv (is_dk) on each fact
// column given and the dimension's column 0.
Plan StarJoin(Plan fact, const engine::Definition& f, const TableIds& tables,
              std::initializer_list<std::pair<bool, std::uint16_t>> dims, engine::Definition* out_definition) {
  // The dimensions' columns land in the output in the order of dims, which Q7Aggregate depends on:
  // dk has to come before dv.
  std::vector<Dimension> list;
  for (const auto& [is_dk, fact_column] : dims) {
    list.push_back({is_dk ? DkDefinition() : DvDefinition(), is_dk ? tables.dk : tables.dv, engine::kInnerJoin,
                    {{fact_column, 0}}});
  }
  return JoinOf(std::move(fact), f, list, out_definition);
}

Plan StarJoin(const TableIds& tables, std::initializer_list<std::pair<bool, std::uint16_t>> dims,
              engine::Definition* out_definition) {
  return StarJoin(Table(tables.f), TableDefinition(), tables, dims, out_definition);
}

// Query 7's aggregate over a join whose columns are f's, then dk.k, dk.g,
// dv.v and dv.c.
Plan Q7Aggregate(Plan join) {
  // Places in the joined output, past f's columns; this kG hides the fact column of the same name
  // that s1 groups by. They fit both one join of two dimensions and two nested joins, as either
  // way dk's columns are appended first.
  constexpr std::uint16_t kG = kColumnCount + 1, kC = kColumnCount + 3;
  return Aggregate(std::move(join), Result("q7", {{"g", 0}, {"count", 1}, {"sum", 1}}), {kG},
                   {AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 1),
                    AggregationParam(kC, agg_type::kSum, agg_kind::kPlain, 1)});
}

// Query 8: its whole filter and its aggregate over f joined with dv
// (columns f's, then dv.v and dv.c).
Plan Q8(const TableIds& tables) {
  // dv is the sole dimension here, so dv.c is one past kColumnCount, where query 7 has it two
  // places further on.
  constexpr std::uint16_t kC = kColumnCount + 1;
  engine::Definition joined;
  Plan join = StarJoin(tables, {{false, kV}}, &joined);
  ExpressionList both;
  both.push_back(Compare(kIsEqualTo, 0, Int(5)));
  both.push_back(Compare(kIsLessThan, 1, Int(50)));
  // Argument 0 is d and argument 1 is dv.c, which exists only above the join. Both tests stay in
  // that one filter, so rows with another d go through the join first.
  Plan selected =
      Over(std::make_unique<engine::SelectionNode>(joined, 0,
                                                   engine::LogicalExpr(engine::LogicalOpType::And, std::move(both)),
                                                   qor::vector<std::uint16_t>{kD, kC}),
           std::move(join));
  return Aggregate(std::move(selected), Result("q8", {{"count", 1}, {"sum", 1}}), {},
                   {AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 1),
                    AggregationParam(kC, agg_type::kSum, agg_kind::kPlain, 1)});
}

// --- queries j1 to j4 ---
// The joined columns: f's, then the dimension's from kColumnCount on.
constexpr std::uint16_t kDim0 = kColumnCount, kDim1 = kColumnCount + 1, kDim2 = kColumnCount + 2;

Plan MakeJQueryPlan(int query, const TableIds& tables) {
  // Both name columns of f, whose places do not change in a join since the dimension's columns
  // come after them.
  const AggregationParam count_rows(kK, agg_type::kCount, agg_kind::kEveryRow, 1);
  const AggregationParam sum_v(kV, agg_type::kSum, agg_kind::kPlain, 1);
  engine::Definition joined;
  switch (query) {
    case 1: {
      Plan join = JoinOf(Table(tables.f), TableDefinition(), {{DvDefinition(), tables.dv, engine::kInnerJoin, {{kV, 0}}}},
                         &joined);
      return Aggregate(std::move(join), Result("j1", {{"c", 1}, {"count", 1}, {"sum", 1}}), {kDim1},
                       {count_rows, sum_v});
    }
    case 2: {
      Plan join = JoinOf(Table(tables.f), TableDefinition(), {{DkDefinition(), tables.dk, engine::kInnerJoin, {{kK, 0}}}},
                         &joined);
      // The tested column comes first in the operand list and the accepted literals after it. It
      // is argument 0, which the node's column list {kDim1} turns into dk.g.
      ExpressionList in;
      in.emplace_back(engine::ArgumentExpr(0));
      for (const char* g : {"g1", "g2", "g3"}) in.emplace_back(engine::LiteralExpr(Text(g)));
      Plan selected = Over(std::make_unique<engine::SelectionNode>(joined, 0, engine::CompositeExpr(kIsIn, std::move(in)),
                                                                   qor::vector<std::uint16_t>{kDim1}),
                           std::move(join));
      return Aggregate(std::move(selected), Result("j2", {{"g", 0}, {"count", 1}}), {kDim1}, {count_rows});
    }
    // The key is the pair (k, s), so h is the dimension's third column and found at kDim2.
    case 3: {
      Plan join = JoinOf(Table(tables.f), TableDefinition(),
                         {{DksDefinition(), tables.dks, engine::kInnerJoin, {{kK, 0}, {kS, 1}}}}, &joined);
      return Aggregate(std::move(join), Result("j3", {{"h", 1}, {"count", 1}}), {kDim2}, {count_rows});
    }
    // A left join keeps rows of f with no match in dk2; their v is summed under a null g.
    case 4: {
      Plan join = JoinOf(Table(tables.f), TableDefinition(), {{Dk2Definition(), tables.dk2, engine::kLeftJoin, {{kK, 0}}}},
                         &joined);
      return Aggregate(std::move(join), Result("j4", {{"g", 0}, {"sum", 1}}), {kDim1}, {sum_v});
    }
    default: return nullptr;
  }
}
// --- end of queries j1 to j4 ---

// Queries 2, 3, 5 and 6 over a source of f's rows; empty for the others.
Plan SimpleQuery(int query, Plan source) {
  // source must yield f's columns in their places, which holds for Table and for EveryColumn; that
  // lets MakeQueryPlan and MakePoorQueryPlan share these plans.
  switch (query) {
    case 6: return CountRows(Where(std::move(source), Compare(kIsLike, 0, Text("s12%")), {kS}));
    case 2:
      return Aggregate(std::move(source), Result("q2", {{"k", 1}, {"sum", 1}, {"count", 1}}), {kK},
                       {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1),
                        AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
    case 3:
      return Aggregate(std::move(source), Result("q3", {{"s", 0}, {"max", 1}}), {kS},
                       {AggregationParam(kV, agg_type::kMax, agg_kind::kPlain, 1)});
    case 5:
      return Aggregate(std::move(source), Result("q5", {{"count", 1}}), {},
                       {AggregationParam(kS, agg_type::kCount, agg_kind::kDistinct, 0)});
    default: return nullptr;
  }
}

// SELECT * FROM (SELECT * FROM f) AS t: every column projected, renamed.
Plan EveryColumn(std::uint32_t table) {
  // The projection lists the columns in their own order and the rename touches the table's name
  // alone, so column numbers for f stay right above both nodes.
  qor::vector<std::uint16_t> all;
  for (std::uint16_t c = 0; c < kColumnCount; ++c) all.push_back(c);
  Plan projected = Over(std::make_unique<engine::ProjectionNode>(TableDefinition(), all), Table(table));
  engine::Definition renamed = TableDefinition();
  renamed.SetName(engine::String("t"));
  return Over(std::make_unique<engine::RenameNode>(std::move(renamed)), std::move(projected));
}

}  // namespace

Plan MakePoorQueryPlan(int query, const TableIds& tables) {
  const std::uint32_t table = tables.f;
  switch (query) {
    // Two filters stacked, where MakeQueryPlan has one And. Each has its own column list, so both
    // conditions test argument 0: d in the lower node, v in the upper.
    case 1:
      return CountRows(Where(Where(EveryColumn(table), Compare(kIsEqualTo, 0, Int(5)), {kD}),
                             Compare(kIsLessThan, 0, Int(5000)), {kV}));
    case 2: case 3: case 5: case 6: return SimpleQuery(query, EveryColumn(table));
    // Whole rows are sorted, a second projection passes the columns through, and the top 10 is cut
    // last. The cut must stay above the sort, or it would not keep the rows with the largest v.
    case 4: {
      qor::vector<engine::OrderParam> order(1);
      order[0].column = kV;
      order[0].order_type = 1;  // descending
      Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), std::move(order)), EveryColumn(table));
      qor::vector<std::uint16_t> all;
      for (std::uint16_t c = 0; c < kColumnCount; ++c) all.push_back(c);
      Plan projected = Over(std::make_unique<engine::ProjectionNode>(TableDefinition(), all), std::move(sorted));
      return Over(std::make_unique<engine::TopNode>(10, TableDefinition()), std::move(projected));
    }
    case 7: {
      // Join(Join(f, dk), dv): the inner join's columns are f's, then dk.k
      // and dk.g, so f.v keeps its column in the outer join.
      engine::Definition inner, joined;
      Plan with_dk = StarJoin(tables, {{true, kK}}, &inner);
      // inner serves as the fact definition of the second join, so dv's columns follow dk's.
      // Passing TableDefinition() instead would leave dk's two columns out of the output
      // definition and shift dv.c from + 3 to + 1.
      return Q7Aggregate(StarJoin(std::move(with_dk), inner, tables, {{false, kV}}, &joined));
    }
    case 8: return Q8(tables);
    default: return nullptr;
  }
}

// --- queries r1 to r6 ---
[[maybe_unused]] engine::Object DateOf(int year, int month, int day) {
  engine::Object o;
  o.SetDate(qor::zo::Date(year, month, day));
  return o;
}

[[maybe_unused]] Expression Between(std::uint16_t argument, engine::Object lower, engine::Object upper) {
  // The operands go in as tested column, lower bound, upper bound; r2 tests w against 2500000 and
  // 4999999 this way.
  ExpressionList operands;
  operands.emplace_back(engine::ArgumentExpr(argument));
  operands.emplace_back(engine::LiteralExpr(std::move(lower)));
  operands.emplace_back(engine::LiteralExpr(std::move(upper)));
  return engine::CompositeExpr(25, std::move(operands));
}

[[maybe_unused]] engine::Object Real(double value) {
  engine::Object o;
  o.SetDouble(value);
  return o;
}

Plan MakeRQueryPlan(int query, std::uint32_t table) {
  constexpr std::int32_t kIsGreaterThanOrEqual = 22;
  // Literals are made in the kind of the column tested: Int for w, Real for x, DateOf for e. r1,
  // r3 and r5 count the rows that pass; r2, r4 and r6 go on to read v, d, and k with v. A change
  // of columns here has to be carried over to the r loops in query_models.cpp.
  switch (query) {
    case 1: return CountRows(Where(Table(table), Compare(kIsLessThan, 0, Int(1000000)), {kW}));
    case 2:
      return Aggregate(Where(Table(table), Between(0, Int(2500000), Int(4999999)), {kW}), Result("r2", {{"sum", 1}}),
                       {}, {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1)});
    case 3: return CountRows(Where(Table(table), Compare(kIsGreaterThanOrEqual, 0, Real(200000)), {kX}));
    case 4:
      return Aggregate(Where(Table(table), Compare(kIsLessThan, 0, Real(50000)), {kX}),
                       Result("r4", {{"d", 1}, {"count", 1}}), {kD},
                       {AggregationParam(kK, agg_type::kCount, agg_kind::kEveryRow, 1)});
    case 5:
      return CountRows(Where(Table(table), Between(0, DateOf(2500, 1, 1), DateOf(2999, 12, 31)), {kE}));
    case 6:
      return Aggregate(Where(Table(table), Compare(kIsGreaterThanOrEqual, 0, DateOf(4000, 1, 1)), {kE}),
                       Result("r6", {{"k", 1}, {"sum", 1}}), {kK},
                       {AggregationParam(kV, agg_type::kSum, agg_kind::kPlain, 1)});
    default: return nullptr;
  }
}
// --- end of queries r1 to r6 ---

// --- queries d1 to d5 ---
// input extended by the column name = expression over its columns args.
Plan Extend(Plan input, engine::Definition definition, Expression expression, qor::vector<std::uint16_t> args) {
  // definition lists the input's columns and then the new one. lists[i] belongs to expressions[i]
  // and turns its arguments into columns of input: args {1, 2} makes argument 0 column 1 and
  // argument 1 column 2.
  engine::ExtentionNode::Expressions expressions;
  expressions.push_back(std::move(expression));
  engine::ExtentionNode::ArgumentLists lists;
  lists.push_back(std::move(args));
  return Over(std::make_unique<engine::ExtentionNode>(std::move(definition), 0, std::move(expressions),
                                                      std::move(lists)),
              std::move(input));
}

// The operation op over two operands.
Expression Of(std::int32_t op, Expression left, Expression right) {
  ExpressionList operands;
  operands.push_back(std::move(left));
  operands.push_back(std::move(right));
  return engine::CompositeExpr(op, std::move(operands));
}

// The binary operation op over arguments 0 and 1.
Expression Binary(std::int32_t op) { return Of(op, engine::ArgumentExpr(0), engine::ArgumentExpr(1)); }

constexpr std::int32_t kMultiply = 3;
constexpr std::int32_t kDivide = 4;

Plan MakeDQueryPlan(int query, std::uint32_t table) {
  switch (query) {
    case 1:
      return Aggregate(Table(table), Result("d1", {{"sum", 3}}), {},
                       {AggregationParam(kM, agg_type::kSum, agg_kind::kPlain, 3)});
    case 2:
      return Aggregate(Table(table), Result("d2", {{"k", 1}, {"sum", 3}}), {kK},
                       {AggregationParam(kM, agg_type::kSum, agg_kind::kPlain, 3)});
    case 3: {
      // avg(m) as sum(m) / count(m), the quotient beside them.
      Plan sums = Aggregate(Where(Table(table), Compare(kIsLessThan, 0, Int(5000000)), {kW}),
                            Result("d3", {{"sum", 3}, {"count", 1}}), {},
                            {AggregationParam(kM, agg_type::kSum, agg_kind::kPlain, 3),
                             AggregationParam(kM, agg_type::kCount, agg_kind::kPlain, 3)});
      // {0, 1} are places in the aggregate's output, sum and count, not columns of f.
      return Extend(std::move(sums), Result("d3", {{"sum", 3}, {"count", 1}, {"avg", 3}}), Binary(kDivide), {0, 1});
    }
    case 4: {
      // The product m * v becomes column kWindowColumn, behind f's columns, and takes type code 3
      // like m. Extend is given {kM, kV}, so argument 0 of the product is m.
      engine::Definition extended = WithWindowColumn("mv", 3);
      return Aggregate(Extend(Table(table), std::move(extended), Binary(kMultiply), {kM, kV}),
                       Result("d4", {{"sum", 3}}), {},
                       {AggregationParam(kWindowColumn, agg_type::kSum, agg_kind::kPlain, 3)});
    }
    // Running sum of m within k in v order. Type 3 is given twice: for the window column and for
    // the sum over it.
    case 5: return SumOfWindow(Window(Table(table), kWindowSum, kM, kK, kV, 0, "s", 3), 3);
    default: return nullptr;
  }
}
// --- end of queries d1 to d5 ---

// --- queries s1 to s5 ---
constexpr std::int32_t kSubtract = 2;

Plan MakeSQueryPlan(int query, std::uint32_t table) {
  // s1u to s4u: s1 to s3 and a11 over u.
  const std::uint16_t y = query > 5 ? kU : kY;
  // 6, 7 and 8 turn into cases 1 to 3, and 9 into 11, a case of its own because case 4 sums z and
  // takes no notice of y. y has to be chosen before this line, as query no longer tells the two
  // sets apart afterwards.
  if (query > 5) query = query == 9 ? 11 : query - 5;
  const AggregationParam sum_y(y, agg_type::kSum, agg_kind::kPlain, 2);
  switch (query) {
    case 1: return Aggregate(Table(table), Result("s1", {{"g", 1}, {"sum", 2}}), {kG}, {sum_y});
    case 2: {
      // avg(y) as sum(y) / count(y), the quotient beside them.
      Plan sums = Aggregate(Table(table), Result("s2", {{"g", 1}, {"sum", 2}, {"count", 1}}), {kG},
                            {sum_y, AggregationParam(y, agg_type::kCount, agg_kind::kPlain, 2)});
      // The quotient is of columns 1 and 2, sum and count, because column 0 is the group g.
      return Extend(std::move(sums), Result("s2", {{"g", 1}, {"sum", 2}, {"count", 1}, {"avg", 2}}), Binary(kDivide),
                    {1, 2});
    }
    case 3: {
      // The sample variance from the three totals, in the order of
      // operations of the engine's own variance: (S2 - S1 * S1 / n) / (n - 1).
      Plan sums = Aggregate(Table(table), Result("s3", {{"sum", 2}, {"sumsq", 2}, {"count", 1}}), {},
                            {sum_y, AggregationParam(y, agg_type::kSumsq, agg_kind::kPlain, 2),
                             AggregationParam(y, agg_type::kCount, agg_kind::kPlain, 2)});
      // Arguments 0, 1 and 2 are S1, S2 and n. For y = 1, 2, 3 they are 6, 14 and 3: the spread is
      // 14 - 36 / 3 = 2 and the variance 2 / (3 - 1) = 1. The nesting fixes the order of
      // operations, so regrouping it could change the rounding.
      Expression spread =
          Of(kSubtract, engine::ArgumentExpr(1),
             Of(kDivide, Of(kMultiply, engine::ArgumentExpr(0), engine::ArgumentExpr(0)), engine::ArgumentExpr(2)));
      Expression variance =
          Of(kDivide, std::move(spread), Of(kSubtract, engine::ArgumentExpr(2), engine::LiteralExpr(Int(1))));
      return Extend(std::move(sums), Result("s3", {{"sum", 2}, {"sumsq", 2}, {"count", 1}, {"var", 2}}),
                    std::move(variance), {0, 1, 2});
    }
    case 4:
      return Aggregate(Table(table), Result("s4", {{"sum", 2}}), {},
                       {AggregationParam(kZ, agg_type::kSum, agg_kind::kPlain, 2)});
    case 5:
      return Aggregate(Table(table), Result("s5", {{"g", 1}, {"sum", 3}}), {kG},
                       {AggregationParam(kM, agg_type::kSum, agg_kind::kPlain, 3)});
    case 11: return Aggregate(Table(table), Result("s4u", {{"sum", 2}}), {}, {sum_y});
    default: return nullptr;
  }
}
// --- end of queries s1 to s5 ---

// --- query v1 ---
Plan MakeVQueryPlan(int query, std::uint32_t table) {
  // v1 stops at the totals, where s3 adds a node that computes the variance from them.
  if (query != 1) return nullptr;
  // The three totals of a sample variance by group.
  return Aggregate(Table(table), Result("v1", {{"g", 1}, {"sum", 2}, {"sumsq", 2}, {"count", 1}}), {kG},
                   {AggregationParam(kY, agg_type::kSum, agg_kind::kPlain, 2),
                    AggregationParam(kY, agg_type::kSumsq, agg_kind::kPlain, 2),
                    AggregationParam(kY, agg_type::kCount, agg_kind::kPlain, 2)});
}
// --- end of query v1 ---

Plan MakeQueryPlan(int query, const TableIds& tables) {
  // A number goes to the first family whose base it exceeds, so the tests must run from the
  // largest base to the smallest. With bases of 100 and 200, for instance, 203 has to meet 200
  // first to become query 3; tested against 100 first it would become 103. The comparison is
  // strict, so a family's queries start at 1.
  const std::uint32_t table = tables.f;
  // --- query v1 ---
  if (query > kVQueryBase) return MakeVQueryPlan(query - kVQueryBase, table);
  // --- end of query v1 ---
  // --- queries s1 to s5 ---
  if (query > kSQueryBase) return MakeSQueryPlan(query - kSQueryBase, table);
  // --- end of queries s1 to s5 ---
  // --- queries d1 to d5 ---
  if (query > kDQueryBase) return MakeDQueryPlan(query - kDQueryBase, table);
  // --- end of queries d1 to d5 ---
  // --- queries q9b to q9d ---
  if (query > kQ9QueryBase) return MakeQ9QueryPlan(query - kQ9QueryBase, table);
  // --- end of queries q9b to q9d ---
  // --- queries r1 to r6 ---
  if (query > kRQueryBase) return MakeRQueryPlan(query - kRQueryBase, table);
  // --- end of queries r1 to r6 ---
  // --- queries w1 to w4 ---
  if (query > kWQueryBase) return MakeWQueryPlan(query - kWQueryBase, table);
  // --- end of queries w1 to w4 ---
  if (query > kJQueryBase) return MakeJQueryPlan(query - kJQueryBase, tables);
  if (query > kAQueryBase) return MakeAQueryPlan(query - kAQueryBase, table);
  switch (query) {
    case 1: {
      ExpressionList both;
      both.push_back(Compare(kIsEqualTo, 0, Int(5)));
      both.push_back(Compare(kIsLessThan, 1, Int(5000)));
      return CountRows(Where(Table(table), engine::LogicalExpr(engine::LogicalOpType::And, std::move(both)), {kD, kV}));
    }
    case 2: case 3: case 5: case 6: return SimpleQuery(query, Table(table));
    // The ten rows with the largest v. Unlike in MakePoorQueryPlan, the cut sits directly on the
    // sort, with no projection between them.
    case 4: {
      qor::vector<engine::OrderParam> order(1);
      order[0].column = kV;
      order[0].order_type = 1;  // descending
      Plan sorted = Over(std::make_unique<engine::OrderByNode>(TableDefinition(), std::move(order)), Table(table));
      return Over(std::make_unique<engine::TopNode>(10, TableDefinition()), std::move(sorted));
    }
    case 7: {
      engine::Definition joined;
      return Q7Aggregate(StarJoin(tables, {{true, kK}, {false, kV}}, &joined));
    }
    case 8: return Q8(tables);
    // The three rows with the largest v of each k, fewer where k has fewer rows.
    case 9:
      return CountRows(WhereWindow(Window(Table(table), kRowNumber, engine::kNoArgument, kK, kV, 1, "rn"),
                                   kIsLessThanOrEqual, 3, "rn"));
    // Ties share rank 1, so more than one row per d may count: v = 2, 2, 5 rank 1, 1, 3 and add
    // two rows.
    case 10:
      return CountRows(
          WhereWindow(Window(Table(table), kRank, engine::kNoArgument, kD, kV, 0, "r"), kIsEqualTo, 1, "r"));
    case 11: return SumOfWindow(Window(Table(table), kWindowSum, kV, kK, kV, 0, "rs"));
    case 12: return SumOfWindow(Window(Table(table), kLag, kV, kK, kV, 0, "lv"));
    default: (void)table; return nullptr;
  }
}

// Gives the sort keys of window queries, partition columns first, as Window and Windows build
// them; a change to a query's keys has to be made here too. Queries not listed get an empty list,
// among them 9, whose order on v is descending while the items here are ascending.
engine::OrderParams SortModelOrder(int query) {
  std::vector<std::uint16_t> columns;
  switch (query) {
    case 10: columns = {kD, kV}; break;
    case 11: case 12: columns = {kK, kV}; break;
    case kWQueryBase + 1: columns = {kK, kDt, kV}; break;
    case kWQueryBase + 2: columns = {kW}; break;
    case kWQueryBase + 3: columns = {kD, kV}; break;
    case kWQueryBase + 4: columns = {kK, kV}; break;
    case kWQueryBase + 5: case kWQueryBase + 6: columns = {kG}; break;
    case kDQueryBase + 5: columns = {kK, kV}; break;
    default: break;
  }
  engine::OrderParams items;
  for (const std::uint16_t c : columns) items.push_back({c, 0});  // ascending, as the queries order
  return items;
}

}  // namespace tv::queries
