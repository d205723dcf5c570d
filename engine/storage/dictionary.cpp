/*
 * Connects the untyped Dictionary and DictionaryIterator handles to the typed dictionaries that do
 * the work. A call taking a value is resolved twice: the overload fixes the argument's type U,
 * then the dictionary's value type code picks an entry from a table built for U. That entry casts
 * the base to Typed<T>, converts the value if T and U differ, and calls the typed method.
 * Construction and clearing need just the code and use one table each. The base also keeps derived
 * data per slot, made on demand, shared between threads and remade once the revision has moved on.
 */
#include "engine/storage/dictionary.h"

#include <exception>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/dictionary_value.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Shared by the overloads generated for each value type, so the trail reads the same whatever the
// argument's type.
constexpr const char kSetName[] = "qor::zo::engine::Dictionary::Set";
constexpr const char kInsertName[] = "qor::zo::engine::Dictionary::Insert";

// --- dispatch entries: T is the dictionary's type, U the argument's --------

template <class T, class U>
std::uint64_t FindEntry(const Dictionary::Base& dictionary, const U& value) {
  // The downcast is unchecked. It holds because the caller picked this entry with the dictionary's
  // own type code, so T is the type the dictionary was built with.
  const auto& typed = static_cast<const Dictionary::Typed<T>&>(dictionary);
  if constexpr (std::is_same_v<T, U>) {
    return typed.Find(value);
  } else {
    // Looking up an int64 in a dictionary of another type, for instance, first makes a T from it.
    // Lookups carry no ResultFormat, hence the null.
    const T converted = ConvertValue<T>(value, nullptr);
    return typed.Find(converted);
  }
}

// Like FindEntry, but the position comes back as an owned iterator base, which the handle then
// wraps.
template <class T, class U>
std::unique_ptr<DictionaryIterator::Base> LowerBoundEntry(const Dictionary::Base& dictionary, const U& value) {
  const auto& typed = static_cast<const Dictionary::Typed<T>&>(dictionary);
  if constexpr (std::is_same_v<T, U>) {
    return typed.LowerBound(value);
  } else {
    const T converted = ConvertValue<T>(value, nullptr);
    return typed.LowerBound(converted);
  }
}

// The value arrives as a non-const reference so that it can be moved into the dictionary when the
// types agree. When they differ, the converted temporary is moved in instead, and format guides
// the conversion.
template <class T, class U>
std::uint64_t SetEntry(Dictionary::Base& dictionary, U& value, const ResultFormat* format) {
  auto& typed = static_cast<Dictionary::Typed<T>&>(dictionary);
  if constexpr (std::is_same_v<T, U>) {
    return typed.Set(std::move(value));
  } else {
    T converted = ConvertValue<T>(value, format);
    return typed.Set(std::move(converted));
  }
}

// The hint is passed by reference to the owning pointer, so the typed Insert can advance or
// replace it. After the call the same variable is the position handed back to the caller.
template <class T, class U>
void InsertEntry(Dictionary::Base& dictionary, std::unique_ptr<DictionaryIterator::Base>& hint, U& value,
                 const ResultFormat* format) {
  auto& typed = static_cast<Dictionary::Typed<T>&>(dictionary);
  if constexpr (std::is_same_v<T, U>) {
    typed.Insert(hint, std::move(value));
  } else {
    T converted = ConvertValue<T>(value, format);
    typed.Insert(hint, std::move(converted));
  }
}

// Ten entries per table, by value type code; 8 and 9 repeat the string entry.
template <class U>
struct Tables {
  using Find = std::uint64_t (*)(const Dictionary::Base&, const U&);
  using LowerBound = std::unique_ptr<DictionaryIterator::Base> (*)(const Dictionary::Base&, const U&);
  using Set = std::uint64_t (*)(Dictionary::Base&, U&, const ResultFormat*);
  using Insert = void (*)(Dictionary::Base&, std::unique_ptr<DictionaryIterator::Base>&, U&, const ResultFormat*);

// The lambda uses its tag argument purely for its type: each code's tag names the T with which
// ENTRY is instantiated, while U stays that of the enclosing struct.
#define TV_TABLE(ENTRY) MakeValueTypeTable([](auto tag) { return &ENTRY<typename decltype(tag)::type, U>; })
  static constexpr std::array<Find, type_code::kNumCodes> kFind = TV_TABLE(FindEntry);
  static constexpr std::array<LowerBound, type_code::kNumCodes> kLowerBound = TV_TABLE(LowerBoundEntry);
  static constexpr std::array<Set, type_code::kNumCodes> kSet = TV_TABLE(SetEntry);
  static constexpr std::array<Insert, type_code::kNumCodes> kInsert = TV_TABLE(InsertEntry);
#undef TV_TABLE
};

