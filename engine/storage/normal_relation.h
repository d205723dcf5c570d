#pragma once
// The stored table: an ordered list of shared columns plus an optional
// visible-row bitmap. A writable table owns its columns; a reference
// (projection, selection, MakeReference) shares another table's Column
// objects and refuses every change with 0x9020FFFF "cannot update this
// table.". Column ids are taken modulo 65,536 and are not bounds-checked.
//
// No operation locks: readers may run on many threads at once, a mutation
// of a column must not overlap any other use of that column.
#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/column.h"
#include "engine/storage/object.h"
#include "engine/storage/relation.h"
#include "engine/storage/value_type.h"

namespace qor::zo {

class Stream;

// The host's record per stored table; this system only creates, copies and
// returns it.
struct LoadGen {
  struct Entry {
    qor::basic_string<char> name;
    std::array<std::uint8_t, 640> block{};
    std::uint64_t word = 0;
    bool operator<(const Entry& other) const { return name < other.name; }
  };
  std::uint64_t id = 0;
  qor::basic_string<char> name;
  std::array<std::uint8_t, 640> block{};
  std::uint64_t word = 0;
  std::set<Entry, std::less<Entry>, qor::allocator<Entry>> entries;
};

}  // namespace qor::zo

namespace qor::zo::engine {

class Definition;

class NormalRelation : public Relation {
 public:
  using Columns = qor::vector<std::shared_ptr<Column>>;
  using MutableBitmap = std::shared_ptr<BaseDynamicBitmap>;

  struct Fields {
    // The columns become both the writable and the read columns; a given
    // bitmap, handed over, becomes the private bitmap that is also the
    // visible one.
    Fields(const std::shared_ptr<void>& heap, Columns columns, std::unique_ptr<BaseDynamicBitmap> rows);
    // A reference: no writable columns, the given read columns.
    Fields(const std::shared_ptr<void>& heap, Columns read_columns, ResultBitmap result_bitmap, bool);

    Columns writable_columns_;
    Columns columns_;
    MutableBitmap own_result_bitmap_;
    SharedResultBitmap result_bitmap_;
    std::uint64_t persisted_rows_ = 0;
    LoadGen load_gen_;
  };

  // A writable table with one new column per column definition.
  NormalRelation(const Definition& definition, std::shared_ptr<void> heap);
  // The same on the process heap (which the handle never destroys).
  explicit NormalRelation(const Definition& definition);
  // Projection: the source's columns at column_ids (repeats allowed) and its
  // visible-row bitmap object; read-only.
  NormalRelation(const NormalRelation& source, const qor::vector<std::uint16_t>& column_ids);
  // Selection: all of the source's columns and rows, handed over as its
  // private bitmap (empty: every row visible); read-only.
  NormalRelation(const NormalRelation& source, std::unique_ptr<BaseDynamicBitmap> rows);
  // A writable table over existing columns.
  NormalRelation(std::shared_ptr<void> heap, Columns columns, std::unique_ptr<BaseDynamicBitmap> rows);
  NormalRelation(const NormalRelation&) = delete;
  NormalRelation& operator=(const NormalRelation&) = delete;
  ~NormalRelation() override;

  // --- Relation --------------------------------------------------------
  std::int32_t GetKind() const override { return kNormal; }
  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override;
  std::int32_t GetDataType(std::uint16_t column) const override;
  std::uint64_t GetNumKeys(std::uint16_t column) const override;
  bool HasNotNull(std::uint16_t column) const override;
  bool HasUnique(std::uint16_t column) const override;
  std::int32_t Precision(std::uint16_t column) const override;
  std::int32_t Scale(std::uint16_t column) const override;
  ResultBitmap GetResultBitmap() const override;
  void SetResultBitmap(ResultBitmap bitmap) override;
  void ReferResultBitmap(ResultBitmap bitmap) override;
  const SharedResultBitmap* GetSharedResultBitmap() const override { return &fields_->result_bitmap_; }
  bool HasNullValue(std::uint16_t column) const override;
  std::shared_ptr<Relation> MakeReference() const override;
  std::shared_ptr<void> Heap() const override { return heap_; }

  // --- columns ---------------------------------------------------------
  const Column* GetColumn(std::uint16_t column) const { return fields_->columns_[column].get(); }
  // The writable column; 0x9020FFFF "cannot update this table." on a reference.
  Column* GetColumn(std::uint16_t column);
  std::shared_ptr<Dictionary> GetDictionary(std::uint16_t column) const;
  std::int32_t GetCompressMode(std::uint16_t column) const;
  bool IsNull(std::uint16_t column, std::uint64_t row) const;
  std::uint64_t GetNodeID(std::uint16_t column, std::uint64_t row) const;
  DictionaryIterator BeginIterator(std::uint16_t column);
  bool IsWritable() const noexcept { return !fields_->writable_columns_.empty(); }

