#pragma once
// The result cells of the DISTINCT aggregates (agg_kind 2), one per group,
// from the group's set of distinct value words (strings and decimals by
// dictionary address, so the argument's dictionary must stay unchanged):
//   Count      the number of words (read, not walked); 0 for an empty set;
//   Max, Min   the greatest or least value in the value type's order (the
//              set's unsigned word order is not the value order, so every
//              word is looked at; among equal values the first met stays);
//   Sum        the exact total of the set's values (value_bounds.h), of the
//              argument's type: int64,
//              double, Decimal and Interval; strings, Date, Time and
//              Timestamp refuse a non-empty set (a double total, and a sum of
//              squares, in its one form: CanonicalTotal);
//   Sumsq      the sum of squares: int64, double and Decimal; the other
//              types refuse a non-empty set;
//   First      the value of the set's first word;
//   Mode, PercentileCont, PercentileDisc: NULL (their DISTINCT form has no
//              cell of its own; their values arrive as WITHIN GROUP counts).
// An empty set gives NULL, except Count (0) and, with the null-free flag,
// Sum and Sumsq, which give their initial value (0, +0.0, a zero Decimal, or
// the packed image 0 of Date, Time, Timestamp and Interval; NULL for
// strings). Sums follow the plain steps' arithmetic and overflow tests; a
// step that leaves its range is remembered and, after the whole set, raises
// 0x80100002 "Arithmetic overflow error." without a cell; an Interval sum
// within int64 but beyond 36,500 days raises 0x80006005 "invalid interval
// value range." the same way, as the plain Sum does. A refused type
// raises 0x9005FFFF "invalid aggregation operator for this type." at the
// first word.
//
// Selectors out of range (function above 8, value type outside 0 to 9) are
// refused: 0x9005FFFF for the function, 0x80005001 for the value type.
// Errors leave with "qor::zo::engine::agg::AccumulateDistinct::operator()"
// on the trail and append nothing; the set is never changed.
#include <cstdint>

#include "engine/agg/btree_set.h"

namespace qor::zo::engine {
class NormalRelation;
}

namespace qor::zo::engine::agg {

struct DistinctArgs {
  std::uint8_t function = 0;    // agg_type 0 to 8
  std::int32_t value_type = 0;  // original_type 0 to 9 (8 and 9 as strings)
  std::uint8_t flag = 0;        // null-free flag; the result build passes 0
  void* heap = nullptr;         // for a Decimal running sum (null: the singleton heap)
  const qor::btree::btree_set* set = nullptr;
  std::uint16_t column = 0;
  NormalRelation* result = nullptr;
};

// Appends the group's cell to args.result's column args.column.
void AccumulateDistinct(const DistinctArgs& args);

}  // namespace qor::zo::engine::agg
