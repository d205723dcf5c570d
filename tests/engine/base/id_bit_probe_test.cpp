// Probing a node-id bitmap with blocks of ids against a bit-by-bit
// reference: every id width, bitmaps of few set bits (folded into
// registers), long bitmaps of some (folded into a cached table) and of many
// (gathers), sizes around word and fold edges and empty, ids at and past
// the end and at the width's largest value, every block length from 1 to
// 64; runs of set bits (compared with their ends) at every edge.
#include "engine/base/id_bit_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using qor::zo::IdBitProbe;

std::uint64_t Reference(const std::vector<std::uint64_t>& ids, const std::vector<std::uint64_t>& words,
                        std::uint64_t size) {
  std::uint64_t bits = 0;
  for (std::size_t r = 0; r < ids.size(); ++r) {
    if (ids[r] < size && ((words[ids[r] / 64] >> (ids[r] % 64)) & 1) != 0) bits |= std::uint64_t{1} << r;
  }
  return bits;
}

template <class W>
void CheckProbe(const std::vector<std::uint64_t>& words, std::uint64_t size, const std::vector<std::uint64_t>& set,
                std::mt19937_64& rng) {
  const IdBitProbe probe(words.empty() ? nullptr : words.data(), size);
  constexpr std::uint64_t kTop = std::numeric_limits<W>::max();
  for (std::uint64_t count = 1; count <= 64; ++count) {
    std::vector<W> ids(count);
    std::vector<std::uint64_t> wide(count);
    for (std::uint64_t r = 0; r < count; ++r) {
      std::uint64_t id = 0;
      switch (rng() % 5) {
        case 0:
          id = set.empty() ? 0 : set[rng() % set.size()];
          break;
        case 1:
          id = size + rng() % 3;  // at and just past the end
          break;
        case 2:
          id = kTop - rng() % 2;
          break;
        default:
          id = rng() % (size + 1);
          break;
      }
      ids[r] = static_cast<W>(std::min<std::uint64_t>(id, kTop));
      wide[r] = ids[r];
    }
    ASSERT_EQ(probe.Bits(ids.data(), count), Reference(wide, words, size))
        << "width " << sizeof(W) << ", size " << size << ", set " << set.size() << ", count " << count;
  }
  // Many blocks at once, the last one short, give the blocks' bits.
  std::vector<W> ids(200);
  for (W& id : ids) id = static_cast<W>(std::min<std::uint64_t>(rng() % (size + 2), kTop));
  for (const std::uint64_t count : {std::uint64_t{1}, std::uint64_t{64}, std::uint64_t{130}, std::uint64_t{200}}) {
    std::vector<std::uint64_t> out((count + 63) / 64, 0xDEAD);
    probe.Words(ids.data(), count, out.data());
    for (std::uint64_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(out[k], probe.Bits(ids.data() + 64 * k, std::min<std::uint64_t>(64, count - 64 * k)))
          << "width " << sizeof(W) << ", size " << size << ", words of " << count << ", word " << k;
    }
  }
}

template <class W>
void CheckWidth(std::uint64_t size, std::uint64_t set_bits, std::mt19937_64& rng) {
  std::vector<std::uint64_t> words((size + 63) / 64, 0);
  std::vector<std::uint64_t> set;
  for (std::uint64_t i = 0; i < set_bits && size != 0; ++i) {
    const std::uint64_t id = i == 0 ? size - 1 : rng() % size;  // the last bit among them
    words[id / 64] |= std::uint64_t{1} << (id % 64);
    set.push_back(id);
  }
  CheckProbe<W>(words, size, set, rng);
}

// The set bits [lo, end), and bits past size in the last word set as well
// (they are no ids and must not widen the run).
template <class W>
void CheckRun(std::uint64_t size, std::uint64_t lo, std::uint64_t end, std::mt19937_64& rng) {
  std::vector<std::uint64_t> words((size + 63) / 64, 0);
  std::vector<std::uint64_t> set;
  for (std::uint64_t id = lo; id < end; ++id) {
    words[id / 64] |= std::uint64_t{1} << (id % 64);
    set.push_back(id);
  }
  if (size % 64 != 0 && end == size) words.back() |= ~std::uint64_t{0} << (size % 64);
  CheckProbe<W>(words, size, set, rng);
}

