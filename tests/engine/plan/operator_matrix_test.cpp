// Every operator over every relation kind it takes gives the same answer
// over the table whose dictionaries have key gaps, and over the one whose
// value pages lie apart from the page table, as over the same table loaded
// densely, on 1 and on 3 in-process data nodes.
//
// Adding a row: append a MatrixRow to Rows() below. A row names its family
// (the test it runs in: add a new family to the list of INSTANTIATE_TEST_SUITE_P
// at the end) and the operator, builds its plan over the input's plan (Op receives the input's
// subtree and the Shape that maps t's columns to the input's), says whether
// its answer is ordered and which inputs it takes (kAllInputs, or a subset
// of the Input enum), and may set engine settings for its run. A row that is
// not a plan node (an engine call) gives Direct instead: it receives the
// environment and the id of the evaluated input and returns the id of the
// relation (registered on every node) whose rows are the answer. A row whose
// plan needs relations of its own (the join's dimensions) gives EnvOp, which
// receives the environment too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/dist/partitioner.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_stream.h"
#include "engine/exec/row_order_sums.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/plan/adjust_right_join_node.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/deletion_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/relation_access.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/doubles/stub_system_property.h"

namespace {

using namespace qor::zo::engine;
using namespace tv_test::key_gaps;
namespace key_gaps = tv_test::key_gaps;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Timestamp;
using String = qor::basic_string<char>;

// --- inputs ----------------------------------------------------------------

// The relation kinds an operator reads.
enum Input : unsigned {
  kStored = 1,       // the stored table itself
  kSelection = 2,    // a selection of it
  kProjection = 4,   // a projection (columns in reverse order)
  kViewOfView = 8,   // a projection of a selection
  kExpression = 16,  // an expression relation (computed columns)
  kOrdered = 32,     // an ORDER BY result
  kTop = 64,         // a TOP of an ORDER BY result
  kJoined = 128,     // a Left join of it with a dimension (its columns after t's)
};
constexpr unsigned kAllInputs = 255;
constexpr unsigned kDerivedInputs = kAllInputs & ~kStored;

const char* InputName(Input input) {
  switch (input) {
    case kStored: return "stored table";
    case kSelection: return "selection";
    case kProjection: return "projection";
    case kViewOfView: return "view of a view";
    case kExpression: return "expression relation";
    case kOrdered: return "ordered relation";
    case kJoined: return "joined relation";
    default: return "TOP relation";
  }
}

// Where t's column c stands in the input, and the input's definition.
struct Shape {
  std::array<std::uint16_t, kColumns> at{};
  Definition definition;
  std::uint16_t operator[](std::uint16_t c) const { return at[c]; }
};

Shape Identity() {
  Shape s;
  for (std::uint16_t c = 0; c < kColumns; ++c) s.at[c] = c;
  s.definition = TableDefinition();
  return s;
}

Shape Reversed() {
  Shape s;
  qor::vector<std::uint16_t> ids;
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    s.at[c] = static_cast<std::uint16_t>(kColumns - 1 - c);
    ids.push_back(s.at[c]);
  }
  const Definition t = TableDefinition();
  s.definition = Definition(t, ids, qor::allocator<char>());
  return s;
}

// A selection of input by filter over the listed input columns.
std::unique_ptr<PlanNode> Select(std::unique_ptr<PlanNode> input, const Definition& definition, Expression filter,
                                 qor::vector<std::uint16_t> columns) {
  return Vertex(std::make_unique<SelectionNode>(Definition(definition), 0, std::move(filter), std::move(columns)),
                std::move(input));
}

std::unique_ptr<PlanNode> OrderBy(std::unique_ptr<PlanNode> input, const Definition& definition,
                                  std::vector<std::pair<std::uint16_t, std::int32_t>> items) {
  OrderParams params;
  for (const auto& [column, order] : items) params.push_back({column, 0, order});
  return Vertex(std::make_unique<OrderByNode>(Definition(definition), std::move(params)), std::move(input));
}

// The selection every selected input uses: i >= -5 (nulls of i dropped).
std::unique_ptr<PlanNode> InputSelection(std::unique_ptr<PlanNode> input, const Shape& shape) {
  return Select(std::move(input), shape.definition, Op(22, {Arg(0), Lit(IntValue(-5))}), {shape[1]});
}

// The expression relation: every column of t through an expression of its
// own (i2 + 1 for i2), each column its own dictionary.
std::shared_ptr<Relation> MakeExpressionRelation(const std::shared_ptr<const Relation>& table) {
  const Context ctx;
  qor::vector<std::unique_ptr<ExprColumn>> columns;
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    Expression e = c == 2 ? Op(1, {Arg(0), Lit(IntValue(1))}) : Arg(0);
    columns.push_back(std::make_unique<ExprColumn>(ctx, table, std::move(e), qor::vector<std::uint16_t>{c}));
  }
  return std::make_shared<ExprRelation>(std::move(columns));
}

struct InputPlan {
  std::unique_ptr<PlanNode> plan;
  Shape shape;
  bool ordered = false;
};

// The joined input: t Left-joined on i with the first dimension rows.
InputPlan JoinedInput(Environment& env);

// The plan of input over env's table (registering what it needs).
InputPlan MakeInput(Environment& env, Input input) {
  const Definition t = TableDefinition();
  const auto stored = [&] { return Vertex(std::make_unique<RelationNode>(env.table, Definition(t))); };
  InputPlan in{nullptr, Identity(), false};
  switch (input) {
    case kStored: in.plan = stored(); break;
    case kSelection: in.plan = InputSelection(stored(), in.shape); break;
    case kProjection: {
      in.shape = Reversed();
      qor::vector<std::uint16_t> ids;
      for (std::uint16_t c = 0; c < kColumns; ++c) ids.push_back(in.shape.at[c]);
      in.plan = Vertex(std::make_unique<ProjectionNode>(Definition(in.shape.definition), ids), stored());
      break;
    }
    case kViewOfView: {
      in.shape = Reversed();
      qor::vector<std::uint16_t> ids;
      for (std::uint16_t c = 0; c < kColumns; ++c) ids.push_back(in.shape.at[c]);
      in.plan = Vertex(std::make_unique<ProjectionNode>(Definition(in.shape.definition), ids),
                       InputSelection(stored(), Identity()));
      break;
    }
    case kExpression: {
      const std::uint32_t id = RegisterOnEveryNode(env, t, MakeExpressionRelation);
      in.plan = Vertex(std::make_unique<RelationNode>(id, Definition(t)));
      break;
    }
    case kOrdered:
      in.plan = OrderBy(stored(), t, {{4, 0}, {6, 1}, {0, 0}});
      in.ordered = true;
      break;
    case kTop:
      in.plan = Vertex(std::make_unique<TopNode>(250, Definition(t)), OrderBy(stored(), t, {{3, 1}, {0, 0}}));
      in.ordered = true;
      break;
    case kJoined: return JoinedInput(env);
  }
  return in;
}

