// Executing compiled forms: the runtime's statuses and empty values, the
// fetch of host values in every representation and both number modes, the
// executor registry, and forged compiled forms and host data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fclib/function_table.h"
#include "fclib/workspace.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Bytes;
using fcl_test::Compile;
using fcl_test::Eval;
using fcl_test::Exchange;
using fcl_test::Execute;
using fcl_test::Join;
using fcl_test::ModeScope;
using fcl_test::ScriptedHost;

// Builds a compiled form by hand: four header bytes with the type first, the items, and a closing
// 0. The length in bytes 2 and 3, low byte first, counts all of these, so a form without items has
// length 5. It is filled in last because the size is known only then.
std::vector<unsigned char> Form(int type, std::vector<unsigned char> items) {
  std::vector<unsigned char> code = Bytes({type, 0, 0, 0});
  code.insert(code.end(), items.begin(), items.end());
  code.push_back(0);
  code[2] = static_cast<unsigned char>(code.size() & 0xFF);
  code[3] = static_cast<unsigned char>(code.size() >> 8);
  return code;
}

std::vector<unsigned char> Number(double v) { return fcl_test::NumberItem(v); }

// Length 7 is the four header bytes, a text item (code 1 and its terminator) and the closing 0.
TEST(FclExecute, EmptyFormIsTheEmptyString) { EXPECT_EQ(Execute(Bytes({1, 0, 7, 0, 1, 0, 0})).Text(), "S:"); }

TEST(FclExecute, RuntimeStatusesYieldTheEmptyValueOfTheFormulasType) {
  ModeScope mode(0);
  std::vector<unsigned char> many;
  // Each constant takes two bytes, so 32 of them make 64 bytes and the first 62 hold 31.
  for (int i = 0; i < 32; ++i) many.insert(many.end(), {FCL_LOGICAL, 1});
  std::vector<unsigned char> fewer(many.begin(), many.begin() + 62);
  // In the items, 0x80 and a number call the record of that number. 31 constants fit the stack but
  // end as 1007, since exactly one value must be left; the 32nd is already refused with 1006. The
  // length bytes 0x11, 0x02 mean 529, one above the limit, and the 540 zeros keep that many bytes
  // really present.
  struct Case {
    const char* what;
    std::vector<unsigned char> code;
    const char* outcome;
  } cases[] = {
      {"record 0", Form(FCL_NUMBER, Join({Number(1), Bytes({0x80, 0})})), "E1002 N:0"},
      {"record 143", Form(FCL_NUMBER, Join({Number(1), Bytes({0x80, 143})})), "E1002 N:0"},
      {"two values left", Form(FCL_NUMBER, Join({Number(1), Number(2)})), "E1007 N:0"},
      {"too few values", Form(FCL_NUMBER, Join({Number(1), Bytes({0x80, 9})})), "E1007 N:0"},
      {"no value", Form(FCL_DATE, {}), "E1007 D:00000000"},
      {"32 constants", Form(FCL_LOGICAL, many), "E1006 L:0"},
      {"31 constants", Form(FCL_LOGICAL, fewer), "E1007 L:0"},
      {"length below 5", Bytes({FCL_TIME, 0, 4, 0, 0}), "E1007 T:000000"},
      {"length above 528", Join({Bytes({FCL_STRING, 0, 0x11, 0x02}), std::vector<unsigned char>(540, 0)}), "E1007 S:"},
      {"text past the length", Bytes({FCL_STRING, 0, 6, 0, FCL_STRING, 'a'}), "E1007 S:"},
      {"number past the length", Bytes({FCL_NUMBER, 0, 9, 0, FCL_NUMBER, 0, 0, 0, 0}), "E1007 N:0"},
      {"unknown header type", Form(0x55, Join({Number(1), Number(2)})), "E1007 S:"},
  };
  // The text of an outcome starts with E and the status only when the status is not 0; then come
  // the type letter and the value. A header of unknown type reports the empty string.
  for (const Case& c : cases) EXPECT_EQ(Execute(c.code).Text(), c.outcome) << c.what;
}

