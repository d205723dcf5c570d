// The aggregate functions against a scripted host, in number mode 0 and a
// decimal mode: the probe, pass codes moving the slot indexes, slots kept
// or cleared, the slot counts of the settings file, COUNT's 64 slots, the P
// forms and the G, R and A family.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fclib/aggregate_slots.h"
#include "fclib/test_hooks.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Exchange;
using fcl_test::ModeScope;
using fcl_test::SettingsScope;

struct Reply {
  uint16_t status;
  uint16_t kind;
  std::string datum;  // the bytes written to the datum buffer
};

Reply Datum(uint16_t status, double v) {
  std::string bytes(sizeof v, '\0');
  std::memcpy(bytes.data(), &v, sizeof v);
  return {status, 0x8002, bytes};
}
Reply End(uint16_t status, uint16_t kind) { return {status, kind, ""}; }

// The host's side of the aggregate protocol. Aggregate calls carry no
// context, so the script is process-wide.
struct Script {
  uint16_t probe = 0xFFFF;
  std::deque<Reply> replies;
  int probes = 0;
  int requests = 0;
  std::vector<std::string> names;        // source names of the data requests
  std::vector<std::string> functions;    // P-form function names
  std::vector<uint16_t> preset_kinds;    // the kind on entry of each data request
};
Script g_script;
int g_context;  // the host context of type queries and fetches

uint16_t Host(void* first, const char* name, void* datum, uint16_t* kind) {
  if (first == &g_context) {
    // Type queries, and the fetches of the arguments (which the aggregates
    // do not use): x and y are numbers, flag a logical.
    const bool number = std::strcmp(name, "x") == 0 || std::strcmp(name, "y") == 0;
    if (!number && std::strcmp(name, "flag") != 0) return 1;
    if (datum == nullptr) {
      *kind = number ? FCL_NUMBER : FCL_LOGICAL;
    } else {
      std::memset(datum, 0, 8);
      *kind = number ? 0x8002 : 0x1004;
    }
    return 0;
  }
  const unsigned char lead = *static_cast<const unsigned char*>(first);
  const bool p_form = lead >= 'A';
  if (!p_form) {
    uint32_t code;
    std::memcpy(&code, first, sizeof code);
    if (code == 3) {
      ++g_script.probes;
      return g_script.probe;
    }
  } else {
    g_script.functions.push_back(static_cast<const char*>(first));
  }
  ++g_script.requests;
  g_script.names.push_back(name);
  g_script.preset_kinds.push_back(*kind);
  if (g_script.replies.empty()) {
    *kind = 0xFFFF;
    return p_form ? 0 : 1;
  }
  const Reply r = g_script.replies.front();
  g_script.replies.pop_front();
  std::memcpy(datum, r.datum.data(), r.datum.size());
  *kind = r.kind;
  return r.status;
}

class FclAggregate : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    mode_ = std::make_unique<ModeScope>(GetParam());
    Slots(10);
    tv::fclib::ResetAggregatesForTesting();
    g_script = Script{};
  }
  void TearDown() override {
    const int release = 2;
    FCLINIT(nullptr, &release);
    mode_.reset();
  }
  // Fresh slot arrays of n slots per family, for the current mode.
  void Slots(int n) {
    const std::string size = std::to_string(n);
    settings_.Write("[Fclib]\r\nSumSize=" + size + "\r\nAvgSize=" + size + "\r\nMinSize=" + size +
                    "\r\nMaxSize=" + size + "\r\n");
    const int release = 2, allocate = 1;
    FCLINIT(nullptr, &release);
    FCLINIT(nullptr, &allocate);
  }
  std::string Run(const std::string& formula, std::deque<Reply> replies) {
    g_script.replies = std::move(replies);
    unsigned char code[FCL_CODE_MAX];
    uint16_t length = 0;
    if (const uint16_t st = FCLCOMPILE(Host, &g_context, formula.c_str(), code, &length); st != 0) {
      return "C" + std::to_string(st);
    }
    fcl_test::Outcome o;
    std::vector<unsigned char> c(code, code + length);
    unsigned char result[FCL_VALUE_MAX];
    o.status = FCLEXECUTE(Host, &g_context, c.data(), result);
    o.value.assign(result, result + sizeof result);
    return o.Text();
  }
  // A number as the formulas show it in the current mode.
  static std::string N(const char* text) { return "N:" + (GetParam() == 0 ? std::string(text) : Exchange(text)); }
  double SumSlot(int i) const {
    if (GetParam() == 0) return tv::fclib::Family(tv::fclib::kAggSum).sums[i];
    char text[NUM_TEXT_SIZE];
    NumToStr(&tv::fclib::Family(tv::fclib::kAggSum).numbers[i], text, 0, -1);
    return std::stod(text);
  }

  SettingsScope settings_;
  std::unique_ptr<ModeScope> mode_;
};

