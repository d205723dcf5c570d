// Counts and int64 sums over a star join folded per fact key
// (AggregateByFactKey) against the general aggregation, over the states the
// relations' contracts allow: facts of the edge table with every row, with
// visible-row bitmaps shorter than the rows (all set, some clear, ending
// mid-word) and as a selection of the table, laid out dense, gapped and
// bulk-loaded; dimensions unique on the fact key whose attributes hold
// values at their types' edges (INT64_MIN and _MAX, +-1e308, NaN, +-inf,
// -0.0) and nulls, with dictionaries holding values no row uses (a few, or
// far more than the rows use, or keys with gaps after a rebuild); Inner,
// Left, Right and Full joins, with and without the join's counts per key,
// and selections over the joins; grouped by a dimension attribute, by the
// dimension's key, by the fact key, or not grouped; through visible-row
// bitmaps shorter than the joins' rows; on 1 and 8 threads.
// Rows, values, nulls, errors and trails must be the general path's, also
// over a canceled context (the engine's error and a host's own), with the
// request canceled while the aggregation writes its analysis-log line or
// from another thread while it runs, and past the group limit. The fast
// path's memory follows the fact keys, not the dictionary of the column it
// groups by.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_by_fact_key.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/join/star_join.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "support/allocator/heap.h"
#include "tests/doubles/edge_tables.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace qor::zo::engine;
namespace edges = tv_test::edges;
namespace jt = tv_test::join_test;
using RelationPtr = std::shared_ptr<const Relation>;
using String = qor::basic_string<char>;

constexpr std::uint32_t kCanceled = 0xA00A4001u;
constexpr std::uint32_t kTooManyRows = 0x80060101u;
constexpr int kFactRows = 400;

agg::FastPaths GeneralPath() {
  agg::FastPaths paths;
  paths.by_fact_key = false;
  return paths;
}

join::FastPaths NoJoinFastPaths() { return {false, false, false, false, false, false}; }

Context ContextOf(std::uint32_t threads, bool logged = false) {
  ContextParam param;
  param.SetNumThreads(threads);
  if (logged) {
    SessionInfo session;
    session.connection_id = "c1";
    param.SetSessionInfo(session);
  }
  return Context(param);
}

Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}

// --- the dimension ----------------------------------------------------------

// Columns of the dimension (after the fact's ten in the join).
enum : std::uint16_t { kK, kA, kY, kX, kS, kD, kDimColumns };

struct DimShape {
  const char* name;
  bool every_key;        // every fact key once (else key 2 lacks a row and 7, 8 meet no fact row)
  int unused = 0;        // values no row holds entered into every attribute's dictionary first
  bool rebuilt = false;  // rebuilt from its persistent streams: keys with gaps
};

Object DimCell(std::uint16_t c, int i, std::int64_t key) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const std::int64_t kInts[] = {kMax, kMin, 0, -1, 1, kMax - 1, kMin + 1, 42};
  static const double kDoubles[] = {1e308, -1e308, std::nan(""), kInf, -kInf, -0.0, 0.0, 2.5};
  static const std::string kLong(300, 'x');
  static const std::string kTexts[] = {"", "a", "\xc3\xa9t\xc3\xa9", kLong + "a", kLong + "b"};
  Object o;
  switch (c) {
    case kK: o.SetInt64(key); break;
    case kA:
      if (i % 3 != 2) o.SetInt64((i % 4) * 10);
      break;
    case kY:
      if (i % 5 != 4) o.SetInt64((i * 37) % 11 - 5 + (i % 2 == 0 ? 1000000000000 : 0));
      break;
    case kX: o.SetInt64(kInts[i % 8]); break;
    case kS:
      if (i % 6 != 5) o.SetString(String(kTexts[i % 5].c_str()));
      break;
    default:
      if (i % 7 != 6) o.SetDouble(kDoubles[i % 8]);
      break;
  }
  return o;
}

Object UnusedDimValue(std::uint16_t c, int k) {
  Object o;
  switch (c) {
    case kK:
    case kA:
    case kY:
    case kX: o.SetInt64(-7000000 - k); break;
    case kS: o.SetString(String(("unused " + std::to_string(k)).c_str())); break;
    default: o.SetDouble(-1e9 - k); break;
  }
  return o;
}

