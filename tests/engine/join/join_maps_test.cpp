// The join maps (block reads of a dimension column, levels, delta rows,
// null flags) and the fact bitmap passes (the whole-word path, levels of
// duplicates, the single pass's task lines) and cancellation of the passes.
#include "engine/join/join_maps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/join/fact_bitmap.h"
#include "engine/join/star_join.h"
#include "engine/storage/joined_relation.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace tv_test::join_test;
using engine::JoinedRelation;
using engine::JoinParams;
namespace join = engine::join;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

std::shared_ptr<const JoinedRelation> Joined(const RelationPtr& fact, const RelationPtr& dimension, std::uint8_t type) {
  return std::dynamic_pointer_cast<const JoinedRelation>(
      engine::Join(engine::Context(), fact, {dimension}, JoinParams{Param(type, {{0, 0}})}));
}

TEST(JoinMap, ScanFactNodeIDInBlocksOf64) {
  std::vector<std::int64_t> keys;
  for (int r = 0; r < 100; ++r) keys.push_back(r % 10);
  const auto fact = Ints(keys);
  const auto dimension = Table({{1}, {1}}, {{I(1), I(11)}, {I(3), I(33)}, {I(3), I(34)}, {I(3), I(35)}});
  const auto joined = Joined(fact, dimension, engine::kLeftJoin);
  const engine::JoinMap& map = *joined->GetJoinMaps()[0];
  ASSERT_EQ(joined->GetNumIterations(), 3u);
  // Count 0: nothing written, the pointers back as given.
  std::uint8_t ids[100];
  std::uint64_t nulls[2] = {0, 0};
  std::uint64_t rows[100];
  for (std::uint64_t r = 0; r < 100; ++r) rows[r] = r;
  const auto none =
      map.ScanFactNodeID<std::uint8_t>(*fact, *dimension, 1, 3, 100, 0, rows, engine::kRandom, ids, nulls);
  EXPECT_EQ(none.first, ids);
  EXPECT_EQ(none.second, nulls);
  // 100 joined rows of iteration 0: two blocks, two null words; only keys
  // 1 and 3 have rows.
  const auto read =
      map.ScanFactNodeID<std::uint8_t>(*fact, *dimension, 1, 3, 100, 100, rows, engine::kRandom, ids, nulls);
  EXPECT_EQ(read.first, ids);
  for (std::uint64_t r = 0; r < 100; ++r) {
    const bool null = ((nulls[r / 64] >> (r % 64)) & 1) != 0;
    EXPECT_EQ(null, r % 10 != 1 && r % 10 != 3) << r;
  }
  EXPECT_EQ(nulls[1] >> 36, 0u);
  // Levels of key 3 (fact row 3): iterations 0, 1 and 2 show its three
  // rows; Translate and the block read agree; level 3 is none.
  for (std::uint64_t k = 0; k < 3; ++k) {
    std::uint64_t row = kNone;
    EXPECT_TRUE(map.Translate(*fact, k, 3, &row));
    EXPECT_EQ(row, 1 + k);
    EXPECT_EQ(engine::GetValue<std::int64_t>(*joined, 2, k * 100 + 3), 33 + static_cast<std::int64_t>(k));
  }
  // Key 1 (fact row 1) has one row: none at level 1; key 0 has none.
  std::uint64_t row = 7;
  EXPECT_FALSE(map.Translate(*fact, 1, 1, &row));
  EXPECT_EQ(row, 7u);
  EXPECT_FALSE(map.Translate(*fact, 0, 0, &row));
  // Rows beyond the delta rows and incoming -1 read null.
  const std::uint64_t beyond[2] = {300, kNone};
  std::uint64_t beyond_nulls = 0;
  map.ScanFactNodeID<std::uint8_t>(*fact, *dimension, 0, 3, 100, 2, beyond, engine::kRandom, ids, &beyond_nulls);
  EXPECT_EQ(beyond_nulls, 3u);
}

