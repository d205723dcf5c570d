#pragma once
// The filter of a composite predicate, the filter layer's side of
// CompositeExpr::Filter (engine/expr/composite_filter_access.h), shared by
// its two sources: the shape tests that choose the way, the filters'
// comparison type rule and the simple filters (one column against constants,
// EXISTS, IsDelta). InstallCompositeFilter installs it for the expressions.
//
// The simple filters decide a column predicate once per dictionary value
// (MakeNodeIdToResult) and carry the outcomes to the rows (MakeResultBitmap
// of the relation's class); they write nothing when no value can come out
// TRUE or unknown and the column holds no null, and they expect the result
// to be FALSE on every row they decide.
#include <cstdint>

#include "engine/expr/composite_filter_access.h"

namespace qor::zo::engine::filter {

// Installs the composite filter for CompositeExpr::Filter.
void InstallCompositeFilter() noexcept;

}  // namespace qor::zo::engine::filter

namespace qor::zo::engine::composite_filter {

using Request = CompositeFilterRequest;

// The comparison type of a column and a constant or of two columns: the
// expression layer's rule over the value types 0 to 7; equal codes compare
// in that code, a text on the left accepts anything; any other pair with a
// code above 7 raises 0x8000B100 "invalid operation for this type.".
int GetBinaryOperationCompType(int left, int right);

// One column against literals (and subqueries for IN), EXISTS, IsDelta.
bool IsSimplePredicate(const CompositeExpr& expr);
// Every operand a column: a comparison, BETWEEN, LIKE, IN.
bool IsFullScanPredicate(const CompositeExpr& expr);

// The column id the argument operand at position operand reads; an argument
// id beyond the argument columns raises 0x9005FFFF "invalid vector<T>
// subscript".
std::uint16_t ColumnOf(const Request& request, std::size_t operand);

// The simple way; IsSimplePredicate holds.
void SimpleFilter(const Request& request);

}  // namespace qor::zo::engine::composite_filter
