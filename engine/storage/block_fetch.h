#pragma once
// The block fetch: copies a window of a relation's visible rows into a
// columnar result set, 64 row ids at a time per column, turning each node
// id into its value through the column's dictionary.
//
// FetchRows skips `offset` visible rows and copies at most min(count,
// limit, visible rows) of the following ones, in row-id order. The result
// set type provides GetNumColumns, GetHeap, ClearRows, Reserve, ResizeRows
// (added rows null), Set(row, column, value) and a constructor from (column
// count, type codes, heap); a target with as many columns as the relation is
// cleared and reused (its column types are the caller's to match), any other
// is replaced by one on the target's heap. Offsets are skipped by counting the bits of whole bitmap words.
//
// With more than one thread a window of more than kFetchPieceRows rows is
// cut into pieces of whole 64-row words of the result, one piece per
// thread (each at least kFetchPieceRows rows); each piece finds its first
// row by counting bitmap bits and copies its rows as the single thread
// would. The result set must take Set on distinct rows from several threads
// at once when their rows lie in distinct 64-row words.
//
// A check, where given, runs before each 16,384 rows that a copy walks (on
// every thread) and before the result grows (before each 2^20 rows with a
// text column), so that a cancelled request stops within a chunk.
//
// For the relation access layer only: Fetch (relation_access.h) is the
// public entry.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::impl {

// The row id of the (offset + 1)-th set bit of bitmap, or npos.
std::uint64_t NthSetBit(const BaseDynamicBitmap& bitmap, std::uint64_t offset) noexcept;

template <class R>
constexpr const char* FetchBlockName() {
  if constexpr (std::is_same_v<R, NormalRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::NormalRelation>::operator()";
  } else if constexpr (std::is_same_v<R, NestedRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::NestedRelation>::operator()";
  } else if constexpr (std::is_same_v<R, JoinedRelation>) {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::JoinedRelation>::operator()";
  } else {
    return "qor::zo::engine::impl::<unnamed>::FetchBlock<qor::zo::engine::ExprRelation>::operator()";
  }
}

template <class Result>
struct FetchBlockRequest {
  const Relation& relation;
  std::uint16_t column;
  std::uint64_t num_rows;  // at most 64
  const std::uint64_t* row_ids;
  ScanType scan;
  std::uint64_t dest_row;
  Result* result;
  // The column's dictionary, whose keys the node ids are, where values are
  // read from it directly (stored tables and views); null: through the
  // column.
  const Dictionary* dictionary = nullptr;
};

// Copies one block of one column of a relation of class R, at value type T
// and node-id width W.
template <class R, class T, class W, class Result>
void FetchBlock(const FetchBlockRequest<Result>& request) {
  try {
    const auto* column = static_cast<const R&>(request.relation).GetColumn(request.column);
    W buffer[64];
    std::uint64_t null_word = 0;
    const auto block =
        column->template BlockReadNodeID<W>(request.num_rows, request.row_ids, request.scan, buffer, &null_word);
    const std::uint64_t nulls = block.second[0];
    if (request.dictionary != nullptr) {
      // The block's value addresses first, each fetched ahead, so that the
      // reads of a large dictionary in node-id disorder overlap.
      const PagedArray<T>& values = request.dictionary->template GetPagedArray<T>();
      const T* cells[64];
      for (std::uint64_t i = 0; i < request.num_rows; ++i) {
        if ((nulls >> i) & 1) continue;
        cells[i] = values.At(static_cast<std::uint64_t>(block.first[i]));
        __builtin_prefetch(cells[i]);
      }
      for (std::uint64_t i = 0; i < request.num_rows; ++i) {
        if ((nulls >> i) & 1) continue;
        request.result->Set(request.dest_row + i, request.column, *cells[i]);
      }
      return;
    }
    for (std::uint64_t i = 0; i < request.num_rows; ++i) {
      if ((nulls >> i) & 1) continue;
      request.result->Set(request.dest_row + i, request.column,
                          column->template GetValueByNodeID<T>(static_cast<std::uint64_t>(block.first[i])));
    }
  } catch (...) {
    RethrowWithTrail(FetchBlockName<R>());
  }
}

template <class Result>
using FetchBlockEntry = void (*)(const FetchBlockRequest<Result>&);

// The instance for the column's value type and compress mode.
template <class R, class Result>
FetchBlockEntry<Result> ChooseFetchBlock(const Relation& relation, std::uint16_t column, std::int32_t data_type) {
  return VisitValueType(data_type, [&]<class T>(std::type_identity<T>) {
    return GetCompressMode(relation, column,
                           []<class W>(W) -> FetchBlockEntry<Result> { return &FetchBlock<R, T, W, Result>; });
  });
}

// The least rows of one piece of a parallel fetch (a multiple of 64).
inline constexpr std::uint64_t kFetchPieceRows = 0x4000;
// The rows a copy walks between two runs of the check.
inline constexpr std::uint64_t kFetchCheckRows = 0x4000;
// The rows the result grows by between two runs of the check.
inline constexpr std::uint64_t kFetchGrowRows = std::uint64_t{1} << 20;

template <class Result>
struct Fetch {
  const Relation& relation;
  std::uint64_t offset;
  std::uint64_t count;
  std::uint64_t limit;
  Result* result;
  std::uint32_t threads = 1;
  const std::function<void()>* check = nullptr;

  template <class R>
  void operator()(const R&) const {
    try {
      Run<R>();
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::Fetch::operator()");
    }
  }

