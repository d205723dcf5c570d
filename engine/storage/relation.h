#pragma once
// The abstract base of every relation kind: a block of rows by columns whose
// cells are node ids into per-column dictionaries, with an optional bitmap of
// the visible rows (empty: every allocated row is visible; rows at or beyond
// the bitmap's size are not visible).
//
// Bitmaps are handed around as shared pointers to constant bitmaps, in both
// directions (get, set, refer); MakeReference returns a shared pointer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine {

using ResultBitmap = std::shared_ptr<const qor::zo::BaseDynamicBitmap>;

// What SharedResultBitmap records for a bitmap nobody has counted yet.
inline constexpr std::uint64_t kUncountedRows = ~std::uint64_t{0};

// Where a relation keeps its visible-row bitmap: one thread may replace it
// (a deletion on a table that other requests read) while others take it.
// Taking and replacing hold a short lock around the pointer copy alone, so
// a reader holds either the old bitmap or the new one, never one being
// freed; a bitmap is complete before it is stored and never changed while
// readers may hold it. (A lock rather than std::atomic<std::shared_ptr>,
// whose lock bit ThreadSanitizer does not see.)
// Beside the bitmap it keeps the count of its set bits once one is known,
// so that the visible rows are counted once per bitmap: a new bitmap comes
// uncounted, and a table that changes its own bitmap in place forgets the
// count.
class SharedResultBitmap {
 public:
  SharedResultBitmap() noexcept = default;
  SharedResultBitmap(ResultBitmap bitmap) noexcept : bitmap_(std::move(bitmap)) {}  // NOLINT: implicit
  SharedResultBitmap(const SharedResultBitmap& other) {
    auto [bitmap, rows] = other.load_counted();
    bitmap_ = std::move(bitmap);
    rows_ = rows;
  }
  SharedResultBitmap& operator=(const SharedResultBitmap& other) {
    if (this != &other) {
      auto [bitmap, rows] = other.load_counted();
      const std::lock_guard<std::mutex> lock(mutex_);
      bitmap_.swap(bitmap);
      rows_ = rows;
    }
    return *this;
  }
  SharedResultBitmap& operator=(ResultBitmap bitmap) {
    store(std::move(bitmap));
    return *this;
  }

  ResultBitmap load() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bitmap_;
  }
  operator ResultBitmap() const { return load(); }  // NOLINT: implicit
  // The bitmap and the count of its set bits (kUncountedRows: not known).
  std::pair<ResultBitmap, std::uint64_t> load_counted() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {bitmap_, rows_};
  }
  // Records rows as the count of bitmap's set bits if bitmap is still the
  // one held.
  void keep_count(const ResultBitmap& bitmap, std::uint64_t rows) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (bitmap_ == bitmap) rows_ = rows;
  }
  // Drops the count: the held bitmap was changed in place.
  void forget_count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    rows_ = kUncountedRows;
  }
  // The replaced bitmap is released after the lock, outside it.
  void store(ResultBitmap bitmap) { exchange(std::move(bitmap)); }
  // Installs bitmap (uncounted) and returns the one it replaces.
  ResultBitmap exchange(ResultBitmap bitmap) {
    const std::lock_guard<std::mutex> lock(mutex_);
    bitmap_.swap(bitmap);
    rows_ = kUncountedRows;
    return bitmap;
  }

 private:
  mutable std::mutex mutex_;
  ResultBitmap bitmap_;
  mutable std::uint64_t rows_ = kUncountedRows;
};

// How the row ids of a block read are laid out: kSequential promises the
// run first, first + 1, ...; kRandom allows any order and -1 (no row).
enum ScanType : std::int32_t { kRandom = 0, kSequential = 1 };

class Relation {
 public:
  // Relation kinds as GetKind reports them.
  enum Kind : std::int32_t { kNormal = 0, kNested = 1, kExpr = 2, kJoined = 3 };

  virtual ~Relation();

  virtual std::int32_t GetKind() const = 0;
  virtual std::uint64_t GetNumAllocatedRows() const = 0;
  virtual std::uint16_t GetNumColumns() const = 0;
  virtual std::int32_t GetDataType(std::uint16_t column) const = 0;
  // The bound on the column's node ids (its dictionary's KeyBound()).
  virtual std::uint64_t GetNumKeys(std::uint16_t column) const = 0;
  virtual bool HasNotNull(std::uint16_t column) const = 0;
  virtual bool HasUnique(std::uint16_t column) const = 0;
  virtual std::int32_t Precision(std::uint16_t column) const = 0;
  virtual std::int32_t Scale(std::uint16_t column) const = 0;
  virtual ResultBitmap GetResultBitmap() const = 0;
  // A stored table keeps its own copy of the bitmap; a view shares it.
  virtual void SetResultBitmap(ResultBitmap bitmap) = 0;
  // The relation shares the bitmap itself.
  virtual void ReferResultBitmap(ResultBitmap bitmap) = 0;
  // Where the relation keeps the bitmap GetResultBitmap returns, with the
  // count of its rows once counted; null for a kind that keeps none.
  virtual const SharedResultBitmap* GetSharedResultBitmap() const { return nullptr; }
  // True when nulls occur in the column (a kind that cannot tell says true).
  virtual bool HasNullValue(std::uint16_t column) const = 0;
  // A new relation over this relation's data, copying none of it.
  virtual std::shared_ptr<Relation> MakeReference() const = 0;
  // The relation's heap. The base hands out the process-wide heap without
  // ownership: releasing the handle never destroys that heap.
  virtual std::shared_ptr<void> Heap() const;

  // Writes the ids of the visible rows r with first <= r < end into out
  // (room for end - first ids), ascending; returns how many it wrote. A
  // listing of a visible-row bitmap asks for ahead's lines as it goes
  // (consecutive rows need no help).
  std::uint64_t BlockReadRowID(std::uint64_t first, std::uint64_t end, std::uint64_t* out,
                               const RowReadAhead& ahead = kNoReadAhead) const;
};

// Raises 0x9020FFFF "invalid column id.N" (N the id) unless column is a
// column of relation. The column ids that plans, descriptors and streams
// name are checked with it where they enter an operation; the relations'
// accessors below trust them.
void CheckColumnId(const Relation& relation, std::uint32_t column);

// The number of visible rows, on the calling thread. A relation that keeps
// its bitmap in a SharedResultBitmap has it counted once: later calls read
// the recorded count.
std::uint64_t CountRows(const Relation& relation);
// The same with up to threads workers (below 1: one).
std::uint64_t CountRows(const Relation& relation, std::int32_t threads);
// Whether the relation shows any row: its first visible row is looked for,
// the rows are not counted.
bool HasRows(const Relation& relation);

// Whether limit is set (not 0) and rows exceeds it.
bool TooManyAggregationRows(std::uint64_t limit, std::uint64_t rows) noexcept;

// Throws 0x80060101 "Too many aggregation result rows." when
// TooManyAggregationRows(limit, rows).
void ThrowIfTooManyAggregationRows(const std::uint64_t& limit, std::uint64_t rows);

}  // namespace qor::zo::engine
