// The result cache holds exactly the distinct argument tuples of the rows it
// scans, for every key-map kind, row subset, thread split and cancellation.
#include "engine/keys/result_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "engine/base/cpu_resource.h"
#include "engine/exec/context.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/projected_relation.h"
#include "host/host_context.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/expr/source_table_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using expr_column_test::Cell;
using expr_column_test::MakeSource;
using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::BuildResultCache;
using qor::zo::engine::Context;
using qor::zo::engine::KeyPlan;
using qor::zo::engine::kNoResult;
using qor::zo::engine::MakeKeyPlan;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::ResultCache;
using qor::zo::engine::SelectionBits;
namespace keys = qor::zo::engine::keys;

// Rows that take part: visible (bitmap may be null) and not FALSE.
std::uint64_t ReferenceCount(std::uint64_t rows, const std::vector<std::uint16_t>& args,
                             const std::function<bool(std::uint64_t)>& takes_part) {
  // The set folds equal tuples, so its size is the number of distinct ones. With an empty argument
  // list each row that takes part inserts the same empty tuple, so the count is 1 if some row
  // takes part and 0 if none does.
  std::set<std::vector<std::int64_t>> tuples;
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (!takes_part(r)) continue;
    std::vector<std::int64_t> t;
    for (std::uint16_t a : args) t.push_back(Cell(a, r));
    tuples.insert(t);
  }
  return tuples.size();
}

// Every key of the cache has the slot "no result".
bool AllSlotsEmpty(const ResultCache& cache) {
  // Starts at true, so a cache without keys passes; callers that need keys to be present must
  // check Size() as well.
  bool empty = true;
  // The lambda is generic because the map type depends on the cache's kind.
  cache.ForEachMap([&](auto& map) {
    for (auto it = map.begin(); !(it == map.end()); ++it) empty &= it.value() == kNoResult;
  });
  return empty;
}

// The source table is built once for the suite and shared by its tests, while the settings are new
// for each test. A test that puts a bitmap on the table has to take it off again.
class ResultCacheBuild : public ::testing::Test {
 protected:
  // release() hands ownership to the raw static pointer, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() { source_ = MakeSource(kRows).release(); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static constexpr std::uint64_t kRows = 40000;  // three chunks
  static NormalRelation* source_;
  tv_test::StubSystemProperty settings_;
  // Declared after settings_ because it keeps that object's address: members are destroyed in
  // reverse order, so the installation ends before the settings do.
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};
NormalRelation* ResultCacheBuild::source_ = nullptr;

// Crosses row subsets, argument lists and kinds, and compares each cache's size with a count made
// row by row without the cache.
TEST_F(ResultCacheBuild, HoldsTheDistinctTuplesForEveryKindAndRowSubset) {
  Context context;
  BaseDynamicBitmap visible(kRows, false);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    if (r % 3 != 1) visible.set(r);
  }
  // TRUE on multiples of 4, unknown on rows = 1 mod 4 and FALSE otherwise;
  // the first chunk starts with FALSE rows.
  BaseDynamicBitmap is_true(kRows, false), not_false(kRows, false);
  // Starting at 10 leaves rows 0 to 9 FALSE in both bitmaps. Row 12 is TRUE and sets both bits,
  // row 13 is unknown and sets not_false alone, rows 14 and 15 are FALSE and set neither. Rows 10
  // and 11 are FALSE too, so row 12 is the first to take part.
  for (std::uint64_t r = 10; r < kRows; ++r) {
    if (r % 4 == 0) is_true.set(r);
    if (r % 4 <= 1) not_false.set(r);
  }
  BaseDynamicBitmap none(kRows, false);
  const SelectionBits selection{is_true, not_false};
  // With no bit in either bitmap no row takes part, so even the empty argument list must give a
  // cache of size 0.
  const SelectionBits all_false{none, none};
  struct Subset {
    const char* name;
    const BaseDynamicBitmap* visible;
    const SelectionBits* selection;
    // States the same rule as the bitmaps in a second form for ReferenceCount. Whoever changes the
    // loops above has to change the lambda of that subset too, or the expected counts go wrong.
    std::function<bool(std::uint64_t)> takes_part;
  };
  const Subset subsets[] = {
      {"all rows", nullptr, nullptr, [](std::uint64_t) { return true; }},
      {"visible rows", &visible, nullptr, [](std::uint64_t r) { return r % 3 != 1; }},
      {"selection", nullptr, &selection, [](std::uint64_t r) { return r >= 10 && r % 4 <= 1; }},
      {"all FALSE", nullptr, &all_false, [](std::uint64_t) { return false; }},
  };
  // Three columns, one column, two columns out of table order, and no column at all, where the one
  // possible key is the empty tuple.
  const std::vector<std::vector<std::uint16_t>> argument_lists = {{0, 1, 2}, {2}, {1, 0}, {}};
  for (const Subset& subset : subsets) {
    // Set for each subset, null included, so that the bitmap of the subset before does not carry
    // over.
    source_->SetResultBitmap(subset.visible ? std::make_shared<BaseDynamicBitmap>(*subset.visible) : nullptr);
    for (const auto& list : argument_lists) {
      const qor::vector<std::uint16_t> args(list.begin(), list.end());
      const std::uint64_t expected = ReferenceCount(kRows, list, subset.takes_part);
      for (int kind = 0; kind < keys::kNumGroupingTypes; ++kind) {
        // Must be set before MakeKeyPlan, which takes the kind from this setting.
        settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
        const KeyPlan plan = MakeKeyPlan(context, *source_, args, nullptr);
        // Without this check a plan that ignored the setting would let the loop test one kind
        // again and again and still pass.
        ASSERT_EQ(plan.kind, kind);
        auto cache = BuildResultCache(context, *source_, args, plan, subset.selection);
        EXPECT_EQ(cache->Kind(), kind);
        EXPECT_EQ(cache->Size(), expected)
            << "kind " << kind << ", " << subset.name << ", " << list.size() << " arguments";
        EXPECT_TRUE(AllSlotsEmpty(*cache));
      }
    }
  }
  // The table outlives this test, so it goes back without a bitmap for the tests that count over
  // all of its rows.
  source_->SetResultBitmap(nullptr);
}

