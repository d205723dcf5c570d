#pragma once
// The grains and thread grants of the star join's row passes: a range of
// s rows or keys is cut into parts of max(ceil(s / threads), min_grain)
// (min_grain 1,048,576 unless a test lowers it), and a grant of another
// thread count than requested shares the range evenly among the granted
// threads. parallel_for takes its grant itself; ReduceRows takes one for
// the reduction.
#include <oneapi/tbb/blocked_range.h>

#include <cstdint>
#include <string>

#include "engine/base/cpu_resource.h"
#include "engine/base/parallel.h"
#include "engine/join/bitmap_intersection.h"
#include "engine/plan/context.h"

namespace qor::zo::engine::join {

inline constexpr std::uint64_t kMinRowGrain = 0x100000;
inline constexpr std::uint64_t kChunkRows = 0x4000;
inline constexpr std::uint64_t kBlockRows = 64;

inline std::uint64_t RowGrain(std::uint64_t rows, std::uint32_t threads, std::uint64_t min_grain) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  const std::uint64_t share = rows / t + (rows % t != 0 ? 1 : 0);
  const std::uint64_t grain = share > min_grain ? share : min_grain;
  return grain == 0 ? 1 : grain;
}

// The reduction of [0, rows) under its own thread grant.
template <class T, class Body, class Combine>
T ReduceRows(std::uint64_t rows, std::uint64_t grain, const T& identity, const Body& body, const Combine& combine) {
  const std::uint32_t requested = ThreadsForGrain(rows, grain);
  CalculateCpuResource grant(requested);
  const std::uint64_t used = GrainForGrant(rows, grain, requested, grant.GetNumThreads());
  return qor::parallel_reduce(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, used), identity, body, combine);
}

// Calls f(block_first, rows, n) for the selected rows of every 64-row block
// of [first, end) that has any, in chunks of 16,384 rows with the
// context's cancellation check before each; chunks and blocks without a
// selected row are skipped. Blocks start at first + 64 k.
template <class F>
void ForEachBlock(const Context& context, const BitmapIntersection& selection, std::uint64_t first, std::uint64_t end,
                  F&& f) {
  if (first >= end || selection.IsEmpty(first, end)) return;
  std::uint64_t rows[kBlockRows];
  for (std::uint64_t chunk = first; chunk < end; chunk += kChunkRows) {
    const std::uint64_t chunk_end = end - chunk > kChunkRows ? chunk + kChunkRows : end;
    context.ThrowIfCanceled();
    if (selection.IsEmpty(chunk, chunk_end)) continue;
    for (std::uint64_t block = chunk; block < chunk_end; block += kBlockRows) {
      const std::uint64_t block_end = chunk_end - block > kBlockRows ? block + kBlockRows : chunk_end;
      const std::uint64_t n = selection.BlockReadRowID(block, block_end, rows);
      if (n != 0) f(block, rows, n);
    }
  }
}

// Calls f(W{}) for the node-id type of a compress mode (0 to 3).
template <class F>
void WithWidth(std::int32_t mode, F&& f) {
  switch (mode) {
    case 0: f(std::uint8_t{0}); break;
    case 1: f(std::uint16_t{0}); break;
    case 2: f(std::uint32_t{0}); break;
    default: f(std::uint64_t{0}); break;
  }
}

// Writes a trace line of the join to the analysis log.
void Trace(const Context& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qor::zo::engine::join