// --- the matrix ---------------------------------------------------------------

using Op_ = std::function<std::unique_ptr<PlanNode>(std::unique_ptr<PlanNode> input, const Shape& shape)>;
using Direct = std::function<std::uint32_t(Environment& env, std::uint32_t input_id, const Shape& shape)>;
using EnvOp =
    std::function<std::unique_ptr<PlanNode>(Environment& env, std::unique_ptr<PlanNode> input, const Shape& shape)>;

struct MatrixRow {
  std::string family;  // the test the row runs in (one per operator family)
  std::string name;
  Op_ op;                // the operator's plan over the input's plan
  bool ordered = false;  // the answer's row order is part of the answer
  unsigned inputs = kAllInputs;
  std::map<std::string, std::string> settings;
  Direct direct;             // instead of op: an engine call over the evaluated input
  EnvOp env_op;              // instead of op: a plan that registers relations of its own
  bool typed_fetch = false;  // the answer read through Fetch, not FetchString
};

// A row of a plan operator.
MatrixRow Plain(std::string family, std::string name, Op_ op, bool ordered = false, unsigned inputs = kAllInputs) {
  MatrixRow row;
  row.family = std::move(family);
  row.name = std::move(name);
  row.op = std::move(op);
  row.ordered = ordered;
  row.inputs = inputs;
  return row;
}

MatrixRow Selection(std::string name, std::function<Expression()> filter, std::vector<std::uint16_t> columns) {
  return Plain("selection", std::move(name), [filter, columns](std::unique_ptr<PlanNode> input, const Shape& shape) {
    qor::vector<std::uint16_t> ids;
    for (const std::uint16_t c : columns) ids.push_back(shape[c]);
    return Select(std::move(input), shape.definition, filter(), std::move(ids));
  });
}

// Deletions run in place, so they delete from a fresh relation of the
// input's kind (a selection of every row) rather than from the registered
// table; several predicates delete one after the other.
MatrixRow Deletion(std::string name, std::vector<std::pair<std::function<Expression()>, std::vector<std::uint16_t>>> steps) {
  return Plain("deletion", std::move(name), [steps](std::unique_ptr<PlanNode> input, const Shape& shape) {
    auto plan = Select(std::move(input), shape.definition, Op(22, {Arg(0), Lit(IntValue(0))}), {shape[0]});
    for (const auto& [predicate, columns] : steps) {
      qor::vector<std::uint16_t> ids;
      for (const std::uint16_t c : columns) ids.push_back(shape[c]);
      plan = Vertex(std::make_unique<DeletionNode>(Definition(shape.definition), 0, predicate(), std::move(ids)),
                    std::move(plan));
    }
    return plan;
  });
}

struct Agg {
  std::uint16_t column;
  std::uint8_t type;
  std::uint8_t kind;
  double percentile = 0;
  std::int32_t order = 0;
};

MatrixRow Aggregation(std::string name, std::vector<std::uint16_t> group_by, std::vector<Agg> aggs, int map_kind) {
  const std::string family = map_kind < 0 ? "aggregation" : "aggregation_kind_" + std::to_string(map_kind);
  MatrixRow row = Plain(family, std::move(name), [group_by, aggs](std::unique_ptr<PlanNode> input, const Shape& shape) {
    qor::vector<std::uint16_t> keys;
    for (const std::uint16_t c : group_by) keys.push_back(shape[c]);
    AggregationParams params;
    for (const Agg& a : aggs) {
      AggregationParam p(shape[a.column], a.type, a.kind, 0);
      p.percentile = a.percentile;
      p.order_type = a.order;
      params.push_back(p);
    }
    return Vertex(std::make_unique<AggregationNode>(IntColumns(keys.size() + params.size()), keys, std::move(params)),
                  std::move(input));
  });
  if (map_kind >= 0) row.settings["In-MemoryIntendAggMap"] = std::to_string(map_kind);
  return row;
}

// SUM(i * dec), SUM(i * i2), SUM(dec * dec) and COUNT(*) over the input
// extended by the three products (grouped by i with grouped set): an
// aggregation that reads computed columns.
MatrixRow SumsOfProducts(std::string name, bool grouped) {
  return Plain("aggregation", std::move(name), [grouped](std::unique_ptr<PlanNode> input, const Shape& shape) {
    const std::uint16_t width = shape.definition.GetNumColumns();
    ColumnDefinitions columns;
    for (std::uint16_t c = 0; c < width; ++c) columns.push_back(shape.definition.GetColumnDefinition(c));
    const std::pair<std::uint16_t, std::uint16_t> factors[] = {{1, 5}, {1, 2}, {5, 5}};
    ExtentionNode::Expressions expressions;
    ExtentionNode::ArgumentLists lists;
    for (const auto& [a, b] : factors) {
      const std::int32_t type = ColumnType(a) == 3 || ColumnType(b) == 3 ? 3 : 1;
      columns.emplace_back(String("p" + std::to_string(expressions.size())), type, String("t"));
      expressions.push_back(Op(3, {Arg(0), Arg(1)}));
      lists.push_back(qor::vector<std::uint16_t>{shape[a], shape[b]});
    }
    auto extended = Vertex(std::make_unique<ExtentionNode>(Definition(String("t"), String("t"), std::move(columns)), 0,
                                                           std::move(expressions), std::move(lists)),
                           std::move(input));
    qor::vector<std::uint16_t> keys;
    if (grouped) keys.push_back(shape[1]);
    AggregationParams params;
    for (std::uint16_t k = 0; k < 3; ++k) {
      params.emplace_back(static_cast<std::uint16_t>(width + k), agg_type::kSum, agg_kind::kPlain, 0);
    }
    params.emplace_back(shape[0], agg_type::kCount, agg_kind::kEveryRow, 0);
    return Vertex(std::make_unique<AggregationNode>(IntColumns(keys.size() + params.size()), keys, std::move(params)),
                  std::move(extended));
  });
}

