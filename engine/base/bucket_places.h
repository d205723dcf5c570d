#pragma once
// The places of a stable scatter of items by bucket, with the items cut
// into chunks that are scattered side by side.
#include <cstdint>

namespace qor {

// counts[c * buckets + b] holds how many items of chunk c go to bucket b.
// Each becomes the place of the first of them when the buckets lie one
// after another and, inside a bucket, the chunks' items follow in chunk
// order; starts[b] (buckets + 1 entries) receives where bucket b begins,
// starts[buckets] the number of items.
template <class Count>
void CountsToPlaces(Count* counts, std::uint64_t chunks, std::uint64_t buckets, Count* starts) noexcept {
  Count place = 0;
  for (std::uint64_t b = 0; b < buckets; ++b) {
    starts[b] = place;
    for (std::uint64_t c = 0; c < chunks; ++c) {
      const Count k = counts[c * buckets + b];
      counts[c * buckets + b] = place;
      place += k;
    }
  }
  starts[buckets] = place;
}

}  // namespace qor
