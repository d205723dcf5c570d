#pragma once
// The engine's temporal values as packed integers whose order is the
// chronological order:
//   Date       32 bits: (year + 9999) * 512 + month * 32 + day
//   Time       64 bits: hour << 32 | minute << 26 | second * 1,000,000 + microsecond
//   Timestamp  64 bits: date word << 37 | time word
//   Interval   signed 64-bit microseconds within +-36,500 days
// Persisted as the raw little-endian word (4 bytes for a date, 8 otherwise).
//
// Choices made here:
// - Hashes are FNV-1a 64 over the word's bytes taken unsigned.
// - Loading refuses (0x9020FFFF) a word that no checked constructor could
//   have built, so later code never sees a month 13 or an hour 40.
// - The text forms are printed with bounded formatting, so an unchecked
//   word can never write past its string.
// - Time(packed) takes an unsigned word and Time(microseconds of the day) a
//   signed count; a plain int argument has to say which it means.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/base/containers.h"

namespace qor::zo {

class Stream;

inline constexpr std::int64_t kMicrosecondsPerMinute = 60000000;
inline constexpr std::int64_t kMicrosecondsPerHour = 3600000000;
inline constexpr std::int64_t kMicrosecondsPerDay = 86400000000;
inline constexpr std::int64_t kIntervalLimit = 36500 * kMicrosecondsPerDay;

class Date {
 public:
  // 0001-01-01.
  constexpr Date() noexcept = default;
  // The packed word, unchecked.
  constexpr explicit Date(std::int32_t packed) noexcept : value_(packed) {}
  // Checks year -9999 to 9999, month, then day (0x80006001).
  Date(int year, int month, int day);

  static Date FromUndelimitedString(const char* text, std::size_t length);
  // [-]YYYYMMDD.
  qor::basic_string<char>& ToUndelimitedString(qor::basic_string<char>& out) const;

  int GetYear() const noexcept { return (value_ >> 9) - 9999; }
  int GetMonth() const noexcept { return (value_ >> 5) & 15; }
  int GetDay() const noexcept { return value_ & 31; }
  constexpr std::int32_t GetValue() const noexcept { return value_; }

 private:
  std::int32_t value_ = (1 + 9999) * 512 + 1 * 32 + 1;
};

class Time {
 public:
  // 00:00:00.
  constexpr Time() noexcept = default;
  // The packed word, unchecked.
  constexpr explicit Time(std::uint64_t packed) noexcept : value_(static_cast<std::int64_t>(packed)) {}
  // Checks each field as unsigned: hour, minute, second, microsecond.
  Time(int hour, int minute, int second, int microsecond);
  // Microseconds of the day, split into fields and checked as above.
  explicit Time(std::int64_t microseconds_of_day);

  static Time FromUndelimitedString(const char* text, std::size_t length);
  static Time FromUndelimitedString(const qor::basic_string<char>& text);
  // HHMISS and six microsecond digits.
  qor::basic_string<char>& ToUndelimitedString(qor::basic_string<char>& out) const;

  int GetHour() const noexcept { return static_cast<int>(value_ >> 32); }
  int GetMinute() const noexcept { return static_cast<int>((value_ >> 26) & 63); }
  int GetSecond() const noexcept { return static_cast<int>((value_ & 0x3FFFFFF) / 1000000); }
  int GetMicrosecond() const noexcept { return static_cast<int>((value_ & 0x3FFFFFF) % 1000000); }
  constexpr std::int64_t GetValue() const noexcept { return value_; }

 private:
  std::int64_t value_ = 0;
};

class Interval;

class Timestamp {
 public:
  // 0001-01-01 00:00:00.
  constexpr Timestamp() noexcept = default;
  // The packed word, unchecked.
  constexpr explicit Timestamp(std::int64_t packed) noexcept : value_(packed) {}
  // That date at 00:00:00.
  constexpr explicit Timestamp(const Date& date) noexcept
      : value_(static_cast<std::int64_t>(static_cast<std::uint64_t>(date.GetValue()) << 37)) {}
  // The checks of Date(year, month, day), then those of Time(...).
  Timestamp(int year, int month, int day, int hour, int minute, int second, int microsecond);

  static Timestamp FromUndelimitedString(const qor::basic_string<char>& text);
  // [-]YYYYMMDDHHMISS and six microsecond digits.
  qor::basic_string<char>& ToUndelimitedString(qor::basic_string<char>& out) const;

  int GetYear() const noexcept { return static_cast<int>(value_ >> 46) - 9999; }
  int GetMonth() const noexcept { return static_cast<int>((value_ >> 42) & 15); }
  int GetDay() const noexcept { return static_cast<int>((value_ >> 37) & 31); }
  int GetHour() const noexcept { return static_cast<int>((value_ >> 32) & 31); }
  int GetMinute() const noexcept { return static_cast<int>((value_ >> 26) & 63); }
  // second * 1,000,000 + microsecond.
  int GetMicrosecondOfMinute() const noexcept { return static_cast<int>(value_ & 0x3FFFFFF); }
  Date GetDate() const noexcept { return Date(static_cast<std::int32_t>(value_ >> 37)); }
  // The low 37 bits: the time word of the time of day.
  std::int64_t GetTimeOfDay() const noexcept { return value_ & ((std::int64_t{1} << 37) - 1); }
  constexpr std::int64_t GetValue() const noexcept { return value_; }

 private:
  std::int64_t value_ = static_cast<std::int64_t>(std::uint64_t{(1 + 9999) * 512 + 1 * 32 + 1} << 37);
};

class Interval {
 public:
  constexpr Interval() noexcept = default;
  // Throws 0x80006005 "invalid interval value range." beyond the limit.
  explicit Interval(std::int64_t microseconds);
  // (days, hours, minutes, seconds, microseconds) * sign, unchecked.
  Interval(int days, int hours, int minutes, int seconds, int microseconds, int sign) noexcept;