TEST(FclExecute, RefusedFetchGivesTheEmptyValue) {
  ScriptedHost host;
  host.Text("d", FCL_DATE, "20240131");
  host.Text("n", FCL_NUMBER, "5");
  // Both forms are compiled while the host still answers, because compilation asks it for the
  // names as well. The refusals set below therefore strike the fetch alone.
  const auto date = Compile("[d]", &host);
  const auto number = Compile("n + 1", &host);
  ASSERT_EQ(date.status, 0);
  EXPECT_EQ(Execute(date.code, &host).Text(), "D:20240131");
  host["d"].refuse_fetch = true;
  host["n"].refuse_fetch = true;
  EXPECT_EQ(Execute(date.code, &host).Text(), "E1005 D:00000000");
  // The refusal ends the whole formula: n is not taken as 0, which would have given 1.
  EXPECT_EQ(Execute(number.code, &host).Text(), "E1005 N:0");
  EXPECT_EQ(host.last_preset, FCL_VARIABLE);
}

TEST(FclExecute, FailingDecimalNumberFormulaReturnsTheTextZero) {
  ModeScope mode(1);
  const auto c = Compile("DIV(5, 0)");
  // The constant division by zero passes compilation; the status arises only when the form runs.
  ASSERT_EQ(c.status, 0);
  const auto o = Execute(c.code);
  EXPECT_EQ(o.status, FCL_ERR_ZERO_DIVIDE);
  // The raw bytes are compared because in decimal mode a number value is a text: type byte 2, the
  // digit and its terminator.
  EXPECT_EQ(std::vector<unsigned char>(o.value.begin(), o.value.begin() + 3), Bytes({2, '0', 0}));
}

TEST(FclExecute, FetchRepresentationsInBothNumberModes) {
  ScriptedHost host;
  // The high byte tells the representation: 0x10, 0x20 and 0x40 are integers of one, two and four
  // bytes, 0x80 added to them makes them signed, 0x80 alone is a double, and 0 is text. The values
  // lie near or at the ends of their ranges, so a wrong width or sign changes the result.
  host.Binary<int8_t>("i8", FCL_NUMBER, 0x90, -5);
  host.Binary<uint8_t>("u8", FCL_NUMBER, 0x10, 200);
  host.Binary<int16_t>("i16", FCL_NUMBER, 0xA0, -30000);
  host.Binary<uint16_t>("u16", FCL_NUMBER, 0x20, 65535);
  // Written as a subtraction because 2147483648 does not fit an int, so its negation would not be
  // an int constant.
  host.Binary<int32_t>("i32", FCL_NUMBER, 0xC0, -2147483647 - 1);
  host.Binary<uint32_t>("u32", FCL_NUMBER, 0x40, 4294967295u);
  host.Binary<double>("f64", FCL_NUMBER, 0x80, 0.25);
  host.Text("txt", FCL_NUMBER, "12.50");
  host.Text("junk", FCL_NUMBER, "abc");
  // Texts read as decimal numbers only: leading blanks, sign, digits,
  // fraction, exponent; hexadecimal, infinities and not-a-number are no
  // number, and reading stops where the grammar ends.
  host.Text("hex", FCL_NUMBER, "0x10");
  host.Text("hex float", FCL_NUMBER, "0x1p3");
  host.Text("inf", FCL_NUMBER, "inf");
  host.Text("signed infinity", FCL_NUMBER, "-Infinity");
  host.Text("nan", FCL_NUMBER, "nan");
  // Blanks are skipped, -1.5e2 gives -150, and the x ends the reading without spoiling the number.
  host.Text("exponent", FCL_NUMBER, "  -1.5e2x");
  host.Text("bare fraction", FCL_NUMBER, "+.5");
  // An exponent mark without digits is not part of the number, so 5 remains.
  host.Text("bare exponent", FCL_NUMBER, "5e");
  struct Case {
    const char* name;
    const char* decimal;  // the value the decimal text must read as
    const char* mode0;
  } cases[] = {
      {"i8", "-5", "N:-5"},
      {"u8", "200", "N:200"},
      {"i16", "-30000", "N:-30000"},
      {"u16", "65535", "N:65535"},
      {"i32", "-2147483648", "N:-2147483648"},
      {"u32", "4294967295", "N:4294967295"},
      {"f64", "0.25", "N:0.25"},
      {"txt", "12.5", "N:12.5"},
      {"junk", "0", "N:0"},
      {"hex", "0", "N:0"},
      {"hex float", "0", "N:0"},
      {"inf", "0", "N:0"},
      {"signed infinity", "0", "N:0"},
      {"nan", "0", "N:0"},
      {"exponent", "-150", "N:-150"},
      {"bare fraction", "0.5", "N:0.5"},
      {"bare exponent", "5", "N:5"},
  };
  for (const Case& c : cases) {
    // The brackets let names with blanks, such as "hex float", stand in a formula.
    const std::string formula = std::string("[") + c.name + "]";
    {
      // The inner block ends this mode's scope before the decimal one is opened, so the two never
      // overlap.
      ModeScope mode(0);
      EXPECT_EQ(Eval(formula, &host), c.mode0) << c.name;
    }
    ModeScope mode(1);
    EXPECT_EQ(Eval(formula, &host), "N:" + Exchange(c.decimal)) << c.name;
  }
  ModeScope mode(1);
  // Pins one exchange text literally: 1250000000 times 10 to the power -8 is 12.5. The loop above
  // passes its expected values through Exchange, so it could not notice a change in that form
  // itself.
  EXPECT_EQ(Exchange("12.50"), "1250000000e-8");
}