TEST(IdBitProbe, EveryWidthAndWayMatchesTheBitByBitTest) {
  std::mt19937_64 rng(7);
  const std::uint64_t folded = IdBitProbe::kMaxFoldedIds;
  const std::uint64_t wide = IdBitProbe::kMaxWideFoldedIds;
  for (const std::uint64_t size : {0u, 1u, 31u, 32u, 63u, 64u, 65u, 1000u, 1024u, 1025u, 32768u, 32769u, 70000u}) {
    for (const std::uint64_t set_bits : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, folded, folded + 1,
                                         std::uint64_t{3000}, wide + 2000}) {
      for (int round = 0; round < 4; ++round) {
        CheckWidth<std::uint8_t>(size, set_bits, rng);
        CheckWidth<std::uint16_t>(size, set_bits, rng);
        CheckWidth<std::uint32_t>(size, set_bits, rng);
        CheckWidth<std::uint64_t>(size, set_bits, rng);
      }
    }
  }
}

// Bitmaps of up to 1,024 ids are answered by the registers alone whatever
// their bit count: both end ids set, the others spread, against the model
// for random blocks and for a block of ids at the ends, at the word edges
// and past the bitmap (1,000 ids leave ids below 1,024 past it).
TEST(IdBitProbe, SmallBitmapsOfAnyBitCountMatchTheBitByBitTest) {
  std::mt19937_64 rng(13);
  for (const std::uint64_t size : {std::uint64_t{1000}, std::uint64_t{1024}}) {
    for (const std::uint64_t set_bits : {0u, 1u, 64u, 65u, 120u, 1023u, 1024u}) {
      const std::uint64_t n = std::min(set_bits, size);
      std::vector<std::uint64_t> inner(size - 2);
      for (std::uint64_t i = 0; i < inner.size(); ++i) inner[i] = i + 1;
      std::shuffle(inner.begin(), inner.end(), rng);
      std::vector<std::uint64_t> set;
      if (n >= 1) set.push_back(size - 1);
      if (n >= 2) set.push_back(0);
      for (std::uint64_t i = 0; set.size() < n; ++i) set.push_back(inner[i]);
      std::vector<std::uint64_t> words(size / 64 + 1, 0);
      for (const std::uint64_t id : set) words[id / 64] |= std::uint64_t{1} << (id % 64);
      const auto check = [&]<class W>(W) {
        CheckProbe<W>(words, size, set, rng);
        std::vector<std::uint64_t> edges = {0, 1, 31, 32, 63, 64, size - 2, size - 1, size, 1023, 1024, 2047,
                                            65535, 65536, 0xFFFFFFFFu};
        while (edges.size() < 48) edges.push_back(rng() % (size + 1));
        std::vector<W> ids(edges.size());
        for (std::size_t r = 0; r < ids.size(); ++r) {
          ids[r] = static_cast<W>(std::min<std::uint64_t>(edges[r], std::numeric_limits<W>::max()));
          edges[r] = ids[r];
        }
        const IdBitProbe probe(words.data(), size);
        EXPECT_EQ(probe.Bits(ids.data(), ids.size()), Reference(edges, words, size))
            << "width " << sizeof(W) << ", size " << size << ", set " << n;
      };
      check(std::uint8_t{});
      check(std::uint16_t{});
      check(std::uint32_t{});
      check(std::uint64_t{});
    }
  }
}

TEST(IdBitProbe, RunsOfSetBitsMatchTheBitByBitTest) {
  std::mt19937_64 rng(11);
  struct Run {
    std::uint64_t size, lo, end;
  };
  // Runs of one bit, at either end, across words, past the 1- and 2-byte
  // widths' largest ids and wholly above them, and the whole bitmap.
  for (const Run run : {Run{1, 0, 1}, Run{37, 5, 6}, Run{37, 0, 37}, Run{100, 63, 65}, Run{100, 90, 100},
                        Run{300, 200, 300}, Run{300, 256, 300}, Run{100000, 0, 5000}, Run{100000, 60000, 70000},
                        Run{100000, 65536, 100000}, Run{100000, 99999, 100000}}) {
    for (int round = 0; round < 4; ++round) {
      CheckRun<std::uint8_t>(run.size, run.lo, run.end, rng);
      CheckRun<std::uint16_t>(run.size, run.lo, run.end, rng);
      CheckRun<std::uint32_t>(run.size, run.lo, run.end, rng);
      CheckRun<std::uint64_t>(run.size, run.lo, run.end, rng);
    }
  }
}

}  // namespace
