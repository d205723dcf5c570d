// The star join driver: trace lines, the duplicate limit, the normalised
// join types, result-set bitmaps and strides, delta rows, the two fact
// phases and cancellation.
#include "engine/join/star_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/joined_relation.h"
#include "host/host_context.h"
#include "tests/engine/join/join_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test::join_test;
using engine::JoinedRelation;
using engine::JoinParams;
using tv_test::ExpectEngineError;

// Gives a null pointer, not an exception, when the relation is of another kind. The returned
// pointer shares ownership with the argument.
std::shared_ptr<const JoinedRelation> AsJoined(const RelationPtr& relation) {
  return std::dynamic_pointer_cast<const JoinedRelation>(relation);
}

// Collects the positions of the set bits in ascending order, so a test can compare them with a
// literal list. A null bitmap gives an empty list, the same as a bitmap with no bit set.
std::vector<std::uint64_t> SetBits(const engine::ResultBitmap& bitmap) {
  std::vector<std::uint64_t> bits;
  for (std::uint64_t i = 0; bitmap && i < bitmap->size(); ++i) {
    if (bitmap->test(i)) bits.push_back(i);
  }
  return bits;
}

// Fact rows 1 and 2 (values 2 and 3) find a partner and fact row 0 does not. The dimension's 4 is
// dropped because an inner join makes no delta rows.
TEST(StarJoin, InnerTraceLinesAndResult) {
  JoinLog log;
  const engine::Context ctx;
  const auto fact = Ints({1, 2, 3});
  const auto dimension = Ints({2, 3, 4});
  const RelationPtr result = engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kInnerJoin, {{0, 0}})});
  // The whole log is compared, so a line added, reworded or moved in the driver fails here. The
  // dimension phase has to end before the fact phase starts.
  const std::vector<std::string> expected = {
      "{Join: {iteration: 0, state: start dim}}",
      "{Join: {iteration: 0, dim_to_fact_nid.size(): 3}}",
      "{Join: {ftod_list_headers.size(): 3}}",
      "{Join: {iteration: 0, fact_nid_to_dim_rids.size(): 3, tmp_delta_row_ids.size(): 0}}",
      "{Join: {iteration: 0, state: end dim}}",
      "{Join: {iteration: 0, state: start fact}}",
      "{Join: {iteration: 0, tmp_rs_bitmaps.size(): 1}}",
      "{Join: {iteration: 0, state: end fact}}",
  };
  EXPECT_EQ(log.Lines(), expected);
  EXPECT_EQ(result->GetKind(), Relation::kJoined);
  // Allocated rows count positions, not matches: one bitmap over 3 fact rows plus 0 delta rows.
  // Row 0 keeps its position and only its bit stays clear.
  EXPECT_EQ(result->GetNumAllocatedRows(), 3u);
  EXPECT_EQ(SetBits(result->GetResultBitmap()), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(result->GetNumColumns(), 2);
}

// With the same input as the inner test, the unmatched dimension row (value 4) is now kept as a
// delta row. It takes position 3, right after the three fact rows.
TEST(StarJoin, RightJoinAddsADeltaRow) {
  JoinLog log;
  const engine::Context ctx;
  const auto fact = Ints({1, 2, 3});
  const auto dimension = Ints({2, 3, 4});
  const RelationPtr result = engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kRightJoin, {{0, 0}})});
  // Index 3 is the line that closes the matching of the dimension. It differs from the inner
  // join's line only in the delta count, 1 instead of 0.
  EXPECT_EQ(log.Lines()[3], "{Join: {iteration: 0, fact_nid_to_dim_rids.size(): 3, tmp_delta_row_ids.size(): 1}}");
  EXPECT_EQ(SetBits(result->GetResultBitmap()), (std::vector<std::uint64_t>{1, 2, 3}));
  const auto joined = AsJoined(result);
  ASSERT_TRUE(joined);
  // This counts visible rows: bits 1, 2 and 3 are set, while position 0 is skipped.
  EXPECT_EQ(joined->GetNumRows(), 3u);
  // Column 0 comes from the fact and column 1 from the dimension. The delta row has no fact row
  // behind it, so its fact column reads as null while the dimension column still gives 4.
  EXPECT_TRUE(engine::IsNull(*result, 0, 3));
  EXPECT_FALSE(engine::IsNull(*result, 1, 3));
  EXPECT_EQ(engine::GetValue<std::int64_t>(*result, 1, 3), 4);
  EXPECT_EQ(engine::GetValue<std::int64_t>(*result, 1, 1), 2);
  EXPECT_EQ(engine::GetValue<std::int64_t>(*result, 0, 2), 3);
}

