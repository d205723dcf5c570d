// The star join's fast paths against its general path (no fast path: one
// pass per dimension, row by row, a result bitmap kept) and against the
// nested-loop model, over the states the relations' contracts allow:
// visible-row bitmaps shorter than the rows (all set, some clear, sparse,
// ending mid-word or at a word's end), every relation kind as fact and as
// dimension (stored, view, expression, joined, selected, selections of a
// table and of a join), dictionaries holding values no row uses (merged
// before and between the rows, and tables rebuilt from their persistent
// streams so that the keys have gaps), values at their types' edges, rows
// whose every key is null, dimensions with duplicate and missing keys, every
// join type, one to three dimensions, 1 and 8 threads. Each fast path runs
// alone and all together; every result is read every way (star_join_model.h),
// its counts per fact key checked, and a selection over it compared with
// the model. Errors (too many duplicates) and a cancellation at every step
// of the analysis log give the general path's error and trail, or the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/join/star_join.h"
#include "engine/storage/joined_relation.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/star_join_model.h"

namespace {

using namespace tv_test::star_join_model;
using engine::join::FastPaths;

constexpr int kCanceled = static_cast<int>(0xA00A4001u);
constexpr int kMaxDuplicates = static_cast<int>(0x80003215u);

// What a join gave: its error, or its rows (sorted).
struct Outcome {
  tv_test::CaughtError error;
  std::vector<Row> rows;
  bool operator==(const Outcome& o) const {
    return error.raised == o.error.raised && error.code == o.error.code && error.text == o.error.text && rows == o.rows;
  }
};

Outcome JoinOutcome(const engine::Context& ctx, const Side& fact, const engine::JoinInputs& inputs,
                    const JoinParams& params, const FastPaths& paths) {
  Outcome outcome;
  RelationPtr result;
  outcome.error =
      tv_test::Catch([&] { result = engine::join::JoinWithGrain(ctx, fact.relation, inputs, params, 64, paths); });
  if (result) outcome.rows = Sorted(RowsByBlock(*result));
  return outcome;
}

// The counts per fact key that the last dimension's pass kept, where it
// kept them, against the visible rows of the result; true when there were.
bool CheckShownRows(const RelationPtr& result, const JoinParams& params) {
  const auto& joined = static_cast<const engine::JoinedRelation&>(*result);
  const qor::vector<std::uint64_t>* shown = joined.ShownRowsPerKeyOf(params.size());
  if (shown == nullptr) return false;
  const std::uint16_t key = params.back().columns[0].left_column;
  std::vector<std::uint64_t> counted(shown->size(), 0);
  for (const std::uint64_t r : VisibleRowIds(joined)) {
    const std::uint64_t k = engine::IsNull(joined, key, r) ? shown->size() - 1 : engine::GetNodeID(joined, key, r);
    if (k < counted.size()) ++counted[k];
  }
  EXPECT_EQ(counted, std::vector<std::uint64_t>(shown->begin(), shown->end()));
  return true;
}

// The selection NOT(fact id < kOutEnd) OR fact id < kOutFirst over the join
// against the model's rows of fact rows outside [kOutFirst, kOutEnd).
void CheckSelectionOver(const engine::Context& ctx, const RelationPtr& result, const Side& fact,
                        const Expected& expected) {
  const RelationPtr selected = WithoutTheOutRows(ctx, result, fact.id);
  const Expected kept = Filtered(expected, [&](std::size_t i) {
    const std::uint64_t f = expected.sources[i][0];
    return f != kNone && (static_cast<std::int64_t>(f) < kOutFirst || static_cast<std::int64_t>(f) >= kOutEnd);
  });
  ASSERT_EQ(Difference(RowsByBlock(*selected), kept.rows), "");
  ASSERT_EQ(Difference(RowsByCell(*selected), kept.rows), "");
}

// The index of the last line after which the join checks for cancellation
// before it returns (the start of a dimension or of a fact step, written on
// the calling thread), or -1.
int LastCheckedStep(const std::vector<std::string>& lines) {
  int last = -1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    for (const char* start : {"state: start dim}", "state: start fact}", "state: start fact(unique)}"}) {
      if (lines[k].find(start) != std::string::npos) last = static_cast<int>(k);
    }
  }
  return last;
}

// Cancels the request while the analysis log writes its k-th line of the
// join, for every k, under both the fast paths and the general path: the
// join raises "canceled." (its trail ending at the join) where a check
// follows the line and gives the right rows otherwise; over the lines both
// paths write alike, both give the same error and trail, or rows.
void CheckCancellation(JoinLog& log, std::uint32_t threads, const Side& fact, const engine::JoinInputs& inputs,
                       const JoinParams& params, const std::vector<Row>& want, int* steps) {
  std::vector<std::vector<std::string>> lines;
  for (const FastPaths& paths : {FastPaths{}, kGeneralPath}) {
    log.Service().calls.clear();
    JoinOutcome(ContextOf(threads), fact, inputs, params, paths);
    lines.push_back(log.Lines());
  }
  std::size_t common = 0;
  while (common < lines[0].size() && common < lines[1].size() && lines[0][common] == lines[1][common]) ++common;
  std::vector<std::vector<Outcome>> outcomes(2);
  for (int p = 0; p < 2; ++p) {
    const FastPaths paths = p == 0 ? FastPaths{} : kGeneralPath;
    const int checked = LastCheckedStep(lines[p]);
    for (std::size_t k = 0; k < lines[p].size(); ++k) {
      SCOPED_TRACE(std::string(p == 0 ? "fast" : "general") + " paths, cancelled at line " + std::to_string(k) + ": " +
                   lines[p][k]);
      engine::Context ctx = ContextOf(threads);
      log.Service().calls.clear();
      log.Service().fail = [&, k] {
        if (log.Service().calls.size() == k) tv::host::Cancel(ctx);
      };
      const Outcome outcome = JoinOutcome(ctx, fact, inputs, params, paths);
      log.Service().fail = nullptr;
      ++*steps;
      if (outcome.error.raised) {
        EXPECT_EQ(outcome.error.code, kCanceled) << outcome.error.text;
        EXPECT_EQ(outcome.error.text.rfind("canceled.@", 0), 0u) << outcome.error.text;
        const std::string end = "@qor::zo::engine::Join";
        EXPECT_TRUE(outcome.error.text.size() >= end.size() &&
                    outcome.error.text.compare(outcome.error.text.size() - end.size(), end.size(), end) == 0)
            << outcome.error.text;
      } else {
        EXPECT_EQ(outcome.rows, want);
      }
      if (static_cast<int>(k) <= checked) {
        EXPECT_TRUE(outcome.error.raised) << "the cancellation was not seen";
      }
      outcomes[p].push_back(outcome);
    }
  }
  for (std::size_t k = 0; k < common; ++k) {
    EXPECT_TRUE(outcomes[0][k] == outcomes[1][k]) << "line " << k << " " << lines[0][k] << ": "
                                                  << outcomes[0][k].error.text << " / " << outcomes[1][k].error.text;
  }
}

// The visible rows of a side: a pattern up to a length, which may stop
// short of the rows, mid-word or at a word's end.
std::vector<bool> Visible(std::uint64_t length, int pattern) {
  std::vector<bool> visible;
  for (std::uint64_t r = 0; r < length; ++r) {
    switch (pattern) {
      case 0: visible.push_back(true); break;
      case 1: visible.push_back(r % 3 != 1); break;
      case 2: visible.push_back(r % 70 == 3); break;
      default: visible.push_back(r % 4 != 2); break;
    }
  }
  return visible;
}

// Values of type no row of a side holds: a few of no domain, and for a
// dimension those of every domain of the type too, some equal to fact
// values. (A fact dictionary holding two values that one dimension value
// equals, such as the doubles 0.3 and 0.1 + 0.2 against the decimal 0.3,
// matches that value with the first of them only; the fact side therefore
// gets no such values.)
std::vector<Object> UnusedValues(const std::vector<KeyType>& key_types, int type, bool dimension) {
  std::vector<Object> values;
  for (const KeyType& t : key_types) {
    if (!dimension) break;
    if (t.fact_type == type) values.insert(values.end(), t.fact.begin(), t.fact.end());
    if (t.dimension_type == type) values.insert(values.end(), t.dimension.begin(), t.dimension.end());
  }
  for (int k = 0; k < 6; ++k) values.push_back(UnusedValue(type, k));
  return values;
}