// Every aggregate function over the columns it takes, DISTINCT and WITHIN
// GROUP included.
std::vector<Agg> EveryAggregate() {
  using namespace agg_type;
  using namespace agg_kind;
  return {{1, kSum, kPlain},
          {0, kCount, kEveryRow},
          {3, kCount, kPlain},
          {4, kMax, kPlain},
          {6, kMin, kPlain},
          {3, kSumsq, kPlain},
          {5, kMax, kPlain},
          {5, kSum, kPlain},
          {8, kMin, kPlain},
          {9, kMax, kPlain},
          {7, kMin, kPlain},
          {9, kSum, kPlain},
          {4, kCount, kDistinct},
          {1, kSum, kDistinct},
          {2, kMode, kWithinGroup},
          {1, kPercentileCont, kWithinGroup, 0.4},
          {5, kPercentileDisc, kWithinGroup, 0.75, 1}};
}

// Saves the input's rows through the relation stream and loads them into a
// new table on every node.
std::uint32_t SaveAndLoad(Environment& env, std::uint32_t input_id, const Shape& shape) {
  const Context ctx;
  const auto copy = [&](const std::shared_ptr<const Relation>& source) -> std::shared_ptr<Relation> {
    auto table = std::make_shared<NormalRelation>(Definition(shape.definition));
    qor::vector<std::shared_ptr<qor::zo::Stream>> streams;
    for (std::uint16_t c = 0; c < source->GetNumColumns(); ++c) {
      streams.push_back(std::make_shared<qor::zo::MemoryStream>());
    }
    qor::vector<qor::zo::BaseDynamicBitmap> nulls, used;
    SaveRelation(ctx, *source, streams, nulls, used);
    qor::vector<qor::vector<std::uint64_t>> maps;
    LoadRelation(ctx, streams, *table, maps);
    return table;
  };
  const std::uint32_t id = env.db->AddTempRelation(shape.definition, copy(env.db->GetConstRelation(input_id)));
  for (const auto& node : env.nodes) {
    Database& node_db = *node->GetDatabase();
    node_db.SetTempRelation(id, shape.definition, copy(node_db.GetConstRelation(input_id)));
  }
  return id;
}

// --- joins ------------------------------------------------------------------

// The dimensions a join row reads: t's first 60 rows as a replicated table
// of their own, built whole on the coordinator and every data node in the
// environment's layout (so its keys have gaps where t's have), or t itself,
// spread over the nodes, which the join copies to every node before it runs.
enum class Dimension { kFirstRows, kT };

constexpr int kDimensionRows = 60;

Definition FirstRowsDefinition() {
  const Definition d = TableDefinition("d");
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < d.GetNumColumns(); ++c) columns.push_back(d.GetColumnDefinition(c));
  return Definition(String("d"), String("d"), std::move(columns), Definition::kDistAll);
}

struct JoinDimension {
  Dimension source;
  std::uint8_t type;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;  // (t column of the fact, dimension column)
};

std::unique_ptr<PlanNode> DimensionPlan(Environment& env, Dimension source, const Definition& definition) {
  if (source == Dimension::kT) return Vertex(std::make_unique<RelationNode>(env.table, Definition(definition)));
  const Layout layout = env.layout;
  const std::uint32_t id = RegisterOnEveryNode(env, definition, [layout](const std::shared_ptr<const Relation>&) {
    std::vector<int> rows;
    for (int r = 0; r < kDimensionRows; ++r) rows.push_back(r);
    return std::shared_ptr<Relation>(BuildTable(Context(), TableDefinition("d"), rows, layout));
  });
  return Vertex(std::make_unique<RelationNode>(id, Definition(definition)));
}

// A star join of the input (the fact) with the dimensions; the output holds
// the fact's columns, then each dimension's.
MatrixRow Join(std::string name, std::vector<JoinDimension> dimensions) {
  MatrixRow row;
  row.family = "join";
  row.name = std::move(name);
  row.env_op = [dimensions](Environment& env, std::unique_ptr<PlanNode> input, const Shape& shape) {
    ColumnDefinitions out;
    for (std::uint16_t c = 0; c < shape.definition.GetNumColumns(); ++c) {
      out.push_back(shape.definition.GetColumnDefinition(c));
    }
    qor::vector<Definition> definitions;
    JoinParams params;
    PlanNode::Children children;
    children.push_back(std::move(input));
    for (const JoinDimension& d : dimensions) {
      const Definition definition = d.source == Dimension::kT ? TableDefinition() : FirstRowsDefinition();
      for (std::uint16_t c = 0; c < definition.GetNumColumns(); ++c) out.push_back(definition.GetColumnDefinition(c));
      JoinParam param;
      param.join_type = d.type;
      for (const auto& [fact, dimension] : d.pairs) param.columns.push_back({shape[fact], dimension});
      params.push_back(std::move(param));
      children.push_back(DimensionPlan(env, d.source, definition));
      definitions.push_back(definition);
    }
    return std::make_unique<PlanNode>(
        std::make_unique<JoinNode>(Definition(String("j"), String("j"), std::move(out)), Definition(shape.definition),
                                   std::move(definitions), std::move(params)),
        std::move(children));
  };
  return row;
}

InputPlan JoinedInput(Environment& env) {
  const Definition t = TableDefinition();
  const Definition d = FirstRowsDefinition();
  ColumnDefinitions out;
  for (std::uint16_t c = 0; c < t.GetNumColumns(); ++c) out.push_back(t.GetColumnDefinition(c));
  for (std::uint16_t c = 0; c < d.GetNumColumns(); ++c) out.push_back(d.GetColumnDefinition(c));
  InputPlan in{nullptr, Identity(), false};
  in.shape.definition = Definition(String("tj"), String("tj"), std::move(out));
  JoinParams params(1);
  params[0].join_type = kLeftJoin;
  params[0].columns.push_back({1, 0});
  PlanNode::Children children;
  children.push_back(Vertex(std::make_unique<RelationNode>(env.table, Definition(t))));
  // The dimension is registered once per environment (every operator row
  // reads this input).
  static std::map<const Environment*, std::uint32_t> dimension_ids;
  auto it = dimension_ids.find(&env);
  if (it == dimension_ids.end()) {
    const std::unique_ptr<PlanNode> plan = DimensionPlan(env, Dimension::kFirstRows, d);
    it = dimension_ids.emplace(&env, static_cast<const RelationNode&>(*plan->GetNode()).GetRelationId()).first;
  }
  children.push_back(Vertex(std::make_unique<RelationNode>(it->second, Definition(d))));
  in.plan = std::make_unique<PlanNode>(
      std::make_unique<JoinNode>(Definition(in.shape.definition), Definition(t), qor::vector<Definition>{d},
                                 std::move(params)),
      std::move(children));
  return in;
}

