// The star join against a nested-loop join written here: generated facts
// and dimensions of every relation kind (stored table, view, expression
// relation, joined relation), single and compound keys of every comparable
// value-type pair with nullable fields, duplicate dimension keys, visible-row
// bitmaps dense and sparse, every key-map kind, 1 and 8 threads with parts
// of 64 rows. The visible joined rows are compared as multisets, cell by
// cell (null flag and node id), read by cell, by block reads (64 rows and
// all at once, at each column's node-id width, 1 to 8 bytes; and by fact
// key, as a scan reads them), through a view, through TOP and, as values,
// through Fetch; the general path of the fact phase gives the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/join/star_join.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/star_join_model.h"

namespace {

using namespace tv_test::star_join_model;

Object Dt(int d) {
  Object o;
  o.SetDate(qor::zo::Date(2020, 1, d));
  return o;
}
Object Ts(int h) {
  Object o;
  o.SetTimestamp(qor::zo::Timestamp(2001, 2, 3, h, 0, 0, 0));
  return o;
}

SideShape Shape(const std::vector<bool>& visible, std::uint64_t raw_stride) {
  SideShape shape;
  shape.visible = visible;
  shape.raw_stride = raw_stride;
  return shape;
}

TEST(StarJoinDifferential, AgainstANestedLoopJoin) {
  JoinLog log;
  const std::vector<KeyType> key_types = KeyTypes();
  const engine::Context context;
  Generator g(20240613);
  const Kind kinds[] = {Kind::kStored, Kind::kView, Kind::kExpr, Kind::kJoined};
  constexpr int kCases = 120;
  Reached reached;
  for (int c = 0; c < kCases; ++c) {
    // Key slots: 4 fact key columns, each of one key type.
    std::vector<const KeyType*> slots;
    const bool one_type = g.Below(3) == 0;
    for (int s = 0; s < 4; ++s) slots.push_back(&key_types[one_type && s > 0 ? 0 : g.Below(key_types.size())]);
    const std::size_t dims = 1 + g.Below(3);
    const bool sparse = g.Below(5) == 0;
    const bool unique = sparse || g.Below(3) == 0;
    const std::uint32_t threads = g.Below(2) == 0 ? 1 : 8;
    const Kind fact_kind = kinds[g.Below(4)];
    const int floor = static_cast<int>(g.Below(8)) - 1;  // -1: none
    SetKeyMapFloor(log.settings, floor);
    std::string what = "case " + std::to_string(c) + ": fact " + KindName(fact_kind) + ", threads " +
                       std::to_string(threads) + ", floor " + std::to_string(floor) + (sparse ? ", sparse" : "");
    // The fact: 600 rows (key cells from the slots' fact domains, some
    // null), visible rows all, most or one in 70.
    const std::uint64_t fact_rows = 600;
    // Some facts hold no null key: every row may then meet its dimension.
    const bool fact_nulls = g.Below(3) != 0;
    const auto [fact_types, fact_cells] = DrawFactKeys(g, slots, fact_rows, fact_nulls);
    std::vector<bool> fact_visible;
    const std::uint64_t fact_pattern = g.Below(3);
    if (sparse) {
      for (std::uint64_t r = 0; r < fact_rows; ++r) fact_visible.push_back(r % 70 == 3);
    } else if (fact_pattern == 1) {
      for (std::uint64_t r = 0; r < fact_rows; ++r) fact_visible.push_back(r % 3 != 1);
    }
    const Side fact = MakeSide(context, fact_kind, fact_types, fact_cells,
                               Shape(fact_visible, g.Below(2) == 0 ? 70000 : std::uint64_t{1} << 34));
    std::vector<Side> dimensions;
    JoinParams params;
    for (std::size_t i = 0; i < dims; ++i) {
      const std::uint64_t pairs = 1 + g.Below(4);
      const auto [start, types, cells] = DrawDimensionKeys(g, slots, pairs, unique, dims, fact_cells);
      std::vector<bool> visible;
      if (g.Below(3) == 0) {
        for (std::size_t r = 0; r < cells[0].size(); ++r) visible.push_back(r % 4 != 2);
      }
      const Kind kind = kinds[g.Below(4)];
      dimensions.push_back(MakeSide(context, kind, types, cells, Shape(visible, g.Below(2) == 0 ? 300 : 70000)));
      const auto type = static_cast<std::uint8_t>(g.Below(4));
      params.push_back(KeyCondition(type, fact, dimensions.back(), kind, slots, start, pairs, &what));
    }
    SCOPED_TRACE(what);
    const Expected expected = NestedLoop(fact, dimensions, params);
    const engine::Context ctx = ContextOf(threads);
    CheckJoin(ctx, fact, dimensions, params, 64, expected, &reached);
    if (HasFatalFailure()) return;
    // The general path: one pass per dimension, row by row.
    engine::JoinInputs inputs;
    for (const Side& d : dimensions) inputs.push_back(d.relation);
    const RelationPtr general = engine::join::JoinWithGrain(ctx, fact.relation, inputs, params, 64, kGeneralPath);
    ASSERT_EQ(Difference(RowsByBlock(*general), expected.rows), "");
  }
  // Every key-map kind, joins of several levels and the single pass.
  EXPECT_EQ(reached.kinds, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_GT(reached.levels, 10);
  EXPECT_GT(reached.keyed, 10);
  const auto lines = log.Lines();
  EXPECT_GT(std::count(lines.begin(), lines.end(), "{Join: {state: start fact(unique)}}"), 3);
}

TEST(StarJoinDifferential, KeysOfTypesThatCannotJoinAreRefused) {
  const engine::Context ctx;
  const auto fact = Table({{1}, {4}}, {{I(1), Dt(1)}});
  const auto dimension = Table({{0}, {6}}, {{S("1"), Ts(1)}});
  for (const auto& keys : {std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 0}},
                           std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 0}, {1, 1}}}) {
    engine::JoinParam param;
    for (const auto& [l, r] : keys) param.columns.push_back({l, r});
    const auto e = tv_test::Catch([&] { engine::Join(ctx, fact, {dimension}, JoinParams{param}); });
    EXPECT_EQ(e.code, static_cast<int>(0x80003207u));
    EXPECT_EQ(e.text.rfind("invalid join expression(type mismatch).", 0), 0u) << e.text;
  }
}

}  // namespace
