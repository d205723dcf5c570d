// Counts and int64 sums over a star join folded per fact key: a cancel, the
// group limit and the memory of a dictionary far larger than the rows use,
// each against the general aggregation (the same list with the fact-key
// path turned off, or with a Max added, which it does not serve).
#include "engine/agg/aggregation_by_fact_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/join/star_join.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "support/allocator/heap.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace qor::zo::engine;
namespace jt = tv_test::join_test;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr int kCanceled = static_cast<int>(0xA00A4001u);
constexpr int kTooManyRows = static_cast<int>(0x80060101u);

Context Threads(std::uint32_t threads) {
  ContextParam param;
  param.SetNumThreads(threads);
  return Context(param);
}

agg::FastPaths GeneralPath() {
  agg::FastPaths paths;
  paths.by_fact_key = false;
  return paths;
}

Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}

// f(k, v) of 300 rows, k = v % 10, under a Selection that hides every third
// row (v % 3 = 1), joined Inner with d(k, a, s): keys 0 to 8 once each
// (the rows of key 9 find none), a = k % 4 (or k alone with distinct),
// s = 10 k. The join counts the rows shown per key.
struct Fixture {
  RelationPtr joined;
};

Fixture MakeFixture(bool distinct_a) {
  std::vector<std::vector<Object>> facts;
  for (int v = 0; v < 300; ++v) facts.push_back({Int(v % 10), Int(v)});
  const auto f = jt::Table({{1}, {1}}, facts, "f");
  std::vector<std::vector<Object>> dims;
  for (int k = 0; k < 9; ++k) dims.push_back({Int(k), Int(distinct_a ? k : k % 4), Int(10 * k)});
  const auto d = jt::Table({{1, false, true}, {1}, {1}}, dims, "d");
  ExpressionList mod;
  mod.push_back(ArgumentExpr(0));
  mod.push_back(LiteralExpr(Int(3)));
  ExpressionList ne;
  ne.push_back(CompositeExpr(6, std::move(mod)));
  ne.push_back(LiteralExpr(Int(1)));
  const RelationPtr selected = Selection(Threads(1), f, {}, CompositeExpr(10, std::move(ne)), {1});
  Fixture fixture;
  fixture.joined = join::JoinWithGrain(Threads(8), selected, {d}, {jt::Param(kInnerJoin, {{0, 0}})}, 64);
  return fixture;
}

// Columns of the join: 0 f.k, 1 f.v, 2 d.k, 3 d.a, 4 d.s.
AggregationParams CountAndSum(bool with_max) {
  AggregationParams list;
  list.emplace_back(4, agg_type::kCount, agg_kind::kEveryRow, 1);
  list.emplace_back(4, agg_type::kSum, agg_kind::kPlain, 1);
  if (with_max) list.emplace_back(4, agg_type::kMax, agg_kind::kPlain, 1);
  return list;
}

bool ServedByFactKey(const Relation& joined, qor::vector<std::uint16_t> by, AggregationParams list) {
  const std::uint16_t rewritten = agg::RewriteParams(0, joined, by, list);
  bool logged = false;
  return agg::AggregateByFactKey(Threads(1), joined, by, list, 0, rewritten, &logged) != nullptr;
}

// A cancelled request gets no aggregation on the fact-key path either, also
// where the join's counts per key spare it the count of the rows: it
// raises the general path's error, with its trail, on 1 and 8 threads, for
// the engine's cancel and a host's own error.
TEST(AggregationByFactKey, ACancelledRequestGetsTheGeneralPathsError) {
  const Fixture fixture = MakeFixture(false);
  const auto& joined = static_cast<const JoinedRelation&>(*fixture.joined);
  ASSERT_NE(joined.ShownRowsPerKeyOf(1), nullptr);
  ASSERT_TRUE(ServedByFactKey(joined, {3}, CountAndSum(false)));
  const auto answer = Aggregation(Threads(1), joined, {3}, CountAndSum(false), 0);
  ASSERT_EQ(answer->GetNumAllocatedRows(), 4u);
  for (const std::uint32_t threads : {1u, 8u}) {
    for (const int host_code : {0, 0x1234}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", host code " + std::to_string(host_code));
      const auto run = [&](bool with_max, const agg::FastPaths& paths) {
        Context ctx = Threads(threads);
        tv::host::Cancel(ctx, static_cast<std::uint32_t>(host_code), host_code == 0 ? "" : "stopped by the host");
        return tv_test::Catch(
            [&] { agg::AggregationWithGrain(ctx, joined, {3}, CountAndSum(with_max), 0, 64, 64, paths); });
      };
      const tv_test::CaughtError general = run(true, agg::FastPaths{});
      ASSERT_TRUE(general.raised);
      if (host_code == 0) {
        EXPECT_EQ(general.code, kCanceled);
      }
      for (const tv_test::CaughtError& got : {run(false, agg::FastPaths{}), run(false, GeneralPath())}) {
        EXPECT_TRUE(got.raised) << "the aggregation was given";
        EXPECT_EQ(got.code, general.code);
        EXPECT_EQ(got.text, general.text);
      }
    }
  }
}