  // Brings the private visible-row bitmap to the row count; new rows are
  // visible when fill is set.
  void ResizeResultBitmap(bool fill);
  LoadGen& GetLoadGen() { return fields_->load_gen_; }
  const LoadGen& GetLoadGen() const { return fields_->load_gen_; }
  void SetLoadGen(const LoadGen& load_gen) { fields_->load_gen_ = load_gen; }
  std::uint64_t GetPersistedRows() const noexcept { return fields_->persisted_rows_; }

  // --- rows and column mutation ----------------------------------------
  // Checks the row against the columns (count, NOT NULL, type, UNIQUE) and
  // appends it; a failure leaves every column as it was.
  void Insert(const qor::vector<Object>& row);
  // Appends text converted to the column's value type.
  void AppendStringValue(std::uint16_t column, const qor::basic_string<char>& text);
  void AppendNull(std::uint16_t column);
  void SetNull(std::uint16_t column, std::uint64_t row);
  std::uint64_t BatchAppendStart(std::uint16_t column, std::uint64_t count, std::uint64_t max_node_id);
  void BatchAppend(std::uint16_t column, std::uint64_t row, std::uint64_t node_id);
  void BatchAppendEnd(std::uint16_t column, std::uint64_t rows);
  void ReferDictionary(std::uint16_t column, const std::shared_ptr<Dictionary>& dictionary);
  void MergeDictionary(std::uint16_t column, const Dictionary& source, const std::uint64_t* used_keys,
                       std::uint64_t* key_map);
  void Clear();
  std::uint64_t BytesUsed() const;

  // --- typed cells -----------------------------------------------------
  template <class T>
  void AppendValue(std::uint16_t column, const T& value);
  template <class T>
  void AppendValue(std::uint16_t column, T&& value) requires(!std::is_reference_v<T>);
  template <class T>
  ColumnValue<T> GetValue(std::uint16_t column, std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const;
  template <class T>
  DictionaryIterator InsertKey(std::uint16_t column, DictionaryIterator hint, const T& value);
  template <class T>
  void BulkLoad(std::uint16_t column, std::uint64_t count, const std::uint64_t* values, const std::uint64_t* null_words,
                std::int32_t threads, std::uint64_t* node_ids);
  // The cell's node id read at width W (the caller picks W from the
  // column's compress mode).
  template <class W>
  W ReadNodeID(std::uint16_t column, std::uint64_t row) const;

  // --- persistence -----------------------------------------------------
  // Writes each column's persistent data (one stream of each vector per
  // column) from the persisted-row mark on, one task per column. The fourth
  // stream is not written.
  void PersistentSave(const qor::vector<std::shared_ptr<Stream>>& a, const qor::vector<std::shared_ptr<Stream>>& b,
                      const qor::vector<std::shared_ptr<Stream>>& c, std::shared_ptr<Stream> d) const;

 private:
  std::shared_ptr<void> heap_;
  std::unique_ptr<Fields> fields_;
};

#define TV_NORMAL_RELATION_VALUE_DECLARATIONS(T)                                                                \
  extern template void NormalRelation::AppendValue<T>(std::uint16_t, const T&);                                 \
  extern template void NormalRelation::AppendValue<T>(std::uint16_t, T &&);                                     \
  extern template ColumnValue<T> NormalRelation::GetValue<T>(std::uint16_t, std::uint64_t) const;               \
  extern template ColumnValue<T> NormalRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;       \
  extern template DictionaryIterator NormalRelation::InsertKey<T>(std::uint16_t, DictionaryIterator, const T&); \
  extern template void NormalRelation::BulkLoad<T>(std::uint16_t, std::uint64_t, const std::uint64_t*,          \
                                                   const std::uint64_t*, std::int32_t, std::uint64_t*);
TV_VALUE_TYPES(TV_NORMAL_RELATION_VALUE_DECLARATIONS)
#undef TV_NORMAL_RELATION_VALUE_DECLARATIONS

extern template std::uint8_t NormalRelation::ReadNodeID<std::uint8_t>(std::uint16_t, std::uint64_t) const;
extern template std::uint16_t NormalRelation::ReadNodeID<std::uint16_t>(std::uint16_t, std::uint64_t) const;
extern template std::uint32_t NormalRelation::ReadNodeID<std::uint32_t>(std::uint16_t, std::uint64_t) const;
extern template std::uint64_t NormalRelation::ReadNodeID<std::uint64_t>(std::uint16_t, std::uint64_t) const;

}  // namespace qor::zo::engine

namespace qor::zo::serialization {
void Save(const engine::NormalRelation& relation, Stream* stream);
template <>
engine::NormalRelation Load<engine::NormalRelation>(Stream* stream);
}  // namespace qor::zo::serialization
