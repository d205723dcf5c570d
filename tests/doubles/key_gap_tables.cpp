/*
 * Builds a ten-column table in several dictionary layouts, deals it out over in-process data nodes
 * and runs plans on it. Cell computes each value from the row number alone, so the layouts hold
 * the same data and their answers can be compared. For the layouts other than the dense one,
 * BuildTable mixes in dictionary entries that no row uses and then passes the table through its
 * persistent streams, where the keys can also be spread apart. MakeEnvironment sets up the nodes,
 * RegisterOnEveryNode adds relations derived from the table, and Run returns a plan's result as
 * text lines. The short functions at the end build plan nodes and expressions.
 */
#include "tests/doubles/key_gap_tables.h"

#include <stdexcept>

#include "engine/base/memory_stream.h"
#include "engine/dist/result_access.h"
#include "engine/exec/bulk_insert.h"
#include "engine/exec/fetch_result.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/paged_array.h"
#include "host/in_process_data_node.h"

namespace tv_test::key_gaps {

using namespace qor::zo::engine;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::MemoryStream;
using qor::zo::Stream;
using qor::zo::Time;
using qor::zo::Timestamp;
using String = qor::basic_string<char>;

namespace {

// Value type codes by column: 0 text, 1 int64, 2 double, 3 decimal, 4 date, 5 time, 6 timestamp, 7
// interval. The order must agree with kNames and with the cases of Cell, which switches on the
// column and not on the type.
constexpr std::int32_t kTypes[kColumns] = {1, 1, 1, 2, 0, 3, 4, 5, 6, 7};
constexpr const char* kNames[kColumns] = {"id", "i", "i2", "d", "s", "dec", "dt", "tm", "ts", "iv"};
// Unused values merged before the bulk insert, and after it.
constexpr int kUnusedBefore = 300;
// The second merge goes on at k = 300 where the first stopped, so the two use different k.
constexpr int kUnusedAfter = 100;

// Chosen for comparisons and pattern matching: shared prefixes, upper and lower case, and the
// characters % and _ as plain text.
const char* const kWords[] = {"zz",
                              "",
                              "a",
                              "b",
                              "ab",
                              "abc",
                              "x_y",
                              "%",
                              "Zeta",
                              "hello world",
                              "a longer text of more than sixteen bytes",
                              "_",
                              "b%",
                              "zz top",
                              "q"};
constexpr int kNumWords = sizeof kWords / sizeof kWords[0];

Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}

Object Double(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}

Object Text(const std::string& s) {
  Object o;
  o.SetString(String(s.data(), s.size()));
  return o;
}

Object DecimalOf(const std::string& text) {
  Object o;
  o.SetDecimal(Decimal(text.c_str()));
  return o;
}

Object DateOf(int y, int m, int d) {
  Object o;
  o.SetDate(Date(y, m, d));
  return o;
}

Object TimeOf(int h, int m, int s) {
  Object o;
  o.SetTime(Time(h, m, s, 0));
  return o;
}

Object TimestampOf(int y, int mo, int d, int h, int mi, int s) {
  Object o;
  o.SetTimestamp(Timestamp(y, mo, d, h, mi, s, 0));
  return o;
}

Object IntervalOf(int days, int hours, int sign) {
  Object o;
  o.SetInterval(Interval(days, hours, 0, 0, 0, sign));
  return o;
}

std::string DecimalText(int quarters) {
  // quarters / 4 with two decimals.
  const int sign = quarters < 0 ? -1 : 1;
  // The sign is taken off first so that division and remainder work on a non-negative number, and
  // so that it survives a whole part of 0: -3 gives "-0.75", and -10 gives "-2.50".
  const int q = quarters * sign;
  const int whole = q / 4;
  static const char* const kFractions[] = {"00", "25", "50", "75"};
  return std::string(sign < 0 ? "-" : "") + std::to_string(whole) + "." + kFractions[q % 4];
}

qor::vector<Object> RowOf(int r) {
  qor::vector<Object> row;
  for (std::uint16_t c = 0; c < kColumns; ++c) row.push_back(Cell(r, c));
  return row;
}

// Merges count unused values of every column, from the k-th on, into the
// table's dictionaries without adding rows.
void MergeUnused(NormalRelation& table, const Definition& definition, int first, int count) {
  // A scratch relation turns the values into dictionary entries through plain inserts; just its
  // dictionaries are merged, and its rows go away with it.
  NormalRelation values(definition);
  for (int k = first; k < first + count; ++k) {
    qor::vector<Object> row;
    for (std::uint16_t c = 0; c < kColumns; ++c) row.push_back(UnusedValue(c, k));
    values.Insert(row);
  }
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    table.MergeDictionary(c, *values.GetColumn(c)->GetDictionary(), nullptr, nullptr);
  }
}

