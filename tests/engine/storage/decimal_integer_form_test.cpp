// The integer form of a Decimal dictionary: its scale and largest
// magnitude, its values by key, kept with the dictionary until a key is
// added or the dictionary cleared, and totals back to Decimals in the
// normal form the text of the total parses to.
#include "engine/storage/decimal_integer_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/memory_stream.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"
#include "tests/doubles/far_key_tables.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::Decimal;
using qor::zo::MemoryStream;

Decimal D(const std::string& text) { return Decimal::FromString(text.c_str()); }

// Each new value gets the next key, and a value already present adds none, so tests look keys up
// with Find where the order does not matter.
std::shared_ptr<Dictionary> DictionaryOf(const std::vector<std::string>& values) {
  auto dictionary = std::make_shared<Dictionary>(type_code::kDecimal, nullptr);
  for (const std::string& v : values) dictionary->Set(D(v));
  return dictionary;
}

// The scale is the largest number of fraction digits among the values, and largest is the greatest
// magnitude once all are multiplied by 10^scale. For 12.5, -0.25 and 3 the scale is 2 and the
// integers are 1250, -25 and 300, so largest is 1250. No form exists when more than 18 fraction
// digits are needed or a scaled value leaves the int64 range.
TEST(DecimalIntegerForm, ScaleAndLargestOfTheValues) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    bool exists;
    int scale;
    std::uint64_t largest;
  };
  // At the edge, 92233720368547758.07 times 100 is exactly INT64_MAX, so one cent more has no
  // form. An empty dictionary does have one, with scale 0 and largest 0.
  const Case cases[] = {
      {"empty", {}, true, 0, 0},
      {"integers", {"7", "-12", "0"}, true, 0, 12},
      {"cents and tenths", {"12.5", "-0.25", "3"}, true, 2, 1250},
      {"a value of a high word", {"100000000000", "0.5"}, true, 1, 1000000000000},
      {"18 fraction digits", {"0.000000000000000001", "-1"}, true, 18, 1000000000000000000},
      {"19 fraction digits", {"0.0000000000000000001"}, false, 0, 0},
      {"the int64 edge at two decimals", {"92233720368547758.07", "-92233720368547758.07"}, true, 2, INT64_MAX},
      {"one cent beyond it", {"92233720368547758.08"}, false, 0, 0},
      {"exponents far apart", {"1e40", "1e-40"}, false, 0, 0},
      {"48 digits", {"123456789012345678901234567890123456789012345678"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = IntegerFormOf(*DictionaryOf(c.values));
    // Values that cannot be scaled still give an object, with exists false. A null pointer is kept
    // for dictionaries of another type, as the last check shows.
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->exists, c.exists);
    if (!c.exists) continue;
    EXPECT_EQ(form->scale, c.scale);
    EXPECT_EQ(form->largest, c.largest);
  }
  EXPECT_EQ(IntegerFormOf(Dictionary(type_code::kInt64, nullptr)), nullptr);
}

TEST(DecimalIntegerForm, ValuesByKeyAndTheTotalBack) {
  const auto dictionary = DictionaryOf({"-1.05", "3", "0.7"});
  const auto form = IntegerFormOf(*dictionary);
  ASSERT_TRUE(form->exists);
  // Every value is held at the common scale of 2, so the whole number 3 is stored as 300.
  EXPECT_EQ(form->values[dictionary->Find(D("-1.05"))], -105);
  EXPECT_EQ(form->values[dictionary->Find(D("3"))], 300);
  EXPECT_EQ(form->values[dictionary->Find(D("0.7"))], 70);
  // A total may be far wider than int64: the last one is INT64_MAX times 1000, which at scale 2
  // reads 92233720368547758070.
  const std::pair<__int128, const char*> totals[] = {
      {0, "0"}, {-105, "-1.05"}, {5, "0.05"}, {static_cast<__int128>(INT64_MAX) * 1000, "92233720368547758070"}};
  for (const auto& [total, text] : totals) EXPECT_TRUE(FromIntegerForm(total, 2) == D(text)) << text;
  EXPECT_TRUE(FromIntegerForm(-7, 18) == D("-0.000000000000000007"));
  EXPECT_TRUE(FromIntegerForm(static_cast<__int128>(INT64_MAX) * INT64_MAX, 18) ==
              D("85070591730234615847.396907784232501249"));
}

