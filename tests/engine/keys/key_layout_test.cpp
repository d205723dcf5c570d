// Key layouts, key-map kinds and the key hash.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exec/context.h"
#include "engine/keys/agg_hasher.h"
#include "engine/keys/key_layout.h"
#include "engine/keys/scan_from_column.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

namespace keys = qor::zo::engine::keys;
using qor::zo::engine::Context;
// All bits set marks a key without a null bit, a position no real layout can reach.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Fields are laid out first, in key order, and the null bits of the nullable keys follow after the
// last field. For 1000, 70000 and 40 the widths 10, 17 and 6 end at bit 33, so the null bits are
// 33 and 34 and the total is 35.
TEST(KeyLayout, WidthsOffsetsAndNullBits) {
  struct Case {
    std::vector<std::uint64_t> keys;
    std::vector<bool> nullable;
    std::vector<std::uint64_t> widths, offsets, nulls;
    std::uint64_t bits;
  };
  // A width must hold the ids 0 to n - 1, so 2^32 keys need 32 bits, and 256 keys need 8 where 257
  // need 9. Counts of 0 and 1 still get one bit.
  const std::uint64_t k32 = std::uint64_t{1} << 32;
  const std::uint64_t k60 = std::uint64_t{1} << 60;
  // A field never straddles two words. Widths 30, 30 and 10 put the third field at 64 rather than
  // 60, and the gap counts towards the total. Two 32-bit fields also split, although together they
  // would just fill a word, while a single 64-bit field may fill word 0.
  const Case cases[] = {
      {{}, {}, {}, {}, {}, 0},
      {{1000, 70000, 40}, {true, false, true}, {10, 17, 6}, {0, 10, 27}, {33, kNone, 34}, 35},
      {{300}, {false}, {9}, {0}, {kNone}, 9},
      {{k32, k32}, {false, false}, {32, 32}, {0, 64}, {kNone, kNone}, 96},
      {{1u << 30, 1u << 30, 1024}, {true, true, true}, {30, 30, 10}, {0, 30, 64}, {74, 75, 76}, 77},
      {{k60, k60, k60, k60, k60, k60}, {false, false, false, false, false, false},
       {60, 60, 60, 60, 60, 60}, {0, 64, 128, 192, 256, 320}, {kNone, kNone, kNone, kNone, kNone, kNone}, 380},
      {{0, 1, 2, 5, 256, 257}, {false, false, false, false, false, false},
       {1, 1, 1, 3, 8, 9}, {0, 1, 2, 3, 6, 14}, {kNone, kNone, kNone, kNone, kNone, kNone}, 23},
      {{~std::uint64_t{0}, 2}, {false, false}, {64, 1}, {0, 64}, {kNone, kNone}, 65},
  };
  for (const Case& c : cases) {
    keys::Layout w, o, n;
    const std::uint64_t bits = keys::GetCompressParams(
        c.keys.size(), w, o, n, [&](std::size_t i) { return keys::BitWidthOfKeys(c.keys[i]); },
        [&](std::size_t i) { return c.nullable[i]; });
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(std::vector<std::uint64_t>(w.begin(), w.end()), c.widths);
    EXPECT_EQ(std::vector<std::uint64_t>(o.begin(), o.end()), c.offsets);
    EXPECT_EQ(std::vector<std::uint64_t>(n.begin(), n.end()), c.nulls);
  }
}

// Up to the boundary (20 bits by default) the kind is 0. Above it the kind is the number of 64-bit
// words, so 65 bits give 2 and 320 give 5, and anything wider gives 6.
TEST(GroupingType, BoundaryAndFloor) {
  tv_test::StubSystemProperty settings;
  // The settings object is declared first so that it outlives the installation, which holds a
  // pointer to it.
  tv_test::StubSystemProperty::Installed installed(&settings);
  Context context;
  struct Case {
    const char* boundary;  // null: absent
    const char* floor;
    std::uint64_t bits;
    int kind;
  };
  // The floor can only raise the kind: "2" with 200 bits still gives 4. A floor of "9" is capped
  // at 6 and "-1" has no effect. "256" acts as 0 and "258" as 2, which matches keeping the low
  // eight bits.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},    {nullptr, nullptr, 20, 0},  {nullptr, nullptr, 21, 1},
      {nullptr, nullptr, 35, 1},   {nullptr, nullptr, 64, 1},  {nullptr, nullptr, 65, 2},
      {nullptr, nullptr, 320, 5},  {nullptr, nullptr, 321, 6}, {nullptr, nullptr, 5000, 6},
      {"30", nullptr, 30, 0},      {"0", nullptr, 21, 1},      {"64", nullptr, 20, 0},
      {"x", nullptr, 21, 1},       {nullptr, "3", 10, 3},      {nullptr, "9", 10, 6},
      {nullptr, "-1", 10, 0},      {nullptr, "256", 10, 0},    {nullptr, "2", 200, 4},
      {nullptr, "258", 10, 2},
  };
  for (const Case& c : cases) {
    // Settings left from the previous case would otherwise pass for present ones where a null
    // means absent.
    settings.values.clear();
    if (c.boundary) settings.values["In-MemoryAggKeyBitsBoundary"] = c.boundary;
    if (c.floor) settings.values["In-MemoryIntendAggMap"] = c.floor;
    EXPECT_EQ(keys::GetGroupingType(context, c.bits, "Expression"), c.kind)
        << (c.boundary ? c.boundary : "-") << " " << (c.floor ? c.floor : "-") << " " << c.bits;
  }
}