// The far-pages layout's factor of every key.
constexpr std::uint64_t kSpread = 64;

std::uint64_t ReadU64(Stream& s) { return qor::zo::serialization::Load<std::uint64_t>(&s); }

// A persistent node-id stream with every node id times kSpread, four bytes
// wide.
std::shared_ptr<Stream> SpreadNodeIds(Stream& in) {
  namespace serialization = qor::zo::serialization;
  auto out = std::make_shared<MemoryStream>();
  in.seek(0);
  // The stream is a run of blocks, each with its first row, a row count, the id width in bytes and
  // then the ids. The first row and the count are copied as they are; width and ids change.
  while (in.tell() < in.size()) {
    serialization::Save(ReadU64(in), out.get());  // first row
    const std::uint64_t count = ReadU64(in);
    const auto width = serialization::Load<std::uint32_t>(&in);
    serialization::Save(count, out.get());
    serialization::Save(std::uint32_t{4}, out.get());
    for (std::uint64_t r = 0; r < count; ++r) {
      // Cleared for every id because only width bytes are read into it; the rest must be zero.
      // This relies on little-endian order and a width of at most 8.
      std::uint64_t id = 0;
      serialization::detail::ReadExact(&in, &id, width);
      // The product has to fit in 32 bits, so ids must stay below 2^26. Id 5 becomes 320, the same
      // change SpreadKeys makes to key 5; with unequal factors the rows would point at the wrong
      // entries or at none.
      serialization::Save(static_cast<std::uint32_t>(id * kSpread), out.get());
    }
  }
  return out;
}

// A persistent dictionary stream of value type with every key (and the
// largest) times kSpread.
std::shared_ptr<Stream> SpreadKeys(Stream& in, std::int32_t type) {
  namespace serialization = qor::zo::serialization;
  auto out = std::make_shared<MemoryStream>();
  in.seek(0);
  // The stream holds the entry count and the largest key, then each entry as its value followed by
  // its key. Values are copied byte for byte.
  const std::uint64_t count = ReadU64(in);
  serialization::Save(count, out.get());
  serialization::Save(ReadU64(in) * kSpread, out.get());
  std::string value;
  for (std::uint64_t e = 0; e < count; ++e) {
    // Saved sizes by type: 28 bytes for a decimal, 4 for a date, 8 for the other fixed-size types.
    // Text carries its own length in front, which is read and copied below. A wrong size here
    // would shift every later read.
    std::uint64_t bytes = type == 3 ? 28 : type == 4 ? 4 : 8;
    if (type == 0) {
      bytes = ReadU64(in);
      serialization::Save(bytes, out.get());
    }
    value.resize(static_cast<std::size_t>(bytes));
    serialization::detail::ReadExact(&in, value.data(), value.size());
    serialization::detail::WriteChecked(out.get(), value.data(), value.size());
    serialization::Save(ReadU64(in) * kSpread, out.get());
  }
  return out;
}

}  // namespace

std::int32_t ColumnType(std::uint16_t c) { return kTypes[c]; }

Definition TableDefinition(const char* name) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < kColumns; ++c) {
    const bool decimal = kTypes[c] == 3;
    // Only the decimal column has a precision and scale, 12 and 2, enough for the two decimals
    // that DecimalText writes.
    columns.emplace_back(String(kNames[c]), String(kNames[c]), kTypes[c], decimal ? 12 : 0, decimal ? 2 : -1, c == 0,
                         false, String(), String(), String(name));
  }
  return Definition(String(name), String(name), std::move(columns));
}