TEST_P(FclAggregate, SlotKeptByItsEndAcrossExecutionsThenCleared) {
  EXPECT_EQ(Run("SUM(x)", {Datum(2, 1), Datum(2, 2), Datum(2, 3), End(2, 0xFFFE)}), N("6"));
  EXPECT_EQ(g_script.probes, 1);
  EXPECT_EQ(g_script.names, std::vector<std::string>(4, "x"));
  // The kind holds the source item's type first, then the last reply's.
  EXPECT_EQ(g_script.preset_kinds, (std::vector<uint16_t>{FCL_VARIABLE, 0x8002, 0x8002, 0x8002}));
  EXPECT_EQ(SumSlot(0), 6);
  // A new pass code: the same format's SUM uses slot 0 again.
  EXPECT_EQ(Run("SUM(x)", {Datum(3, 4), End(3, 0xFFFF)}), N("10"));
  EXPECT_EQ(SumSlot(0), 0);
  EXPECT_EQ(Run("SUM(x)", {End(4, 0xFFFF)}), N("0"));
}

TEST_P(FclAggregate, PassCodesMoveTheSlotIndexes) {
  EXPECT_EQ(Run("SUM(x) + SUM([y])", {Datum(5, 1), End(5, 0xFFFE), Datum(5, 10), End(5, 0xFFFE)}), N("11"));
  EXPECT_EQ(g_script.names, (std::vector<std::string>{"x", "x", "y", "y"}));
  EXPECT_EQ(g_script.preset_kinds[2], FCL_FIELD);
  EXPECT_EQ(SumSlot(0), 1);
  EXPECT_EQ(SumSlot(1), 10);
  // Under the same pass code the next execution takes further slots.
  EXPECT_EQ(Run("SUM(x)", {Datum(5, 100), End(5, 0xFFFE)}), N("100"));
  EXPECT_EQ(SumSlot(2), 100);
  // A new pass code starts at slot 0 again.
  EXPECT_EQ(Run("SUM(x) + SUM(x)", {End(6, 0xFFFE), End(6, 0xFFFE)}), N("11"));
  // A status of 0xFFFF asks again and is no pass code.
  g_script.requests = 0;
  EXPECT_EQ(Run("SUM(x)", {End(0xFFFF, 0), Datum(7, 2), End(0xFFFF, 0), End(7, 0xFFFF)}), N("3"));
  EXPECT_EQ(g_script.requests, 4);
  // An expression is no source: no result, but the occurrence takes a slot
  // (the pass code is unchanged, so the next SUM takes slot 2).
  EXPECT_EQ(Run("SUM(x + 1) + SUM(x)", {End(7, 0xFFFE)}), N("100"));
  EXPECT_EQ(g_script.requests, 5);
  EXPECT_EQ(tv::fclib::Cursor(tv::fclib::kAggSum).index, 3);
  // The two-argument form's source is its second argument's item.
  g_script.names.clear();
  EXPECT_EQ(Run("SUM(x, flag)", {Datum(9, 4), End(9, 0xFFFE)}), N("4"));
  EXPECT_EQ(g_script.names, (std::vector<std::string>{"flag", "flag"}));
  EXPECT_EQ(Run("SUM(x, x = 1)", {Datum(9, 4), End(9, 0xFFFE)}), N("0"));
}