// The limit applies to the dimension rows that share one key. It is checked on both sides of the
// bound, first with a configured limit of 2 and then with the limit of 1,000 that applies
// otherwise.
TEST(StarJoin, DuplicateLimit) {
  const engine::Context ctx;
  const auto fact = Ints({7, 8});
  const auto three = Ints({7, 7, 7});
  const auto two = Ints({7, 7});
  const JoinParams inner{Param(engine::kInnerJoin, {{0, 0}})};
  {
    // The log also carries the settings, so its scope bounds how long the limit of 2 is set. The
    // loop further down builds a new one on each pass for the same reason.
    JoinLog log;
    log.settings.values["NotUniqueJoinMaxRS"] = "2";
    ExpectEngineError([&] { engine::Join(ctx, fact, {three}, inner); }, 0x80003215u,
                      "Join result exceeds max duplicates.");
    // No fact row was read: the fact phase never started.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("start fact"), std::string::npos) << line;
    // Exactly 2 rows for key 7 still pass. Fact value 7 gives two result rows and fact value 8
    // gives none.
    EXPECT_EQ(CountRows(*engine::Join(ctx, fact, {two}, inner)), 2u);
  }
  // Without the setting, "0" or "50001": 1,000 rows per key pass, 1,001 fail.
  std::vector<std::int64_t> keys(1000, 8);
  const auto thousand = Ints(keys);
  keys.push_back(8);
  const auto more = Ints(keys);
  // The cast gives the list one element type. A bare nullptr would deduce a different type from
  // the string literals, and the loop would not compile.
  for (const char* setting : {static_cast<const char*>(nullptr), "0", "50001"}) {
    JoinLog log;
    if (setting != nullptr) log.settings.values["NotUniqueJoinMaxRS"] = setting;
    EXPECT_EQ(CountRows(*engine::Join(ctx, fact, {thousand}, inner)), 1000u);
    ExpectEngineError([&] { engine::Join(ctx, fact, {more}, inner); }, 0x80003215u,
                      "Join result exceeds max duplicates.");
  }
}

// An entry with a 0 or 2 somewhere after it loses the part that keeps unmatched dimension rows: 3
// becomes 1 and 2 becomes 0. In {3, 1} nothing later demands a match, so the 3 stays. In {2, 3, 0}
// the last 0 affects both entries before it.
TEST(StarJoin, NormalisedJoinTypes) {
  struct Case {
    std::vector<std::uint8_t> in, out;
  };
  const Case cases[] = {{{2, 0}, {0, 0}}, {{3, 2}, {1, 2}}, {{3, 1}, {3, 1}}, {{3, 0}, {1, 0}}, {{2, 3, 0}, {0, 1, 0}}};
  for (const Case& c : cases) {
    JoinParams params;
    // The key pair is the same filler for each entry, since only the join types are compared.
    for (const std::uint8_t t : c.in) params.push_back(Param(t, {{0, 0}}));
    const JoinParams normal = engine::join::NormalizeJoinParams(params);
    std::vector<std::uint8_t> types;
    for (const auto& p : normal) types.push_back(p.join_type);
    EXPECT_EQ(types, c.out);
  }
  // ["Full", "Inner"]: the first dimension is joined as "Left", so none of
  // its rows becomes a delta row.
  const engine::Context ctx;
  const auto fact = Ints({1, 2});
  // Value 9 in the first dimension has no fact partner and would be a delta row under a real full
  // join. The second join needs a fact key, which such a row lacks. Both fact rows match the
  // second dimension, so two rows remain.
  const RelationPtr result =
      engine::Join(ctx, fact, {Ints({2, 9}), Ints({1, 2})},
                   JoinParams{Param(engine::kFullJoin, {{0, 0}}), Param(engine::kInnerJoin, {{0, 0}})});
  EXPECT_EQ(AsJoined(result)->GetDeltaRowIds()[0].size(), 0u);
  EXPECT_EQ(CountRows(*result), 2u);
}

