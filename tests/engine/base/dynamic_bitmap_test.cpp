/*
 * Checks BaseDynamicBitmap, a bitmap of 64-bit words in which bit i is bit i % 64 of word i / 64.
 * The rule behind most tests is that the bits of the last word at or beyond the size stay 0 after
 * building, resizing, combining or appending, and that loading refuses a stream that breaks it.
 * Searches, counts and listings of set rows are compared with a plain walk over test(i), at sizes
 * and ranges around word ends. Operations that take a thread count must give the same result for
 * each count tried.
 */
#include "engine/base/dynamic_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/base/memory_stream.h"
#include "support/exception/exception.h"
#include "tests/engine/base/expect_error.h"

namespace qor::zo {
namespace {

constexpr std::uint64_t kNone = BaseDynamicBitmap::npos;

// Copies the words out, so that a comparison also covers the bits beyond the size, which test(i)
// would not show.
std::vector<std::uint64_t> Words(const BaseDynamicBitmap& b) { return {b.words().begin(), b.words().end()}; }

TEST(DynamicBitmapTest, ConstructionAndResizeKeepTheLastWordClean) {
  EXPECT_EQ(BaseDynamicBitmap(0, true).word_count(), 0u);
  // 70 bits need two words, and the second holds 70 - 64 = 6 of them, hence 0x3F.
  EXPECT_EQ(Words(BaseDynamicBitmap(70, true)), (std::vector<std::uint64_t>{~0ULL, 0x3F}));
  EXPECT_EQ(Words(BaseDynamicBitmap(64, true)), (std::vector<std::uint64_t>{~0ULL}));

  BaseDynamicBitmap grown(60, false);
  // Growing with true has to fill bits 60 to 63 of the old last word as well as the new word.
  grown.resize(70, true);
  for (std::uint64_t i = 0; i < 70; ++i) EXPECT_EQ(grown.test(i), i >= 60) << i;
  EXPECT_EQ(grown.words()[1], 0x3Fu);

  BaseDynamicBitmap shrunk(70, true);
  // Shrinking has to clear the cut bits in the word that stays. If it left them, growing again
  // would bring the old bits back in place of zeros.
  shrunk.resize(10);
  EXPECT_EQ(Words(shrunk), (std::vector<std::uint64_t>{0x3FF}));
  shrunk.resize(70);
  for (std::uint64_t i = 0; i < 70; ++i) EXPECT_EQ(shrunk.test(i), i < 10) << i;

  BaseDynamicBitmap bits(3);
  bits.set(2);
  // Adds one set bit at the end: bit 2 and the new bit 3 give 0xC, and clearing bit 2 leaves 0x8.
  bits.resize(bits.size() + 1, true);
  bits.reset(2);
  EXPECT_EQ(Words(bits), (std::vector<std::uint64_t>{0x8}));
}

// Large bitmaps are filled by several threads over words left
// uninitialised; every word must still be set, the last one cut at size.
TEST(DynamicBitmapTest, LargeBitmapsFilledOnSeveralThreads) {
  constexpr std::uint64_t kWords = std::uint64_t{1} << 15;  // where several threads start to fill
  // The first size is one bit short but still takes kWords words; the others are exact, spill five
  // bits into one more word, or end one bit before a word end.
  for (const std::uint64_t bits : {kWords * 64 - 1, kWords * 64, kWords * 64 + 5, 3 * kWords * 64 + 63}) {
    for (const bool fill : {false, true}) {
      // Dirty blocks of the same size first, so that fresh words are not zero by chance.
      { BaseDynamicBitmap dirty(bits, !fill); }
      for (const std::int32_t threads : {1, 4}) {
        const BaseDynamicBitmap b(bits, fill, qor::allocator<void>(), threads);
        ASSERT_EQ(b.size(), bits);
        ASSERT_EQ(b.word_count(), (bits + 63) / 64);
        EXPECT_EQ(BaseDynamicBitmap::count(b.data(), bits, 1), fill ? bits : 0) << bits << " " << threads;
        // When the size is a multiple of 64 there is no partial word, and data()[bits / 64] would
        // lie past the end.
        if (bits % 64 != 0) {
          EXPECT_EQ(b.data()[bits / 64] >> (bits % 64), 0u) << bits << " " << threads;
        }
      }
    }
  }
}

TEST(DynamicBitmapTest, CopyAndMoveKeepHeapAndWords) {
  BaseDynamicBitmap a(130, true);
  BaseDynamicBitmap copy(a);
  EXPECT_EQ(copy.size(), 130u);
  EXPECT_EQ(Words(copy), Words(a));
  EXPECT_EQ(copy.heap(), a.heap());
  BaseDynamicBitmap moved(std::move(copy));
  EXPECT_EQ(Words(moved), Words(a));
  // A bitmap that has been moved from holds no words.
  EXPECT_EQ(copy.word_count(), 0u);
}

TEST(DynamicBitmapTest, CountWithBothCountersAndAnyThreadCount) {
  EXPECT_EQ(BaseDynamicBitmap::count(nullptr, 0, 4), 0u);
  std::mt19937_64 random(7);
  // The sizes lie on both sides of a word end; the last one takes 258 words, the final one with
  // five bits, so that there is work to split among threads.
  for (const std::uint64_t bits : {1ULL, 63ULL, 64ULL, 65ULL, 1000ULL, 64ULL * 257 + 5}) {
    BaseDynamicBitmap b(bits);
    std::uint64_t expected = 0;
    for (std::uint64_t i = 0; i < bits; ++i) {
      if (random() % 3 == 0) {
        b.set(i);
        ++expected;
      }
    }
    // Thread counts of zero and below are accepted and give the same count, and so do counts
    // larger than the number of words.
    for (const std::int32_t threads : {-1, 0, 1, 2, 3, 8, 16}) {
      EXPECT_EQ(BaseDynamicBitmap::count(b.data(), bits, threads), expected) << bits << " " << threads;
      EXPECT_EQ(BaseDynamicBitmap::count(b.data(), bits, detail::NormalCountBits{}, threads), expected);
      // The instruction behind this counter is not present on every processor, so it is tried only
      // where the check finds it.
      if (detail::HasPopCount()) {
        EXPECT_EQ(BaseDynamicBitmap::count(b.data(), bits, detail::PopCountBits{}, threads), expected);
      }
    }
  }
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t w = random();
    EXPECT_EQ(detail::NormalCountBits{}(w), static_cast<std::uint64_t>(__builtin_popcountll(w)));
  }
  EXPECT_EQ(detail::NormalCountBits{}(~0ULL), 64u);
  EXPECT_EQ(detail::NormalCountBits{}(0), 0u);
}

TEST(DynamicBitmapTest, Searches) {
  BaseDynamicBitmap empty(0);
  EXPECT_EQ(empty.find_first(), kNone);
  EXPECT_EQ(empty.find_next(0, 10), kNone);

  BaseDynamicBitmap b(200);
  for (std::uint64_t i : {0, 63, 64, 130, 199}) b.set(i);
  EXPECT_EQ(b.find_first(), 0u);
  struct Case {
    std::uint64_t p, m, expected;
  };
  // find_next gives the first set bit after p and below m, both ends left out: from 0 the limit 63
  // finds nothing and 64 finds 63. A limit beyond the size is allowed. With p = npos the position
  // after it would wrap to 0, where a bit is set, so the result must still be npos.
  const Case cases[] = {
      {0, 200, 63},    {63, 200, 64},     {64, 200, 130},      {130, 200, 199},  {199, 200, kNone},
      {0, 0, kNone},   {0, 63, kNone},    {0, 64, 63},         {64, 130, kNone}, {64, 131, 130},
      {65, 1000, 130}, {198, 199, kNone}, {kNone, 200, kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(b.find_next(c.p, c.m), c.expected) << c.p << " " << c.m;

  // Bit 999 is in word 15, so the search has to pass fifteen zero words.
  BaseDynamicBitmap sparse(1000);
  sparse.set(999);
  EXPECT_EQ(sparse.find_first(), 999u);
  EXPECT_EQ(sparse.find_next(3, 1000), 999u);
}

TEST(DynamicBitmapTest, BlockReadRowID) {
  BaseDynamicBitmap b(100);
  for (std::uint64_t i : {0, 63, 64, 99}) b.set(i);
  std::vector<std::uint64_t> out(1000, 7);
  EXPECT_EQ(b.BlockReadRowID(0, 1000, out.data()), 4u);
  EXPECT_EQ(std::vector<std::uint64_t>(out.begin(), out.begin() + 4), (std::vector<std::uint64_t>{0, 63, 64, 99}));
  // The range is half open and the return value is the number of rows written: [1, 64) leaves out
  // the set rows 0 and 64 and gives row 63 alone.
  EXPECT_EQ(b.BlockReadRowID(1, 64, out.data()), 1u);
  EXPECT_EQ(out[0], 63u);
  EXPECT_EQ(b.BlockReadRowID(100, 200, out.data()), 0u);
  EXPECT_EQ(b.BlockReadRowID(65, 99, out.data()), 0u);
  EXPECT_EQ(BaseDynamicBitmap::count(b.data(), b.size(), 8), 4u);
}

// Full words, partial words and ranges starting or ending inside a word
// read the same rows as a bit-by-bit walk, with and without reading ahead.
// f(b, density, a, e) for bitmaps b of sizes across word ends with no
// bit, some bits and every bit set, over ranges [a, e) within, across and
// past them.
template <class F>
void ForEachBitmapRange(std::uint64_t seed, const F& f) {
  std::mt19937_64 random(seed);
  for (const std::uint64_t size : {1u, 63u, 64u, 65u, 200u, 1000u}) {
    for (const double density : {0.0, 0.3, 1.0}) {
      BaseDynamicBitmap b(size);
      for (std::uint64_t i = 0; i < size; ++i) {
        // A density of 1 is tested apart because a draw below 1.0 is not needed then; a density of
        // 0 sets nothing, as no draw is below 0.
        if (density == 1.0 || std::uniform_real_distribution<double>(0, 1)(random) < density) b.set(i);
      }
      // For small sizes some ranges lie wholly beyond the bitmap, such as {63, 130} at size 1, or
      // are empty, such as {size / 2, size - 1} at size 1.
      for (const auto& [a, e] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
               {0, size}, {1, size + 50}, {63, 130}, {64, 128}, {5, 6}, {size / 2, size - 1}, {size, size + 9}}) {
        f(b, density, a, e);
      }
    }
  }
}

TEST(DynamicBitmapTest, BlockReadRowIDAndCountSetMatchTheBitWalk) {
  // Per-row arrays of 1, 2, 4 and 8 bytes a row, of 10 to 2,000 bytes.
  std::vector<std::vector<unsigned char>> arrays;
  for (std::uint32_t s = 0; s < RowReadAhead::kMaxSpans; ++s) arrays.emplace_back(10 + s * 280);
  ForEachBitmapRange(11, [&](const BaseDynamicBitmap& b, double density, std::uint64_t a, std::uint64_t e) {
    const std::uint64_t size = b.size();
    std::vector<std::uint64_t> expected;
    // The range may end past the bitmap, so the walk stops at the size; test(i) is not called
    // beyond it.
    for (std::uint64_t i = a; i < std::min(e, size); ++i) {
      if (b.test(i)) expected.push_back(i);
    }
    EXPECT_EQ(b.CountSet(a, e), expected.size()) << "size " << size << " range " << a << ".." << e;
    // Room for the whole range, and one element when the range is empty, so that data() points to
    // real storage.
    std::vector<std::uint64_t> out(e > a ? e - a : 1, 7);
    const std::uint64_t n = b.BlockReadRowID(a, e, out.data());
    EXPECT_EQ(std::vector<std::uint64_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), expected)
        << "size " << size << " density " << density << " range " << a << ".." << e;
    // Reading ahead changes no row: no span, spans shorter and longer
    // than the rows at every width.
    for (const std::uint32_t count : {0u, 1u, 4u, RowReadAhead::kMaxSpans}) {
      RowReadAhead ahead;
      for (std::uint32_t s = 0; s < count; ++s) {
        // The span gives the start, the number of rows and the bytes per row, with widths cycling
        // through 1, 2, 4 and 8. Array 1 has 290 bytes at 2 a row, so 145 rows: set rows beyond
        // that have no entry, and reading ahead must leave the listing as it is.
        ahead.spans[s] = {arrays[s].data(), arrays[s].size() / (std::uint64_t{1} << (s % 4)),
                          std::uint32_t{1} << (s % 4)};
      }
      ahead.count = count;
      std::vector<std::uint64_t> listed(out.size(), 7);
      const std::uint64_t m = b.BlockReadRowID(a, e, listed.data(), ahead);
      EXPECT_EQ(std::vector<std::uint64_t>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(m)), expected)
          << "size " << size << " range " << a << ".." << e << " spans " << count;
    }
  });
}

