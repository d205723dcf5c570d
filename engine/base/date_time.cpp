/*
 * Packs dates, times of day and timestamps into integer words and converts them to and from
 * undelimited text and streams. A timestamp word is the date word shifted left by 37 bits plus the
 * time word, while an interval is a plain signed count of microseconds. Text is parsed into fields
 * that PackDate and PackTime check; words from a stream skip that path, so IsValidDateWord and
 * IsValidTimeWord must keep the same ranges.
 */
#include "engine/base/date_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/calendar/gregorian.h"
#include "support/exception/exception.h"

namespace qor::zo {

namespace {

using tv::gregorian::DaysInMonth;
using tv::gregorian::Month;
using tv::gregorian::Year;

[[noreturn]] void ThrowInvalid(const char* message) { throw Exception(error::kInvalidDateValue, message); }

[[noreturn]] void ThrowIntervalRange() { throw Exception(error::kIntervalRange, "invalid interval value range."); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads n digits at p into *value; false at a non-digit.
bool ReadDigits(const char* p, int n, int* value) {
  // Callers guarantee n readable characters and ask for at most 6, so v stays within int. *value
  // is written only on success, and n of 0 succeeds with 0.
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  *value = v;
  return true;
}

// The offset of 9999 makes year -9999 zero and keeps accepted words non-negative. Day takes 5 bits
// and month the next 4, so words sort as their dates do. 2024-02-29 gives 12023 * 512 + 2 * 32 +
// 29 = 6155869.
std::int32_t PackDate(int year, int month, int day) {
  if (static_cast<unsigned>(year + 9999) > 19998u) ThrowInvalid("invalid year value.");
  if (month < 1 || month > 12) ThrowInvalid("invalid month value.");
  if (day < 1 || day > DaysInMonth(Year(year), Month(month))) ThrowInvalid("invalid day value.");
  return (year + 9999) * 512 + month * 32 + day;
}

// Hours start at bit 32 and minutes at bit 26; the bits below hold seconds and microseconds as one
// count, at most 59999999 and so under 2^26. 01:02:03.000004 gives 2^32 + 2 * 2^26 + 3000004 =
// 4432185028.
std::int64_t PackTime(int hour, int minute, int second, int microsecond) {
  // As unsigned, a negative field becomes a huge number, so one comparison rejects both ends of
  // the range.
  if (static_cast<unsigned>(hour) > 23u) ThrowInvalid("invalid hour value.");
  if (static_cast<unsigned>(minute) > 59u) ThrowInvalid("invalid minute value.");
  if (static_cast<unsigned>(second) > 59u) ThrowInvalid("invalid second value.");
  if (static_cast<unsigned>(microsecond) > 999999u) ThrowInvalid("invalid microsecond value.");
  return (static_cast<std::int64_t>(hour) << 32) | (static_cast<std::int64_t>(minute) << 26) |
         (static_cast<std::int64_t>(second) * 1000000 + microsecond);
}

// Undoes PackDate. A non-negative word already implies a year of at least -9999, and the month
// must be tested before DaysInMonth uses it, as its 4 bits can hold 0 or 15.
bool IsValidDateWord(std::int32_t word) {
  const int year = (word >> 9) - 9999;
  const int month = (word >> 5) & 15;
  const int day = word & 31;
  return word >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(Year(year), Month(month));
}

bool IsValidTimeWord(std::int64_t word) {
  return word >= 0 && (word >> 32) <= 23 && ((word >> 26) & 63) <= 59 && (word & 0x3FFFFFF) <= 59999999;
}

// Prints into out with bounded formatting and sizes out to the text.
template <class... Args>
void PrintTo(qor::basic_string<char>& out, const char* format, Args... args) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof(buffer), format, args...);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) >= sizeof(buffer)) n = sizeof(buffer) - 1;
  out.assign(buffer, static_cast<std::size_t>(n));
}

void FormatDate(qor::basic_string<char>& out, const Date& date) {
  const int year = date.GetYear();
  if (year < 0) {
    // The minus is printed separately because %04d counts it in the width: year -44 would give
    // -044 instead of the -0044 that parsing expects.
    PrintTo(out, "-%04d%02d%02d", -year, date.GetMonth(), date.GetDay());
  } else {
    PrintTo(out, "%04d%02d%02d", year, date.GetMonth(), date.GetDay());
  }
}

void FormatTime(qor::basic_string<char>& out, std::int64_t word) {
  // The low 26 bits print as two digits of seconds and six of microseconds without a point:
  // 3000004 becomes 03000004.
  PrintTo(out, "%02d%02d%08d", static_cast<int>(word >> 32), static_cast<int>((word >> 26) & 63),
          static_cast<int>(word & 0x3FFFFFF));
}

