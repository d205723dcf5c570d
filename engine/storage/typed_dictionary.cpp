/*
 * Keeps each distinct value once in a paged array and finds it again through an ordered index
 * whose entries hold the value's address and its key. Set and Insert write a new value into the
 * slot of the next key, then index it, and raise the next key only when the index took the new
 * entry. Find, the iterators and Clone go by the index, so a slot that no entry points to counts
 * as absent.
 */
#include "engine/storage/typed_dictionary.h"

#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Trail names of the typed operations; Find appends a name only for the
// five types from Decimal on.
constexpr Literal kTypedPrefix("qor::zo::engine::Dictionary::Typed<");
template <class T>
struct Names {
  static constexpr const char* kFind =
      ValueTraits<T>::kCode >= type_code::kDecimal ? kSpelledName<kTypedPrefix, T, ">::Find"> : nullptr;
  static constexpr const char* kSet = kSpelledName<kTypedPrefix, T, ">::Set">;
  static constexpr const char* kInsert = kSpelledName<kTypedPrefix, T, ">::Insert">;
  static constexpr const char* kClone = kSpelledName<kTypedPrefix, T, ">::Clone">;
};

// Whether a value found by the lower-bound search is the one looked for.
template <class T>
bool Present(const T& found, const T& value) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    return found.size() == value.size() &&
           (value.empty() || std::memcmp(found.data(), value.data(), value.size()) == 0);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return found == value;
  } else if constexpr (std::is_same_v<T, double>) {
    return DoubleEqual(found, value);
  } else {
    return !(found != value);
  }
}

// A copy of value for the pages of alloc's heap.
template <class T>
T CopyFor(const T& value, const qor::allocator<T>& alloc) {
  if constexpr (std::is_same_v<T, String>) {
    return String(value.data(), value.size(), qor::allocator<char>(alloc));
  } else {
    (void)alloc;
    return value;
  }
}

}  // namespace

void CheckKeysLeft(std::uint64_t next_key, std::uint64_t count) {
  // The first test keeps the subtraction from wrapping, and next_key + count is not formed, so a
  // huge count cannot overflow. With next_key equal to kMaxKey a count of 1 passes (0 > 0 is
  // false) and a count of 2 is refused (1 > 0).
  if (count != 0 && (next_key > Dictionary::kMaxKey || count - 1 > Dictionary::kMaxKey - next_key)) {
    throw Exception(error::kBadState, "dictionary key out of range.");
  }
}

template <class T>
Dictionary::Typed<T>::Typed(std::shared_ptr<void> heap)
    : Base(kValueType), heap_(std::move(heap)), index_(nullptr), values_(kPageBytes, qor::allocator<T>(heap_.get())) {
  index_ = new index_type(heap_.get());
}

// Nulling other's index keeps the tree from being deleted twice. Set, Find and Size dereference
// index_, so they must not be called on other afterwards.
template <class T>
Dictionary::Typed<T>::Typed(Typed&& other) noexcept
    : Base(kValueType),
      heap_(std::move(other.heap_)),
      index_(std::exchange(other.index_, nullptr)),
      values_(std::move(other.values_)),
      next_key_(std::exchange(other.next_key_, 0)) {
  // The flag belongs to the base, which was built afresh above, so it is carried over by hand.
  keys_in_value_order_ = other.keys_in_value_order_;
}

template <class T>
Dictionary::Typed<T>::~Typed() {
  // Values and pages first, then the index, the heap share last.
  values_.ReleasePages();
  delete index_;
}

template <class T>
std::unique_ptr<DictionaryIterator::Base> Dictionary::Typed<T>::Begin() const {
  const btree::position p = index_->begin();
  return std::make_unique<DictionaryIterator::Typed<T>>(index_, p.node_, p.index);
}

template <class T>
std::unique_ptr<DictionaryIterator::Base> Dictionary::Typed<T>::End() const {
  const btree::position p = index_->end();
  return std::make_unique<DictionaryIterator::Typed<T>>(index_, p.node_, p.index);
}

