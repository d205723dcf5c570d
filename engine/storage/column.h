#pragma once
// The stored column of a table. Per row it keeps a node id, the key of the
// row's value in the column's dictionary, in an array whose element width
// (1, 2, 4 or 8 bytes: the compress mode 0 to 3) grows with the largest node
// id, plus a null bitmap (bit set: the row is null). Values live only in the
// dictionary, which the column holds by shared ownership.
//
// Two dictionary references: own_dictionary_ is the one the column may
// change, dictionary_ the one every read uses. They are the same object
// except after ReferDictionary; the first change then copies the referred
// dictionary (keeping every value under its key) and owns the copy.
//
// Invariants: a row made by SetNull, AppendNull, the padding of SetNodeID or
// a batch reservation holds node id 0; the null bitmap has at least as many
// bits as there are rows, with the bits of its last word beyond its size
// zero; null_count_ is 0 only if no bit is set (it may exceed the true count
// after BatchAppendEnd cut off null rows).
//
// Readers may run on many threads at once while nothing changes the column;
// every mutator needs exclusive access, which the owning relation provides.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/base/byte_compressed_array.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/stream.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/row_order_values.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {

class ColumnDefinition;

// What a typed read of a column returns: strings and decimals by reference
// to the value stored in the dictionary, the other types by value.
template <class T>
using ColumnValue = std::conditional_t<std::is_same_v<T, String> || std::is_same_v<T, Decimal>, const T&, T>;

class Column {
 public:
  // Reads the definition's type, flags, precision and scale. The relation's
  // heap is accepted and released: the column makes a private heap.
  static std::shared_ptr<Column> New(const ColumnDefinition& definition, std::shared_ptr<void> heap);

  // data_type must be a value type code 0 to 7 (else 0x80005001
  // "invalid data type.").
  Column(std::int32_t data_type, bool not_null, bool unique, std::int32_t precision, std::int32_t scale,
         std::shared_ptr<void> heap);
  // Takes over node ids, bitmap, dictionaries and heap; the source is left
  // empty, with empty references.
  Column(Column&& other);
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  Column& operator=(Column&&) = delete;
  ~Column();

  std::int32_t GetDataType() const noexcept { return data_type_; }
  bool HasNotNull() const noexcept { return not_null_; }
  bool HasUnique() const noexcept { return unique_; }
  std::int32_t Precision() const noexcept { return precision_; }
  std::int32_t Scale() const noexcept { return scale_; }
  std::uint64_t GetNumRows() const;
  // The bound on the node ids the column holds: the read dictionary's
  // KeyBound(), its number of values unless a load left gaps in its keys.
  std::uint64_t GetNumKeys() const;
  // No bounds check: row must be below GetNumRows().
  std::uint64_t GetNodeID(std::uint64_t row) const;
  // No bounds check: row must be below the bitmap's size.
  bool IsNull(std::uint64_t row) const noexcept { return null_bitmap_.test(row); }
  bool HasNullValue() const noexcept { return null_count_ != 0; }
  std::int32_t GetCompressMode() const noexcept { return node_ids_.mode(); }
  const BaseDynamicBitmap& GetNullBitmap() const noexcept { return null_bitmap_; }

  // Makes row null, growing the column to row + 1 rows when needed.
  void SetNull(std::uint64_t row);
  void AppendNull();
  // Stores node_id at row (widening), growing the column when needed; the
  // null bit is not touched.
  void SetNodeID(std::uint64_t row, std::uint64_t node_id);
  // Back to 0 rows, 1-byte node ids and an empty owned dictionary.
  void Clear();
  // The read dictionary's bytes plus the node-id array's storage and the
  // row-order copy of its values kept for the sums, if any.
  std::uint64_t BytesUsed() const;

  // --- the row-order copy of the values (row_order_values.h) -----------
  // The column's present state; every mutator changes it and drops the
  // copy kept for the one before.
  RowOrderStamp GetRowOrderStamp() const noexcept {
    return {revision_, dictionary_ == nullptr ? nullptr : dictionary_->Get(),
            dictionary_ == nullptr || dictionary_->Get() == nullptr ? 0 : dictionary_->Get()->Revision()};
  }
  const RowOrderSlot& GetRowOrderSlot() const noexcept { return row_order_; }

