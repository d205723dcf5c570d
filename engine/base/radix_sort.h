#pragma once
// Stable radix sorts of 64-bit words, and of (word, place) pairs, by one bit
// field of each word.
//
// RadixSortBits orders values[0, n) ascending by bits [low, high) of each
// word (bit 0 the lowest); words whose fields are equal keep their order.
// A range is split most significant digit first (up to 11 bits a digit,
// one stable scatter into the scratch words), each bucket in turn, until a
// bucket is small enough for the caches: it is finished with least
// significant digit passes on one thread. Ranges of at least 2^20 words
// scatter on up to `threads` threads (each a contiguous share, so the
// scatter stays stable), and their buckets are sorted on that many threads,
// shares of about equal word counts. The two buffers swap roles from one
// digit to the next, so no level copies its range back except the cached
// passes and buckets whose field is used up.
//
// scratch holds n words; its contents on return are unspecified. The
// bucket counts are allocated on heap. check is
// called on the calling and pool threads before each bucket and every 2^16
// words scattered; what it throws ends the sort (values then hold
// unspecified words) and is passed on.
//
// RadixSortPairs orders (word, place) pairs the same way by bits [low, high)
// of their words, keeping the order of pairs whose fields are equal; pairs
// given in ascending place order end in (word, place) order. It splits
// ranges of at least 2^16 pairs on several threads, so that a digit whose
// values are skewed (the exponent field of doubles) still leaves its large
// buckets to several threads. It adds no name to the trail of an error
// that passes through it.
#include <atomic>
#include <cstdint>
#include <functional>

namespace qor::zo {

void RadixSortBits(std::uint64_t* values, std::uint64_t* scratch, std::uint64_t n, unsigned low, unsigned high,
                   std::uint32_t threads, void* heap, const std::function<void()>& check);

struct WordPlace {
  std::uint64_t word;
  std::uint64_t place;
};
void RadixSortPairs(WordPlace* values, WordPlace* scratch, std::uint64_t n, unsigned low, unsigned high,
                    std::uint32_t threads, void* heap, const std::function<void()>& check);

// The bits in which some two of many words differ, gathered on several
// threads: each adds its words to a Local of its own, then joins it.
class DifferingBits {
 public:
  struct Local {
    std::uint64_t any = 0;
    std::uint64_t all = ~std::uint64_t{0};
    void Add(std::uint64_t word) noexcept {
      any |= word;
      all &= word;
    }
  };
  void Join(const Local& local) noexcept {
    any_.fetch_or(local.any, std::memory_order_relaxed);
    all_.fetch_and(local.all, std::memory_order_relaxed);
  }
  // Once every thread joined.
  std::uint64_t Bits() const noexcept { return any_.load() & ~all_.load(); }

 private:
  std::atomic<std::uint64_t> any_{0};
  std::atomic<std::uint64_t> all_{~std::uint64_t{0}};
};

// RadixSortPairs by the bits from the lowest to the highest of differ (the
// DifferingBits of the pairs' words): outside them every word is the same.
// Nothing is done when differ is 0.
void RadixSortPairsByBits(WordPlace* values, WordPlace* scratch, std::uint64_t n, std::uint64_t differ,
                          std::uint32_t threads, void* heap, const std::function<void()>& check);

}  // namespace qor::zo
