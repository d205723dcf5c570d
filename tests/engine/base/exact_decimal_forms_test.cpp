// The exact Decimal sum in its forms (a 128-bit count of the finest digit
// word, the limbs it moves to when a total leaves that) against a model of
// its own: a plain base-10^8 integer over every word position, cut once to
// six words at the end as a Decimal addition cuts. Values of one scale, of
// a few, of mixed magnitudes and at the exponent's edges, weighted adds,
// squares, splits merged in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/decimal.h"
#include "engine/base/exact_decimal_sum.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/exact_sum_splits.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::Decimal;
using qor::zo::ExactDecimalSum;

constexpr std::int64_t kBase = 100000000;

// The exact total: one signed limb per word position from -300 up, carried
// after every addition.
class Model {
 public:
  Model() : limbs_(kPositions, 0) {}
  void AddTimes(const Decimal& v, std::int64_t count) {
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const int sign = (v.IsNegative() != (count < 0)) ? -1 : 1;
    for (int i = 0; i < v.GetCount(); ++i) AddProduct(v.GetWord(i), magnitude, v.GetExponent() + i, sign);
  }
  void AddSquareTimes(const Decimal& v, std::uint64_t count) {
    for (int i = 0; i < v.GetCount(); ++i) {
      for (int j = 0; j < v.GetCount(); ++j) {
        const std::uint64_t product = std::uint64_t{v.GetWord(i)} * v.GetWord(j);  // below 10^16
        AddProduct(product % kBase, count, 2 * v.GetExponent() + i + j, 1);
        AddProduct(product / kBase, count, 2 * v.GetExponent() + i + j + 1, 1);
      }
    }
  }
  void AddCount(__int128 count, int exponent) {
    const int sign = count < 0 ? -1 : 1;
    auto magnitude = static_cast<unsigned __int128>(count < 0 ? -count : count);
    for (int p = exponent; magnitude != 0; ++p, magnitude /= kBase) {
      AddProduct(static_cast<std::uint64_t>(magnitude % kBase), 1, p, sign);
    }
  }
  void Merge(const Model& other) {
    for (std::size_t k = 0; k < limbs_.size(); ++k) limbs_[k] += other.limbs_[k];
    Carry();
  }
  // The six highest words, the lower ones dropped toward zero, none below
  // position -128; raised when the lowest word kept lies above 127.
  std::string Result(bool* overflow) const {
    *overflow = false;
    int top = kPositions - 1;
    while (top >= 0 && limbs_[static_cast<std::size_t>(top)] == 0) --top;
    if (top < 0) return "0";
    const bool negative = limbs_[static_cast<std::size_t>(top)] < 0;
    std::vector<std::int64_t> magnitude(limbs_);
    std::int64_t borrow = 0;
    for (std::int64_t& l : magnitude) {
      std::int64_t v = (negative ? -l : l) - borrow;
      borrow = v < 0 ? 1 : 0;
      l = v + borrow * kBase;
    }
    while (magnitude[static_cast<std::size_t>(top)] == 0) --top;
    int low = std::max(top - 5, -128 + kOffset);
    if (low > top) return "0";
    while (low < top && magnitude[static_cast<std::size_t>(low)] == 0) ++low;
    if (magnitude[static_cast<std::size_t>(low)] == 0) return "0";
    if (low - kOffset > 127) {
      *overflow = true;
      return "";
    }
    std::uint8_t raw[28] = {};
    raw[0] = static_cast<std::uint8_t>(top - low + 1);
    raw[1] = negative ? 1 : 0;
    raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(low - kOffset));
    for (int k = low; k <= top; ++k) {
      const auto word = static_cast<std::uint32_t>(magnitude[static_cast<std::size_t>(k)]);
      std::memcpy(raw + 4 + 4 * (k - low), &word, 4);
    }
    return Text(Decimal(raw));
  }
  static std::string Text(const Decimal& d) {
    qor::basic_string<char> text;
    d.ToString(0, 254, text);
    return std::string(text.data(), text.size());
  }

 private:
  static constexpr int kOffset = 300;
  static constexpr int kPositions = 620;
  // word (below 10^8) times count at position p.
  void AddProduct(std::uint64_t word, std::uint64_t count, int p, int sign) {
    // count in base 10^8: every piece's product stays below 10^16.
    for (int k = 0; count != 0; ++k, count /= kBase) {
      const std::uint64_t product = word * (count % kBase);
      limbs_[static_cast<std::size_t>(p + k + kOffset)] += sign * static_cast<std::int64_t>(product % kBase);
      limbs_[static_cast<std::size_t>(p + k + 1 + kOffset)] += sign * static_cast<std::int64_t>(product / kBase);
    }
    Carry();
  }
  void Carry() {
    for (std::size_t k = 0; k + 1 < limbs_.size(); ++k) {
      const std::int64_t carry = limbs_[k] / kBase;
      limbs_[k] -= carry * kBase;
      limbs_[k + 1] += carry;
    }
  }
  std::vector<std::int64_t> limbs_;
};

