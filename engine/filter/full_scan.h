#pragma once
// The full-scan filter: a predicate whose operands are all columns of one
// relation of class R (NormalRelation, NestedRelation, ExprRelationAccess,
// JoinedRelation),
// evaluated row by row into a TriboolBitmap.
//
// Operator codes and operand columns (in column_ids, in operand order; a
// column may occur more than once):
//   7 =, 10 <>, 13 <, 16 <=, 19 >, 22 >=   two: a op b
//   25 BETWEEN                             three: value, low, high
//   28 IN                                  one or more: value, members
//   27 LIKE                                value, pattern [, escape]; with
//                                          any other count every row is
//                                          UNKNOWN
// Any other code raises 0x9020FFFF "invalid predicate type." at the first
// block of rows that is evaluated (never when no row is). Construction
// refuses a column id at or past the relation's column count (0x80005003
// "column not found") and fewer columns than the operator reads (0x9020FFFF
// "too few operand columns for the predicate.").
//
// Each row's operands are its columns' dictionary values. A null operand of
// a comparison, or a null value of BETWEEN or IN, makes the row UNKNOWN;
// a null bound or member counts as UNKNOWN in SQL's three-valued AND (the
// two sides of BETWEEN) and OR (the members of IN). Values are compared in
// the type GetBinaryOperationCompType gives (folded over every operand for
// BETWEEN and IN), converted through ObjectRef under format. LIKE takes the
// expression operator's matching (texts only; a null escape column raises
// 0x9000F001).
//
// Rows decided: with a selection, the rows not FALSE in it; else with the
// relation's visible-row bitmap, its set rows; else every allocated row.
// Only rows below min(result size, allocated rows) are ever written; the
// caller sizes the result. Without a selection or row bitmap the decided
// rows are stored word by word (FALSE rows cleared); otherwise a TRUE row
// gets both bits, an UNKNOWN row only the not-false bit, and a FALSE row
// keeps what it had. Rows not decided keep what they had.
//
// The rows are split over up to the context's threads, at least 1,048,576
// rows a piece; every piece checks for cancellation before each 16,384 rows
// and works in 64-row blocks. A failing block writes nothing; blocks done
// before it stay written. The row key layout and its holder come from
// GetCompressParams and GetGroupingType ("FullScanFilter"), so the setting
// "In-MemoryIntendAggMap" can force a wider holder; every holder gives the
// same bits.
//
// FullScan keeps pointers to its arguments: they must outlive it.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/tribool_bitmap.h"

namespace qor::zo::engine {
class Context;
class Relation;
class NormalRelation;
class NestedRelation;
class ExprRelationAccess;
class JoinedRelation;
struct ResultFormat;
}  // namespace qor::zo::engine

namespace qor::zo::engine::filter {

template <class R>
class FullScan {
 public:
  class Impl;

  // selection may be null; result may not.
  FullScan(const Context& context, const R& relation, const qor::vector<std::uint16_t>& column_ids, std::int32_t op,
           const ResultFormat& format, const TriboolBitmap* selection, TriboolBitmap* result);
  FullScan(const FullScan&) = delete;
  FullScan& operator=(const FullScan&) = delete;
  ~FullScan();

  // Once per object.
  void Execute();

 private:
  std::unique_ptr<Impl> impl_;
};

extern template class FullScan<NormalRelation>;
extern template class FullScan<NestedRelation>;
extern template class FullScan<ExprRelationAccess>;
extern template class FullScan<JoinedRelation>;

// Constructs and executes the FullScan of the relation's class (GetKind).
void ExecuteFullScan(const Context& context, const Relation& relation, const qor::vector<std::uint16_t>& column_ids,
                     std::int32_t op, const ResultFormat& format, const TriboolBitmap* selection,
                     TriboolBitmap* result);

}  // namespace qor::zo::engine::filter