  // The signed decimal count of microseconds, read as std::stoll does.
  static Interval FromTotalMicrosecondsString(const char* text);
  static void CheckRange(const Interval& value);

  // Unchecked.
  Interval& operator+=(const Interval& other) noexcept;
  Interval operator-() const noexcept;

  std::int64_t GetDays() const noexcept;
  int GetHours() const noexcept;
  int GetMinutes() const noexcept;
  int GetMicrosecondOfMinute() const noexcept;
  constexpr std::int64_t GetValue() const noexcept { return value_; }

 private:
  struct Unchecked {};
  constexpr Interval(std::int64_t microseconds, Unchecked) noexcept : value_(microseconds) {}
  friend Interval operator-(const Time& time) noexcept;

  std::int64_t value_ = 0;
};

// Minus the microseconds since midnight.
Interval operator-(const Time& time) noexcept;

inline bool operator==(const Date& a, const Date& b) noexcept { return a.GetValue() == b.GetValue(); }
inline bool operator!=(const Date& a, const Date& b) noexcept { return !(a == b); }
inline bool operator<(const Date& a, const Date& b) noexcept { return a.GetValue() < b.GetValue(); }
inline bool operator>(const Date& a, const Date& b) noexcept { return b < a; }
inline bool operator<=(const Date& a, const Date& b) noexcept { return !(b < a); }
inline bool operator>=(const Date& a, const Date& b) noexcept { return !(a < b); }

inline bool operator==(const Time& a, const Time& b) noexcept { return a.GetValue() == b.GetValue(); }
inline bool operator!=(const Time& a, const Time& b) noexcept { return !(a == b); }
inline bool operator<(const Time& a, const Time& b) noexcept { return a.GetValue() < b.GetValue(); }
inline bool operator>(const Time& a, const Time& b) noexcept { return b < a; }
inline bool operator<=(const Time& a, const Time& b) noexcept { return !(b < a); }
inline bool operator>=(const Time& a, const Time& b) noexcept { return !(a < b); }

// Dates first, then the times of day.
inline bool operator==(const Timestamp& a, const Timestamp& b) noexcept {
  return (a.GetValue() >> 37) == (b.GetValue() >> 37) && a.GetTimeOfDay() == b.GetTimeOfDay();
}
inline bool operator!=(const Timestamp& a, const Timestamp& b) noexcept { return !(a == b); }
inline bool operator<(const Timestamp& a, const Timestamp& b) noexcept {
  const std::int64_t da = a.GetValue() >> 37;
  const std::int64_t db = b.GetValue() >> 37;
  return da != db ? da < db : a.GetTimeOfDay() < b.GetTimeOfDay();
}
inline bool operator>(const Timestamp& a, const Timestamp& b) noexcept { return b < a; }
inline bool operator<=(const Timestamp& a, const Timestamp& b) noexcept { return !(b < a); }
inline bool operator>=(const Timestamp& a, const Timestamp& b) noexcept { return !(a < b); }

inline bool operator==(const Interval& a, const Interval& b) noexcept { return a.GetValue() == b.GetValue(); }
inline bool operator!=(const Interval& a, const Interval& b) noexcept { return !(a == b); }
inline bool operator<(const Interval& a, const Interval& b) noexcept { return a.GetValue() < b.GetValue(); }
inline bool operator>(const Interval& a, const Interval& b) noexcept { return b < a; }
inline bool operator<=(const Interval& a, const Interval& b) noexcept { return !(b < a); }
inline bool operator>=(const Interval& a, const Interval& b) noexcept { return !(a < b); }

// FNV-1a 64 over the bytes of a word, least significant first.
inline std::uint64_t HashWord(const void* word, std::size_t n) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(word);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}
inline std::uint64_t HashWord32(std::uint32_t word) noexcept {
  const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  return HashWord(bytes, 4);
}
inline std::uint64_t HashWord64(std::uint64_t word) noexcept {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  return HashWord(bytes, 8);
}

namespace serialization {
void Save(const Date& value, Stream* stream);
void Save(const Time& value, Stream* stream);
void Save(const Timestamp& value, Stream* stream);
void Save(const Interval& value, Stream* stream);
template <class T>
T Load(Stream* stream);
template <>
Date Load<Date>(Stream* stream);
template <>
Time Load<Time>(Stream* stream);
template <>
Timestamp Load<Timestamp>(Stream* stream);
template <>
Interval Load<Interval>(Stream* stream);
}  // namespace serialization

}  // namespace qor::zo

template <>
struct std::hash<qor::zo::Date> {
  std::size_t operator()(const qor::zo::Date& v) const noexcept {
    return static_cast<std::size_t>(qor::zo::HashWord32(static_cast<std::uint32_t>(v.GetValue())));
  }
};
template <>
struct std::hash<qor::zo::Time> {
  std::size_t operator()(const qor::zo::Time& v) const noexcept {
    return static_cast<std::size_t>(qor::zo::HashWord64(static_cast<std::uint64_t>(v.GetValue())));
  }
};
template <>
struct std::hash<qor::zo::Timestamp> {
  std::size_t operator()(const qor::zo::Timestamp& v) const noexcept {
    return static_cast<std::size_t>(qor::zo::HashWord64(static_cast<std::uint64_t>(v.GetValue())));
  }
};
template <>
struct std::hash<qor::zo::Interval> {
  std::size_t operator()(const qor::zo::Interval& v) const noexcept {
    return static_cast<std::size_t>(qor::zo::HashWord64(static_cast<std::uint64_t>(v.GetValue())));
  }
};
