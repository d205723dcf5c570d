#include "engine/base/date_time_text.h"

#include <cstdint>
#include <memory>
#include <string>

#include "common/lfclib.h"
#include "common/lstring.h"
#include "date/interval.h"
#include "date/timestamp_format.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {

namespace {

constexpr const char* kTrail = "qor::zo::ToString";

// The model: the format, or the default with or without ".FF6"; then ".FF"
// and the precision's digits for a precision of 1 or more.
LString Model(const qor::basic_string<char>& format, const char* with_fraction, const char* without_fraction,
              bool has_fraction, int precision) {
  LString model = !format.empty() ? LString(format.data(), format.size())
                  : has_fraction && precision == 0 ? LString(with_fraction)
                                                   : LString(without_fraction);
  if (precision >= 1) {
    model += ".FF";
    model += std::to_string(precision).c_str();
  }
  return model;
}

using Printer = int (*)(const LString&, const LString&, LString&);

// The undelimited text is printed into out first; out takes the result only
// when the date library accepts the model.
template <class Value>
qor::basic_string<char>& Print(const Value& value, const LString& model, Printer printer,
                               qor::basic_string<char>& out) {
  value.ToUndelimitedString(out);
  const LString undelimited(out.data(), out.size());
  LString result;
  const int status = printer(undelimited, model, result);
  if (status != 0) throw Exception(status, "Invalid input format.");
  out.assign(result.data(), result.size());
  return out;
}

// A year before 1 prints with its sign: the default models name the year
// "YYYY", which the date library refuses for such a year, so they take the
// signed year "SYYYY" there.
qor::basic_string<char>& PrintTimestamp(const Timestamp& value, const qor::basic_string<char>& format, int precision,
                                        qor::basic_string<char>& out) {
  const bool has_fraction = (value.GetValue() & 0x3FFFFFF) % 1000000 != 0;
  const bool signed_year = value.GetYear() < 1;
  return Print(value,
               Model(format, signed_year ? "SYYYY-MM-DD HH:MI:SS.FF6" : "YYYY-MM-DD HH:MI:SS.FF6",
                     signed_year ? "SYYYY-MM-DD HH:MI:SS" : "YYYY-MM-DD HH:MI:SS", has_fraction, precision),
               &DATE_TimestamptoChar, out);
}

// The per-thread number client of the interval form; a failed construction
// is retried on the next call.
LFCLib& IntervalNumberClient() {
  thread_local std::unique_ptr<LFCLib> client;
  if (!client) client = std::make_unique<LFCLib>();
  return *client;
}

}  // namespace

qor::basic_string<char>& ToString(const Date& value, const qor::basic_string<char>& format,
                                  qor::basic_string<char>& out) {
  try {
    if (format.empty()) {
      const qor::basic_string<char> model(value.GetYear() < 1 ? "SYYYY-MM-DD" : "YYYY-MM-DD", format.get_allocator());
      return PrintTimestamp(Timestamp(value), model, 0, out);
    }
    return PrintTimestamp(Timestamp(value), format, 0, out);
  } catch (...) {
    RethrowWithTrail(kTrail);
  }
}

qor::basic_string<char>& ToString(const Timestamp& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out) {
  try {
    return PrintTimestamp(value, format, precision, out);
  } catch (...) {
    RethrowWithTrail(kTrail);
  }
}

qor::basic_string<char>& ToString(const Time& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out) {
  try {
    const bool has_fraction = value.GetMicrosecond() != 0;
    return Print(value, Model(format, "HH:MI:SS.FF6", "HH:MI:SS", has_fraction, precision), &DATE_TimetoChar, out);
  } catch (...) {
    RethrowWithTrail(kTrail);
  }
}

qor::basic_string<char>& ToString(const Interval& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out) {
  try {
    const bool has_fraction = value.GetMicrosecondOfMinute() % 1000000 != 0;
    const LString model = Model(format, "DD HH:MI:SS.FF6", "DD HH:MI:SS", has_fraction, precision);

    LFCLib& lib = IntervalNumberClient();
    NUMBER divisor;
    lib.NumZero(divisor);
    divisor.word[0] = 1000000;
    divisor.count = 1;
    NUMBER seconds;
    lib.NumFromInt64(value.GetValue(), seconds);
    lib.NumDiv(seconds, divisor);

    LString result;
    DATE_IntervalTotalSectoChar(&seconds, model, result);
    out.assign(result.data(), result.size());
    return out;
  } catch (...) {
    RethrowWithTrail(kTrail);
  }
}

}  // namespace qor::zo