TEST(FclExecute, FetchedLogicalsReadTheirOwnWidth) {
  ScriptedHost host;
  // Two bytes are supplied for a one-byte value: reading both would see the 1 and give true.
  host["one byte zero"] = {FCL_LOGICAL, 0x1004, std::string("\x00\x01", 2)};
  // Any value other than zero is true, not just 1.
  host["one byte set"] = {FCL_LOGICAL, 0x1004, std::string("\x02\x00", 2)};
  // Here both bytes belong to the value; reading only the first would give false.
  host["i16"] = {FCL_LOGICAL, 0xA004, std::string("\x00\x01", 2)};
  host["double"] = {FCL_LOGICAL, 0x8004, std::string(8, '\0')};
  // The text is judged by its number, not by being non-empty. The explicit length keeps the
  // terminator in the host's data.
  host["text zero"] = {FCL_LOGICAL, 0x0004, std::string("0.0\0", 4)};
  host["text two"] = {FCL_LOGICAL, 0x0004, std::string("2\0", 2)};
  host.Text("text hex", FCL_LOGICAL, "0x1");
  host.Text("text inf", FCL_LOGICAL, "inf");
  host.Text("text nan", FCL_LOGICAL, "nan");
  // 0.5 is true because it is not zero; cutting it to an integer first would make it false.
  host.Text("text fraction", FCL_LOGICAL, " .5");
  const std::pair<const char*, const char*> cases[] = {
      {"one byte zero", "L:0"}, {"one byte set", "L:1"}, {"i16", "L:1"},      {"double", "L:0"},
      {"text zero", "L:0"},     {"text two", "L:1"},     {"text hex", "L:0"}, {"text inf", "L:0"},
      {"text nan", "L:0"},      {"text fraction", "L:1"},
  };
  for (int mode : {0, 1}) {
    ModeScope scope(mode);
    for (const auto& [name, value] : cases) {
      EXPECT_EQ(Eval(std::string("[") + name + "]", &host), value) << name << " mode " << mode;
    }
  }
}