TEST_P(FclAggregate, SlotCountsFromTheSettingsFile) {
  Slots(2);
  const std::deque<Reply> three = {Datum(5, 1), End(5, 0xFFFE), Datum(5, 2), End(5, 0xFFFE), Datum(5, 3),
                                   End(5, 0xFFFE)};
  // The third SUM of the pass is past the two slots: zero, and the pass code
  // as the status.
  EXPECT_EQ(Run("SUM(x) + SUM(x) + SUM(x)", three), "E5 " + N("0"));
  EXPECT_EQ(Run("SUM(x)", {Datum(6, 7), End(6, 0xFFFE)}), N("8"));
  // At the limit with pass code 0 the zero is a result.
  EXPECT_EQ(Run("SUM(x) + SUM(x) + SUM(x)", {End(0, 0xFFFE), End(0, 0xFFFE), End(0, 0xFFFE)}), N("10"));
}

TEST_P(FclAggregate, CountHas64SlotsLikeTheOthersHaveTheirs) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(Run("COUNT(x)", {Datum(3, 1), Datum(3, 1), End(3, 0xFFFE)}), N("2")) << i;
  }
  EXPECT_EQ(g_script.probes, 0);  // COUNT asks no probe
  EXPECT_EQ(Run("COUNT(x)", {Datum(3, 1), End(3, 0xFFFE)}), "E3 " + N("0"));
  EXPECT_EQ(Run("COUNT(x)", {Datum(4, 1), End(4, 0xFFFF)}), N("3"));
  EXPECT_EQ(tv::fclib::CountSlot(0), 0);
  EXPECT_EQ(tv::fclib::CountSlot(63), 2);
  // COUNT counts data of any kind, text included, without reading them.
  EXPECT_EQ(Run("COUNT(x)", {{5, FCL_STRING, std::string("a\0", 2)}, {5, 0x0004, std::string(518, 'z')}, End(5, 0xFFFE)}),
            N("2"));
}

TEST_P(FclAggregate, MinMaxAndAvg) {
  std::deque<Reply> many;
  for (int i = 0; i < 300; ++i) many.push_back(Datum(2, 1000 - ((i * 37) % 300)));
  many.push_back(End(2, 0xFFFF));
  EXPECT_EQ(Run("MIN(x)", many), N("701"));
  for (Reply& r : many) r.status = 3;
  EXPECT_EQ(Run("MAX(x)", many), N("1000"));
  EXPECT_EQ(Run("AVG(x)", {Datum(4, 2), Datum(4, 4), Datum(4, 9), End(4, 0xFFFF)}), N("5"));
  EXPECT_EQ(Run("MIN(x) + MAX(x)", {Datum(5, -2.5), End(5, 0xFFFF), Datum(5, -2.5), End(5, 0xFFFF)}), N("-5"));
  // A text datum is read as a number whatever its low byte names.
  EXPECT_EQ(Run("SUM(x)", {{6, FCL_STRING, std::string("12.5\0", 5)}, {6, 0x1004, std::string("\x03", 1)},
                           End(6, 0xFFFF)}),
            N("15.5"));
  // One that does not end within the datum buffer is refused.
  EXPECT_EQ(Run("SUM(x)", {{7, FCL_NUMBER, std::string(518, '1')}}), "E1005 " + N("0"));
  // AVG of no datum: 0/0 in number mode 0, zero in the decimal modes.
  for (const char* f : {"AVG(x)", "PAVG(x)"}) {
    const std::string empty_avg = Run(f, {End(f[0] == 'P' ? 0 : 8, 0xFFFF)});
    if (GetParam() == 0) {
      EXPECT_TRUE(empty_avg == "N:nan" || empty_avg == "N:-nan") << f << ": " << empty_avg;
    } else {
      EXPECT_EQ(empty_avg, N("0")) << f;
    }
  }
}

