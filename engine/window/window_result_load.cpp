// The result column's Finish: the dictionary and the node ids of every row
// from the rows appended (window_result.h).
#include "engine/window/window_result.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/base/parallel.h"
#include "engine/exec/context.h"
#include "engine/storage/definition.h"
#include "engine/storage/checked_bulk_load.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::window_agg {
namespace {

// A null bitmap pointer stands for a column without null rows, so callers pass nullptr instead of
// a bitmap of zeros. Rows are counted from the start of the whole column, not of a range.
bool IsNullRow(const std::uint64_t* nulls, std::uint64_t r) noexcept { return nulls != nullptr && TestBit(nulls, r); }


// Largest span of int64 results whose dictionary is built from a bitmap of
// the values present, without hashing; any span up to kMinDenseSpan is
// taken, a larger one when it is no more than the rows.
constexpr std::uint64_t kMaxDenseSpan = std::uint64_t{1} << 24;
constexpr std::uint64_t kMinDenseSpan = std::uint64_t{1} << 16;

// f(W{}) for the narrowest node-id width W that holds largest.
template <class F>
void WithWidth(std::uint64_t largest, const F& f) {
  // The bound is the largest id, not the number of ids: 256 keys pass 255 and still take one byte,
  // 257 keys pass 256 and take two. The argument given to f carries only its type.
  if (largest <= 0xFFu) {
    f(std::uint8_t{0});
  } else if (largest <= 0xFFFFu) {
    f(std::uint16_t{0});
  } else if (largest <= 0xFFFFFFFFu) {
    f(std::uint32_t{0});
  } else {
    f(std::uint64_t{0});
  }
}

// Calls f(i) for each i below count, one index per grain, possibly at the same time on several
// threads. f must therefore write only to places that belong to its i, or use atomics.
template <class F>
void ForEachPiece(std::size_t count, const F& f) {
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) f(i);
                    });
}

}  // namespace