TEST(FclExecute, HostDataIsChecked) {
  ScriptedHost host;
  // 517 characters with type byte and terminator take 519 bytes. A text of this length can be
  // fetched and returned, though functions may not build one so long.
  host.Text("long", FCL_STRING, std::string(517, 'x'));
  // 518 characters and no terminator, so the end of the text is never found.
  host["unterminated"] = {FCL_STRING, FCL_STRING, std::string(518, 'y')};
  // The first field is the type given at compilation, the second the one delivered with the data.
  // Type codes are single bits, so 3 names no type.
  host["bad kind"] = {FCL_NUMBER, 0x0003, std::string("1\0", 2)};
  host["no kind"] = {FCL_NUMBER, 0x0000, std::string("1\0", 2)};
  // The name compiles as a string, but the fetch then delivers a call, which is not accepted as a
  // value.
  host["function"] = {FCL_STRING, FCL_CALL, std::string("NOSUCH\0", 7)};
  EXPECT_EQ(Eval("[long]", &host), "S:" + std::string(517, 'x'));
  EXPECT_EQ(Eval("LEFT([long], 512)", &host), "S:" + std::string(512, 'x'));
  // 512 characters is the most LEFT may produce; 513 gives 1004, although the source text is long
  // enough.
  EXPECT_EQ(Eval("LEFT([long], 513)", &host), "E1004 S:");
  EXPECT_EQ(Eval("STR([long])", &host), "E1004 S:");
  // Adding an empty text still builds a new text of 517 characters, which is too long for a
  // result.
  EXPECT_EQ(Eval("[long] + \"\"", &host), "E1004 S:");
  EXPECT_EQ(Eval("[unterminated]", &host), "E1005 S:");
  EXPECT_EQ(Eval("[bad kind]", &host), "E1005 N:0");
  EXPECT_EQ(Eval("[no kind]", &host), "E1005 N:0");
  EXPECT_EQ(Eval("[function]", &host), "E1005 S:");
  // No callback at all: a refusal.
  unsigned char out[FCL_CODE_MAX];
  uint16_t length = 0;
  EXPECT_EQ(FCLCOMPILE(nullptr, nullptr, "[a]", out, &length), FCL_ERR_NAME);
}

TEST(FclExecute, RegistryCoversEveryRecord) {
  EXPECT_EQ(tv::fclib::RegistrationFaults(), 0);
  // Records are numbered from 1; record 0 has no executor, as the status 1002 for it shows above.
  for (int r = 1; r <= tv::fclib::kRecordCount; ++r) EXPECT_NE(tv::fclib::ExecutorOf(r), nullptr) << "record " << r;
  // A slot emptied by a test ends the execution with 1002.
  const tv::fclib::Executor saved = tv::fclib::ReplaceExecutorForTesting(40, nullptr);
  EXPECT_EQ(Eval("DATE()"), "E1002 D:00000000");
  // The registry is shared by all tests of the process, so the slot must be put back. The check
  // before it is an EXPECT, which lets the test go on to this line even when it fails.
  tv::fclib::ReplaceExecutorForTesting(40, saved);
}

// Reports success without touching the result, so what a caller then sees is what the runtime had
// placed there beforehand.
uint16_t WritesNothing(const unsigned char* const*, unsigned char*, tv::fclib::Workspace*) { return 0; }

TEST(FclExecute, ExecutorThatWritesNothingLeavesTheEmptyValue) {
  ScriptedHost host;
  host.Text("d", FCL_DATE, "20240131");
  const int records[] = {69, 73, 66, 81};  // SUM; MIN (first argument's type); IF (second's); PAGE
  tv::fclib::Executor saved[4];
  // The old executors are kept by position in records, and the loop at the end restores them in
  // the same order.
  for (int i = 0; i < 4; ++i) saved[i] = tv::fclib::ReplaceExecutorForTesting(records[i], WritesNothing);
  {
    ModeScope mode(0);
    EXPECT_EQ(Eval("SUM(1)"), "N:0");
    EXPECT_EQ(Eval("MIN(2)"), "N:0");
    // The date type comes from the second argument; an empty value chosen without regard to it
    // would show as a string or a number.
    EXPECT_EQ(Eval("IF(1, [d], \"2024-02-01\")", &host), "D:00000000");
    EXPECT_EQ(Eval("PAGE(1, 2)"), "S:");
  }
  ModeScope mode(1);
  EXPECT_EQ(Eval("SUM(1)"), "N:0");
  for (int i = 0; i < 4; ++i) tv::fclib::ReplaceExecutorForTesting(records[i], saved[i]);
}

