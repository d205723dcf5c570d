/*
 * Holds the helpers behind the scalar functions. A function that watches floating-point status
 * calls ClearFloatFlags, computes, then calls CheckFloatFlags, all on one thread, since the status
 * belongs to the thread. Decimal cutting goes through a number library client kept per thread and
 * path. The type rules at the end work on lists of type codes, skip nulls (9) and take their
 * direction from the first code that is left.
 */
#include "engine/expr/function_support.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/lfclib.h"
#include "engine/base/checked_math.h"
#include "support/fpformat/fpformat.h"

namespace qor::zo::engine::expr {

void ThrowInvalidDataType() { throw Exception(kErrDataType, "invlaid data type."); }

void ThrowError(int code, const char* text) { throw Exception(code, text); }

int TestedFloatFlags() {
  // Inexact is left out because ordinary rounding raises it. Overflow and divide by zero together
  // give 4 + 8 = 12.
  const int raised = std::fetestexcept(FE_UNDERFLOW | FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  int flags = 0;
  if (raised & FE_UNDERFLOW) flags += 2;
  if (raised & FE_OVERFLOW) flags += 4;
  if (raised & FE_DIVBYZERO) flags += 8;
  if (raised & FE_INVALID) flags += 16;
  return flags;
}

void ClearFloatFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

// Testing does not lower the flags, so they are still raised after the throw and the next window
// has to start with ClearFloatFlags.
void CheckFloatFlags() {
  const int flags = TestedFloatFlags();
  if (flags == 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "illegal function result. except_code=(%d).", flags);
  throw Exception(kErrFunctionResult, text);
}

Decimal DoubleToDecimal(double value) {
  // Tested first because an infinity or a NaN has no digits to print.
  if (!std::isfinite(value)) ThrowArithmeticOverflow();
  char text[64];
  gTVdtoa(text, sizeof text, "%.33e", value);
  return Decimal(text);
}

LFCLib& ThreadNumberClient(NumberPath path) {
  // One slot per path, so kCount must stay the last enumerator. The returned reference is for the
  // calling thread only and ends with it.
  thread_local std::unique_ptr<LFCLib> clients[static_cast<int>(NumberPath::kCount)];
  std::unique_ptr<LFCLib>& slot = clients[static_cast<int>(path)];
  if (!slot) slot = std::make_unique<LFCLib>();
  return *slot;
}

void DecimalToNumber(const Decimal& value, NUMBER& out) {
  std::memcpy(&out, value.Bytes(), sizeof out);
  // Set after the copy, which overwrites the whole structure, state included.
  out.state = 0;
}

// The library changes number in place and its bytes are read back as the result. For 2.675 at 2
// places, rounding gives 2.68 and cutting 2.67.
Decimal CutDecimal(NumberPath path, const Decimal& value, int places, bool round) {
  LFCLib& lib = ThreadNumberClient(path);
  NUMBER number;
  DecimalToNumber(value, number);
  if (round) {
    lib.round(number, places);
  } else {
    lib.trunc(number, places);
  }
  return Decimal(reinterpret_cast<const std::uint8_t*>(&number));
}

// Any type other than 0 and 4 is read as a Timestamp, so the caller must have ruled out the rest.
Timestamp OperandTimestamp(const Thunk& operand, int type, const ResultFormat& format) {
  switch (type) {
    case 0: return operand.ConvertStringToTimestamp(format);
    case 4: return Timestamp(operand.GetValue()->GetDate());
    default: return operand.GetValue()->GetTimestamp();
  }
}

// Copies the characters into a string on the given heap, whatever allocator value uses.
Object MakeText(void* heap, const Object::String& value) {
  Object result(heap);
  result.SetString(Object::String(value.data(), value.size(), qor::allocator<char>(heap)));
  return result;
}

Object MakeText(void* heap, const char* data, std::size_t size) {
  Object result(heap);
  result.SetString(Object::String(data, size, qor::allocator<char>(heap)));
  return result;
}

Object MakeDate(void* heap, const Date& value) {
  Object result(heap);
  result.SetDate(value);
  return result;
}

Object MakeTime(void* heap, const Time& value) {
  Object result(heap);
  result.SetTime(value);
  return result;
}

Object MakeTimestamp(void* heap, const Timestamp& value) {
  Object result(heap);
  result.SetTimestamp(value);
  return result;
}

Object MakeInterval(void* heap, const Interval& value) {
  Object result(heap);
  result.SetInterval(value);
  return result;
}

namespace {

// The group of a first non-null code; -1 for a code of no group.
int Group(int type) {
  switch (type) {
    case 0: return 0;
    case 1: case 2: case 3: return 1;
    case 4: case 6: return 2;
    case 5: case 7: return 3;
    default: return -1;
  }
}

// Gives types.size() for an empty or all-null list, so callers test for that before indexing.
std::size_t FirstNonNull(const TypeList& types) {
  std::size_t i = 0;
  while (i < types.size() && types[i] == 9) ++i;
  return i;
}

// 3 wins at once, otherwise a single 2 is enough: {1, 9, 2} gives 2. Codes outside the numeric
// group are passed over.
int NumericPromotion(const TypeList& types) {
  bool any_double = false;
  for (int t : types) {
    if (t == 3) return 3;
    if (t == 2) any_double = true;
  }
  return any_double ? 2 : 1;
}

}  // namespace

bool IsSameDataTypeGroup(const TypeList& types) {
  const std::size_t first = FirstNonNull(types);
  if (first == types.size()) return true;
  const int group = Group(types[first]);
  // Order matters for code 8: {8, 0} passes here, while {0, 8} fails in the loop below.
  if (group < 0) return true;
  for (std::size_t i = first + 1; i < types.size(); ++i) {
    if (types[i] != 9 && Group(types[i]) != group) return false;
  }
  return true;
}

int GetCommonResultType(const TypeList& types) {
  const std::size_t first = FirstNonNull(types);
  if (first == types.size()) return 0;
  if (Group(types[first]) == 1) return NumericPromotion(types);
  // Outside the numeric group the first code decides alone: {4, 6} gives 4, where GetCompType
  // gives 6.
  return types[first];
}

int GetCompType(const TypeList& types) {
  const std::size_t first = FirstNonNull(types);
  if (first == types.size()) return 0;
  switch (Group(types[first])) {
    case 1: return NumericPromotion(types);
    case 2:
      for (int t : types) {
        if (t == 6) return 6;
      }
      return 4;
    // Also for two values of type 5: the whole group is compared as 7.
    case 3: return 7;
    default: return 0;
  }
}

}  // namespace qor::zo::engine::expr
