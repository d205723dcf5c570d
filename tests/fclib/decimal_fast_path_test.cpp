// The fast paths of NumAdd, NumSub, NumMul, NumDiv and NumComp against the
// library's general kernels, linked statically from its sources: on
// generated operands, special and malformed ones among them, every result
// is the same 28 bytes (or the same comparison); and NumFromDbl against the
// reading of the double's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fclib/decimal.h"
#include "fclib/fcl.h"
#include "fclib/number.h"
#include "fclib/value_builder.h"
#include "fclib/workspace.h"
#include "support/fpformat/fpformat.h"
#include "tests/fclib/fclib_client.h"

namespace {

using fclib_test::Describe;
using fclib_test::SameBytes;
namespace fc = tv::fclib;

constexpr uint32_t kNine = NUM_WORD_BASE - 1;

// Mostly short well-formed values near one another; now and then far
// apart, at the ends of the exponent byte, with zero low words, a state
// byte, garbage above the count, or special, NULL and malformed.
class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  NUMBER Next() {
    NUMBER n;
    std::memset(&n, 0, sizeof n);
    switch (Pick(40)) {
      case 0:
        return n;  // zero
      case 1:
        n.state = NUM_STATE_SPECIAL;
        return n;
      case 2:
        n.state = NUM_STATE_NULL;
        return n;
      default:
        break;
    }
    n.count = static_cast<uint8_t>(Pick(4) == 0 ? 1 + Pick(6) : 1 + Pick(3));
    for (int i = 0; i < n.count; ++i) n.word[i] = Word();
    if (n.word[n.count - 1] == 0) n.word[n.count - 1] = 1 + Pick(999);
    if (Pick(6) != 0 && n.word[0] == 0) n.word[0] = 7;
    n.sign = static_cast<uint8_t>(Pick(2));
    int exponent = Pick(3) - 1;
    if (Pick(8) == 0) exponent = Pick(17) - 8;
    if (Pick(8) == 0) exponent = (Pick(2) == 0 ? 127 - Pick(4) : -128 + Pick(4)) - (n.count - 1) * Pick(2);
    n.exponent = static_cast<int8_t>(exponent);
    switch (Pick(30)) {
      case 0:
        n.state = static_cast<uint8_t>(1 + Pick(200));
        break;
      case 1:
        if (n.count < NUM_MAX_WORDS) n.word[n.count] = 5;  // not read
        break;
      case 2:
        n.word[Pick(n.count)] = NUM_WORD_BASE + static_cast<uint32_t>(Pick(3));  // malformed
        break;
      case 3:
        n.count = static_cast<uint8_t>(NUM_MAX_WORDS + 1 + Pick(3));  // malformed
        break;
      case 4:
        n.sign = 2;
        break;
      default:
        break;
    }
    return n;
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  uint32_t Word() {
    static constexpr uint32_t kEdges[] = {0, 1, kNine, kNine - 1, 50000000, 999, 1000, 10000, 12345600, 5};
    if (Pick(3) == 0) return kEdges[Pick(static_cast<int>(sizeof kEdges / sizeof kEdges[0]))];
    return static_cast<uint32_t>(random_() % NUM_WORD_BASE);
  }
  std::mt19937_64 random_;
};

// The table entry's general way: load, kernel, store.
NUMBER General(void (*kernel)(fc::Dec*, const fc::Dec&), const NUMBER& a, const NUMBER& b) {
  NUMBER out = a;
  fc::Dec x, y;
  if (fc::IsSpecial(a) || fc::IsSpecial(b) || !fc::Load(a, &x) || !fc::Load(b, &y)) {
    fc::MakeSpecial(&out);
    return out;
  }
  kernel(&x, y);
  fc::Store(&x, &out);
  return out;
}

int GeneralCompare(const NUMBER& a, const NUMBER& b) {
  fc::Dec x, y;
  if (!fc::Load(a, &x) || !fc::Load(b, &y)) return 0;
  return fc::Compare(x, y);
}

TEST(FclibFastPath, SameBytesAsTheGeneralKernels) {
  NumSetup(5);
  struct Op {
    const char* name;
    void (*fast)(NUMBER*, const NUMBER*);
    void (*general)(fc::Dec*, const fc::Dec&);
  };
  const Op ops[] = {{"+", NumAdd, fc::Add}, {"-", NumSub, fc::Sub}, {"*", NumMul, fc::Mul}, {"/", NumDiv, fc::Div}};
  Generator gen(20240612);
  for (int i = 0; i < 60000; ++i) {
    const NUMBER a = gen.Next();
    const NUMBER b = gen.Next();
    for (const Op& op : ops) {
      NUMBER fast = a;
      op.fast(&fast, &b);
      const NUMBER general = General(op.general, a, b);
      ASSERT_TRUE(SameBytes(fast, general)) << Describe(a) << " " << op.name << " " << Describe(b) << " gave "
                                            << Describe(fast) << ", not " << Describe(general);
    }
    ASSERT_EQ(NumComp(&a, &b), GeneralCompare(a, b)) << Describe(a) << " vs " << Describe(b);
    // The operand as its own other operand.
    NUMBER twice = a;
    NumAdd(&twice, &twice);
    ASSERT_TRUE(SameBytes(twice, General(fc::Add, a, a))) << Describe(a) << " doubled";
  }
}

// DECIMAL(p,s) values as text: 1 to 18 digits (now and then up to 40, or
// all nines), scale 0 to 18, either sign; now and then moved to an end of
// the exponent byte, where a carry leaves it.
NUMBER Mixed(std::mt19937_64& random) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
  const int digits = pick(10) == 0 ? 1 + pick(40) : 1 + pick(18);
  const bool nines = pick(12) == 0;
  std::string text;
  for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + (nines ? 9 : pick(10)));
  const int scale = pick(19);
  if (static_cast<int>(text.size()) <= scale) text.insert(0, static_cast<std::size_t>(scale) + 1 - text.size(), '0');
  text.insert(text.size() - static_cast<std::size_t>(scale), ".");
  if (pick(2) == 0) text.insert(0, "-");
  NUMBER n;
  NumFromStr(&n, text.c_str());
  if (n.count != 0 && pick(10) == 0) {
    // A low word of one half carries when doubled, leaving zero below.
    if (pick(2) == 0) n.word[0] = NUM_WORD_BASE / 2;
    n.exponent = static_cast<int8_t>(pick(2) == 0 ? 127 - pick(2) : -128 + pick(2));
  }
  return n;
}

