/*
 * Runs plain loops over the node ids stored in a table's columns and returns a checksum of what
 * they read. RunModel picks the loop and its columns; ForWidth turns a column's compress mode into
 * the id type, PerThread splits the rows and adds up the results, and EachRange hands a loop one
 * block of ids after another. GroupLoop handles its own widths and blocks. Loops that need values
 * find them in the dictionary's pages by node id.
 */
#include "bench/queries/query_models.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "bench/queries/query_table.h"
#include "engine/base/parallel.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"

namespace tv::queries {
namespace {

namespace engine = qor::zo::engine;

// Rows per block: a leaf of 40,000 rows is read as 16,384, 16,384 and 7,232.
constexpr std::uint64_t kRange = 16384;

// f(W{}) for the node-id type of column c.
template <class F>
std::uint64_t ForWidth(const engine::Column& c, const F& f) {
  // f is called for its argument's type alone; the callers take decltype of it, so the width is
  // settled once, outside the row loops. Modes past 2 are read as 64-bit ids.
  switch (c.GetCompressMode()) {
    case 0: return f(std::uint8_t{});
    case 1: return f(std::uint16_t{});
    case 2: return f(std::uint32_t{});
    default: return f(std::uint64_t{});
  }
}

// The node ids of rows [first, first + n) of c, from its own storage.
template <class W>
const W* Ids(const engine::Column& c, std::uint64_t first, std::uint64_t n, std::vector<W>& buffer) {
  // The read is given room for n ids, yet callers must use the returned pointer, as the ids need
  // not be in buffer. Consume them before the next call with the same buffer.
  buffer.resize(n);
  return c.BlockReadNodeID<W>(n, &first, engine::kSequential, buffer.data(), nullptr).first;
}

// Calls leaf(first, end) on one range of rows per thread and adds up what
// the leaves return.
template <class Leaf>
std::uint64_t PerThread(std::uint64_t rows, std::uint32_t threads, const Leaf& leaf) {
  std::atomic<std::uint64_t> total{0};
  // Rounded up, so 10 rows on 4 threads give a grain of (10 + 3) / 4 = 3. The 1 covers zero rows,
  // as a blocked_range needs a positive grain; threads must not be 0.
  const std::uint64_t grain = std::max<std::uint64_t>(1, (rows + threads - 1) / threads);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, grain),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      total.fetch_add(leaf(range.begin(), range.end()), std::memory_order_relaxed);
                    });
  return total.load();
}

// Calls block(ids, n) for the node ids of c over [first, end), kRange rows
// at a time.
template <class W, class Block>
void EachRange(const engine::Column& c, std::uint64_t first, std::uint64_t end, const Block& block) {
  std::vector<W> buffer;
  for (std::uint64_t b = first; b < end; b += kRange) {
    const std::uint64_t n = std::min(kRange, end - b);
    block(Ids<W>(c, b, n, buffer), n);
  }
}

std::uint64_t ReadIds(const engine::Column& c, std::uint64_t rows, std::uint32_t threads) {
  return ForWidth(c, [&](auto width) {
    using W = decltype(width);
    return PerThread(rows, threads, [&](std::uint64_t first, std::uint64_t end) {
      std::uint64_t sum = 0;
      EachRange<W>(c, first, end, [&](const W* ids, std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) sum += ids[i];
      });
      return sum;
    });
  });
}

std::uint64_t CountIds(const engine::Column& c, std::uint64_t rows, std::uint32_t threads) {
  const qor::zo::PagedArray<std::int64_t>& values = c.GetDictionary()->GetPagedArray<std::int64_t>();
  const std::uint64_t bound = c.GetNumKeys();
  return ForWidth(c, [&](auto width) {
    using W = decltype(width);
    return PerThread(rows, threads, [&](std::uint64_t first, std::uint64_t end) {
      // One counter per key for each leaf, so ids must be below GetNumKeys().
      std::vector<std::uint32_t> counts(bound, 0);
      EachRange<W>(c, first, end, [&](const W* ids, std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) ++counts[ids[i]];
      });
      std::int64_t sum = 0;
      for (std::uint64_t k = 0; k < bound; ++k) {
        // k's value is slot k & mask of page k >> shift: with a shift of 10 and a mask of 1023, k
        // = 2050 is slot 2 of page 2. An id seen 4 times with value 7 adds 28.
        if (counts[k] != 0) sum += counts[k] * values.Pages()[k >> values.Shift()][k & values.Mask()];
      }
      return static_cast<std::uint64_t>(sum);
    });
  });
}

