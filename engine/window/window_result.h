#pragma once
// The result column of one window function: the rows the function appends,
// in position order, and the one-column stored table made of them at the
// end (internal to the window functions).
//
// A stored table checks every row it is given (NOT NULL, the value's type,
// UNIQUE). Here the rows are checked as they are appended, with the same
// errors as NormalRelation::Insert and under its trail name, and kept in a
// plain array per value type; Finish then loads the column's dictionary
// from the whole array at once and appends every row's node id in one
// block. A UNIQUE result column, and a column of data type 8 or 9 (the
// further text alternatives and the null type), take every row through
// NormalRelation::Insert instead, one after the other; such a column is
// filled on one thread.
//
// A column of node ids holds, instead of values, node ids of the
// dictionary of an argument column whose data type is the column's (rows
// holding copies of argument cells): the finished column refers to that
// dictionary (NormalRelation::ReferDictionary) and takes the node ids as
// they are, nothing loaded. Such a column is never UNIQUE or NOT NULL.
//
// Cursors append at their own positions, so that disjoint ranges of rows
// are filled on several threads at once; each range must be filled whole
// before Finish. A pass that fills every row itself writes the row words
// (Words) directly: int64 values, or node ids with kNullNodeID for a null.
//
// A cursor of a column of 8-byte values or of node ids keeps the runs of
// equal rows it appends instead of writing each row's word, while they
// average at least 4 rows (else it writes the words of the rows so far
// and goes on row by row), and hands them to the column when it ends:
// Finish loads the dictionary from one value per run and fills each run's
// node ids at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/base/containers.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/object.h"
#include "engine/window/window_inputs.h"

namespace qor::zo::engine {

class Column;
class Context;
class Definition;
class Dictionary;
class NormalRelation;

namespace window_agg {

// Rows of one value (a slot or a node id; none for null rows) that a
// cursor appended one after the other.
struct ResultRun {
  std::uint64_t slot;
  std::uint64_t count;
  bool null;
};
using ResultRuns = qor::vector<ResultRun>;

class ResultColumn {
 public:
  // Room for rows rows of the definition's column, on the context's heap;
  // the row buffers come from pool when one is given (and go back to it).
  // With a dictionary, a column of its node ids.
  ResultColumn(const Context& context, const ColumnDefinition& definition, std::uint64_t rows,
               SharedInputs* pool = nullptr, std::shared_ptr<Dictionary> node_ids = {});
  ~ResultColumn();
  ResultColumn(const ResultColumn&) = delete;
  ResultColumn& operator=(const ResultColumn&) = delete;

  // True when rows go through NormalRelation::Insert one by one.
  bool Direct() const noexcept { return direct_ != nullptr; }
  bool NodeIds() const noexcept { return dictionary_ != nullptr; }
  std::int32_t DataType() const noexcept { return data_type_; }
  std::uint64_t Rows() const noexcept { return rows_; }
  // The row words of an int64 column or a column of node ids.
  std::uint64_t* Words() noexcept { return slots_; }
  // The int64 rows hold every integer between their least and their
  // largest value, which spares Finish the search for the values present.
  void SetContiguous() noexcept { contiguous_ = true; }

  // For a pass that writes the finished column itself instead of rows
  // (not direct; NOT NULL only without null rows): StartNodeIds readies a
  // column of node ids; StoreNodeId then writes rows on several threads at
  // once, StoreNull marks null rows from one thread, and Finish hands the
  // column over. StartValues readies an int64 column whose dictionary it
  // loads with values (strictly ascending and new to the empty dictionary,
  // so that values[i] takes node id i, as keys[i] shows) while write()
  // stores every row's node id (0x9020FFFF should the keys be others).
  void StartNodeIds();
  void StartValues(const Context& context, const std::uint64_t* values, std::uint64_t count, std::uint64_t* keys,
                   const std::function<void()>& write);
  void StoreNodeId(std::uint64_t row, std::uint64_t node_id);
  // count rows from row on: the node ids of node_ids (none kNullNodeID),
  // node ids first, first + 1, ..., or node_id in every row.
  void StoreNodeIds(std::uint64_t row, std::uint64_t count, const std::uint64_t* node_ids);
  void StoreSequence(std::uint64_t row, std::uint64_t count, std::uint64_t first);
  void StoreRun(std::uint64_t row, std::uint64_t count, std::uint64_t node_id);
  void StoreNull(std::uint64_t row);