// Cuts the rows so that each piece lies in one range and has one source: the slots, or one span of
// kept runs. With bounds 0, 100, 200 and a span starting at 50 with runs of 30 and 100 rows, the
// pieces are [0, 50) from slots, [50, 100) from run 0, [100, 180) from run 1 at offset 20, and
// [180, 200) from slots. The pieces point into runs_, which must not change while they are in use.
qor::vector<ResultColumn::Piece> ResultColumn::Pieces(const Bounds& bounds) {
  // The walk below moves forward through the spans only once, so they must be in row order and
  // must not overlap.
  std::sort(runs_.begin(), runs_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  qor::vector<std::uint64_t> ends{qor::allocator<std::uint64_t>(heap_)};
  for (const auto& [first, runs] : runs_) {
    std::uint64_t end = first;
    for (const ResultRun& run : runs) end += run.count;
    ends.push_back(end);
  }
  qor::vector<Piece> pieces{qor::allocator<Piece>(heap_)};
  std::size_t k = 0;        // the next span of kept runs
  std::size_t run = 0;      // within span k: the run at run_first
  std::uint64_t run_first = 0;
  // Tells whether run and run_first belong to span k. It stays set across range bounds, so a span
  // cut by several ranges is walked on from where the last piece began instead of from its first
  // run.
  bool entered = false;
  for (std::size_t range = 0; range + 1 < bounds.size(); ++range) {
    const std::uint64_t end = bounds[range + 1];
    for (std::uint64_t r = bounds[range]; r < end;) {
      while (k < runs_.size() && ends[k] <= r) {
        ++k;
        entered = false;
      }
      if (k == runs_.size() || runs_[k].first > r) {
        // Rows before the next span, or after the last one, have no runs; the null pointer sends
        // ForEachRun to slots_ for them.
        const std::uint64_t to = std::min(end, k == runs_.size() ? end : runs_[k].first);
        pieces.push_back(Piece{r, to, nullptr, 0, 0});
        r = to;
        continue;
      }
      // Here r lies between the span's first row and its end, so stepping over the runs that end
      // at or before r stops at the latest on the last run.
      const ResultRuns& runs = runs_[k].second;
      if (!entered) {
        run = 0;
        run_first = runs_[k].first;
        entered = true;
      }
      while (run_first + runs[run].count <= r) run_first += runs[run++].count;
      const std::uint64_t to = std::min(end, ends[k]);
      pieces.push_back(Piece{r, to, &runs, run, r - run_first});
      r = to;
    }
  }
  return pieces;
}

// Calls visit(r, count, slot, null) over the piece in row order. Rows from slots come one at a
// time with their null bit from nulls; kept runs come whole with their own null flag, and nulls is
// not read for them.
template <class Visit>
void ResultColumn::ForEachRun(const Piece& piece, const std::uint64_t* nulls, const Visit& visit) const {
  const RowCheck check(*context_, piece.first);
  if (piece.runs == nullptr) {
    for (std::uint64_t r = piece.first; r < piece.end; ++r) {
      check.At(r);
      visit(r, std::uint64_t{1}, slots_[r], IsNullRow(nulls, r));
    }
    return;
  }
  std::size_t i = piece.run;
  std::uint64_t offset = piece.offset;
  // Only the first run can be entered in its middle, so the offset drops to 0 after it. The body
  // moves r on by the rows visited.
  for (std::uint64_t r = piece.first; r < piece.end; ++i, offset = 0) {
    check.At(r);
    const ResultRun& run = (*piece.runs)[i];
    // A run may go on past the piece, into the next range; the piece there takes up the rest
    // through its offset. For piece [100, 180) at offset 20 of a run of 100 rows, the count is
    // min(80, 80) = 80.
    const std::uint64_t count = std::min(run.count - offset, piece.end - r);
    visit(r, count, run.slot, run.null);
    r += count;
  }
}

// Picks the id width from largest and has the parts write the column's block in parallel. The
// parts must cover every row without overlap, null rows included, which the callers here set to 0.
// fill is compiled once for each width, hence its generic pointer argument.
template <class Fill>
void ResultColumn::AppendNodeIds(std::size_t parts, std::uint64_t largest, const std::uint64_t* nulls,
                                 Column* column, const Fill& fill) {
  WithWidth(largest, [&](auto width) {
    using W = decltype(width);
    W* block = column->AppendUnwritten<W>(rows_, nulls);
    ForEachPiece(parts, [&](std::size_t part) { fill(part, block); });
  });
}

// The slots and runs already hold node ids of dictionary_, so no value is loaded: the new relation
// refers to that dictionary and the ids are only narrowed to the column's width.
void ResultColumn::LoadNodeIds(const Bounds& bounds, NormalRelation& relation) {
  relation.ReferDictionary(0, dictionary_);
  // One pass writes the node ids, at the width of the dictionary's key
  // bound, and the null rows' bits.
  const std::uint64_t bound = dictionary_->KeyBound();
  // One bit per row, rounded up to whole words: 65 rows take two words. The bits are made anew
  // from the ids in the pass below.
  nulls_.assign(static_cast<std::size_t>((rows_ + 63) / 64), 0);
  std::atomic<bool> any_null{false};
  const qor::vector<Piece> pieces = Pieces(bounds);
  // The key bound is one past the largest key. An empty dictionary has bound 0, where subtracting
  // 1 would wrap round and choose the widest ids.
  WithWidth(bound == 0 ? 0 : bound - 1, [&](auto width) {
    using W = decltype(width);
    RowBuffer buffer = TakeBuffer(rows_ * sizeof(W));
    W* block = WordsOf<W>(buffer);
    ForEachPiece(pieces.size(), [&](std::size_t i) {
      bool null = false;
      // Null is told by kNullNodeID alone, so the null flag of the run is left unnamed and no
      // bitmap is passed in.
      ForEachRun(pieces[i], nullptr, [&](std::uint64_t r, std::uint64_t count, std::uint64_t id, bool) {
        if (id != kNullNodeID) {
          std::fill_n(block + r, count, static_cast<W>(id));
          return;
        }
        std::fill_n(block + r, count, W{0});
        MarkNulls(nulls_.data(), r, count);
        null = true;
      });
      // Stored at most once per piece, and read only after all pieces are done, so relaxed order
      // is enough. Without any null row the column is given no bitmap at all.
      if (null) any_null.store(true, std::memory_order_relaxed);
    });
    relation.GetColumn(0)->AppendBlock<W>(rows_, block, any_null.load() ? nulls_.data() : nullptr);
    GiveBack(std::move(buffer));
  });
}

// When the second check throws, the relation is destroyed with the call, so a column cut short by
// a cancel does not reach the caller.
std::unique_ptr<NormalRelation> ResultColumn::Finish(const Context& context) {
  context.ThrowIfCanceled();
  std::unique_ptr<NormalRelation> relation = Build(context);
  // A cancel while the column was built ends the call with its error.
  context.ThrowIfCanceled();
  return relation;
}

// Takes the first case that fits: a relation already filled, one whose rows were written in place,
// no rows, ids of a known dictionary, only nulls, a dense span of int64, and last the loads by
// heads. The first two move their relation out, so it can be taken only once.
std::unique_ptr<NormalRelation> ResultColumn::Build(const Context& context) {
  if (direct_) return std::move(direct_);
  if (started_) {
    started_column_->BatchAppendEnd(rows_);
    return std::move(started_);
  }
  auto relation = std::make_unique<NormalRelation>(ResultDefinition(definition_), context.GetHeap());
  // The steps below count on at least one row; with none, the test for an all-null column would
  // hold as 0 == 0.
  if (rows_ == 0) return relation;
  if (dictionary_) {
    LoadNodeIds(RangesOf(context, rows_, heap_), *relation);
    return relation;
  }
  // The column's nulls come from nulls_ alone, so null rows kept as runs need their bits there
  // too, and bits past the last row must be clear for the comparison with rows_ to hold.
  std::uint64_t null_rows = 0;
  for (const std::uint64_t word : nulls_) null_rows += static_cast<std::uint64_t>(std::popcount(word));
  Column* column = relation->GetColumn(0);
  const Bounds bounds = RangesOf(context, rows_, heap_);
  if (null_rows == rows_) {
    // The dictionary stays empty and each row gets a one-byte 0 under its null bit. From here on
    // some row is not null, so the loads below yield at least one key and the key count less one
    // cannot wrap.
    AppendNodeIds(bounds.size() - 1, 0, nulls_.data(), column, [&](std::size_t range, auto* out) {
      std::fill(out + bounds[range], out + bounds[range + 1], 0);
    });
    return relation;
  }
  const std::uint64_t* nulls = null_rows == 0 ? nullptr : nulls_.data();
  // LoadDense reads slots_ at every row, which kept runs do not fill, so it is tried only without
  // runs. When it returns false it has loaded nothing, and the general load starts on an untouched
  // relation.
  if (data_type_ == type_code::kInt64 && runs_.empty() && LoadDense(context, bounds, nulls, *relation)) return relation;
  VisitValueType(data_type_, [&](auto type) {
    using T = typename decltype(type)::type;
    if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
      LoadHeads<T>(context, bounds, nulls, *relation);
    } else {
      LoadPieces<T>(context, bounds, nulls, *relation);
    }
  });
  return relation;
}

