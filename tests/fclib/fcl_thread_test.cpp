// FCLCOMPILE2 and FCLEXECUTE2 on eight threads, one workspace each, give the
// values one thread gives, each form executed twice (the second time from
// the steps the first made). The formulas touch no process-wide state but
// the number mode, which is set before the threads start, FORMAT's minus
// marks, which the threads race to load first, and the settings the era
// functions and two-digit years read.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fclib/test_hooks.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::ScriptedHost;

const char* const kFormulas[] = {
    "[price] * [qty] - [discount]",
    "[age] >= 18 AND [code] = \"JP\"",
    "LEFT([name], 3) + STR([id])",
    "ROUND([x] * 1.08, 2)",
    "LIKE([name], \"Ta*\") OR IN([qty], 1, 2, 3)",
    "MID([name] + SPC(3) + REP(\"ab\", [qty]), 2, 9)",
    "MOD([id], 7) + ABS(-[x]) / 4 - INT([price])",
    "DIV(1, 0)",
    "FORMAT([price] * [qty], \"ZZ,ZZ9.99\") + DTOC(ADATE(\"2024-02-28\", [qty]))",
    "IF([qty] > 2, SEI2WA(\"19890108\"), CDOW(\"2024-01-01\")) + FORMAT(-[x], \"\x81\xA3ZZ9.9\")",
    "REVERSE(REPLACE([name], \"a\", \"(\")) + TTOC(ATIME(\"120000\", [id]))",
    "SELECT([qty] + 1, 1, 2, 3, 4, 5) + VAL(\"1.5\") + CTIME(\"120000\", \"110000\") + DOW(CTOD(\"2024-01-07\"))",
    "DTOC(CTOD(\"24/01/31\")) + SEI2WA1Z(\"850131\") + NENGO(CTOD([code] + \"/01/31\"))",
};

ScriptedHost MakeHost(int row) {
  ScriptedHost host;
  host.Binary<double>("price", FCL_NUMBER, 0x80, 12.5 + row);
  host.Binary<int32_t>("qty", FCL_NUMBER, 0xC0, row % 5);
  host.Text("discount", FCL_NUMBER, std::to_string(row % 3) + ".25");
  host.Binary<uint8_t>("age", FCL_NUMBER, 0x10, static_cast<uint8_t>(10 + row % 20));
  host.Text("code", FCL_STRING, row % 2 == 0 ? "JP" : "US");
  host.Text("name", FCL_STRING, row % 3 == 0 ? "Tanaka" : "Suzuki");
  host.Binary<uint16_t>("id", FCL_NUMBER, 0x20, static_cast<uint16_t>(row * 37));
  host.Text("x", FCL_NUMBER, std::to_string(row) + ".125");
  return host;
}

// Every formula over 200 rows, in one workspace.
std::vector<std::string> Values(FCLHANDLE ws) {
  std::vector<std::string> out;
  for (int row = 0; row < 200; ++row) {
    ScriptedHost host = MakeHost(row);
    for (const char* f : kFormulas) {
      const auto c = fcl_test::Compile(f, &host, ws);
      if (c.status != 0) {
        out.push_back("C" + std::to_string(c.status));
        continue;
      }
      const std::string first = fcl_test::Execute(c.code, &host, ws).Text();
      out.push_back(first + "|" + fcl_test::Execute(c.code, &host, ws).Text());
    }
  }
  return out;
}

void RunOnThreads(int mode) {
  fcl_test::ModeScope scope(mode);
  FCLHANDLE ws = FCLCREATEHANDLE();
  const std::vector<std::string> expected = Values(ws);
  FCLRELEASEHANDLE(ws);
  for (const std::string& v : expected) ASSERT_NE(v[0], 'C') << v;
  tv::fclib::ResetMinusMarksForTesting();
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&got, t] {
      FCLHANDLE own = FCLCREATEHANDLE();
      got[static_cast<std::size_t>(t)] = Values(own);
      FCLRELEASEHANDLE(own);
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST(FclThreads, EightWorkspacesInNumberModeZero) { RunOnThreads(0); }

TEST(FclThreads, EightWorkspacesInADecimalMode) { RunOnThreads(1); }

}  // namespace