template <class T>
T LoadChecked(Stream* stream, bool (*valid)(const T&), const char* message) {
  T value{};
  serialization::detail::LoadPlain(&value, sizeof(T), stream);
  if (!valid(value)) {
    // Thrown and caught on the spot so that the failed check leaves with kLoadName in its trail;
    // errors from LoadPlain do not pass through this handler.
    try {
      serialization::detail::ThrowBadStream(message);
    } catch (...) {
      RethrowWithTrail(serialization::detail::kLoadName);
    }
  }
  return value;
}

}  // namespace

// Date ---------------------------------------------------------------------

Date::Date(int year, int month, int day) {
  try {
    value_ = PackDate(year, month, day);
  } catch (...) {
    RethrowWithTrail("qor::zo::Date::Date");
  }
}

Date Date::FromUndelimitedString(const char* text, std::size_t length) {
  try {
    if (text == nullptr) ThrowInvalid("date string is null.");
    if (length != 8 && length != 9) ThrowInvalid("invalid date string.");
    int sign = 1;
    const char* p = text;
    if (*p == '-') {
      sign = -1;
      ++p;
    }
    // Nine characters need a leading minus and eight must have none, so nine plain digits fail
    // here.
    if (length != 8u + (sign < 0 ? 1u : 0u)) ThrowInvalid("invalid date string.");
    int year = 0;
    int month = 0;
    int day = 0;
    if (!ReadDigits(p, 4, &year) || !ReadDigits(p + 4, 2, &month) || !ReadDigits(p + 6, 2, &day))
      ThrowInvalid("invalid date string.");
    return Date(sign * year, month, day);
  } catch (...) {
    RethrowWithTrail("qor::zo::Date::FromUndelimitedString");
  }
}

qor::basic_string<char>& Date::ToUndelimitedString(qor::basic_string<char>& out) const {
  try {
    FormatDate(out, *this);
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::Date::ToUndelimitedString");
  }
}

// Time ---------------------------------------------------------------------

Time::Time(int hour, int minute, int second, int microsecond) {
  try {
    value_ = PackTime(hour, minute, second, microsecond);
  } catch (...) {
    RethrowWithTrail("qor::zo::Time::Time");
  }
}

// Takes microseconds since midnight, not a packed word: 3723000004 is 01:02:03.000004. A negative
// count always leaves some field negative, which is rejected; -1 fails as microsecond -1.
Time::Time(std::int64_t m) {
  try {
    // Division truncates toward zero; remainders take the sign of m. A field
    // beyond int can only be an hour, which then fails its check.
    const std::int64_t hour = m / kMicrosecondsPerHour;
    const auto minute = static_cast<int>((m % kMicrosecondsPerHour) / kMicrosecondsPerMinute);
    const auto second = static_cast<int>((m % kMicrosecondsPerMinute) / 1000000);
    const auto microsecond = static_cast<int>(m % 1000000);
    if (hour < 0 || hour > 23) ThrowInvalid("invalid hour value.");
    value_ = PackTime(static_cast<int>(hour), minute, second, microsecond);
  } catch (...) {
    RethrowWithTrail("qor::zo::Time::Time");
  }
}

Time Time::FromUndelimitedString(const char* text, std::size_t length) {
  try {
    if (text == nullptr) ThrowInvalid("time string is null.");
    // Six digits of time, then up to six of fraction with or without a point. Thirteen characters
    // pass only with the point; otherwise the fraction has seven digits.
    if (length < 6 || length > 13) ThrowInvalid("invalid time string.");
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadDigits(text, 2, &hour) || !ReadDigits(text + 2, 2, &minute) || !ReadDigits(text + 4, 2, &second))
      ThrowInvalid("invalid time string.");
    int microsecond = 0;
    if (length > 6) {
      const bool point = text[6] == '.';
      const char* fraction = text + (point ? 7 : 6);
      const int digits = static_cast<int>(length) - (point ? 7 : 6);
      if (digits > 6) ThrowInvalid("invalid time string.");
      if (!ReadDigits(fraction, digits, &microsecond)) ThrowInvalid("invalid time string.");
      // Scales a short fraction to microseconds: "010203.5" reads 5 and ends at 500000. A point
      // with nothing after it gives 0.
      for (int i = digits; i < 6; ++i) microsecond *= 10;
    }
    return Time(hour, minute, second, microsecond);
  } catch (...) {
    RethrowWithTrail("qor::zo::Time::FromUndelimitedString");
  }
}