TEST(JoinMap, ListsBySlotReadEachNodeIdsSlot) {
  // Lists by slot over the sparse keys 0, 2 and 4,000 (a bound of 5,000):
  // slot 0 holds dimension row 7, slot 1 row 9, slot 2 none. The fact rows
  // hold node ids 0, 1, 2 and 3 (1 and 3 are no entry's key: no row).
  const auto fact = Ints({0, 1, 2, 3});
  const auto dimension = Ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  const qor::allocator<void> allocator;
  engine::KeySlots slots{qor::allocator<char>()};
  slots.Build(3, 5000, [](const auto& add) {
    for (const std::uint64_t key : {4000, 0, 2}) add(key);
  });
  ASSERT_TRUE(slots.Sparse());
  engine::FactDimRows lists(3);
  lists[0].resize(1, allocator, 7);
  lists[1].resize(1, allocator, 9);
  const qor::vector<std::uint64_t> no_delta;
  const engine::SingleJoinMap map(*fact, engine::kLeftJoin, *dimension, no_delta, 1, 1, std::move(lists), 0,
                                  std::move(slots));
  EXPECT_EQ(map.GetNumKeys(*fact), 3u);
  // No column holds the slots: readers by fact key read through the map.
  engine::AnyColumn column;
  std::int32_t mode = 0;
  EXPECT_FALSE(map.FactKeyColumn(*fact, &column, &mode));
  const std::uint64_t want[4] = {7, kNone, 9, kNone};
  for (std::uint64_t f = 0; f < 4; ++f) {
    std::uint64_t row = kNone;
    EXPECT_EQ(map.Translate(*fact, 0, f, &row), want[f] != kNone) << f;
    EXPECT_EQ(row, want[f]) << f;
  }
  for (const bool sequential : {false, true}) {
    const std::uint64_t rows[4] = {0, 1, 2, 3};
    std::uint64_t got[4];
    map.DimensionRows(*fact, 1, 4, 4, rows, got, sequential);
    EXPECT_EQ(std::vector<std::uint64_t>(got, got + 4), std::vector<std::uint64_t>(want, want + 4));
  }
}

TEST(JoinMap, NullFlags) {
  const auto fact = Table({{1, true}}, {{I(1)}, {I(2)}});
  const auto dimension = Table({{1}, {1}}, {{I(1), I(5)}, {I(2), Null()}});
  // Left or Full: every dimension column may read null.
  for (const std::uint8_t type : {engine::kLeftJoin, engine::kFullJoin}) {
    const auto j = Joined(fact, dimension, type);
    EXPECT_TRUE(j->HasNullValue(1));
    EXPECT_TRUE(j->HasNullValue(2));
  }
  // Inner on a key without nulls: only the column with nulls.
  const auto inner = Joined(fact, dimension, engine::kInnerJoin);
  EXPECT_FALSE(inner->HasNullValue(1));
  EXPECT_TRUE(inner->HasNullValue(2));
  // A fact key with nulls: every column.
  const auto nullable = Table({{1}}, {{I(1)}, {Null()}});
  EXPECT_TRUE(Joined(nullable, dimension, engine::kInnerJoin)->HasNullValue(1));
  // A compound map whose key columns have no null bit reports the key side
  // as nullable, so every flag is set; with a null bit it does not.
  const auto pairs = Table({{1}, {1}}, {{I(1), I(1)}});
  const auto compound = std::dynamic_pointer_cast<const JoinedRelation>(
      engine::Join(engine::Context(), pairs, {pairs}, JoinParams{Param(0, {{0, 0}, {1, 1}})}));
  EXPECT_TRUE(compound->GetJoinMaps()[0]->HasNullValue(*pairs));
  EXPECT_TRUE(compound->HasNullValue(2));
  const auto with_null = Table({{1}, {1}}, {{I(1), I(1)}, {I(1), Null()}});
  const auto nulled = std::dynamic_pointer_cast<const JoinedRelation>(
      engine::Join(engine::Context(), with_null, {pairs}, JoinParams{Param(0, {{0, 0}, {1, 1}})}));
  EXPECT_FALSE(nulled->GetJoinMaps()[0]->HasNullValue(*with_null));
  EXPECT_FALSE(nulled->HasNullValue(2));
  EXPECT_TRUE(nulled->GetJoinMaps()[0]->IsCompound());
}

// A pass of one dimension over the fact's key column 0, dimension row
// counts per fact node id.
struct Pass {
  Pass(const std::vector<Object>& keys, std::vector<std::uint64_t> dimension_counts, std::size_t levels)
      : counts(dimension_counts.begin(), dimension_counts.end()),
        seen(counts.size() + 64, false) {
    std::vector<std::vector<Object>> rows;
    for (const Object& k : keys) rows.push_back({k});
    fact = Table({{1}}, rows);
    for (std::size_t e = 0; e < levels; ++e) bitmaps.emplace_back(keys.size(), false);
  }
  void Run(std::uint8_t type, std::uint64_t first, std::uint64_t end, const qor::zo::BaseDynamicBitmap* visible) {
    const engine::JoinParam param = Param(type, {{0, 0}});
    const join::CreateFactBitmap pass(ctx, *fact, param, counts, visible, nullptr, map, &seen, bitmaps);
    pass(oneapi::tbb::blocked_range<std::uint64_t>(first, end));
  }
  engine::Context ctx;
  std::shared_ptr<engine::NormalRelation> fact;
  qor::vector<std::uint64_t> counts;
  qor::zo::BaseDynamicBitmap seen;
  join::CompoundMap map;
  qor::vector<qor::zo::BaseDynamicBitmap> bitmaps;
};

