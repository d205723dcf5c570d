// DISTINCT sums and counts, whose sets are summed in ascending order while
// the result is built, against the exact model over every table of the sum
// and count differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "distinct sum, distinct count"
INSTANTIATE_TEST_SUITE_P(Distinct, SumCountDifferential, ::testing::ValuesIn(sum_diff::PartsOf({7})),
                         sum_diff::PartName);

}  // namespace
