#pragma once
// The key layout of a dictionary (KeySlots over its entries' keys).
#include "engine/base/key_slots.h"
#include "engine/storage/dictionary.h"

namespace qor::zo::engine {

inline void BuildKeySlots(const Dictionary& dictionary, KeySlots& slots) {
  slots.Build(dictionary.Size(), dictionary.KeyBound(), [&](const auto& add) {
    const DictionaryIterator end = dictionary.End();
    for (DictionaryIterator it = dictionary.Begin(); it != end; ++it) add(*it.GetKey());
  });
}

}  // namespace qor::zo::engine