TEST_F(ResultCacheBuild, SplitsOverEightThreadsAndMergesToTheSameKeys) {
  // A loaded process grants min(MinThreads, MaxThreads / 2) = 8 threads,
  // more than the one a source of 40,000 rows asks for: the grain shrinks
  // and eight workers fill their own caches, whose shards (a hash kind's)
  // merge side by side; a cancel ends the split build too.
  settings_.values["In-MemoryMaxThreads"] = "16";
  settings_.values["In-MemoryMinThreads"] = "8";
  // A named object, so the load lasts to the end of the test; a temporary would be gone at the
  // semicolon, before the first build.
  qor::zo::CalculateCpuResource load(100000);
  Context context;
  const qor::vector<std::uint16_t> args{0, 1, 2};
  const std::uint64_t expected = ReferenceCount(kRows, {0, 1, 2}, [](std::uint64_t) { return true; });
  for (int kind = 0; kind < keys::kNumGroupingTypes; ++kind) {
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    const KeyPlan plan = MakeKeyPlan(context, *source_, args, nullptr);
    auto cache = BuildResultCache(context, *source_, args, plan, nullptr);
    EXPECT_EQ(cache->Size(), expected) << "kind " << kind;
    // Kind 0 keeps a single shard even when eight workers build it; the other kinds end with 64.
    EXPECT_EQ(cache->ShardCount(), kind == 0 ? 1u : 64u) << "kind " << kind;
    EXPECT_TRUE(AllSlotsEmpty(*cache));
    // Every key lies in the shard of its hash.
    std::uint64_t shard = 0;
    std::uint64_t misplaced = 0;
    cache->ForEachMap([&](auto& map) {
      // Map types without bucket_at skip the check but still advance the shard number below.
      if constexpr (requires { map.bucket_at(0); }) {
        for (std::uint64_t i = 0; i < map.bucket_count(); ++i) {
          // The hash of a bucket is compared only when the bucket is occupied, since a free one
          // holds no key.
          if (map.bucket_at(i).occupied && cache->ShardOf(map.bucket_at(i).hash) != shard) ++misplaced;
        }
      }
      // The running count stands for the shard index, so the check relies on ForEachMap visiting
      // one map per shard in index order.
      ++shard;
    });
    EXPECT_EQ(misplaced, 0u) << "kind " << kind;
    // A context of its own, because the loop goes on using the live one for the next kind. The
    // plan was made with the live context, so the error can come from the build alone.
    Context canceled;
    tv::host::Cancel(canceled);
    tv_test::ExpectEngineError([&] { BuildResultCache(canceled, *source_, args, plan, nullptr); }, 0xA00A4001,
                               "canceled.");
  }
  // A view over the table, its columns reversed: the same tuples.
  const std::shared_ptr<const qor::zo::engine::Relation> table(source_, [](const void*) {});
  // View column i is table column {2, 1, 0}[i]. The arguments 2, 1, 0 therefore read table columns
  // 0, 1, 2, and the count expected for the table holds for the view. The pointer's empty deleter
  // leaves the table to the suite.
  const qor::zo::engine::ProjectedRelation view(table, qor::vector<std::uint16_t>{2, 1, 0});
  const qor::vector<std::uint16_t> view_args{2, 1, 0};
  for (int kind : {0, 1, 6}) {
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    const KeyPlan plan = MakeKeyPlan(context, view, view_args, nullptr);
    EXPECT_EQ(BuildResultCache(context, view, view_args, plan, nullptr)->Size(), expected) << "view, kind " << kind;
  }
}

