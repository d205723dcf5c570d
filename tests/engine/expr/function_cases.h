#pragma once
// A table of function calls over literal operands: the expected value, or
// the error code and the start of its text.
#include <string>
#include <vector>

#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {

struct FnCase {
  int code;
  std::vector<Object> operands;
  Object expected;     // compared when error is 0
  int error = 0;
  const char* text = nullptr;  // the error text before the trail
};

inline std::string Label(const FnCase& c) {
  std::string label = std::string(qor::zo::engine::expr::GetOperatorName(c.code)) + "(";
  for (std::size_t i = 0; i < c.operands.size(); ++i) label += (i ? ", " : "") + Str(c.operands[i]);
  return label + ")";
}

inline void RunFnCases(const std::vector<FnCase>& cases,
                       const qor::zo::engine::ResultFormat& format = qor::zo::engine::ResultFormat()) {
  for (const FnCase& c : cases) {
    Object got;
    const auto err = Catch([&] { got = Call(c.code, c.operands, format); });
    if (c.error != 0) {
      EXPECT_EQ(err.code, c.error) << Label(c) << " " << err.text;
      if (c.text) {
        EXPECT_EQ(err.text.substr(0, err.text.find('@')), c.text) << Label(c);
      }
    } else {
      ASSERT_FALSE(err.raised) << Label(c) << " " << err.text;
      EXPECT_EQ(got.GetIndex(), c.expected.GetIndex()) << Label(c) << " gave " << Str(got);
      EXPECT_EQ(got, c.expected) << Label(c) << " gave " << Str(got);
    }
  }
}

inline constexpr int kDataType = static_cast<int>(0x8000B005u);
inline constexpr int kArgValue = static_cast<int>(0x8000B006u);
inline constexpr int kFnResult = static_cast<int>(0x80100001u);
inline constexpr int kDateErr = static_cast<int>(0x80006001u);
inline constexpr int kIntervalRange = static_cast<int>(0x80006005u);

}  // namespace expr_test
