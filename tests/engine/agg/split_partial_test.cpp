// The pieces of a first phase's double partial cut straight from a wide
// sum's integer (FixedPointPieces) are those of the same exact total cut
// from an ExactDoubleSum (DoublePieces, ExactSums' pass): ties to even,
// totals of one to three pieces, both signs, the integer's whole 127 bits,
// the least and the greatest anchors, and random totals.
#include "engine/agg/split_partial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/base/exact_double_sum.h"

namespace {

using qor::zo::ExactDoubleSum;
using qor::zo::engine::agg::DoublePieces;
using qor::zo::engine::agg::FixedPointPieces;
using qor::zo::engine::agg::PartialPieces;

constexpr __int128 kOne = 1;

// total * 2^anchor as an exact sum, added in pieces of 43 bits (each a
// double).
ExactDoubleSum ExactOf(__int128 total, int anchor) {
  ExactDoubleSum sum;
  const bool negative = total < 0;
  const unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  for (int k = 0; k < 3; ++k) {
    const auto piece = static_cast<std::uint64_t>(magnitude >> (43 * k)) & ((std::uint64_t{1} << 43) - 1);
    const double v = std::ldexp(static_cast<double>(piece), anchor + 43 * k);
    sum.Add(negative ? -v : v);
  }
  return sum;
}

std::string Show(const PartialPieces& pieces) {
  std::string s;
  for (const auto& p : pieces) {
    char text[64];
    std::snprintf(text, sizeof text, "%a x%llu; ", p.real, static_cast<unsigned long long>(p.repeat));
    s += text;
  }
  return s;
}

void ExpectSamePieces(__int128 total, int anchor, std::size_t* most = nullptr) {
  PartialPieces wide, exact;
  FixedPointPieces(total, anchor, &wide);
  DoublePieces(ExactOf(total, anchor), false, &exact);
  ASSERT_EQ(wide.size(), exact.size()) << Show(wide) << " vs " << Show(exact) << " at anchor " << anchor;
  for (std::size_t k = 0; k < wide.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(wide[k].real), std::bit_cast<std::uint64_t>(exact[k].real))
        << "piece " << k << ": " << Show(wide) << " vs " << Show(exact) << " at anchor " << anchor;
    EXPECT_EQ(wide[k].repeat, exact[k].repeat);
  }
  if (most != nullptr) *most = std::max(*most, wide.size());
}

TEST(PartialPieces, FixedPointPiecesAreTheExactSumsOnes) {
  const auto top = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);  // 2^127 - 1
  const __int128 totals[] = {
      0,
      1,
      -1,
      (kOne << 53) + 1,                  // a tie, to the even below
      (kOne << 53) + 3,                  // a tie, to the even above
      (kOne << 54) + 3,                  // rounds up, a negative rest
      (kOne << 126) + (kOne << 70) + 1,  // three pieces
      -((kOne << 126) + (kOne << 70) + 1),
      top,  // rounds up to 2^127
      -top,
      top - (kOne << 73),
  };
  std::size_t most = 0;
  for (const int anchor : {-1074, -1000, -200, 0, 896}) {
    for (const __int128 total : totals) ExpectSamePieces(total, anchor, &most);
  }
  EXPECT_EQ(most, 3u);
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    const int bits = 1 + static_cast<int>(random() % 127);
    auto magnitude = (static_cast<unsigned __int128>(random()) << 64 | random()) >> (128 - bits);
    const __int128 total = (random() & 1) != 0 ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    const int anchor = -1074 + static_cast<int>(random() % (896 + 1075));
    ExpectSamePieces(total, anchor);
  }
}

}  // namespace
