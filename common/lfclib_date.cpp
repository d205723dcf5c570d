// LFCLib arithmetic members that only the date library carries: thin layers
// over the bound TVFCLib entries that add the NULL and special states and
// the error trail.
#include <cstdlib>
#include <cstring>

#include "common/lfclib.h"
#include "common/lfclib_internal.h"

using namespace lfclib_detail;

namespace {

// The state rule of two-operand operations: special wins over NULL. True
// when a was set by the rule and the operation is not to run.
bool ApplyStateRule(NUMBER& a, const NUMBER& b) {
  if (IsSpecial(a) || IsSpecial(b)) {
    MakeState(a, NUM_STATE_SPECIAL);
    return true;
  }
  if (IsNull(a) || IsNull(b)) {
    MakeState(a, NUM_STATE_NULL);
    return true;
  }
  return false;
}

}  // namespace

void LFCLib::NumAdd(NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  if (ApplyStateRule(a, b)) return;
  Need(entries_.NumAdd)(&a, &b);
}

void LFCLib::NumSub(NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  Trail("LFCLib::NumSub", &status_, &status_, [&] {
    if (!ApplyStateRule(a, b)) Need(entries_.NumSub)(&a, &b);
  });
}

void LFCLib::NumMul(NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  Trail("LFCLib::NumMul", &status_, &status_, [&] {
    if (!ApplyStateRule(a, b)) Need(entries_.NumMul)(&a, &b);
  });
}

void LFCLib::NumFrac(NUMBER& a) {
  SetStatus(0);
  Trail("LFCLib::NumFrac", &status_, &status_, [&] {
    if (!IsNull(a) && !IsSpecial(a)) Need(entries_.NumFrac)(&a);
  });
}

void LFCLib::NumInt(NUMBER& a) {
  SetStatus(0);
  Trail("LFCLib::NumInt", &status_, &status_, [&] {
    if (!IsNull(a) && !IsSpecial(a)) Need(entries_.NumInt)(&a);
  });
}

void LFCLib::NumFromInt(int value, NUMBER& out) {
  SetStatus(0);
  Trail("LFCLib::NumFromInt", &status_, &status_,
        [&] { Need(entries_.NumFromInt)(&out, value); });
}

int LFCLib::NumComp(const NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  if (IsSpecial(a) || IsSpecial(b)) return -2;
  if (IsNull(a)) return IsNull(b) ? 0 : 1;
  if (IsNull(b)) return -1;
  return Need(entries_.NumComp)(&a, &b);
}

int LFCLib::NumABSComp(const NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  return Trail("LFCLib::NumABSComp", &status_, &status_, [&] {
    NUMBER x = a, y = b;
    x.sign = 0;
    y.sign = 0;
    return NumComp(x, y);
  });
}

void LFCLib::NumMod(NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  Trail("LFCLib::NumMod", &status_, &status_, [&] {
    if (ApplyStateRule(a, b)) return;
    if (Need(entries_.NumIsZero)(&b) != 0) return;
    if (NumABSComp(a, b) < 0) return;
    // Each round removes what the six-word quotient of the previous one
    // could not. A round that makes no progress ends the loop rather than
    // spinning forever.
    for (;;) {
      const NUMBER previous = a;
      NUMBER c = a;
      NumDiv(a, b);
      trunc(a, 0);
      NumMul(a, b);
      NumSub(c, a);
      a = c;
      if (NumABSComp(a, b) < 0 || NumABSComp(a, previous) >= 0) break;
    }
  });
}

int64_t LFCLib::NumToInt64(const NUMBER& a) {
  SetStatus(0);
  return Trail("LFCLib::NumToInt64", &status_, &status_, [&]() -> int64_t {
    char text[NUM_TEXT_SIZE] = {};
    Need(entries_.NumToStr)(&a, text, 0, -1);
    if (char* point = std::strchr(text, '.')) *point = '\0';
    const std::size_t length = std::strlen(text);
    if (length > (text[0] == '-' ? 20u : 19u)) {
      throw new LException(kIntOverflowError, "numeric to integer convert overflow.", true);
    }
    // Out-of-range 19-digit texts saturate at the 64-bit limits.
    return std::strtoll(text, nullptr, 10);
  });
}
