// Window functions see the request's cancel: over every kind of frame (the
// whole partition, running by the order, partitions and peers, a peer group
// of every row, the passes over the whole input), a request cancelled
// before the call ends with the error stored with the cancel, and one
// cancelled at the first read of the input ends with "canceled." within a
// chunk, over whole columns and row by row alike (a double sum's read of
// its largest value ahead of the pass included).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/row_order_sums.h"
#include "engine/window/window_inputs.h"
#include "host/host_context.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

constexpr std::int64_t kRows = 200000;

// Column 0 the partition (four of 50,000 rows), 1 the order (ascending),
// 2 the argument, 3 one value (an order of one peer group).
std::shared_ptr<NormalRelation> Input() {
  std::vector<Values> rows;
  rows.reserve(kRows);
  for (std::int64_t r = 0; r < kRows; ++r) rows.push_back({Int(r / 50000), Int(r), Int(r % 97), Int(0)});
  return TableOf({1, 1, 1, 1}, rows);
}

TEST(WindowCancellation, EveryFrameEndsWithTheCancelsError) {
  const auto table = Input();
  struct Case {
    const char* what;
    ParamSpec spec;
    bool reads_argument;
  };
  const Case cases[] = {
      {"sum over the whole input", ParamSpec(0, 1, 2), true},
      {"sum over each partition", ParamSpec(0, 1, 2, {0}), true},
      {"running sum by the order", ParamSpec(0, 1, 2, {}, {1}), true},
      {"running sum per partition", ParamSpec(0, 1, 2, {0}, {1}), true},
      {"running sum over one peer group", ParamSpec(0, 1, 2, {}, {3}), true},
      {"running double sum by the order", ParamSpec(0, 2, 2, {}, {1}), true},
      {"running max per partition", ParamSpec(2, 1, 2, {0}, {1}), true},
      {"average per partition", ParamSpec(5, 2, 2, {0}), true},
      {"row number per partition", ParamSpec(14, 1, engine::kNoArgument, {0}, {1}), false},
      {"rank by the argument", ParamSpec(15, 1, engine::kNoArgument, {}, {2}), false},
      {"lead per partition", ParamSpec(23, 1, 2, {0}, {1}), true},
  };
  for (const Case& c : cases) {
    const WindowAggParam param = MakeParam(c.spec);
    for (const bool whole : {true, false}) {
      engine::window_agg::EnableWholeColumnPaths(whole);
      for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(std::string(c.what) + (whole ? ", whole columns, " : ", row by row, ") + std::to_string(threads) +
                     " threads");
        engine::ContextParam context_param;
        context_param.SetNumThreads(threads);
        // With the arguments' row-order copies too: none is made under a
        // cancel.
        for (const bool copies : {false, true}) {
          std::optional<engine::ScopedRowOrderEverywhere> everywhere;
          if (copies) everywhere.emplace();
          const std::uint64_t live = engine::RowOrderValues::LiveBytes();
          engine::Context ctx(context_param);
          tv::host::Cancel(ctx, 0x80001234u, "stopped by host");
          const auto e = Catch([&] {
            engine::window_agg::CreateWindowAggRelation(ctx, *table, KeyMapOf(*table, param), param);
          });
          EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80001234u);
          EXPECT_EQ(e.text.rfind("stopped by host@", 0), 0u) << e.text;
          EXPECT_EQ(engine::RowOrderValues::LiveBytes(), live);
        }
        if (!c.reads_argument) continue;
        engine::Context ctx(context_param);
        const filter_test::CancelAtFirstRead input(table, &ctx);
        const auto e = Catch([&] {
          engine::window_agg::CreateWindowAggRelation(ctx, input, KeyMapOf(*table, param), param);
        });
        EXPECT_TRUE(input.Fired());
        EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0xA00A4001u) << e.text;
        EXPECT_EQ(e.text.rfind("canceled.@", 0), 0u) << e.text;
        // Reads of up to 1,024 rows: each worker ends the chunk it was in at
        // most, and reads one more block where a pass begins.
        EXPECT_LE(input.ReadsAfter(), static_cast<int>(threads + 1) * (16384 / 1024 + 1));
      }
    }
  }
  engine::window_agg::EnableWholeColumnPaths(true);
}

}  // namespace
}  // namespace tv_test
