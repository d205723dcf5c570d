// The float form of a double dictionary: it exists exactly where every
// value widens back from its float to the same 64 bits, holds those floats
// by key, and is kept with the dictionary until a key is added or the
// dictionary cleared.
#include "engine/storage/double_float_form.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/agg/double_sum_form.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/memory_stream.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"
#include "tests/doubles/far_key_tables.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::BaseDynamicBitmap;
using qor::zo::MemoryStream;
using qor::zo::PagedArray;

double Bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

std::shared_ptr<Dictionary> DictionaryOf(const std::vector<double>& values) {
  auto dictionary = std::make_shared<Dictionary>(type_code::kDouble, nullptr);
  for (const double v : values) dictionary->Set(double{v});
  return dictionary;
}

// Each stored value's float widens back to its own bits.
void ExpectSameBits(const Dictionary& dictionary, const DoubleFloatForm& form) {
  const PagedArray<double>& values = dictionary.GetPagedArray<double>();
  for (std::uint64_t key = 0; key < form.bound; ++key) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(form.values[key])),
              std::bit_cast<std::uint64_t>(*values.At(key)))
        << key;
  }
}

TEST(DoubleFloatForm, ExistsWhereEveryValueIsAFloatBitForBit) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double float_min = std::numeric_limits<float>::min();           // 2^-126
  const double float_subnormal = std::numeric_limits<float>::denorm_min();  // 2^-149
  struct Case {
    const char* name;
    std::vector<double> values;
    bool exists;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"small integers and binary fractions", {0.0, 1.0, -3.5, 0.15625, 16777216.0}, true},
      {"2^24 + 1 needs 25 bits", {1.0, 16777217.0}, false},
      {"a decimal fraction", {0.5, 0.1}, false},
      {"the float range's ends", {std::numeric_limits<float>::max(), -float_min, float_subnormal}, true},
      {"past the float range", {1.0, 1e39}, false},
      {"below the float range, not zero", {1.0, 1e-50}, false},
      {"a float subnormal", {3 * float_subnormal, -1024 * float_subnormal}, true},
      {"between float subnormals", {1.5 * float_subnormal}, false},
      {"a double subnormal", {1.0, std::numeric_limits<double>::denorm_min()}, false},
      {"negative zero", {-0.0, 2.0}, true},
      {"the infinities", {kInf, -kInf, 1.0}, true},
      {"a quiet NaN a float holds", {Bits(0x7ff8000000000000ull), 1.0}, true},
      {"a NaN with a payload a float holds", {Bits(0xfff8000020000000ull)}, true},
      {"a NaN whose low payload bits a float drops", {1.0, Bits(0x7ff8000000000001ull)}, false},
      {"a signaling NaN (a float quiets it)", {Bits(0x7ff4000000000000ull)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dictionary = DictionaryOf(c.values);
    const auto form = FloatFormOf(*dictionary);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->exists, c.exists);
    if (!c.exists) continue;
    ASSERT_EQ(form->bound, dictionary->KeyBound());
    ExpectSameBits(*dictionary, *form);
    std::shared_ptr<const DoubleFloatForm> kept;
    EXPECT_EQ(FloatsOf(*dictionary, &kept), form->values.get());
  }
  std::shared_ptr<const DoubleFloatForm> kept;
  EXPECT_EQ(FloatsOf(*DictionaryOf({0.1}), &kept), nullptr);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(FloatFormOf(Dictionary(type_code::kInt64, nullptr)), nullptr);
  EXPECT_EQ(FloatFormOf(Dictionary(type_code::kDecimal, nullptr)), nullptr);
}

