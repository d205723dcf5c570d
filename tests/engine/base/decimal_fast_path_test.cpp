// Decimal's fast paths against its general procedures: on generated
// operands the results of add, subtract, increment, multiply and divide are
// the same bytes, and the same overflow errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "engine/base/decimal.h"
#include "engine/base/decimal_internal.h"
#include "support/exception/exception.h"
#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Decimal;
using qor::zo::DecimalAccess;
using value_test::Bytes;
using value_test::MakeDecimal;
using value_test::Text;

constexpr std::uint32_t kNine = Decimal::kBase - 1;

// Operands that reach both paths: one to six words, mostly short ones;
// words at the carry and scaling edges; exponents close together, far
// apart and at the ends of the byte; zero low words; zero itself.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  Decimal Next() {
    if (Pick(16) == 0) return Decimal();
    const int count = Pick(4) == 0 ? 1 + Pick(6) : 1 + Pick(3);
    std::uint32_t w[6] = {};
    for (int i = 0; i < count; ++i) w[i] = Word();
    if (w[count - 1] == 0) w[count - 1] = 1 + Pick(999);
    if (Pick(6) != 0 && w[0] == 0) w[0] = 7;  // a zero low word now and then
    int exponent = Pick(3) - 1;
    switch (Pick(8)) {
      case 0:
        exponent = Pick(17) - 8;
        break;
      case 1:
        exponent = (Pick(2) == 0 ? 127 - Pick(4) : -128 + Pick(4)) - (count - 1) * Pick(2);
        break;
      default:
        break;
    }
    return MakeDecimal(count, Pick(2) == 0, exponent, {w[0], w[1], w[2], w[3], w[4], w[5]});
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  std::uint32_t Word() {
    static constexpr std::uint32_t kEdges[] = {0, 1, kNine, kNine - 1, 50000000, 999, 1000, 10000, 12345600, 5};
    if (Pick(3) == 0) return kEdges[Pick(static_cast<int>(sizeof kEdges / sizeof kEdges[0]))];
    return static_cast<std::uint32_t>(random_() % Decimal::kBase);
  }
  std::mt19937_64 random_;
};

struct Outcome {
  Decimal value;
  int code = 0;  // the error code, 0 when none
};

template <class F>
Outcome Outcomes(F f) {
  Outcome o;
  try {
    o.value = f();
  } catch (const qor::zo::Exception& e) {
    o.code = e.GetErrorCode();
  }
  return o;
}

Decimal Stored(const qor::zo::decimal_detail::Num& v) {
  Decimal out;
  if (!DecimalAccess::FromNum(v, out)) throw qor::zo::Exception(static_cast<int>(0x80100002u), "overflow");
  return out;
}

// The general procedures, with the members' own shortcuts for zero.
Decimal GeneralSum(const Decimal& a, const Decimal& b, bool subtract) {
  if (b.IsZero()) return a;
  if (a.IsZero()) return subtract ? -b : b;
  auto v = DecimalAccess::ToNum(a);
  qor::zo::decimal_detail::AddNum(v, DecimalAccess::ToNum(b), subtract);
  return Stored(v);
}

Decimal GeneralProduct(const Decimal& a, const Decimal& b) {
  auto v = DecimalAccess::ToNum(a);
  qor::zo::decimal_detail::MultiplyNum(v, DecimalAccess::ToNum(b));
  return Stored(v);
}

Decimal GeneralQuotient(const Decimal& a, const Decimal& b) {
  auto v = DecimalAccess::ToNum(a);
  qor::zo::decimal_detail::DivideNum(v, DecimalAccess::ToNum(b));
  return Stored(v);
}

void ExpectSame(const Outcome& fast, const Outcome& general, const std::string& what) {
  ASSERT_EQ(fast.code, general.code) << what;
  if (fast.code == 0) {
    ASSERT_EQ(Bytes(fast.value), Bytes(general.value)) << what << " gave " << Text(fast.value, 1, 0);
  }
}

TEST(DecimalFastPath, SameBytesAsTheGeneralProcedures) {
  Generator gen(20240611);
  for (int i = 0; i < 60000; ++i) {
    const Decimal a = gen.Next();
    const Decimal b = gen.Next();
    const std::string what = Text(a, 1, 0) + " " + Text(b, 1, 0);
    ExpectSame(Outcomes([&] { return a + b; }), Outcomes([&] { return GeneralSum(a, b, false); }), what + " +");
    ExpectSame(Outcomes([&] { return a - b; }), Outcomes([&] { return GeneralSum(a, b, true); }), what + " -");
    ExpectSame(Outcomes([&] { return a * b; }), Outcomes([&] { return GeneralProduct(a, b); }), what + " *");
    if (!b.IsZero() && !a.IsZero()) {
      ExpectSame(Outcomes([&] {
                   Decimal q = a;
                   q.Divide(b);
                   return q;
                 }),
                 Outcomes([&] { return GeneralQuotient(a, b); }), what + " /");
    }
    ExpectSame(Outcomes([&] {
                 Decimal x = a;
                 x++;
                 return x;
               }),
               Outcomes([&] { return GeneralSum(a, Decimal::kOne, false); }), what + " ++");
  }
}

