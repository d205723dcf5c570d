#pragma once
// Helpers shared by the value tests: build a Decimal from its fields,
// print values; engine errors are captured with tv_test::Catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/base/containers.h"
#include "engine/base/decimal.h"
#include "tests/engine/base/expect_error.h"

namespace value_test {

using tv_test::Catch;

inline qor::zo::Decimal MakeDecimal(int count, bool negative, int exponent, std::initializer_list<std::uint32_t> words) {
  std::uint8_t raw[28] = {};
  raw[0] = static_cast<std::uint8_t>(count);
  raw[1] = negative ? 1 : 0;
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(exponent));
  int i = 0;
  for (std::uint32_t w : words) {
    std::memcpy(raw + 4 + 4 * i, &w, 4);
    ++i;
  }
  return qor::zo::Decimal(raw);
}

inline std::string Text(const qor::zo::Decimal& d, int precision = 0, int scale = -1) {
  qor::basic_string<char> out;
  d.ToString(precision, scale, out);
  return std::string(out.data(), out.size());
}

inline std::string Bytes(const qor::zo::Decimal& d) {
  return std::string(reinterpret_cast<const char*>(d.Bytes()), 28);
}

}  // namespace value_test
