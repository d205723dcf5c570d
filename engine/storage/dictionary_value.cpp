#include "engine/storage/dictionary_value.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/lstring.h"
#include "date/date_literal.h"
#include "date/interval.h"
#include "date/time_literal.h"
#include "engine/base/date_time_text.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

const ResultFormat& DefaultFormat() {
  static const ResultFormat format;
  return format;
}

qor::allocator<char> ThreadAllocator() {
  void* heap = qor::heap::ThisThreadHeap();
  return qor::allocator<char>(heap ? heap : qor::heap::SingletonHeap());
}

[[noreturn]] void Invalid() { throw Exception(kInvalidDataType, "invalid data type."); }
[[noreturn]] void NotInteger() { throw Exception(kNotAnInteger, "parameter not an integer."); }

// The whole text as a number; the empty text is 0.
double ReadNumber(const String& text) {
  if (text.empty()) return 0.0;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || end != begin + text.size()) throw Exception(kNumberFormatError, "number format error.");
  return value;
}

// A whole double as an int64; a fraction, a NaN or a number beyond the
// int64 range is not an integer.
std::int64_t WholeNumber(double value) {
  if (!std::isfinite(value) || value != std::trunc(value)) NotInteger();
  if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) NotInteger();
  return static_cast<std::int64_t>(value);
}

String DecimalText(const Decimal& value) {
  String text(ThreadAllocator());
  value.ToString(0, -1, text);
  return text;
}

// A Decimal's text as an int64: digits with an all-zero fraction only.
std::int64_t DecimalWhole(const Decimal& value) {
  const String text = DecimalText(value);
  const std::size_t point = text.find_first_of(".eE");
  if (point != String::npos && text[point] != '.') return WholeNumber(ReadNumber(text));
  if (point != String::npos && text.find_first_not_of('0', point + 1) != String::npos) NotInteger();
  const String whole(text.data(), point == String::npos ? text.size() : point, ThreadAllocator());
  char* end = nullptr;
  errno = 0;
  const long long result = std::strtoll(whole.c_str(), &end, 10);
  if (errno == ERANGE || end != whole.c_str() + whole.size()) NotInteger();
  return result;
}

// Runs a date-library literal reader; a negative result is the error.
LString ReadLiteral(int (*reader)(const LString&, LString&, int), const String& text, const char* message,
                    int reported_for_invalid = 0) {
  const LString in(text.data(), text.size());
  LString out;
  const int status = reader(in, out, 1);
  if (status < 0) {
    int code = status;
    if (reported_for_invalid != 0 && static_cast<unsigned>(status) == 0x80006001u) code = reported_for_invalid;
    throw Exception(code, message);
  }
  return out;
}

int ChartoTime(const LString& text, LString& out, int allow_fraction) {
  return DATE_ChartoTime(text, out, allow_fraction != 0);
}
int ChartoInterval(const LString& text, LString& out, int allow_fraction) {
  return DATE_ChartoIntervalTotalMicroseconds(text, out, allow_fraction != 0);
}