std::string Outcome(const ExactDecimalSum& sum) {
  std::string text;
  const tv_test::CaughtError caught = tv_test::Catch([&] { text = Model::Text(sum.Result()); });
  if (caught.raised) {
    EXPECT_EQ(static_cast<std::uint32_t>(caught.code), 0x80100002u);
    return "overflow";
  }
  return text;
}

void ExpectSame(const ExactDecimalSum& sum, const Model& model, const std::string& what) {
  bool overflow = false;
  const std::string expected = model.Result(&overflow);
  EXPECT_EQ(Outcome(sum), overflow ? "overflow" : expected) << what;
}

// A Decimal of count words (each below 10^8, the lowest and highest not
// zero) at exponent, with a sign.
Decimal Make(std::mt19937_64& random, int count, int exponent, bool negative) {
  std::uint8_t raw[28] = {};
  raw[0] = static_cast<std::uint8_t>(count);
  raw[1] = negative ? 1 : 0;
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(exponent));
  for (int i = 0; i < count; ++i) {
    std::uint32_t word = static_cast<std::uint32_t>(random() % kBase);
    if ((i == 0 || i == count - 1) && word == 0) word = 1;
    std::memcpy(raw + 4 + 4 * i, &word, 4);
  }
  return Decimal(raw);
}

// Values of a shape: 0 cents of up to 16 digits (one scale), 1 a few scales
// (words -2 to 2), 2 mixed magnitudes (exponents -20 to 20, up to six
// words), 3 at the exponent's edges (-128 and near 127).
std::vector<Decimal> Values(int shape, std::size_t n, std::mt19937_64& random) {
  std::vector<Decimal> values;
  for (std::size_t i = 0; i < n; ++i) {
    const bool negative = (random() & 1) != 0;
    switch (shape) {
      case 0: values.push_back(Make(random, 1 + static_cast<int>(random() % 2), -1, negative)); break;
      case 1: values.push_back(Make(random, 1 + static_cast<int>(random() % 2), static_cast<int>(random() % 5) - 2, negative)); break;
      case 2: values.push_back(Make(random, 1 + static_cast<int>(random() % 6), static_cast<int>(random() % 41) - 20, negative)); break;
      default: {
        const int count = 1 + static_cast<int>(random() % 6);
        values.push_back(Make(random, count, (random() & 2) != 0 ? -128 : 127 - count + 1 - static_cast<int>(random() % 2), negative));
        break;
      }
    }
  }
  return values;
}

