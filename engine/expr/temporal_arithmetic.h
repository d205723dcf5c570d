#pragma once
// The date and time pairs of Negate, Add, Subtract, Multiply and Divide:
// instants and times of day combined with intervals, differences of
// instants, intervals scaled by numbers and ratios of durations. Declared
// with the arithmetic operators (arithmetic.h), which hand every pair with a
// date or time value here.
//
// Interval quotients are rounded to the precision of the node's format
// (whole seconds for precision 0). Choice made here: a precision below -12,
// whose unit would not fit 64 bits, is refused with 0x80006001 "invalid
// precision value." instead of overflowing.
#include "engine/expr/arithmetic.h"