// --- to text -------------------------------------------------------------
template <class U>
String ToText(const U& value, const ResultFormat& f) {
  String out(ThreadAllocator());
  try {
    try {
      if constexpr (std::is_same_v<U, String>) {
        out.assign(value.data(), value.size());
      } else if constexpr (std::is_same_v<U, std::int64_t>) {
        char digits[32];
        const int n = std::snprintf(digits, sizeof digits, "%" PRId64, value);
        out.assign(digits, static_cast<std::size_t>(n));
      } else if constexpr (std::is_same_v<U, double>) {
        Decimal(value).ToString(f.precision, f.scale, out);
      } else if constexpr (std::is_same_v<U, Decimal>) {
        value.ToString(f.precision, f.scale, out);
      } else if constexpr (std::is_same_v<U, Date>) {
        qor::zo::ToString(value, f.date_format, out);
      } else if constexpr (std::is_same_v<U, Time>) {
        qor::zo::ToString(value, f.time_format, f.precision, out);
      } else if constexpr (std::is_same_v<U, Timestamp>) {
        qor::zo::ToString(value, f.timestamp_format, f.precision, out);
      } else {
        qor::zo::ToString(value, f.interval_format, f.precision, out);
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToString::operator()");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToString");
  }
  return out;
}

// --- to int64 and double -------------------------------------------------
template <class U>
std::int64_t ToInt64Call(const U& value) {
  if constexpr (std::is_same_v<U, std::int64_t>) {
    return value;
  } else if constexpr (std::is_same_v<U, double>) {
    return WholeNumber(value);
  } else if constexpr (std::is_same_v<U, Decimal>) {
    return DecimalWhole(value);
  } else if constexpr (std::is_same_v<U, String>) {
    return WholeNumber(ReadNumber(value));
  } else {
    Invalid();
  }
}

template <class U>
std::int64_t ToInt64(const U& value) {
  try {
    try {
      try {
        return ToInt64Call(value);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToInt64::Call");
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToInt64::operator()");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToInt64");
  }
}

template <class U>
double ToDoubleCall(const U& value) {
  if constexpr (std::is_same_v<U, std::int64_t>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_same_v<U, double>) {
    return value;
  } else if constexpr (std::is_same_v<U, Decimal>) {
    return ReadNumber(DecimalText(value));
  } else if constexpr (std::is_same_v<U, String>) {
    return ReadNumber(value);
  } else {
    Invalid();
  }
}

template <class U>
double ToDouble(const U& value) {
  try {
    try {
      try {
        return ToDoubleCall(value);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToDouble::Call");
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToDouble::operator()");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDouble");
  }
}

// --- to Decimal ----------------------------------------------------------
template <class U>
Decimal ToDecimal(const U& value) {
  try {
    if constexpr (std::is_same_v<U, std::int64_t>) {
      return Decimal(value);
    } else if constexpr (std::is_same_v<U, double>) {
      return Decimal(value);
    } else if constexpr (std::is_same_v<U, Decimal>) {
      return value;
    } else if constexpr (std::is_same_v<U, String>) {
      return Decimal::FromString(value.c_str());
    } else {
      Invalid();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDecimal");
  }
}

// --- to the temporal types -----------------------------------------------
template <class U>
Date ToDateCall(const U& value) {
  if constexpr (std::is_same_v<U, Date>) {
    return value;
  } else if constexpr (std::is_same_v<U, Timestamp>) {
    return value.GetDate();
  } else if constexpr (std::is_same_v<U, String>) {
    const LString out = ReadLiteral(&DATE_ChartoDate, value, "DATE_ChartoDate:date format error.");
    const String text(out.data(), out.size(), ThreadAllocator());
    if (text.size() >= 14) return Timestamp::FromUndelimitedString(text).GetDate();
    return Date::FromUndelimitedString(text.data(), text.size());
  } else {
    Invalid();
  }
}

template <class U>
Date ToDate(const U& value) {
  try {
    try {
      try {
        return ToDateCall(value);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToDate::Call");
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::ToDate::operator()");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDate");
  }
}

template <class U>
Time ToTime(const U& value) {
  try {
    if constexpr (std::is_same_v<U, Time>) {
      return value;
    } else if constexpr (std::is_same_v<U, Timestamp>) {
      return Time(static_cast<std::uint64_t>(value.GetTimeOfDay()));
    } else if constexpr (std::is_same_v<U, Interval>) {
      const std::int64_t us = value.GetValue();
      if (us < 0 || us >= kMicrosecondsPerDay) throw Exception(kNotAnInteger, "ToTime():illegal time value.");
      return Time(us);
    } else if constexpr (std::is_same_v<U, String>) {
      const LString out = ReadLiteral(&ChartoTime, value, "DATE_ChartoTime:interval format error.");
      return Time::FromUndelimitedString(out.data(), out.size());
    } else {
      Invalid();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToTime");
  }
}

template <class U>
Timestamp ToTimestamp(const U& value) {
  try {
    if constexpr (std::is_same_v<U, Timestamp>) {
      return value;
    } else if constexpr (std::is_same_v<U, Date>) {
      return Timestamp(value);
    } else if constexpr (std::is_same_v<U, String>) {
      const LString out = ReadLiteral(&DATE_ChartoTimestamp, value, "DATE_ChartoTimestamp:timestamp format error.");
      return Timestamp::FromUndelimitedString(String(out.data(), out.size(), ThreadAllocator()));
    } else {
      // A Time carries no date: an invalid pair, like the other types.
      Invalid();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToTimestamp");
  }
}

template <class U>
Interval ToInterval(const U& value) {
  try {
    if constexpr (std::is_same_v<U, Interval>) {
      return value;
    } else if constexpr (std::is_same_v<U, Time>) {
      const std::int64_t us = value.GetHour() * kMicrosecondsPerHour + value.GetMinute() * kMicrosecondsPerMinute +
                              std::int64_t{value.GetSecond()} * 1000000 + value.GetMicrosecond();
      return Interval(us);
    } else if constexpr (std::is_same_v<U, String>) {
      const LString out = ReadLiteral(&ChartoInterval, value,
                                      "DATE_ChartoIntervalTotalMicroseconds:interval format error.",
                                      static_cast<int>(0x80006000u));
      const String text(out.data(), out.size(), ThreadAllocator());
      return Interval::FromTotalMicrosecondsString(text.c_str());
    } else {
      Invalid();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToInterval");
  }
}

}  // namespace

template <class T, class U>
T ConvertValue(const U& value, const ResultFormat* format) {
  if constexpr (std::is_same_v<T, String>) {
    return ToText(value, format ? *format : DefaultFormat());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ToInt64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return ToDouble(value);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return ToDecimal(value);
  } else if constexpr (std::is_same_v<T, Date>) {
    return ToDate(value);
  } else if constexpr (std::is_same_v<T, Time>) {
    return ToTime(value);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return ToTimestamp(value);
  } else {
    return ToInterval(value);
  }
}

#define TV_CONVERT_FROM(U)                                                        \
  template String ConvertValue<String, U>(const U&, const ResultFormat*);         \
  template std::int64_t ConvertValue<std::int64_t, U>(const U&, const ResultFormat*); \
  template double ConvertValue<double, U>(const U&, const ResultFormat*);         \
  template Decimal ConvertValue<Decimal, U>(const U&, const ResultFormat*);       \
  template Date ConvertValue<Date, U>(const U&, const ResultFormat*);             \
  template Time ConvertValue<Time, U>(const U&, const ResultFormat*);             \
  template Timestamp ConvertValue<Timestamp, U>(const U&, const ResultFormat*);   \
  template Interval ConvertValue<Interval, U>(const U&, const ResultFormat*);
TV_CONVERT_FROM(String)
TV_CONVERT_FROM(std::int64_t)
TV_CONVERT_FROM(double)
TV_CONVERT_FROM(Decimal)
TV_CONVERT_FROM(Date)
TV_CONVERT_FROM(Time)
TV_CONVERT_FROM(Timestamp)
TV_CONVERT_FROM(Interval)
#undef TV_CONVERT_FROM

}  // namespace qor::zo::engine