// Finds the span of the values, loads the distinct ones in ascending order, and then maps each row
// through a table indexed by value - low. It returns false before touching the relation when the
// span is too wide.
bool ResultColumn::LoadDense(const Context& context, const Bounds& bounds, const std::uint64_t* nulls,
                             NormalRelation& relation) {
  // The span of the values.
  const std::size_t count = bounds.size() - 1;
  // A range of nulls alone keeps these extremes, which cannot win over the values of a range with
  // a non-null row.
  qor::vector<std::int64_t> lows(count, std::numeric_limits<std::int64_t>::max(), qor::allocator<std::int64_t>(heap_));
  qor::vector<std::int64_t> highs(count, std::numeric_limits<std::int64_t>::min(), qor::allocator<std::int64_t>(heap_));
  ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    std::int64_t low = lows[range], high = highs[range];
    const RowCheck check(context, first);
    for (std::uint64_t r = first; r < end; ++r) {
      check.At(r);
      if (IsNullRow(nulls, r)) continue;
      const auto v = static_cast<std::int64_t>(slots_[r]);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    lows[range] = low;
    highs[range] = high;
  });
  const std::int64_t low = *std::min_element(lows.begin(), lows.end());
  const std::int64_t high = *std::max_element(highs.begin(), highs.end());
  // Unsigned arithmetic avoids signed overflow: low -3 and high 4 give 8. The full int64 range
  // wraps to 0, which the next line refuses.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
  // With 1000 rows a span of 60000 passes, being under 65536, while 100000 does not; with 200000
  // rows 100000 passes as well.
  if (span == 0 || span > kMaxDenseSpan || span > std::max(rows_, kMinDenseSpan)) return false;
  const auto threads = static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads()));
  // Each row's node id from the key of its value, by value - low.
  const auto append = [&](const auto& key_at) {
    // The number of keys is read when append runs, so it must be called after the bulk load;
    // before it the count would not cover the new keys.
    AppendNodeIds(bounds.size() - 1, relation.GetNumKeys(0) - 1, nulls, relation.GetColumn(0),
                  [&](std::size_t range, auto* out) {
                    using W = std::remove_pointer_t<decltype(out)>;
                    const RowCheck check(context, bounds[range]);
                    for (std::uint64_t r = bounds[range]; r < bounds[range + 1]; ++r) {
                      check.At(r);
                      // The subtraction wraps to the right place for negative values: with low -3
                      // the value 2 gives 5. A null row's slot is not looked up, since it was left
                      // out of the span and may lie outside the table.
                      out[r] = IsNullRow(nulls, r) ? W{0} : static_cast<W>(key_at(slots_[r] - static_cast<std::uint64_t>(low)));
                    }
                  });
  };
  if (contiguous_) {
    // Every value of the span is present: the span's values are loaded in
    // ascending order, and each row takes the key at its value's place.
    const engine::NodeIds values = ConsecutiveValues(context, heap_, static_cast<std::uint64_t>(low), span);
    engine::NodeIds keys = NewNodeIds(heap_, span);
    CheckedBulkLoad<std::int64_t>(relation, 0, span, values.data(), nullptr, threads, keys.data(), CancelCheck(context));
    // A canceled load may leave keys unwritten, so this check comes before any row reads them.
    context.ThrowIfCanceled();
    append([&](std::uint64_t x) { return keys[x]; });
    return true;
  }
  // The values present, as bits of value - low.
  const std::uint64_t words = (span + 63) / 64;
  qor::vector<std::uint64_t> present(static_cast<std::size_t>(words), 0, qor::allocator<std::uint64_t>(heap_));
  ForEachRange(bounds, [&](std::size_t, std::uint64_t first, std::uint64_t end) {
    const RowCheck check(context, first);
    for (std::uint64_t r = first; r < end; ++r) {
      check.At(r);
      // A row like the one before adds nothing.
      if (IsNullRow(nulls, r) || (r > first && slots_[r] == slots_[r - 1] && !IsNullRow(nulls, r - 1))) continue;
      const std::uint64_t x = slots_[r] - static_cast<std::uint64_t>(low);
      // Ranges on different threads may set bits of one word, hence the atomic. Reading first
      // spares a write when the bit is already set. An offset of 130 is bit 2 of word 2.
      std::atomic_ref<std::uint64_t> word(present[x / 64]);
      const std::uint64_t bit = std::uint64_t{1} << (x % 64);
      if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
    }
  });
  // The distinct values in ascending order, their keys, and the key of
  // each value present by value - low.
  qor::vector<std::uint64_t> distinct{qor::allocator<std::uint64_t>(heap_)};
  // Words and bits are walked from low to high, which yields the values sorted; bits &= bits - 1
  // clears the lowest set bit. Bit 2 of word 2 gives low + 130.
  for (std::uint64_t w = 0; w < words; ++w) {
    for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
      distinct.push_back(static_cast<std::uint64_t>(low) + w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
  }
  qor::vector<std::uint64_t> keys(distinct.size(), 0, qor::allocator<std::uint64_t>(heap_));
  CheckedBulkLoad<std::int64_t>(relation, 0, distinct.size(), distinct.data(), nullptr, threads, keys.data(),
                                CancelCheck(context));
  context.ThrowIfCanceled();
  // The table starts unwritten: only values present get an entry, and only those are looked up by
  // non-null rows. 32 bits are enough, as the span is at most 2^24 and the relation is new.
  std::vector<std::uint32_t, qor::default_init_allocator<std::uint32_t>> key_of(
      static_cast<std::size_t>(span), qor::default_init_allocator<std::uint32_t>(heap_));
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    key_of[distinct[i] - static_cast<std::uint64_t>(low)] = static_cast<std::uint32_t>(keys[i]);
  }
  append([&](std::uint64_t x) { return key_of[x]; });
  return true;
}