// Every outcome of a forged form is a status and a well-formed value. The
// form lies in a buffer of the largest form's size, as a host keeps it.
void ExpectWellFormed(std::vector<unsigned char> code, FCLHANDLE ws, ScriptedHost* host) {
  // The zeros let a forged length reach beyond the original bytes and still stay within the
  // buffer.
  if (code.size() < FCL_CODE_MAX) code.resize(FCL_CODE_MAX, 0);
  const auto o = Execute(code, host, ws);
  // A size of 0 means that no complete value was found within the buffer.
  const std::size_t size = tv::fclib::BoundedValueSize(o.value.data(), o.value.size());
  EXPECT_NE(size, 0u);
  if (o.status != 0) {
    EXPECT_TRUE(o.status >= 1001 && o.status <= 1009) << o.status;
  }
}

TEST(FclExecute, ForgedCompiledFormsGiveAStatusOrAValue) {
  ScriptedHost host;
  host.Text("s", FCL_STRING, "a\x81");
  host.Text("n", FCL_NUMBER, "7");
  host.Text("d", FCL_DATE, "20240229");
  host.Text("t", FCL_TIME, "235959");
  const char* formulas[] = {
      "LEFT([s] + \"xyz\", 2) + STR([n] * 2.5)",
      "[n] >= 18 AND [s] = \"JP\" OR NOT([n] = 3)",
      "ROUND([n] * 1.08, 2) - MOD([n], 3) / ABS(-[n])",
      "LIKE(MID(REP(\"ab\", [n]), 2, 3), \"*b?\")",
      "IN([d], \"2024-02-29\", \"2024-03-01\") AND BETWEEN([t], \"00:00:00\", \"23:59:59\")",
      "CHR(ASC(\"A\") + 1) + SPC(2) + STR(AT(\"abc\", \"c\"))",
  };
  for (int mode_value : {0, 1}) {
    ModeScope mode(mode_value);
    // One workspace serves all forms of a mode, so whatever a failed form leaves behind meets the
    // next one.
    FCLHANDLE ws = FCLCREATEHANDLE();
    // Fixed seeds, 42 and 43, make a failing form come up again on the next run.
    std::mt19937 rng(42 + mode_value);
    for (const char* f : formulas) {
      const auto c = Compile(f, &host);
      ASSERT_EQ(c.status, 0) << f;
      // Every byte is forged in turn, the header's type and length included, with the rest of the
      // form left intact.
      for (std::size_t i = 0; i < c.code.size(); ++i) {
        for (int flip : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
          auto forged = c.code;
          forged[i] = static_cast<unsigned char>(flip);
          ExpectWellFormed(forged, ws, &host);
          // The flip starts from the compiled byte, not from the value just stored, so this copy
          // differs from the real form in exactly one bit.
          forged[i] = static_cast<unsigned char>(c.code[i] ^ (1u << (rng() % 8)));
          ExpectWellFormed(forged, ws, &host);
        }
        // Truncated copies, with the header left as it was and with the
        // length mended to the truncation.
        std::vector<unsigned char> cut(c.code.begin(), c.code.begin() + static_cast<long>(i));
        cut.resize(FCL_CODE_MAX, 0);
        ExpectWellFormed(cut, ws, &host);
        // 5 is the smallest valid length, a header and the closing 0; shorter cuts would only
        // repeat the refusal for length.
        if (i >= 5) {
          cut[2] = static_cast<unsigned char>(i);
          // The length sits in the low byte alone, which holds for forms of up to 256 bytes.
          cut[3] = 0;
          ExpectWellFormed(cut, ws, &host);
        }
      }
    }
    for (int n = 0; n < 2000; ++n) {
      std::vector<unsigned char> random(FCL_CODE_MAX);
      for (auto& b : random) b = static_cast<unsigned char>(rng());
      // The eight single-bit codes and the terminator. Purely random bytes would mostly fail at
      // the first item; codes strewn every one to nine bytes after the header carry the run
      // further in.
      const unsigned codes[] = {1, 2, 4, 8, 16, 32, 64, 128, 0};
      for (std::size_t i = 4; i < random.size(); i += 1 + rng() % 9)
        random[i] = static_cast<unsigned char>(codes[rng() % 9]);
      // Gives lengths from 5 to FCL_CODE_MAX, so the length check does not reject the form before
      // its items are read.
      const std::size_t length = 5 + rng() % (FCL_CODE_MAX - 4);
      random[2] = static_cast<unsigned char>(length & 0xFF);
      random[3] = static_cast<unsigned char>(length >> 8);
      ExpectWellFormed(random, ws, &host);
    }
    FCLRELEASEHANDLE(ws);
  }
}