std::uint64_t GroupLoop(const engine::Column& d, const engine::Column& v, std::uint64_t rows,
                        std::uint32_t threads) {
  const qor::zo::PagedArray<std::int64_t>& values = v.GetDictionary()->GetPagedArray<std::int64_t>();
  const std::uint64_t groups = d.GetNumKeys();
  // The loop below reads d as 8-bit and v as 32-bit ids; with other widths it is skipped and the
  // result is 0.
  if (d.GetCompressMode() != 0 || v.GetCompressMode() != 2) return 0;
  return PerThread(rows, threads, [&](std::uint64_t first, std::uint64_t end) {
    std::vector<std::int64_t> sums(groups, 0);
    // The largest value lets the first id of a group replace it; a group with no rows in this leaf
    // keeps it, and it enters check.
    std::vector<std::uint64_t> mins(groups, std::numeric_limits<std::uint64_t>::max());
    std::vector<std::uint64_t> maxs(groups, 0);
    std::vector<std::uint64_t> counts(groups, 0);
    std::vector<std::uint8_t> d_buffer;
    std::vector<std::uint32_t> v_buffer;
    const auto* const pages = values.Pages().data();
    const std::uint32_t shift = values.Shift();
    const std::uint32_t mask = values.Mask();
    for (std::uint64_t b = first; b < end; b += kRange) {
      const std::uint64_t n = std::min(kRange, end - b);
      const std::uint8_t* const keys = Ids<std::uint8_t>(d, b, n, d_buffer);
      const std::uint32_t* const ids = Ids<std::uint32_t>(v, b, n, v_buffer);
      for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t g = keys[i];
        const std::uint64_t id = ids[i];
        sums[g] += pages[id >> shift][id & mask];
        mins[g] = std::min(mins[g], id);
        maxs[g] = std::max(maxs[g], id);
        ++counts[g];
      }
    }
    // Minima and maxima are added per leaf, not merged, so the checksum depends on the split: ids
    // 4 and 9 of one group give 4 + 9 in one leaf but 4 + 4 + 9 + 9 in two.
    std::uint64_t check = 0;
    for (std::uint64_t g = 0; g < groups; ++g) check += static_cast<std::uint64_t>(sums[g]) + mins[g] + maxs[g] + counts[g];
    return check;
  });
}

std::uint64_t GatherValues(const engine::Column& c, std::uint64_t rows, std::uint32_t threads) {
  const qor::zo::PagedArray<double>& values = c.GetDictionary()->GetPagedArray<double>();
  return ForWidth(c, [&](auto width) {
    using W = decltype(width);
    return PerThread(rows, threads, [&](std::uint64_t first, std::uint64_t end) {
      // Eight separate sums, so one addition need not wait for the one before it; doubles added in
      // this order can round differently from a sum in row order.
      double lanes[8] = {};
      const auto* const pages = values.Pages().data();
      const std::uint32_t shift = values.Shift();
      const std::uint32_t mask = values.Mask();
      EachRange<W>(c, first, end, [&](const W* ids, std::uint64_t n) {
        std::uint64_t i = 0;
        for (; i + 8 <= n; i += 8) {
          for (std::uint64_t l = 0; l < 8; ++l) lanes[l] += pages[ids[i + l] >> shift][ids[i + l] & mask];
        }
        // The rest of a block: 20 rows take two rounds of eight, then four rows go into lane 0.
        // kRange divides by 8, so only a leaf's last block can have a rest.
        for (; i < n; ++i) lanes[0] += pages[ids[i] >> shift][ids[i] & mask];
      });
      double sum = 0;
      for (const double lane : lanes) sum += lane;
      return static_cast<std::uint64_t>(sum);
    });
  });
}