  // Node ids and null flags of count rows, W being the node-id width that
  // GetCompressMode() names. A row id of all ones reads as null with node
  // id 0. contiguous == 1: rows row_ids[0] .. row_ids[0] + count - 1, served
  // from the column's own storage where possible (valid until the next
  // mutator). node_id_buffer (room for count ids) and null_words (room for
  // ceil(count / 64) cleared words) may each be null when not wanted; the
  // result then holds null in that place. Rows are not bounds-checked.
  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* row_ids,
                                                            std::int32_t contiguous, W* node_id_buffer,
                                                            std::uint64_t* null_words) const;
  // The node-id array as a span a row listing may read ahead (valid until
  // the next mutator).
  RowReadAhead::Span NodeIdSpan() const noexcept {
    return {node_ids_.element_address(0), node_ids_.size(), std::uint32_t{1} << node_ids_.mode()};
  }

  // --- values and dictionary -------------------------------------------
  const std::shared_ptr<Dictionary>& GetDictionary() const noexcept { return dictionary_; }
  // Reads dictionary from now on (an empty pointer changes nothing); the
  // caller stores node ids that are its keys.
  void ReferDictionary(const std::shared_ptr<Dictionary>& dictionary);

  // T must be the column's value type; row not null, node_id a key of the
  // dictionary (neither is checked).
  template <class T>
  ColumnValue<T> GetValue(std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint64_t node_id) const;
  // Appends a row holding value; returns its node id.
  template <class T>
  std::uint64_t AppendValue(const T& value);
  template <class T>
  std::uint64_t AppendValue(T&& value) requires(!std::is_reference_v<T>);
  // Adds value to the dictionary next to hint, without a row.
  template <class T>
  DictionaryIterator InsertKey(DictionaryIterator hint, const T& value);
  // Adds count values to the dictionary (values in the dictionary's slot
  // form: strings and decimals by address, other types by their bits); a set
  // bit i of skip_words leaves value i out; node_ids[i] receives value i's
  // key. Returns the number of keys added.
  template <class T>
  std::int64_t BulkLoad(std::uint64_t count, const std::uint64_t* values, const std::uint64_t* skip_words,
                        std::int32_t tasks, std::uint64_t* node_ids);
  DictionaryIterator BeginIterator();
  // Adds the source values (of keys set in used_keys; null: all) that the
  // column lacks; key_map[k] receives the column's key of source key k.
  void MergeDictionary(const Dictionary& source, const std::uint64_t* used_keys, std::uint64_t* key_map);

  // --- block and batch append ------------------------------------------
  // Appends count node ids of width W (keys of the dictionary; 0 for null
  // rows) and, unless null_words is null, their null flags (bits beyond
  // count ignored). The array widens to at least W.
  template <class W>
  void AppendBlock(std::uint64_t count, const W* node_id_block, const std::uint64_t* null_words);
  // Appends count rows whose null flags are those of null_words (as
  // AppendBlock takes them) and whose node ids, at width W, the caller
  // writes at the address returned before any other use of the column
  // (the array must be no wider than W; else 0x9020FFFF).
  template <class W>
  W* AppendUnwritten(std::uint64_t count, const std::uint64_t* null_words);
  // Reserves count rows with node id 0 at the end, at the width that holds
  // max_node_id; returns the first reserved row.
  std::uint64_t BatchAppendStart(std::uint64_t count, std::uint64_t max_node_id);
  // Stores at the present width without any check. (BatchAppendStart and
  // BatchAppendEnd change the column's state around the stores, which may
  // run on several threads.)
  void BatchAppend(std::uint64_t row, std::uint64_t node_id);
  // The same for count rows from row on: the node ids of node_ids, or
  // first, first + 1, ..., or node_id in every row.
  void BatchAppend(std::uint64_t row, std::uint64_t count, const std::uint64_t* node_ids) {
    node_ids_.store(static_cast<std::size_t>(row), static_cast<std::size_t>(count), node_ids);
  }
  void BatchAppendSequence(std::uint64_t row, std::uint64_t count, std::uint64_t first) {
    node_ids_.store_sequence(static_cast<std::size_t>(row), static_cast<std::size_t>(count), first);
  }
  void BatchAppendFill(std::uint64_t row, std::uint64_t count, std::uint64_t node_id) {
    node_ids_.store_fill(static_cast<std::size_t>(row), static_cast<std::size_t>(count), node_id);
  }
  // Makes rows the row count (the bitmap exactly rows bits).
  void BatchAppendEnd(std::uint64_t rows);

  // --- persistence -----------------------------------------------------
  // The column record: definition fields, node-id array, bitmap, dictionary.
  // The loads refuse a null bitmap that does not cover the rows or sets a
  // bit beyond them, and keep it cut to the rows.
  void Save(Stream* stream) const;
  static Column Load(Stream* stream);
  // Metadata (rewritten from position 0), one node-id record from first_row
  // on at the node-id stream's position, and the used dictionary entries.
  void PersistentSave(std::shared_ptr<Stream> metadata, std::shared_ptr<Stream> node_id_stream,
                      std::shared_ptr<Stream> dictionary_stream, std::uint64_t first_row) const;
  // Reads the metadata and every node-id record; the dictionary stays empty
  // for the owner to fill under the keys the node ids use. Node-id records
  // of fewer rows than the metadata's bitmap (a stream cut short) are
  // refused.
  static Column PersistentLoad(std::shared_ptr<Stream> metadata, std::shared_ptr<Stream> node_id_stream,
                               std::shared_ptr<void> heap);
  // Replaces the null bitmap by one read from the stream (it must cover the
  // rows and set no bit beyond them).
  Column& LoadNullBitmap(Stream* stream);

 private:
  // A mutator's first step: the rows, null bits, node ids or dictionary
  // change, and the row-order copy of the state before is dropped.
  void Changed() noexcept {
    ++revision_;
    row_order_.Drop();
  }
  // The owned dictionary, copying a referred one first. Sets *copied when a
  // copy was made.
  Dictionary& OwnDictionary(bool* copied = nullptr);
  // Grows the bitmap to n bits (new bits clear) when it is shorter.
  void GrowBitmap(std::uint64_t n);
  // Reads the node-id records of a persistent node-id stream: the first,
  // then more while the column holds fewer than rows.
  void LoadNodeIdRecords(Stream* stream, std::uint64_t rows);
  template <class W>
  void AppendBlockUnchecked(std::uint64_t count, const W* node_id_block, const std::uint64_t* null_words);
  // The null flags of count rows appended after the present rows.
  void AppendNullWords(std::uint64_t count, const std::uint64_t* null_words);

  std::int32_t data_type_;
  bool not_null_;
  bool unique_;
  std::int32_t precision_;
  std::int32_t scale_;
  ByteCompressedArray node_ids_;
  BaseDynamicBitmap null_bitmap_;
  std::shared_ptr<Dictionary> own_dictionary_;
  std::shared_ptr<Dictionary> dictionary_;
  std::uint64_t null_count_ = 0;
  std::shared_ptr<void> heap_;
  std::uint64_t revision_ = 0;
  RowOrderSlot row_order_;
};

