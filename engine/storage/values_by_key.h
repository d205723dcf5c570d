#pragma once
// The walk shared by the forms derived from a dictionary's values by key
// (DecimalIntegerForm, DoubleFloatForm): each value under its key, in
// pieces of keys on the machine's threads, stopping early once a piece
// finds a value the form cannot hold.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::derived {

// The form Form of a dictionary of values T: the one kept with it, else
// make(typed dictionary)'s, which is then kept; null for another value
// type. Errors carry the trail name.
template <class Form, class T, class Make>
std::shared_ptr<const Form> KeptForm(const Dictionary& dictionary, const char* name, const Make& make) {
  try {
    if (dictionary.GetValueType() != ValueTraits<T>::kCode || dictionary.Get() == nullptr) return nullptr;
    const Dictionary::Base& base = *dictionary.Get();
    return base.DerivedOr<Form>([&] { return make(static_cast<const Dictionary::Typed<T>&>(base)); });
  } catch (...) {
    RethrowWithTrail(name);
  }
}

// Calls body(begin, end) for the pieces of keys [0, bound), several per
// thread, until refused is set.
template <class Body>
void ForKeyPieces(std::uint64_t bound, const std::atomic<bool>& refused, const Body& body) {
  constexpr std::uint64_t kPieceKeys = 1 << 16;
  const std::uint64_t pieces = (bound + kPieceKeys - 1) / kPieceKeys;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, pieces, 1),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      for (std::uint64_t piece = range.begin(); piece < range.end(); ++piece) {
                        if (refused.load(std::memory_order_relaxed)) return;
                        body(piece * kPieceKeys, std::min(bound, (piece + 1) * kPieceKeys));
                      }
                    });
}

// fill(value_at), value_at(key) giving the value stored under each key
// below typed.KeyBound() (null where a key has none), and its answer; false
// without a call where the index holds a key at or past the bound.
template <class T, class Fill>
bool WithValuesByKey(const Dictionary::Typed<T>& typed, const Fill& fill) {
  const std::uint64_t bound = typed.KeyBound();
  if (typed.Size() == bound) {
    // Dense keys: every key below the bound holds the value stored under it.
    return fill([&array = typed.Values()](std::uint64_t key) { return array.At(key); });
  }
  // Keys with gaps: the index names those with values.
  const auto& index = *typed.Index();
  std::vector<const T*> by_key(static_cast<std::size_t>(bound), nullptr);
  for (btree::position p = index.begin(); !(p == index.end()); btree::btree_base::Next(p)) {
    const std::uint64_t key = btree::btree_base::at(p).key;
    if (key >= bound) return false;
    by_key[static_cast<std::size_t>(key)] = btree::btree_map<T>::value_at(p);
  }
  return fill([&by_key](std::uint64_t key) { return by_key[static_cast<std::size_t>(key)]; });
}

}  // namespace qor::zo::engine::derived
