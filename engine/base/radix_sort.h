#pragma once
// Stable radix sort of 64-bit words by one bit field of each word.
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
#include <cstdint>
#include <functional>

namespace qor::zo {

void RadixSortBits(std::uint64_t* values, std::uint64_t* scratch, std::uint64_t n, unsigned low, unsigned high,
                   std::uint32_t threads, void* heap, const std::function<void()>& check);

}  // namespace qor::zo