Definition DimDefinition() {
  static const int kTypes[kDimColumns] = {1, 1, 1, 1, 0, 2};
  std::vector<jt::Col> columns;
  for (const int t : kTypes) columns.push_back({t});
  columns[kK].unique = true;
  return jt::Schema("d", columns);
}

// Values no row holds merged into every column's dictionary (the key's too).
void MergeUnused(NormalRelation& table, int first, int count) {
  if (count == 0) return;
  NormalRelation values(DimDefinition());
  for (int k = first; k < first + count; ++k) {
    qor::vector<Object> row;
    for (std::uint16_t c = 0; c < kDimColumns; ++c) row.push_back(UnusedDimValue(c, k));
    values.Insert(row);
  }
  for (std::uint16_t c = 0; c < kDimColumns; ++c) {
    table.MergeDictionary(c, *values.GetColumn(c)->GetDictionary(), nullptr, nullptr);
  }
}

// The fact keys of the edge table's rows [0, kFactRows): 0 to 4 and one per
// 50th row.
std::vector<std::int64_t> FactKeys() {
  std::vector<std::int64_t> keys = {3, 0, 4, 1, 2};
  for (int r = kFactRows - 50; r >= 0; r -= 50) keys.push_back(1000 + r);
  return keys;
}

std::shared_ptr<const NormalRelation> MakeDimension(const DimShape& shape) {
  auto table = std::make_shared<NormalRelation>(DimDefinition());
  std::vector<std::int64_t> keys = FactKeys();
  if (!shape.every_key) {
    keys.erase(std::find(keys.begin(), keys.end(), 2));
    keys.insert(keys.begin() + 2, {7, 8});
  }
  MergeUnused(*table, 0, shape.unused);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == keys.size() / 2) MergeUnused(*table, shape.unused, shape.unused / 10);
    qor::vector<Object> row;
    for (std::uint16_t c = 0; c < kDimColumns; ++c) row.push_back(DimCell(c, static_cast<int>(i), keys[i]));
    table->Insert(row);
  }
  if (shape.rebuilt) return tv_test::key_gaps::RebuildFromPersistentStreams(*table);
  return table;
}

// --- outcomes ----------------------------------------------------------------

// The trail without the names the parallel loops append for each task
// level a failing body ran under (their number depends on the split).
std::string WithoutTaskLevels(std::string text) {
  const std::string level = "@lambda [](const auto &)->auto::operator()";
  for (std::size_t at = text.find(level); at != std::string::npos; at = text.find(level)) text.erase(at, level.size());
  return text;
}

std::string CellText(const Object& o) {
  switch (o.GetIndex()) {
    case 9: return "null";
    case 1: return std::to_string(o.GetInt64());
    case 2: {
      char text[48];
      std::snprintf(text, sizeof text, "%.17g/%016llx", o.GetDouble(),
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(o.GetDouble())));
      return text;
    }
    case 0: return "'" + std::string(o.GetString().c_str()) + "'";
    default: return "type " + std::to_string(o.GetIndex());
  }
}

struct Outcome {
  bool raised = false;
  std::uint32_t code = 0;
  std::string text;               // message and trail, task levels aside
  std::vector<std::string> rows;  // sorted
  bool operator==(const Outcome& o) const {
    return raised == o.raised && code == o.code && text == o.text && rows == o.rows;
  }
};

std::string Show(const Outcome& o) {
  if (o.raised) return "error " + o.text;
  std::string s = std::to_string(o.rows.size()) + " rows:";
  for (const std::string& r : o.rows) s += " [" + r + "]";
  return s;
}

