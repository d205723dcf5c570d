#pragma once
// Reading column 0 of a subquery's relation for the subquery predicates:
// the live rows in row order over the row walk (engine/exec/row_blocks.h),
// 64 rows per node-id read, a cancellation check before every 16,384 row
// positions, one instance per value type, relation kind and node-id width.
//
// A row counts as null only when the column may hold nulls (not declared
// not null and holding a null).
//
// Every relation kind (stored table, view, expression relation, joined
// relation) is read through its own column class.
//
// AppendSubqueryValues appends one view per live row of column 0 to an IN
// value list, in row order, nulls as null views: texts and decimals by
// their address in the column's dictionary, the other types by value. The
// list is reserved once for every allocated row.
#include <algorithm>
#include <cstdint>

#include "engine/exec/context.h"
#include "engine/exec/row_blocks.h"
#include "engine/expr/compare_type.h"
#include "engine/storage/column.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::expr {

// 0x9020FFFF "invalid relation id." followed by the subquery index (none
// when negative: the operand is no subquery).
[[noreturn]] void ThrowInvalidRelationId(std::int32_t index);

namespace detail {

template <class T, class W, class R, class Visit>
bool ScanKind(const Context& ctx, const R& relation, Visit& visit) {
  const auto* column = relation.GetColumn(0);
  const std::uint64_t n = relation.GetNumAllocatedRows();
  const ResultBitmap bitmap = relation.GetResultBitmap();
  const bool nullable = !relation.HasNotNull(0) && relation.HasNullValue(0);
  W ids_buffer[kBlockRows];
  const auto visit_block = [&](ScanType scan, const std::uint64_t* rows, std::uint64_t count) {
    std::uint64_t null_word = 0;
    const auto read =
        column->template BlockReadNodeID<W>(count, rows, scan, ids_buffer, nullable ? &null_word : nullptr);
    for (std::uint64_t j = 0; j < count; ++j) {
      if (nullable && ((read.second[0] >> j) & 1)) {
        if (visit(static_cast<const T*>(nullptr))) return true;
        continue;
      }
      const ColumnValue<T> value = column->template GetValueByNodeID<T>(read.first[j]);
      if (visit(&value)) return true;
    }
    return false;
  };
  if (bitmap) {
    return engine::detail::ForEachBlockUntil<kRandom>(
        ctx, nullptr, bitmap.get(), 0, n, [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t count) {
          return visit_block(kRandom, rows, count);
        });
  }
  return engine::detail::ForEachBlockUntil<kSequential>(
      ctx, nullptr, nullptr, 0, n, [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t count) {
        return visit_block(kSequential, rows, count);
      });
}

}  // namespace detail

// Calls visit(const T*) for column 0 of every live row (null pointer: a
// null row) until visit returns true; returns whether it did. T is the
// column's value type.
template <class T, class Visit>
bool ScanColumn0(const Context& ctx, const Relation& relation, Visit&& visit) {
  return GetCompressMode(relation, 0, [&](auto width) {
    using W = decltype(width);
    switch (relation.GetKind()) {
      case Relation::kNormal:
        return detail::ScanKind<T, W>(ctx, static_cast<const NormalRelation&>(relation), visit);
      case Relation::kNested:
        return detail::ScanKind<T, W>(ctx, static_cast<const NestedRelation&>(relation), visit);
      case Relation::kExpr:
        return detail::ScanKind<T, W>(ctx, static_cast<const ExprRelationAccess&>(relation), visit);
      case Relation::kJoined:
        return detail::ScanKind<T, W>(ctx, static_cast<const JoinedRelation&>(relation), visit);
      default: engine::detail::ThrowInvalidRelationKind();
    }
  });
}

void AppendSubqueryValues(const Context& ctx, const Relation& relation, qor::vector<ObjectRef>& values);

}  // namespace qor::zo::engine::expr