template <class T>
std::uint64_t Dictionary::Typed<T>::Size() const {
  return index_->size();
}

template <class T>
std::uint64_t Dictionary::Typed<T>::BytesUsed() const {
  std::uint64_t values = 48;
  for (const auto& page : values_.Pages()) {
    values += 32;
    // An empty page counts its fixed 32 bytes only; a text page with room for 100 values counts 32
    // + 100 * 40 = 4032.
    if (!page.empty()) values += page.capacity() * kElementBytes<T>;
  }
  // A far page: its map node (the page's table slot, index and links).
  for (const auto& [index, page] : values_.FarPages()) values += 72 + page.capacity() * kElementBytes<T>;
  return index_->BytesUsed() + values + 88;
}

template <class T>
std::unique_ptr<Dictionary::Base> Dictionary::Typed<T>::Clone() const {
  try {
    auto clone = std::make_unique<Typed>(heap_);
    const qor::allocator<T> alloc = clone->values_.GetAllocator();
    const std::uint32_t shift = clone->values_.Shift();
    const std::uint32_t mask = clone->values_.Mask();
    btree::position hint = clone->index_->end();
    const btree::position last = index_->end();
    for (btree::position p = index_->begin(); p != last; btree::btree_base::Next(p)) {
      const btree::entry& e = btree::btree_base::at(p);
      // Each value keeps its key, so keys mean the same in both dictionaries: with a shift of 3
      // and a mask of 7, key 13 goes to page 1, slot 5.
      T* slot = clone->values_.Set(e.key >> shift, e.key & mask, CopyFor(*static_cast<const T*>(e.value), alloc));
      hint = clone->index_->InsertUnique(hint, btree::entry{slot, e.key});
    }
    clone->next_key_ = next_key_;
    clone->keys_in_value_order_ = keys_in_value_order_;
    return clone;
  } catch (...) {
    RethrowWithTrail(Names<T>::kClone);
  }
}

template <class T>
std::uint64_t Dictionary::Typed<T>::Find(const T& value) const {
  try {
    if (index_->size() == 0) return kAbsentKey;
    const btree::position p = index_->LowerBound(&value);
    if (p.node_ == nullptr || p.index >= p.node_->count) return kAbsentKey;
    // The lower bound is the first value not less than the one sought: among 10 and 30 a search
    // for 20 lands on 30, which is refused here.
    if (!Present(*index_type::value_at(p), value)) return kAbsentKey;
    return btree::btree_base::at(p).key;
  } catch (...) {
    if (Names<T>::kFind == nullptr) throw;
    RethrowWithTrail(Names<T>::kFind);
  }
}

template <class T>
std::unique_ptr<DictionaryIterator::Base> Dictionary::Typed<T>::LowerBound(const T& value) const {
  const btree::position p = index_->LowerBound(&value);
  return std::make_unique<DictionaryIterator::Typed<T>>(index_, p.node_, p.index);
}

template <class T>
std::uint64_t Dictionary::Typed<T>::Set(T&& value) {
  try {
    // New values take keys above every key in use, also after a load with gaps.
    const std::uint64_t key = NextKey();
    const btree::position p = index_->LowerBound(&value);
    if (p.node_ != nullptr && p.index < p.node_->count && Present(*index_type::value_at(p), value)) {
      return btree::btree_base::at(p).key;
    }
    // Checked only after the search, so a present value still gets its key when none is left for
    // new ones.
    CheckKeysLeft(key, 1);
    // A value that orders after every other keeps the keys in value order.
    const bool last = p.node_ == nullptr || p == index_->end();
    T* slot = values_.Set(key >> values_.Shift(), key & values_.Mask(), std::move(value));
    const btree::position r = index_->InsertUnique(p, btree::entry{slot, key});
    const std::uint64_t found = btree::btree_base::at(r).key;
    if (found == key) {
      // Raised last, so that a failed index insert leaves the key free and the next store reuses
      // the slot.
      RaiseNextKey(key + 1);
      // With 10 under key 0 and 30 under key 1, a new 20 gets key 2 but sorts between them, so
      // keys no longer rise with the values.
      if (!last) keys_in_value_order_ = false;
    }
    return found;
  } catch (...) {
    RethrowWithTrail(Names<T>::kSet);
  }
}

