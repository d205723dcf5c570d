#pragma once
// One table built two ways, for tests that every operator answers alike
// whatever keys the table's dictionaries hand out:
//
// - dense: the rows inserted one by one into an empty table, so every
//   dictionary holds keys 0 .. Size() - 1;
// - gapped: values no row holds merged into every dictionary, the first
//   half of the rows bulk-inserted, more unused values merged, the rest
//   inserted row by row, then every column written to its persistent
//   streams and the table rebuilt from them. The rebuilt dictionaries keep
//   the keys the rows use and lose the others, so keys have gaps and reach
//   far above the number of values (node ids two bytes wide where the dense
//   table's are one byte wide);
// - far pages: the gapped table with every key 64 times larger, rebuilt
//   into dictionaries whose dense page table holds page 0 alone, so that
//   every other page of values lies apart among the far pages
//   (engine/storage/paged_array.h), where every reader must find it.
//
// The table t has ten columns, one per value type and two more integers:
//   0 id  int64, 0 .. rows - 1, never null
//   1 i   int64        2 i2  int64        3 d   double
//   4 s   text         5 dec decimal      6 dt  date (years before 0 too)
//   7 tm  time         8 ts  timestamp    9 iv  interval
// Columns 1 to 9 hold few distinct values and nulls in their own pattern.
//
// An Environment is a coordinator database with 1 or more in-process data
// nodes, the table created on all of them and row r held by data node
// r % nodes (each node's share dense or gapped).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dist/data_node_connection.h"
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/expr/expression.h"
#include "engine/expr/logical_expr.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {
class Database;
class PlanTree;
}  // namespace qor::zo::engine

namespace tv::host {
class InProcessDataNode;
}

namespace tv_test::key_gaps {

using qor::zo::engine::Object;

enum class Layout { kDense, kGapped, kFarPages };

inline constexpr std::uint16_t kColumns = 10;
inline constexpr int kRows = 600;

// The value type code of column c.
std::int32_t ColumnType(std::uint16_t c);
// The definition of t (or of another table of the same columns).
qor::zo::engine::Definition TableDefinition(const char* name = "t");
// The cell of row r, column c (a null Object for a null cell).
Object Cell(int row, std::uint16_t column);
// A value of column c's type that no row holds (k = 0, 1, 2, ...).
Object UnusedValue(std::uint16_t column, int k);
// Stores cell v (nothing for a null) of column c in row of a result set of
// t's columns.
void SetCell(qor::zo::engine::FetchResult& result, std::uint64_t row, std::uint16_t c, const Object& v);

// A stored table of definition holding rows (in that order), laid out as
// asked. Every cell reads back as Cell gives it.
std::shared_ptr<qor::zo::engine::NormalRelation> BuildTable(const qor::zo::engine::Context& ctx,
                                                            const qor::zo::engine::Definition& definition,
                                                            const std::vector<int>& rows, Layout layout);

// The table rebuilt from the persistent streams of its columns; with
// pages_apart, every key times 64 and the pages beyond page 0 held apart.
std::shared_ptr<qor::zo::engine::NormalRelation> RebuildFromPersistentStreams(
    const qor::zo::engine::NormalRelation& table, bool pages_apart = false);

struct Environment {
  std::string name;
  std::shared_ptr<qor::zo::engine::Database> db;
  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  qor::zo::engine::Connections connections;
  std::uint32_t table = 0;
  Layout layout = Layout::kDense;

  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();
};

// A fresh coordinator database named name with node_count data nodes and t
// spread over them.
std::unique_ptr<Environment> MakeEnvironment(const std::string& name, std::size_t node_count, Layout layout);

// Registers, on the coordinator and on every data node, the relation that
// make(its own share of t) builds under one temporary id, with definition;
// returns the id.
std::uint32_t RegisterOnEveryNode(Environment& env, const qor::zo::engine::Definition& definition,
                                  const std::function<std::shared_ptr<qor::zo::engine::Relation>(
                                      const std::shared_ptr<const qor::zo::engine::Relation>& table)>& make);

// Plan builders: a vertex with at most one child, expressions, literals,
// and a definition of n integer columns named c0, c1, ... (the shape of an
// aggregation's result that the result itself fixes).
std::unique_ptr<qor::zo::engine::PlanNode> Vertex(std::unique_ptr<qor::zo::engine::BaseNode> node,
                                                  std::unique_ptr<qor::zo::engine::PlanNode> child = nullptr);
qor::zo::engine::Expression Arg(std::uint16_t id);
qor::zo::engine::Expression Lit(Object value);
qor::zo::engine::Expression Op(int code, std::vector<qor::zo::engine::Expression> operands);
qor::zo::engine::Expression Logical(qor::zo::engine::LogicalOpType type,
                                    std::vector<qor::zo::engine::Expression> operands);
Object IntValue(std::int64_t value);
Object TextValue(const char* value);
qor::zo::engine::Definition IntColumns(std::size_t n);

// Evaluates plan and fetches the result: one line per row (cells
// comma-separated, NULL for null), in the order the data nodes return them.
// The text comes from FetchString, or with typed from Fetch's values.
std::vector<std::string> Run(Environment& env, const qor::zo::engine::PlanTree& plan,
                             const qor::zo::engine::Context& ctx, bool typed = false);

}  // namespace tv_test::key_gaps