// More groups than "In-MemoryMaxAggRows" raise the general path's error
// with its trail; as many as the limit are answered.
TEST(AggregationByFactKey, TheGroupLimitRaisesTheGeneralPathsError) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  const Fixture fixture = MakeFixture(true);
  ASSERT_TRUE(ServedByFactKey(*fixture.joined, {3}, CountAndSum(false)));
  for (const std::uint32_t threads : {1u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    settings.Set("In-MemoryMaxAggRows", "8");
    const auto run = [&](const agg::FastPaths& paths) {
      return tv_test::Catch([&] {
        agg::AggregationWithGrain(Threads(threads), *fixture.joined, {3}, CountAndSum(false), 0, 64, 64, paths);
      });
    };
    const tv_test::CaughtError general = run(GeneralPath());
    ASSERT_TRUE(general.raised);
    ASSERT_EQ(general.code, kTooManyRows);
    const tv_test::CaughtError fast = run(agg::FastPaths{});
    EXPECT_EQ(fast.code, general.code);
    EXPECT_EQ(fast.text, general.text);
    settings.Set("In-MemoryMaxAggRows", "9");
    EXPECT_FALSE(run(agg::FastPaths{}).raised);
  }
}

// A dimension column whose dictionary holds far more values than the rows
// use (merged in before the rows) is grouped within memory that follows
// the fact keys: on a heap capped far below a slot per dictionary value,
// the fact-key path answers as the general one does. (The key bits
// boundary is lowered so that the general path groups in a hash map, not
// in an array of a slot per key.)
TEST(AggregationByFactKey, MemoryFollowsTheKeysNotTheDictionary) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  settings.Set("In-MemoryAggKeyBitsBoundary", "8");
  constexpr int kUnused = 400000;
  std::vector<std::vector<Object>> facts;
  for (int v = 0; v < 400; ++v) facts.push_back({Int(v % 10), Int(v)});
  const auto f = jt::Table({{1}, {1}}, facts, "f");
  auto d = std::make_shared<NormalRelation>(jt::Schema("d", {{1, false, true}, {1}, {1}}));
  {
    // The values of a, none of a row, entered into its dictionary first.
    auto values = std::make_shared<Dictionary>(type_code::kInt64, nullptr);
    for (int k = 0; k < kUnused; ++k) values->Set(std::int64_t{-1000000} - k);
    d->MergeDictionary(1, *values, nullptr, nullptr);
  }
  for (int k = 0; k < 10; ++k) d->Insert(qor::vector<Object>{Int(k), Int(k % 4), Int(10 * k)});
  ASSERT_GE(d->GetNumKeys(1), static_cast<std::uint64_t>(kUnused));
  const RelationPtr joined =
      join::JoinWithGrain(Threads(8), f, {d}, {jt::Param(kInnerJoin, {{0, 0}})}, 64, join::FastPaths{});
  ASSERT_TRUE(ServedByFactKey(*joined, {3}, CountAndSum(false)));
  const auto rows_of = [](const Relation& result) {
    std::vector<std::string> rows;
    for (std::uint64_t r = 0; r < result.GetNumAllocatedRows(); ++r) {
      rows.push_back(std::to_string(GetValue<std::int64_t>(result, 0, r)) + " " +
                     std::to_string(GetValue<std::int64_t>(result, 1, r)) + " " +
                     std::to_string(GetValue<std::int64_t>(result, 2, r)));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::vector<std::string> want = rows_of(*Aggregation(Threads(1), *joined, {3}, CountAndSum(false), 0));
  ASSERT_EQ(want, (std::vector<std::string>{"0 120 4800", "1 120 6000", "2 80 3200", "3 80 4000"}));
  // A slot per dictionary value takes 3.2 MB.
  constexpr std::size_t kCap = 2 * 1024 * 1024;
  for (const bool fast : {true, false}) {
    // The general path's workers take a quarter of the cap each for their
    // chunk buffers: it runs on one.
    for (const std::uint32_t threads : {1u, 8u}) {
      if (!fast && threads > 1) continue;
      SCOPED_TRACE(std::string(fast ? "fact-key path" : "general path") + ", threads " + std::to_string(threads));
      ContextParam param;
      param.SetNumThreads(threads);
      void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, kCap));
      tv_test::CaughtError e;
      std::vector<std::string> got;
      {
        // Its allocator is the capped heap, which its handle destroys when
        // the context and the result are gone.
        const Context ctx(param);
        e = tv_test::Catch([&] {
          const auto result = agg::AggregationWithGrain(ctx, *joined, {3}, CountAndSum(false), 0, 64, 64,
                                                        fast ? agg::FastPaths{} : GeneralPath());
          got = rows_of(*result);
        });
      }
      qor::heap::SetSingletonHeap(previous);
      EXPECT_FALSE(e.raised) << e.text;
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
