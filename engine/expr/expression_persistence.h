#pragma once
// The stream form of expression trees: one kind byte, then the kind's body;
// composite and logical bodies hold their operands as records of the same
// form, depth first.
//
//   0 Argument   u16 argument id
//   1 Literal    the Object record
//   2 Composite  i32 operator code, u64 count, operand records, ResultFormat
//   3 Logical    u8 operator (0 And, 1 Or, 2 Not), u64 count, operand records
//   4 Subquery   i32 index, u8 multi-row flag, i32 scale, i32 precision
//   5 to 7       the join key expressions' bodies (join_expr_access.h)
//
// Loading never trusts the stream: a kind above 7, an operator code above
// 120, a logical code above 2, a Not without operand, a multi-row flag other
// than 0 or 1, an operand count beyond what the bytes left can hold and a
// short read are refused with 0x9020FFFF, and nothing half-built remains.
// The BaseExpr::Load
// with an argument count also refuses argument ids at or beyond it.
#include <cstddef>

#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

// Throws 0x9020FFFF "invalid argument id." when an argument id of expr is
// at or beyond num_args.
void CheckArgumentIds(const Expression& expr, std::size_t num_args);

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

void Save(const engine::Expression& value, Stream* stream);
void Save(const engine::ArgumentExpr& value, Stream* stream);
void Save(const engine::LiteralExpr& value, Stream* stream);
void Save(const engine::CompositeExpr& value, Stream* stream);
void Save(const engine::LogicalExpr& value, Stream* stream);
void Save(const engine::SubqueryExpr& value, Stream* stream);

}  // namespace qor::zo::serialization