// A Right join of the input with the first rows of t, then the right-join
// adjustment of its delta rows by a relation (on every node) of the key
// columns of the dimension rows r % every == 0.
MatrixRow Adjust(std::string name, std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs, int every) {
  MatrixRow row = Join(name, {{Dimension::kFirstRows, kRightJoin, pairs}});
  row.family = "adjust";
  auto join = row.env_op;
  row.env_op = [join, pairs, every](Environment& env, std::unique_ptr<PlanNode> input, const Shape& shape) {
    auto plan = join(env, std::move(input), shape);
    qor::vector<std::uint16_t> dimension_columns, keys;
    for (const auto& [fact, dimension] : pairs) {
      dimension_columns.push_back(dimension);
      keys.push_back(static_cast<std::uint16_t>(shape.definition.GetNumColumns() + dimension));
    }
    const Layout layout = env.layout;
    const Definition delta_definition(TableDefinition("k"), dimension_columns, qor::allocator<char>());
    const std::uint32_t delta = RegisterOnEveryNode(
        env, delta_definition, [layout, every, dimension_columns](const std::shared_ptr<const Relation>&) {
          std::vector<int> rows;
          for (int r = 0; r < kDimensionRows; r += every) rows.push_back(r);
          const std::shared_ptr<const Relation> table = BuildTable(Context(), TableDefinition("k"), rows, layout);
          return std::const_pointer_cast<Relation>(Projection(Context(), table, dimension_columns));
        });
    const Definition joined(plan->GetDefinition());
    return Vertex(std::make_unique<AdjustRightJoinNode>(Definition(joined), delta, std::move(keys)), std::move(plan));
  };
  return row;
}

// WindowOrder: window functions of every family, over an OrderBy of the
// input (its partition columns, then its ORDER BY items, then id) and
// straight over the input's own row order.
WindowAggParam WindowParam(std::uint8_t func, int type, std::uint16_t arg, std::vector<std::uint16_t> partition,
                           std::vector<std::uint16_t> order, Object parameter = Object(), std::uint8_t kind = 0,
                           bool ignore_nulls = false) {
  OrderParams items;
  for (const std::uint16_t c : order) items.push_back({c, 0, 0});
  return WindowAggParam(ColumnDefinition(String("w"), type), arg, kNoArgument, kNoArgument, func, kind, ignore_nulls,
                        std::move(parameter), qor::vector<std::uint16_t>(partition.begin(), partition.end()),
                        std::move(items));
}

// The input's columns followed by the descriptors' result columns.
Definition WindowDefinition(const Definition& input, const WindowAggParams& params) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < input.GetNumColumns(); ++c) columns.push_back(input.GetColumnDefinition(c));
  for (const WindowAggParam& p : params) columns.push_back(p.result_column);
  return Definition(String("w"), String("w"), std::move(columns));
}

// The descriptors over t's columns as the input's shape places them.
WindowAggParams WindowParams(const Shape& shape, bool ordered) {
  const std::vector<std::uint16_t> by_s = {shape[4]};
  const std::vector<std::uint16_t> by_i = ordered ? std::vector<std::uint16_t>{shape[1], shape[0]} : std::vector<std::uint16_t>{};
  const std::vector<std::uint16_t> by_i_only = ordered ? std::vector<std::uint16_t>{shape[1]} : std::vector<std::uint16_t>{};
  Object half, three, two;
  half.SetDouble(0.5);
  three.SetInt64(3);
  two.SetInt64(2);
  WindowAggParams params;
  params.push_back(WindowParam(14, 1, kNoArgument, by_s, by_i));                // RowNumber
  params.push_back(WindowParam(15, 1, kNoArgument, by_s, by_i_only));           // Rank
  params.push_back(WindowParam(16, 1, kNoArgument, by_s, by_i_only));           // DenseRank
  params.push_back(WindowParam(0, 1, shape[2], by_s, by_i_only));               // Sum(i2)
  params.push_back(WindowParam(1, 1, shape[3], by_s, {}, Object(), 2));         // Count(DISTINCT d)
  params.push_back(WindowParam(5, 3, shape[5], by_s, by_i_only));               // Avg(dec)
  params.push_back(WindowParam(10, 2, shape[3], by_s, {}));                     // StddevPop(d)
  params.push_back(WindowParam(7, 3, shape[2], by_s, by_i_only, Object(), 2));  // VarSamp(DISTINCT i2)
  params.push_back(WindowParam(6, 1, shape[2], by_s, by_i_only));               // Sumsq(i2)
  params.push_back(WindowParam(2, 4, shape[6], by_s, by_i_only));               // Max(dt)
  params.push_back(WindowParam(3, 5, shape[7], by_s, by_i_only));               // Min(tm)
  params.push_back(WindowParam(4, 6, shape[8], by_s, by_i_only));               // First(ts)
  params.push_back(WindowParam(24, 7, shape[9], by_s, by_i));                   // Lag(iv)
  params.push_back(WindowParam(23, 0, shape[4], {}, by_i));                     // Lead(s)
  params.push_back(WindowParam(20, 3, shape[5], by_s, by_i, Object(), 0, true));  // FirstValue(dec) IGNORE NULLS
  params.push_back(WindowParam(21, 4, shape[6], by_s, by_i));                   // LastValue(dt)
  params.push_back(WindowParam(22, 1, shape[1], by_s, by_i, two));              // NthValue(i, 2)
  params.push_back(WindowParam(18, 1, kNoArgument, by_s, by_i, three));         // Ntile(3)
  if (ordered) {
    params.push_back(WindowParam(17, 3, kNoArgument, by_s, by_i_only));         // PercentRank
    params.push_back(WindowParam(19, 3, kNoArgument, by_s, by_i_only));         // CumeDist
    params.push_back(WindowParam(11, 1, kNoArgument, by_s, by_i_only));         // Mode(i)
    params.push_back(WindowParam(12, 3, kNoArgument, by_s, by_i_only, half));   // PercentileCont(i)
    params.push_back(WindowParam(13, 1, kNoArgument, by_s, by_i_only, half));   // PercentileDisc(i)
  }
  return params;
}

