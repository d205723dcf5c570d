// Star joins whose dimension key columns hold dictionaries with keys far
// apart (0, 4 * 10^8, 2^32 - 1 and a few more, in every value type): every
// join type, single keys of each type and a compound key, on one worker and
// on eight, give the rows, value by value, that the same dimension gives
// with dense keys, within a heap capped far below a slot per key; so do
// star joins whose fact key columns hold keys far apart, with the fact's
// rows all visible or restricted, under the general path, every fast path
// and each alone. The translation of a large dimension of sparse keys into
// the fact's node ids, walked in value ranges on eight workers, keeps a
// slot per entry and finds every entry's fact node id. The right-join adjustment keeps the same
// tail rows for a delta of far keys as for the same delta with dense keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/exec/relation_stream.h"
#include "engine/join/adjust_right_join.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/star_join.h"
#include "support/allocator/heap.h"
#include "tests/doubles/far_key_tables.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/join_test_util.h"
#include "tests/engine/join/star_join_model.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test::join_test;  // NOLINT: the join tests' helpers
using qor::zo::engine::NormalRelation;
using RelationPtr = std::shared_ptr<const qor::zo::engine::Relation>;

// The visible rows of a join result as their values (of the given columns,
// or every one), sorted.
std::vector<std::string> ValueRows(const qor::zo::engine::Relation& result, std::vector<std::uint16_t> columns = {}) {
  const qor::allocator<void> allocator;
  if (columns.empty()) {
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) columns.push_back(c);
  }
  std::vector<std::string> rows;
  for (const std::uint64_t r : VisibleRowIds(result)) {
    std::string row;
    for (const std::uint16_t c : columns) {
      const Object o = engine::GetValue(allocator, result, c, r);
      row += (o.IsNull() ? std::string("NULL") : std::string(o.ToString().c_str())) + "|";
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::shared_ptr<NormalRelation> DenseCopy(const NormalRelation& source) {
  std::shared_ptr<NormalRelation> dense = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  engine::Materialize(engine::Context(), source, dense.get());
  return dense;
}

// The key column pairs of the far-key tables a case joins on: one of each
// value type, a compound key and a key across types. The fact passes read
// node ids whatever their type: every path alone runs on the int64 and
// compound keys.
struct KeyCase {
  std::string name;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  bool every_path;
};
std::vector<KeyCase> KeyCases() {
  std::vector<KeyCase> cases;
  const char* names[] = {"text", "int64", "double", "Decimal", "date", "time", "timestamp", "interval"};
  for (std::uint16_t c = 0; c < 8; ++c) cases.push_back({names[c], {{c, c}}, c == 1});
  cases.push_back({"Decimal and text", {{3, 3}, {0, 0}}, true});
  cases.push_back({"int64 fact, double dimension", {{1, 2}}, false});
  return cases;
}

// The columns of a join of two far-key tables that show its rows: the key
// columns of both sides and the interval column of each.
std::vector<std::uint16_t> ShownColumns(const KeyCase& k) {
  std::vector<std::uint16_t> columns = {7, 15};
  for (const auto& [f, d] : k.pairs) {
    columns.push_back(f);
    columns.push_back(static_cast<std::uint16_t>(8 + d));
  }
  return columns;
}

// The rows a join gives (of the given columns, or every one), or its
// error's text, on a heap capped at 256 MB.
std::vector<std::string> OnCappedHeap(std::uint32_t threads, const RelationPtr& fact, const RelationPtr& dimension,
                                      const engine::JoinParams& params, const engine::join::FastPaths& paths,
                                      const std::vector<std::uint16_t>& columns) {
  void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, std::size_t{256} << 20));
  tv_test::CaughtError e;
  std::vector<std::string> got;
  {
    // The context and the result live on the capped heap, which its handle
    // destroys once both are gone.
    const engine::Context ctx = ContextOf(threads);
    e = tv_test::Catch([&] {
      got =
          ValueRows(*engine::join::JoinWithGrain(ctx, fact, engine::JoinInputs{dimension}, params, 8, paths), columns);
    });
  }
  qor::heap::SetSingletonHeap(previous);
  if (e.raised) return {"raised: " + e.text};
  return got;
}