// --- type-independent tables ---------------------------------------------

template <class T>
std::unique_ptr<Dictionary::Base> ConstructEntry(std::shared_ptr<void> heap) {
  return std::make_unique<Dictionary::Typed<T>>(std::move(heap));
}

using ConstructFn = std::unique_ptr<Dictionary::Base> (*)(std::shared_ptr<void>);
// Indexed by value type code without a check of its own; Construct tests the range before it gets
// here.
constexpr auto kConstruct =
    MakeValueTypeTable([](auto tag) -> ConstructFn { return &ConstructEntry<typename decltype(tag)::type>; });

// Clear is reached through a table because the call is made on Typed<T>, so the concrete type has
// to be recovered first.
template <class T>
void ClearEntry(Dictionary::Base& dictionary) {
  static_cast<Dictionary::Typed<T>&>(dictionary).Clear();
}
using ClearFn = void (*)(Dictionary::Base&);
constexpr auto kClear =
    MakeValueTypeTable([](auto tag) -> ClearFn { return &ClearEntry<typename decltype(tag)::type>; });

}  // namespace

// --- Dictionary::Base ----------------------------------------------------

Dictionary::Base::~Base() = default;

// Returns the derived object for a slot, making it if none is kept for the current revision. One
// thread makes it while others asking for the same slot wait and then share the result. An object
// made at revision 4 no longer counts once revision_ is 5. A null result is never regarded as
// kept, so make would run again on the next request.
std::shared_ptr<const void> Dictionary::Base::DerivedOrMade(int slot, MakeDerivedFn make, const void* context) const {
  const auto kept = [&] { return derived_[slot] != nullptr && derived_revision_[slot] == revision_; };
  std::unique_lock<std::mutex> lock(derived_mutex_);
  // The maker is a running thread that needs nothing the waiters hold (its
  // parallel parts are run by free pool threads or by itself), so waiting
  // for it cannot stall the pool.
  derived_made_.wait(lock, [&] { return kept() || !derived_making_[slot]; });
  // Another thread may have finished the object during the wait. If it failed instead, nothing is
  // kept and no maker is marked, so this thread goes on to try for itself.
  if (kept()) return derived_[slot];
  // Set while the lock is still held, so two threads cannot both become the maker of one slot.
  derived_making_[slot] = true;
  // make runs without the lock, which leaves other slots available meanwhile and allows make to
  // ask for a different slot. Asking for its own slot would wait for itself forever.
  lock.unlock();
  std::shared_ptr<const void> made;
  std::exception_ptr error;
  try {
    made = make(context);
  } catch (...) {
    // The exception is held back until the making flag has been cleared; leaving at this point
    // would keep the slot's waiters blocked for good.
    error = std::current_exception();
  }
  lock.lock();
  if (!error) {
    derived_[slot] = made;
    // The stamp is read after making, so the dictionary must stay unchanged while make runs for
    // the stamp to describe the contents that were used.
    derived_revision_[slot] = revision_;
  }
  // Cleared after success and failure alike, as the waiters' condition depends on it.
  derived_making_[slot] = false;
  lock.unlock();
  // Threads waiting for different slots share this one condition variable, so all are woken and
  // each tests its own slot. Unlocking first spares them from waking into a held mutex.
  derived_made_.notify_all();
  // The error reaches just the caller whose make failed; a waiter takes over as maker and gets its
  // own outcome.
  if (error) std::rethrow_exception(error);
  // Returns the local pointer because the lock is gone by now and another thread could be
  // replacing derived_[slot].
  return made;
}