TEST_F(ResultCacheBuild, EmptySourceAndCancellation) {
  auto empty = MakeSource(0);
  const qor::vector<std::uint16_t> args{0, 2};
  for (int kind : {0, 3, 6}) {
    settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
    Context canceled;
    tv::host::Cancel(canceled);
    const KeyPlan plan = MakeKeyPlan(canceled, *empty, args, nullptr);
    // No rows: no chunk, no cancellation check, an empty cache of the kind.
    auto cache = BuildResultCache(canceled, *empty, args, plan, nullptr);
    EXPECT_EQ(cache->Size(), 0u);
    EXPECT_EQ(cache->Kind(), kind);
    // Same context, plan and arguments as the build above, but now there are rows to scan, so the
    // cancel is noticed.
    tv_test::ExpectEngineError([&] { BuildResultCache(canceled, *source_, args, plan, nullptr); }, 0xA00A4001,
                               "canceled.");
  }
}

// A merge adds the source's keys, whatever the shard counts of the two,
// and checks the request's cancel as it walks them.
TEST_F(ResultCacheBuild, MergeAddsTheKeysAndSeesTheCancel) {
  const qor::vector<std::uint16_t> args{0, 2};
  for (int kind : {0, 1, 3, 6}) {
    // Gives targets of 1 << 0 = 1 and 1 << 3 = 8 shards, to be filled from sources that were built
    // with and without a split.
    for (int target_bits : {0, 3}) {
      for (bool split_source : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", target shard bits " << target_bits << ", split "
                                        << split_source);
        settings_.values["In-MemoryIntendAggMap"] = std::to_string(kind);
        settings_.values["In-MemoryMaxThreads"] = "16";
        settings_.values["In-MemoryMinThreads"] = "8";
        // A loaded process splits the source's build over eight workers.
        std::optional<qor::zo::CalculateCpuResource> load;
        // The optional ends with the iteration, so the load of a split case does not reach the
        // next unsplit one.
        if (split_source) load.emplace(100000);
        Context ctx;
        const KeyPlan plan = MakeKeyPlan(ctx, *source_, args, nullptr);
        const auto source = BuildResultCache(ctx, *source_, args, plan, nullptr);
        // An empty source would make the size checks below pass without a key being merged.
        ASSERT_GT(source->Size(), 0u);
        // Takes kind and key range from the source's plan, so that both caches are laid out for
        // the same keys.
        const auto target = ResultCache::Create(kind, plan.key_range, nullptr, target_bits);
        EXPECT_EQ(target->ShardCount(), kind == 0 ? 1u : std::uint64_t{1} << target_bits);
        Context canceled;
        tv::host::Cancel(canceled);
        // The canceled merge runs first, on the target used below. Keys it may already have added
        // do no harm, because the full merge brings the same ones.
        tv_test::ExpectEngineError([&] { target->Merge(canceled, *source); }, 0xA00A4001, "canceled.");
        target->Merge(ctx, *source);
        EXPECT_EQ(target->Size(), source->Size());
        // Merging again adds nothing.
        target->Merge(ctx, *source);
        EXPECT_EQ(target->Size(), source->Size());
        EXPECT_TRUE(AllSlotsEmpty(*target));
      }
    }
  }
}

TEST(ResultCacheCreate, InitialMaps) {
  for (int kind = 0; kind < keys::kNumGroupingTypes; ++kind) {
    auto cache = ResultCache::Create(kind, 1 << 10, nullptr);
    EXPECT_EQ(cache->Size(), 0u);
    EXPECT_EQ(cache->Kind(), kind);
    std::uint64_t buckets = 0;
    cache->ForEachMap([&](auto& map) {
      // Adds up the buckets of the shards; a map type without bucket_count adds nothing.
      if constexpr (requires { map.bucket_count(); }) buckets += map.bucket_count();
    });
    // Totals for a key range of 1 << 10 = 1024: 0 for kind 0, 256 for kind 5 and 512 for the
    // others.
    EXPECT_EQ(buckets, kind == 0 ? 0u : kind == 5 ? 256u : 512u);
  }
}

TEST(SelectedRows, ReadsRowsThatAreNotFalse) {
  // The bitmaps differ in length: rows 150 to 199 have no bit in not_false and must read as FALSE.
  BaseDynamicBitmap is_true(200, false), not_false(150, false);
  for (std::uint64_t r : {5, 70, 149}) not_false.set(r);
  // Row 70 is TRUE and therefore set in both bitmaps, yet it must come out once. Rows 5 and 149
  // are unknown and come out too.
  is_true.set(70);
  const SelectionBits s{is_true, not_false};
  std::uint64_t out[200];
  EXPECT_EQ(qor::zo::engine::ReadSelectedRows(s, 0, 200, out), 3u);
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(out[2], 149u);
  // The range is half open: [6, 149) leaves out row 5 below it and row 149 at its end, so row 70
  // remains.
  EXPECT_EQ(qor::zo::engine::ReadSelectedRows(s, 6, 149, out), 1u);
  EXPECT_EQ(out[0], 70u);
  EXPECT_EQ(qor::zo::engine::ReadSelectedRows(s, 150, 200, out), 0u);
  // Both neighbours just miss the range: row 70 lies before its start and row 149 is its excluded
  // end.
  EXPECT_EQ(qor::zo::engine::ReadSelectedRows(s, 71, 149, out), 0u);
}

}  // namespace