MatrixRow Window(std::string name, bool sorted) {
  return Plain(
      "window", std::move(name),
      [sorted](std::unique_ptr<PlanNode> input, const Shape& shape) {
        if (sorted) input = OrderBy(std::move(input), shape.definition, {{shape[4], 0}, {shape[1], 0}, {shape[0], 0}});
        WindowAggParams params = WindowParams(shape, sorted);
        Definition definition = WindowDefinition(shape.definition, params);
        return Vertex(std::make_unique<WindowOrderNode>(std::move(definition), std::move(params)), std::move(input));
      },
      true);
}

std::vector<MatrixRow> Rows() {
  using namespace agg_type;
  using namespace agg_kind;
  std::vector<MatrixRow> rows;
  const auto date = [](int y, int m, int d) {
    Object o;
    o.SetDate(Date(y, m, d));
    return o;
  };
  // Selections: every node-id predicate, the row scans, logical filters.
  rows.push_back(Selection("s = 'zz'", [] { return Op(7, {Arg(0), Lit(TextValue("zz"))}); }, {4}));
  rows.push_back(Selection("s <> 'a'", [] { return Op(10, {Arg(0), Lit(TextValue("a"))}); }, {4}));
  rows.push_back(Selection("i < 5", [] { return Op(13, {Arg(0), Lit(IntValue(5))}); }, {1}));
  rows.push_back(Selection("i2 <= 3", [] { return Op(16, {Arg(0), Lit(IntValue(3))}); }, {2}));
  rows.push_back(Selection("d > 1.5",
                           [] {
                             Object v;
                             v.SetDouble(1.5);
                             return Op(19, {Arg(0), Lit(v)});
                           },
                           {3}));
  rows.push_back(Selection("dec >= 0",
                           [] {
                             Object v;
                             v.SetDecimal(Decimal(std::int64_t{0}));
                             return Op(22, {Arg(0), Lit(v)});
                           },
                           {5}));
  rows.push_back(Selection("dt BETWEEN",
                           [date] {
                             return Op(25, {Arg(0), Lit(date(2001, 3, 1)), Lit(date(2003, 6, 2))});
                           },
                           {6}));
  rows.push_back(Selection("i2 IN (1, 3, 17)",
                           [] {
                             return Op(28, {Arg(0), Lit(IntValue(1)), Lit(IntValue(3)), Lit(IntValue(17))});
                           },
                           {2}));
  rows.push_back(Selection("s LIKE '_'", [] { return Op(27, {Arg(0), Lit(TextValue("_"))}); }, {4}));
  rows.push_back(Selection("s LIKE 'a%'", [] { return Op(27, {Arg(0), Lit(TextValue("a%"))}); }, {4}));
  rows.push_back(Selection("tm IS NULL", [] { return Op(26, {Arg(0)}); }, {7}));
  rows.push_back(Selection("i IN (1, NULL, 20)",
                           [] {
                             return Op(28, {Arg(0), Lit(IntValue(1)), Lit(Object()), Lit(IntValue(20))});
                           },
                           {1}));
  rows.push_back(Selection("s BETWEEN 'a' AND 'b'",
                           [] {
                             return Op(25, {Arg(0), Lit(TextValue("a")), Lit(TextValue("b"))});
                           },
                           {4}));
  rows.push_back(Selection("iv > 3 days",
                           [] {
                             Object v;
                             v.SetInterval(qor::zo::Interval(3, 0, 0, 0, 0, 1));
                             return Op(19, {Arg(0), Lit(v)});
                           },
                           {9}));
  rows.push_back(Selection("d <= i", [] { return Op(16, {Arg(0), Arg(1)}); }, {3, 1}));
  rows.push_back(Selection("i2 <> id", [] { return Op(10, {Arg(0), Arg(1)}); }, {2, 0}));
  rows.push_back(Selection("(i < 5 AND s <> 'zz') OR dt IS NULL",
                           [] {
                             return Logical(LogicalOpType::Or,
                                            {Logical(LogicalOpType::And, {Op(13, {Arg(0), Lit(IntValue(5))}),
                                                                          Op(10, {Arg(1), Lit(TextValue("zz"))})}),
                                             Op(26, {Arg(2)})});
                           },
                           {1, 4, 6}));
  rows.push_back(Selection("NOT (ts > 2020-06-01)",
                           [] {
                             Object v;
                             v.SetTimestamp(Timestamp(2020, 6, 1, 0, 0, 0, 0));
                             return Logical(LogicalOpType::Not, {Op(19, {Arg(0), Lit(v)})});
                           },
                           {8}));
  // Non-finite doubles beside Decimals, and a BETWEEN whose upper bound
  // does not convert but is never tested.
  const auto real = [](double v) {
    Object o;
    o.SetDouble(v);
    return Lit(o);
  };
  const auto decimal = [](const char* text) {
    Object o;
    o.SetDecimal(Decimal::FromString(text));
    return Lit(o);
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  rows.push_back(Selection("i IN (inf, DECIMAL 2)",
                           [=] { return Op(28, {Arg(0), real(kInf), decimal("2")}); }, {1}));
  rows.push_back(Selection("i BETWEEN -inf AND DECIMAL 2.5",
                           [=] { return Op(25, {Arg(0), real(-kInf), decimal("2.5")}); }, {1}));
  rows.push_back(Selection("NOT d IN (NaN, DECIMAL 3)",
                           [=] {
                             return Logical(LogicalOpType::Not, {Op(28, {Arg(0), real(std::nan("")), decimal("3")})});
                           },
                           {3}));
  rows.push_back(Selection("NOT d IN (-inf, DECIMAL 1)",
                           [=] {
                             return Logical(LogicalOpType::Not, {Op(28, {Arg(0), real(-kInf), decimal("1")})});
                           },
                           {3}));
  rows.push_back(Selection("NOT i BETWEEN 30 AND 'x'",
                           [] {
                             return Logical(LogicalOpType::Not,
                                            {Op(25, {Arg(0), Lit(IntValue(30)), Lit(TextValue("x"))})});
                           },
                           {1}));
  // Deletions.
  rows.push_back(Deletion("delete i < 5", {{[] { return Op(13, {Arg(0), Lit(IntValue(5))}); }, {1}}}));
  rows.push_back(Deletion("delete d <= i", {{[] { return Op(16, {Arg(0), Arg(1)}); }, {3, 1}}}));
  rows.push_back(Deletion("delete s = 'zz' OR dt IS NULL, then dec >= 0",
                          {{[] {
                              return Logical(LogicalOpType::Or, {Op(7, {Arg(0), Lit(TextValue("zz"))}), Op(26, {Arg(1)})});
                            },
                            {4, 6}},
                           {[] {
                              Object v;
                              v.SetDecimal(Decimal(std::int64_t{0}));
                              return Op(22, {Arg(0), Lit(v)});
                            },
                            {5}}}));
  // Projection.
  rows.push_back(Plain("projection", "projection", [](std::unique_ptr<PlanNode> input, const Shape& shape) {
    const qor::vector<std::uint16_t> ids{shape[4], shape[0], shape[6], shape[5]};
    return Vertex(std::make_unique<ProjectionNode>(Definition(shape.definition, ids, qor::allocator<char>()), ids),
                  std::move(input));
  }));
  // Aggregation: every key-map kind, every aggregate.
  const std::vector<std::vector<std::uint16_t>> group_lists = {{}, {1}, {4}, {6, 2}, {4, 1, 5, 8}};
  for (int kind = 0; kind <= 6; ++kind) {
    for (const auto& by : group_lists) {
      std::string name = "aggregation, kind " + std::to_string(kind) + ", group by";
      for (const std::uint16_t c : by) name += " " + std::to_string(c);
      rows.push_back(Aggregation(name, by, EveryAggregate(), kind));
    }
  }
  rows.push_back(Aggregation("GROUP BY i, COUNT(*)", {1}, {{0, kCount, kEveryRow}}, -1));
  rows.push_back(Aggregation("GROUP BY i, SUM(id), COUNT(*)", {1}, {{0, kSum, kPlain}, {0, kCount, kEveryRow}}, -1));
  rows.push_back(Aggregation("GROUP BY i, FIRST(i)", {1}, {{1, kFirst, kPlain}}, -1));
  rows.push_back(Aggregation("COUNT(*)", {}, {{0, kCount, kEveryRow}}, -1));
  rows.push_back(Aggregation("SUM(i), COUNT(i), MAX(i2), COUNT(*)", {},
                             {{1, kSum, kPlain}, {1, kCount, kPlain}, {2, kMax, kPlain}, {0, kCount, kEveryRow}}, -1));
  // Interval sums (and AVG's parts) beside a double's squares, alone and by group.
  rows.push_back(Aggregation("SUM(iv), COUNT(iv), SUMSQ(d), COUNT(*)", {},
                             {{9, kSum, kPlain}, {9, kCount, kPlain}, {3, kSumsq, kPlain}, {0, kCount, kEveryRow}}, -1));
  rows.push_back(Aggregation("GROUP BY i, SUM(iv), COUNT(iv), COUNT(*)", {1},
                             {{9, kSum, kPlain}, {9, kCount, kPlain}, {0, kCount, kEveryRow}}, -1));
  rows.push_back(SumsOfProducts("SUM(i * dec), SUM(i * i2), SUM(dec * dec), COUNT(*)", false));
  rows.push_back(SumsOfProducts("GROUP BY i, SUM(i * dec), SUM(i * i2), SUM(dec * dec), COUNT(*)", true));
  rows.push_back(Aggregation("GROUP BY i, SUM(id), MIN(id), MAX(id), COUNT(*)", {1},
                             {{0, kSum, kPlain}, {0, kMin, kPlain}, {0, kMax, kPlain}, {0, kCount, kEveryRow}}, -1));
  // ORDER BY and TOP.
  rows.push_back(Plain(
      "order", "ORDER BY s, dt DESC, id",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return OrderBy(std::move(input), shape.definition, {{shape[4], 0}, {shape[6], 1}, {shape[0], 0}});
      },
      true));
  rows.push_back(Plain(
      "order", "ORDER BY dec DESC, i, id",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return OrderBy(std::move(input), shape.definition, {{shape[5], 1}, {shape[1], 0}, {shape[0], 0}});
      },
      true));
  rows.push_back(Plain(
      "order", "TOP 17 of ORDER BY iv, id",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return Vertex(std::make_unique<TopNode>(17, Definition(shape.definition)),
                      OrderBy(std::move(input), shape.definition, {{shape[9], 0}, {shape[0], 0}}));
      },
      true));
  rows.push_back(Plain("order", "TOP 40", [](std::unique_ptr<PlanNode> input, const Shape& shape) {
    return Vertex(std::make_unique<TopNode>(40, Definition(shape.definition)), std::move(input));
  }));
  // Materialisation of a temporary result.
  rows.push_back(Plain(
      "materialize", "materialize",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return Vertex(std::make_unique<MaterializeNode>(Definition(shape.definition)), std::move(input));
      },
      false, kDerivedInputs));
  // Broadcasts by every partitioner.
  // Not yet over the ordered and TOP inputs: several senders reading an
  // ORDER BY result whose order is still to be made can wait on each other
  // for good (the lazy order is made under a lock while its sort waits for
  // threads); add them back once that wait is gone.
  constexpr unsigned kBroadcastInputs = kAllInputs & ~kOrdered & ~kTop;
  rows.push_back(Plain(
      "broadcast", "broadcast to all",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return Vertex(
            std::make_unique<BroadcastingNode>(Definition(shape.definition), Partitioner(CopyAllPartitioner())),
            std::move(input));
      },
      false, kBroadcastInputs));
  rows.push_back(Plain(
      "broadcast", "broadcast by s, i",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return Vertex(std::make_unique<BroadcastingNode>(
                          Definition(shape.definition),
                          Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{shape[4], shape[1]}))),
                      std::move(input));
      },
      false, kBroadcastInputs));
  rows.push_back(Plain(
      "broadcast", "gather",
      [](std::unique_ptr<PlanNode> input, const Shape& shape) {
        return Vertex(
            std::make_unique<BroadcastingNode>(Definition(shape.definition), Partitioner(GatherPartitioner(1))),
            std::move(input));
      },
      false, kBroadcastInputs));
  // Fetch of every value type through the typed result set.
  MatrixRow typed = Plain("stream", "typed fetch", [](std::unique_ptr<PlanNode> input, const Shape&) { return input; });
  typed.typed_fetch = true;
  rows.push_back(std::move(typed));
  // Relation streams: save and load.
  MatrixRow save_load;
  save_load.family = "stream";
  save_load.name = "relation save and load";
  save_load.direct = SaveAndLoad;
  rows.push_back(std::move(save_load));
  // Star joins over every fact kind: unique and duplicate dimension keys,
  // nulls, keys of other value types, compound keys, two and three
  // dimensions, dimensions stored whole on every node and copied to them.
  rows.push_back(Join("Inner i = d.id", {{Dimension::kFirstRows, kInnerJoin, {{1, 0}}}}));
  rows.push_back(Join("Left i2 = d.i", {{Dimension::kFirstRows, kLeftJoin, {{2, 1}}}}));
  rows.push_back(Join("Inner d = d.i, Left (s, dt, dec) = (d.s, d.dt, d.dec)",
                      {{Dimension::kFirstRows, kInnerJoin, {{3, 1}}},
                       {Dimension::kFirstRows, kLeftJoin, {{4, 4}, {6, 6}, {5, 5}}}}));
  rows.push_back(Join("Inner i = t.id, Left (ts, i2, s, d) = (d.ts, d.i2, d.s, d.d), Left (tm, iv) = (d.tm, d.iv)",
                      {{Dimension::kT, kInnerJoin, {{1, 0}}},
                       {Dimension::kFirstRows, kLeftJoin, {{8, 8}, {2, 2}, {4, 4}, {3, 3}}},
                       {Dimension::kFirstRows, kLeftJoin, {{7, 7}, {9, 9}}}}));
  // The right-join adjustment of single and compound keys.
  rows.push_back(Adjust("Right i = d.id, adjusted by every third id", {{1, 0}}, 3));
  rows.push_back(Adjust("Right (s, dt) = (d.s, d.dt), adjusted by every second row", {{4, 4}, {6, 6}}, 2));
  rows.push_back(Adjust("Right (dec, i2, iv) = (d.dec, d.i2, d.iv), adjusted by every row", {{5, 5}, {2, 2}, {9, 9}}, 1));
  // Window functions, over an ORDER BY of the input and over its own order.
  rows.push_back(Window("WindowOrder over ORDER BY s, i, id", true));
  rows.push_back(Window("WindowOrder over the input's order", false));
  return rows;
}

