// The sums read from row-order copies of their columns' values (made for
// every sum that can read one, whatever the size of its dictionary): a Sum
// alone in runs and blocks, the integer forms' Decimal and double sums,
// beside counts, squares and the row-by-row folds, against the exact model
// over every table of the sum and count differential
// (sum_differential_sweeps.cpp). Each table is summed many times, so the
// first run makes the copy and the others read it.
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum", "sum, count(*)", "sum of every row, count, sumsq", "sum, min, max,
// count(*)", "sum, count, first"
INSTANTIATE_TEST_SUITE_P(RowOrderCopies, SumCountDifferential,
                         ::testing::ValuesIn(sum_diff::PartsOf({0, 1, 2, 3, 4}, true, false, true, true)),
                         sum_diff::PartName);

}  // namespace