// Multipliers that share no factor with their modulus make neighbouring rows jump about in the
// value range and then repeat, which gives unordered data with duplicates. Apart from id, each
// column has nulls at a prime period of its own, so the null rows of two columns seldom coincide.
Object Cell(int r, std::uint16_t c) {
  switch (c) {
    case 0: return Int(r);
    // Runs from -10 to 26: row 1 gives -3, and row 5 is null.
    case 1: return r % 11 == 5 ? Object() : Int((r * 7) % 37 - 10);
    case 2: return r % 13 == 3 ? Object() : Int((r * 5) % 23 - 4);
    // Steps of a half from -3.0 to 11.0, which a double holds exactly.
    case 3: return r % 17 == 2 ? Object() : Double(((r * 3) % 29) * 0.5 - 3.0);
    case 4: return r % 19 == 7 ? Object() : Text(kWords[(r * 11) % kNumWords]);
    // Multiples of 1.25 from -18.75 to 18.75; row 1 gives (13 - 15) * 5 = -10 quarters, which is
    // -2.50.
    case 5: return r % 7 == 6 ? Object() : DecimalOf(DecimalText(((r * 13) % 31 - 15) * 5));
    case 6:
      // The null test comes first and wins where both match: row 287 is 7 * 41 but also leaves 11
      // modulo 23, so it is null.
      if (r % 23 == 11) return Object();
      // A year before 1 among dates from 2000 to 2004, so that negative years are compared and
      // printed too.
      if (r % 41 == 0) return DateOf(-44, 3, 4);
      return DateOf(2000 + r % 5, 1 + r % 12, 1 + r % 2);
    case 7: return r % 29 == 13 ? Object() : TimeOf(r % 24, (r % 4) * 15, 0);
    // Days stop at 28, which keeps the date valid in every month.
    case 8: return r % 31 == 17 ? Object() : TimestampOf(2020, 1 + r % 12, 1 + r % 28, r % 24, 0, 0);
    default: return r % 37 == 19 ? Object() : IntervalOf(r % 10, r % 3, r % 4 == 0 ? -1 : 1);
  }
}

// Values must stay clear of those Cell gives the same column: integers lie at 100 and above or
// -101 and below, doubles end in .25 or .75, dates fall before 1990, times have a second of 1, and
// intervals last 100 days or more. The id column shares the integer rule, though its own values
// are row numbers.
Object UnusedValue(std::uint16_t c, int k) {
  switch (kTypes[c]) {
    case 0: return Text("m" + std::to_string(k));
    case 1: return Int(k % 2 == 0 ? 100 + k : -100 - k);
    case 2: return Double(k * 0.5 - 40.25);
    case 3: return DecimalOf(std::to_string(k - 100) + ".001");
    case 4: return DateOf(1900 + k % 90, 1 + k % 12, 15 + (k / 90) % 10);
    case 5: return TimeOf(k % 24, 7 + k % 50, 1);
    case 6: return TimestampOf(2030 + k % 50, 1 + k % 12, 1 + k % 28, 1, 2, 3);
    default: return IntervalOf(100 + k, 0, 1);
  }
}

void SetCell(FetchResult& result, std::uint64_t row, std::uint16_t c, const Object& v) {
  // A null is stored by leaving the cell as ResizeRows made it.
  if (v.IsNull()) return;
  switch (kTypes[c]) {
    case 0: result.Set(row, c, v.GetString()); break;
    case 1: result.Set(row, c, v.GetInt64()); break;
    case 2: result.Set(row, c, v.GetDouble()); break;
    case 3: result.Set(row, c, v.GetDecimal()); break;
    case 4: result.Set(row, c, v.GetDate()); break;
    case 5: result.Set(row, c, v.GetTime()); break;
    case 6: result.Set(row, c, v.GetTimestamp()); break;
    default: result.Set(row, c, v.GetInterval()); break;
  }
}

std::shared_ptr<NormalRelation> BuildTable(const Context& ctx, const Definition& definition,
                                           const std::vector<int>& rows, Layout layout) {
  auto table = std::make_shared<NormalRelation>(definition);
  // The dense layout is finished here: no unused entries, no bulk insert and no reload.
  if (layout == Layout::kDense) {
    for (const int r : rows) table->Insert(RowOf(r));
    return table;
  }
  MergeUnused(*table, definition, 0, kUnusedBefore);
  // The first half goes in as one bulk insert and the rest row by row, with a merge before each,
  // so both ways of writing meet dictionaries that already hold unused entries. Of 7 rows, 3 are
  // bulk-inserted and 4 inserted singly.
  const std::size_t half = rows.size() / 2;
  FetchResult first(kColumns, kTypes);
  first.ResizeRows(half);
  for (std::size_t i = 0; i < half; ++i) {
    for (std::uint16_t c = 0; c < kColumns; ++c) SetCell(first, i, c, Cell(rows[i], c));
  }
  BulkInsert(ctx, first, table.get());
  MergeUnused(*table, definition, kUnusedBefore, kUnusedAfter);
  for (std::size_t i = half; i < rows.size(); ++i) table->Insert(RowOf(rows[i]));
  return RebuildFromPersistentStreams(*table, layout == Layout::kFarPages);
}