TEST(FclExecute, AWorkspaceRunsEachFormItIsGiven) {
  ScriptedHost host;
  host.Binary<double>("x", FCL_NUMBER, 0x80, 2.5);
  FCLHANDLE ws = FCLCREATEHANDLE();
  for (int mode_value : {0, 1}) {
    ModeScope mode(mode_value);
    // Two forms of one length, one byte apart, by turns; a compilation in
    // the workspace between two executions.
    const auto plus = Compile("[x] + 1", &host), minus = Compile("[x] - 1", &host);
    // The equal length matters: a workspace that told forms apart by size would run the wrong one
    // when they alternate.
    ASSERT_EQ(plus.code.size(), minus.code.size());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Execute(plus.code, &host, ws).Text(), mode_value == 0 ? "N:3.5" : "N:" + Exchange("3.5"));
      EXPECT_EQ(Execute(minus.code, &host, ws).Text(), mode_value == 0 ? "N:1.5" : "N:" + Exchange("1.5"));
    }
    // The third formula must not replace what the workspace runs: the next execution is given
    // minus and has to yield 1.5 again.
    ASSERT_EQ(Compile("[x] * 2", &host, ws).status, 0);
    EXPECT_EQ(Execute(minus.code, &host, ws).Text(), mode_value == 0 ? "N:1.5" : "N:" + Exchange("1.5"));
  }
  // A form of number mode 0 run again after the mode changed reads its
  // items as that mode does, as a new workspace does.
  std::vector<unsigned char> code;
  {
    ModeScope mode(0);
    code = Compile("2.5 + 1").code;
    // This run makes the form known to ws before the mode changes.
    EXPECT_EQ(Execute(code, nullptr, ws).Text(), "N:3.5");
  }
  ModeScope mode(1);
  FCLHANDLE fresh = FCLCREATEHANDLE();
  // Only agreement with a fresh workspace is required; the value itself is not fixed here.
  EXPECT_EQ(Execute(code, nullptr, ws).Text(), Execute(code, nullptr, fresh).Text());
  FCLRELEASEHANDLE(fresh);
  FCLRELEASEHANDLE(ws);
}

TEST(FclExecute, TheValueAreaHoldsFourThousandNinetySixBytes) {
  // Texts of 517 bytes take 519 each: seven fit, the eighth does not.
  ScriptedHost host;
  const std::string longest(517, 'L');
  host.Text("n", FCL_STRING, longest);
  // 7 times 519 is 3633 bytes, within 4096; an eighth text makes 4152. SELECT needs all its
  // arguments in the area at once, whichever it picks.
  const std::string seven = "SELECT(7, [n], [n], [n], [n], [n], [n], [n])";
  const std::string eight = "SELECT(8, [n], [n], [n], [n], [n], [n], [n], [n])";
  // Calls whose arguments leave the stack while their places are still
  // taken: the values move together when the area runs short.
  std::string lefts, want;
  // Twelve fetches of 519 bytes come to 6228, more than the area, so the space of used arguments
  // must be won back. The pieces have lengths 1, 2, 3 in turn, 24 characters in all.
  for (int i = 0; i < 12; ++i) {
    lefts += std::string(i == 0 ? "" : " + ") + "LEFT([n], " + std::to_string(i % 3 + 1) + ")";
    want += std::string(static_cast<std::size_t>(i % 3 + 1), 'L');
  }
  // Seven of them and 461 bytes leave no room for a comparison's logical.
  host.Text("m", FCL_STRING, std::string(459, 'M'));
  // 3633 and 461 make 4094 of the 4096 bytes. The call fails although SELECT would pick its first
  // text, because the last argument is worked out too.
  const std::string full = "SELECT(1, [n], [n], [n], [n], [n], [n], [n], [m] + IF(1 = 1, \"\", \"\"))";
  for (int mode_value : {0, 1}) {
    ModeScope mode(mode_value);
    EXPECT_EQ(Eval(full, &host), "E1006 S:");
    EXPECT_EQ(Eval(seven, &host), "S:" + longest);
    EXPECT_EQ(Eval(eight, &host), "E1006 S:");
    EXPECT_EQ(Eval(lefts, &host), "S:" + want);
    // The first chain is cut to 5 characters and the second adds its 24, so a text kept from the
    // first must survive the moves made for the second.
    EXPECT_EQ(Eval("LEFT(" + lefts + ", 5) + " + lefts, &host), "S:" + want.substr(0, 5) + want);
    // Logicals of comparisons live while the values move, and a comparison
    // of texts beside them.
    EXPECT_EQ(Eval("IF(LEN([n]) > 500 AND NOT(LEN([n]) >= 600), " + lefts + ", \"x\")", &host), "S:" + want);
    EXPECT_EQ(Eval("IF([n] = [n] OR [n] < \"L\", " + lefts + ", \"x\") = \"" + want + "\" AND 1 <> 2", &host),
              "L:1");
  }
}

