#pragma once
// Splits for the exact accumulators' tests: random cuts of a run of values
// into pieces, and the pieces' sums merged in a random order, every other
// piece taking the running total into itself (moved) so that both sides of
// Merge, copies and moves all take part.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace exact_sum_splits {

// 0, up to most random cuts within [0, n], and n, in order.
inline std::vector<std::size_t> Cuts(std::size_t n, std::size_t most, std::mt19937_64& random) {
  std::vector<std::size_t> cuts = {0, n};
  for (std::size_t k = random() % (most + 1); k > 0; --k) cuts.push_back(random() % (n + 1));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

template <class Sum>
Sum MergedInRandomOrder(std::vector<Sum>& pieces, std::mt19937_64& random) {
  std::vector<std::size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), random);
  Sum merged = pieces[order[0]];
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (k % 2 == 0) {
      merged.Merge(pieces[order[k]]);
    } else {
      Sum piece = std::move(pieces[order[k]]);
      piece.Merge(merged);
      merged = std::move(piece);
    }
  }
  return merged;
}

}  // namespace exact_sum_splits