std::unique_ptr<Dictionary::Base> Dictionary::Base::Construct::operator()(std::int32_t value_type,
                                                                          std::shared_ptr<void> heap) const {
  try {
    // The one range check on the code. The later table lookups index with GetValueType() directly
    // and depend on no dictionary having been built with a code outside 0 to kNumCodes - 1.
    if (value_type < 0 || value_type >= type_code::kNumCodes) {
      throw Exception(error::kInvalidDataType, "invalid data type.");
    }
    return kConstruct[value_type](std::move(heap));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Base::Construct::operator()");
  }
}

// --- Dictionary ----------------------------------------------------------

Dictionary::Dictionary() noexcept = default;
// Raises for an invalid code, so a handle made this way always has a base.
Dictionary::Dictionary(std::int32_t value_type, std::shared_ptr<void> heap)
    : base_(Base::Construct()(value_type, std::move(heap))) {}
Dictionary::Dictionary(std::unique_ptr<Base> held) noexcept : base_(std::move(held)) {}
Dictionary::Dictionary(Dictionary&& other) noexcept : base_(std::move(other.base_)) {}
// Swaps rather than frees: the dictionary held here before passes to other and lives until other
// is destroyed or assigned again.
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
  if (this != &other) base_.swap(other.base_);
  return *this;
}
Dictionary::~Dictionary() = default;

// An empty handle clones to an empty handle, unlike the reads below, which need a base.
Dictionary Dictionary::Clone() const {
  if (base_ == nullptr) return Dictionary();
  return Dictionary(base_->Clone());
}

// This and the following reads dereference base_ directly, so they must not be called on a
// default-constructed or moved-from handle.
std::int32_t Dictionary::GetValueType() const { return base_->GetValueType(); }
std::uint64_t Dictionary::Size() const { return base_->Size(); }
bool Dictionary::KeysInValueOrder() const { return base_->KeysInValueOrder(); }
std::uint64_t Dictionary::KeyBound() const { return base_->KeyBound(); }
std::uint64_t Dictionary::BytesUsed() const { return base_->BytesUsed() + 8; }
DictionaryIterator Dictionary::Begin() const { return DictionaryIterator(base_->Begin()); }
DictionaryIterator Dictionary::End() const { return DictionaryIterator(base_->End()); }

// Both handles must hold a dictionary. The in_use and key_map arrays are passed through untouched,
// and this dictionary is the one that receives the merge.
void Dictionary::Merge(const Dictionary& source, const std::uint64_t* in_use, std::uint64_t* key_map) {
  try {
    Base::Merge()(*base_, *source.base_, in_use, key_map);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Merge");
  }
}

void Dictionary::Clear() {
  try {
    kClear[base_->GetValueType()](*base_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Clear");
  }
}

// Defines the value methods for one argument type T. The short forms of Set and Insert copy or
// move into a local and call the form with a format, which makes the table call; a failure there
// therefore records the method's name twice. The const forms leave the caller's value intact,
// while the others empty it even if the call fails. Insert takes over the hint's position, so the
// caller has to continue with the returned iterator. Find and LowerBound add no trail.
#define TV_DICTIONARY_VALUE_DEFINITIONS(T)                                                                \
  std::uint64_t Dictionary::Find(const T& value) const {                                                  \
    return Tables<T>::kFind[base_->GetValueType()](*base_, value);                                        \
  }                                                                                                       \
  DictionaryIterator Dictionary::LowerBound(const T& value) const {                                       \
    return DictionaryIterator(Tables<T>::kLowerBound[base_->GetValueType()](*base_, value));              \
  }                                                                                                       \
  std::uint64_t Dictionary::Set(const T& value) {                                                         \
    try {                                                                                                 \
      T copy(value);                                                                                      \
      return Set(std::move(copy), nullptr);                                                               \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kSetName);                                                                         \
    }                                                                                                     \
  }                                                                                                       \
  std::uint64_t Dictionary::Set(T&& value) {                                                              \
    try {                                                                                                 \
      T moved(std::move(value));                                                                          \
      return Set(std::move(moved), nullptr);                                                              \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kSetName);                                                                         \
    }                                                                                                     \
  }                                                                                                       \
  std::uint64_t Dictionary::Set(T&& value, const ResultFormat* format) {                                  \
    try {                                                                                                 \
      T held(std::move(value));                                                                           \
      return Tables<T>::kSet[base_->GetValueType()](*base_, held, format);                                \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kSetName);                                                                         \
    }                                                                                                     \
  }                                                                                                       \
  DictionaryIterator Dictionary::Insert(DictionaryIterator hint, const T& value) {                        \
    try {                                                                                                 \
      T copy(value);                                                                                      \
      return Insert(std::move(hint), std::move(copy), nullptr);                                           \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kInsertName);                                                                      \
    }                                                                                                     \
  }                                                                                                       \
  DictionaryIterator Dictionary::Insert(DictionaryIterator hint, T&& value) {                             \
    try {                                                                                                 \
      T moved(std::move(value));                                                                          \
      return Insert(std::move(hint), std::move(moved), nullptr);                                          \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kInsertName);                                                                      \
    }                                                                                                     \
  }                                                                                                       \
  DictionaryIterator Dictionary::Insert(DictionaryIterator hint, T&& value, const ResultFormat* format) { \
    try {                                                                                                 \
      T held(std::move(value));                                                                           \
      std::unique_ptr<DictionaryIterator::Base> position = std::move(hint.Held());                        \
      Tables<T>::kInsert[base_->GetValueType()](*base_, position, held, format);                          \
      return DictionaryIterator(std::move(position));                                                     \
    } catch (...) {                                                                                       \
      RethrowWithTrail(kInsertName);                                                                      \
    }                                                                                                     \
  }

