// Every node-id predicate over every value type and node-id width, run
// through MakeNodeIdToResult and MakeResultBitmap, against a row-by-row
// evaluation of the same predicate on the integers the values image.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter/node_id_to_result.h"
#include "engine/filter/result_bitmap.h"
#include "tests/engine/filter/filter_test_util.h"

namespace filter_test {
namespace {

using qor::zo::engine::filter::MakeNodeIdToResult;
using qor::zo::engine::filter::MakeResultBitmap;

// A literal is the integer key handed to ValueOf, so one case serves each value type. BETWEEN (25)
// needs two entries and the comparisons one, since Expect indexes them without a check.
struct Case {
  int op;
  std::vector<int> literals;  // kNull: a null literal
};

// The outcome (0 FALSE, 1 UNKNOWN, 2 TRUE) of the predicate for a row of
// integer k (kNull: a null row).
int Expect(const Case& c, int k) {
  // Must come before the null-row test below: IS NULL is the one predicate here that decides a
  // null row, and the next line would call it unknown.
  if (c.op == 26) return k == kNull ? 2 : 0;
  if (k == kNull) return 1;
  auto code = [](bool b) { return b ? 2 : 0; };
  // A match wins over a NULL wherever it stands in the list, so the whole list is searched before
  // UNKNOWN is returned. For {2, NULL}, key 2 gives TRUE and key 5 gives UNKNOWN.
  if (c.op == 28) {
    bool null = false;
    for (int l : c.literals) {
      if (l == kNull) null = true;
      else if (l == k) return 2;
    }
    return null ? 1 : 0;
  }
  if (c.op == 25) {
    // The codes are ordered FALSE < UNKNOWN < TRUE, so the smaller one is the three-valued AND.
    // With bounds NULL and 20, key 15 gives min(1, 2) = 1 and key 25 gives min(1, 0) = 0.
    const int lower = c.literals[0] == kNull ? 1 : code(c.literals[0] <= k);
    if (lower == 0) return 0;
    const int upper = c.literals[1] == kNull ? 1 : code(k <= c.literals[1]);
    return std::min(lower, upper);
  }
  const int l = c.literals[0];
  if (l == kNull) return 1;
  switch (c.op) {
    case 7:
      return code(k == l);
    case 10:
      return code(k != l);
    case 13:
      return code(k < l);
    case 16:
      return code(k <= l);
    case 19:
      return code(k > l);
    // Op 22 lands here, and so would any code not handled above; a new operator in the cases needs
    // its own branch.
    default:
      return code(k >= l);
  }
}

std::vector<int> Keys(std::uint64_t rows, int distinct, bool nulls) {
  std::vector<int> keys(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    // 7919 is prime and divides none of the distinct counts used, so without nulls any run of
    // "distinct" consecutive rows holds each key from 0 to distinct - 1 once. With 40 keys the
    // first rows get 13, 12 and 11, and row 3 is null if nulls are asked for.
    keys[r] = (nulls && r % 11 == 3) ? kNull : static_cast<int>((r * 7919 + 13) % distinct);
  }
  return keys;
}

// Runs the predicate over the table and returns the per-row outcome, with
// flag and unknown count checked against the node-id outcome.
template <class R>
TriboolBitmap Filter(const Context& ctx, const R& relation, int type, const Case& c, const TriboolBitmap* selection,
                  const qor::zo::BaseDynamicBitmap* rows) {
  std::vector<Object> objects;
  for (int l : c.literals) objects.push_back(l == kNull ? Object() : ValueOf(type, l));
  qor::vector<ObjectRef> literals;
  // A second loop, run once objects has its final size, so that no reallocation moves an Object
  // after a ref was made from it.
  for (const Object& o : objects) literals.emplace_back(o);
  TriboolBitmap by_node_id;
  std::uint64_t unknown = 0;
  const qor::zo::engine::ResultFormat format;
  const MatcherFlag flag =
      MakeNodeIdToResult(ctx, relation, 0, literals, c.op, format, &by_node_id, &unknown).Execute();
  const std::uint64_t n = by_node_id.size();
  const std::uint64_t unknown_ids = qor::zo::BaseDynamicBitmap::count(by_node_id.NotFalseRows().data(), n, 1) -
                                    qor::zo::BaseDynamicBitmap::count(by_node_id.TrueRows().data(), n, 1);
  EXPECT_EQ(n, relation.GetNumKeys(0));
  EXPECT_EQ(unknown, unknown_ids);
  // BETWEEN and IN keep kLookup even with a null literal, because the other literal can still
  // decide some ids.
  if (c.op == 26) EXPECT_EQ(flag, kIsNull);
  else if (c.op != 25 && c.op != 28 && c.literals[0] == kNull) EXPECT_EQ(flag, kAllUnknown);
  else EXPECT_EQ(flag, kLookup);
  TriboolBitmap result(relation.GetNumAllocatedRows());
  MakeResultBitmap<R>(ctx, relation, 0, flag, unknown, &by_node_id, rows, selection, &result).Execute();
  return result;
}

std::string Expected(const Case& c, const std::vector<int>& keys, const TriboolBitmap* selection,
                     const qor::zo::BaseDynamicBitmap* rows) {
  std::string s;
  for (std::size_t r = 0; r < keys.size(); ++r) {
    // A selection takes precedence over the row bitmap. A row the selection holds as UNKNOWN is
    // still decided and gets the predicate's own outcome; only FALSE rows are skipped and stay F.
    const bool decided = selection ? selection->Get(r) != TriboolBitmap::kFalse : rows ? rows->test(r) : true;
    const int e = decided ? Expect(c, keys[r]) : 0;
    s += e == 2 ? 'T' : e == 1 ? '?' : 'F';
  }
  return s;
}

std::vector<Case> Cases(int distinct) {
  const int mid = distinct / 2;
  // 9999 lies above any key these tables hold, so it tests a value missing from the dictionary.
  // {mid, 1} is a reversed range and {1, mid, 1} repeats a literal.
  return {
      {7, {mid}},        {7, {9999}},          {7, {kNull}},         {10, {mid}},       {10, {kNull}},
      {13, {mid}},       {13, {0}},            {16, {mid}},          {19, {mid}},       {22, {mid}},
      {22, {9999}},      {19, {kNull}},        {26, {kNull}},        {25, {1, mid}},    {25, {kNull, mid}},
      {25, {mid, kNull}}, {25, {kNull, kNull}}, {25, {mid, 1}},      {28, {1, mid, 1}}, {28, {2, kNull}},
      {28, {kNull}},     {28, {9999}},
  };
}

TEST(NodeIdPredicates, EveryKindTypeAndWidthMatchesTheRowByRowOutcome) {
  const auto ctx = MakeContext(1);
  for (int type = 0; type < 8; ++type) {
    for (int width : {1, 2, 4, 8}) {
      for (std::uint64_t rows : {0u, 1u, 65u, 300u}) {
        for (bool nulls : {false, true}) {
          const std::vector<int> keys = Keys(rows, 40, nulls);
          const auto table = MakeTable(type, keys, width);
          // Confirms the table really has the width asked for; otherwise the loop could test one
          // width four times. Widths 1, 2 and 4 give modes 0, 1 and 2 by halving, 8 gives 3, and
          // an empty table stays at 0.
          ASSERT_EQ(table->GetColumn(0)->GetCompressMode(), rows == 0 ? 0 : width == 8 ? 3 : width / 2);
          for (const Case& c : Cases(40)) {
            SCOPED_TRACE("type " + std::to_string(type) + " width " + std::to_string(width) + " rows " +
                         std::to_string(rows) + " op " + std::to_string(c.op) + " nulls " + std::to_string(nulls));
            EXPECT_EQ(Show(Filter(*ctx, *table, type, c, nullptr, nullptr)), Expected(c, keys, nullptr, nullptr));
          }
        }
      }
    }
  }
}

TEST(NodeIdPredicates, SelectionsAndVisibleRowsChooseTheDecidedRows) {
  const auto ctx = MakeContext(2);
  const std::vector<int> keys = Keys(1000, 60, true);
  TriboolBitmap selection(keys.size());
  auto visible = std::make_unique<qor::zo::BaseDynamicBitmap>(keys.size(), false);
  for (std::uint64_t r = 0; r < keys.size(); ++r) {
    if (r % 3 == 1) selection.SetTrue(r);
    if (r % 5 == 2) selection.SetUnknown(r);
    if (r < 200 || r % 7 == 0) visible->set(r);  // rows 200-255 skip whole words of the selection too
  }
  // Starts at a multiple of 64 and ends at 600, which is not one, so the FALSE stretch covers
  // whole 64-bit groups and then stops inside one.
  for (std::uint64_t r = 256; r < 600; ++r) selection.Set(r, TriboolBitmap::kFalse);
  const qor::zo::BaseDynamicBitmap visible_copy = *visible;
  for (int type : {0, 1, 3, 6}) {
    const auto table = MakeTable(type, keys, 2);
    const NormalRelation shown(*table, std::move(std::make_unique<qor::zo::BaseDynamicBitmap>(visible_copy)));
    for (const Case& c : Cases(60)) {
      SCOPED_TRACE("type " + std::to_string(type) + " op " + std::to_string(c.op));
      EXPECT_EQ(Show(Filter(*ctx, *table, type, c, &selection, nullptr)), Expected(c, keys, &selection, nullptr));
      EXPECT_EQ(Show(Filter(*ctx, shown, type, c, nullptr, &visible_copy)), Expected(c, keys, nullptr, &visible_copy));
    }
  }
}

// Predicates whose TRUE node ids are one run are decided by comparing the
// node ids with the run's ends a chunk at a time: chunks wholly FALSE in the
// selection, a last word cut short, hidden rows and nulls at every width.
TEST(NodeIdPredicates, RunsOfTrueNodeIdsAcrossChunksUnderSelectionsAndVisibleRows) {
  const auto ctx = MakeContext(3);
  // 100037 is 1563 * 64 + 5, which leaves five rows in the last 64-bit group.
  const std::vector<int> keys = Keys(100037, 300, true);
  TriboolBitmap selection(keys.size());
  auto visible = std::make_unique<qor::zo::BaseDynamicBitmap>(keys.size(), false);
  for (std::uint64_t r = 0; r < keys.size(); ++r) {
    // Blocks of 20000 rows alternate: 0 to 19999 take part, 20000 to 39999 stay wholly FALSE, and
    // so on. The 37 rows from 100000 on fall into a FALSE block.
    if ((r / 20000) % 2 == 0 && r % 3 != 0) {
      selection.Set(r, r % 5 == 2 ? TriboolBitmap::kUnknown : TriboolBitmap::kTrue);
    }
    if (r % 7 != 0 || r > 90000) visible->set(r);
  }
  const qor::zo::BaseDynamicBitmap visible_copy = *visible;
  // Width 1 is left out because 300 distinct keys do not fit into one byte.
  for (int width : {2, 4, 8}) {
    const auto table = MakeTable(0, keys, width);
    const NormalRelation shown(*table, std::make_unique<qor::zo::BaseDynamicBitmap>(visible_copy));
    // Equality with 42 gives a run of one key, and "> 299" an empty one, as 299 is the highest
    // key.
    for (const Case& c : std::vector<Case>{{13, {150}}, {25, {10, 200}}, {7, {42}}, {22, {290}}, {19, {299}}}) {
      SCOPED_TRACE("width " + std::to_string(width) + " op " + std::to_string(c.op));
      EXPECT_EQ(Show(Filter(*ctx, *table, 0, c, nullptr, nullptr)), Expected(c, keys, nullptr, nullptr));
      EXPECT_EQ(Show(Filter(*ctx, *table, 0, c, &selection, nullptr)), Expected(c, keys, &selection, nullptr));
      EXPECT_EQ(Show(Filter(*ctx, shown, 0, c, nullptr, &visible_copy)), Expected(c, keys, nullptr, &visible_copy));
    }
  }
}

TEST(NodeIdPredicates, SameBitsOnOneTwoAndEightThreads) {
  const std::vector<int> keys = Keys(1000000, 5000, true);
  for (int type : {0, 1, 2}) {
    const auto table = MakeTable(type, keys, 4);
    for (const Case& c : std::vector<Case>{{13, {2500}}, {25, {100, 4000}}, {28, {7, kNull, 4999}}, {26, {kNull}}}) {
      SCOPED_TRACE("type " + std::to_string(type) + " op " + std::to_string(c.op));
      const TriboolBitmap one = Filter(*MakeContext(1), *table, type, c, nullptr, nullptr);
      // The row-by-row strings are built for one type only; the other types are checked here just
      // for agreement between thread counts.
      if (type == 1) {
        EXPECT_EQ(Show(one), Expected(c, keys, nullptr, nullptr));
      }
      for (std::uint32_t threads : {2u, 8u}) {
        const TriboolBitmap many = Filter(*MakeContext(threads), *table, type, c, nullptr, nullptr);
        // Both bitmaps are needed to fix a row's outcome: TRUE is set in both, UNKNOWN only in the
        // second and FALSE in neither.
        EXPECT_TRUE(many.TrueRows().words() == one.TrueRows().words()) << threads;
        EXPECT_TRUE(many.NotFalseRows().words() == one.NotFalseRows().words()) << threads;
      }
    }
  }
}

}  // namespace
}  // namespace filter_test