#define TV_COLUMN_WIDTH_DECLARATIONS(W)                                                 \
  extern template std::pair<const W*, const std::uint64_t*> Column::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, std::int32_t, W*, std::uint64_t*) const;     \
  extern template void Column::AppendBlock<W>(std::uint64_t, const W*, const std::uint64_t*);     \
  extern template W* Column::AppendUnwritten<W>(std::uint64_t, const std::uint64_t*);
TV_COLUMN_WIDTH_DECLARATIONS(std::uint8_t)
TV_COLUMN_WIDTH_DECLARATIONS(std::uint16_t)
TV_COLUMN_WIDTH_DECLARATIONS(std::uint32_t)
TV_COLUMN_WIDTH_DECLARATIONS(std::uint64_t)
#undef TV_COLUMN_WIDTH_DECLARATIONS

#define TV_COLUMN_VALUE_DECLARATIONS(T)                                                                       \
  extern template ColumnValue<T> Column::GetValue<T>(std::uint64_t) const;                                    \
  extern template ColumnValue<T> Column::GetValueByNodeID<T>(std::uint64_t) const;                            \
  extern template std::uint64_t Column::AppendValue<T>(const T&);                                             \
  extern template std::uint64_t Column::AppendValue<T>(T &&);                                                 \
  extern template DictionaryIterator Column::InsertKey<T>(DictionaryIterator, const T&);                      \
  extern template std::int64_t Column::BulkLoad<T>(std::uint64_t, const std::uint64_t*, const std::uint64_t*, \
                                                   std::int32_t, std::uint64_t*);
TV_VALUE_TYPES(TV_COLUMN_VALUE_DECLARATIONS)
#undef TV_COLUMN_VALUE_DECLARATIONS

}  // namespace qor::zo::engine