template <class T>
void Dictionary::Typed<T>::Insert(std::unique_ptr<DictionaryIterator::Base>& position, T&& value) {
  try {
    const std::uint64_t key = NextKey();
    // The hint names a node, which means something only inside the tree it came from.
    const bool hinted = position != nullptr && position->index_ == index_;
    // A missing position, or one of another value type, is replaced by an
    // iterator of this dictionary before anything changes.
    std::unique_ptr<DictionaryIterator::Base> replacement;
    if (position == nullptr || position->GetValueType() != kValueType) {
      replacement = std::make_unique<DictionaryIterator::Typed<T>>();
    }
    btree::position r;
    if (key > kMaxKey) {
      // No key is left for a new value: a present one is found without
      // being stored in the slot past the last key.
      r = index_->LowerBound(&value);
      if (r.node_ == nullptr || r.index >= r.node_->count || !Present(*index_type::value_at(r), value)) {
        // Here key is past kMaxKey, so this call throws; below this branch r is an entry that
        // holds the value.
        CheckKeysLeft(key, 1);
      }
    } else {
      // Stored before it is known whether the value is present. If it is, the next key stays put
      // and the next store overwrites this slot.
      T* slot = values_.Set(key >> values_.Shift(), key & values_.Mask(), std::move(value));
      const btree::entry e{slot, key};
      if (hinted) {
        r = index_->InsertUnique(btree::position{position->node_, position->position_}, e);
      } else {
        r = index_->InsertUnique(e);
      }
      if (btree::btree_base::at(r).key == key) {
        RaiseNextKey(key + 1);
        btree::position after = r;
        btree::btree_base::Next(after);
        if (!(after == index_->end())) keys_in_value_order_ = false;
      }
    }
    // From here on nothing can throw, so a failure above leaves the caller's iterator as it was.
    if (replacement != nullptr) position = std::move(replacement);
    position->index_ = index_;
    position->node_ = r.node_;
    position->position_ = r.index;
  } catch (...) {
    RethrowWithTrail(Names<T>::kInsert);
  }
}

template <class T>
void Dictionary::Typed<T>::Clear() noexcept {
  // Keys start again at 0 while the array stays, so new values overwrite old slots and keys handed
  // out earlier lose their meaning.
  index_->clear();
  next_key_ = 0;
  keys_in_value_order_ = true;
  Changed();
}

template <class T>
std::unique_ptr<DictionaryIterator::Base> DictionaryIterator::Typed<T>::Clone() const {
  return std::make_unique<Typed>(index_, node_, position_);
}

template <class T>
const std::uint64_t* DictionaryIterator::Typed<T>::GetKey() const {
  if (node_ == nullptr || position_ < 0 || position_ >= node_->count) return nullptr;
  return &node_->entries()[position_].key;
}

template <class T>
void DictionaryIterator::Typed<T>::Next() {
  // At the end position (and on an empty index) there is no next entry.
  if (node_ == nullptr || (node_->is_leaf() && position_ >= node_->count)) return;
  btree::position p{node_, position_};
  btree::btree_base::Next(p);
  node_ = p.node_;
  position_ = p.index;
}

template <class T>
bool DictionaryIterator::Typed<T>::Equals(const DictionaryIterator::Base& other) const {
  return GetValueType() == other.GetValueType() && node_ == other.node_ && position_ == other.position_;
}

// The header declares these instances extern, so this is where the members defined above get their
// code for each listed value type.
#define TV_INSTANCE(T) template class Dictionary::Typed<T>;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) template class DictionaryIterator::Typed<T>;
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine
