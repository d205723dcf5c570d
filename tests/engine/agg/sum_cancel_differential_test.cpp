// Over a canceled context every list of the sum and count differential, on
// every relation, grouped and not, raises the cancel error with the trail of
// the general path.
#include <atomic>
#include <cstdio>
#include <string>
#include <tuple>

#include "engine/agg/aggregation_phases.h"

#include "tests/engine/agg/sum_differential_util.h"

namespace {

using namespace sum_diff;

class SumCancelDifferential : public SettingsTest {};

// The trail without the names the parallel loops append for each task
// level a failing body ran under (their number depends on the split).
std::string WithoutTaskLevels(std::string text) {
  const std::string level = "@lambda [](const auto &)->auto::operator()";
  for (std::size_t at = text.find(level); at != std::string::npos; at = text.find(level)) text.erase(at, level.size());
  return text;
}

// Over a canceled context every list raises the cancel error with the
// trail of the general road (the row-by-row list of the same shape, key-map
// kind and grouping on one worker), the task levels of the parallel loops
// aside (where the rows are scanned, or without rows where the result is
// built).
TEST_F(SumCancelDifferential, CancelOnEveryPath) {
  Tally tally;
  for (const std::uint64_t n : {std::uint64_t{1300}, std::uint64_t{0}}) {
    const Rows<std::int64_t> rows = MakeRows<std::int64_t>(
        n, [](std::uint64_t r) { return static_cast<std::int64_t>(r % 50); }, Nulls::kNone);
    for (const Shape<std::int64_t>& shape : ShapesOf(rows, true)) {
      for (const bool grouped : {false, true}) {
        const std::optional<std::uint16_t> key = grouped ? std::optional<std::uint16_t>(shape.key) : std::nullopt;
        for (const int kind : {0, 1, 6}) {
          settings_.Set("In-MemoryIntendAggMap", std::to_string(kind));
          const Outcome general = RunList(*shape.relation, key, shape.value, Lists()[4].second, 1, 0, true);
          ASSERT_TRUE(general.raised) << shape.name << ": " << Show(general);
          ASSERT_EQ(general.code, 0xA00A4001u);
          ASSERT_EQ(general.text.substr(0, 10), "canceled.@");
          for (const auto& [list_name, list] : Lists()) {
            // On eight workers the rows split, and the groups split by key
            // classes.
            for (const auto& [threads, steal, classes] :
                 {std::tuple{1u, 0u, false}, {8u, 64u, false}, {8u, 0u, true}}) {
              if (classes) SweepPaths().key_classes = agg::KeyClasses::kEverywhere;
              const Outcome got = RunList(*shape.relation, key, shape.value, list, threads, steal, true);
              SweepPaths() = agg::FastPaths();
              ++tally.runs;
              const std::string where = shape.name + ", " + std::to_string(n) + " rows, " + list_name +
                                        (grouped ? ", grouped" : "") + ", kind " + std::to_string(kind) + ", threads " +
                                        std::to_string(threads) + (classes ? ", key classes" : "");
              EXPECT_EQ(got.raised, general.raised) << where << ": " << Show(got);
              EXPECT_EQ(got.code, general.code) << where;
              EXPECT_EQ(WithoutTaskLevels(got.text), general.text) << where;
            }
          }
        }
      }
    }
  }
  std::printf("cancel: %llu runs\n", static_cast<unsigned long long>(tally.runs));
}

// Canceled while the wide sums hold side sums in many groups (each list
// with a Sum; the values
// of odd rows lie below the integers' grid; the request is canceled at the
// 20th block read, after the first blocks were summed): every list raises
// the cancel error on one worker and on eight, and the side sums made so
// far are freed (the sanitizers' leak check).
TEST_F(SumCancelDifferential, CancelWhileSideSumsExist) {
  Rows<double> rows;
  for (std::uint64_t r = 0; r < 20000; ++r) {
    rows.keys.emplace_back(static_cast<std::int64_t>(r % 3000));
    rows.values.emplace_back(r % 2 == 1 ? 5e-324 * static_cast<double>(r % 5 + 1) : static_cast<double>(r % 9));
  }
  const auto table = StoredTable(rows, nullptr);
  for (const int kind : {0, 1, 6}) {
    settings_.Set("In-MemoryIntendAggMap", std::to_string(kind));
    for (const auto& [list_name, list] : Lists()) {
      if (IsDistinct(list) || list[0].type != agg_type::kSum) continue;  // no wide sum
      AggregationParams params;
      for (const Agg& a : list) params.emplace_back(1, a.type, a.kind, type_code::kDouble);
      for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 64u}}) {
        const std::string where =
            std::string(list_name) + ", kind " + std::to_string(kind) + ", threads " + std::to_string(threads);
        Context context = WithThreads(threads);
        tv_test::ExprStandIn relation(table);
        relation.on_block_read = [&context](int reads) {
          if (reads == 20) tv::host::Cancel(context);
        };
        const tv_test::CaughtError caught = tv_test::Catch(
            [&] { agg::AggregationWithGrain(context, relation, {0}, params, 2, 200, steal, SweepPaths()); });
        EXPECT_TRUE(caught.raised) << where;
        EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0xA00A4001u) << where << ": " << caught.text;
        EXPECT_GE(relation.block_reads.load(), 20) << where;
      }
    }
  }
}