 private:
  template <class R>
  void Run() const {
    std::uint64_t bound = count < limit ? count : limit;
    const std::uint64_t live = CountRows(relation);
    if (live < bound) bound = live;
    const std::uint64_t end = relation.GetNumAllocatedRows();
    const std::uint16_t columns = relation.GetNumColumns();
    qor::vector<std::int32_t> types;
    types.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) types.push_back(relation.GetDataType(c));

    if (result->GetNumColumns() == columns) {
      result->ClearRows();
    } else {
      // The new shape is made on the target's heap (the request's heap),
      // not on the process heap.
      *result = Result(columns, types.data(), qor::allocator<char>(result->GetHeap()));
    }
    result->Reserve(bound);

    qor::vector<FetchBlockEntry<Result>> blocks;
    blocks.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) blocks.push_back(ChooseFetchBlock<R, Result>(relation, c, types[c]));
    // Stored tables and views read values from the dictionaries they share
    // (held here until the copy is done); expression columns through their
    // own reads.
    qor::vector<std::shared_ptr<Dictionary>> dictionaries(columns);
    if constexpr (!std::is_same_v<R, ExprRelationAccess>) {
      for (std::uint16_t c = 0; c < columns; ++c) {
        std::shared_ptr<Dictionary> d = GetDictionary(relation, c);
        if (d != nullptr && d->GetValueType() == (types[c] >= 8 ? 0 : types[c])) dictionaries[c] = std::move(d);
      }
    }

    const ResultBitmap bitmap = relation.GetResultBitmap();
    const ScanType scan = bitmap ? kRandom : kSequential;
    // The first row of the (offset + skip + 1)-th visible row on.
    const auto first_row = [&](std::uint64_t skip) {
      return bitmap ? NthSetBit(*bitmap, offset + skip) : offset + skip;
    };
    // All rows at once (every row null until its cells are set), then the
    // pieces: whole 64-row words of the result's bitmaps each, so that the
    // threads share no word.
    // Rows past the last visible one are not there to copy; a relation
    // whose count of visible rows is not exact leaves the tail short, which
    // is cut off after the copy.
    const std::uint64_t last = bitmap ? live : end;
    bound = std::min(bound, last > offset ? last - offset : 0);
    Grow(bound, std::any_of(types.begin(), types.end(), [](std::int32_t type) { return type == 0 || type >= 8; }));
    const std::uint64_t t = threads == 0 ? 1 : threads;
    const std::uint64_t piece = std::max(kFetchPieceRows, (bound / t + 63) & ~std::uint64_t{63});
    const std::uint64_t pieces = bound == 0 ? 0 : (bound + piece - 1) / piece;
    if (pieces <= 1) {
      const std::uint64_t copied =
          bound == 0 ? 0 : CopyRows(blocks, dictionaries, first_row(0), end, 0, bound, scan, columns);
      if (copied < bound) result->ResizeRows(copied);
      return;
    }
    // A piece that comes short has reached the relation's end, and so has
    // every piece after it: the rows copied are a prefix.
    std::atomic<std::uint64_t> copied{0};
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, pieces, 1), [&](const auto& range) {
      for (std::uint64_t j = range.begin(); j != range.end(); ++j) {
        const std::uint64_t dest = j * piece;
        copied.fetch_add(CopyRows(blocks, dictionaries, first_row(dest), end, dest, std::min(piece, bound - dest),
                                  scan, columns),
                         std::memory_order_relaxed);
      }
    });
    if (copied.load() < bound) result->ResizeRows(copied.load());
  }

  // Sizes the result to rows rows, every row null: at once without a check
  // or without a text column, else kFetchGrowRows rows at a time with the
  // check before each step, so that a cancel during the making of many
  // empty texts (each an empty string, made on one thread) ends the fetch
  // soon.
  void Grow(std::uint64_t rows, bool texts) const {
    if (check == nullptr || !texts) {
      if (check != nullptr) (*check)();
      result->ResizeRows(rows);
      return;
    }
    std::uint64_t made = 0;
    do {
      (*check)();
      made = rows - made > kFetchGrowRows ? made + kFetchGrowRows : rows;
      result->ResizeRows(made);
    } while (made < rows);
  }

  // Copies n visible rows from relation row `from` on (below end) to result
  // rows dest on, 64 row ids at a time per column; returns the rows copied.
  std::uint64_t CopyRows(const qor::vector<FetchBlockEntry<Result>>& blocks,
                const qor::vector<std::shared_ptr<Dictionary>>& dictionaries, std::uint64_t from, std::uint64_t end,
                std::uint64_t dest, std::uint64_t n, ScanType scan, std::uint16_t columns) const {
    std::uint64_t copied = 0;
    std::uint64_t row_ids[64];
    for (std::uint64_t span = from; span < end && copied < n;) {
      if (check != nullptr && (span - from) % kFetchCheckRows == 0) (*check)();
      const std::uint64_t span_end = end - span > 64 ? span + 64 : end;
      std::uint64_t k = relation.BlockReadRowID(span, span_end, row_ids);
      if (k > n - copied) k = n - copied;
      if (k > 0) {
        for (std::uint16_t c = 0; c < columns; ++c) {
          blocks[c](
              FetchBlockRequest<Result>{relation, c, k, row_ids, scan, dest + copied, result, dictionaries[c].get()});
        }
        copied += k;
      }
      span = span_end;
    }
    return copied;
  }
};

// Fills result from the relation's visible rows (see the header comment).
template <class Result>
void FetchRows(const Relation& relation, std::uint64_t offset, std::uint64_t count, std::uint64_t limit,
               Result* result, std::uint32_t threads = 1, const std::function<void()>* check = nullptr) {
  detail::VisitKind(relation, Fetch<Result>{relation, offset, count, limit, result, threads, check});
}

}  // namespace qor::zo::engine::impl
