#include "engine/base/checked_math.h"

#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo {

void ThrowArithmeticOverflow() { throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error."); }

}  // namespace qor::zo
