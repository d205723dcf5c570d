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
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel.h"
#include "engine/join/bitmap_intersection.h"
#include "engine/exec/context.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::join {

inline constexpr std::uint64_t kMinRowGrain = 0x100000;
inline constexpr std::uint64_t kChunkRows = 0x4000;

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

// Calls f(rows, n) for the selected rows of [first, end) in batches of up
// to 64 ascending rows, which may span several 64-row blocks within a chunk
// of 16,384 rows (the context's cancellation check before each chunk), so
// that a sparse selection costs a call per 64 rows it selects, not per
// block. Without a restricting bitmap the batches are the blocks, each a
// run of consecutive rows.
template <class F>
void ForEachBatch(const Context& context, const BitmapIntersection& selection, std::uint64_t first, std::uint64_t end,
                  F&& f) {
  if (selection.SelectsAll()) {
    ForEachBlock(context, selection, first, end,
                 [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t n) { f(rows, n); });
    return;
  }
  if (first >= end || selection.IsEmpty(first, end)) return;
  std::uint64_t rows[kBlockRows];
  std::uint64_t n = 0;
  for (std::uint64_t chunk = first; chunk < end; chunk += kChunkRows) {
    const std::uint64_t chunk_end = end - chunk > kChunkRows ? chunk + kChunkRows : end;
    context.ThrowIfCanceled();
    if (selection.IsEmpty(chunk, chunk_end)) continue;
    const std::uint64_t last_word = (chunk_end - 1) / 64;
    for (std::uint64_t w = chunk / 64; w <= last_word; ++w) {
      std::uint64_t word = selection.SelectedWord(w, chunk_end);
      if (w == chunk / 64) word &= ~std::uint64_t{0} << (chunk % 64);
      while (word != 0) {
        rows[n++] = w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(word));
        word &= word - 1;
        if (n == kBlockRows) {
          f(static_cast<const std::uint64_t*>(rows), n);
          n = 0;
        }
      }
    }
    if (n != 0) {
      f(static_cast<const std::uint64_t*>(rows), n);
      n = 0;
    }
  }
}

// Calls f(W{}) for the node-id type of a compress mode (0 to 3).
template <class F>
void WithWidth(std::int32_t mode, F&& f) {
  WithCompressMode(mode, std::forward<F>(f));
}

// Writes a trace line of the join to the analysis log.
void Trace(const Context& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qor::zo::engine::join
