// Sums beside row counts, Sumsq and other aggregates: counted per node id,
// folded while grouping, several aggregates in one loop over the rows,
// against the exact model over every table of the sum and count
// differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum, count(*)", "sum of every row, count, sumsq", "sum, min, max, count(*)"
INSTANTIATE_TEST_SUITE_P(SumWithCounts, SumCountDifferential, ::testing::ValuesIn(sum_diff::PartsOf({1, 2, 3})),
                         sum_diff::PartName);

}  // namespace