// --- running -------------------------------------------------------------------

const char* LayoutName(Layout layout) {
  return layout == Layout::kDense ? "dense" : layout == Layout::kGapped ? "gapped" : "far_pages";
}

// Each case compares one family over the gapped or the far-pages table
// with the dense one, on 1 or 3 data nodes.
class OperatorMatrix : public ::testing::TestWithParam<std::tuple<std::string, std::size_t, Layout>> {
 protected:
  static void SetUpTestSuite() { installed_ = new tv_test::StubSystemProperty::Installed(&settings_); }
  // The environment of a layout over nodes data nodes, made on first use.
  static Environment& Env(std::size_t nodes, Layout layout) {
    std::unique_ptr<Environment>& env = envs_[{nodes, layout}];
    if (!env) {
      env = MakeEnvironment(std::string("matrix_") + LayoutName(layout) + "_" + std::to_string(nodes), nodes, layout);
    }
    return *env;
  }
  static void TearDownTestSuite() {
    envs_.clear();
    delete installed_;
    installed_ = nullptr;
  }

  // The answer of row over input in env, sorted unless the order counts.
  static std::vector<std::string> Answer(Environment& env, const MatrixRow& row, Input input) {
    const Context ctx;
    InputPlan in = MakeInput(env, input);
    std::vector<std::string> lines;
    if (row.direct) {
      const PlanTree input_plan(std::move(in.plan));
      std::uint32_t input_id = 0;
      EvaluatePlan(ctx, env.connections, input_plan, RetainedIds(), env.db.get(), &input_id, nullptr);
      const std::uint32_t id = row.direct(env, input_id, in.shape);
      lines = key_gaps::Run(env, PlanTree(Vertex(std::make_unique<RelationNode>(id, Definition(in.shape.definition)))),
                            ctx);
    } else if (row.env_op) {
      lines = key_gaps::Run(env, PlanTree(row.env_op(env, std::move(in.plan), in.shape)), ctx, row.typed_fetch);
    } else {
      lines = key_gaps::Run(env, PlanTree(row.op(std::move(in.plan), in.shape)), ctx, row.typed_fetch);
    }
    if (!row.ordered) std::sort(lines.begin(), lines.end());
    return lines;
  }