TEST(FarKeysStarJoin, AnswersAsOverDenseKeysWithinACappedHeap) {
  // The dimension: 7 entries per column under far keys, 40 rows (some
  // null). The fact: 8 entries per column under dense keys (entry 7 meets
  // no dimension row), 30 rows.
  const std::vector<std::uint64_t> keys = {0, 1, 2, 5, 400000000, 0xFFFFFFFEull, 0xFFFFFFFFull};
  const std::shared_ptr<NormalRelation> far = tv_test::far_keys::FarKeyTable(40, keys);
  ASSERT_EQ(far->GetNumKeys(3), 0x100000000ull);
  const std::shared_ptr<NormalRelation> dense = DenseCopy(*far);
  ASSERT_EQ(dense->GetNumKeys(3), keys.size());
  const std::shared_ptr<NormalRelation> fact = DenseCopy(*tv_test::far_keys::FarKeyTable(30, {0, 1, 2, 3, 4, 5, 6, 7}));
  for (const KeyCase& k : KeyCases()) {
    for (const std::uint8_t type : {engine::kInnerJoin, engine::kLeftJoin, engine::kRightJoin, engine::kFullJoin}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(k.name + ", type " + std::to_string(type) + ", threads " + std::to_string(threads));
        engine::JoinParam param;
        param.join_type = type;
        for (const auto& [f, d] : k.pairs) param.columns.push_back({f, d});
        const engine::JoinParams params{param};
        const std::vector<std::string> expected =
            ValueRows(*engine::join::JoinWithGrain(ContextOf(threads), fact, engine::JoinInputs{dense}, params, 8));
        EXPECT_EQ(OnCappedHeap(threads, fact, far, params, {}, {}), expected);
      }
    }
  }
}

TEST(FarKeysStarJoin, FarFactKeysAnswerAsOverDenseKeysWithinACappedHeap) {
  // The fact: 130 rows over entries under far keys, or under keys one past
  // the dense rule (100 entries), every fifth row null; all rows visible,
  // a few (at most one per 64 rows: the single pass), or most. The
  // dimensions: 9 entries (values 1 .. 9), one row per value but 5
  // (unique) under dense or far keys, or 20 rows (several per value).
  const std::vector<std::uint64_t> far_keys = {0, 1, 2, 5, 400000000, 0xFFFFFFFEull, 0xFFFFFFFFull};
  std::vector<std::pair<const char*, std::vector<std::uint64_t>>> layouts = {{"far keys", far_keys}};
  for (const tv_test::far_keys::KeyLayout& layout : tv_test::far_keys::DenseRuleLayouts()) {
    if (std::string(layout.name) == "gaps one key past the bound") layouts.push_back({layout.name, layout.keys});
  }
  ASSERT_EQ(layouts.size(), 2u);
  const std::vector<std::uint64_t> nine = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::pair<const char*, RelationPtr> dimensions[] = {
      {"unique dimension", DenseCopy(*tv_test::far_keys::FarKeyTable(9, nine))},
      {"dimension of duplicates", DenseCopy(*tv_test::far_keys::FarKeyTable(20, nine))},
      {"unique dimension of far keys",
       tv_test::far_keys::FarKeyTable(9, {0, 7, 400000000, 400000001, 0x80000000ull, 0xFFFFFFF0ull, 0xFFFFFFFDull,
                                          0xFFFFFFFEull, 0xFFFFFFFFull})}};
  const std::vector<tv_test::star_join_model::PathConfig> configs = tv_test::star_join_model::PathConfigs();
  for (const auto& [layout, keys] : layouts) {
    for (const char* visible : {"every row", "a few rows", "most rows"}) {
      const std::shared_ptr<NormalRelation> fact = tv_test::far_keys::FarKeyTable(130, keys);
      ASSERT_GT(fact->GetNumKeys(3), std::uint64_t{4} * keys.size() + 1024);
      const std::shared_ptr<NormalRelation> dense_fact = DenseCopy(*fact);
      if (std::string(visible) != "every row") {
        const bool few = std::string(visible) == "a few rows";
        auto bits = std::make_shared<qor::zo::BaseDynamicBitmap>(130, false);
        for (std::uint64_t r = 0; r < 130; ++r) {
          if (few ? r == 3 || r == 70 || r == 129 : r % 3 != 0) bits->set(r);
        }
        fact->SetResultBitmap(bits);
        dense_fact->SetResultBitmap(std::make_shared<qor::zo::BaseDynamicBitmap>(*bits));
      }
      for (const auto& [shape, dimension] : dimensions) {
        for (const KeyCase& k : KeyCases()) {
          for (const std::uint8_t type :
               {engine::kInnerJoin, engine::kLeftJoin, engine::kRightJoin, engine::kFullJoin}) {
            engine::JoinParam param;
            param.join_type = type;
            for (const auto& [f, d] : k.pairs) param.columns.push_back({f, d});
            const engine::JoinParams params{param};
            const std::vector<std::uint16_t> columns = ShownColumns(k);
            const std::vector<std::string> expected = ValueRows(
                *engine::join::JoinWithGrain(ContextOf(1), dense_fact, engine::JoinInputs{dimension}, params, 8),
                columns);
            for (const std::uint32_t threads : {1u, 8u}) {
              // The general path and every fast path, and on eight workers
              // each path alone where the case takes them.
              const std::size_t paths = threads == 8 && k.every_path ? configs.size() : 2;
              for (std::size_t p = 0; p < paths; ++p) {
                const tv_test::star_join_model::PathConfig& config = configs[p];
                SCOPED_TRACE(std::string(layout) + ", " + visible + " visible, " + shape + ", " + k.name + ", type " +
                             std::to_string(type) + ", threads " + std::to_string(threads) + ", " + config.name);
                EXPECT_EQ(OnCappedHeap(threads, fact, dimension, params, config.paths, columns), expected);
              }
            }
          }
        }
      }
    }
  }
}

