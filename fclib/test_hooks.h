#pragma once
// Tests only: returns process-wide state of the formula functions to the
// state the library is loaded with. Not for use while formulas run.
namespace tv::fclib {

// PAGE's counters and steps (both pairs at 1 with step 1).
void ResetPageForTesting();
// The pass codes, slot indexes and COUNT slots of the aggregate functions
// (the slot arrays of SUM, AVG, MIN and MAX are FCLINIT's).
void ResetAggregatesForTesting();
// FORMAT's minus marks: the default, with "MinusMark" read again at the
// next formatting.
void ResetMinusMarksForTesting();

}  // namespace tv::fclib
