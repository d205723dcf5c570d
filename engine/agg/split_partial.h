#pragma once
// The pieces of a first phase's exact partial sum (partial_sums.h) that one
// value of its type cannot hold, so that the merge adds the partial whole:
//   double   beyond the largest double: as many whole largest doubles of
//            its sign as it holds (counted at once), then the rounding of
//            what is left, then the rounding of what that leaves, and so on
//            (a few at the most); within it: the rounding, then the
//            roundings of what is left. A Sumsq beyond the range is twice
//            the largest double (its squares only add, so the total
//            overflows unless an infinity or a NaN is summed too); an
//            infinite or NaN total is one piece;
//   Decimal  as a double, by the largest decimal and the cuts to six digit
//            words; a Sumsq beyond the range raises the overflow error;
//   int64,   beyond int64: whole largest counts of the total's sign, then
//   Interval the rest (a Sumsq beyond the range raises the overflow error).
// A total that one value holds is that one piece. The first copy of the
// first piece goes into the group's row, every other copy into a row of its
// own (AppendPieceRows). Both roads of the exact sums give the same pieces.
#include <cstdint>
#include <vector>

#include "engine/agg/aggregation_param.h"
#include "engine/base/decimal.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"

namespace qor::zo::engine {
class NormalRelation;
}

namespace qor::zo::engine::agg {

// One piece of a partial, repeat times: real (doubles), decimal, or count
// (int64, an interval's microseconds), by the sum's type.
struct PartialPiece {
  double real = 0;
  Decimal decimal;
  std::int64_t count = 0;
  std::uint64_t repeat = 1;
};
using PartialPieces = std::vector<PartialPiece>;

// The pieces of an exact total, in order (at least one).
void DoublePieces(const ExactDoubleSum& total, bool squares, PartialPieces* pieces);
void DecimalPieces(const ExactDecimalSum& total, bool squares, PartialPieces* pieces);
void CountPieces(__int128 total, bool squares, PartialPieces* pieces);
// The pieces of a double total of total * 2^anchor (|total| < 2^127, anchor
// at least -1074: within the range), as DoublePieces gives them, straight
// from the integer.
void FixedPointPieces(__int128 total, int anchor, PartialPieces* pieces);

// Whether a first phase over aggregates may split its partials over rows
// of their group: every aggregate is plain (agg_kind 0 or 1) and one that
// such a row leaves as it is (a Sum, Sumsq, Count, Max, Min or First);
// MODE and the percentiles would take it.
bool SplitsPartials(const AggregationParams& aggregates);

// Sets result cell (column, row) to the piece's value of type type (a
// double in its one form, CanonicalTotal).
void SetPieceCell(NormalRelation& result, std::uint16_t column, std::uint64_t row, std::int32_t type,
                  const PartialPiece& piece);

// A piece of a group's partial beyond the first: the group's result row
// and the piece.
struct PieceRow {
  std::uint64_t row;
  const PartialPiece* piece;
};

// Appends, for each of pieces (of result column column, of type type),
// piece->repeat rows of the group at result row row holding the piece in
// column: the group-by columns (the first keys) and a First as in that row
// (so that whichever of the group's rows the merge meets first gives it),
// counts 0, every other cell null. The pieces' values enter the column's
// dictionary in one bulk load on threads threads.
void AppendPieceRows(NormalRelation& result, std::size_t keys, const AggregationParams& aggregates,
                     std::uint16_t column, std::int32_t type, const std::vector<PieceRow>& pieces,
                     std::int32_t threads);

}  // namespace qor::zo::engine::agg