// Every shape, sums and squares: one sum, then pieces merged in a random
// order (each piece a copy or a move), with weighted adds among them.
TEST(ExactDecimalForms, EveryShapeAndSplitGivesTheModelsTotal) {
  std::mt19937_64 random(20270202);
  for (int trial = 0; trial < 160; ++trial) {
    const int shape = trial % 4;
    const bool squares = (trial / 4) % 2 == 1;
    const std::size_t n = 1 + random() % 200;
    const std::vector<Decimal> values = Values(shape, n, random);
    std::vector<std::int64_t> counts(n);
    for (std::int64_t& c : counts) c = random() % 4 == 0 ? static_cast<std::int64_t>(random() >> (1 + random() % 63)) - (1LL << 40) : 1;
    Model model;
    const auto add = [&](ExactDecimalSum& sum, std::size_t i) {
      if (squares) {
        const auto count = static_cast<std::uint64_t>(counts[i] < 0 ? -counts[i] : counts[i]);
        count == 1 ? sum.AddSquare(values[i]) : sum.AddSquareTimes(values[i], count);
      } else {
        counts[i] == 1 ? sum.Add(values[i]) : sum.AddTimes(values[i], counts[i]);
      }
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (squares) {
        model.AddSquareTimes(values[i], static_cast<std::uint64_t>(counts[i] < 0 ? -counts[i] : counts[i]));
      } else {
        model.AddTimes(values[i], counts[i]);
      }
    }
    const std::string what = "trial " + std::to_string(trial);
    ExactDecimalSum whole;
    for (std::size_t i = 0; i < n; ++i) add(whole, i);
    ExpectSame(whole, model, what + ", whole");
    const std::vector<std::size_t> cuts = exact_sum_splits::Cuts(n, 5, random);
    std::vector<ExactDecimalSum> pieces(cuts.size() - 1);
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      for (std::size_t i = cuts[c]; i < cuts[c + 1]; ++i) add(pieces[c], i);
    }
    const ExactDecimalSum merged = exact_sum_splits::MergedInRandomOrder(pieces, random);
    ExpectSame(merged, model, what + ", merged");
  }
}

// A compact count that leaves its 128 bits moves to limbs in mid-stream; a
// copy taken before goes on compact; both merge with sums of either form,
// in both orders, and with a count of a finest word.
TEST(ExactDecimalForms, ChangesOfFormAndMergesAcrossThem) {
  std::mt19937_64 random(9);
  const std::vector<Decimal> cents = Values(0, 300, random);
  ExactDecimalSum compact;
  Model compact_model;
  for (const Decimal& v : cents) {
    compact.Add(v);
    compact_model.AddTimes(v, 1);
  }
  ExactDecimalSum wide = compact;
  Model wide_model = compact_model;
  // 10^60 and 10^-40 beside cents: 100 digits, beyond the count.
  for (const char* text : {"1e60", "-3e-40", "7.5"}) {
    wide.Add(Decimal::FromString(text));
    wide_model.AddTimes(Decimal::FromString(text), 1);
  }
  ExactDecimalSum counted;
  Model counted_model;
  counted.AddCount(-(static_cast<__int128>(1) << 100), -3);
  counted_model.AddCount(-(static_cast<__int128>(1) << 100), -3);
  for (const Decimal& v : cents) {
    compact.Add(v);
    wide.Add(v);
    compact_model.AddTimes(v, 1);
    wide_model.AddTimes(v, 1);
  }
  ExpectSame(compact, compact_model, "compact");
  ExpectSame(wide, wide_model, "limbs");
  const ExactDecimalSum* sums[] = {&compact, &wide, &counted};
  const Model* models[] = {&compact_model, &wide_model, &counted_model};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      ExactDecimalSum merged = *sums[a];
      merged.Merge(*sums[b]);
      Model both = *models[a];
      both.Merge(*models[b]);
      ExpectSame(merged, both, "merge " + std::to_string(a) + " with " + std::to_string(b));
    }
  }
  // The limbs' values cancelled again: the cents' total, as compact's.
  for (const char* text : {"-1e60", "3e-40", "-7.5"}) wide.Add(Decimal::FromString(text));
  ExpectSame(wide, compact_model, "limbs cancelled");
}

