// Column values and dictionary operations: typed reads, appends of values,
// dictionary-only insertions, merge, and the copy on write of a referred
// dictionary.
//
// The copy on write uses Dictionary::Clone, which stores every value under
// the key it had, so the column's node ids keep pointing at their values.
#include <utility>

#include "engine/base/trail.h"
#include "engine/storage/column.h"

namespace qor::zo::engine {

// Gives write access to a dictionary this column owns. When the column refers to another one, it
// is cloned first and both pointers move to the clone, so later calls return it without copying.
Dictionary& Column::OwnDictionary(bool* copied) {
  try {
    if (own_dictionary_ != nullptr && own_dictionary_ == dictionary_) return *own_dictionary_;
    // Cloned before any member changes: if it throws, the column still refers to the old
    // dictionary.
    auto copy = std::make_shared<Dictionary>(dictionary_->Clone());
    Changed();
    own_dictionary_ = std::move(copy);
    dictionary_ = own_dictionary_;
    // Written only when a copy was made, so the caller must set the flag to false beforehand.
    if (copied != nullptr) *copied = true;
    return *own_dictionary_;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::Impl::GetDictionary");
  }
}

// A null pointer changes nothing. Dropping the own dictionary makes the next write clone the
// referred one instead of changing it; node ids are not remapped.
void Column::ReferDictionary(const std::shared_ptr<Dictionary>& dictionary) {
  if (dictionary == nullptr) return;
  Changed();
  dictionary_ = dictionary;
  own_dictionary_.reset();
}

// Does not test for NULL itself, so callers check IsNull first.
template <class T>
ColumnValue<T> Column::GetValue(std::uint64_t row) const {
  return *dictionary_->ValueAt<T>(GetNodeID(row));
}

template <class T>
ColumnValue<T> Column::GetValueByNodeID(std::uint64_t node_id) const {
  return *dictionary_->ValueAt<T>(node_id);
}

template <class T>
std::uint64_t Column::AppendValue(const T& value) {
  try {
    // The row count is the index of the next row: with 3 rows the value goes to row 3. If Set
    // throws, no row is added.
    const std::uint64_t row = GetNumRows();
    const std::uint64_t node_id = OwnDictionary().Set(value);
    SetNodeID(row, node_id);
    return node_id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::AppendValue");
  }
}

// For an lvalue T would deduce to a reference type and beat the const overload; the constraint
// removes that case, so lvalues are copied and not moved from.
template <class T>
std::uint64_t Column::AppendValue(T&& value) requires(!std::is_reference_v<T>) {
  try {
    const std::uint64_t row = GetNumRows();
    const std::uint64_t node_id = OwnDictionary().Set(std::move(value));
    SetNodeID(row, node_id);
    return node_id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::AppendValue");
  }
}

// Adds to the dictionary only; no row is appended.
template <class T>
DictionaryIterator Column::InsertKey(DictionaryIterator hint, const T& value) {
  try {
    Changed();
    bool copied = false;
    Dictionary& own = OwnDictionary(&copied);
    // A hint into the dictionary that was copied must not be used.
    if (copied) hint = own.Begin();
    // Shares ownership, so the dictionary outlives the insert even if the column lets go of it
    // meanwhile.
    const std::shared_ptr<Dictionary> hold = own_dictionary_;
    return hold->Insert(std::move(hint), value);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::InsertKey");
  }
}

template <class T>
std::int64_t Column::BulkLoad(std::uint64_t count, const std::uint64_t* values, const std::uint64_t* skip_words,
                              std::int32_t tasks, std::uint64_t* node_ids) {
  try {
    Changed();
    Dictionary& own = OwnDictionary();
    const std::uint64_t before = own.Size();
    // The clamp comes before the cast, as -1 would turn into 4294967295 tasks.
    own.BulkLoad<T>(count, values, skip_words, static_cast<std::uint32_t>(tasks < 1 ? 1 : tasks), node_ids);
    // Counts the new entries only: a size going from 10 to 13 returns 3, however many values were
    // passed.
    return static_cast<std::int64_t>(own.Size() - before);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::BulkLoad");
  }
}

// May clone, so that the iterator belongs to the dictionary InsertKey writes to and can serve as
// its hint.
DictionaryIterator Column::BeginIterator() {
  try {
    return OwnDictionary().Begin();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::BeginIterator");
  }
}

void Column::MergeDictionary(const Dictionary& source, const std::uint64_t* used_keys, std::uint64_t* key_map) {
  try {
    Changed();
    OwnDictionary().Merge(source, used_keys, key_map);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::MergeDictionary");
  }
}

// A template member added above needs a line here to be usable from other source files.
#define TV_COLUMN_VALUE_DEFINITIONS(T)                                                                               \
  template ColumnValue<T> Column::GetValue<T>(std::uint64_t) const;                                                  \
  template ColumnValue<T> Column::GetValueByNodeID<T>(std::uint64_t) const;                                          \
  template std::uint64_t Column::AppendValue<T>(const T&);                                                           \
  template std::uint64_t Column::AppendValue<T>(T &&);                                                               \
  template DictionaryIterator Column::InsertKey<T>(DictionaryIterator, const T&);                                    \
  template std::int64_t Column::BulkLoad<T>(std::uint64_t, const std::uint64_t*, const std::uint64_t*, std::int32_t, \
                                            std::uint64_t*);
TV_VALUE_TYPES(TV_COLUMN_VALUE_DEFINITIONS)
#undef TV_COLUMN_VALUE_DEFINITIONS

}  // namespace qor::zo::engine