struct Tally {
  int cases = 0;
  int joins = 0;
  int errors = 0;
  int shown = 0;
  int steps = 0;
};

TEST(StarJoinPaths, EveryFastPathGivesTheGeneralPathsRowsErrorsAndTrails) {
  JoinLog log;
  const std::vector<KeyType> key_types = KeyTypes(true);
  const engine::Context context;
  const std::vector<PathConfig> configs = PathConfigs();
  Generator g(20250217);
  constexpr int kCases = 64;
  Reached reached;
  Tally tally;
  for (int c = 0; c < kCases; ++c) {
    std::vector<const KeyType*> slots;
    const bool one_type = g.Below(3) == 0;
    for (int s = 0; s < 4; ++s) slots.push_back(&key_types[one_type && s > 0 ? 0 : g.Below(key_types.size())]);
    const std::size_t dims = 1 + g.Below(3);
    const std::uint64_t fact_pattern = g.Below(8);
    const bool unique = fact_pattern >= 6 || g.Below(3) == 0;
    const std::uint32_t threads = g.Below(2) == 0 ? 1 : 8;
    const Kind fact_kind = kKinds[g.Below(7)];
    const bool gaps = g.Below(2) == 0;
    const bool rebuilt = g.Below(4) == 0;
    const bool limited = !unique && g.Below(5) == 0;
    // The key-map kind of compound keys follows this floor (-1: none).
    const int floor = static_cast<int>(g.Below(8)) - 1;
    SetKeyMapFloor(log.settings, floor);
    if (limited) {
      log.settings.values["NotUniqueJoinMaxRS"] = "1";
    } else {
      log.settings.values.erase("NotUniqueJoinMaxRS");
    }
    std::string what = "case " + std::to_string(c) + ": fact " + KindName(fact_kind) + ", threads " +
                       std::to_string(threads) + ", floor " + std::to_string(floor) + ", visible " +
                       std::to_string(fact_pattern) + (gaps ? ", unused values" : "") + (rebuilt ? ", rebuilt" : "") +
                       (limited ? ", limit 1" : "");
    // The fact: 600 rows of key cells from the slots' domains, some null,
    // and rows whose every key is null.
    const std::uint64_t fact_rows = 600;
    const bool fact_nulls = g.Below(3) != 0;
    const auto [fact_types, fact_cells] =
        DrawFactKeys(g, slots, fact_rows, fact_nulls, [](std::uint64_t r) { return r % 41 == 7; });
    // none; every row (all set); all set but short; some clear; some clear
    // ending mid-word and at a word's end; sparse; sparse and short.
    static const std::pair<std::uint64_t, int> kFactShapes[] = {{0, 0},   {600, 0}, {563, 0}, {600, 1},
                                                                {300, 1}, {512, 1}, {600, 2}, {449, 2}};
    SideShape fact_shape;
    fact_shape.visible = Visible(kFactShapes[fact_pattern].first, kFactShapes[fact_pattern].second);
    fact_shape.raw_stride = g.Below(2) == 0 ? 70000 : std::uint64_t{1} << 34;
    fact_shape.rebuilt = rebuilt;
    if (gaps) {
      for (int s = 0; s < 4; ++s) fact_shape.unused.push_back(UnusedValues(key_types, fact_types[s], false));
    }
    const Side fact = MakeSide(context, fact_kind, fact_types, fact_cells, fact_shape);
    ASSERT_EQ(VisibleRowIds(*fact.relation), fact.visible) << what;
    std::vector<Side> dimensions;
    JoinParams params;
    for (std::size_t i = 0; i < dims; ++i) {
      // Half the keys single, the others of two to four columns.
      const std::uint64_t pairs = g.Below(2) == 0 ? 1 : 2 + g.Below(3);
      const auto [start, types, cells] = DrawDimensionKeys(g, slots, pairs, unique, dims, fact_cells);
      const std::uint64_t dim_rows = cells[0].size();
      SideShape shape;
      switch (g.Below(4)) {
        case 0: break;
        case 1: shape.visible = Visible(dim_rows * 2 / 3, 0); break;
        case 2: shape.visible = Visible(dim_rows, 3); break;
        default: shape.visible = Visible(dim_rows * 2 / 3, 3); break;
      }
      shape.raw_stride = g.Below(2) == 0 ? 300 : 70000;
      shape.rebuilt = g.Below(4) == 0;
      if (g.Below(2) == 0) {
        for (std::uint64_t p = 0; p < pairs; ++p) shape.unused.push_back(UnusedValues(key_types, types[p], true));
      }
      const Kind kind = kKinds[g.Below(7)];
      dimensions.push_back(MakeSide(context, kind, types, cells, shape));
      ASSERT_EQ(VisibleRowIds(*dimensions.back().relation), dimensions.back().visible) << what;
      // The last dimension Inner half the time: its pass may count its rows
      // per fact key.
      const auto type = static_cast<std::uint8_t>(i + 1 == dims && g.Below(2) == 0 ? 0 : g.Below(4));
      params.push_back(KeyCondition(type, fact, dimensions.back(), kind, slots, start, pairs, &what));
    }
    SCOPED_TRACE(what);
    ++tally.cases;
    engine::JoinInputs inputs;
    for (const Side& d : dimensions) inputs.push_back(d.relation);
    const engine::Context ctx = ContextOf(threads);
    // Too many duplicates: every path refuses alike, before the fact phase.
    const Outcome general = JoinOutcome(ctx, fact, inputs, params, kGeneralPath);
    if (general.error.raised) {
      ASSERT_TRUE(limited) << general.error.text;
      ASSERT_EQ(general.error.code, kMaxDuplicates) << general.error.text;
      for (const PathConfig& config : configs) {
        EXPECT_TRUE(JoinOutcome(ctx, fact, inputs, params, config.paths) == general) << config.name;
      }
      ++tally.errors;
      continue;
    }
    const Expected expected = NestedLoop(fact, dimensions, params);
    const std::vector<Row> want = Sorted(expected.rows);
    for (const PathConfig& config : configs) {
      SCOPED_TRACE(config.name);
      ++tally.joins;
      const bool full = &config == &configs[0] || &config == &configs[1];
      RelationPtr result;
      if (full) {
        result = CheckJoin(ctx, fact, dimensions, params, 64, expected, &reached, config.paths);
        if (HasFatalFailure()) return;
        CheckSelectionOver(ctx, result, fact, expected);
        if (HasFatalFailure()) return;
      } else {
        result = engine::join::JoinWithGrain(ctx, fact.relation, inputs, params, 64, config.paths);
        ASSERT_EQ(Difference(RowsByBlock(*result), want), "");
        ASSERT_EQ(Difference(RowsByCell(*result), want), "");
      }
      if (CheckShownRows(result, params)) ++tally.shown;
    }
    if (c % 4 == 0) {
      CheckCancellation(log, threads, fact, inputs, params, want, &tally.steps);
      if (HasFailure()) return;
    }
  }
  // Every key-map kind, joins of several levels, refusals, counts per key
  // and cancellation steps were reached.
  EXPECT_EQ(reached.kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_GT(reached.levels, 10);
  EXPECT_GT(reached.keyed, 10);
  EXPECT_GT(tally.errors, 2);
  EXPECT_GT(tally.shown, 3);
  EXPECT_GT(tally.steps, 300);
  std::printf("[ paths    ] %d cases, %zu configurations, %d joins, %d refusals, %d counted per key, %d cancel steps\n",
              tally.cases, configs.size(), tally.joins, tally.errors, tally.shown, tally.steps);
}

// The (fact row, dimension row) pairs of a join's visible rows, read from
// the id columns that follow each side's keys (-1: the side's null row).
std::vector<std::pair<std::int64_t, std::int64_t>> IdPairs(const engine::Relation& result, std::uint16_t fact_id,
                                                           std::uint16_t dimension_id) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  const auto id = [&](std::uint16_t c, std::uint64_t r) -> std::int64_t {
    return engine::IsNull(result, c, r) ? -1 : engine::GetValue<std::int64_t>(result, c, r);
  };
  for (const std::uint64_t r : VisibleRowIds(result)) pairs.emplace_back(id(fact_id, r), id(dimension_id, r));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Keys of two types whose fact side is converted for the comparison (an
// integer fact against a double dimension, a double fact against a decimal
// one), single and compound: where neighbouring fact values meet one
// dimension value, the row whose key equals it in the fact's own type
// joins, and the other stays unmatched; under every join type, every fast
// path and the general path, on 1 and 4 threads.
TEST(StarJoinPaths, ConvertedFactKeysJoinTheRowOfTheEqualValue) {
  const std::int64_t big = std::int64_t{1} << 53;
  const double third = 1.0 / 3.0;
  const double below_third = std::nextafter(third, 0.0);
  struct Case {
    const char* what;
    std::vector<Col> fact_columns;  // the keys, then the id column
    std::vector<std::vector<Object>> fact_keys;
    std::vector<Col> dimension_columns;
    std::vector<std::vector<Object>> dimension_keys;
    std::vector<std::pair<std::int64_t, std::int64_t>> inner;  // fact row, dimension row
  };
  const Case cases[] = {
      {"integer fact, double dimension",
       {{1}, {1}},
       {{I(big + 3)}, {I(big + 4)}, {I(7)}, {I(big + 5)}},
       {{2}, {1}},
       {{F(static_cast<double>(big + 4))}, {F(7.0)}, {F(8.0)}},
       {{1, 0}, {2, 1}}},
      {"double fact, decimal dimension",
       {{2}, {1}},
       {{F(below_third)}, {F(third)}, {F(0.5)}},
       {{3}, {1}},
       {{Dec("0.3333333333333333")}, {Dec("0.5")}},
       {{1, 0}, {2, 1}}},
      {"compound integer fact, double and integer dimension",
       {{1}, {1}, {1}},
       {{I(big + 3), I(1)}, {I(big + 4), I(1)}, {I(big + 4), I(2)}, {I(5), I(2)}},
       {{2}, {1}, {1}},
       {{F(static_cast<double>(big + 4)), I(1)}, {F(5.0), I(2)}, {F(6.0), I(2)}},
       {{1, 0}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto with_ids = [](std::vector<std::vector<Object>> rows) {
      for (std::size_t r = 0; r < rows.size(); ++r) rows[r].push_back(I(static_cast<std::int64_t>(r)));
      return rows;
    };
    const auto fact = Table(c.fact_columns, with_ids(c.fact_keys), "f");
    const auto dimension = Table(c.dimension_columns, with_ids(c.dimension_keys), "d");
    const auto keys = static_cast<std::uint16_t>(c.fact_keys[0].size());
    for (std::uint8_t type = engine::kInnerJoin; type <= engine::kFullJoin; ++type) {
      engine::JoinParam param;
      param.join_type = type;
      for (std::uint16_t k = 0; k < keys; ++k) param.columns.push_back({k, k});
      std::vector<std::pair<std::int64_t, std::int64_t>> want = c.inner;
      const auto unmatched = [&](std::int64_t rows, bool fact_side) {
        for (std::int64_t r = 0; r < rows; ++r) {
          const bool matched = std::any_of(c.inner.begin(), c.inner.end(),
                                           [&](const auto& p) { return (fact_side ? p.first : p.second) == r; });
          if (!matched) want.emplace_back(fact_side ? r : -1, fact_side ? -1 : r);
        }
      };
      if (type == engine::kLeftJoin || type == engine::kFullJoin) {
        unmatched(static_cast<std::int64_t>(c.fact_keys.size()), true);
      }
      if (type == engine::kRightJoin || type == engine::kFullJoin) {
        unmatched(static_cast<std::int64_t>(c.dimension_keys.size()), false);
      }
      std::sort(want.begin(), want.end());
      for (const std::uint32_t threads : {1u, 4u}) {
        for (const PathConfig& config : PathConfigs()) {
          SCOPED_TRACE(std::string("join type ") + std::to_string(type) + ", " + std::to_string(threads) +
                       " threads, " + config.name);
          const RelationPtr result = engine::join::JoinWithGrain(
              ContextOf(threads), fact, engine::JoinInputs{dimension}, JoinParams{param}, 1, config.paths);
          ASSERT_TRUE(result);
          EXPECT_EQ(IdPairs(*result, keys, static_cast<std::uint16_t>(2 * keys + 1)), want);
        }
      }
    }
  }
}

}  // namespace