// The phases after the scans (the join's state merge, the exact sums'
// rounding, the result build, the exact sums' pass) each end the request
// with the cancel's error, before the next phase starts, when the request
// is canceled at the phase's start: every list, with the wide sums on and
// off, on every key-map kind, on one worker and on eight (whose joins merge
// states), over doubles off the integers' grid in some groups.
struct PhaseCancel {
  static inline std::atomic<int> target{-1};
  static inline std::atomic<Context*> context{nullptr};
  static inline std::atomic<unsigned> entered{0};        // the phases entered, a bit each
  static inline std::atomic<unsigned> after_cancel{0};  // the phases entered once canceled
  static void Watch(const Context&, agg::Phase phase) {
    const unsigned bit = 1u << static_cast<unsigned>(phase);
    Context* const ctx = context.load();
    if (ctx != nullptr && ctx->IsCanceled()) after_cancel |= bit;
    entered |= bit;
    if (ctx != nullptr && static_cast<int>(phase) == target.load() && !ctx->IsCanceled()) tv::host::Cancel(*ctx);
  }
};

TEST_F(SumCancelDifferential, ACancelAtEachPhaseEndsTheRequestInThatPhase) {
  agg::WatchPhases(&PhaseCancel::Watch);
  struct Unwatch {
    ~Unwatch() { agg::WatchPhases(nullptr); }
  } unwatch;
  Rows<double> rows;
  // More groups than a piece of the rounding rounds before it first looks
  // at the cancel.
  for (std::uint64_t r = 0; r < 30000; ++r) {
    rows.keys.emplace_back(static_cast<std::int64_t>(r % 10000));
    rows.values.emplace_back(r % 3 == 1 ? 5e-324 * static_cast<double>(r % 5 + 1) : static_cast<double>(r % 9) * 0.1);
  }
  const auto table = StoredTable(rows, nullptr);
  const char* const names[] = {"merge of states", "rounding of the exact sums", "result build", "exact sums' pass"};
  int cancels = 0;
  unsigned reached = 0;
  for (const auto& [list_name, list] : Lists()) {
    AggregationParams params;
    for (const Agg& a : list) params.emplace_back(1, a.type, a.kind, type_code::kDouble);
    for (const bool wide : {true, false}) {
      agg::FastPaths paths;
      paths.wide_sums = wide;
      for (const int kind : {0, 1, 6}) {
        settings_.Set("In-MemoryIntendAggMap", std::to_string(kind));
        for (const std::uint32_t threads : {1u, 8u}) {
          const auto run = [&](int target) {
            Context ctx = WithThreads(threads);
            PhaseCancel::target = target;
            PhaseCancel::context = &ctx;
            PhaseCancel::entered = 0;
            PhaseCancel::after_cancel = 0;
            const tv_test::CaughtError caught =
                tv_test::Catch([&] { agg::AggregationWithGrain(ctx, *table, {0}, params, 2, 200, 0, paths); });
            PhaseCancel::context = nullptr;
            return caught;
          };
          ASSERT_FALSE(run(-1).raised) << list_name;
          const unsigned phases = PhaseCancel::entered.load();
          reached |= phases;
          for (int phase = 0; phase < 4; ++phase) {
            if ((phases >> phase & 1u) == 0) continue;
            const std::string where = std::string(list_name) + (wide ? "" : ", exact sums' pass") + ", kind " +
                                      std::to_string(kind) + ", threads " + std::to_string(threads) +
                                      ", canceled at the " + names[phase];
            const tv_test::CaughtError caught = run(phase);
            ++cancels;
            EXPECT_TRUE(caught.raised) << where;
            EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0xA00A4001u) << where << ": " << caught.text;
            // Only the phase itself may start again (another join that
            // looked at the cancel before it came).
            EXPECT_EQ(PhaseCancel::after_cancel.load() & ~(1u << phase), 0u) << where;
          }
        }
      }
    }
  }
  // Every phase was reached by some run.
  EXPECT_EQ(reached, 0xFu);
  std::printf("phase cancels: %d runs\n", cancels);
}

}  // namespace