TEST(DoubleFloatForm, KeptWithTheDictionaryUntilItChanges) {
  const auto dictionary = DictionaryOf({1.5, 2.0});
  const auto first = FloatFormOf(*dictionary);
  ASSERT_TRUE(first->exists);
  EXPECT_EQ(FloatFormOf(*dictionary), first) << "made once";
  // The sums' own form of the values is kept beside it.
  const auto sum_form = agg::DoubleSumFormOf(*dictionary);
  ASSERT_TRUE(sum_form->exists);
  EXPECT_EQ(sum_form->low, -1);
  EXPECT_EQ(FloatFormOf(*dictionary), first);
  EXPECT_EQ(agg::DoubleSumFormOf(*dictionary), sum_form);
  dictionary->Set(2.0);  // present: no new key
  EXPECT_EQ(FloatFormOf(*dictionary), first);
  dictionary->Set(0.125);
  const auto second = FloatFormOf(*dictionary);
  ASSERT_NE(second, first);
  ASSERT_TRUE(second->exists);
  EXPECT_EQ(second->values[dictionary->Find(0.125)], 0.125f);
  dictionary->Set(0.1);
  const auto none = FloatFormOf(*dictionary);
  EXPECT_FALSE(none->exists);
  EXPECT_EQ(FloatFormOf(*dictionary), none) << "no form, kept as well";
  dictionary->Clear();
  dictionary->Set(-4.25);
  const auto cleared = FloatFormOf(*dictionary);
  ASSERT_TRUE(cleared->exists);
  EXPECT_EQ(cleared->values[dictionary->Find(-4.25)], -4.25f);
}

// Forms over many pieces of keys (the value that is no float in the last
// piece) and over a dictionary with key gaps, whose gaps read 0.
TEST(DoubleFloatForm, FormsOverManyKeysAndOverKeyGaps) {
  constexpr int kValues = 200000;  // several pieces of keys
  Dictionary dense(type_code::kDouble, nullptr);
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(dense.Set((i - kValues / 2) * 0.25), std::uint64_t(i));
  const auto form = FloatFormOf(dense);
  ASSERT_TRUE(form->exists);
  ExpectSameBits(dense, *form);
  dense.Set(1.0 / 3);
  EXPECT_FALSE(FloatFormOf(dense)->exists);

  Dictionary full(type_code::kDouble, nullptr);
  BaseDynamicBitmap in_use(kValues);
  for (int i = 0; i < kValues; ++i) {
    full.Set(i / 4.0);
    if (i % 3 == 1) in_use.set(static_cast<std::uint64_t>(i));
  }
  auto stream = std::make_shared<MemoryStream>();
  full.PersistentSave(stream, in_use, kValues - 1);  // the largest key kept
  const Dictionary gapped(Dictionary::Base::PersistentLoad{}(type_code::kDouble, stream.get()));
  ASSERT_LT(gapped.Size(), gapped.KeyBound());
  const auto gapped_form = FloatFormOf(gapped);
  ASSERT_TRUE(gapped_form->exists);
  ASSERT_EQ(gapped_form->bound, gapped.KeyBound());
  for (std::uint64_t k = 0; k < gapped_form->bound; ++k) {
    ASSERT_EQ(gapped_form->values[k], k % 3 == 1 ? static_cast<float>(k) / 4 : 0.0f) << k;
  }
}

// A form by key is made only while the keys are dense; past the rule, and
// for keys far apart, none is made (it would take memory by the largest
// key), and the values stay right under their keys.
TEST(DoubleFloatForm, MadeOnlyWhileKeysAreDense) {
  for (const tv_test::far_keys::KeyLayout& layout : tv_test::far_keys::DenseRuleLayouts()) {
    SCOPED_TRACE(layout.name);
    const Dictionary dictionary = tv_test::far_keys::DictionaryWithKeys<double>(layout.keys);
    ASSERT_EQ(dictionary.KeyBound(), layout.keys.back() + 1);
    const auto form = FloatFormOf(dictionary);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->exists, layout.dense);
    if (layout.dense) {
      ASSERT_EQ(form->bound, dictionary.KeyBound());
      for (std::size_t e = 0; e < layout.keys.size(); ++e) {
        EXPECT_EQ(form->values[layout.keys[e]], static_cast<float>(tv_test::far_keys::EntryValue<double>(e))) << e;
      }
    }
  }
}

}  // namespace