TEST_P(FclAggregate, ProbeDecidesTheForm) {
  // 0xFFFE: the slot form computes as the P form.
  g_script.probe = 0xFFFE;
  EXPECT_EQ(Run("SUM(x)", {Datum(0, 2), Datum(0, 3), End(0, 0xFFFF)}), N("5"));
  EXPECT_EQ(g_script.functions, std::vector<std::string>(3, "SUM"));
  EXPECT_EQ(tv::fclib::Cursor(tv::fclib::kAggSum).index, 0);
  // Any other status: no result and no data request.
  g_script = Script{};
  g_script.probe = 0;
  EXPECT_EQ(Run("SUM(x)", {Datum(0, 2), End(0, 0xFFFF)}), N("0"));
  EXPECT_EQ(g_script.requests, 0);
  EXPECT_EQ(g_script.probes, 1);
}

TEST_P(FclAggregate, PForms) {
  EXPECT_EQ(Run("PCOUNT(x)", {Datum(0, 1), Datum(0, 1), Datum(0, 1), End(0, 0xFFFF)}), N("3"));
  EXPECT_EQ(g_script.probes, 0);
  // A status other than 0 asks again; kind 0xFFFE is a datum of the P forms.
  EXPECT_EQ(Run("PCOUNT(x)", {Datum(1, 1), End(5, 0xFFFF), Datum(0, 1), End(0, 0xFFFE), End(0, 0xFFFF)}), N("2"));
  EXPECT_EQ(Run("PSUM(x)", {Datum(0, 1.5), Datum(0, 2), End(0, 0xFFFF)}), N("3.5"));
  EXPECT_EQ(Run("PAVG(x)", {Datum(0, 2), Datum(0, 4), End(0, 0xFFFF)}), N("3"));
  EXPECT_EQ(Run("PMIN(x) + PMAX(x)", {Datum(0, 2), Datum(0, -4), End(0, 0xFFFF), Datum(0, 2), Datum(0, 9),
                                      End(0, 0xFFFF)}),
            N("5"));
  EXPECT_EQ(Run("PMIN(x)", {End(0, 0xFFFF)}), N("0"));
  EXPECT_EQ(Run("PMAX(x, flag)", {Datum(0, 6), End(0, 0xFFFF)}), N("6"));
  EXPECT_EQ(g_script.functions.back(), "MAX");
  EXPECT_EQ(g_script.names.back(), "flag");
  EXPECT_EQ(Run("PSUM(x * 2)", {Datum(0, 6), End(0, 0xFFFF)}), N("0"));
  // P forms keep nothing between executions.
  EXPECT_EQ(Run("PSUM(x)", {Datum(0, 1), End(0, 0xFFFF)}), N("1"));
}

TEST_P(FclAggregate, GrAFamilyGivesZero) {
  const char* const names[] = {"GSUM",   "GAVG", "GMAX",  "GMIN",  "GCOUNT", "RSUM", "RAVG",
                               "RMAX",   "RMIN", "RCOUNT", "RANK", "PRANK",  "RRANK", "GRANK",
                               "ASUM",   "AAVG", "AMAX",  "AMIN",  "ACOUNT", "ARANK"};
  for (const char* name : names) {
    EXPECT_EQ(Run(std::string(name) + "(x)", {}), N("0")) << name;
    EXPECT_EQ(Run(std::string(name) + "(x, flag)", {}), N("0")) << name;
  }
  EXPECT_EQ(g_script.requests + g_script.probes, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FclAggregate, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Mode0") : std::string("Decimal");
                         });

}  // namespace