Time Time::FromUndelimitedString(const qor::basic_string<char>& text) {
  return FromUndelimitedString(text.data(), text.size());
}

qor::basic_string<char>& Time::ToUndelimitedString(qor::basic_string<char>& out) const {
  try {
    FormatTime(out, value_);
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::Time::ToUndelimitedString");
  }
}

// Timestamp ----------------------------------------------------------------

Timestamp::Timestamp(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  // The date is checked first, so its error wins when both parts are wrong. No trail name of this
  // constructor is added.
  const Date date(year, month, day);
  const Time time(hour, minute, second, microsecond);
  // The hour is at most 23, so the time word stays below 2^37 and never carries into the date
  // bits.
  value_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(date.GetValue()) << 37) + time.GetValue();
}

Timestamp Timestamp::FromUndelimitedString(const qor::basic_string<char>& text) {
  try {
    if (text.data() == nullptr) ThrowInvalid("timestamp string is null.");
    // The bounds are 8 + 6 and 9 + 13 characters. Fourteen characters with a leading minus leave
    // five for the time, which Time rejects.
    if (text.size() < 14 || text.size() > 22) ThrowInvalid("invalid timestamp string.");
    const std::size_t date_length = text[0] == '-' ? 9 : 8;
    const Date date = Date::FromUndelimitedString(text.data(), date_length);
    const Time time = Time::FromUndelimitedString(text.data() + date_length, text.size() - date_length);
    return Timestamp(static_cast<std::int64_t>(static_cast<std::uint64_t>(date.GetValue()) << 37) + time.GetValue());
  } catch (...) {
    RethrowWithTrail("qor::zo::Timestamp::FromUndelimitedString");
  }
}

qor::basic_string<char>& Timestamp::ToUndelimitedString(qor::basic_string<char>& out) const {
  try {
    // Both parts are built in temporaries on this thread's heap; the final assign copies
    // characters only, so out keeps its own allocator.
    const qor::allocator<char> alloc(heap::ThisThreadHeap());
    qor::basic_string<char> date_text{alloc};
    qor::basic_string<char> time_text{alloc};
    FormatDate(date_text, GetDate());
    FormatTime(time_text, GetTimeOfDay());
    date_text += time_text;
    out.assign(date_text.data(), date_text.size());
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::Timestamp::ToUndelimitedString");
  }
}

// Interval -----------------------------------------------------------------

Interval::Interval(std::int64_t microseconds) : value_(microseconds) { CheckRange(*this); }

// Unsigned arithmetic wraps instead of overflowing, and no range check runs. Negative parts still
// add up: 1 day and -1 hour with sign 1 give 23 hours. sign multiplies the whole sum.
Interval::Interval(int days, int hours, int minutes, int seconds, int microseconds, int sign) noexcept
    : value_(static_cast<std::int64_t>((static_cast<std::uint64_t>(days) * kMicrosecondsPerDay +
                                        static_cast<std::uint64_t>(hours) * kMicrosecondsPerHour +
                                        static_cast<std::uint64_t>(minutes) * kMicrosecondsPerMinute +
                                        static_cast<std::uint64_t>(seconds) * 1000000 +
                                        static_cast<std::uint64_t>(microseconds)) *
                                       static_cast<std::uint64_t>(sign))) {}

void Interval::CheckRange(const Interval& value) {
  if (value.value_ < -kIntervalLimit || value.value_ > kIntervalLimit) ThrowIntervalRange();
}

Interval Interval::FromTotalMicrosecondsString(const char* text) {
  try {
    if (text == nullptr) ThrowInvalid("interval string is null.");
    const qor::basic_string<char> copy(text, qor::allocator<char>(heap::ThisThreadHeap()));
    const char* begin = copy.c_str();
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE must be cleared first.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // Text without a leading number, an empty one included, leaves end at begin. Parsing stops at
    // the first non-digit, so "12x" gives 12.
    if (end == begin) throw std::invalid_argument("invalid stoll argument");
    if (errno == ERANGE) throw std::out_of_range("stoll argument out of range");
    return Interval(static_cast<std::int64_t>(value));
  } catch (...) {
    RethrowWithTrail("qor::zo::Interval::FromTotalMicrosecondsString");
  }
}

Interval& Interval::operator+=(const Interval& other) noexcept {
  value_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(value_) + static_cast<std::uint64_t>(other.value_));
  return *this;
}

