// The fast paths of NumAdd, NumSub, NumMul, NumDiv and NumComp against the
// library's general kernels, linked statically from its sources: on
// generated operands, special and malformed ones among them, every result
// is the same 28 bytes (or the same comparison).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "fclib/decimal.h"
#include "fclib/number.h"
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

}  // namespace