TEST(DecimalIntegerForm, KeptWithTheDictionaryUntilItChanges) {
  const auto dictionary = DictionaryOf({"1.5", "2"});
  const auto first = IntegerFormOf(*dictionary);
  // The same pointer, not just an equal form, shows that the second call did not build it again.
  EXPECT_EQ(IntegerFormOf(*dictionary), first) << "made once";
  dictionary->Set(D("2"));  // present: no new key
  EXPECT_EQ(IntegerFormOf(*dictionary), first);
  dictionary->Set(D("0.125"));
  const auto second = IntegerFormOf(*dictionary);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->scale, 3);
  EXPECT_EQ(second->values[dictionary->Find(D("0.125"))], 125);
  // 30 fraction digits are past the limit of 18, so the whole dictionary loses its form, not just
  // this value.
  dictionary->Set(D("1e-30"));
  EXPECT_FALSE(IntegerFormOf(*dictionary)->exists);
  EXPECT_EQ(IntegerFormOf(*dictionary), IntegerFormOf(*dictionary)) << "no form, kept as well";
  dictionary->Clear();
  dictionary->Set(D("4.25"));
  const auto cleared = IntegerFormOf(*dictionary);
  ASSERT_TRUE(cleared->exists);
  // The scale falls back to 2, so neither 0.125 nor 1e-30 has left a trace after Clear.
  EXPECT_EQ(cleared->scale, 2);
  EXPECT_EQ(cleared->values[dictionary->Find(D("4.25"))], 425);
}

// Forms made over many pieces of keys (the widest scale and the value that
// has no form in the last piece) and over a dictionary with key gaps, whose
// gaps read 0.
TEST(DecimalIntegerForm, FormsOverManyKeysAndOverKeyGaps) {
  constexpr int kValues = 200000;  // several pieces of keys
  Dictionary dense(type_code::kDecimal, nullptr);
  // Key i holds (i - 100000) / 100, so the values run from -1000.00 to 999.99. The check on the
  // returned key matters because the loops below index values by i.
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(dense.Set(Decimal(i - kValues / 2) / Decimal(100)), std::uint64_t(i));
  // Takes key 200000 and widens the scale from 2 to 4 for all earlier keys. The first value,
  // -1000.00, then becomes -10000000, which is where largest comes from.
  dense.Set(D("0.0001"));
  const auto wide = IntegerFormOf(dense);
  ASSERT_TRUE(wide->exists);
  EXPECT_EQ(wide->scale, 4);
  EXPECT_EQ(wide->largest, std::uint64_t{kValues / 2} * 100);
  for (int i = 0; i < kValues; i += 997) ASSERT_EQ(wide->values[i], std::int64_t{i - kValues / 2} * 100) << i;
  EXPECT_EQ(wide->values[kValues], 1);
  dense.Set(D("1e-30"));
  EXPECT_FALSE(IntegerFormOf(dense)->exists);

  Dictionary full(type_code::kDecimal, nullptr);
  BaseDynamicBitmap in_use(kValues);
  for (int i = 0; i < kValues; ++i) {
    full.Set(Decimal(i) / Decimal(4));
    // Keeps every third key: 1, 4, 7 and so on.
    if (i % 3 == 1) in_use.set(static_cast<std::uint64_t>(i));
  }
  auto stream = std::make_shared<MemoryStream>();
  // 199999 leaves remainder 1 when divided by 3, so the bound passed here is itself a key in use.
  full.PersistentSave(stream, in_use, kValues - 1);  // the largest key kept
  const Dictionary gapped(Dictionary::Base::PersistentLoad{}(type_code::kDecimal, stream.get()));
  // Makes sure that the loaded dictionary really has gaps; without them the zero check below would
  // test nothing.
  ASSERT_LT(gapped.Size(), gapped.KeyBound());
  const auto form = IntegerFormOf(gapped);
  ASSERT_TRUE(form->exists);
  EXPECT_EQ(form->scale, 2);
  ASSERT_EQ(form->bound, gapped.KeyBound());
  for (std::uint64_t k = 0; k < form->bound; ++k) {
    // A quarter is 25 at scale 2: key 7 holds 1.75 and reads 175, while keys 6 and 8 are gaps and
    // read 0.
    ASSERT_EQ(form->values[k], k % 3 == 1 ? static_cast<std::int64_t>(k) * 25 : 0) << k;
  }
}

