// The lists whose aggregates are all in the fused pass, with the workers of
// every grouped aggregation splitting the groups by key classes rather than
// the rows (KeyClasses::kEverywhere: each worker reads every row and keeps
// the rows of its keys), against the exact model over the tables of the
// sum and count differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum", "sum, count(*)", "sum of every row, count, sumsq", "sum, min, max,
// count(*)", "sum, count, first", "distinct sum, distinct count"
INSTANTIATE_TEST_SUITE_P(KeyClasses, SumCountDifferential,
                         ::testing::ValuesIn(sum_diff::PartsOf({0, 1, 2, 3, 4, 7}, true, true)), sum_diff::PartName);

}  // namespace