// Two dimensions with 2 and 3 levels: 6 result-set bitmaps, strides 6, 3
// and 1; combination k uses level k / 3 of the first and k % 3 of the
// second.
TEST(StarJoin, LevelCombinationsAndStrides) {
  JoinLog log;
  const engine::Context ctx;
  std::vector<std::int64_t> fact_keys;
  // Each of the keys 0 to 3 occurs in 25 fact rows, which is where the factors of 25 in the final
  // count come from.
  for (int i = 0; i < 100; ++i) fact_keys.push_back(i % 4);
  const auto fact = Ints(fact_keys);
  // Key 0: 2 rows in the first dimension, 3 in the second; key 1: 1 and 2;
  // keys 2 and 3 only in the second dimension (key 3 twice).
  const auto first = Ints({0, 1, 0, 50});
  const auto second = Ints({0, 0, 2, 1, 0, 1, 3, 3, 60});
  const RelationPtr result = engine::Join(
      ctx, fact, {first, second}, JoinParams{Param(engine::kLeftJoin, {{0, 0}}), Param(engine::kFullJoin, {{0, 0}})});
  const auto joined = AsJoined(result);
  ASSERT_TRUE(joined);
  // A dimension has as many levels as its most repeated matching key has rows. Key 0 sets both
  // here, 2 and 3, and their product is 6.
  EXPECT_EQ(joined->GetNumIterations(), 6u);
  // The stride is the product of the levels from this dimension onwards, and the sub-stride the
  // product of those after it. The level is (k % stride) / sub-stride, so k = 5 means level 1 of
  // the first dimension and level 2 of the second.
  EXPECT_EQ(joined->GetJoinMaps()[0]->GetStride(), 6u);
  EXPECT_EQ(joined->GetJoinMaps()[0]->GetSubStride(), 3u);
  EXPECT_EQ(joined->GetJoinMaps()[1]->GetStride(), 3u);
  EXPECT_EQ(joined->GetJoinMaps()[1]->GetSubStride(), 1u);
  // The Full dimension's row 8 (60) matches nothing: one delta row.
  EXPECT_EQ(joined->GetDeltaRowIds()[1].size(), 1u);
  // Six copies of the 100 fact rows come first and the single delta row last, 601 in all. The
  // first dimension's unmatched 50 adds nothing, because a left join does not keep it.
  EXPECT_EQ(joined->GetNumAllocatedRows(), 6u * 100 + 1);
  // Fact row 0 (key 0): levels (0..1) x (0..2) all visible; fact row 1 (key
  // 1): first dimension level 0 only, second levels 0 and 1.
  for (std::uint64_t k = 0; k < 6; ++k) {
    EXPECT_TRUE(result->GetResultBitmap()->test(k * 100 + 0)) << k;
    // Combination 2 would need a third row of key 1 in the second dimension, and combinations 3 to
    // 5 a second row in the first, so those bits stay clear.
    EXPECT_EQ(result->GetResultBitmap()->test(k * 100 + 1), k == 0 || k == 1) << k;
  }
  // By key, a fact row yields 2 x 3 = 6, 1 x 2 = 2, 1 and 2 rows. Keys 2 and 3 have no partner in
  // the first dimension but survive its left join once. With the delta row the sum is 150 + 50 +
  // 25 + 50 + 1 = 276.
  EXPECT_EQ(CountRows(*result), 25u * 6 + 25u * 2 + 25u * 1 + 25u * 2 + 1);
}

// 2 result-set bitmaps over 100 fact rows and 5 delta rows: the result
// bitmap has 205 bits, the second copy at offset 100, bits 200-204 set.
TEST(StarJoin, ResultBitmapOfTwoCombinationsAndDeltaRows) {
  const engine::Context ctx;
  std::vector<std::int64_t> fact_keys;
  for (int i = 0; i < 100; ++i) fact_keys.push_back(i % 3);
  const auto fact = Ints(fact_keys);
  // Key 0 twice, key 1 once, five keys the fact lacks.
  const auto dimension = Ints({0, 0, 1, 10, 11, 12, 13, 14});
  const RelationPtr result = engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kRightJoin, {{0, 0}})});
  const engine::ResultBitmap bits = result->GetResultBitmap();
  // An assertion that stops the test, because the loops below read bits up to 204.
  ASSERT_EQ(bits->size(), 205u);
  for (std::uint64_t f = 0; f < 100; ++f) {
    // The first copy shows fact rows with at least one partner (keys 0 and 1), the second those
    // with two (key 0 only). Key 2 has no partner and stays hidden in both.
    EXPECT_EQ(bits->test(f), f % 3 != 2) << f;
    EXPECT_EQ(bits->test(100 + f), f % 3 == 0) << f;
  }
  for (std::uint64_t d = 200; d < 205; ++d) EXPECT_TRUE(bits->test(d));
}

