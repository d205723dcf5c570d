#pragma once
// Parallel sample sort of a vector: splitters drawn from a sample cut the
// values into buckets (several per thread), each thread counts and then
// moves its share of the input into the buckets, and the buckets are
// sorted side by side with std::sort. Every step runs on up to `threads`
// threads; no step walks the whole input on one thread. Not stable. Equal
// values never straddle a splitter, so many equal values make one large
// bucket: correct, only slower. The sample takes one value from each of
// evenly spaced strata of the input, at a place in the stratum that a
// fixed mix of its number picks: evenly spaced places would meet the same
// spot of every run of a periodic input (values gathered run by run, each
// run ascending) and cut most of the values into one bucket. The
// comparator must be a strict weak order safe to call from several threads
// at once.
//
// A check, where given, runs before each 16,384 values a thread counts or
// moves and before each bucket's sort, so that a cancelled request's sort
// ends within a bucket's sort; its error leaves values as they were.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/base/bucket_places.h"
#include "engine/base/containers.h"
#include "engine/base/mix_bits.h"
#include "engine/base/parallel.h"

namespace qor {

// Sorts values by less on up to threads threads; scratch space of the
// vector's size comes from the vector's allocator.
template <class E, class Alloc, class Less>
void parallel_sample_sort(qor::vector<E, Alloc>& values, std::uint32_t threads, const Less& less,
                          const std::function<void()>* check = nullptr) {
  using Range = oneapi::tbb::blocked_range<std::size_t>;
  const std::size_t n = values.size();
  constexpr std::size_t kSerialBelow = std::size_t{1} << 15;
  constexpr std::size_t kCheckValues = 16384;
  const auto run_check = [check] {
    if (check != nullptr) (*check)();
  };
  // With a check, one thread sorts many values in buckets too, so that the
  // check runs between their sorts.
  if (n < kSerialBelow || (threads <= 1 && check == nullptr)) {
    run_check();
    std::sort(values.begin(), values.end(), less);
    return;
  }
  threads = std::max<std::uint32_t>(threads, 1);
  const std::size_t chunks = threads;
  // Several buckets per thread, and (for the check) at most about
  // kBucketValues values in each.
  constexpr std::size_t kBucketValues = std::size_t{1} << 17;
  const std::size_t buckets =
      std::min<std::size_t>(std::max<std::size_t>(std::size_t{threads} * 8, n / kBucketValues), 2048);
  constexpr std::size_t kOversample = 16;

  // Splitters: every kOversample-th value of a sorted sample, one value
  // from each stratum of stride values.
  const Alloc alloc = values.get_allocator();
  qor::vector<E, Alloc> splitters(alloc);
  {
    const std::size_t samples = buckets * kOversample;
    qor::vector<E, Alloc> sample(alloc);
    sample.reserve(samples);
    const std::size_t stride = std::max<std::size_t>(1, n / samples);
    for (std::size_t i = 0; i < samples && i * stride < n; ++i) {
      const std::size_t at = i * stride + static_cast<std::size_t>(zo::MixBits(i) % stride);
      sample.push_back(values[std::min(at, n - 1)]);
    }
    std::sort(sample.begin(), sample.end(), less);
    splitters.reserve(buckets - 1);
    for (std::size_t b = 1; b < buckets; ++b) splitters.push_back(sample[std::min(b * kOversample, sample.size() - 1)]);
  }
  const auto bucket_of = [&](const E& e) {
    return static_cast<std::uint16_t>(std::upper_bound(splitters.begin(), splitters.end(), e, less) -
                                      splitters.begin());
  };
  const auto chunk_begin = [&](std::size_t c) { return n / chunks * c + std::min(c, n % chunks); };

  using IdAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<std::uint16_t>;
  using CountAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<std::size_t>;
  qor::vector<std::uint16_t, IdAlloc> ids(n, IdAlloc(alloc));
  // counts[c * buckets + b]: values of chunk c in bucket b, then the place
  // the next of them goes.
  qor::vector<std::size_t, CountAlloc> counts(chunks * buckets, 0, CountAlloc(alloc));
  qor::parallel_for(Range(0, chunks, 1), [&](const Range& range) {
    for (std::size_t c = range.begin(); c != range.end(); ++c) {
      std::size_t* count = counts.data() + c * buckets;
      for (std::size_t first = chunk_begin(c), i = first, end = chunk_begin(c + 1); i < end; ++i) {
        if ((i - first) % kCheckValues == 0) run_check();
        const std::uint16_t b = bucket_of(values[i]);
        ids[i] = b;
        ++count[b];
      }
    }
  });
  qor::vector<std::size_t, CountAlloc> bucket_begin(buckets + 1, 0, CountAlloc(alloc));
  CountsToPlaces(counts.data(), chunks, buckets, bucket_begin.data());

  qor::vector<E, Alloc> moved(n, alloc);
  qor::parallel_for(Range(0, chunks, 1), [&](const Range& range) {
    for (std::size_t c = range.begin(); c != range.end(); ++c) {
      std::size_t* next = counts.data() + c * buckets;
      for (std::size_t first = chunk_begin(c), i = first, end = chunk_begin(c + 1); i < end; ++i) {
        if ((i - first) % kCheckValues == 0) run_check();
        moved[next[ids[i]]++] = values[i];
      }
    }
  });
  const std::size_t grain = (buckets + threads - 1) / threads;
  qor::parallel_for(Range(0, buckets, grain), [&](const Range& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      run_check();
      std::sort(moved.begin() + static_cast<std::ptrdiff_t>(bucket_begin[b]),
                moved.begin() + static_cast<std::ptrdiff_t>(bucket_begin[b + 1]), less);
    }
  });
  values.swap(moved);
}

}  // namespace qor
