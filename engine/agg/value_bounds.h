#pragma once
// What an aggregation may take for granted about the values of a column's
// dictionary, read from the ends of its value index (no value is scanned,
// but a Decimal dictionary's, below):
// the least and the largest value, whether a Sum over the column's rows can
// leave its range in any order of addition, and so how a Sum must be folded
// to keep the overflow rule.
//
// The overflow rule of Sum and Sumsq over int64, double, Interval and
// Decimal values, on every path (grouped or not, counted per node id, added
// in lanes, folded while grouping, by fact key, partitioned, on any number
// of workers):
//   int64   an overflow error exactly when the fold of the rows in row
//           order leaves the int64 range at some row (some running total
//           of the rows in row order lies outside it); Sumsq also at a row
//           whose square leaves the range;
//   double  an overflow error exactly when, folding the rows in row order,
//           an addition of two finite numbers gives an infinity (the
//           floating-point overflow flag); an infinite or NaN value is no
//           overflow by itself (inf + 1 is inf, inf - inf is NaN), so an
//           infinity that a row brings keeps later additions from
//           overflowing. Sumsq also at a row whose square raises the
//           overflow or underflow flag;
//   Interval as int64 over the microsecond counts (Sum only): a total
//           beyond 36,500 days but inside the int64 range is kept as it
//           comes;
//   Decimal the fold of the rows in row order: each addition keeps the six
//           highest digit words, and one whose exponent leaves its byte
//           raises the overflow error.
// Null rows take no part (agg_kind 1 adds their zero word), so they never
// change the outcome. Row order is the order of the rows of the relation
// the aggregation reads; a DISTINCT Sum folds its set's values in ascending
// value order (SumOrderBefore), as the window's DISTINCT Sum does, with the
// same checks. Across data nodes each data node keeps the rule over its own
// rows, and the merge of the partial sums (partial_sums.h) is a function of
// them alone, whatever order the redistribution delivers them in: int64
// and Interval partials added exactly (an error only when the group's total
// leaves the int64 range), double partials added exactly and rounded once
// (an error only when that total overflows), Decimal partials that some
// order could round or take past the exponent's limit in ascending value
// order.
//
// SumFoldOf tells each path what it may do under that rule:
//   kAnyOrder  no order of adding the relation's rows can leave the range
//              (below): any split, order and grouping of the additions,
//              lanes, products of counts and values, without a check per
//              row; the double value is then the path's own order's
//              (rounding alone differs: lanes of kSumLanes in a fixed tree,
//              per-worker partial sums merged);
//   kChecked   int64 values of one sign (every Sumsq over int64): each
//              running total lies between 0 and the total, so a checked
//              addition overflows somewhere, in any split of the rows and
//              any order of merges, exactly when the rows in order do;
//   kRowOrder  every other case: one fold of the rows in row order with
//              every addition checked (one worker, no lanes, no merge).
// Interval sums are placed as int64 sums. A Decimal sum is kAnyOrder only
// where no sum of the rows can lose a digit or pass the exponent's limit
// (all its terms are multiples of the finest digit word among the
// dictionary's values and stay within six words above it: every order adds
// exactly), else kRowOrder.
#include <cstdint>
#include <optional>
#include <utility>

namespace qor::zo::engine {
class Dictionary;
}

namespace qor::zo::engine::agg {

// The least and the largest value of a dictionary of T (int64, double or
// Interval; doubles order every NaN after every number); nothing when it is
// empty.
template <class T>
std::optional<std::pair<T, T>> ValueBounds(const Dictionary& dictionary);

// Whether rows rows of the dictionary's values can be added in any order
// without leaving their range: for int64, rows times the largest magnitude
// fits int64; for doubles, every value is finite and rows times the largest
// magnitude stays below half the largest double (so that no rounding of a
// partial sum reaches infinity either). False for other value types.
bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows);

enum class SumFold : std::uint8_t { kAnyOrder, kChecked, kRowOrder };

// How a Sum or Sumsq (function: agg_type 0 or 5) over at most rows rows of a
// column of value_type (int64, double, Interval or Decimal) and that
// dictionary is folded; for
// Sumsq the bound is that of the squares. kRowOrder without a dictionary;
// kAnyOrder for every other function and value type (they raise no
// overflow).
SumFold SumFoldOf(const Dictionary* dictionary, std::int32_t value_type, std::uint8_t function, std::uint64_t rows);

}  // namespace qor::zo::engine::agg
