#pragma once
// The one hash of packed keys: MurmurHash64A over the key's 64-bit words
// (8 bytes each, the word count times 8 as the length) with the seed
// 0x7FFFFFFF. Keys are one word, an array of two to five words or a word
// vector; equal keys hash equally, and all 64 bits are spread so that maps
// may take the low bits as the home bucket.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine::keys {

namespace detail {
inline std::uint64_t MurmurWords(const std::uint64_t* words, std::size_t count) noexcept {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
  constexpr int r = 47;
  std::uint64_t h = 0x7FFFFFFFull ^ (static_cast<std::uint64_t>(count) * 8 * m);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t k = words[i];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}
}  // namespace detail

struct AggHasher {
  std::uint64_t operator()(std::uint64_t key) const noexcept { return detail::MurmurWords(&key, 1); }
  template <std::size_t N>
  std::uint64_t operator()(const std::array<std::uint64_t, N>& key) const noexcept {
    return detail::MurmurWords(key.data(), N);
  }
  template <class Alloc>
  std::uint64_t operator()(const std::vector<std::uint64_t, Alloc>& key) const noexcept {
    return detail::MurmurWords(key.data(), key.size());
  }
};

}  // namespace qor::zo::engine::keys