// GatherSet gives the ids of the set rows, those cleared left out, at every
// id width, with no more room in out than it asks for.
template <class W>
void ExpectGatherMatchesBitWalk() {
  std::mt19937_64 random(17);
  ForEachBitmapRange(13, [&](const BaseDynamicBitmap& b, double density, std::uint64_t a, std::uint64_t e) {
    const std::uint64_t size = b.size();
    std::vector<W> ids(size);
    // Ids count down from the largest value of W, 252 and then 245 for bytes, so the high bits are
    // in use and an id cut to a narrower type would show.
    for (std::uint64_t i = 0; i < size; ++i) ids[i] = static_cast<W>(~W{0} - static_cast<W>(i * 7 + 3));
    std::vector<std::uint64_t> cleared((size + 63) / 64);
    // The and of two draws sets about a quarter of the bits, so most rows remain.
    for (std::uint64_t& w : cleared) w = random() & random();
    for (const bool clear : {false, true}) {
      std::vector<W> expected;
      for (std::uint64_t i = a; i < std::min(e, size); ++i) {
        if (b.test(i) && !(clear && ((cleared[i / 64] >> (i % 64)) & 1))) expected.push_back(ids[i]);
      }
      // GatherSet may write past the last id it reports, so callers have to leave kGatherSlack
      // more elements than the range has rows. Afterwards out is cut to the returned count for the
      // comparison.
      std::vector<W> out((e > a ? e - a : 0) + BaseDynamicBitmap::kGatherSlack);
      const std::uint64_t n = b.GatherSet(a, e, ids.data(), out.data(), clear ? cleared.data() : nullptr);
      out.resize(n);
      EXPECT_EQ(out, expected) << sizeof(W) << "-byte ids, size " << size << " density " << density << " range " << a
                               << ".." << e << (clear ? " cleared" : "");
    }
  });
}

