// LFCLib::FclExecuteToStr, a member that only the date library carries:
// a compiled formula's value as text.
#include <cstdio>
#include <cstring>

#include "common/lfclib.h"
#include "support/fpformat/fpformat.h"

namespace {

constexpr int kFailed = 1;

// Copies text into out (FCL_VALUE_MAX bytes); false when it does not fit.
bool CopyOut(const char* text, char* out) {
  const std::size_t n = std::strlen(text);
  // The terminator needs a byte too, so the longest text that fits has FCL_VALUE_MAX - 1
  // characters; a longer one leaves out untouched.
  if (n >= FCL_VALUE_MAX) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

}  // namespace

// Failures come back as return values, and out is written only when the result is 0. The raw value
// arrives in a local buffer, type byte first and payload after it, and is then turned into text
// according to that type.
int LFCLib::FclExecuteToStr(FCLCALLBACK callback, void* context, const unsigned char* compiled, char* out,
                            uint16_t* type, FCLHANDLE workspace) {
  SetStatus(0);
  // FCLEXECUTE has to be bound even when a workspace selects FCLEXECUTE2.
  if (module_ == nullptr || entries_.FCLEXECUTE == nullptr || out == nullptr) return kFailed;
  // Room for any value and the zero bytes that end a text read too far.
  unsigned char result[FCL_VALUE_MAX + 16] = {};
  uint16_t st = 0;
  if (workspace != nullptr) {
    if (entries_.FCLEXECUTE2 == nullptr) return kFailed;
    st = entries_.FCLEXECUTE2(callback, context, compiled, result, workspace);
  } else {
    st = entries_.FCLEXECUTE(callback, context, compiled, result);
  }
  if (st == FCL_ERR_ZERO_DIVIDE) return FCL_ERR_ZERO_DIVIDE;
  if (st != 0) return kFailed;
  // Set before the conversion, so the caller learns the type even when the value cannot be turned
  // into text.
  if (type != nullptr) *type = result[0];
  const char* payload = reinterpret_cast<const char*>(result + 1);
  switch (result[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return CopyOut(payload, out) ? 0 : kFailed;
    case FCL_NUMBER: {
      if (entries_.FCLMODE == nullptr) return kFailed;
      if (entries_.FCLMODE() != 0) {
        if (entries_.NumFromStr == nullptr || entries_.NumToStr == nullptr) return kFailed;
        NUMBER n;
        entries_.NumFromStr(&n, payload);
        char text[NUM_TEXT_SIZE];
        text[0] = '\0';
        entries_.NumToStr(&n, text, 0, -1);
        return CopyOut(text, out) ? 0 : kFailed;
      }
      double value;
      // The payload starts at offset 1 and may be misaligned for a double, hence the byte copy.
      std::memcpy(&value, payload, sizeof value);
      char text[FCL_VALUE_MAX];
      gTVdtoa(text, sizeof text, "%f", value);
      // Zeros are cut only behind a point, otherwise "100" would shrink to "1". "2.500000" becomes
      // "2.5", and "3.000000" loses its point as well.
      if (std::strchr(text, '.') != nullptr) {
        std::size_t len = std::strlen(text);
        while (len > 0 && text[len - 1] == '0') text[--len] = '\0';
        if (len > 0 && text[len - 1] == '.') text[--len] = '\0';
      }
      return CopyOut(text, out) ? 0 : kFailed;
    }
    case FCL_LOGICAL: std::snprintf(out, FCL_VALUE_MAX, "%d", result[1]); return 0;
    default: return kFailed;
  }
}
