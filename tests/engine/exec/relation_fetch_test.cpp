// Fetch sees the request's cancel: a fetch of 200,000 rows ends with the
// error stored with a cancel made before the call, and with "canceled." a
// chunk after a cancel made at its first read, on one thread and four.
#include "engine/exec/relation_fetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace
