#include "engine/base/checked_math.h"

#include "support/exception/exception.h"

namespace qor::zo {

void ThrowArithmeticOverflow() {
  throw Exception(static_cast<int>(0x80100002), "Arithmetic overflow error.");
}

}  // namespace qor::zo
