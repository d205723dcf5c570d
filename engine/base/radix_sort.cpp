#include "engine/base/radix_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/bucket_places.h"
#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"

namespace qor::zo {
namespace {

constexpr unsigned kMaxDigit = 11;
// Ranges up to 512 KB are finished on one thread.
constexpr std::uint64_t kCachedBytes = std::uint64_t{1} << 19;
constexpr std::uint64_t kCheckWords = std::uint64_t{1} << 16;
constexpr std::uint64_t kInsertionWords = 32;

// The word an item is sorted by.
inline std::uint64_t WordOf(std::uint64_t v) noexcept { return v; }
inline std::uint64_t WordOf(const WordPlace& v) noexcept { return v.word; }

// Sorts items of type Item by bits of WordOf(item); ranges of at least
// kParallel items scatter on several threads.
template <class Item, std::uint64_t kParallel>
class Sorter {
  static constexpr std::uint64_t kCachedWords = kCachedBytes / sizeof(Item);
  static constexpr std::uint64_t kParallelWords = kParallel;

 public:
  Sorter(unsigned low, std::uint32_t threads, void* heap, const std::function<void()>& check) noexcept
      : low_(low), threads_(std::max<std::uint32_t>(1, threads)), heap_(heap), check_(check) {}

  // Sorts the n words of a by bits [low_, high); the result ends in b when
  // into, in a otherwise; the other buffer is scratch.
  void Sort(Item* a, Item* b, std::uint64_t n, unsigned high, bool into) const {
    if (n < 2 || high <= low_) {
      if (into && n != 0) std::memcpy(b, a, n * sizeof(Item));
      return;
    }
    if (n <= kCachedWords) {
      Cached(a, b, n, high, into);
    } else {
      Split(a, b, n, high, into);
    }
  }

 private:
  // Runs f(p) for p in [0, parts), on the pool when parts > 1.
  template <class F>
  static void Run(std::uint64_t parts, const F& f) {
    if (parts == 1) {
      f(0);
      return;
    }
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, parts, 1), [&](const auto& range) {
      for (std::uint64_t p = range.begin(); p != range.end(); ++p) f(p);
    });
  }

  // Least significant digit passes on this thread (insertion sort for a
  // few words); a pass whose digit is one value for every word is skipped.
  void Cached(Item* a, Item* b, std::uint64_t n, unsigned high, bool into) const {
    Item* src = a;
    Item* dst = b;
    const unsigned bits = high - low_;
    if (n <= kInsertionWords) {
      const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      for (std::uint64_t i = 1; i < n; ++i) {
        const Item v = src[i];
        const std::uint64_t key = (WordOf(v) >> low_) & mask;
        std::uint64_t j = i;
        for (; j > 0 && ((WordOf(src[j - 1]) >> low_) & mask) > key; --j) src[j] = src[j - 1];
        src[j] = v;
      }
    } else {
      const unsigned max_digit = n < 256 ? 6 : n < 4096 ? 8 : kMaxDigit;
      const unsigned passes = (bits + max_digit - 1) / max_digit;
      const unsigned width = (bits + passes - 1) / passes;
      std::uint64_t count[std::uint64_t{1} << kMaxDigit];
      for (unsigned shift = low_; shift < high; shift += width) {
        const unsigned w = std::min(width, high - shift);
        const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
        std::fill_n(count, mask + 1, 0);
        for (std::uint64_t i = 0; i < n; ++i) ++count[(WordOf(src[i]) >> shift) & mask];
        if (count[(WordOf(src[0]) >> shift) & mask] == n) continue;
        std::uint64_t sum = 0;
        for (std::uint64_t d = 0; d <= mask; ++d) sum += std::exchange(count[d], sum);
        for (std::uint64_t i = 0; i < n; ++i) {
          const Item& v = src[i];
          dst[count[(WordOf(v) >> shift) & mask]++] = v;
        }
        std::swap(src, dst);
      }
    }
    Item* target = into ? b : a;
    if (src != target) std::memcpy(target, src, n * sizeof(Item));
  }