TEST(FactBitmap, TheWholeWordPath) {
  // Rows 64..127 with key counts 1, 0, 1 and then 0: node ids are the
  // values 0, 1, 0, 1, 1, ... (value 5 first in the dictionary).
  std::vector<Object> keys(128, I(9));
  keys[64] = I(5);
  keys[66] = I(5);
  for (const std::uint8_t type : {engine::kInnerJoin, engine::kFullJoin, engine::kLeftJoin}) {
    Pass p(keys, {0, 0}, 1);
    p.counts = {0, 0};
    // Node ids: 9 is node 0, 5 is node 1.
    p.counts[1] = 1;
    p.Run(type, 64, 128, nullptr);
    const std::uint64_t word = p.bitmaps[0].data()[1];
    // Left: the driver sets the bits itself, the pass leaves them.
    const std::uint64_t expected = type == engine::kInnerJoin  ? 0x5u
                                   : type == engine::kFullJoin ? ~std::uint64_t{0}
                                                               : 0u;
    EXPECT_EQ(word, expected);
    EXPECT_EQ(p.seen.test(1), type != engine::kLeftJoin);
    EXPECT_FALSE(p.seen.test(0));
  }
  // A relation of 100 rows: the last word keeps the bits past row 99 clear.
  std::vector<Object> hundred(100, I(9));
  Pass full(hundred, {1}, 1);
  full.Run(engine::kFullJoin, 0, 100, nullptr);
  EXPECT_EQ(full.bitmaps[0].data()[1], (std::uint64_t{1} << 36) - 1);
  EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(full.bitmaps[0].data(), 100, 1), 100u);
}

TEST(FactBitmap, LevelsAndRowsWithoutPartner) {
  // A visible-row bitmap sends the pass down the general path.
  const std::vector<Object> keys = {I(1), I(2), Null(), I(3)};
  qor::zo::BaseDynamicBitmap visible(4, true);
  for (const std::uint8_t type : {engine::kInnerJoin, engine::kLeftJoin}) {
    Pass p(keys, {3, 0, 1}, 3);
    p.Run(type, 0, 4, &visible);
    // Key 1 (node 0): 3 rows, levels 0 to 2; key 2 (node 1): none; a null
    // key: none; key 3 (node 2): one.
    EXPECT_TRUE(p.bitmaps[0].test(0) && p.bitmaps[1].test(0) && p.bitmaps[2].test(0));
    const bool keep = type == engine::kLeftJoin;
    EXPECT_EQ(p.bitmaps[0].test(1), keep);
    EXPECT_EQ(p.bitmaps[0].test(2), keep);
    EXPECT_FALSE(p.bitmaps[1].test(1) || p.bitmaps[1].test(2) || p.bitmaps[1].test(3));
    EXPECT_TRUE(p.bitmaps[0].test(3));
    // A kept row without partner marks its key; a null key marks nothing.
    EXPECT_EQ(p.seen.test(1), keep);
  }
  // Rows outside the visible-row bitmap stay untouched.
  qor::zo::BaseDynamicBitmap some(4, false);
  some.set(3);
  Pass p(keys, {3, 0, 1}, 3);
  p.Run(engine::kLeftJoin, 0, 4, &some);
  EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(p.bitmaps[0].data(), 4, 1), 1u);
}

TEST(FactBitmap, TheSinglePassWritesOneStartAndOneDoneLinePerTask) {
  JoinLog log;
  std::vector<std::int64_t> keys;
  for (int r = 0; r < 3000; ++r) keys.push_back(r % 4);
  const auto fact = Ints(keys);
  auto visible = std::make_shared<qor::zo::BaseDynamicBitmap>(3000, false);
  for (std::uint64_t r = 1600; r < 3000; r += 100) visible->set(r);
  fact->SetResultBitmap(visible);
  const auto dimension = Ints({0, 1, 2, 3});
  const RelationPtr result =
      join::JoinWithGrain(ContextOf(8), fact, {dimension}, JoinParams{Param(engine::kInnerJoin, {{0, 0}})}, 1500);
  std::vector<std::string> tasks;
  for (const std::string& line : log.Lines()) {
    if (line.find("fact(unique): {begin") != std::string::npos) tasks.push_back(line);
  }
  // Two tasks, [0, 1500) and [1500, 3000), rounded to [0, 1536) and [1536,
  // 3000); the first sees no visible row and writes nothing.
  EXPECT_EQ(tasks, (std::vector<std::string>{"{Join: {fact(unique): {begin: 1536, end: 3000, state: start}}}",
                                             "{Join: {fact(unique): {begin: 1536, end: 3000, state: done}}}"}));
  EXPECT_EQ(CountRows(*result), 14u);
  // With "UseAnalysisLog" 0 no line is written; the rows are the same.
  JoinLog quiet;
  quiet.settings.values["UseAnalysisLog"] = "0";
  EXPECT_EQ(CountRows(*join::JoinWithGrain(ContextOf(8), fact, {dimension},
                                           JoinParams{Param(engine::kInnerJoin, {{0, 0}})}, 1500)),
            14u);
  EXPECT_TRUE(quiet.Lines().empty());
}

