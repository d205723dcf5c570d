#pragma once
// What an aggregation may take for granted about the values of a column's
// dictionary, read from the ends of its value index (no value is scanned,
// but a Decimal dictionary's, below):
// the least and the largest value, whether a Sum over the column's rows can
// leave its range in any order of addition, and so how a Sum must be folded
// to keep the overflow rule.
//
// The rule of Sum and Sumsq over int64, double, Interval and Decimal
// values, on every path (grouped or not, counted per node id, added in
// lanes, folded while grouping, by fact key, partitioned, on any number of
// workers, merged across data nodes): the answer is the exact total of the
// group's values (Sumsq: of their squares), whatever the split or the order
// of the rows. This departs from the rule that a running total in row
// order decides the overflow: a split of the rows over data nodes has no
// row order, and an error for a total that fits is a wrong answer.
//   int64   the exact total; the overflow error exactly when it leaves the
//           int64 range;
//   Interval as int64 over the microsecond counts (Sum only), then the
//           interval range error beyond 36,500 days;
//   double  the exact total of the finite values rounded once to the
//           nearest double (ties to even), the overflow error exactly when
//           that rounding passes the largest double; infinities and NaNs
//           give the IEEE result of the finite total and the specials; a
//           zero total is +0.0 and a NaN total the default quiet NaN
//           (CanonicalTotal), whatever zeros and NaNs were summed;
//   Decimal the exact total cut once to six digit words as a Decimal
//           addition cuts, the overflow error exactly when its exponent
//           leaves its byte.
// Null rows take no part (agg_kind 1 adds their zero word).
//
// SumFoldOf tells each path how it may reach that total:
//   kAnyOrder  no order of adding the relation's rows can leave the range
//              or round (below): any split, order and grouping of the
//              additions, lanes, products of counts and values, without a
//              check per row;
//   kChecked   int64 values of one sign (every Sumsq over int64): each
//              running total lies between 0 and the total, so a checked
//              addition overflows somewhere, in any split of the rows and
//              any order of merges, exactly when the total leaves the range;
//   kExact     every other case: the exact sums, summed by the workers as
//              wide sums (wide_sums.h) or by the pass of partial_sums.h.
// Interval sums are placed as int64 sums whose bound is 36,500 days (never
// kChecked: the checked steps see the int64 range only). A double sum is
// kAnyOrder where its values are multiples of one power of two whose sums
// stay within 53 bits above it and no value is -0.0 (double_sum_form.h:
// every addition is then exact), else kExact (floating additions round by
// their order). A Decimal sum is kAnyOrder only where no
// sum of the rows can lose a digit or pass the exponent's limit (all its
// terms are multiples of the finest digit word among the dictionary's
// values and stay within six words above it: every order adds exactly),
// else kExact.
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
// partial sum reaches infinity either; the rounding itself is another
// matter, SumFoldOf). False for other value types.
bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows);

enum class SumFold : std::uint8_t { kAnyOrder, kChecked, kExact };

// How a Sum or Sumsq (function: agg_type 0 or 5) over at most rows rows of a
// column of value_type (int64, double, Interval or Decimal) and that
// dictionary is folded; for
// Sumsq the bound is that of the squares. kExact without a dictionary;
// kAnyOrder for every other function and value type (they raise no
// overflow).
SumFold SumFoldOf(const Dictionary* dictionary, std::int32_t value_type, std::uint8_t function, std::uint64_t rows);

}  // namespace qor::zo::engine::agg
