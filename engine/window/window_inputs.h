#pragma once
// What the window functions of one window ordering share (internal to the
// window functions): the node ids in window order of every column read
// whole, the values of an argument column's node ids converted once, and
// the row buffers of the result columns, which pass from one descriptor to
// the next.
//
// A column is read whole (ReadColumn) once, by a block read of every
// position on the context's threads: a partition or ORDER BY column where
// its node ids are needed (a failing read raises its error there), an
// argument column only when no read of it can fail (ReadsCannotFail), so
// that a descriptor's errors stay where its rows raise them; an ORDER BY
// whose order holds its sort columns' node ids hands them over instead of
// a read. Partitions and peer groups are found from bits of where their
// columns' values change (ChangesOf), which such an order gives from its
// ranks without a column read.
//
// A value table (ValuesOf) holds, per node id below the column's key bound,
// the node id's value converted to int64, double or Interval, or (of a
// text or decimal column) the value itself, made once on the context's
// threads for every node id that a row holds (or every key of the
// column's dictionary, when the rows are many beside them). It is made
// only where the conversion cannot fail (the column holds values of that
// type, or integers for doubles), so that no error moves from the row that
// would raise it.
//
// An argument column of a stored table's (or of an order over one) whose
// sums would gather from a dictionary beyond the caches is read from the
// column's row-order copy instead (TakeRowCopy, engine/exec/row_order_sums.h)
// where one is kept or made by the rule of the sums: the same values, read
// at each position's row of the table, with no value table made for the
// query. Null cells are still told by their node ids.
//
// Nothing here is safe for concurrent use: the walks only read what was
// made before they began.
#include <oneapi/tbb/blocked_range.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/object.h"
#include "engine/storage/row_order_values.h"
#include "engine/window/window_node_ids.h"

namespace qor::zo::engine {

class Context;
class Relation;

namespace window_agg {

// Whether the functions take their paths over whole columns of node ids:
// results of node ids, shared converted values, sums straight from node
// ids, the passes over the whole input (window_scan.h) and partitions from
// an order's ranks. On unless a test turned it off to compare them with
// the row-by-row paths.
bool WholeColumnPathsEnabled() noexcept;
void EnableWholeColumnPaths(bool enabled) noexcept;

// Whether a value table of kind holds the values themselves (texts and
// decimals) rather than words.
constexpr bool HoldsObjects(int kind) noexcept { return kind == 0 || kind == 3; }

// The converted values of one column's node ids, by node id.
struct ValueTable {
  explicit ValueTable(void* heap)
      : words(qor::default_init_allocator<std::uint64_t>(heap)),
        objects(qor::allocator<Object>(heap)),
        known(qor::allocator<std::uint64_t>(heap)) {}

  // 1 int64, 2 double, 7 Interval (as the readers name them) in words
  // (only those of known node ids are set); 0 text, 3 decimal in objects.
  int kind = 0;
  NodeIds words;
  qor::vector<Object> objects;
  qor::vector<std::uint64_t> known;  // a bit per node id
  // Every node id of the column's rows is known.
  bool complete = false;
  // Doubles: the largest magnitude among the values (NaN when one is).
  double largest = 0;
};

// A stored column's row-order copy as the walks read it: the value at
// position p is the copy's at row rows[p] (rows null: at row p).
struct RowCopy {
  // As a value table's: 1 int64, 2 double, 7 Interval, 3 a Decimal's
  // integer form (scale: the copy's tag).
  int kind = 0;
  std::shared_ptr<const RowOrderValues> values;
  const std::uint64_t* rows = nullptr;
  // Doubles read from an int64 column's copy (converted as Object's
  // ToDouble converts an int64).
  bool from_integers = false;
  // Doubles: the largest magnitude among the copy's values (NaN when one
  // is), a bound for every position.
  double largest = 0;

  std::uint64_t RowOf(std::uint64_t p) const noexcept { return rows != nullptr ? rows[p] : p; }
};

// The bounds of the ranges a pass over n rows is cut into, one per thread
// (each at least 2^16 rows): 0, ..., n.
using Bounds = qor::vector<std::uint64_t>;
Bounds RangesOf(const Context& context, std::uint64_t n, void* heap);

// f(range, first, end) for every range, on the context's threads.
template <class F>
void ForEachRange(const Bounds& bounds, const F& f) {
  const std::size_t count = bounds.size() - 1;
  if (count == 1) {
    f(std::size_t{0}, bounds[0], bounds[1]);
    return;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, count, 1),
                    [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) f(i, bounds[i], bounds[i + 1]);
                    });
}

// The request's cancellation check once per kCheckRows positions of a walk
// over rows: At(p) checks at the first position and then at the first one
// kCheckRows or more past the last check.
class RowCheck {
 public:
  static constexpr std::uint64_t kCheckRows = 16384;
  RowCheck(const Context& context, std::uint64_t first) noexcept : context_(context), next_(first) {}
  void At(std::uint64_t p) const {
    if (p >= next_) Check(p);
  }

 private:
  void Check(std::uint64_t p) const;
  const Context& context_;
  mutable std::uint64_t next_;
};

// The request's cancellation check as a callable, for the storage passes
// that take one.
std::function<void()> CancelCheck(const Context& context);

// A row buffer of the result columns: raw bytes, which hold words of any
// width.
using RowBuffer = std::vector<unsigned char, qor::default_init_allocator<unsigned char>>;

// A new buffer of bytes bytes on heap, advised for huge pages.
RowBuffer NewRowBuffer(void* heap, std::uint64_t bytes);

// count node ids, not yet written, on heap, advised for huge pages: a large
// array that several threads fill faults in and is unmapped at far fewer
// pages.
NodeIds NewNodeIds(void* heap, std::uint64_t count);

// first, first + 1, ..., first + count - 1, written on the context's
// threads into a buffer advised for huge pages (an ascending run for a
// dictionary load).
NodeIds ConsecutiveValues(const Context& context, void* heap, std::uint64_t first, std::uint64_t count);

template <class W>
W* WordsOf(RowBuffer& buffer) noexcept {
  return reinterpret_cast<W*>(buffer.data());
}

class SharedInputs {
 public:
  // The node ids already read (the map moves in) of relation's positions.
  // reads_sort_columns: the partition and ORDER BY columns are read as they
  // are needed (else the map holds them).
  SharedInputs(const Context& context, const Relation& relation, NodeIdMap node_ids, bool reads_sort_columns);
  ~SharedInputs();
  SharedInputs(const SharedInputs&) = delete;
  SharedInputs& operator=(const SharedInputs&) = delete;

  const Relation& GetRelation() const noexcept { return relation_; }
  const NodeIdMap& NodeIds() const noexcept { return node_ids_; }
  // Reads the column's node ids unless they are read already.
  void ReadColumn(std::uint16_t column);
  // Reads an argument column whole when no read of it can fail.
  void ReadArgument(std::uint16_t column);
  // The node id of every position of the column, or null when it was not
  // read whole.
  const std::uint64_t* NodeIdsOf(std::uint16_t column) const;
  // The same for an argument column of the paths over whole columns (null
  // when those are off).
  const std::uint64_t* ArgumentNodeIds(std::uint16_t column) const {
    return WholeColumnPathsEnabled() ? NodeIdsOf(column) : nullptr;
  }
  bool ReadsSortColumns() const noexcept { return reads_sort_columns_; }
  // Where the values of the columns change, a bit per position (set: the
  // position is 0 or one of the columns holds another node id there than
  // at the position before), made on the first call for the set of
  // columns: from the order's ranks where the relation is an order that
  // holds them for those columns (its first items), else from the node ids
  // (read now unless the map holds them).
  const std::uint64_t* ChangesOf(qor::vector<std::uint16_t> columns);
  // The same; where the order gives columns' bits from its ranks, the bits
  // of each set in together that it gives too are made in the same pass
  // over its ranks (a set it does not give is left to its own call).
  const std::uint64_t* ChangesOf(qor::vector<std::uint16_t> columns,
                                 const qor::vector<qor::vector<std::uint16_t>>& together);
  // The column's values as kind (1, 2, 7, or the column's own type 0 or
  // 3), made on the first call; null for a column not read whole or of too
  // many node ids.
  const ValueTable* ValuesOf(std::uint16_t column, int kind);
  // The table ValuesOf made, or null.
  const ValueTable* FindValues(std::uint16_t column, int kind) const;
  // Takes the row-order copy of an argument column read whole for kind
  // (1, 2, 7: a column of that type, 2 an int64 column too; 3: a Decimal
  // column's integer form)
  // where the sums' rule keeps or makes one; false where it does not.
  bool TakeRowCopy(std::uint16_t column, int kind);
  // The copy TakeRowCopy took for the column and kind, or null.
  const RowCopy* FindRowCopy(std::uint16_t column, int kind) const;
  // The integer form of a Decimal column's dictionary (see
  // decimal_integer_form.h), taken on the first call; null for a column not
  // read whole or whose dictionary has no such form.
  const DecimalIntegerForm* DecimalFormOf(std::uint16_t column);
  // The form DecimalFormOf took, or null.
  const DecimalIntegerForm* FindDecimalForm(std::uint16_t column) const;

  // A buffer of bytes bytes (8-byte aligned), left as its last user left
  // it, from those given back when one is large enough.
  RowBuffer TakeBuffer(std::uint64_t bytes);
  void GiveBack(RowBuffer buffer) noexcept;

 private:
  const Context& context_;
  const Relation& relation_;
  void* heap_;
  NodeIdMap node_ids_;
  bool reads_sort_columns_;
  // The change bits made, by their sorted sets of columns.
  qor::vector<qor::vector<std::uint16_t>> change_columns_;
  qor::vector<qor::vector<std::uint64_t>> changes_;
  qor::vector<std::unique_ptr<ValueTable>> tables_;
  qor::vector<std::uint16_t> table_columns_;
  qor::vector<RowCopy> copies_;
  qor::vector<std::uint16_t> copy_columns_;
  qor::vector<std::shared_ptr<const DecimalIntegerForm>> forms_;
  qor::vector<std::uint16_t> form_columns_;
  qor::vector<RowBuffer> spare_;
};

}  // namespace window_agg
}  // namespace qor::zo::engine