TEST(FarKeysStarJoin, RightJoinAdjustmentKeepsTheRowsOfDenseKeys) {
  // A Right join of a fact of entries 0 .. 2 with a dimension of entries
  // 0 .. 6: the dimension rows of entries 3 .. 6 and of null keys form the
  // tail. The delta holds entries 0 .. 3 under far keys: of the tail, only
  // entry 3's rows are kept.
  const std::shared_ptr<NormalRelation> fact = DenseCopy(*tv_test::far_keys::FarKeyTable(30, {0, 1, 2}));
  const std::shared_ptr<NormalRelation> dimension =
      DenseCopy(*tv_test::far_keys::FarKeyTable(40, {0, 1, 2, 3, 4, 5, 6}));
  const std::shared_ptr<NormalRelation> far =
      tv_test::far_keys::FarKeyTable(20, {0, 400000000, 0xFFFFFFFEull, 0xFFFFFFFFull});
  const std::shared_ptr<NormalRelation> dense = DenseCopy(*far);
  // One key column of each type (the delta's column 0 is text), and all
  // eight as a compound key.
  std::vector<std::vector<std::uint16_t>> keys = {{0}, {0, 1, 2, 3, 4, 5, 6, 7}};
  for (const std::vector<std::uint16_t>& columns : keys) {
    engine::JoinParam param;
    param.join_type = engine::kRightJoin;
    for (const std::uint16_t c : columns) param.columns.push_back({c, c});
    const RelationPtr adjusted = engine::Join(engine::Context(), fact, {dimension}, engine::JoinParams{param});
    qor::vector<std::uint16_t> key_columns;
    for (const std::uint16_t c : columns) key_columns.push_back(static_cast<std::uint16_t>(8 + c));
    for (const std::uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE(std::to_string(columns.size()) + " key columns, threads " + std::to_string(threads));
      const auto expected = engine::detail::AdjustRightJoin(ContextOf(threads), *adjusted, *dense, key_columns);
      const std::uint64_t tail_first = engine::detail::RowsBeforeTail(*adjusted);
      std::uint64_t kept = 0;
      for (std::uint64_t r = tail_first; r < expected->size(); ++r) kept += expected->test(r) ? 1 : 0;
      EXPECT_GT(kept, 0u);
      EXPECT_LT(kept, expected->size() - tail_first);
      void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, std::size_t{256} << 20));
      tv_test::CaughtError e;
      std::vector<bool> got;
      {
        const engine::Context ctx = ContextOf(threads);
        e = tv_test::Catch([&] {
          const auto bits = engine::detail::AdjustRightJoin(ctx, *adjusted, *far, key_columns);
          for (std::uint64_t r = 0; r < bits->size(); ++r) got.push_back(bits->test(r));
        });
      }
      qor::heap::SetSingletonHeap(previous);
      ASSERT_FALSE(e.raised) << e.text;
      std::vector<bool> want;
      for (std::uint64_t r = 0; r < expected->size(); ++r) want.push_back(expected->test(r));
      EXPECT_EQ(got, want);
    }
  }
}

// A dictionary holding values[e] under keys[e], loaded from its plain record.
template <class T>
engine::Dictionary WithKeys(const std::vector<T>& values, const std::vector<std::uint64_t>& keys) {
  namespace d = tv_test::far_keys::detail;
  std::string record = d::Bytes(engine::ValueTraits<T>::kCode) + d::Bytes(std::uint64_t{keys.size()});
  for (std::size_t e = 0; e < keys.size(); ++e) record += d::Encoded(values[e]) + d::Bytes(keys[e]);
  qor::zo::MemoryStream in(qor::basic_string<char>(record.data(), record.size()));
  return qor::zo::serialization::Load<engine::Dictionary>(&in);
}

TEST(FarKeysStarJoin, LargeSparseDimensionTranslatesOnAnyThreadCount) {
  // The dimension: 20,000 entries, values 2e under keys spread up to near
  // 2^32, not in value order. The fact: the values up to 40,000 that are no
  // multiple of 3, under dense keys.
  constexpr std::uint64_t kEntries = 20000;
  std::vector<std::uint64_t> dimension_keys, fact_keys;
  std::vector<std::int64_t> dimension_values, fact_values;
  for (std::uint64_t e = 0; e < kEntries; ++e) {
    dimension_keys.push_back(e * 7919 % kEntries * 214000);
    dimension_values.push_back(static_cast<std::int64_t>(e) * 2);
  }
  for (std::int64_t v = 0; v < 40000; ++v) {
    if (v % 3 == 0) continue;
    fact_keys.push_back(fact_keys.size());
    fact_values.push_back(v);
  }
  const auto check = [&](const auto& fact_of, const auto& dimension_of) {
    const engine::Dictionary fact = WithKeys(fact_of(fact_values), fact_keys);
    const engine::Dictionary dimension = WithKeys(dimension_of(dimension_values), dimension_keys);
    ASSERT_GT(dimension.KeyBound(), std::uint64_t{4000000000});
    for (const std::uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      engine::join::DimToFactNodeIds map{qor::allocator<char>()};
      engine::join::CreateDimToFactNodeId(ContextOf(threads), fact, dimension, map);
      ASSERT_EQ(map.fact.size(), kEntries);
      std::uint64_t matched = 0;
      for (std::uint64_t e = 0; e < kEntries; ++e) {
        const std::int64_t v = dimension_values[e];
        const std::uint64_t want = v % 3 == 0 ? engine::join::kNoFactNodeId : static_cast<std::uint64_t>(v - v / 3 - 1);
        ASSERT_EQ(map.Of(dimension_keys[e]), want) << "entry " << e;
        matched += want != engine::join::kNoFactNodeId ? 1 : 0;
      }
      EXPECT_GT(matched, kEntries / 2);
      // Node ids that are no entry's, between entries and past them all.
      EXPECT_EQ(map.Of(1), engine::join::kNoFactNodeId);
      EXPECT_EQ(map.Of(std::uint64_t{1} << 40), engine::join::kNoFactNodeId);
    }
  };
  const auto same = [](const std::vector<std::int64_t>& v) { return v; };
  const auto text = [](const std::vector<std::int64_t>& v) {
    std::vector<engine::String> out;
    for (const std::int64_t x : v) out.emplace_back(("t" + std::to_string(x)).c_str());
    return out;
  };
  const auto real = [](const std::vector<std::int64_t>& v) { return std::vector<double>(v.begin(), v.end()); };
  check(same, same);  // one type: walked in value ranges
  check(text, text);
  check(same, real);  // across types: one ordered walk
}

}  // namespace