  // The table of every appended row (all rows must have been appended).
  // The request's cancellation is checked before each kCheckRows rows of
  // every pass and after the dictionary's load; a cancel before the end
  // ends the call with its error.
  std::unique_ptr<NormalRelation> Finish(const Context& context);

 private:
  friend class ResultCursor;

  ColumnDefinition definition_;
  std::int32_t data_type_;
  bool not_null_;
  bool int64_slots_ = false;  // int64 rows stored in slots_
  bool contiguous_ = false;
  std::uint64_t rows_;
  // Finish's work, unchecked at its end.
  std::unique_ptr<NormalRelation> Build(const Context& context);
  // The dictionary and node ids of int64 rows (none kept as runs) whose
  // values span a range small enough for a bitmap of it; false (nothing
  // done) otherwise.
  bool LoadDense(const Context& context, const Bounds& bounds, const std::uint64_t* nulls, NormalRelation& relation);
  // The dictionary and node ids of text or Decimal rows, from the first row
  // of each run of equal rows.
  template <class T>
  void LoadHeads(const Context& context, const Bounds& bounds, const std::uint64_t* nulls, NormalRelation& relation);
  // The same for the 8-byte types from the first row of each run of equal
  // values, of those kept as runs or written row by row.
  template <class T>
  void LoadPieces(const Context& context, const Bounds& bounds, const std::uint64_t* nulls, NormalRelation& relation);
  // What both of those share: loads the heads' values (part i's from
  // values[offsets[i]] on, offsets.back() in all) into the dictionary, then
  // appends every row's node id, fill(i, out, keys) writing part i's rows
  // (keys: the heads' keys, in values' order).
  template <class T, class Fill>
  void LoadHeadValues(const Context& context, const std::uint64_t* values, const qor::vector<std::uint64_t>& offsets,
                      const std::uint64_t* nulls, NormalRelation& relation, const Fill& fill);
  // The node ids of a column of node ids.
  void LoadNodeIds(const Bounds& bounds, NormalRelation& relation);
  // The runs a cursor that began at first kept, at its end.
  void AdoptRuns(std::uint64_t first, ResultRuns runs);
  // The rows cut into pieces for the passes of Finish, at the bounds and
  // where kept runs begin and end: the rows [first, end), written row by
  // row (runs null), or those of runs from the run-th at offset on.
  struct Piece {
    std::uint64_t first;
    std::uint64_t end;
    const ResultRuns* runs;
    std::size_t run;
    std::uint64_t offset;
  };
  qor::vector<Piece> Pieces(const Bounds& bounds);
  // visit(r, count, slot, null) for the rows of a piece, a run at a time
  // (a row written row by row being a run of one; nulls marks its null
  // rows).
  template <class Visit>
  void ForEachRun(const Piece& piece, const std::uint64_t* nulls, const Visit& visit) const;
  // A buffer of the pool (or a new one), and back to it.
  RowBuffer TakeBuffer(std::uint64_t bytes);
  void GiveBack(RowBuffer buffer) noexcept;
  // The finished column, its rows reserved for node ids up to largest.
  void Start(std::uint64_t largest);
  // Appends the node ids of every row in one block, at the narrowest width
  // that holds largest: fill(part, out) writes those of each part of the
  // rows (null rows: 0), the parts on several threads.
  template <class Fill>
  void AppendNodeIds(std::size_t parts, std::uint64_t largest, const std::uint64_t* nulls, Column* column,
                     const Fill& fill);