// The Decimal the text of total / 10^scale parses to.
Decimal ByText(__int128 total, int scale) {
  const bool negative = total < 0;
  // Converted to unsigned before negating, because the lowest __int128 has no positive counterpart
  // and negating it as signed would overflow.
  auto magnitude = negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  std::string text;
  // The digits are collected lowest first and reversed at the end. The body runs at least once, so
  // a total of 0 still yields the digit 0.
  do {
    text.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  while (text.size() <= static_cast<std::size_t>(scale)) text.push_back('0');
  if (scale > 0) text.insert(static_cast<std::size_t>(scale), 1, '.');
  if (negative) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return Decimal::Parse(text.c_str());
}

TEST(DecimalIntegerForm, TotalsBackAreTheNormalFormOfTheirText) {
  // All 128 bits set and shifted right by one gives 2^127 - 1; the list also takes -kMax - 1, the
  // lowest value of the type.
  const __int128 kMax = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  std::vector<__int128> totals = {0, 1, -1, 99999999, 100000000, -100000000, 10000000000000000, kMax, -kMax, -kMax - 1,
                                  static_cast<__int128>(INT64_MAX) * INT64_MAX, static_cast<__int128>(UINT64_MAX),
                                  static_cast<__int128>(UINT64_MAX) + 1};
  // A fixed seed, so a failing total comes up again on the next run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const int bits = static_cast<int>(random() % 127) + 1;
    // Shifting by 128 - bits leaves at most 127 bits, so the cast to signed cannot turn negative;
    // the sign is chosen below by the parity of i.
    auto value = static_cast<__int128>((static_cast<unsigned __int128>(random()) << 64 | random()) >> (128 - bits));
    // Some with trailing zero words, which the normal form drops.
    if (i % 4 == 0) value = value / 100000000 * 100000000;
    totals.push_back(i % 2 == 0 ? value : -value);
  }
  for (const __int128 total : totals) {
    for (int scale = 0; scale <= 18; ++scale) {
      const Decimal fast = FromIntegerForm(total, scale);
      const Decimal text = ByText(total, scale);
      // Compares the stored bytes rather than using ==, so two representations of one number would
      // fail here.
      ASSERT_EQ(std::memcmp(fast.Bytes(), text.Bytes(), sizeof(Decimal)), 0)
          << static_cast<double>(total) << " at scale " << scale;
    }
  }
}

// A form by key is made only while the keys are dense; past the rule, and
// for keys far apart, none is made (it would take memory by the largest
// key), and the values stay right under their keys.
TEST(DecimalIntegerForm, MadeOnlyWhileKeysAreDense) {
  for (const tv_test::far_keys::KeyLayout& layout : tv_test::far_keys::DenseRuleLayouts()) {
    SCOPED_TRACE(layout.name);
    const Dictionary dictionary = tv_test::far_keys::DictionaryWithKeys<Decimal>(layout.keys);
    // Relies on each layout listing its largest key last.
    ASSERT_EQ(dictionary.KeyBound(), layout.keys.back() + 1);
    const auto form = IntegerFormOf(dictionary);
    ASSERT_NE(form, nullptr);
    // Keys too far apart are reported like values that cannot be scaled: an object with exists
    // false, not a null pointer.
    ASSERT_EQ(form->exists, layout.dense);
    if (layout.dense) {
      ASSERT_EQ(form->bound, dictionary.KeyBound());
      for (std::size_t e = 0; e < layout.keys.size(); ++e) {
        const Decimal value = tv_test::far_keys::EntryValue<Decimal>(e);
        EXPECT_EQ(FromIntegerForm(form->values[layout.keys[e]], form->scale), value) << e;
      }
    }
  }
}

}  // namespace