TEST(StarJoin, UniquePassTrace) {
  JoinLog log;
  const engine::Context ctx;
  std::vector<std::int64_t> fact_keys;
  for (int i = 0; i < 3000; ++i) fact_keys.push_back(i % 10);
  const auto fact = Ints(fact_keys);
  // 20 visible rows out of 3000, from row 128 on: at most one per 64 rows.
  auto visible = std::make_shared<qor::zo::BaseDynamicBitmap>(3000, false);
  for (std::uint64_t r = 128; r < 3000; r += 150) visible->set(r);
  // The bitmap must be set before the join, which reads it to decide which fact rows take part and
  // whether the unique pass is used.
  fact->SetResultBitmap(visible);
  const auto dimension = Ints({0, 1, 2, 3, 4});
  const RelationPtr result = engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kInnerJoin, {{0, 0}})});
  const std::vector<std::string> lines = log.Lines();
  // Only the fact phase is of interest, so the dimension lines before it are cut off. The log must
  // hold at least five lines for this range to be valid.
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  const std::vector<std::string> expected = {
      "{Join: {state: start fact(unique)}}",
      "{Join: {fact(unique): {begin: 0, end: 3000, state: start}}}",
      "{Join: {fact(unique): {begin: 0, end: 3000, state: done}}}",
      "{Join: {rs_bitmaps.size(): 1}}",
      "{Join: {state: end fact(unique)}}",
  };
  EXPECT_EQ(tail, expected);
  std::uint64_t expected_rows = 0;
  for (std::uint64_t r = 128; r < 3000; r += 150) expected_rows += (r % 10) < 5 ? 1 : 0;
  EXPECT_EQ(CountRows(*result), expected_rows);
}

TEST(StarJoin, CompoundKeyTrace) {
  JoinLog log;
  const engine::Context ctx;
  // The third fact row (1, 20) finds each of its values in the dimension, but never in the same
  // row. It separates a true two-column match from two independent ones, so the result has 2 rows,
  // not 3.
  const auto fact = Table({{1}, {1}}, {{I(1), I(10)}, {I(2), I(20)}, {I(1), I(20)}});
  const auto dimension = Table({{1}, {1}}, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}});
  const RelationPtr result =
      engine::Join(ctx, fact, {dimension}, JoinParams{Param(engine::kInnerJoin, {{0, 0}, {1, 1}})});
  const std::vector<std::string> lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{Join: {iteration: 0, state: start dim}}");
  // The comma after "iteration" belongs to the expected text and differs from the single-key line.
  // The size is 0 here, where a single key column over three values gives 3.
  EXPECT_EQ(lines[1], "{Join: {iteration, 0, dim_to_fact_nid.size(): 0}}");
  EXPECT_EQ(lines[2], "{Join: {iteration: 0, compound_map.Size(): 2, status: created}}");
  EXPECT_EQ(CountRows(*result), 2u);
}

TEST(StarJoin, CancelledBeforeTheCall) {
  JoinLog log;
  engine::Context ctx;
  tv::host::Cancel(ctx);
  ExpectEngineError(
      [&] {
        engine::Join(ctx, Ints({1}), {Ints({1})}, JoinParams{Param(0, {{0, 0}})});
      },
      0xA00A4001u, "canceled.");
  // The first trace line is written before cancellation is noticed, and nothing follows it.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"{Join: {iteration: 0, state: start dim}}"});
}

// Each call breaks one precondition and must throw instead of returning a relation. Malformed
// requests share one error code, while a key type mismatch has its own.
TEST(StarJoin, RefusesWhatItCannotRead) {
  const engine::Context ctx;
  const auto fact = Ints({1});
  ExpectEngineError([&] { engine::Join(ctx, fact, {}, JoinParams{}); }, 0x9020FFFFu,
                    "a star join needs at least one dimension.");
  ExpectEngineError([&] { engine::Join(ctx, fact, {Ints({1})}, JoinParams{Param(0, {})}); }, 0x9020FFFFu,
                    "a join condition has no key column.");
  ExpectEngineError(
      [&] {
        // Both tables have a single column, so index 1 is out of range.
        engine::Join(ctx, fact, {Ints({1})}, JoinParams{Param(0, {{1, 0}})});
      },
      0x9020FFFFu, "invalid join column.");
  ExpectEngineError([&] { engine::Join(ctx, fact, {Ints({1})}, JoinParams{}); }, 0x9020FFFFu,
                    "a join condition is missing.");
  ExpectEngineError(
      [&] {
        // The dimension key is the text "1" against an integer fact key. It is refused, not
        // converted.
        engine::Join(ctx, fact, {Table({{0}}, {{S("1")}})}, JoinParams{Param(0, {{0, 0}})});
      },
      0x80003207u, "invalid join expression(type mismatch).");
}

}  // namespace