TEST(DynamicBitmapTest, GatherSetMatchesTheBitWalkAtEveryWidth) {
  ExpectGatherMatchesBitWalk<std::uint8_t>();
  ExpectGatherMatchesBitWalk<std::uint16_t>();
  ExpectGatherMatchesBitWalk<std::uint32_t>();
  ExpectGatherMatchesBitWalk<std::uint64_t>();
}

TEST(DynamicBitmapTest, AndOr) {
  // 300 bits are five words, so the last thread count leaves one word for each thread.
  for (const std::int32_t threads : {1, 2, 5}) {
    BaseDynamicBitmap a(300), b(300);
    for (std::uint64_t i = 0; i < 300; i += 2) a.set(i);
    for (std::uint64_t i = 0; i < 300; i += 3) b.set(i);
    BaseDynamicBitmap both(a), either(a);
    both.and_(b, threads);
    either.or_(b, threads);
    for (std::uint64_t i = 0; i < 300; ++i) {
      EXPECT_EQ(both.test(i), i % 6 == 0);
      EXPECT_EQ(either.test(i), i % 2 == 0 || i % 3 == 0);
    }
  }
}

// A bitmap of another size combines as if its bits at or beyond its size
// were 0: a shorter visible-row bitmap hides the rows past its end. The
// size stays and the last word stays clean.
TEST(DynamicBitmapTest, AndOrWithAnotherSize) {
  std::mt19937_64 random(17);
  const std::uint64_t sizes[] = {0, 1, 63, 64, 65, 100, 130, 300};
  for (const std::uint64_t a : sizes) {
    for (const std::uint64_t b : sizes) {
      for (const std::int32_t threads : {1, 3}) {
        BaseDynamicBitmap mine(a), theirs(b);
        for (std::uint64_t i = 0; i < a; ++i) {
          if (random() % 3 != 0) mine.set(i);
        }
        for (std::uint64_t i = 0; i < b; ++i) {
          if (random() % 2 != 0) theirs.set(i);
        }
        BaseDynamicBitmap both(mine), either(mine);
        both.and_(theirs, threads);
        either.or_(theirs, threads);
        ASSERT_EQ(both.size(), a);
        ASSERT_EQ(either.size(), a);
        ASSERT_EQ(both.word_count(), (a + 63) / 64);
        for (std::uint64_t i = 0; i < a; ++i) {
          // A row beyond the other bitmap counts as 0. With a = 65 and b = 130, word 1 of the
          // other bitmap may hold many bits, but or_ may take bit 64 alone from it.
          const bool other = i < b && theirs.test(i);
          ASSERT_EQ(both.test(i), mine.test(i) && other) << a << " " << b << " " << i;
          ASSERT_EQ(either.test(i), mine.test(i) || other) << a << " " << b << " " << i;
        }
        if (a % 64 != 0) {
          ASSERT_EQ(both.data()[a / 64] >> (a % 64), 0u);
          ASSERT_EQ(either.data()[a / 64] >> (a % 64), 0u);
        }
      }
    }
  }
}