  // One stable scatter of a into b by the top digit of the field, then
  // every bucket sorted by the rest of it, ending where the caller wants.
  void Split(Item* a, Item* b, std::uint64_t n, unsigned high, bool into) const {
    const unsigned d = std::min(kMaxDigit, high - low_);
    const unsigned shift = high - d;
    const std::uint64_t buckets = std::uint64_t{1} << d;
    const std::uint64_t mask = buckets - 1;
    const std::uint64_t parts = n >= kParallelWords ? threads_ : 1;
    qor::vector<std::uint64_t> offsets(parts * buckets, 0, qor::allocator<std::uint64_t>(heap_));
    const auto share = [&](std::uint64_t p) { return std::pair(n * p / parts, n * (p + 1) / parts); };
    Run(parts, [&](std::uint64_t p) {
      const auto [first, end] = share(p);
      std::uint64_t* count = offsets.data() + p * buckets;
      for (std::uint64_t i = first; i < end; ++i) {
        if ((i - first) % kCheckWords == 0) check_();
        ++count[(WordOf(a[i]) >> shift) & mask];
      }
    });
    qor::vector<std::uint64_t> starts(buckets + 1, 0, qor::allocator<std::uint64_t>(heap_));
    CountsToPlaces(offsets.data(), parts, buckets, starts.data());
    Run(parts, [&](std::uint64_t p) {
      const auto [first, end] = share(p);
      std::uint64_t* next = offsets.data() + p * buckets;
      for (std::uint64_t i = first; i < end; ++i) {
        if ((i - first) % kCheckWords == 0) check_();
        const Item& v = a[i];
        b[next[(WordOf(v) >> shift) & mask]++] = v;
      }
    });
    // Bucket k lies in b at starts[k]; a bucket sorted "into" a lands there.
    const auto bucket = [&](std::uint64_t k) {
      const std::uint64_t first = starts[k];
      const std::uint64_t length = starts[k + 1] - first;
      if (length == 0) return;
      check_();
      if (shift == low_) {
        if (!into) std::memcpy(a + first, b + first, length * sizeof(Item));
        return;
      }
      Sorter(low_, threads_, heap_, check_).Sort(b + first, a + first, length, shift, !into);
    };
    // Each share takes the buckets that start in its part of the words.
    Run(parts, [&](std::uint64_t p) {
      const auto [first, end] = share(p);
      const auto begin_k = static_cast<std::uint64_t>(std::lower_bound(starts.begin(), starts.end() - 1, first) - starts.begin());
      const auto end_k = static_cast<std::uint64_t>(std::lower_bound(starts.begin(), starts.end() - 1, end) - starts.begin());
      for (std::uint64_t k = begin_k; k < end_k; ++k) bucket(k);
      if (p + 1 == parts) {
        for (std::uint64_t k = end_k; k < buckets; ++k) bucket(k);
      }
    });
  }

  unsigned low_;
  std::uint32_t threads_;
  void* heap_;
  const std::function<void()>& check_;
};

}  // namespace

void RadixSortBits(std::uint64_t* values, std::uint64_t* scratch, std::uint64_t n, unsigned low, unsigned high,
                   std::uint32_t threads, void* heap, const std::function<void()>& check) {
  try {
    high = std::min(high, 64u);
    Sorter<std::uint64_t, std::uint64_t{1} << 20>(low, threads, heap, check).Sort(values, scratch, n, high, false);
  } catch (...) {
    RethrowWithTrail("qor::zo::RadixSortBits");
  }
}

void RadixSortPairs(WordPlace* values, WordPlace* scratch, std::uint64_t n, unsigned low, unsigned high,
                    std::uint32_t threads, void* heap, const std::function<void()>& check) {
  // No name of its own on a passing error's trail: its callers stand in
  // for the sort they replaced and name it.
  high = std::min(high, 64u);
  Sorter<WordPlace, std::uint64_t{1} << 16>(low, threads, heap, check).Sort(values, scratch, n, high, false);
}

void RadixSortPairsByBits(WordPlace* values, WordPlace* scratch, std::uint64_t n, std::uint64_t differ,
                          std::uint32_t threads, void* heap, const std::function<void()>& check) {
  if (differ == 0) return;
  RadixSortPairs(values, scratch, n, static_cast<unsigned>(std::countr_zero(differ)),
                 64u - static_cast<unsigned>(std::countl_zero(differ)), threads, heap, check);
}

}  // namespace qor::zo
