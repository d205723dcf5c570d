// Over a canceled context every list of the sum and count differential, on
// every relation, grouped and not, raises the cancel error with the trail of
// the general path.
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
            for (const auto& [threads, steal] : {std::pair{1u, 0u}, {8u, 64u}}) {
              const Outcome got = RunList(*shape.relation, key, shape.value, list, threads, steal, true);
              ++tally.runs;
              const std::string where = shape.name + ", " + std::to_string(n) + " rows, " + list_name +
                                        (grouped ? ", grouped" : "") + ", kind " + std::to_string(kind) + ", threads " +
                                        std::to_string(threads);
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

}  // namespace