// Expands the block above once per type in the list, which also instantiates the four tables for
// each of them. A type added to the list needs conversions to and from the others, since every
// pairing is compiled.
TV_VALUE_TYPES(TV_DICTIONARY_VALUE_DEFINITIONS)
#undef TV_DICTIONARY_VALUE_DEFINITIONS

// --- DictionaryIterator --------------------------------------------------

DictionaryIterator::Base::~Base() = default;

DictionaryIterator::DictionaryIterator() noexcept = default;
DictionaryIterator::DictionaryIterator(std::unique_ptr<Base> iterator) noexcept : iterator_(std::move(iterator)) {}
DictionaryIterator::DictionaryIterator(DictionaryIterator&& other) noexcept : iterator_(std::move(other.iterator_)) {}
DictionaryIterator& DictionaryIterator::operator=(DictionaryIterator&& other) noexcept {
  // As with Dictionary, the two positions trade places, and other keeps the old one.
  if (this != &other) iterator_.swap(other.iterator_);
  return *this;
}
DictionaryIterator::~DictionaryIterator() = default;

// Copies the position, so the clone can advance independently; the handle itself can only be
// moved.
DictionaryIterator DictionaryIterator::Clone() const {
  if (iterator_ == nullptr) return DictionaryIterator();
  return DictionaryIterator(iterator_->Clone());
}

// Advancing an empty iterator does nothing.
DictionaryIterator& DictionaryIterator::operator++() {
  if (iterator_ != nullptr) iterator_->Next();
  return *this;
}

// Equals needs two positions, so empties are settled first by comparing pointers: two empty
// iterators are equal, and an empty one differs from one that holds a position.
bool DictionaryIterator::operator!=(const DictionaryIterator& other) const {
  if (iterator_ == nullptr || other.iterator_ == nullptr) return iterator_ != other.iterator_;
  return !iterator_->Equals(*other.iterator_);
}

// Reads the tree node directly, without a virtual call, and returns the value untyped; the caller
// has to know the dictionary's value type to cast it.
const void* DictionaryIterator::GetValue() const {
  if (iterator_ == nullptr) return nullptr;
  const btree::node* n = iterator_->node_;
  const std::int32_t i = iterator_->position_;
  // Covers positions that rest on no entry, such as the end. In a node with count 3, positions 0
  // to 2 give a value and position 3 gives null.
  if (n == nullptr || i < 0 || i >= n->count) return nullptr;
  return n->entries()[i].value;
}

// Null for an empty iterator; otherwise the answer is left to the typed iterator.
const std::uint64_t* DictionaryIterator::GetKey() const { return iterator_ == nullptr ? nullptr : iterator_->GetKey(); }

}  // namespace qor::zo::engine
