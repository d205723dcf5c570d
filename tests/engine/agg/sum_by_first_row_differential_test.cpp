// The single aggregates, whose groups are numbered by key where each
// worker's rows are many against the keys, with the groups numbered by
// first row instead: the road the lists of several aggregates take.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum", "count(*)", "count"
INSTANTIATE_TEST_SUITE_P(ByFirstRow, SumCountDifferential,
                         ::testing::ValuesIn(sum_diff::PartsOf({0, 5, 6}, true, false, false)), sum_diff::PartName);

}  // namespace