std::vector<std::string> RowsOf(const Relation& result) {
  std::vector<std::string> rows;
  const qor::allocator<void> alloc;
  for (std::uint64_t r = 0; r < result.GetNumAllocatedRows(); ++r) {
    std::string row;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
      row += (c == 0 ? "" : ", ") + CellText(GetValue(alloc, result, c, r));
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One list of aggregates over the joined relation's columns, with the
// group-by column (if any).
struct List {
  const char* name;
  std::optional<std::uint16_t> by;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> aggs;  // (type, kind) ...
  std::vector<std::uint16_t> columns;                       // ... over these columns
};

AggregationParams ParamsOf(const Relation& relation, const List& list) {
  AggregationParams params;
  for (std::size_t i = 0; i < list.aggs.size(); ++i) {
    params.emplace_back(list.columns[i], list.aggs[i].first, list.aggs[i].second,
                        relation.GetDataType(list.columns[i]));
  }
  return params;
}

qor::vector<std::uint16_t> GroupByOf(const List& list) {
  qor::vector<std::uint16_t> by;
  if (list.by) by.push_back(*list.by);
  return by;
}

Outcome RunList(const Context& ctx, const Relation& relation, const List& list, const agg::FastPaths& paths) {
  Outcome out;
  std::vector<std::string> rows;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    const auto result =
        agg::AggregationWithGrain(ctx, relation, GroupByOf(list), ParamsOf(relation, list), 0, 64, 64, paths);
    rows = RowsOf(*result);
  });
  out.raised = caught.raised;
  out.code = static_cast<std::uint32_t>(caught.code);
  out.text = WithoutTaskLevels(caught.text);
  if (!out.raised) out.rows = std::move(rows);
  return out;
}

// Whether the fact-key path serves the list over the relation (it is
// called as the aggregation calls it, its analysis-log entry aside).
bool Served(const Relation& relation, const List& list) {
  qor::vector<std::uint16_t> by = GroupByOf(list);
  AggregationParams params = ParamsOf(relation, list);
  const std::uint16_t rewritten = agg::RewriteParams(0, relation, by, params);
  bool logged = false;
  return agg::AggregateByFactKey(ContextOf(1), relation, by, params, 0, rewritten, &logged) != nullptr;
}

constexpr std::uint8_t kCount = agg_type::kCount;
constexpr std::uint8_t kSum = agg_type::kSum;
constexpr std::uint8_t kEvery = agg_kind::kEveryRow;
constexpr std::uint8_t kPlain = agg_kind::kPlain;

// Columns of the join: the edge table's ten (id 0, g 1 the fact key, ...),
// then the dimension's.
std::uint16_t Dim(std::uint16_t c) { return static_cast<std::uint16_t>(static_cast<int>(edges::kColumns) + c); }

const std::vector<List>& Lists() {
  static const std::vector<List> lists = {
      {"count(*), sum(y), count(a) by a",
       Dim(kA),
       {{kCount, kEvery}, {kSum, kPlain}, {kCount, kPlain}},
       {Dim(kY), Dim(kY), Dim(kA)}},
      {"count(*), sum(x) by s", Dim(kS), {{kCount, kEvery}, {kSum, kPlain}}, {Dim(kX), Dim(kX)}},
      {"count(*), count(s) by d", Dim(kD), {{kCount, kEvery}, {kCount, kPlain}}, {Dim(kS), Dim(kS)}},
      {"sum(y), count(g) by g", edges::kG, {{kSum, kPlain}, {kCount, kPlain}}, {Dim(kY), edges::kG}},
      {"count(*), sum(k) by k", Dim(kK), {{kCount, kEvery}, {kSum, kPlain}}, {Dim(kK), Dim(kK)}},
      {"count(*), sum(y)", std::nullopt, {{kCount, kEvery}, {kSum, kPlain}}, {Dim(kY), Dim(kY)}},
      {"count(*), count(s) by x", Dim(kX), {{kCount, kEvery}, {kCount, kPlain}}, {Dim(kS), Dim(kS)}},
  };
  return lists;
}

// A selection over a join: the fact rows whose id is below 300, or odd.
RelationPtr SelectionOver(const Context& ctx, const RelationPtr& joined) {
  ExpressionList less;
  less.push_back(ArgumentExpr(0));
  less.push_back(LiteralExpr(Int(300)));
  ExpressionList mod;
  mod.push_back(ArgumentExpr(0));
  mod.push_back(LiteralExpr(Int(2)));
  ExpressionList odd;
  odd.push_back(CompositeExpr(6, std::move(mod)));
  odd.push_back(LiteralExpr(Int(1)));
  ExpressionList either;
  either.push_back(CompositeExpr(13, std::move(less)));
  either.push_back(CompositeExpr(7, std::move(odd)));
  return Selection(ctx, joined, {}, LogicalExpr(LogicalOpType::Or, std::move(either)), {edges::kId});
}