// For rows a, a, null, a, b, b in one range the heads are rows 0 and 4, as a null does not end a
// run here. The first pass collects the heads and the last one deals out their keys; both use
// for_each_row, so they must meet the same heads in the same order.
template <class T>
void ResultColumn::LoadHeads(const Context& context, const Bounds& bounds, const std::uint64_t* nulls,
                             NormalRelation& relation) {
  // Texts and decimals go to the dictionary by address. A non-null row
  // holding the same bytes as the non-null row before it, in one range,
  // takes that row's key: only the first row of each such run (its head) is
  // loaded, so that a window's repeated totals are hashed once per run.
  const auto same = [&](std::uint64_t a, std::uint64_t b) {
    if constexpr (std::is_same_v<T, String>) {
      return texts_[a] == texts_[b];
    } else {
      return std::memcmp(&decimals_[a], &decimals_[b], sizeof(Decimal)) == 0;
    }
  };
  const auto address = [&](std::uint64_t r) -> std::uint64_t {
    if constexpr (std::is_same_v<T, String>) {
      // The dictionary load reads through these addresses, so the texts and decimals must stay
      // where they are until it is done.
      return reinterpret_cast<std::uintptr_t>(&texts_[r]);
    } else {
      return reinterpret_cast<std::uintptr_t>(&decimals_[r]);
    }
  };
  // visit(r, head) for the non-null rows of range i, null_row(r) for the
  // others.
  const auto for_each_row = [&](std::size_t i, const auto& visit, const auto& null_row) {
    const RowCheck check(context, bounds[i]);
    bool after = false;      // a non-null row of the range came before
    std::uint64_t last = 0;  // the last of them
    for (std::uint64_t r = bounds[i]; r < bounds[i + 1]; ++r) {
      check.At(r);
      if (IsNullRow(nulls, r)) {
        null_row(r);
        continue;
      }
      visit(r, !after || !same(r, last));
      after = true;
      last = r;
    }
  };
  const std::size_t count = bounds.size() - 1;
  // Each range's heads, at the start of its own rows' place, then packed.
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> addresses(
      static_cast<std::size_t>(rows_), qor::default_init_allocator<std::uint64_t>(heap_));
  qor::vector<std::uint64_t> offsets(count + 1, 0, qor::allocator<std::uint64_t>(heap_));
  ForEachPiece(count, [&](std::size_t i) {
    // A range has no more heads than rows, so writing from its own first row keeps the ranges
    // apart without knowing the counts beforehand.
    std::uint64_t* out = addresses.data() + bounds[i];
    std::uint64_t heads = 0;
    for_each_row(
        i,
        [&](std::uint64_t r, bool head) {
          if (head) out[heads++] = address(r);
        },
        [](std::uint64_t) {});
    offsets[i + 1] = heads;
  });
  bool packed = true;
  // Each entry holds a range's own count until it is turned into a running total, so the
  // comparison must come before the addition. Counts 2, 4, 1 become offsets 0, 2, 6, 7. If every
  // row is a head, the addresses already lie without gaps and need no copy.
  for (std::size_t i = 0; i < count; ++i) {
    packed = packed && offsets[i + 1] == bounds[i + 1] - bounds[i];
    offsets[i + 1] += offsets[i];
  }
  const std::uint64_t heads = offsets[count];
  if (!packed) {
    std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> values(
        static_cast<std::size_t>(heads), qor::default_init_allocator<std::uint64_t>(heap_));
    ForEachPiece(count, [&](std::size_t i) {
      std::copy_n(addresses.data() + bounds[i], offsets[i + 1] - offsets[i], values.data() + offsets[i]);
    });
    addresses.swap(values);
  }
  LoadHeadValues<T>(context, addresses.data(), offsets, nulls, relation,
                    [&](std::size_t i, auto* out, const std::uint64_t* keys) {
                      using W = std::remove_pointer_t<decltype(out)>;
                      // The first non-null row of a range is a head, so h has moved past
                      // offsets[i] before keys[h - 1] is read, and each range finds its keys
                      // without the others.
                      std::uint64_t h = offsets[i];
                      for_each_row(
                          i,
                          [&](std::uint64_t r, bool head) {
                            if (head) ++h;
                            out[r] = static_cast<W>(keys[h - 1]);
                          },
                          [&](std::uint64_t r) { out[r] = W{0}; });
                    });
}

