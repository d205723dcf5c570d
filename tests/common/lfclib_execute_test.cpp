// LFCLib::FclExecuteToStr over formulas compiled by the real libTVFCLib.so
// through the entry points the class binds, in number mode 0 and in a
// decimal mode (mode 7).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/lfclib_test.h"

namespace {

using lfclib_test::Lib;

std::vector<unsigned char> Compiled(const char* formula) {
  std::vector<unsigned char> code(FCL_CODE_MAX);
  uint16_t length = 0;
  const uint16_t st = Lib().GetEntries().FCLCOMPILE(nullptr, nullptr, formula, code.data(), &length);
  EXPECT_EQ(st, 0) << formula;
  return code;
}

struct Shown {
  int status;
  uint16_t type;
  std::string text;
};

Shown ExecuteToStr(const char* formula, bool own_workspace) {
  const std::vector<unsigned char> code = Compiled(formula);
  char out[FCL_VALUE_MAX];
  std::memset(out, 'x', sizeof out);
  out[sizeof out - 1] = '\0';
  uint16_t type = 0xFFFF;
  const LFCLibEntries& e = Lib().GetEntries();
  FCLHANDLE ws = own_workspace ? e.FCLCREATEHANDLE() : nullptr;
  const int st = Lib().FclExecuteToStr(nullptr, nullptr, code.data(), out, &type, ws);
  if (ws != nullptr) e.FCLRELEASEHANDLE(ws);
  return {st, type, out};
}

class ModeScope {
 public:
  explicit ModeScope(int mode) : saved_(Lib().GetEntries().FCLMODE()) { Lib().GetEntries().FCLSETMODE(mode); }
  ~ModeScope() { Lib().GetEntries().FCLSETMODE(saved_); }

 private:
  int saved_;
};

TEST(LFCLibExecute, ValuesAsText) {
  struct Case {
    const char* formula;
    int mode;
    int status;
    uint16_t type;
    const char* text;
  } cases[] = {
      {"2.5", 0, 0, FCL_NUMBER, "2.5"},
      {"3", 0, 0, FCL_NUMBER, "3"},
      {"1 = 1", 0, 0, FCL_LOGICAL, "1"},
      {"1 = 2", 0, 0, FCL_LOGICAL, "0"},
      {"-0.125 * 8", 0, 0, FCL_NUMBER, "-1"},
      {"100 * 10", 0, 0, FCL_NUMBER, "1000"},
      {"0", 0, 0, FCL_NUMBER, "0"},
      {"\"abc\" + \"d\"", 0, 0, FCL_STRING, "abcd"},
      {"CTOD(\"2024/01/31\")", 0, 0, FCL_DATE, "20240131"},
      {"CTOT(\"12:34:56\")", 0, 0, FCL_TIME, "123456"},
      {"DIV(1, 0)", 0, FCL_ERR_ZERO_DIVIDE, 0xFFFF, nullptr},
      {"SELECT(5, 1, 2)", 0, 1, 0xFFFF, nullptr},
      // Any mode but 0 carries decimal text.
      {"2.5", 7, 0, FCL_NUMBER, "2.5"},
      {"1 / 3", 7, 0, FCL_NUMBER, nullptr},
      {"3", 1, 0, FCL_NUMBER, "3"},
      {"-0.125 * 8", 7, 0, FCL_NUMBER, "-1"},
      {"DIV(1, 0)", 7, FCL_ERR_ZERO_DIVIDE, 0xFFFF, nullptr},
  };
  for (const Case& c : cases) {
    ModeScope mode(c.mode);
    for (bool own : {false, true}) {
      const Shown s = ExecuteToStr(c.formula, own);
      EXPECT_EQ(s.status, c.status) << c.formula << " mode " << c.mode;
      EXPECT_EQ(s.type, c.type) << c.formula << " mode " << c.mode;
      if (c.text != nullptr) {
        EXPECT_EQ(s.text, c.text) << c.formula << " mode " << c.mode;
      }
    }
  }
  ModeScope mode(7);
  const Shown third = ExecuteToStr("1 / 3", false);
  EXPECT_EQ(third.text.substr(0, 12), "0.3333333333");
  EXPECT_GT(third.text.size(), 40u);  // decimal digits, not a double's
}

TEST(LFCLibExecute, NullOutAndDamagedForms) {
  char out[FCL_VALUE_MAX];
  const std::vector<unsigned char> code = Compiled("1");
  EXPECT_EQ(Lib().FclExecuteToStr(nullptr, nullptr, code.data(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Lib().FclExecuteToStr(nullptr, nullptr, nullptr, out, nullptr, nullptr), 1);
  const unsigned char damaged[] = {FCL_NUMBER, 0, 2, 0, 0};
  EXPECT_EQ(Lib().FclExecuteToStr(nullptr, nullptr, damaged, out, nullptr, nullptr), 1);
  EXPECT_EQ(Lib().FclExecuteToStr(nullptr, nullptr, code.data(), out, nullptr, nullptr), 0);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(Lib().GetStatus(), 0);
}

}  // namespace
