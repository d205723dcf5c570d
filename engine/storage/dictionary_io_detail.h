#pragma once
// Shared by the dictionary's bulk load and its save and load: the trail
// names of the typed operations, per value type.
#include <cstdint>

#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::dictionary_io {

inline constexpr Literal kTypedPrefix("qor::zo::engine::Dictionary::Typed<");
template <class T>
struct Names {
  static constexpr const char* kSave = kSpelledName<kTypedPrefix, T, ">::Save">;
  static constexpr const char* kLoad = kSpelledName<kTypedPrefix, T, ">::Load">;
  static constexpr const char* kPersistentSave = kSpelledName<kTypedPrefix, T, ">::PersistentSave">;
  static constexpr const char* kPersistentLoad = kSpelledName<kTypedPrefix, T, ">::PersistentLoad">;
  static constexpr const char* kLoadStream = kSpelledName<kTypedPrefix, T, ">::LoadStream">;
  static constexpr const char* kBulkLoad = kSpelledName<kTypedPrefix, T, ">::BulkLoad">;
};

}  // namespace qor::zo::engine::dictionary_io
