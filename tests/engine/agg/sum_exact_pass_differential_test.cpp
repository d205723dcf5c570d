// The exact sums through ExactSums' pass over the rows after an aggregation
// that takes them as First (FastPaths::wide_sums off: the reference road
// of the wide sums), against the exact model over the tables
// of the sum and count differential (sum_differential_sweeps.cpp), as the
// other sweeps hold the wide sums of the general aggregation.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum", "sum, count(*)", "sum of every row, count, sumsq", "sum, min, max,
// count(*)", "sum, count, first"
INSTANTIATE_TEST_SUITE_P(ExactSumsPass, SumCountDifferential,
                         ::testing::ValuesIn(sum_diff::PartsOf({0, 1, 2, 3, 4}, false)), sum_diff::PartName);

}  // namespace