// A stored table of n rows (key r % 5) shown as an expression relation
// whose block reads cancel ctx at the first read; sparse: with one row in
// 100 visible.
class CancelingRelation : public filter_test::HookedRelation {
 public:
  CancelingRelation(engine::Context& ctx, std::uint64_t n, bool sparse)
      : HookedRelation(Keys(n), [&ctx] { tv::host::Cancel(ctx); }) {
    if (!sparse) return;
    auto bits = std::make_shared<qor::zo::BaseDynamicBitmap>(n, false);
    for (std::uint64_t r = 0; r < n; r += 100) bits->set(r);
    visible_ = bits;
  }
  engine::ResultBitmap GetResultBitmap() const override { return visible_; }

 private:
  static std::shared_ptr<engine::NormalRelation> Keys(std::uint64_t n) {
    std::vector<std::vector<Object>> rows;
    for (std::uint64_t r = 0; r < n; ++r) rows.push_back({I(static_cast<std::int64_t>(r % 5)), I(1)});
    return Table({{1}, {1}}, rows);
  }
  engine::ResultBitmap visible_;
};

TEST(StarJoinCancellation, EveryPassStopsAtItsNextChunk) {
  const std::string canceled = "canceled.";
  struct Case {
    const char* what;
    bool fact_cancels;
    bool compound;
    bool sparse;
    std::string trail;
  };
  const Case cases[] = {
      {"dimension lists", false, false, false,
       "@qor::zo::engine::join::impl::<unnamed>::CreateFactToDimMap::Call@qor::parallel_reduce"
       "@qor::zo::engine::MakeFactToDimMap@qor::zo::engine::Join"},
      {"compound key scan", false, true, false,
       "@qor::zo::engine::join::Execute@qor::parallel_reduce@qor::zo::engine::Join"},
      {"fact pass", true, false, false,
       "@qor::zo::engine::join::impl::<unnamed>::CreateFactBitmapPerDim<qor::zo::engine::ExprColumn>::Call"
       "@qor::zo::engine::join::impl::<unnamed>::CreateFactBitmap::Call"
       "@qor::zo::engine::join::CreateFactBitmap::Impl::operator()"
       "@qor::zo::engine::join::CreateFactBitmap::operator()@qor::parallel_for@qor::zo::engine::Join"},
      {"compound fact pass", true, true, false,
       "@qor::zo::engine::join::impl::<unnamed>::CreateFactBitmap::CallCompound"
       "@qor::zo::engine::join::impl::<unnamed>::CreateFactBitmap::Call"
       "@qor::zo::engine::join::CreateFactBitmap::Impl::operator()"
       "@qor::zo::engine::join::CreateFactBitmap::operator()@qor::parallel_for@qor::zo::engine::Join"},
      {"single pass", true, false, true,
       "@qor::zo::engine::join::CreateFactBitmapOnce<qor::zo::engine::ExprRelation>::operator()@qor::parallel_for"
       "@qor::zo::engine::Join"},
  };
  for (const Case& c : cases) {
    engine::Context ctx;
    const std::uint64_t n = 40000;  // more than two chunks of 16,384 rows
    const RelationPtr hooked = std::make_shared<CancelingRelation>(ctx, n, c.sparse);
    const RelationPtr plain = Table({{1}, {1}}, {{I(1), I(1)}, {I(2), I(1)}});
    const RelationPtr fact = c.fact_cancels ? hooked : plain;
    const RelationPtr dimension = c.fact_cancels ? plain : hooked;
    const JoinParams params{c.compound ? Param(0, {{0, 0}, {1, 1}}) : Param(0, {{0, 0}})};
    const auto e = tv_test::Catch([&] { engine::Join(ctx, fact, {dimension}, params); });
    EXPECT_EQ(e.code, static_cast<int>(0xA00A4001u)) << c.what;
    EXPECT_EQ(e.text, canceled + c.trail) << c.what;
  }
}

}  // namespace