// Appending at every offset within a word and across words gives the bits
// of both in order and keeps the last word clean.
TEST(DynamicBitmapTest, Append) {
  std::mt19937_64 random(3);
  // These are the offsets at which the second bitmap starts. At 0 and 64 its words line up with
  // those of the first; at 37 each full word of it is spread over two words of the result.
  for (const std::uint64_t a : {0u, 1u, 37u, 63u, 64u, 100u, 130u}) {
    for (const std::uint64_t b : {0u, 1u, 5u, 64u, 100u, 200u}) {
      qor::zo::BaseDynamicBitmap first(a, false), second(b, false);
      std::vector<bool> expected;
      for (std::uint64_t i = 0; i < a; ++i) {
        const bool bit = random() % 3 == 0;
        if (bit) first.set(i);
        expected.push_back(bit);
      }
      for (std::uint64_t i = 0; i < b; ++i) {
        const bool bit = random() % 2 == 0;
        if (bit) second.set(i);
        expected.push_back(bit);
      }
      first.append(second);
      ASSERT_EQ(first.size(), a + b);
      ASSERT_EQ(first.word_count(), (a + b + 63) / 64);
      for (std::uint64_t i = 0; i < a + b; ++i) ASSERT_EQ(first.test(i), expected[i]) << a << " " << b << " " << i;
      if ((a + b) % 64 != 0) {
        EXPECT_EQ(first.data()[(a + b) / 64] >> ((a + b) % 64), 0u) << a << " " << b;
      }
    }
  }
}

TEST(DynamicBitmapTest, StreamForm) {
  {
    MemoryStream stream;
    serialization::Save(BaseDynamicBitmap(0), &stream);
    // An empty bitmap is just its header: two 8-byte zeros, the size in bits and the number of
    // words.
    EXPECT_EQ(std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size()), std::string(16, '\0'));
  }
  BaseDynamicBitmap b(70);
  b.set(1);
  b.set(69);
  MemoryStream stream;
  serialization::Save(b, &stream);
  // Little-endian 8-byte values: size 0x46 = 70, word count 2, then the words. Bit 1 gives 0x02,
  // and bit 69 is bit 5 of the second word, 0x20. The length is passed because of the zero bytes
  // inside.
  const std::string expected(
      "\x46\0\0\0\0\0\0\0"
      "\x02\0\0\0\0\0\0\0"
      "\x02\0\0\0\0\0\0\0"
      "\x20\0\0\0\0\0\0\0",
      32);
  EXPECT_EQ(std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size()), expected);
  stream.seek(0);
  const BaseDynamicBitmap loaded = serialization::Load<BaseDynamicBitmap>(&stream);
  EXPECT_EQ(loaded.size(), 70u);
  EXPECT_EQ(Words(loaded), Words(b));
  EXPECT_EQ(BaseDynamicBitmap::count(loaded.data(), loaded.size(), 1), 2u);
}

TEST(DynamicBitmapTest, BadStreamsAreRefused) {
  // Builds a stream from parts that need not agree, with the header values and the words chosen
  // separately.
  auto bytes = [](std::uint64_t bits, std::uint64_t words, std::vector<std::uint64_t> data) {
    std::string s(reinterpret_cast<const char*>(&bits), 8);
    s.append(reinterpret_cast<const char*>(&words), 8);
    for (std::uint64_t w : data) s.append(reinterpret_cast<const char*>(&w), 8);
    return s;
  };
  struct Case {
    const char* what;
    std::string stream;
    int code;
  };
  // The word count has to be exactly what the size needs: 70 bits take two words and 10 bits take
  // one. Bit 12 in a bitmap of 10 would break the rule about the last word. The huge header fails
  // with kStdError and not kBadStream, and the last stream ends halfway through the word count.
  const Case cases[] = {
      {"word count too small", bytes(70, 1, {1}), tv_test::kBadStream},
      {"word count too large", bytes(10, 2, {1, 0}), tv_test::kBadStream},
      {"bits beyond the size", bytes(10, 1, {1u << 12}), tv_test::kBadStream},
      {"truncated words", bytes(128, 2, {1}), tv_test::kBadStream},
      {"huge word count", bytes(~0ULL, ~0ULL, {}), tv_test::kStdError},
      {"truncated header", std::string(12, '\0'), tv_test::kBadStream},
  };
  for (const Case& c : cases) {
    MemoryStream stream{qor::basic_string<char>(c.stream.data(), c.stream.size())};
    const auto error = tv_test::Catch([&] { serialization::Load<BaseDynamicBitmap>(&stream); });
    EXPECT_TRUE(error.raised) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what << ": " << error.text;
  }
  const auto null_stream = tv_test::Catch([] { serialization::Load<BaseDynamicBitmap>(nullptr); });
  EXPECT_EQ(null_stream.code, tv_test::kBadStream);
  EXPECT_NE(null_stream.text.find("stream is null."), std::string::npos);
  EXPECT_NE(null_stream.text.find("qor::zo::serialization::Load"), std::string::npos);
}

}  // namespace
}  // namespace qor::zo
