#pragma once
// Reading the cells of one input column of the window functions by
// position (internal to the window functions).
//
// ColumnReader keeps the node ids of one block of positions at a time
// (NodeIdReader, window_reader.h) and the value of each node id it met,
// made once (or read from the column's row-order copy that the shared
// inputs took, window_inputs.h): a cell's value is the value of its node
// id in the column's dictionary (or the expression column's cache), so
// equal node ids hold equal values and a value converts the same way every
// time.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/storage/object.h"
#include "engine/window/window_inputs.h"
#include "engine/window/window_reader.h"

namespace qor::zo::engine {

class Relation;

namespace window_agg {

class SharedInputs;
struct RowCopy;
struct ValueTable;

class ColumnReader {
 public:
  // Values are made on heap. keys, when given, are the node ids of every
  // position of the column (read already, as the sort keys are); else they
  // are read a block at a time. Converted values come from the value table
  // that shared holds for the column, where it has one, before the
  // reader's own, and so do the values of a text or decimal column.
  ColumnReader(const Relation& relation, std::uint16_t column, void* heap, const std::uint64_t* keys = nullptr,
               const SharedInputs* shared = nullptr);
  ColumnReader(const ColumnReader&) = delete;
  ColumnReader& operator=(const ColumnReader&) = delete;

  std::uint16_t ColumnId() const noexcept { return column_; }
  // The node id of the cell at position p (kNullNodeID: null).
  std::uint64_t Key(std::uint64_t p) {
    if (all_keys_ != nullptr) return all_keys_[p];
    if (p - block_first_ >= block_count_) Load(p);
    return keys_[static_cast<std::size_t>(p - block_first_)];
  }
  bool IsNull(std::uint64_t p);
  // The cell's value, a null Object for a null cell; valid until the next
  // call.
  const Object& Value(std::uint64_t p);
  // The cell converted to A (int64, double, Decimal or Interval, by the
  // Object conversion of that type); false, and *out untouched, for a null
  // cell.
  template <class A>
  bool ReadAs(std::uint64_t p, A* out) {
    if constexpr (!std::is_same_v<A, Decimal>) {
      // A node id whose value was converted before.
      const std::uint64_t key = Key(p);
      if (table_kind_ != KindOf<A>()) UseTable(KindOf<A>());
      if (copy_ != nullptr) {
        if (key == kNoValue) return false;
        *out = CopyValue<A>(copy_->RowOf(p));
        return true;
      }
      if (table_words_ != nullptr && key < table_size_ && ((table_known_[key / 64] >> (key % 64)) & 1) != 0) {
        *out = std::bit_cast<A>(table_words_[static_cast<std::size_t>(key)]);
        return true;
      }
      if (key != kNoValue && converted_kind_ == KindOf<A>() && key < converted_.size() &&
          ((converted_known_[static_cast<std::size_t>(key / 64)] >> (key % 64)) & 1) != 0) {
        *out = std::bit_cast<A>(converted_[static_cast<std::size_t>(key)]);
        return true;
      }
    }
    return ReadConverted(p, out);
  }
  // Asks early (a prefetch) for what ReadAs<A>(p) will read, where the node
  // ids are read whole and a shared value table of A's kind (int64, double,
  // Interval) is in use: rows in window order pick values from all over the
  // table, so each read would otherwise wait for memory on its own. Always
  // inlined: GCC drops the calls of a function of prefetches alone.
  template <class A>
  [[gnu::always_inline]] void Ask(std::uint64_t p) const noexcept {
    if constexpr (!std::is_same_v<A, Decimal>) {
      if (copy_ != nullptr && table_kind_ == KindOf<A>() && copy_->rows != nullptr) {
        AskCopy(copy_->rows[p]);
        return;
      }
      if (all_keys_ == nullptr || table_words_ == nullptr || table_kind_ != KindOf<A>()) return;
      const std::uint64_t key = all_keys_[p];
      if (key >= table_size_) return;
      __builtin_prefetch(table_words_ + key);
      __builtin_prefetch(table_known_ + key / 64);
    }
  }

 private:
  static constexpr std::uint64_t kNoValue = 0xFFFFFFFFFFFFFFFEull;  // the null node id
  template <class A>
  static constexpr int KindOf() {
    return std::is_same_v<A, std::int64_t> ? 1 : std::is_same_v<A, double> ? 2 : 7;
  }
  template <class A>
  bool ReadConverted(std::uint64_t p, A* out);
  // The value of A's kind the row-order copy holds for row.
  template <class A>
  A CopyValue(std::uint64_t row) const noexcept {
    if constexpr (std::is_same_v<A, double>) {
      return copy_->from_integers ? static_cast<double>(copy_->values->IntegerAt(row)) : copy_->values->DoubleAt(row);
    } else if constexpr (std::is_same_v<A, Interval>) {
      return Interval(copy_->values->IntegerAt(row));
    } else {
      return copy_->values->IntegerAt(row);
    }
  }
  [[gnu::always_inline]] void AskCopy(std::uint64_t row) const noexcept {
    const RowOrderValues& values = *copy_->values;
    __builtin_prefetch(values.Data<unsigned char>() + row * values.Width());
  }
  void Load(std::uint64_t p);
  // Takes the shared value table of kind, if any.
  void UseTable(int kind);
  // The value of a node id, kept when the id is small enough.
  const Object& ValueOf(std::uint64_t node_id);

  const Relation& relation_;
  std::uint16_t column_;
  void* heap_;
  NodeIdReader reader_;
  std::uint64_t rows_;
  const std::uint64_t* all_keys_;
  std::uint64_t block_first_ = 0;
  std::uint64_t block_count_ = 0;
  qor::vector<std::uint64_t> keys_;
  // Values of node ids below the cache's size; known marks the made ones.
  qor::vector<Object> values_;
  qor::vector<std::uint64_t> known_;
  // Converted values by node id for the 8-byte types, one kind at a time.
  qor::vector<std::uint64_t> converted_;
  qor::vector<std::uint64_t> converted_known_;
  int converted_kind_ = -1;
  // The shared values of one kind, and the shared values themselves of a
  // text or decimal column.
  const SharedInputs* shared_;
  const ValueTable* objects_;
  int table_kind_ = -1;
  const std::uint64_t* table_words_ = nullptr;
  const std::uint64_t* table_known_ = nullptr;
  std::uint64_t table_size_ = 0;
  // The shared row-order copy of that kind, read before any table.
  const RowCopy* copy_ = nullptr;
  Object scratch_;
};

}  // namespace window_agg
}  // namespace qor::zo::engine