// The logical of a logic step kept outside the value area, followed by
// values built in the area and moved together when it runs short: every
// logic step, with operands outside the area (constants, logicals) and in
// it, below values of each type and below texts that fill the area by
// zero to six, the area compacted at each point of the computation after
// it; first and later runs of a workspace, the library's own and a fresh
// one, in number mode 0 and a decimal mode.
TEST(FclExecute, LogicalsKeptOutsideTheAreaSurviveItsCompaction) {
  ScriptedHost host;
  host.Binary<double>("N", FCL_NUMBER, 0x80, 42.0);
  host.Text("S", FCL_STRING, "abc");
  // Takes 502 bytes in the area, so nine terms (4518) already exceed it if nothing is won back.
  host.Text("T", FCL_STRING, std::string(500, 't'));
  host.Text("n", FCL_STRING, std::string(517, 'n'));
  // Every condition is true, so the expected result is always the first branch. Where the branches
  // differ, a logical damaged by the move shows as the other one, for example 500 or "tt" with a
  // single term.
  const char* const conditions[] = {"1 < 2", "2 > 1", "1 = 1", "1 <> 2", "1 <= 1", "2 >= 1",
                                    "1 < 2 AND 2 < 3", "1 > 2 OR 1 < 2", "[N] > 1", "[N] = [N]",
                                    "[S] = [S]", "(1 < 2) AND [N] >= 42"};
  // Six fills take 3114 bytes and leave room for one 502-byte text at a time; a seventh would make
  // 3633, and 4135 with that text, beyond the area.
  struct Shape {
    const char* value;  // the value the formula gives
    const char* term;   // the other branch: terms of this
    const char* join;
    const char* last;   // after the terms
    const char* mode0;
    int fills;  // texts of 519 bytes below it, up to this many
  } shapes[] = {
      {"[N]", "LEN([T])", " + ", "", "N:42", 0},
      {"[S]", "LEFT([T], 2)", " + ", "", "S:abc", 6},
      {"3 > 2", "LEN([T])", " + ", " > 0", "L:1", 0},
      {"[N] + 0", "LEN([T])", " + ", "", "N:42", 0},
  };
  FCLHANDLE ws = FCLCREATEHANDLE();
  for (int mode_value : {0, 1}) {
    ModeScope mode(mode_value);
    for (const char* condition : conditions) {
      for (const Shape& shape : shapes) {
        const std::string want = mode_value == 0 ? shape.mode0 : fcl_test::InDecimal(shape.mode0);
        for (int fill = 0; fill <= shape.fills; ++fill) {
          // Each further term shifts the point at which the area runs short, so the move falls on
          // different steps.
          for (int terms = 1; terms <= 12; ++terms) {
            std::string other;
            for (int i = 0; i < terms; ++i) other += std::string(i == 0 ? "" : shape.join) + shape.term;
            std::string text = std::string("IF(") + condition + ", " + shape.value + ", " + other + shape.last + ")";
            if (fill > 0) {
              std::string fills;
              for (int i = 0; i < fill; ++i) fills += "[n], ";
              // The index fill + 1 picks the last argument, the IF itself, while the fills before
              // it stay on the stack.
              text = "SELECT(" + std::to_string(fill + 1) + ", " + fills + text + ")";
            }
            const auto c = Compile(text, &host);
            ASSERT_EQ(c.status, 0) << text;
            // The first run meets a form new to the workspace, the next two one it has just run;
            // all must agree.
            for (int run = 0; run < 3; ++run) {
              EXPECT_EQ(Execute(c.code, &host, ws).Text(), want) << "run " << run << ": " << text;
            }
            EXPECT_EQ(Execute(c.code, &host).Text(), want) << text;
            FCLHANDLE fresh = FCLCREATEHANDLE();
            EXPECT_EQ(Execute(c.code, &host, fresh).Text(), want) << text;
            FCLRELEASEHANDLE(fresh);
          }
        }
      }
    }
  }
  FCLRELEASEHANDLE(ws);
}

