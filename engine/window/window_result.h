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
// Cursors append at their own positions, so that disjoint ranges of rows
// are filled on several threads at once; each range must be filled whole
// before Finish.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {

class Context;
class NormalRelation;

namespace window_agg {

class ResultColumn {
 public:
  // Room for rows rows of the definition's column, on the context's heap.
  ResultColumn(const Context& context, const ColumnDefinition& definition, std::uint64_t rows);
  ~ResultColumn();
  ResultColumn(const ResultColumn&) = delete;
  ResultColumn& operator=(const ResultColumn&) = delete;

  // True when rows go through NormalRelation::Insert one by one.
  bool Direct() const noexcept { return direct_ != nullptr; }
  std::int32_t DataType() const noexcept { return data_type_; }
  std::uint64_t Rows() const noexcept { return rows_; }

  // The table of every appended row (all rows must have been appended).
  std::unique_ptr<NormalRelation> Finish(const Context& context);

 private:
  friend class ResultCursor;

  ColumnDefinition definition_;
  std::int32_t data_type_;
  bool not_null_;
  bool int64_slots_ = false;  // int64 rows stored in slots_
  std::uint64_t rows_;
  using Bounds = qor::vector<std::uint64_t>;
  // The dictionary and node ids of int64 rows whose values span a range
  // small enough for a bitmap of it; false (nothing done) otherwise.
  bool LoadDense(const Context& context, const Bounds& bounds, const std::uint64_t* nulls, NormalRelation& relation);
  // The same for the 8-byte types from the first row of each run of equal
  // values.
  template <class T>
  void LoadRuns(const Context& context, const Bounds& bounds, const std::uint64_t* nulls, NormalRelation& relation);

  std::unique_ptr<NormalRelation> direct_;
  void* heap_;
  std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> slots_;  // all types but texts, decimals
  qor::vector<String> texts_;           // data type 0
  qor::vector<Decimal> decimals_;       // data type 3
  qor::vector<std::uint64_t> nulls_;    // one bit per row
};

class ResultCursor {
 public:
  ResultCursor(ResultColumn& column, std::uint64_t position) noexcept : column_(&column), position_(position) {}

  std::uint64_t Position() const noexcept { return position_; }
  // Appends again from position (rows from there on are written anew,
  // with the values and null marks they had); not for a direct column.
  void Rewind(std::uint64_t position) noexcept { position_ = position; }
  bool Direct() const noexcept { return column_->Direct(); }

  // count rows holding copies of value.
  void Put(const Object& value, std::uint64_t count);
  void PutNull(std::uint64_t count);
  void PutInt64(std::int64_t value, std::uint64_t count) {
    if (count == 1 && column_->int64_slots_) {
      column_->slots_[static_cast<std::size_t>(position_++)] = static_cast<std::uint64_t>(value);
      return;
    }
    PutInt64Rows(value, count);
  }
  void PutDouble(double value, std::uint64_t count);
  void PutDecimal(const Decimal& value, std::uint64_t count);
  void PutInterval(const Interval& value, std::uint64_t count);

 private:
  void PutInt64Rows(std::int64_t value, std::uint64_t count);
  void PutSlots(std::int32_t type, std::uint64_t slot, std::uint64_t count);
  void PutDirect(const Object& value, std::uint64_t count);

  ResultColumn* column_;
  std::uint64_t position_;
};

}  // namespace window_agg
}  // namespace qor::zo::engine
