/*
 * Collects column 0 of a subquery's relation into an IN value list and raises the shared error for
 * an operand without a usable relation.
 */
#include "engine/expr/subquery_rows.h"
#include "engine/base/error_codes.h"

#include <string>

#include "support/exception/exception.h"

namespace qor::zo::engine::expr {

void ThrowInvalidRelationId(std::int32_t index) {
  const std::string text = "invalid relation id." + (index < 0 ? std::string() : std::to_string(index));
  throw Exception(error::kBadState, text.c_str());
}

void AppendSubqueryValues(const Context& ctx, const Relation& relation, qor::vector<ObjectRef>& values) {
  if (relation.GetNumColumns() == 0) ThrowInvalidRelationId(-1);
  const std::uint64_t rows = relation.GetNumAllocatedRows();
  constexpr std::uint64_t kMaxEntries = (std::uint64_t{1} << 60) - 1;
  if (rows > 0) {
    if (rows > kMaxEntries - values.capacity()) throw Exception(error::kFailure, "vector<T> too long");
    // Allocated rows are an upper bound for the live rows visited, so push_back below need not
    // grow the list.
    values.reserve(values.capacity() + rows);
  }
  VisitValueType(relation.GetDataType(0), [&](auto tag) {
    using T = typename decltype(tag)::type;
    ScanColumn0<T>(ctx, relation, [&](const T* value) {
      // ScanKind passes the address of a local, so the view is built from the value and the
      // pointer is not kept.
      values.push_back(value != nullptr ? ObjectRef(*value) : ObjectRef());
      return false;
    });
  });
}

}  // namespace qor::zo::engine::expr
