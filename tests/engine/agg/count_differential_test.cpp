// Counts alone, of every row (from the row bitmap) and of the non-null
// values, against the exact model over every table of the sum and count
// differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "count(*)", "count"
INSTANTIATE_TEST_SUITE_P(Counts, SumCountDifferential, ::testing::ValuesIn(sum_diff::PartsOf({5, 6})),
                         sum_diff::PartName);

}  // namespace
