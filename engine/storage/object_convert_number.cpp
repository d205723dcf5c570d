// Object to int64, double and Decimal. Texts are read by strtod in the C
// locale (int64, double) or by the Decimal parser; dates, times,
// timestamps and intervals are refused.
#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/object.h"
#include "engine/storage/object_detail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using detail::ObjectAccess;
using String = Object::String;

// The C locale, whatever the process locale is.
locale_t CLocale() {
  // Created once on first use, with the thread-safe initialization of a local static, and kept for
  // the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// strtod over the text up to its first NUL; it must stop at that NUL.
double ReadDouble(const String& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = strtod_l(begin, &end, CLocale());
  // Anything left over after the number is an error, so "12 " fails. An empty text leaves end on
  // the terminator and reads as 0. A value too large for a double, such as "1e999", comes back as
  // infinity, which the int64 conversion then refuses by its range test.
  if (*end != '\0') throw Exception(error::kNumberFormat, "number format error.");
  return value;
}

namespace to_int64 {

// Frame names for RethrowWithTrail. An error in a text or number conversion passes the Call frame
// first, then operator(), then the public Object method.
constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToInt64::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToInt64::operator()";

[[noreturn]] void ThrowNotInteger() { throw Exception(error::kObjectNotAnInteger, "parameter not an integer."); }

// A whole number within [-2^63, 2^63); NaN and the infinities fail the
// range test.
std::int64_t Call(double x) {
  try {
    // The upper bound is exclusive because 2^63 is a double but not an int64. The test must come
    // before the cast below, which is undefined for values out of range. Writing it as a negated
    // conjunction is what makes NaN fail, since its comparisons are false.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) ThrowNotInteger();
    // For 2.5 the difference from the truncated value is 0.5 and the value is refused; for -3.0 it
    // is 0 and the value passes.
    if (std::fabs(x - std::trunc(x)) > 0) ThrowNotInteger();
    return static_cast<std::int64_t>(x);
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

std::int64_t Call(const String& text) {
  try {
    // Texts go through double, so "1e3" gives 1000 and "2.5" is refused as not an integer. An
    // error thrown by the inner Call passes two frames of the same name.
    return Call(ReadDouble(text));
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

std::int64_t Call(const Decimal& x) {
  try {
    // The remainder by one is the fraction, so 2.50 leaves 0.50 and is refused. Abs lets a single
    // comparison cover a negative remainder as well.
    if ((x % Decimal::kOne).Abs() > Decimal::kZero) ThrowNotInteger();
    // The limits are built once and compared as Decimals before any narrowing. Both ends are
    // accepted here, unlike the upper bound for doubles.
    static const Decimal kMin(std::numeric_limits<std::int64_t>::min());
    static const Decimal kMax(std::numeric_limits<std::int64_t>::max());
    if (x < kMin || x > kMax) ThrowNotInteger();
    return qor::zo::ToInt64(x);
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

std::int64_t CallRefused() {
  try {
    detail::ThrowInvalidDataType();
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

template <class F>
std::int64_t Operator(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

using Fn = std::int64_t (*)(const Object&);
std::int64_t FromText(const Object& o) {
  return Operator([&] { return Call(o.GetString()); });
}
std::int64_t FromInt64(const Object& o) { return o.GetInt64(); }
std::int64_t FromDouble(const Object& o) {
  return Operator([&] { return Call(o.GetDouble()); });
}
std::int64_t FromDecimal(const Object& o) {
  return Operator([&] { return Call(o.GetDecimal()); });
}
std::int64_t Refused(const Object&) {
  return Operator([] { return CallRefused(); });
}
// Indexed by the raw alternative number. Entries 4 to 7 and the null at 10 are refused, while 8
// and 9 are read as texts like 0.
constexpr Fn kTable[detail::kAlternatives] = {FromText, FromInt64, FromDouble, FromDecimal, Refused, Refused,
                                              Refused,  Refused,   FromText,   FromText,    Refused};

}  // namespace to_int64

namespace to_double {

constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToDouble::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToDouble::operator()";

double Call(const String& text) {
  try {
    return ReadDouble(text);
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

double CallRefused() {
  try {
    detail::ThrowInvalidDataType();
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

template <class F>
double Operator(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

using Fn = double (*)(const Object&);
double FromText(const Object& o) {
  return Operator([&] { return Call(o.GetString()); });
}
// Has no Operator frame because the cast cannot throw. Beyond 2^53 not every int64 has an exact
// double, so the result may be rounded.
double FromInt64(const Object& o) { return static_cast<double>(o.GetInt64()); }
double FromDouble(const Object& o) { return o.GetDouble(); }
double FromDecimal(const Object& o) {
  // Goes straight to the Decimal's own conversion, so an error here carries the operator() frame
  // but no Call frame.
  return Operator([&] { return o.GetDecimal().ToDouble(); });
}
double Refused(const Object&) {
  return Operator([] { return CallRefused(); });
}
constexpr Fn kTable[detail::kAlternatives] = {FromText, FromInt64, FromDouble, FromDecimal, Refused, Refused,
                                              Refused,  Refused,   FromText,   FromText,    Refused};

}  // namespace to_double

namespace to_decimal {

constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToDecimal::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToDecimal::operator()";

Decimal CallRefused() {
  try {
    detail::ThrowInvalidDataType();
  } catch (...) {
    RethrowWithTrail(kCall);
  }
}

template <class F>
Decimal Operator(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

using Fn = Decimal (*)(const Object&);
Decimal FromText(const Object& o) {
  // The parser gets the text itself and not a double made from it, so "0.1" does not pass through
  // a binary fraction. As a C string, the text ends at its first NUL.
  return Operator([&] { return Decimal::FromString(o.GetString().c_str()); });
}
Decimal FromInt64(const Object& o) { return Decimal(o.GetInt64()); }
// Runs without Operator, so an error from the constructor gains only the Object::ToDecimal frame.
Decimal FromDouble(const Object& o) { return Decimal(o.GetDouble()); }
Decimal FromDecimal(const Object& o) { return o.GetDecimal(); }
Decimal Refused(const Object&) {
  return Operator([] { return CallRefused(); });
}
constexpr Fn kTable[detail::kAlternatives] = {FromText, FromInt64, FromDouble, FromDecimal, Refused, Refused,
                                              Refused,  Refused,   FromText,   FromText,    Refused};

}  // namespace to_decimal

}  // namespace

std::int64_t Object::ToInt64() const {
  try {
    // Uses the raw index, not GetIndex: that reports 9 for a null, which would select FromText and
    // dereference the null's zero value word. The raw index 10 selects Refused.
    return to_int64::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToInt64");
  }
}

double Object::ToDouble() const {
  try {
    return to_double::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDouble");
  }
}

Decimal Object::ToDecimal() const {
  try {
    return to_decimal::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDecimal");
  }
}

}  // namespace qor::zo::engine