  static tv_test::StubSystemProperty settings_;
  static tv_test::StubSystemProperty::Installed* installed_;
  static std::map<std::pair<std::size_t, Layout>, std::unique_ptr<Environment>> envs_;
};

tv_test::StubSystemProperty OperatorMatrix::settings_;
tv_test::StubSystemProperty::Installed* OperatorMatrix::installed_ = nullptr;
std::map<std::pair<std::size_t, Layout>, std::unique_ptr<Environment>> OperatorMatrix::envs_;

// Text of an engine error, or the lines of the answer.
std::string Describe(const std::function<std::vector<std::string>()>& f, std::vector<std::string>* lines) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  try {
    *lines = f();
    return {};
  } catch (const qor::zo::Exception& e) {
    return "error " + std::to_string(e.GetErrorCode()) + ": " + e.what();
  }
}

TEST_P(OperatorMatrix, GappedKeysGiveTheDenseAnswer) {
  const auto& [family, nodes, layout] = GetParam();
  // The aggregations and the window functions again with every sum that
  // can read a row-order copy of its column's values reading one, against
  // the dense answer gathered by node id.
  const std::string suffix = "_row_copies";
  const bool copies = family.size() > suffix.size() && family.ends_with(suffix);
  const std::string rows_family = copies ? family.substr(0, family.size() - suffix.size()) : family;
  std::size_t ran = 0;
  for (const MatrixRow& row : Rows()) {
    if (row.family != rows_family) continue;
    ++ran;
    settings_.values.clear();
    for (const auto& [key, value] : row.settings) settings_.values[key] = value;
    for (unsigned bit = 1; bit <= kJoined; bit <<= 1) {
      if ((row.inputs & bit) == 0) continue;
      const Input input = static_cast<Input>(bit);
      SCOPED_TRACE(row.name + " over a " + InputName(input) + ", " + std::to_string(nodes) + " node(s)");
      std::vector<std::string> dense, other, gathered;
      std::optional<ScopedRowOrderEverywhere> everywhere;
      if (copies) {
        EXPECT_EQ(Describe([&] { return Answer(Env(nodes, Layout::kDense), row, input); }, &gathered), "");
        everywhere.emplace();
      }
      const std::string dense_error = Describe(
          [&] {
            return Answer(Env(nodes, Layout::kDense), row, input);
          },
          &dense);
      const std::string other_error = Describe(
          [&] {
            return Answer(Env(nodes, layout), row, input);
          },
          &other);
      EXPECT_EQ(dense_error, "");
      EXPECT_EQ(other_error, dense_error);
      EXPECT_FALSE(dense.empty() && row.name != "tm IS NULL");
      EXPECT_EQ(other, dense);
      if (copies) {
        EXPECT_EQ(dense, gathered);
      }
    }
  }
  settings_.values.clear();
  EXPECT_NE(ran, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Families, OperatorMatrix,
    ::testing::Combine(::testing::Values("selection", "deletion", "projection", "aggregation", "aggregation_kind_0",
                                         "aggregation_kind_1", "aggregation_kind_2", "aggregation_kind_3",
                                         "aggregation_kind_4", "aggregation_kind_5", "aggregation_kind_6",
                                         "aggregation_row_copies", "order",
                                         "materialize", "broadcast", "stream", "join", "adjust", "window",
                                         "window_row_copies"),
                       ::testing::Values(std::size_t{1}, std::size_t{3}),
                       ::testing::Values(Layout::kGapped, Layout::kFarPages)),
    [](const ::testing::TestParamInfo<OperatorMatrix::ParamType>& info) {
      return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)) + "_nodes_" +
             LayoutName(std::get<2>(info.param));
    });

