/*
 * Holds what the relation kinds have in common: listing, counting and probing visible rows, and
 * checking column ids and row limits. The three row functions take the bitmap once and hold its
 * shared pointer while they read it, so another thread may replace it meanwhile without freeing
 * the bits in use. Without a bitmap they work from plain row numbers.
 */
#include "engine/storage/relation.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

Relation::~Relation() = default;

std::shared_ptr<void> Relation::Heap() const {
  try {
    void* heap = qor::heap::SingletonHeap();
    if (heap == nullptr) return {};
    // The process heap outlives every relation: the handle does not own it.
    return std::shared_ptr<void>(heap, [](void*) {});
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Relation::Heap");
  }
}

std::uint64_t Relation::BlockReadRowID(std::uint64_t first, std::uint64_t end, std::uint64_t* out,
                                       const RowReadAhead& ahead) const {
  try {
    const ResultBitmap bitmap = GetResultBitmap();
    if (bitmap) return bitmap->BlockReadRowID(first, end, out, ahead);
    // This also keeps the subtraction below from wrapping. Without a bitmap, end is not compared
    // with the allocated rows, so the caller has to bound it.
    if (first >= end) return 0;
    const std::uint64_t n = end - first;
    std::uint64_t i = 0;
    // For first 10 and end 16, n is 6: this loop writes 10 to 13, the next one 14 and 15.
    for (; i + 4 <= n; i += 4) {
      out[i] = first + i;
      out[i + 1] = first + i + 1;
      out[i + 2] = first + i + 2;
      out[i + 3] = first + i + 3;
    }
    for (; i < n; ++i) out[i] = first + i;
    return n;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::Relation::BlockReadRowID");
  }
}

std::uint64_t CountRows(const Relation& relation, std::int32_t threads) {
  const SharedResultBitmap* shared = relation.GetSharedResultBitmap();
  // Bitmap and count are read under one lock, so the count belongs to this very bitmap.
  auto [bitmap, rows] =
      shared ? shared->load_counted() : std::pair<ResultBitmap, std::uint64_t>(relation.GetResultBitmap(), kUncountedRows);
  if (!bitmap) return relation.GetNumAllocatedRows();
  if (rows != kUncountedRows) return rows;
  rows = qor::zo::BaseDynamicBitmap::count(bitmap->data(), bitmap->size(), threads < 1 ? 1 : threads);
  // The counting ran without the lock; keep_count discards the result if another bitmap was
  // installed meanwhile.
  if (shared) shared->keep_count(bitmap, rows);
  return rows;
}

std::uint64_t CountRows(const Relation& relation) { return CountRows(relation, 1); }

bool HasRows(const Relation& relation) {
  const ResultBitmap bitmap = relation.GetResultBitmap();
  if (!bitmap) return relation.GetNumAllocatedRows() > 0;
  return bitmap->find_first() < bitmap->size();
}

void CheckColumnId(const Relation& relation, std::uint32_t column) {
  if (column >= relation.GetNumColumns()) {
    throw Exception(error::kBadState, ("invalid column id." + std::to_string(column)).c_str());
  }
}

bool TooManyAggregationRows(std::uint64_t limit, std::uint64_t rows) noexcept { return limit != 0 && limit < rows; }

void ThrowIfTooManyAggregationRows(const std::uint64_t& limit, std::uint64_t rows) {
  // A limit of 100 lets 100 rows pass and throws at 101.
  if (TooManyAggregationRows(limit, rows))
    throw qor::zo::Exception(error::kTooManyResultRows, "Too many aggregation result rows.");
}

}  // namespace qor::zo::engine
