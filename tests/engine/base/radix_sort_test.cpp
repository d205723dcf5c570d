// The radix sorts of words and of (word, place) pairs against
// std::stable_sort by the same bit field: sizes on both sides of the
// cached, split and parallel thresholds, fields at either
// end of the word and of every width, skewed and one-valued digits, and a
// check that throws part-way.
#include "engine/base/radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/allocator/heap.h"

namespace {

// Bits low up to but not including high of v, moved down to bit 0. For v = 0b101100, low 2 and
// high 5, the shift gives 0b1011 and the mask 0b111 leaves 3.
std::uint64_t Field(std::uint64_t v, unsigned low, unsigned high) {
  const unsigned bits = high - low;
  // A shift by 64 is undefined for a 64-bit word, so the full-width field takes an all-ones mask
  // instead.
  return (v >> low) & (bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
}

// Equal arguments give equal words, since the generator starts from seed. A shape that matches
// none of the names below, such as random, leaves the generator's words as they are.
std::vector<std::uint64_t> Words(std::size_t n, const std::string& shape, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t w = rng();
    if (shape == "skewed") w = (rng() % 16 == 0) ? w : (w & 0xFFFFFFFF);  // most words with empty top halves
    // Whatever the field, it is all zeros or all ones, so long runs of equal keys put stability to
    // the test.
    if (shape == "two values") w = (rng() & 1) != 0 ? ~std::uint64_t{0} : 0;
    // The product wraps at 64 bits and its remainder is at most 999, so the words differ in their
    // low ten bits alone. In the case that sorts bits 20 to 30, every field is 0x7FF and the sort
    // has to keep the input order.
    if (shape == "descending") w = ~std::uint64_t{0} - i * 0x9E3779B97F4A7C15ull % 1000;
    v[i] = w;
  }
  return v;
}

struct SortCase {
  std::size_t n;
  unsigned low, high;
  const char* shape;
};

// The cases, each a test of its own so that the large ones run side by side.
const SortCase kSortCases[] = {
    {0, 0, 64, "random"},        {1, 3, 9, "random"},          {2, 0, 1, "random"},
    {31, 40, 64, "random"},      {33, 0, 17, "random"},        {255, 5, 11, "random"},
    {4097, 26, 53, "random"},    {65536, 26, 53, "random"},    {65537, 0, 64, "random"},
    {200000, 30, 64, "skewed"},  {200000, 0, 64, "two values"}, {150000, 20, 31, "descending"},
    {(1u << 20) + 7, 26, 53, "random"}, {(1u << 21), 0, 64, "skewed"}, {(1u << 20) + 3, 52, 64, "random"},
    {32769, 0, 64, "random"},    {70000, 30, 64, "skewed"},    {70000, 52, 64, "two values"},
};

class RadixSortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(RadixSortCases, MatchesStableSortByTheField) {
  const SortCase& c = GetParam();
  for (const std::uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(c.n) + " words, bits " + std::to_string(c.low) + ".." + std::to_string(c.high) +
                 " " + c.shape + ", threads " + std::to_string(threads));
    std::vector<std::uint64_t> values = Words(c.n, c.shape, c.n + c.low);
    std::vector<std::uint64_t> expected = values;
    // Equal fields keep their input order here, so comparing whole words also checks ties, through
    // the bits outside the field.
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint64_t a, std::uint64_t b) {
      return Field(a, c.low, c.high) < Field(b, c.low, c.high);
    });
    // The same words as (word, place) pairs in place order end in (field,
    // place) order.
    std::vector<qor::zo::WordPlace> pairs(c.n);
    // The index tells equal words apart: among the two-valued words, a swap of two equal ones
    // shows in place and nowhere else.
    for (std::size_t i = 0; i < c.n; ++i) pairs[i] = {values[i], i};
    std::vector<qor::zo::WordPlace> expected_pairs = pairs;
    std::stable_sort(expected_pairs.begin(), expected_pairs.end(),
                     [&](const qor::zo::WordPlace& a, const qor::zo::WordPlace& b) {
                       return Field(a.word, c.low, c.high) < Field(b.word, c.low, c.high);
                     });
    std::vector<std::uint64_t> scratch(c.n);
    // The result is expected in values, with scratch as work space of the same length; the empty
    // check lets the sort run to its end.
    qor::zo::RadixSortBits(values.data(), scratch.data(), c.n, c.low, c.high, threads,
                           qor::heap::SingletonHeap(), [] {});
    EXPECT_TRUE(values == expected);
    std::vector<qor::zo::WordPlace> pair_scratch(c.n);
    qor::zo::RadixSortPairs(pairs.data(), pair_scratch.data(), c.n, c.low, c.high, threads,
                            qor::heap::SingletonHeap(), [] {});
    EXPECT_TRUE(std::equal(pairs.begin(), pairs.end(), expected_pairs.begin(), expected_pairs.end(),
                           [](const qor::zo::WordPlace& a, const qor::zo::WordPlace& b) {
                             return a.word == b.word && a.place == b.place;
                           }));
  }
}

INSTANTIATE_TEST_SUITE_P(RadixSortBits, RadixSortCases, ::testing::ValuesIn(kSortCases),
                         [](const ::testing::TestParamInfo<SortCase>& info) {
                           std::string name = std::to_string(info.param.n) + "Words" +
                                              std::to_string(info.param.low) + "To" +
                                              std::to_string(info.param.high);
                           // Test names may not hold spaces, so the one in a shape is dropped:
                           // 200000Words0To64twovalues.
                           for (const char* p = info.param.shape; *p != 0; ++p) {
                             if (*p != ' ') name += *p;
                           }
                           return name;
                         });

TEST(RadixSortBits, ACheckThatThrowsEndsTheSortWithItsError) {
  const std::size_t n = std::size_t{1} << 21;
  for (const bool pairs : {false, true}) {
    SCOPED_TRACE(pairs ? "pairs" : "words");
    std::vector<std::uint64_t> values = Words(n, "random", 7);
    std::vector<std::uint64_t> scratch(n);
    std::vector<qor::zo::WordPlace> pair_values(pairs ? n : 0);
    for (std::size_t i = 0; i < pair_values.size(); ++i) pair_values[i] = {values[i], i};
    std::vector<qor::zo::WordPlace> pair_scratch(pair_values.size());
    std::atomic<int> calls{0};
    const auto check = [&] {
      // fetch_add returns the count before this call, so the 41st call throws and the others
      // return normally. The count is atomic because several threads may run the check.
      if (calls.fetch_add(1) == 40) throw std::runtime_error("canceled");
    };
    std::string message;
    try {
      if (pairs) {
        qor::zo::RadixSortPairs(pair_values.data(), pair_scratch.data(), n, 0, 64, 4, qor::heap::SingletonHeap(),
                                check);
      } else {
        qor::zo::RadixSortBits(values.data(), scratch.data(), n, 0, 64, 4, qor::heap::SingletonHeap(), check);
      }
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Without an exception the message stays empty and this fails. A substring is enough, so text
    // added around the original still passes.
    EXPECT_NE(message.find("canceled"), std::string::npos) << message;
    EXPECT_GT(calls.load(), 40);
  }
}

}  // namespace