// The node ids of c for every row, read one range per thread, then on one
// thread the rows in g order (the rows of each g ascending, from the
// generator), each row's value read through the dictionary's pages by its
// node id, added into a plain double running sum and the sum written to
// the row's place in an array of doubles.
std::uint64_t RunningLoop(const engine::Column& c, std::uint64_t rows, std::uint32_t threads) {
  const qor::zo::PagedArray<double>& values = c.GetDictionary()->GetPagedArray<double>();
  return ForWidth(c, [&](auto width) {
    using W = decltype(width);
    // Sized beforehand, so the leaves can write their separate parts of it without a lock.
    std::vector<W> ids(rows);
    PerThread(rows, threads, [&](std::uint64_t first, std::uint64_t end) {
      std::uint64_t at = first;
      EachRange<W>(c, first, end, [&](const W* block, std::uint64_t n) {
        std::copy(block, block + n, ids.begin() + static_cast<std::ptrdiff_t>(at));
        at += n;
      });
      return std::uint64_t{0};
    });
    const auto* const pages = values.Pages().data();
    const std::uint32_t shift = values.Shift();
    const std::uint32_t mask = values.Mask();
    std::vector<double> running(rows);
    double sum = 0;
    std::uint64_t p = 0;
    // Solves the generator's formula for i: g = 12345 gives row 0, and g = 16444 gives 4099 *
    // 185899 mod 10^6 = 1. Adding kGValues first keeps the unsigned subtraction from wrapping for
    // small g. sum runs on from one g to the next.
    for (std::uint64_t g = 0; g < kGValues; ++g) {
      // The least row of g: g = (i * 4099 + 12345) mod 10^6, 4099 * 185899 = 1.
      for (std::uint64_t i = (g + kGValues - 12345) % kGValues * 185899 % kGValues; i < rows; i += kGValues) {
        sum += pages[ids[i] >> shift][ids[i] & mask];
        running[p++] = sum;
      }
    }
    // Needs at least one row, as running[rows / 2] is read; fabs keeps a negative sum out of the
    // unsigned cast.
    return static_cast<std::uint64_t>(std::fabs(running[rows / 2]) + p);
  });
}

}  // namespace

const char* ModelName(Model model) {
  // kA6Gather has no case of its own; a model added without one would print its name, and RunModel
  // would run its loop.
  switch (model) {
    case Model::kA1Read: return "a1.read";
    case Model::kA1Count: return "a1.count";
    case Model::kA2Loop: return "a2.loop";
    case Model::kA6Read: return "a6.read";
    case Model::kR1Read: return "r1.read";
    case Model::kR2Read: return "r2.read";
    case Model::kR3Read: return "r3.read";
    case Model::kR4Read: return "r4.read";
    case Model::kR5Read: return "r5.read";
    case Model::kR6Read: return "r6.read";
    case Model::kW5Loop: return "w5.loop";
    case Model::kW6Loop: return "w6.loop";
    default: return "a6.gather";
  }
}

std::uint64_t RunModel(Model model, const engine::NormalRelation& f, std::uint32_t threads) {
  // v's row count is used for the other columns too, so the columns must be equally long.
  const std::uint64_t rows = f.GetColumn(kV)->GetNumRows();
  switch (model) {
    case Model::kA1Read: return ReadIds(*f.GetColumn(kV), rows, threads);
    case Model::kA1Count: return CountIds(*f.GetColumn(kV), rows, threads);
    case Model::kA2Loop: return GroupLoop(*f.GetColumn(kD), *f.GetColumn(kV), rows, threads);
    case Model::kA6Read: return ReadIds(*f.GetColumn(kX), rows, threads);
    case Model::kR1Read: return ReadIds(*f.GetColumn(kW), rows, threads);
    case Model::kR2Read: return ReadIds(*f.GetColumn(kW), rows, threads) + ReadIds(*f.GetColumn(kV), rows, threads);
    case Model::kR3Read: return ReadIds(*f.GetColumn(kX), rows, threads);
    case Model::kR4Read: return ReadIds(*f.GetColumn(kX), rows, threads) + ReadIds(*f.GetColumn(kD), rows, threads);
    case Model::kR5Read: return ReadIds(*f.GetColumn(kE), rows, threads);
    case Model::kR6Read:
      return ReadIds(*f.GetColumn(kE), rows, threads) + ReadIds(*f.GetColumn(kK), rows, threads) +
             ReadIds(*f.GetColumn(kV), rows, threads);
    case Model::kW5Loop: return RunningLoop(*f.GetColumn(kZ), rows, threads);
    case Model::kW6Loop: return RunningLoop(*f.GetColumn(kY), rows, threads);
    case Model::kA6Gather: break;
  }
  return GatherValues(*f.GetColumn(kX), rows, threads);
}

}  // namespace tv::queries