TEST(FclExecute, LongFormulaTextsAndDeepCallsGiveAStatus) {
  ScriptedHost host;
  host.Text("x", FCL_NUMBER, "3");
  std::mt19937 rng(7);
  const char alphabet[] = "x1.+-*/%()\",'[]<>=!&|AND OR LEFT ABS@ \x81\x40?";
  for (int n = 0; n < 3000; ++n) {
    const std::size_t length = rng() % 601;
    std::string text;
    // One is taken off the size so that the terminator of the array is never drawn.
    for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
    const auto c = Compile(text, &host);
    if (c.status == 0) {
      ExpectWellFormed(c.code, nullptr, &host);
    } else {
      // A refused text still yields a form, of the same 7 bytes as the empty string's.
      EXPECT_EQ(c.code.size(), 7u);
    }
  }
  // Depth 2 gives LEFT(LEFT("abc", 2), 2). Fifteen nested calls compile and the sixteenth meets
  // the limit; the result stays "ab" because cutting it to 2 again changes nothing.
  for (int depth = 1; depth <= 20; ++depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "LEFT(";
    t += "\"abc\"";
    for (int i = 0; i < depth; ++i) t += ", 2)";
    const auto c = Compile(t, &host);
    EXPECT_EQ(c.status, depth <= 15 ? 0 : FCL_ERR_LIMIT) << depth;
    if (c.status == 0) {
      EXPECT_EQ(Execute(c.code, &host).Text(), "S:ab");
    }
  }
}

TEST(FclExecute, NullArgumentsOfTheEntryPoints) {
  FCLRELEASEHANDLE(nullptr);
  unsigned char out[FCL_CODE_MAX];
  uint16_t length = 0;
  // Without a workspace the call fails, yet it sets the length to 7.
  EXPECT_EQ(FCLCOMPILE2(nullptr, nullptr, "1", out, &length, nullptr), FCL_ERR_CODE);
  EXPECT_EQ(length, 7);
  // A null formula text is no error, and the missing output pointers are tolerated with it.
  EXPECT_EQ(FCLCOMPILE(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  unsigned char result[FCL_VALUE_MAX];
  // Even without a form the result buffer receives a value, of string type.
  EXPECT_EQ(FCLEXECUTE(nullptr, nullptr, nullptr, result), FCL_ERR_CODE);
  EXPECT_EQ(result[0], FCL_STRING);
  FCLHANDLE ws = FCLCREATEHANDLE();
  ASSERT_NE(ws, nullptr);
  const unsigned char empty[] = {1, 0, 7, 0, 1, 0, 0};
  // The result pointer may be null: the form runs and its status is still returned.
  EXPECT_EQ(FCLEXECUTE2(nullptr, nullptr, empty, nullptr, ws), 0);
  FCLRELEASEHANDLE(ws);
}

}  // namespace
