/*
 * Runs rows of operator code, operands and expected outcome, and names a failing row by a label
 * that reads like a call. RunOpCases calls the operator inside Catch, so one loop handles results
 * and errors alike. A row with a nonzero error passes {} as its result, which is then not
 * compared.
 */
#pragma once
// Table-driven checks of the string, LIKE, regular-expression and width
// operators through the dispatcher.
#include <string>
#include <vector>

#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {

inline constexpr int kArgValue = static_cast<int>(0x8000B006u);
inline constexpr int kUnknownChar = static_cast<int>(0x800C0007u);

struct OpCase {
  OpCase(int c, std::vector<Object> args, Object result, int err = 0, std::string message = {})
      : code(c), operands(std::move(args)), expected(std::move(result)), error(err), text(std::move(message)) {}
  int code;
  std::vector<Object> operands;
  Object expected;    // compared when error is 0
  int error = 0;
  std::string text;   // the message; compared up to the trail unless it holds '@'
};

inline std::string Label(const OpCase& c) {
  std::string label = qor::zo::engine::expr::GetOperatorName(c.code);
  label += "(";
  for (std::size_t i = 0; i < c.operands.size(); ++i) label += (i ? ", " : "") + Str(c.operands[i]);
  return label + ")";
}

inline void RunOpCases(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    Object got;
    const auto err = Catch([&] { got = Call(c.code, c.operands); });
    if (c.error != 0) {
      EXPECT_EQ(err.code, c.error) << Label(c) << " " << err.text;
      if (!c.text.empty()) {
        const std::string message = c.text.find('@') == std::string::npos ? err.text.substr(0, err.text.find('@'))
                                                                           : err.text;
        EXPECT_EQ(message, c.text) << Label(c);
      }
    } else {
      // ASSERT returns from RunOpCases, so an unexpected error skips the remaining rows, while the
      // EXPECT checks let the loop go on.
      ASSERT_FALSE(err.raised) << Label(c) << " " << err.text;
      EXPECT_EQ(got, c.expected) << Label(c) << " gave " << Str(got);
    }
  }
}

}  // namespace expr_test