// Loads the heads, given as slots or as addresses depending on T, and gets one key per head, not
// per distinct value. The caller's parts must be those that offsets was built from, as fill(i,
// ...) finds its keys from offsets[i] on.
template <class T, class Fill>
void ResultColumn::LoadHeadValues(const Context& context, const std::uint64_t* values,
                                  const qor::vector<std::uint64_t>& offsets, const std::uint64_t* nulls,
                                  NormalRelation& relation, const Fill& fill) {
  const std::uint64_t heads = offsets.back();
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> keys(
      static_cast<std::size_t>(heads), qor::default_init_allocator<std::uint64_t>(heap_));
  CheckedBulkLoad<T>(relation, 0, heads, values, nullptr,
                     static_cast<std::int32_t>(std::max<std::uint32_t>(1, context.GetNumThreads())), keys.data(),
                     CancelCheck(context));
  context.ThrowIfCanceled();
  AppendNodeIds(offsets.size() - 1, relation.GetNumKeys(0) - 1, nulls, relation.GetColumn(0),
                [&](std::size_t i, auto* out) { fill(i, out, keys.data()); });
}

// Unlike in LoadHeads, a null ends a run here: slots 7, 7, null, 7, 9 in one piece give heads 7,
// 7, 9. Kept runs are handled whole, without being spread out to rows.
template <class T>
void ResultColumn::LoadPieces(const Context& context, const Bounds& bounds, const std::uint64_t* nulls,
                              NormalRelation& relation) {
  // A run: non-null rows of one piece holding the same slot one after the
  // other; its first row is its head. Only the heads go to the dictionary,
  // each piece's gathered in one pass.
  const qor::vector<Piece> pieces = Pieces(bounds);
  const std::size_t count = pieces.size();
  // visit(r, count, slot, head) for the rows of piece i, null ones apart.
  const auto for_each_head = [&](std::size_t i, const auto& visit, const auto& null_rows) {
    bool after = false;  // after a non-null row
    std::uint64_t last = 0;
    ForEachRun(pieces[i], nulls, [&](std::uint64_t r, std::uint64_t n, std::uint64_t slot, bool null) {
      if (null) {
        null_rows(r, n);
        after = false;
        return;
      }
      // The head flag speaks for the first of the n rows; the others hold the same slot.
      // Neighbouring kept runs with equal slots share one head.
      visit(r, n, slot, !after || slot != last);
      after = true;
      last = slot;
    });
  };
  using Heads = qor::vector<std::uint64_t>;
  // The number of heads is unknown before the pass, so each piece grows its own list, and no two
  // threads append to the same one.
  qor::vector<Heads> piece_heads(count, Heads(qor::allocator<std::uint64_t>(heap_)), qor::allocator<Heads>(heap_));
  ForEachPiece(count, [&](std::size_t i) {
    for_each_head(
        i,
        [&](std::uint64_t, std::uint64_t, std::uint64_t slot, bool head) {
          if (head) piece_heads[i].push_back(slot);
        },
        [](std::uint64_t, std::uint64_t) {});
  });
  qor::vector<std::uint64_t> offsets(count + 1, 0, qor::allocator<std::uint64_t>(heap_));
  // Pieces with 3, 0 and 2 heads give offsets 0, 3, 3, 5; a piece of nulls alone adds no head and
  // reads no key.
  for (std::size_t i = 0; i < count; ++i) offsets[i + 1] = offsets[i] + piece_heads[i].size();
  const std::uint64_t heads = offsets[count];
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> values(
      static_cast<std::size_t>(heads), qor::default_init_allocator<std::uint64_t>(heap_));
  for (std::size_t i = 0; i < count; ++i) {
    std::copy(piece_heads[i].begin(), piece_heads[i].end(), values.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }
  LoadHeadValues<T>(context, values.data(), offsets, nulls, relation,
                    [&](std::size_t i, auto* out, const std::uint64_t* keys) {
                      using W = std::remove_pointer_t<decltype(out)>;
                      std::uint64_t h = offsets[i];
                      // This second walk must find the heads exactly as the gathering pass did,
                      // since a key is matched to its rows only by the count of heads so far.
                      for_each_head(
                          i,
                          [&](std::uint64_t r, std::uint64_t n, std::uint64_t, bool head) {
                            if (head) ++h;
                            std::fill_n(out + r, n, static_cast<W>(keys[h - 1]));
                          },
                          [&](std::uint64_t r, std::uint64_t n) { std::fill_n(out + r, n, W{0}); });
                    });
}

}  // namespace qor::zo::engine::window_agg
