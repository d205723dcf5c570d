#pragma once
// Values of every dictionary value type for the bulk load and persistence
// tests: Make<T>(i) is distinct for distinct i in [0, 4000).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/date_time_arithmetic.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace tv_test {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using qor::zo::engine::Dictionary;
using qor::zo::engine::String;

// The eight value types, for typed test suites.
using ValueTypes = qor::zo::engine::ValueTypeList<::testing::Types>;

// The row slot of a value for a bulk load: strings and Decimals by address,
// the others by their bits.
template <class T>
std::uint64_t Slot(const T& value) {
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    return reinterpret_cast<std::uintptr_t>(&value);
  } else {
    std::uint64_t slot = 0;
    std::memcpy(&slot, &value, sizeof(T));
    return slot;
  }
}

template <class T>
T Make(int i) {
  if constexpr (std::is_same_v<T, String>) {
    // Short, long (beyond the inline buffer), empty and zero-byte texts.
    if (i == 0) return String();
    std::string s = std::to_string(i * 37 % 4001);
    if (i % 3 == 0) s += std::string(20, 'x');
    if (i % 5 == 0) s += std::string(1, '\0') + "z";
    return String(s.data(), s.size());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::int64_t{i} * 7919 % 4001 - 2000;
  } else if constexpr (std::is_same_v<T, double>) {
    return (i * 37 % 4001) * 0.25 - 100.0;
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return Decimal::FromString(std::to_string((i * 37 % 4001) - 1000).append(".5").c_str());
  } else if constexpr (std::is_same_v<T, Date>) {
    return Date(1000 + i * 37 % 4001, 1 + i % 12, 1 + i % 28);
  } else if constexpr (std::is_same_v<T, Time>) {
    return Time(i % 24, i % 60, (i * 37 % 4001) % 60, i / 60);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return Timestamp(2000 + i / 336, 1 + i / 28 % 12, 1 + i % 28, i * 7 % 24, 0, 0, 0);
  } else {
    return Interval(std::int64_t{i * 37 % 4001} * 1000003 - 5000);
  }
}

// Distinct values for every i up to a few million, each type's values in
// ascending order of i except the texts ("v" and i's digits, some long,
// some with a zero byte).
template <class T>
T Wide(int i) {
  if constexpr (std::is_same_v<T, String>) {
    std::string s = "v" + std::to_string(i);
    if (i % 3 == 0) s += std::string(20, 'x');
    if (i % 5 == 0) s += std::string(1, '\0') + "z";
    return String(s.data(), s.size());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return std::int64_t{i} * 7919 - 500000;
  } else if constexpr (std::is_same_v<T, double>) {
    return i * 0.5 - 1000.0;
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return Decimal::FromString(std::to_string(i - 500000).append(".25").c_str());
  } else if constexpr (std::is_same_v<T, Date>) {
    return qor::zo::AddDays(Date(1900, 1, 1), i);
  } else if constexpr (std::is_same_v<T, Time>) {
    return Time(std::int64_t{i} * 1000 + 7);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return qor::zo::AddDays(Timestamp(Date(1950, 1, 1)), i);
  } else {
    return Interval(std::int64_t{i} * 1000003 - 5000);
  }
}

// (value, key) in the dictionary's walk order.
template <class T>
std::vector<std::pair<T, std::uint64_t>> Entries(const Dictionary& d) {
  std::vector<std::pair<T, std::uint64_t>> out;
  for (auto it = d.Begin(), end = d.End(); it != end; ++it) {
    out.emplace_back(*static_cast<const T*>(it.GetValue()), *it.GetKey());
  }
  return out;
}

template <class T>
bool SameValue(const T& a, const T& b) {
  qor::zo::engine::LessThan less;
  return !less(&a, &b) && !less(&b, &a);
}

template <class T>
bool SameEntries(const std::vector<std::pair<T, std::uint64_t>>& a, const std::vector<std::pair<T, std::uint64_t>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameValue(a[i].first, b[i].first) || a[i].second != b[i].second) return false;
  }
  return true;
}

}  // namespace tv_test