// Values as a DECIMAL(p,s) column holds them: a mantissa of 1 to 18 digits
// (now and then up to 40, or all nines), a scale of 0 to 18, either sign;
// now and then moved to the top or bottom of the exponent byte, where a
// carry leaves it. Pairs mix magnitudes and scales freely.
class MixedGenerator {
 public:
  explicit MixedGenerator(std::uint64_t seed) : random_(seed) {}

  Decimal Next() {
    const int digits = Pick(10) == 0 ? 1 + Pick(40) : 1 + Pick(18);
    std::string mantissa;
    const bool nines = Pick(12) == 0;
    for (int i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + (nines ? 9 : Pick(10)));
    const int scale = Pick(19);
    if (static_cast<int>(mantissa.size()) <= scale) mantissa.insert(0, static_cast<std::size_t>(scale) + 1 - mantissa.size(), '0');
    mantissa.insert(mantissa.size() - static_cast<std::size_t>(scale), ".");
    const Decimal v = Decimal::Parse(((Pick(2) == 0 ? "-" : "") + mantissa).c_str());
    if (v.IsZero() || Pick(10) != 0) return v;
    std::uint32_t w[6] = {};
    for (int i = 0; i < v.GetCount(); ++i) w[i] = v.GetWord(i);
    // A low word of one half: doubled, or added to its like, it carries
    // and leaves zero below, so the exponent moves up by one.
    if (Pick(2) == 0) w[0] = Decimal::kBase / 2;
    const int exponent = Pick(2) == 0 ? 127 - Pick(2) : -128 + Pick(2);
    return MakeDecimal(v.GetCount(), v.IsNegative(), exponent, {w[0], w[1], w[2], w[3], w[4], w[5]});
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  std::mt19937_64 random_;
};

TEST(DecimalFastPath, MixedMagnitudesSignsAndScales) {
  MixedGenerator gen(36);
  int overflows = 0;
  for (int i = 0; i < 100000; ++i) {
    const Decimal a = gen.Next();
    const Decimal b = gen.Next();
    const std::string what = Text(a, 1, 0) + " " + Text(b, 1, 0);
    const Outcome sum = Outcomes([&] { return a + b; });
    ExpectSame(sum, Outcomes([&] { return GeneralSum(a, b, false); }), what + " +");
    ExpectSame(Outcomes([&] { return a - b; }), Outcomes([&] { return GeneralSum(a, b, true); }), what + " -");
    ExpectSame(Outcomes([&] { return b - a; }), Outcomes([&] { return GeneralSum(b, a, true); }), what + " -'");
    ExpectSame(Outcomes([&] {
                 Decimal x = a;
                 x.Add(a);
                 return x;
               }),
               Outcomes([&] { return GeneralSum(a, a, false); }), what + " doubled");
    overflows += sum.code != 0 ? 1 : 0;
  }
  EXPECT_GT(overflows, 0);  // the edges were reached
}

TEST(DecimalFastPath, WorkedEdges) {
  // Carries across word boundaries, a carry into a new top word, exact
  // cancellation, and a divisor scaled for its small top word.
  const Decimal nines = MakeDecimal(3, false, -1, {kNine, kNine, kNine});
  EXPECT_EQ(Text(nines + MakeDecimal(1, false, -1, {1}), 1, 0), "1e16");
  EXPECT_EQ(Bytes(nines - nines), Bytes(Decimal()));
  EXPECT_EQ(Text(MakeDecimal(2, false, -1, {0, 5}) - MakeDecimal(1, false, -1, {1}), 0, -1), "4.99999999");
  EXPECT_EQ(Text(Decimal(12) / Decimal(7), 0, 253).substr(0, 18), "1.7142857142857142");
  EXPECT_EQ(Text(Decimal::Parse("123456789012.123456") / Decimal::Parse("-98765.4321"), 0, 253).substr(0, 20),
            "-1249999.98873212499");
  // The same value in another form gives the same quotient.
  const Decimal x = Decimal::Parse("987654321.123");
  EXPECT_EQ(Bytes(x / MakeDecimal(2, false, -1, {0, 3})), Bytes(x / Decimal(3)));
}

}  // namespace