// The gapped table holds every cell the dense one does, under keys that
// reach above the number of values.
TEST(KeyGapTables, GappedTableReadsBackEveryCell) {
  const Context ctx;
  std::vector<int> rows;
  for (int r = 0; r < kRows; ++r) rows.push_back(r);
  const auto dense = BuildTable(ctx, TableDefinition(), rows, Layout::kDense);
  const auto gapped = BuildTable(ctx, TableDefinition(), rows, Layout::kGapped);
  ASSERT_EQ(gapped->GetNumAllocatedRows(), static_cast<std::uint64_t>(kRows));
  // The far-pages layout holds the same cells, its pages past page 0 apart.
  const auto far = BuildTable(ctx, TableDefinition(), rows, Layout::kFarPages);
  ASSERT_EQ(far->GetNumAllocatedRows(), static_cast<std::uint64_t>(kRows));
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    const Dictionary& keys = *far->GetColumn(c)->GetDictionary();
    EXPECT_EQ(keys.KeyBound(), 64 * (gapped->GetColumn(c)->GetDictionary()->KeyBound() - 1) + 1) << c;
    VisitValueType(keys.GetValueType(), [&](auto tag) {
      const auto& values = keys.GetPagedArray<typename decltype(tag)::type>();
      EXPECT_EQ(values.Pages().size(), 1u) << c;
      EXPECT_FALSE(values.FarPages().empty()) << c;
    });
    for (int r = 0; r < kRows; ++r) {
      const Object want = Cell(r, c);
      ASSERT_EQ(far->IsNull(c, r), want.IsNull()) << c << "," << r;
      if (want.IsNull()) continue;
      ASSERT_TRUE(GetValue(qor::allocator<void>(), *far, c, static_cast<std::uint64_t>(r)) == want) << c << "," << r;
    }
  }
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    // The ids are 600 values: two bytes wide either way.
    if (c != 0) {
      EXPECT_LT(dense->GetColumn(c)->GetCompressMode(), gapped->GetColumn(c)->GetCompressMode()) << c;
    }
    // The keys have gaps; the persistent form also keeps the value under
    // key 0, which the null rows carry.
    const Dictionary& keys = *gapped->GetColumn(c)->GetDictionary();
    EXPECT_GT(keys.KeyBound(), keys.Size() + 100) << c;
    EXPECT_LE(keys.Size(), dense->GetColumn(c)->GetDictionary()->Size() + 1) << c;
    for (int r = 0; r < kRows; ++r) {
      const Object want = Cell(r, c);
      ASSERT_EQ(gapped->IsNull(c, r), want.IsNull()) << c << "," << r;
      if (want.IsNull()) continue;
      ASSERT_TRUE(GetValue(qor::allocator<void>(), *gapped, c, static_cast<std::uint64_t>(r)) == want) << c << "," << r;
    }
  }
}

// Keys far apart leave whole value pages without storage between them: the
// predicates decided once per key pass such gaps over.
TEST(KeyGapTables, PredicatesSkipGapsOnPagesNeverFilled) {
  const Definition t = TableDefinition();
  std::vector<int> rows;
  for (int r = 0; r < 200; ++r) rows.push_back(r);
  auto table = BuildTable(Context(), t, {}, Layout::kDense);
  NormalRelation unused(t);
  for (int k = 0; k < 5000; ++k) {
    qor::vector<Object> row;
    for (std::uint16_t c = 0; c < kColumns; ++c) row.push_back(UnusedValue(c, k));
    unused.Insert(row);
  }
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    table->MergeDictionary(c, *unused.GetColumn(c)->GetDictionary(), nullptr, nullptr);
  }
  for (const int r : rows) {
    qor::vector<Object> row;
    for (std::uint16_t c = 0; c < kColumns; ++c) row.push_back(Cell(r, c));
    table->Insert(row);
  }
  const std::shared_ptr<const Relation> gapped = RebuildFromPersistentStreams(*table);
  const std::shared_ptr<const Relation> dense = BuildTable(Context(), t, rows, Layout::kDense);
  const auto string_pages = gapped->GetNumKeys(4) / 256;
  ASSERT_GT(string_pages, 10u);
  struct Case {
    std::uint16_t column;
    std::function<Expression()> filter;
  };
  const std::vector<Case> cases = {
      {4,
       [] {
         return Op(27, {Arg(0), Lit(TextValue("%b%"))});
       }},
      {4,
       [] {
         return Op(13, {Arg(0), Lit(TextValue("b"))});
       }},
      {4,
       [] {
         return Op(25, {Arg(0), Lit(TextValue("a")), Lit(TextValue("q"))});
       }},
      {1,
       [] {
         return Op(22, {Arg(0), Lit(IntValue(3))});
       }},
      {6,
       [] {
         Object d;
         d.SetDate(Date(2001, 6, 1));
         return Op(19, {Arg(0), Lit(d)});
       }},
  };
  for (const Case& c : cases) {
    const auto count = [&](const std::shared_ptr<const Relation>& relation) {
      return CountRows(*Selection(Context(), relation, RelationList(), c.filter(), {c.column}));
    };
    const std::uint64_t want = count(dense);
    EXPECT_GT(want, 0u);
    EXPECT_EQ(count(gapped), want) << c.column;
  }
}

}  // namespace
