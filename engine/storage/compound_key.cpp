/*
 * Compares compound keys, and writes them to and reads them from a stream. Load reads the fields
 * in the very order Save writes them and nothing in between marks a field, so a change to one side
 * needs the same change to the other.
 */
#include "engine/storage/compound_key.h"

namespace qor::zo::engine {

// Keys that differ only in table_name, name or third are equal here, though Save writes different
// content for them.
bool operator==(const CompoundKey& a, const CompoundKey& b) {
  return a.column_names == b.column_names && a.flag == b.flag;
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

using String = qor::basic_string<char>;

void Save(const engine::CompoundKey& value, Stream* stream) {
  try {
    detail::SaveTexts(value.column_names, stream);
    Save(value.table_name, stream);
    Save(value.name, stream);
    Save(value.third, stream);
    Save(value.flag, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
engine::CompoundKey Load<engine::CompoundKey>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    engine::CompoundKey result;
    result.column_names = detail::LoadTexts(stream);
    result.table_name = Load<String>(stream);
    result.name = Load<String>(stream);
    result.third = Load<String>(stream);
    result.flag = Load<bool>(stream);
    return result;
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace qor::zo::serialization
