#pragma once
// The operator dispatch of composite expressions: three constant tables of
// 121 entries indexed by the operator code (evaluation, result type, name)
// and the three dispatchers that are the only way into them. The tables name
// every operator family, so this unit sits above them all; what the families
// share (BaseOperator, TypeList) is in engine/expr/operator_base.h.
//
// The dispatchers append nothing to the trail. A code outside 0 to 120 is
// refused (0x9020FFFF "invalid operator type.") instead of indexing past the
// tables.
#include <cstdint>

#include "engine/expr/operator_base.h"
#include "engine/expr/operator_codes.h"
#include "engine/expr/thunk.h"

namespace qor::zo::engine::expr {

Object CallOperator(const Context& ctx, int code, const ThunkList& operands, const ResultFormat& format);
int GetOperatorResultType(int code, const TypeList& types);
const char* GetOperatorName(int code);

}  // namespace qor::zo::engine::expr
