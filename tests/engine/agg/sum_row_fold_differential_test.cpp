// A Sum beside a First, which keeps the list on the row-by-row fold,
// against the exact model over every table of the sum and count
// differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum, count, first"
INSTANTIATE_TEST_SUITE_P(RowFold, SumCountDifferential, ::testing::ValuesIn(sum_diff::PartsOf({4})),
                         sum_diff::PartName);

}  // namespace