// The exponent's edges: the cut of values beyond six words and below
// position -128, and overflow exactly when the lowest kept word passes 127,
// on the count and on the limbs.
TEST(ExactDecimalForms, ExponentEdges) {
  std::mt19937_64 random(13);
  const Decimal top_word = Make(random, 1, 127, false);
  const Decimal top_six = Make(random, 6, 122, false);
  const Decimal lowest = Make(random, 1, -128, false);
  const struct {
    std::string name;
    std::vector<std::pair<Decimal, std::int64_t>> terms;  // value, count
    bool squares;
  } cases[] = {
      {"a word at 127 twice", {{top_word, 2}}, false},
      {"six words up to 127, twice: the seventh word overflows", {{top_six, 2}}, false},
      {"six words up to 127 and back", {{top_six, 2}, {top_six, -1}}, false},
      {"a word at -128 and a unit: the low word is cut", {{lowest, 3}, {Decimal::FromString("1e40"), 1}}, false},
      {"squares below position -128", {{lowest, 1}}, true},
      {"squares at the cut", {{Make(random, 3, -64, true), 5}}, true},
      {"squares of the largest words", {{Make(random, 6, 58, false), 3}}, true},
      {"squares beyond 127", {{Make(random, 2, 64, false), 1}}, true},
      {"the least count", {{Decimal::FromString("0.01"), INT64_MIN}}, false},
      {"the largest count", {{Decimal::FromString("-99999999.99999999"), INT64_MAX}, {Decimal::FromString("1"), INT64_MAX}}, false},
  };
  for (const auto& c : cases) {
    Model model;
    ExactDecimalSum sum;
    ExactDecimalSum merged;
    for (const auto& [v, count] : c.terms) {
      ExactDecimalSum one;
      if (c.squares) {
        model.AddSquareTimes(v, static_cast<std::uint64_t>(count));
        sum.AddSquareTimes(v, static_cast<std::uint64_t>(count));
        one.AddSquareTimes(v, static_cast<std::uint64_t>(count));
      } else {
        model.AddTimes(v, count);
        sum.AddTimes(v, count);
        one.AddTimes(v, count);
      }
      merged.Merge(one);
    }
    ExpectSame(sum, model, c.name);
    ExpectSame(merged, model, c.name + ", merged");
  }
}

// Grouped sums of (v + 1)e(v % 41 - 20), each value twice, every 1,000th
// at e(v % 41 + 40) instead (totals beyond the count's 57 digits: limbs in
// some groups, not in others), merged into one in a random order, against
// the sum of all in one and the model.
TEST(ExactDecimalForms, GroupedValuesOfFortyOneScales) {
  std::mt19937_64 random(23);
  for (const std::size_t groups : {std::size_t{1}, std::size_t{7}, std::size_t{997}}) {
    std::vector<ExactDecimalSum> sums(groups);
    ExactDecimalSum all;
    Model model;
    for (int round = 0; round < 2; ++round) {
      for (std::int64_t v = 0; v < 60000; ++v) {
        const std::string text = std::to_string(v + 1) + "e" + std::to_string(v % 41 + (v % 1000 == 999 ? 40 : -20));
        const Decimal d = Decimal::FromString(text.c_str());
        sums[static_cast<std::size_t>(v) % groups].Add(d);
        all.Add(d);
        if (round == 0) model.AddTimes(d, 2);
      }
    }
    ExpectSame(all, model, "in one, " + std::to_string(groups) + " groups");
    ExpectSame(exact_sum_splits::MergedInRandomOrder(sums, random), model, "merged, " + std::to_string(groups) + " groups");
  }
}

// A compact sum allocates nothing; limbs come from the calling thread's heap
// and go back there.
TEST(ExactDecimalForms, AllocatesOnTheThreadsHeapOnlyForLimbs) {
  EXPECT_LE(sizeof(ExactDecimalSum), 32u);
  void* heap = qor::heap::Create(0, 0, 0);
  {
    const qor::heap::SetThisThreadHeap installed(heap);
    std::mt19937_64 random(17);
    ExactDecimalSum sum;
    for (const Decimal& v : Values(0, 1000, random)) sum.Add(v);
    ExactDecimalSum copy = sum;
    copy.Merge(sum);
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
    {
      ExactDecimalSum wide = copy;
      wide.Add(Decimal::FromString("1e300"));
      EXPECT_GT(qor::heap::AllocatedBytes(heap), 0u);
      ExactDecimalSum copy_of_wide = wide;
      copy_of_wide.Merge(wide);
    }
    EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
  }
  qor::heap::Destroy(heap);
}

}  // namespace