// The join seen through a visible-row bitmap that ends 37 rows before its
// last row and hides every fifth row besides those the join hides.
RelationPtr ShortBitmapOver(const RelationPtr& relation) {
  const auto& joined = static_cast<const JoinedRelation&>(*relation);
  const ResultBitmap shown = joined.GetResultBitmap();
  const std::uint64_t size = joined.GetNumAllocatedRows() - 37;
  auto bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(size, false);
  for (std::uint64_t r = 0; r < size; ++r) {
    if (r % 5 != 2 && (!shown || (r < shown->size() && shown->test(r)))) bitmap->set(r);
  }
  return std::make_shared<JoinedRelation>(joined, std::move(bitmap));
}

struct Joined {
  std::string name;
  RelationPtr relation;
  bool dense;  // the fact laid out dense (its keys few enough to be served)
  std::uint8_t type;
};

// Every join of the fact states and dimension shapes: over a dense fact
// every join type with the join's counts per key where it counts them,
// Inner and Left without the join's fast paths, and selections over the
// Inner and Left joins and the same joins through a visible-row bitmap
// shorter than their rows; over the other layouts Inner and Left, and the
// same selection over each.
std::vector<Joined> MakeJoins(const Context& ctx) {
  const DimShape shapes[] = {{"dimension missing a key, with keys of no fact row", false, 0, false},
                             {"dimension of every key, 20,000 unused values", true, 20000, false},
                             {"dimension missing a key, rebuilt with key gaps", false, 2000, true}};
  static const char* const kTypes[] = {"inner", "left", "right", "full"};
  std::vector<Joined> joins;
  for (const DimShape& shape : shapes) {
    const RelationPtr dimension = MakeDimension(shape);
    for (const edges::State& state : edges::States()) {
      if (state.visibility == edges::Visibility::kJoined || state.visibility == edges::Visibility::kFullJoin) continue;
      const bool dense = state.layout == edges::Layout::kDense;
      const RelationPtr fact = edges::Build(ctx, state, kFactRows).relation;
      for (std::uint8_t type = 0; type < (dense ? 4 : 2); ++type) {
        for (const bool counted : {true, false}) {
          if (!counted && (!dense || type >= 2)) continue;
          // The join's counts per key ride on its word passes.
          const join::FastPaths join_paths = counted ? join::FastPaths{} : NoJoinFastPaths();
          const std::string name =
              state.Name() + ", " + shape.name + ", " + kTypes[type] + (counted ? "" : ", no join fast path");
          const RelationPtr joined = join::JoinWithGrain(ContextOf(2), fact, {dimension},
                                                         {jt::Param(type, {{edges::kG, kK}})}, 64, join_paths);
          joins.push_back({name, joined, dense, type});
          if (counted && type < 2) {
            joins.push_back({name + ", selected", SelectionOver(ctx, joined), dense, type});
            if (dense) joins.push_back({name + ", a short bitmap", ShortBitmapOver(joined), dense, type});
          }
        }
      }
    }
  }
  return joins;
}

// The joins, built once for the tests of this file.
const std::vector<Joined>& Joins() {
  static const std::vector<Joined> joins = MakeJoins(ContextOf(1));
  return joins;
}

