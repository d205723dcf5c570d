// A Sum alone: added straight from the node ids, in runs and in lanes
// (grouped, folded while grouping), against the exact model over every
// table of the sum and count differential (sum_differential_sweeps.cpp).
#include "tests/engine/agg/sum_differential_util.h"

namespace {

using sum_diff::SumCountDifferential;

// "sum"
INSTANTIATE_TEST_SUITE_P(SumAlone, SumCountDifferential, ::testing::ValuesIn(sum_diff::PartsOf({0})),
                         sum_diff::PartName);

}  // namespace
