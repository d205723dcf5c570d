// The LDATE record members of LDATELib: compare, NULL test and set,
// subtraction, and the interval range check.
#include <cstring>

#include "date/date_library.h"
#include "date/ldatelib_detail.h"

// Compares, subtracts, tests and clears date records through the object's decimal client, and
// checks values against the interval bounds set at construction. Nothing here touches the caches.
int LDATELib::DateComp(const LDATE* a, const LDATE* b) {
  return tvdate::MemberGuard("LDATELib::DateComp", [&] {
    if (a == nullptr || b == nullptr) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    return tvdate::ClientOf(*this).NumComp(*a, *b);
  });
}

bool LDATELib::DateIsNull(const LDATE* date) { return date != nullptr && date->state == NUM_STATE_NULL; }

void LDATELib::DateNull(LDATE* date) {
  if (date == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
  tvdate::ClientOf(*this).NumZero(*date);  // also clears the client's status
  // Clears all 28 bytes whatever NumZero left in them, so NULL records made here are identical
  // byte for byte. The state must be set afterwards, or this would wipe it.
  std::memset(date, 0, sizeof(LDATE));
  date->state = NUM_STATE_NULL;
}

void LDATELib::DateSub(LDATE* a, const LDATE* b) {
  tvdate::MemberGuard("LDATELib::DateSub", [&] {
    if (a == nullptr || b == nullptr) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    tvdate::ClientOf(*this).NumSub(*a, *b);
  });
}

void LDATELib::CheckIntervalRange(const NUMBER& value) {
  // Both bounds are themselves allowed: 3153600000 passes and 3153600001 raises.
  if (tvdate::ClientOf(*this).NumComp(value, IntervalMaxTotalSec) == 1 || tvdate::ClientOf(*this).NumComp(value, IntervalMinTotalSec) == -1) {
    tvdate::Raise(tvdate::kIntervalRangeError, "invalid intervarl range.");
  }
}
