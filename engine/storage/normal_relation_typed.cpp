// The typed forwarders of NormalRelation: mutators go through the writable
// check, readers use the read columns and work on references too.
#include <utility>

#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"

namespace qor::zo::engine {

// Forwards typed reads and writes to a single column, adding the method's name to exceptions on
// the way, except in ReadNodeID, which lets them through as they are. The writing methods are
// non-const and so get the writable column, while the reading ones are const and use the read
// columns. The templates are defined here rather than in a header, so the instantiations at the
// end determine which types other sources can link against.
template <class T>
void NormalRelation::AppendValue(std::uint16_t column, const T& value) {
  try {
    GetColumn(column)->AppendValue<T>(value);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::AppendValue");
  }
}

// Without the constraint T&& would be a forwarding reference and win for a non-const lvalue, whose
// contents std::move would then give away. With it such a call falls back to the const T&
// overload.
template <class T>
void NormalRelation::AppendValue(std::uint16_t column, T&& value) requires(!std::is_reference_v<T>) {
  try {
    GetColumn(column)->AppendValue<T>(std::move(value));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::AppendValue");
  }
}

template <class T>
ColumnValue<T> NormalRelation::GetValue(std::uint16_t column, std::uint64_t row) const {
  try {
    return GetColumn(column)->GetValue<T>(row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetValue");
  }
}

template <class T>
ColumnValue<T> NormalRelation::GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const {
  try {
    return GetColumn(column)->GetValueByNodeID<T>(node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::GetValueByNodeID");
  }
}

template <class T>
DictionaryIterator NormalRelation::InsertKey(std::uint16_t column, DictionaryIterator hint, const T& value) {
  try {
    return GetColumn(column)->InsertKey<T>(std::move(hint), value);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::InsertKey");
  }
}

// T appears in none of the parameters, so callers must name it; the values arrive as plain 64-bit
// words whatever T is.
template <class T>
void NormalRelation::BulkLoad(std::uint16_t column, std::uint64_t count, const std::uint64_t* values,
                              const std::uint64_t* null_words, std::int32_t threads, std::uint64_t* node_ids) {
  try {
    GetColumn(column)->BulkLoad<T>(count, values, null_words, threads, node_ids);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BulkLoad");
  }
}

template <class W>
W NormalRelation::ReadNodeID(std::uint16_t column, std::uint64_t row) const {
  // A contiguous block read of one row answers with a pointer into the
  // column's own node-id array, read at width W.
  W unused = 0;
  // The variable unused only fills the buffer argument; the result is read through block.first and
  // copied out by the return.
  const auto block = GetColumn(column)->BlockReadNodeID<W>(1, &row, 1, &unused, nullptr);
  return block.first[0];
}

// A new typed method needs its own line in this macro; a new value type comes in through
// TV_VALUE_TYPES.
#define TV_NORMAL_RELATION_VALUE_INSTANCES(T)                                                                         \
  template void NormalRelation::AppendValue<T>(std::uint16_t, const T&);                                              \
  template void NormalRelation::AppendValue<T>(std::uint16_t, T &&);                                                  \
  template ColumnValue<T> NormalRelation::GetValue<T>(std::uint16_t, std::uint64_t) const;                            \
  template ColumnValue<T> NormalRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;                    \
  template DictionaryIterator NormalRelation::InsertKey<T>(std::uint16_t, DictionaryIterator, const T&);              \
  template void NormalRelation::BulkLoad<T>(std::uint16_t, std::uint64_t, const std::uint64_t*, const std::uint64_t*, \
                                            std::int32_t, std::uint64_t*);
TV_VALUE_TYPES(TV_NORMAL_RELATION_VALUE_INSTANCES)
#undef TV_NORMAL_RELATION_VALUE_INSTANCES

template std::uint8_t NormalRelation::ReadNodeID<std::uint8_t>(std::uint16_t, std::uint64_t) const;
template std::uint16_t NormalRelation::ReadNodeID<std::uint16_t>(std::uint16_t, std::uint64_t) const;
template std::uint32_t NormalRelation::ReadNodeID<std::uint32_t>(std::uint16_t, std::uint64_t) const;
template std::uint64_t NormalRelation::ReadNodeID<std::uint64_t>(std::uint16_t, std::uint64_t) const;

}  // namespace qor::zo::engine
