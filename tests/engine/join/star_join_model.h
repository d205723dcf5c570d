#pragma once
// The model of the star-join differentials: key value domains of every
// comparable value-type pair, sides of every relation kind built from key
// cells (visible rows as asked, bitmaps shorter than the rows too, values
// the rows do not use merged into the dictionaries), a nested-loop join
// written from the join's rules, and the checks that read a join result
// every way a reader can and compare it with the nested loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/join/star_join.h"
#include "tests/engine/join/join_test_util.h"

namespace tv_test::star_join_model {

using namespace tv_test::join_test;  // NOLINT: the join tests' helpers
using engine::JoinParams;

inline constexpr std::uint64_t kNone = ~std::uint64_t{0};
// The fact phase with no fast path: one pass per dimension, row by row.
inline constexpr engine::join::FastPaths kGeneralPath{false, false, false, false, false, false};

// The fact-phase configurations a case runs under: the general path, every
// fast path, and each fast path alone, in that order.
struct PathConfig {
  const char* name;
  engine::join::FastPaths paths;
};
std::vector<PathConfig> PathConfigs();

// One key column pair: the value types and value domains of the fact and
// the dimension side. Fact values are distinct in the pair's domain; the
// dimension side may hold several values equal to one fact value.
struct KeyType {
  const char* name;
  int fact_type;
  int dimension_type;
  std::vector<Object> fact;
  std::vector<Object> dimension;
};

// Every comparable pair; with edges the integer and double domains also
// hold the ends of their types (INT64_MIN and _MAX, +-1e308, the smallest
// normal and the largest double).
std::vector<KeyType> KeyTypes(bool edges = false);
// The join's equality of two non-null values of a comparable pair.
bool JoinEqual(const Object& f, const Object& d);
// A value of type that no domain holds (k = 0, 1, ...).
Object UnusedValue(int type, int k);

enum class Kind {
  kStored,          // a stored table
  kView,            // its columns reversed (a projection)
  kExpr,            // an expression relation over the table
  kJoined,          // the table joined Left with a one-row dimension
  kSelected,        // a selected relation over the table
  kSelection,       // a selection of the table: the rows whose id lies in [kOutFirst, kOutEnd) out
  kJoinedSelection  // a selection of the joined kind: the same rows out
};
inline constexpr std::int64_t kOutFirst = 190;
inline constexpr std::int64_t kOutEnd = 251;
inline constexpr Kind kKinds[] = {Kind::kStored,   Kind::kView,      Kind::kExpr,           Kind::kJoined,
                                  Kind::kSelected, Kind::kSelection, Kind::kJoinedSelection};
const char* KindName(Kind k);

// How a side is built beyond its kind and key cells.
struct SideShape {
  // The visible rows (empty: no bitmap); fewer entries than rows make a
  // bitmap shorter than the rows, whose rows past it are hidden.
  std::vector<bool> visible;
  // The stride of the raw node-id column (stored and view kinds).
  std::uint64_t raw_stride = 300;
  // Values no row holds, merged into every key column's dictionary before
  // and in between the rows (after half of them).
  std::vector<std::vector<Object>> unused;
  // The table under the kind rebuilt from its persistent streams, so that
  // its keys have gaps (their bound above its values); it has no raw column.
  bool rebuilt = false;
};

// A side of the join: the relation, the ids of its key columns (one per
// key slot), its id column (row r holds r), whether its columns hold
// values (raw node-id columns do not), and its visible rows as the shape
// says they are.
struct Side {
  RelationPtr relation;
  std::vector<std::uint16_t> keys;
  std::uint16_t id = 0;
  std::vector<bool> has_values;
  std::vector<std::uint64_t> visible;
};

// A table of key columns (types per slot, cells per slot) and an id
// column, and for the stored and view kinds a raw column, shown as the
// kind asks with the shape's visible rows.
Side MakeSide(const engine::Context& ctx, Kind kind, const std::vector<int>& types,
              const std::vector<std::vector<Object>>& key_cells, const SideShape& shape);

struct Expected {
  std::vector<std::vector<std::uint64_t>> sources;  // per row: the fact row and a row per dimension (kNone: none)
  std::vector<Row> rows;                            // cells of every column
  std::vector<std::vector<Object>> values;          // the columns that hold values
  std::vector<std::uint16_t> value_columns;         // their ids in the result
};

// A selection of relation without the rows whose id column (id) lies in
// [kOutFirst, kOutEnd): NOT(id < kOutEnd) OR id < kOutFirst.
RelationPtr WithoutTheOutRows(const engine::Context& ctx, const RelationPtr& relation, std::uint16_t id);

// The join by nested loops over the sides' visible rows.
Expected NestedLoop(const Side& fact, const std::vector<Side>& dimensions, const JoinParams& raw_params);
// The rows of expected whose index keep accepts.
Expected Filtered(const Expected& expected, const std::function<bool(std::size_t)>& keep);

// "" when the two row multisets are equal, else their counts and a few rows
// that only one of them holds.
std::string Difference(std::vector<Row> got, std::vector<Row> want);

std::string Text(const Object& o);
std::vector<std::string> RowTexts(const std::vector<std::vector<Object>>& rows);

struct Generator {
  explicit Generator(std::uint32_t seed) : random(seed) {}
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : random() % n; }
  std::mt19937 random;
};

