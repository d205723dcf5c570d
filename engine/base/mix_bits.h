#pragma once
// Spreads all 64 bits of a word over the result (the 64-bit finaliser of
// MurmurHash3): the last step of the engine's in-memory hashes, whose low
// bits pick a table slot and whose high bits a partition.
#include <cstdint>

namespace qor::zo {

inline std::uint64_t MixBits(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace qor::zo