std::shared_ptr<NormalRelation> RebuildFromPersistentStreams(const NormalRelation& table, bool pages_apart) {
  const std::uint16_t n = table.GetNumColumns();
  qor::vector<std::shared_ptr<Stream>> metadata, node_ids, dictionaries;
  for (std::uint16_t c = 0; c < n; ++c) {
    metadata.push_back(std::make_shared<MemoryStream>());
    node_ids.push_back(std::make_shared<MemoryStream>());
    dictionaries.push_back(std::make_shared<MemoryStream>());
  }
  // Writes each column to three streams in memory, which the loop below reads back into new
  // columns; the source table is const and is not altered.
  table.PersistentSave(metadata, node_ids, dictionaries, nullptr);
  if (pages_apart) {
    // Ids and keys of a column have to be spread together, since the ids in the rows refer to
    // entries by key.
    for (std::uint16_t c = 0; c < n; ++c) {
      node_ids[c] = SpreadNodeIds(*node_ids[c]);
      dictionaries[c] = SpreadKeys(*dictionaries[c], table.GetDataType(c));
    }
    // This setting belongs to no particular table, so it must be back at 0 however the load ends;
    // the catch block does that when a load throws.
    qor::zo::SetDenseReachForTesting(1);
  }
  NormalRelation::Columns columns;
  try {
    for (std::uint16_t c = 0; c < n; ++c) {
      // Saving left the position behind the written data; loading has to start at the front.
      metadata[c]->seek(0);
      auto column = std::make_shared<Column>(Column::PersistentLoad(metadata[c], node_ids[c], nullptr));
      // The column owns the dictionary it fills with the saved entries.
      Dictionary::Base::LoadStream{}(*column->GetDictionary()->Get(), dictionaries[c].get());
      columns.push_back(std::move(column));
    }
  } catch (...) {
    qor::zo::SetDenseReachForTesting(0);
    throw;
  }
  qor::zo::SetDenseReachForTesting(0);
  return std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr);
}

// Connections go before the nodes they lead to, and the database is dropped last. Without a
// database, as when its creation threw, there is nothing to drop.
Environment::~Environment() {
  connections.clear();
  nodes.clear();
  if (db) Database::DropDatabase(name);
}

std::unique_ptr<Environment> MakeEnvironment(const std::string& name, std::size_t node_count, Layout layout) {
  auto env = std::make_unique<Environment>();
  // Set before the database is created, because the destructor drops it by this name if a later
  // step throws.
  env->name = name;
  env->layout = layout;
  env->db = Database::CreateDatabaseIfNotExists(name, "", 0);
  env->nodes = tv::host::MakeDataNodes(node_count, name);
  env->connections = tv::host::Connect(env->nodes);
  const Context ctx;
  const Definition definition = TableDefinition();
  // The table under one id on the coordinator (without rows) and on every
  // data node.
  env->table = env->db->RegisterRelation(definition, std::make_shared<NormalRelation>(definition));
  for (std::size_t i = 0; i < node_count; ++i) {
    std::vector<int> rows;
    // Rows are dealt in turn: with 3 nodes, node 1 holds rows 1, 4, 7 and so on. The shares do not
    // overlap and together cover 0 to kRows - 1.
    for (int r = static_cast<int>(i); r < kRows; r += static_cast<int>(node_count)) rows.push_back(r);
    Database& node_db = *env->nodes[i]->GetDatabase();
    const std::shared_ptr<NormalRelation> share = BuildTable(ctx, definition, rows, layout);
    // Stored under the coordinator's id, so that a plan naming this id finds the local share on
    // each node.
    node_db.SetRelation(env->table, definition, share);
  }
  return env;
}

