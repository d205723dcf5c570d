// Fetch sees the request's cancel: a fetch of 200,000 rows ends with the
// error stored with a cancel made before the call, and with "canceled." a
// chunk after a cancel made at its first read, on one thread and four.
// FetchObject's rows, converted in pieces on the request's threads, are the
// one-thread conversion's whatever the threads and heaps; a cancel at any
// point of it ends the call with the cancel's error and trail.
#include "engine/exec/relation_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/base/resource_pool.h"
#include "engine/exec/fetch_result.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;

constexpr std::int64_t kRows = 200000;

TEST(RelationFetch, ACancelEndsTheFetchWithinAChunk) {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1}, {2}});
  for (std::int64_t r = 0; r < kRows; ++r) {
    qor::vector<Object> row(2);
    row[0].SetInt64(r);
    row[1].SetDouble(static_cast<double>(r % 1000) / 8);
    table->Insert(row);
  }
  for (const std::uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ContextParam param;
    param.SetNumThreads(threads);
    {
      Context ctx(param);
      EXPECT_EQ(Fetch(ctx, *table, 0, kRows).GetNumRows(), static_cast<std::uint64_t>(kRows));
      tv::host::Cancel(ctx, 0x80001234u, "stopped by host");
      const auto e = tv_test::Catch([&] { Fetch(ctx, *table, 0, kRows); });
      EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80001234u);
      EXPECT_EQ(e.text.rfind("stopped by host@", 0), 0u) << e.text;
    }
    Context ctx(param);
    const filter_test::CancelAtFirstRead hooked(table, &ctx);
    const auto e = tv_test::Catch([&] { Fetch(ctx, hooked, 0, kRows); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u) << e.text;
    EXPECT_EQ(e.text.rfind("canceled.@", 0), 0u) << e.text;
    // A read per column and 64 rows: each piece ends the chunk it was in.
    EXPECT_LE(hooked.ReadsAfter(), static_cast<int>(threads + 1) * 2 * 16384 / 64);
  }
}

// Integers, texts past the short-string length and doubles, each with
// null rows of its own.
std::shared_ptr<NormalRelation> MixedTable() {
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1}, {0}, {2}});
  for (std::int64_t r = 0; r < kRows; ++r) {
    qor::vector<Object> row(3);
    if (r % 7 != 0) row[0].SetInt64(r * 31 - 3000000);
    if (r % 5 != 0) row[1].SetString(Object::String("a text longer than sixteen bytes, " + std::to_string(r % 997)));
    if (r % 3 != 0) row[2].SetDouble(static_cast<double>(r % 1000) / 8);
    table->Insert(row);
  }
  return table;
}

TEST(RelationFetch, FetchObjectRowsMatchTheOneThreadConversion) {
  const std::shared_ptr<NormalRelation> table = MixedTable();
  ContextParam one;
  one.SetNumThreads(1);
  const Context serial(one);
  const auto expected = FetchResultHelper::ToObjectRows(Fetch(serial, *table, 0, kRows));
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows));
  for (const std::uint32_t threads : {1u, 4u, 8u}) {
    for (const bool pool : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (pool ? ", a request's heaps" : ""));
      const std::unique_ptr<qor::zo::ResourcePool> resources = pool ? tv::host::CreateResourcePool() : nullptr;
      ContextParam param;
      param.SetNumThreads(threads);
      param.SetResourcePool(resources.get());
      const Context ctx(param);
      const auto rows = FetchObject(ctx, *table, 0, kRows);
      ASSERT_EQ(rows.size(), expected.size());
      EXPECT_EQ(rows.get_allocator().heap(), ctx.GetAllocator().heap());
      std::uint64_t mismatches = 0;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] != expected[r]) ++mismatches;
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

// Cancels from another thread at a spread of delays, so that some land in
// the fetch, some in the conversion and some after the call: with texts
// and without, on the process heap and on a request's heaps. Each call
// answers every row or ends with the cancel's error and FetchObject's
// trail; the rows of a cancelled call are left to the request's heap or
// freed (the sanitizers' leak check sees any left over). A cancel before
// the conversion ends it at once.
TEST(RelationFetch, ACancelAnywhereEndsFetchObjectWithTheCancelsError) {
  const std::shared_ptr<NormalRelation> mixed = MixedTable();
  std::shared_ptr<NormalRelation> numbers = tv_test::MakeTable({{1}, {3}});
  for (std::int64_t r = 0; r < kRows; ++r) {
    qor::vector<Object> row(2);
    row[0].SetInt64(r);
    if (r % 4 != 0) row[1].SetDecimal(qor::zo::Decimal(r));
    numbers->Insert(row);
  }
  const std::string tail = "@qor::zo::engine::FetchObject";
  for (const auto& table : {mixed, numbers}) {
    for (const bool pool : {false, true}) {
      for (const int delay_us : {0, 500, 2000, 5000, 10000, 20000, 40000}) {
        SCOPED_TRACE(std::to_string(table->GetNumColumns()) + " columns, cancelled after " + std::to_string(delay_us) +
                     " us" + (pool ? ", a request's heaps" : ""));
        const std::unique_ptr<qor::zo::ResourcePool> resources = pool ? tv::host::CreateResourcePool() : nullptr;
        ContextParam param;
        param.SetNumThreads(4);
        param.SetResourcePool(resources.get());
        Context ctx(param);
        std::thread canceller([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
          tv::host::Cancel(ctx);
        });
        std::size_t answered = 0;
        const auto e = tv_test::Catch([&] { answered = FetchObject(ctx, *table, 0, kRows).size(); });
        canceller.join();
        if (!e.raised) {
          EXPECT_EQ(answered, static_cast<std::size_t>(kRows));
          continue;
        }
        EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u) << e.text;
        EXPECT_EQ(e.text.rfind("canceled.@", 0), 0u) << e.text;
        ASSERT_GE(e.text.size(), tail.size());
        EXPECT_EQ(e.text.substr(e.text.size() - tail.size()), tail) << e.text;
      }
      ContextParam param;
      param.SetNumThreads(4);
      const FetchResult result = Fetch(Context(param), *table, 0, kRows);
      Context ctx(param);
      tv::host::Cancel(ctx);
      const auto e = tv_test::Catch([&] { FetchResultHelper::ToObjectRows(result, ctx); });
      EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u) << e.text;
      EXPECT_EQ(e.text, "canceled.@qor::zo::engine::FetchResultHelper::ToObjectRows");
    }
  }
}

}  // namespace
