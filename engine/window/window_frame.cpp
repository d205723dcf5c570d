/*
 * Turns argument columns into cached readers for a window walk and supplies the failures and the
 * decimal-to-integer step that the window function classes share.
 */
#include "engine/window/window_frame.h"

#include <limits>
#include <memory>
#include <string>

#include "engine/base/checked_math.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {

ColumnReader& Readers::Column(std::uint16_t column) {
  std::size_t free = 4;
  for (std::size_t i = 0; i < 4; ++i) {
    if (readers_[i] && readers_[i]->ColumnId() == column) return *readers_[i];
    if (!readers_[i] && free == 4) free = i;
  }
  // With four slots taken, a fifth column replaces the reader in the last one, so a reference to
  // that reader must not be kept across the call.
  if (free == 4) free = 3;
  readers_[free] =
      std::make_unique<ColumnReader>(inputs_.GetRelation(), column, heap_, inputs_.NodeIdsOf(column), &inputs_);
  return *readers_[free];
}

void RefuseDescriptor(const char* what) { throw Exception(error::kObjectNotAnInteger, what); }

void ThrowInvalidResultType() { throw Exception(error::kObjectInvalidDataType, "invlaid data type."); }

std::int64_t TruncatedInt64(const Decimal& value) {
  static const Decimal kLowest(std::numeric_limits<std::int64_t>::min());
  static const Decimal kHighest(std::numeric_limits<std::int64_t>::max());
  const Decimal whole = value.Truncate();
  // The range test follows truncation, so 9223372036854775807.9 still fits, while
  // 9223372036854775808 raises the overflow.
  if (whole < kLowest || whole > kHighest) ThrowArithmeticOverflow();
  return ToInt64(whole);
}

}  // namespace qor::zo::engine::window_agg
