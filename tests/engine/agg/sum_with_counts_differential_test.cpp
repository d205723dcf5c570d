// Sums beside row counts, Sumsq and other aggregates: counted per node id,
// folded while grouping, several aggregates in one loop over the rows,
// against the exact model over every table of the sum and count
// differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum, count(*)", "sum of every row, count, sumsq", "sum, min, max, count(*)"
INSTANTIATE_TEST_SUITE_P(SumWithCounts, SumCountDifferential,
                         ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3}), sum_diff::ListParamName);

}  // namespace
