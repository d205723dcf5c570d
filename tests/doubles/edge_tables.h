#pragma once
// One table of values at the edges of their types, in the states a relation
// may be in that benchmark tables never are, for the tests that every fast
// path answers as its general path does.
//
// The table e has ten columns:
//   0 id  int64, the row number, never null
//   1 g   int64, a partition key: every 50th row a value of its own (a
//         partition of one row), else one of five values, nulls too
//   2 i   int64: INT64_MIN, INT64_MAX and their neighbours, -1, 0, 1
//   3 d   double: +-1e308, NaN, +-infinity, -0.0 and 0.0, the least
//         subnormal, +-2.5
//   4 s   text: empty, one byte, a multibyte letter, two long texts that
//         differ only in their last byte, a space
//   5 dec decimal: zero, the least and the largest magnitudes, +-1.5
//   6 dt  date: -9999-01-01, 0001-01-01, 9999-12-31, a leap day
//   7 tm  time: midnight, the last microsecond of the day, noon
//   8 ts  timestamp: the first and the last instants, the epoch
//   9 iv  interval: +-36,500 days (the limit), zero, one day
// Values repeat (ties and peers), every 9th row is null in every column but
// id, and the other nulls follow a pattern of their own per column. Values
// are inserted out of their order, so keys do not ascend with values.
//
// A State builds the table's rows [0, rows) in a layout (how the
// dictionaries got their keys) and a visibility (which rows a reader sees),
// reached through operations alone:
//   - dense: inserted row by row; gapped: 1,600 values no row holds merged
//     in before and between the rows (inserted row by row), then rebuilt
//     from the persistent streams (keys with gaps, far above the number of
//     values: two-byte node ids); bulk: bulk-inserted into an empty table
//     (keys in value order);
//   - every row; a Deletion on the first rows, then the rest inserted: a
//     visible-row bitmap shorter than the rows, ending inside a word, with
//     every bit set or some clear; a selection of the table (some rows
//     hidden, and its bitmap shorter than the rows); the table as the fact
//     of an Inner join with a dimension on g that lacks one of g's values
//     (the rows of that value and the null ones hidden) and adds two
//     columns (the key and a text); the same as a Full join, which keeps
//     those rows with null dimension columns and adds the dimension rows no
//     fact row meets as delta rows, whose fact columns are null.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/object.h"

namespace tv_test::edges {

using qor::zo::engine::Object;
using qor::zo::engine::Relation;

enum : std::uint16_t { kId, kG, kI, kD, kS, kDec, kDt, kTm, kTs, kIv, kColumns };

// The value type code of column c.
std::int32_t ColumnType(std::uint16_t c);
qor::zo::engine::Definition TableDefinition(const char* name = "e");
// A definition of the relation's columns (named c0, c1, ...), then extra.
qor::zo::engine::Definition DefinitionOf(const Relation& relation, const char* name,
                                         const qor::zo::engine::ColumnDefinitions& extra = {});
// The cell of row r, column c (a null Object for a null cell).
Object Cell(int r, std::uint16_t c);

// A context of the thread count.
qor::zo::engine::Context WithThreads(std::uint32_t threads);

enum class Layout { kDense, kGapped, kBulk };
enum class Visibility { kAll, kShortAllSet, kShortSomeClear, kSelection, kJoined, kFullJoin };

struct State {
  Layout layout;
  Visibility visibility;
  std::string Name() const;
};

// Every visibility over the dense layout, and the other layouts with every
// row and with a short bitmap.
std::vector<State> States();

struct Built {
  std::shared_ptr<const Relation> relation;
  // The stored table under it (the fact of the join).
  std::shared_ptr<qor::zo::engine::NormalRelation> table;
  // The rows a reader sees (their ids in the relation), in row order.
  std::vector<int> visible;
};

// The rows first to first + rows - 1 of e (row i of the relation holding
// row first + i of e).
Built Build(const qor::zo::engine::Context& ctx, const State& state, int rows, int first = 0);

}  // namespace tv_test::edges
