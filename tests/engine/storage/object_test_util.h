/*
 * Supplies one-expression builders for Objects of each value kind, the error codes the Object
 * tests expect, and small string helpers. The builders start from a default Object, so their
 * values live on the singleton heap; a test that needs another heap constructs its Object itself.
 */
#pragma once
// Builders and error capture for the Object tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/storage/object.h"
#include "tests/engine/base/expect_error.h"

namespace object_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::Object;
using qor::zo::engine::ObjectRef;
using qor::zo::engine::ResultFormat;
using String = Object::String;

inline constexpr int kInvalidDataType = static_cast<int>(0x8000B005u);
inline constexpr int kNotInteger = static_cast<int>(0x8000B006u);
inline constexpr int kNumberFormat = static_cast<int>(0x80004005u);
inline constexpr int kDateValue = static_cast<int>(0x80006001u);
inline constexpr int kArithmeticOverflow = static_cast<int>(0x80100002u);

// The length comes from the string, so embedded zero bytes are kept. The index goes straight to
// SetString, which raises an error for one such as 3.
inline Object Text(const std::string& s, int index = 0) {
  Object o;
  o.SetString(String(s.data(), s.size()), index);
  return o;
}
inline Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
inline Object Dbl(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}
inline Object Dec(const char* text) {
  Object o;
  o.SetDecimal(Decimal::FromString(text));
  return o;
}
inline Object DateObj(int y, int m, int d) {
  Object o;
  o.SetDate(Date(y, m, d));
  return o;
}
inline Object TimeObj(int h, int mi, int s, int us) {
  Object o;
  o.SetTime(Time(h, mi, s, us));
  return o;
}
inline Object TsObj(int y, int m, int d, int h, int mi, int s, int us) {
  Object o;
  o.SetTimestamp(Timestamp(y, m, d, h, mi, s, us));
  return o;
}
// The count is in microseconds: 1500000 is one and a half seconds.
inline Object IvObj(std::int64_t us) {
  Object o;
  o.SetInterval(Interval(us));
  return o;
}

inline std::string Str(const String& s) { return std::string(s.data(), s.size()); }

// The trail ends with the given name.
inline bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test must come first, because the unsigned subtraction would wrap when the tail is
  // longer than the text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace object_test