// The fact's key columns, one per slot: rows cells of values drawn from the
// slot's fact domain, where nulls is set one in nine null and every key
// null on the rows that null_rows picks (none when empty).
struct FactKeys {
  std::vector<int> types;
  std::vector<std::vector<Object>> cells;
};
FactKeys DrawFactKeys(Generator& g, const std::vector<const KeyType*>& slots, std::uint64_t rows, bool nulls,
                      const std::function<bool(std::uint64_t)>& null_rows = {});

// The key columns of a dimension over pairs of the fact's key slots, from
// a drawn start slot: their types, and cells of 3 to 8 distinct key tuples
// (fewer where one repeats), each once for a unique dimension, else 1 to 3
// times (1 or 2 beside two other dimensions). Half the tuples are a fact
// row's, through dimension values equal to its values where the domain has
// one; the others are drawn from the dimension domains, some null.
struct DimensionKeys {
  std::uint64_t start = 0;
  std::vector<int> types;
  std::vector<std::vector<Object>> cells;
};
DimensionKeys DrawDimensionKeys(Generator& g, const std::vector<const KeyType*>& slots, std::uint64_t pairs,
                                bool unique, std::size_t dims, const std::vector<std::vector<Object>>& fact_cells);

// The condition of type that joins the fact's key slots [start, start +
// pairs) with the dimension's key columns; its text (the dimension's kind,
// the join type, the slots' names) is appended to what.
engine::JoinParam KeyCondition(std::uint8_t type, const Side& fact, const Side& dimension, Kind kind,
                               const std::vector<const KeyType*>& slots, std::uint64_t start, std::uint64_t pairs,
                               std::string* what);
// The floor of the key-map kinds that compound keys take (-1: none).
void SetKeyMapFloor(StubSystemProperty& settings, int floor);

// What the cases reached: the key-map kinds of the compound keys and the
// number of joins of more than one level.
struct Reached {
  std::set<int> kinds;
  int levels = 0;
  int keyed = 0;  // joins read by fact key
};

// Reads result every way (cell by cell, block reads of 64 rows and whole,
// by fact key, through a view, through TOP, as values through Fetch) and
// compares each with expected; reached records what the result took.
void CheckResult(const engine::Context& ctx, const RelationPtr& result, const Expected& expected, Reached* reached);
// The join of the sides with the given fast paths, checked as above.
RelationPtr CheckJoin(const engine::Context& ctx, const Side& fact, const std::vector<Side>& dimensions,
                      const JoinParams& params, std::uint64_t min_grain, const Expected& expected, Reached* reached,
                      const engine::join::FastPaths& paths = {});

}  // namespace tv_test::star_join_model