TEST(AggHasher, MurmurOverWords) {
  const keys::AggHasher hash;
  // Equal words hash alike in every key form; word count takes part.
  EXPECT_EQ(hash(std::uint64_t{5}), hash(keys::MassiveKey{5}));
  EXPECT_EQ(hash(keys::Fixed128Key{1, 2}), hash(keys::MassiveKey{1, 2}));
  // An empty key and a key of one zero word differ only in length, which enters the hash through
  // its starting value.
  EXPECT_NE(hash(keys::MassiveKey{}), hash(keys::MassiveKey{0}));
  EXPECT_NE(hash(std::uint64_t{0}), hash(keys::Fixed128Key{0, 0}));
  // MurmurHash64A of the 8 zero bytes with seed 0x7FFFFFFF, worked by hand
  // from the algorithm's definition.
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
  std::uint64_t h = 0x7FFFFFFFull ^ (8 * m);
  h *= m;  // the zero word mixes to 0
  // Eight bytes leave no tail to mix, so the final shift, multiply and shift follow directly.
  h ^= h >> 47;
  h *= m;
  h ^= h >> 47;
  EXPECT_EQ(hash(std::uint64_t{0}), h);
}

// A column double whose block read serves fixed node ids and null flags.
struct FakeColumn {
  std::vector<std::uint64_t> ids;
  std::vector<bool> nulls;
  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                            qor::zo::engine::ScanType, W* out,
                                                            std::uint64_t* null_words) const {
    for (std::uint64_t i = 0; i < count; ++i) {
      // The null-row marker has to be tested first, since it is not a valid index into the null
      // flags.
      const bool null = rows[i] == ~std::uint64_t{0} || nulls[rows[i]];
      out[i] = null ? 0 : static_cast<W>(ids[rows[i]]);
      // Bits are only added, never cleared, so the caller must pass in zeroed null words.
      if (null && null_words) null_words[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return {out, null_words};
  }
};

TEST(ScanFromColumn, PacksFieldsAndNullBitsInAnyOrder) {
  // The layout of widths 10, 17, 6 with null bits 33, -, 34.
  const FakeColumn a{{5, 0, 9}, {false, true, false}}, b{{3, 3, 0}, {false, false, false}},
      c{{7, 0, 1}, {false, false, true}};
  // The last entry is the null-row marker, which sets the null bit of each nullable column read
  // for it.
  const std::uint64_t rows[] = {0, 1, 2, ~std::uint64_t{0}};
  auto pack = [&](std::vector<int> order) {
    // The keys start at zero because each column adds only its own bits, which is also why the
    // column order does not matter.
    std::vector<std::uint64_t> keys(4, 0);
    for (int column : order) {
      std::uint64_t scratch[64] = {};
      // Declared inside the loop so that one column's null flags cannot leak into the next. One
      // word is enough for up to 64 rows.
      std::uint64_t null_word = 0;
      if (column == 0) keys::ScanFromColumn::Call(0, 33, a, rows, 4, qor::zo::engine::kRandom, scratch, &null_word, keys.data());
      // This column has no null bit to record a null row with, so only the three real rows are
      // read and the fourth key keeps zeros in this field.
      if (column == 1) keys::ScanFromColumn::Call(10, keys::kNoNullBit, b, rows + 0, 3, qor::zo::engine::kRandom, scratch, &null_word, keys.data());
      if (column == 2) keys::ScanFromColumn::Call(27, 34, c, rows, 4, qor::zo::engine::kRandom, scratch, &null_word, keys.data());
    }
    return keys;
  };
  const std::vector<std::uint64_t> expected = {
      939527173u,                                     // 5 + 3 * 2^10 + 7 * 2^27
      (std::uint64_t{1} << 33) + 3 * 1024,            // first argument null, node ids 3 and 0
      9 + (std::uint64_t{1} << 34),                   // third argument null
      (std::uint64_t{1} << 33) | (std::uint64_t{1} << 34),  // a null row
  };
  EXPECT_EQ(pack({0, 1, 2}), expected);
  EXPECT_EQ(pack({2, 0, 1}), expected);
  // The arguments are the key, the bit offset and the width, the same values that were used for
  // packing.
  EXPECT_EQ(keys::KeyField(expected[0], 10, 17), 3u);
  EXPECT_EQ(keys::KeyField(expected[0], 27, 6), 7u);
  EXPECT_TRUE(keys::KeyBit(expected[1], 33));
  // The two-word form: a 64-bit first field fills word 0.
  keys::Fixed128Key wide[1] = {};
  // A value that needs all 64 bits would expose a mask or shift that fails at full word width.
  const FakeColumn big{{~std::uint64_t{0} - 1}, {false}};
  std::uint64_t scratch[64] = {}, null_word = 0;
  keys::ScanFromColumn::Call(0, keys::kNoNullBit, big, rows, 1, qor::zo::engine::kRandom, scratch, &null_word, wide);
  // Offset 64 is bit 0 of word 1, and null bit 65 is bit 1 of that word. Row 0 is not null, so the
  // word is exactly 5; a stray null bit would make it 7.
  keys::ScanFromColumn::Call(64, 65, a, rows, 1, qor::zo::engine::kRandom, scratch, &null_word, wide);
  EXPECT_EQ(wide[0][0], ~std::uint64_t{0} - 1);
  EXPECT_EQ(wide[0][1], 5u);
}

}  // namespace
