// A predicate or a computed column over a subquery sees the request's
// cancel: a Selection and an Extention whose = ANY scans a subquery that
// cancels the request at its first block read end with the cancel's error
// (the one stored with it, where there is one) within a chunk per worker,
// and so do they under a request cancelled before the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/exec/relation_fetch.h"
#include "engine/expr/extention.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::Context;
using qor::zo::engine::ContextParam;
using qor::zo::engine::Relation;
using qor::zo::engine::RelationList;
using qor::zo::engine::SubqueryExpr;
using RelationPtr = std::shared_ptr<const Relation>;

constexpr int kEqAny = 8;
// Block reads of 64 rows in one chunk of 16,384.
constexpr int kBlocksPerChunk = 16384 / 64;

std::shared_ptr<qor::zo::engine::NormalRelation> Ints(std::int64_t rows, std::int64_t offset) {
  auto table = tv_test::MakeTable({{1}});
  for (std::int64_t r = 0; r < rows; ++r) {
    qor::vector<Object> row(1);
    row[0].SetInt64(offset + r);
    table->Insert(row);
  }
  return table;
}

TEST(SubqueryCancellation, SelectionsAndExtentionsEndWithTheCancelsError) {
  // 2,000 keys, each against 60,000 subquery rows that none of them equals.
  const auto table = Ints(2000, 0);
  const auto rows = Ints(60000, 1000000);
  const Expression predicate = Op(kEqAny, {Arg(0), SubqueryExpr(0, true, 0, 0)});
  struct Stop {
    std::uint32_t code;
    const char* message;
    std::uint32_t want_code;
    std::string want;
  };
  const Stop stops[] = {{0, "", 0xA00A4001u, "canceled."},
                        {0x80001234u, "stopped by host", 0x80001234u, "stopped by host"}};
  for (const Stop& stop : stops) {
    for (const bool before : {false, true}) {
      for (const std::uint32_t threads : {1u, 4u}) {
        for (const bool extention : {false, true}) {
          SCOPED_TRACE(stop.want + (before ? ", cancelled before" : ", cancelled at the first read") + ", " +
                       std::to_string(threads) + " threads" + (extention ? ", extention" : ", selection"));
          ContextParam param;
          param.SetNumThreads(threads);
          Context ctx(param);
          const auto subquery =
              std::make_shared<filter_test::CancelAtFirstRead>(rows, &ctx, !before, stop.code, stop.message);
          if (before) tv::host::Cancel(ctx, stop.code, stop.message);
          const RelationList subqueries{subquery};
          const auto error = tv_test::Catch([&] {
            if (extention) {
              const RelationPtr extended = qor::zo::engine::Extention(
                  ctx, table, subqueries, qor::vector<Expression>{predicate},
                  qor::vector<qor::vector<std::uint16_t>>{qor::vector<std::uint16_t>{0}});
              qor::zo::engine::Fetch(ctx, *extended, 0, 2000);
            } else {
              qor::zo::engine::Selection(ctx, table, subqueries, predicate, {0});
            }
          });
          ASSERT_TRUE(error.raised);
          EXPECT_EQ(static_cast<std::uint32_t>(error.code), stop.want_code);
          EXPECT_EQ(error.text.rfind(stop.want + "@", 0), 0u) << error.text;
          // Each worker ends the chunk it was in at most.
          EXPECT_LE(subquery->ReadsAfter(), static_cast<int>(threads + 1) * kBlocksPerChunk);
        }
      }
    }
  }
}

}  // namespace
}  // namespace expr_test