  const Context* context_;
  std::unique_ptr<NormalRelation> direct_;
  std::unique_ptr<NormalRelation> started_;  // written by the pass that started it
  Column* started_column_ = nullptr;
  std::shared_ptr<void> table_heap_;
  void* heap_;
  SharedInputs* pool_;
  std::shared_ptr<Dictionary> dictionary_;  // a column of its node ids
  RowBuffer slot_buffer_;
  std::uint64_t* slots_ = nullptr;      // all types but texts, decimals
  qor::vector<String> texts_;           // data type 0
  // Data type 3: the rows' Decimals, on a buffer zeroed on several threads
  // (a vector would construct them one by one on one).
  RowBuffer decimal_buffer_;
  Decimal* decimals_ = nullptr;
  qor::vector<std::uint64_t> nulls_;    // one bit per row
  bool keeps_runs_ = false;             // cursors keep runs
  std::mutex runs_mutex_;
  qor::vector<std::pair<std::uint64_t, ResultRuns>> runs_;  // by the cursors' first rows
};

// For the column's two sources: the definition of a one-column result,
// and null bits set for rows [first, first + count) (two threads may set
// bits of one word).
Definition ResultDefinition(const ColumnDefinition& definition);
void MarkNulls(std::uint64_t* words, std::uint64_t first, std::uint64_t count);

class ResultCursor {
 public:
  ResultCursor(ResultColumn& column, std::uint64_t position);
  ~ResultCursor();
  // Hands the runs kept to the column, once every row of the cursor's
  // range is appended.
  void Close();
  ResultCursor(const ResultCursor&) = delete;
  ResultCursor& operator=(const ResultCursor&) = delete;

  std::uint64_t Position() const noexcept { return position_; }
  // Appends again from position (rows from there on are written anew,
  // with the values and null marks they had); not for a direct column.
  void Rewind(std::uint64_t position) noexcept;
  bool Direct() const noexcept { return column_->Direct(); }
  bool NodeIds() const noexcept { return column_->NodeIds(); }

  // count rows holding copies of value. Every append runs the request's
  // cancellation check once the cursor has moved kCheckRows rows past the
  // last one (the first append checks).
  void Put(const Object& value, std::uint64_t count);
  void PutNull(std::uint64_t count);
  void PutInt64(std::int64_t value, std::uint64_t count) {
    Checkpoint();
    if (count == 1 && column_->int64_slots_ && !keeping_) {
      column_->slots_[static_cast<std::size_t>(position_++)] = static_cast<std::uint64_t>(value);
      return;
    }
    PutInt64Rows(value, count);
  }
  // count rows of a double total (a sum, an average, a variance or a
  // standard deviation) in its one form: a zero as +0.0, a NaN as the
  // default quiet NaN (CanonicalTotal).
  void PutDouble(double total, std::uint64_t count);
  void PutDecimal(const Decimal& value, std::uint64_t count);
  void PutInterval(const Interval& value, std::uint64_t count);
  // int64 rows first, first + 1, ... (an int64 column, not direct).
  void PutSequence(std::int64_t first, std::uint64_t count);
  // A column of node ids: count rows of the node id (kNullNodeID: null),
  // or the rows of count node ids.
  void PutNodeId(std::uint64_t node_id, std::uint64_t count);
  // The words of the next count rows of a column of node ids, for the
  // caller to fill.
  std::uint64_t* TakeNodeIds(std::uint64_t count);

 private:
  void Checkpoint() {
    if (position_ >= next_check_) Check();
  }
  void Check();
  void PutInt64Rows(std::int64_t value, std::uint64_t count);
  void PutSlots(std::int32_t type, std::uint64_t slot, std::uint64_t count);
  void PutDirect(const Object& value, std::uint64_t count);
  // Keeps count rows of slot (or null) as a run; false when runs are no
  // longer kept (the caller writes the rows).
  bool Keep(std::uint64_t slot, std::uint64_t count, bool null);
  // Writes the kept runs' rows and keeps no more runs.
  void WriteRuns();

  ResultColumn* column_;
  std::uint64_t position_;
  std::uint64_t next_check_;
  std::uint64_t first_;
  bool keeping_;
  ResultRuns runs_;
};

}  // namespace window_agg
}  // namespace qor::zo::engine