TEST(FclibFastPath, MixedMagnitudesSignsAndScales) {
  NumSetup(5);
  std::mt19937_64 random(36);
  int shifted = 0;  // results the general way moved down from above the byte
  for (int i = 0; i < 100000; ++i) {
    const NUMBER a = Mixed(random);
    const NUMBER b = Mixed(random);
    const NUMBER* pairs[][2] = {{&a, &b}, {&b, &a}, {&a, &a}};
    for (const auto& pair : pairs) {
      NUMBER sum = *pair[0];
      NumAdd(&sum, pair[1]);
      ASSERT_TRUE(SameBytes(sum, General(fc::Add, *pair[0], *pair[1])))
          << Describe(*pair[0]) << " + " << Describe(*pair[1]) << " gave " << Describe(sum);
      NUMBER difference = *pair[0];
      NumSub(&difference, pair[1]);
      ASSERT_TRUE(SameBytes(difference, General(fc::Sub, *pair[0], *pair[1])))
          << Describe(*pair[0]) << " - " << Describe(*pair[1]) << " gave " << Describe(difference);
      shifted += sum.count != 0 && sum.word[0] == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(shifted, 0);  // the exponent edges were reached
}

// A formula value built from a NUMBER holds its exchange text, and carries
// the NUMBER for the executors that read the value next only when that text
// reads back as exactly the NUMBER; normal values of state 0 always do.
TEST(FclibFastPath, AValueCarriesItsNumberOnlyWhereItsTextReadsAsIt) {
  NumSetup(5);
  FCLHANDLE handle = FCLCREATEHANDLE();
  auto* ws = static_cast<fc::Workspace*>(handle);
  Generator gen(77);
  int carried = 0;
  for (int i = 0; i < 100000; ++i) {
    NUMBER n = gen.Next();
    if (i % 3 == 0 && n.count > 1) n.word[0] = 0;  // a product's zero low word
    unsigned char value[FCL_VALUE_MAX];
    const std::size_t size = fc::PutNumberValue(&n, value);
    char text[NUM_TEXT_SIZE];
    NumToStr(&n, text, 1, -1);  // the exchange text
    ASSERT_STREQ(reinterpret_cast<const char*>(value + 1), text) << Describe(n);
    ASSERT_EQ(size, std::strlen(text) + 2);
    fc::NoteNumber(ws, n);
    NUMBER read;
    NumFromStr(&read, reinterpret_cast<const char*>(value + 1));
    if (ws->result_number_known) {
      ++carried;
      ASSERT_TRUE(SameBytes(ws->result_number, read)) << Describe(n) << " reads back as " << Describe(read);
    }
    // Normal form, state 0: zero is all zero bytes; else the lowest and the
    // top word in use are not zero and none above is in use.
    bool normal = n.state == 0 && n.sign <= 1 && n.count <= NUM_MAX_WORDS;
    if (normal && n.count == 0) normal = SameBytes(n, NUMBER{});
    if (normal && n.count != 0) normal = n.word[0] != 0 && n.word[n.count - 1] != 0;
    for (int w = 0; normal && w < NUM_MAX_WORDS; ++w) normal = w < n.count ? n.word[w] < NUM_WORD_BASE : n.word[w] == 0;
    if (normal) {
      EXPECT_TRUE(ws->result_number_known) << Describe(n);
    }
  }
  EXPECT_GT(carried, 50000);
  FCLRELEASEHANDLE(handle);
}

// NumFromDbl builds the value its "%.15e" text reads as, on doubles of
// every bit pattern, with few digits, at halves of the sixteenth and the
// seventeenth digit and at powers of ten.
TEST(FclibFastPath, FromDoubleIsItsTextRead) {
  NumSetup(5);
  std::mt19937_64 random(1508);
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1.08, 0.5, 9.5, 99.5, 123456789012345.6,
                                1e308, 1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1e-300};
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    const double few = static_cast<double>(static_cast<int64_t>(random() % 100000000)) /
                       std::pow(10.0, static_cast<double>(random() % 12)) * std::pow(2.0, static_cast<double>(random() % 40));
    values.push_back(random() % 2 == 0 ? few : -few);
    // Seventeen- and sixteen-digit halves, and their neighbours.
    const double half = (static_cast<double>(random() % 10000000000000000ull) + 0.5) * 10.0;
    for (double h : {half, half / 1e20, half * 1e15, static_cast<double>(random() % 1000000000000000ull) + 0.5})
      for (double n : {h, std::nextafter(h, 0.0), std::nextafter(h, 1e308)}) values.push_back(n);
    values.push_back(std::pow(10.0, static_cast<double>(static_cast<int>(random() % 600) - 300)));
    // Binary fractions and large integers, whose digits end in 5 or run
    // past seventeen (ties of the seventeenth digit among them).
    const double odd = static_cast<double>((uint64_t{1} << 52) | (random() & ((uint64_t{1} << 52) - 1)) | 1);
    values.push_back(std::ldexp(odd, -static_cast<int>(random() % 40)));
    values.push_back(std::ldexp(odd, static_cast<int>(random() % 14)));
  }
  for (double v : values) {
    NUMBER direct, read;
    std::memset(&direct, 0xAB, sizeof direct);
    NumFromDbl(&direct, v);
    char text[128];
    gTVdtoa(text, sizeof text, "%.15e", v);
    NumFromStr(&read, text);
    ASSERT_TRUE(SameBytes(direct, read)) << text << " gave " << Describe(direct) << ", not " << Describe(read);
  }
}

}  // namespace