std::uint32_t RegisterOnEveryNode(
    Environment& env, const Definition& definition,
    const std::function<std::shared_ptr<Relation>(const std::shared_ptr<const Relation>& table)>& make) {
  // make runs once for the coordinator, whose table has no rows, and once for each node's share,
  // so it must cope with an empty table. The id assigned here is then reused on the nodes.
  const std::uint32_t id = env.db->AddTempRelation(definition, make(env.db->GetConstRelation(env.table)));
  for (const auto& node : env.nodes) {
    Database& node_db = *node->GetDatabase();
    node_db.SetTempRelation(id, definition, make(node_db.GetConstRelation(env.table)));
  }
  return id;
}

// Both ways of fetching yield one line per row: typed reads the cells and formats them here, while
// the other splits the text that FetchString returns. Lines come in the order fetched, without
// sorting.
std::vector<std::string> Run(Environment& env, const PlanTree& plan, const Context& ctx, bool typed) {
  std::uint32_t result = 0;
  std::uint64_t rows = 0;
  const ResultSetHandles handles =
      EvaluatePlan(ctx, env.connections, plan, RetainedIds(), env.db.get(), &result, &rows);
  if (typed) {
    // The count is 2^63 - 1, in effect every row, and adding it to the offset of 0 cannot
    // overflow.
    const FetchResult set = Fetch(ctx, env.db.get(), result, env.connections, handles, 0, ~std::uint64_t{0} >> 1);
    std::vector<std::string> lines;
    const ResultFormat format;
    for (std::uint64_t r = 0; r < set.GetNumRows(); ++r) {
      std::string line;
      for (std::uint16_t c = 0; c < set.GetNumColumns(); ++c) {
        const Object v = set.Get(r, c);
        const String text = v.IsNull() ? String("NULL") : v.ToString(format);
        line += (c == 0 ? "" : ",") + std::string(text.data(), text.size());
      }
      lines.push_back(std::move(line));
    }
    return lines;
  }
  std::uint64_t fetched = 0;
  const String text =
      FetchString(ctx, env.db.get(), result, env.connections, handles, 0, ~std::uint64_t{0} >> 1, 0, &fetched);
  std::vector<std::string> lines;
  std::string all(text.data(), text.size());
  std::size_t start = 0;
  // A line break ends a line and does not open another, so "a\nb\n" and "a\nb" both give two
  // lines.
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Checks the split against the row count reported by the fetch; a line break inside a value, for
  // one, would show up here instead of as a puzzling difference in results.
  if (lines.size() != fetched && !(fetched == 0 && lines.empty())) {
    throw std::runtime_error("fetched " + std::to_string(fetched) + " rows but " + std::to_string(lines.size()) +
                             " lines");
  }
  return lines;
}

std::unique_ptr<PlanNode> Vertex(std::unique_ptr<BaseNode> node, std::unique_ptr<PlanNode> child) {
  PlanNode::Children children;
  // A null child makes a leaf vertex.
  if (child) children.push_back(std::move(child));
  return std::make_unique<PlanNode>(std::move(node), std::move(children));
}

Expression Arg(std::uint16_t id) { return ArgumentExpr(id); }
Expression Lit(Object value) { return LiteralExpr(std::move(value)); }

Expression Op(int code, std::vector<Expression> operands) {
  // The operands are moved one by one because ExpressionList is filled from a std::vector; their
  // order is kept.
  ExpressionList list;
  for (auto& e : operands) list.push_back(std::move(e));
  return CompositeExpr(code, std::move(list));
}

Expression Logical(LogicalOpType type, std::vector<Expression> operands) {
  ExpressionList list;
  for (auto& e : operands) list.push_back(std::move(e));
  return LogicalExpr(type, std::move(list));
}

Object IntValue(std::int64_t value) { return Int(value); }
Object TextValue(const char* value) { return Text(value); }

Definition IntColumns(std::size_t n) {
  ColumnDefinitions list;
  // Type code 1 is int64; n = 2 gives the columns c0 and c1 of a relation g.
  for (std::size_t i = 0; i < n; ++i) list.emplace_back(String(("c" + std::to_string(i)).c_str()), 1, String("g"));
  return Definition(String("g"), String("g"), std::move(list));
}

}  // namespace tv_test::key_gaps