class FactKeyDifferential : public ::testing::Test {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

// Every list over every join gives the general path's rows or error and
// trail: on 1 thread, and two of the lists over the dense facts on 8 as
// well.
TEST_F(FactKeyDifferential, EveryStateGivesTheGeneralPathsAnswer) {
  std::uint64_t runs = 0, served = 0, errors = 0, joins = 0;
  std::vector<std::uint64_t> served_per_list(Lists().size(), 0);
  // Lists served per join type, and with the rows per key the join counted.
  std::uint64_t served_per_type[4] = {}, served_counted = 0;
  for (const Joined& j : Joins()) {
    ++joins;
    const bool counted = j.relation->GetKind() == Relation::kJoined &&
                         static_cast<const JoinedRelation&>(*j.relation).ShownRowsPerKeyOf(1) != nullptr;
    for (std::size_t l = 0; l < Lists().size(); ++l) {
      // The other layouts' fact keys hold too many unused values to be
      // served: one list shows that they are left to the general path.
      if (!j.dense && l != 0) continue;
      const List& list = Lists()[l];
      const bool serves = Served(*j.relation, list);
      served += serves ? 1 : 0;
      served_per_list[l] += serves ? 1 : 0;
      served_per_type[j.type] += serves ? 1 : 0;
      served_counted += serves && counted ? 1 : 0;
      for (const std::uint32_t threads : {1u, 8u}) {
        if (threads > 1 && (!j.dense || (l != 0 && l != 3))) continue;
        const Outcome general = RunList(ContextOf(threads), *j.relation, list, GeneralPath());
        const Outcome fast = RunList(ContextOf(threads), *j.relation, list, agg::FastPaths{});
        ++runs;
        errors += general.raised ? 1 : 0;
        EXPECT_TRUE(fast == general) << j.name << ", " << list.name << ", threads " << threads << ":\n fast    "
                                     << Show(fast) << "\n general " << Show(general);
      }
    }
  }
  std::printf("%llu joins, %llu runs of both paths, %llu lists served by fact key, %llu errors\n",
              static_cast<unsigned long long>(joins), static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(served), static_cast<unsigned long long>(errors));
  std::printf("  served over inner %llu, left %llu, right %llu, full %llu joins; %llu with the join's counts per key\n",
              static_cast<unsigned long long>(served_per_type[0]), static_cast<unsigned long long>(served_per_type[1]),
              static_cast<unsigned long long>(served_per_type[2]), static_cast<unsigned long long>(served_per_type[3]),
              static_cast<unsigned long long>(served_counted));
  EXPECT_GT(served_counted, 0u);
  EXPECT_LT(served_counted, served);
  // Each list but the sum of values at the edges of int64 (which no order
  // of additions is known to keep in range) is served somewhere.
  for (std::size_t l = 0; l < Lists().size(); ++l) {
    std::printf("  served %llu: %s\n", static_cast<unsigned long long>(served_per_list[l]), Lists()[l].name);
    if (l != 1) {
      EXPECT_GT(served_per_list[l], 0u) << Lists()[l].name;
    }
  }
}

// The analysis-log lines an aggregation writes, and its outcome, with the
// request canceled (host_code: the host's own error, 0 the engine's) before
// it starts, or while the log writes its line, or past the group limit.
struct Logged {
  Outcome outcome;
  std::vector<std::string> lines;
};
enum class Cancel { kNone, kBefore, kAtTheLogLine };

Logged RunLogged(tv_test::RecordingLogService& log, std::uint32_t threads, const Relation& relation, const List& list,
                 const agg::FastPaths& paths, Cancel cancel, std::uint32_t host_code) {
  Context ctx = ContextOf(threads, true);
  const std::string_view message = host_code == 0 ? std::string_view() : std::string_view("stopped by the host");
  if (cancel == Cancel::kBefore) tv::host::Cancel(ctx, host_code, message);
  log.calls.clear();
  if (cancel == Cancel::kAtTheLogLine) log.fail = [&] { tv::host::Cancel(ctx, host_code, message); };
  Logged logged;
  logged.outcome = RunList(ctx, relation, list, paths);
  log.fail = nullptr;
  for (const auto& call : log.calls) {
    if (call.operation == "LogDatabaseEvent" && call.texts.size() == 3) logged.lines.push_back(call.texts[2]);
  }
  return logged;
}

// Over every third join of a dense fact, one served list in turn gives the
// general path's outcome and analysis-log lines when the request is
// canceled before it starts or while the aggregation writes its log line
// (the engine's cancel and a host's own error), and past the group limit;
// and the same lines when it answers.
TEST_F(FactKeyDifferential, CancelsAndTheGroupLimitGiveTheGeneralPathsErrorAndLog) {
  tv_test::RecordingLogService log;
  tv_test::RecordingLogService::Installed installed_log(&log);
  std::uint64_t runs = 0, served = 0, turn = 0;
  for (std::size_t i = 0; i < Joins().size(); i += 3) {
    const Joined& j = Joins()[i];
    if (!j.dense) continue;
    for (std::size_t l = 0; l < Lists().size(); ++l) {
      const List& list = Lists()[(l + turn) % Lists().size()];
      if (!Served(*j.relation, list)) continue;
      ++turn;
      ++served;
      for (const std::uint32_t threads : {1u, 8u}) {
        for (const Cancel cancel : {Cancel::kNone, Cancel::kBefore, Cancel::kAtTheLogLine}) {
          for (const std::uint32_t host_code : {0u, 0x1234u}) {
            if (cancel == Cancel::kNone && host_code != 0) continue;
            for (const char* limit : {"", "2"}) {
              if (*limit != '\0' && (cancel != Cancel::kNone || !list.by)) continue;
              settings_.Set("In-MemoryMaxAggRows", limit);
              const std::string where = j.name + ", " + list.name + ", threads " + std::to_string(threads) +
                                        ", cancel " + std::to_string(static_cast<int>(cancel)) + ", host code " +
                                        std::to_string(host_code) + ", limit " + limit;
              const Logged general = RunLogged(log, threads, *j.relation, list, GeneralPath(), cancel, host_code);
              const Logged fast = RunLogged(log, threads, *j.relation, list, agg::FastPaths{}, cancel, host_code);
              ++runs;
              if (cancel != Cancel::kNone) {
                EXPECT_TRUE(general.outcome.raised) << where;
                if (host_code == 0) {
                  EXPECT_EQ(general.outcome.code, kCanceled) << where;
                }
              }
              EXPECT_TRUE(fast.outcome == general.outcome)
                  << where << ":\n fast    " << Show(fast.outcome) << "\n general " << Show(general.outcome);
              EXPECT_EQ(fast.lines, general.lines) << where;
              EXPECT_EQ(fast.lines.size(), 1u) << where;
            }
          }
        }
      }
      break;
    }
  }
  settings_.Set("In-MemoryMaxAggRows", "");
  std::printf("%llu lists served, %llu runs of both paths\n", static_cast<unsigned long long>(served),
              static_cast<unsigned long long>(runs));
  EXPECT_GT(served, 0u);
}

// A cancel from another thread while the aggregation runs, after a delay
// swept over the run's length: each run answers as the general path does,
// or raises the general path's cancel error and trail (the one it raises
// when the request is canceled before it starts), on 1 and 8 threads, over
// a fact large enough for several chunks of rows per worker.
TEST_F(FactKeyDifferential, ACancelWhileItRunsGivesTheAnswerOrTheGeneralPathsError) {
  const Context ctx = ContextOf(1);
  const RelationPtr fact =
      edges::Build(ctx, {edges::Layout::kDense, edges::Visibility::kShortSomeClear}, 60000).relation;
  const RelationPtr dimension = MakeDimension({"", false, 0, false});
  std::uint64_t answered = 0, canceled = 0;
  for (const bool counted : {true, false}) {
    const RelationPtr joined =
        join::JoinWithGrain(ContextOf(8), fact, {dimension}, {jt::Param(kInnerJoin, {{edges::kG, kK}})}, 64,
                            counted ? join::FastPaths{} : NoJoinFastPaths());
    const List& list = Lists()[0];
    ASSERT_TRUE(Served(*joined, list));
    for (const std::uint32_t threads : {1u, 8u}) {
      const Outcome answer = RunList(ContextOf(threads), *joined, list, GeneralPath());
      Context before = ContextOf(threads);
      tv::host::Cancel(before);
      const Outcome error = RunList(before, *joined, list, GeneralPath());
      ASSERT_FALSE(answer.raised) << answer.text;
      ASSERT_EQ(error.code, kCanceled);
      const auto start = std::chrono::steady_clock::now();
      RunList(ContextOf(threads), *joined, list, agg::FastPaths{});
      const auto length = std::chrono::steady_clock::now() - start;
      for (int step = 0; step <= 24; ++step) {
        Context run = ContextOf(threads);
        std::thread canceller([&] {
          std::this_thread::sleep_for(length * step / 20);
          tv::host::Cancel(run);
        });
        const Outcome got = RunList(run, *joined, list, agg::FastPaths{});
        canceller.join();
        (got.raised ? canceled : answered) += 1;
        EXPECT_TRUE(got == (got.raised ? error : answer))
            << "counted " << counted << ", threads " << threads << ", step " << step << ": " << Show(got);
      }
    }
  }
  std::printf("%llu runs answered, %llu canceled\n", static_cast<unsigned long long>(answered),
              static_cast<unsigned long long>(canceled));
}

}  // namespace
