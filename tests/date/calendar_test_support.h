#pragma once
// Helpers of the calendar tests: instants written as fields, decimal values
// from and to text, and the code and message of a raised LException.
#include <cstdint>
#include <string>
#include <utility>

#include "common/lexception.h"
#include "common/lfclib.h"
#include "date/date_element.h"

namespace caltest {

inline LFCLib& Lib() {
  static LFCLib lib;
  return lib;
}

inline NUMBER Num(const char* text) {
  NUMBER n;
  Lib().NumFromStr(text, n);
  return n;
}

inline std::string Text(const NUMBER& n) {
  char buffer[NUM_TEXT_SIZE];
  Lib().NumToStr(n, buffer);
  return buffer;
}

inline NUMBER Null() {
  NUMBER n{};
  n.state = NUM_STATE_NULL;
  return n;
}

// An instant; a negative year is BC.
struct Fields {
  int32_t year, month, day, hour = 0, minute = 0, second = 0, microsecond = 0;
};

inline DATE_ELEMENT_t Element(const Fields& f) {
  DATE_ELEMENT_t e{};
  e.year = f.year < 0 ? -f.year : f.year;
  e.era = f.year > 0;
  e.month = f.month;
  e.day = f.day;
  e.hour = f.hour;
  e.minute = f.minute;
  e.second = f.second;
  e.microsecond = f.microsecond;
  return e;
}

inline Fields FieldsOf(const DATE_ELEMENT_t& e) {
  return {e.era ? e.year : -e.year, e.month, e.day, e.hour, e.minute, e.second, e.microsecond};
}

inline NUMBER At(const Fields& f) {
  DATE_ELEMENT_t e = Element(f);
  NUMBER n;
  DATE_DateElementToNumber(e, &n);
  return n;
}

inline Fields FieldsAt(const NUMBER& n) {
  DATE_ELEMENT_t e{};
  e.era = true;
  DATE_NumberToDateElement(&n, e);
  return FieldsOf(e);
}

inline std::string Show(const Fields& f) {
  char buffer[80];
  snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d.%06d", f.year, f.month, f.day, f.hour,
           f.minute, f.second, f.microsecond);
  return buffer;
}

// {code, message with trail} of the LException body raises; {0, ""} when
// it raises nothing.
template <class Body>
std::pair<int, std::string> ErrorOf(Body&& body) {
  try {
    body();
  } catch (LException* e) {
    std::pair<int, std::string> result{e->GetCode(), e->GetMessage()};
    e->Delete();
    return result;
  }
  return {0, ""};
}

inline constexpr int kFormatError = static_cast<int>(0x80006000u);
inline constexpr int kValueError = static_cast<int>(0x80006001u);
inline constexpr int kRangeError = static_cast<int>(0x80006005u);
inline constexpr int kArgumentError = static_cast<int>(0x8000B006u);

}  // namespace caltest
