// Aggregates over columns whose dictionaries hold keys far apart (0, 4 *
// 10^8, 2^32 - 1 in every value type): the sums of int64, double, Decimal
// and interval values (whose forms by key are not made over such keys),
// their squares, extremes, counts and distinct counts, alone and grouped,
// give what the same rows give with dense keys, on one worker and on eight,
// within a heap capped far below a slot per key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_stream.h"
#include "support/allocator/heap.h"
#include "tests/doubles/far_key_tables.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;

AggregationParam Param(std::uint16_t c, std::uint8_t type, std::uint8_t kind = agg_kind::kPlain) {
  return AggregationParam(c, type, kind, 0);
}

// Every aggregate of the numeric columns (1 int64, 2 double, 3 Decimal, 7
// interval), and the extremes and distinct counts of the others.
AggregationParams EveryAggregate() {
  AggregationParams list;
  for (const std::uint16_t c : {1, 2, 3, 7}) {
    list.push_back(Param(c, agg_type::kSum));
    list.push_back(Param(c, agg_type::kCount));
    list.push_back(Param(c, agg_type::kMin));
    list.push_back(Param(c, agg_type::kMax));
    list.push_back(Param(c, agg_type::kSum, agg_kind::kDistinct));
  }
  for (const std::uint16_t c : {1, 2, 3}) list.push_back(Param(c, agg_type::kSumsq));
  for (const std::uint16_t c : {0, 4, 5, 6}) {
    list.push_back(Param(c, agg_type::kMin));
    list.push_back(Param(c, agg_type::kMax));
    list.push_back(Param(c, agg_type::kCount, agg_kind::kDistinct));
  }
  list.push_back(Param(0, agg_type::kCount, agg_kind::kEveryRow));
  return list;
}

// The groups of a result as text, one line per group in key order.
std::vector<std::string> Lines(const NormalRelation& result, std::size_t g, std::size_t a) {
  std::vector<std::string> lines;
  for (const auto& [key, values] : agg_test::FromResult(result, g, a))
    lines.push_back(agg_test::Show(key) + " -> " + agg_test::Show(values));
  return lines;
}

TEST(FarKeysAggregation, AnswersAsOverDenseKeysWithinACappedHeap) {
  const std::vector<std::uint64_t> keys = {0, 1, 2, 5, 400000000, 0xFFFFFFFEull, 0xFFFFFFFFull};
  const std::shared_ptr<NormalRelation> far = tv_test::far_keys::FarKeyTable(300, keys);
  ASSERT_EQ(far->GetNumKeys(3), 0x100000000ull);
  const std::unique_ptr<NormalRelation> dense = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  Materialize(Context(), *far, dense.get());
  ASSERT_EQ(dense->GetNumKeys(3), keys.size());
  const AggregationParams params = EveryAggregate();
  for (const std::vector<std::uint16_t>& by : std::vector<std::vector<std::uint16_t>>{{}, {0}, {3}, {2, 7}}) {
    for (const std::uint32_t threads : {1u, 8u}) {
      const std::string where = "by " + std::to_string(by.size()) + " columns" +
                                (by.empty() ? "" : " from " + std::to_string(by[0])) + ", threads " +
                                std::to_string(threads);
      SCOPED_TRACE(where);
      const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
      const auto expected_result =
          agg::AggregationWithGrain(agg_test::WithThreads(threads), *dense, group_by, params, 2, 64);
      const std::vector<std::string> expected = Lines(*expected_result, by.size(), params.size());
      void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, std::size_t{256} << 20));
      tv_test::CaughtError e;
      std::vector<std::string> got;
      {
        // The context and the result live on the capped heap, which its
        // handle destroys once both are gone.
        const Context ctx = agg_test::WithThreads(threads);
        e = tv_test::Catch([&] {
          const auto result = agg::AggregationWithGrain(ctx, *far, group_by, params, 2, 64);
          got = Lines(*result, by.size(), params.size());
        });
      }
      qor::heap::SetSingletonHeap(previous);
      ASSERT_FALSE(e.raised) << e.text;
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