// Unchecked skips CheckRange, which could throw. The unsigned subtraction stays defined for the
// smallest 64-bit value, which maps to itself.
Interval Interval::operator-() const noexcept {
  return Interval(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(value_)), Unchecked{});
}

// Divides the magnitude and then restores the sign, so the parts of a negative interval are
// negative or zero: -25 hours gives -1 day here and -1 from GetHours. The unsigned negation also
// covers the smallest 64-bit value.
std::int64_t Interval::GetDays() const noexcept {
  const std::int64_t sign = value_ < 0 ? -1 : 1;
  const std::uint64_t magnitude = value_ < 0 ? 0 - static_cast<std::uint64_t>(value_) : value_;
  return sign * static_cast<std::int64_t>(magnitude / kMicrosecondsPerDay);
}

int Interval::GetHours() const noexcept {
  const int sign = value_ < 0 ? -1 : 1;
  const std::uint64_t magnitude = value_ < 0 ? 0 - static_cast<std::uint64_t>(value_) : value_;
  return sign * static_cast<int>((magnitude % kMicrosecondsPerDay) / kMicrosecondsPerHour);
}

int Interval::GetMinutes() const noexcept {
  const int sign = value_ < 0 ? -1 : 1;
  const std::uint64_t magnitude = value_ < 0 ? 0 - static_cast<std::uint64_t>(value_) : value_;
  return sign * static_cast<int>((magnitude % kMicrosecondsPerHour) / kMicrosecondsPerMinute);
}

int Interval::GetMicrosecondOfMinute() const noexcept {
  const int sign = value_ < 0 ? -1 : 1;
  const std::uint64_t magnitude = value_ < 0 ? 0 - static_cast<std::uint64_t>(value_) : value_;
  return sign * static_cast<int>(magnitude % kMicrosecondsPerMinute);
}

// The packed word is no duration, so it is unpacked into microseconds first: 01:02:03.000004 gives
// -3723000004.
Interval operator-(const Time& time) noexcept {
  const std::int64_t word = time.GetValue();
  const std::int64_t us =
      (word >> 32) * kMicrosecondsPerHour + ((word >> 26) & 63) * kMicrosecondsPerMinute + (word & 0x3FFFFFF);
  return Interval(-us, Interval::Unchecked{});
}

// Persistence --------------------------------------------------------------

namespace serialization {

void Save(const Date& value, Stream* stream) {
  const std::int32_t word = value.GetValue();
  detail::SavePlain(&word, sizeof(word), stream);
}

void Save(const Time& value, Stream* stream) {
  const std::int64_t word = value.GetValue();
  detail::SavePlain(&word, sizeof(word), stream);
}

void Save(const Timestamp& value, Stream* stream) {
  const std::int64_t word = value.GetValue();
  detail::SavePlain(&word, sizeof(word), stream);
}

void Save(const Interval& value, Stream* stream) {
  const std::int64_t word = value.GetValue();
  detail::SavePlain(&word, sizeof(word), stream);
}

template <>
Date Load<Date>(Stream* stream) {
  const auto word = LoadChecked<std::int32_t>(
      stream, [](const std::int32_t& w) { return IsValidDateWord(w); }, "invalid date value in stream.");
  return Date(word);
}

template <>
Time Load<Time>(Stream* stream) {
  const auto word = LoadChecked<std::int64_t>(
      stream, [](const std::int64_t& w) { return IsValidTimeWord(w); }, "invalid time value in stream.");
  // The cast to unsigned keeps the call away from Time(std::int64_t), which would read the packed
  // word as microseconds since midnight and split it again.
  return Time(static_cast<std::uint64_t>(word));
}

template <>
Timestamp Load<Timestamp>(Stream* stream) {
  const auto word = LoadChecked<std::int64_t>(
      stream,
      [](const std::int64_t& w) {
        // Once w is known to be non-negative, w >> 37 has at most 26 bits, so the narrowing cast
        // loses nothing.
        return w >= 0 && IsValidDateWord(static_cast<std::int32_t>(w >> 37)) &&
               IsValidTimeWord(w & ((std::int64_t{1} << 37) - 1));
      },
      "invalid timestamp value in stream.");
  return Timestamp(word);
}

template <>
Interval Load<Interval>(Stream* stream) {
  // The constructor tests the same limit, but checking first reports a value out of range as a bad
  // stream, with the load trail.
  const auto word = LoadChecked<std::int64_t>(
      stream, [](const std::int64_t& w) { return w >= -kIntervalLimit && w <= kIntervalLimit; },
      "invalid interval value in stream.");
  return Interval(word);
}

}  // namespace serialization

}  // namespace qor::zo
