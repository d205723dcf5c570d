#pragma once
// A column's dictionary: the distinct values of one value type in value
// order, each under a key (node id) handed out densely from 0; after a load
// that left gaps, new keys go on from above the largest loaded key. Keys are
// never renumbered: stored streams, later persistent saves and columns that
// share a dictionary rely on them, so everything indexed by keys is sized by
// KeyBound(), never by Size(), while the keys are dense (KeysDense,
// engine/base/sparse_keys.h); over sparse keys it holds the entries.
//
// Dictionary is the handle that columns hold; it owns one Typed<T> behind
// Dictionary::Base. Every value-taking operation exists for the eight value
// types and is one indexed call through a ten-entry table chosen by the held
// value type code (0 string, 1 int64, 2 double, 3 Decimal, 4 Date, 5 Time,
// 6 Timestamp, 7 Interval; 8 and 9 select the string entry). An argument of
// another type than the dictionary's is converted to it first; values of two
// types are never compared.
//
// DictionaryIterator walks a dictionary in ascending value order. Iterators
// stay valid while the dictionary lives and until its next insertion.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/serialization.h"
#include "engine/storage/ordered_index.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"

namespace qor::zo {
class Stream;
class BaseDynamicBitmap;
}  // namespace qor::zo

namespace qor::zo::engine {

struct ResultFormat;

class DictionaryIterator {
 public:
  class Base;
  template <class T>
  class Typed;

  DictionaryIterator() noexcept;
  explicit DictionaryIterator(std::unique_ptr<Base> iterator) noexcept;
  DictionaryIterator(DictionaryIterator&& other) noexcept;
  DictionaryIterator& operator=(DictionaryIterator&& other) noexcept;  // swaps
  DictionaryIterator(const DictionaryIterator&) = delete;
  DictionaryIterator& operator=(const DictionaryIterator&) = delete;
  ~DictionaryIterator();

  // A new handle at the same position; empty when this one is.
  DictionaryIterator Clone() const;
  // Next entry in value order; not at End.
  DictionaryIterator& operator++();
  // True unless both hold iterators at the same position of one value type.
  bool operator!=(const DictionaryIterator& other) const;
  // Address of the current value (the caller knows its type) and key.
  const void* GetValue() const;
  const std::uint64_t* GetKey() const;

  Base* Get() const noexcept { return iterator_.get(); }
  std::unique_ptr<Base>& Held() noexcept { return iterator_; }

 private:
  std::unique_ptr<Base> iterator_;
};

// The iterator of one dictionary. The position fields are alike in every
// typed iterator: the index walked (not owned), the node and the entry's
// index in it (the node's count at the end position).
class DictionaryIterator::Base {
 public:
  Base() noexcept = default;
  Base(const void* index, btree::node* node, std::int32_t position) noexcept
      : index_(index), node_(node), position_(position) {}
  virtual ~Base();
  virtual std::unique_ptr<Base> Clone() const = 0;
  virtual std::int32_t GetValueType() const = 0;
  virtual const std::uint64_t* GetKey() const = 0;
  virtual void Next() = 0;
  virtual bool Equals(const Base& other) const = 0;

  const void* index_ = nullptr;
  btree::node* node_ = nullptr;
  std::int32_t position_ = 0;
};

class Dictionary {
 public:
  class Base;
  template <class T>
  class Typed;

  static constexpr std::uint64_t kAbsentKey = ~std::uint64_t{0};
  // The largest key: node ids stay within 32 bits. A load refuses a larger
  // key, and a write that would hand one out is refused with 0x9020FFFF
  // "dictionary key out of range." and the dictionary unchanged, so that a
  // dictionary's own saves always load.
  static constexpr std::uint64_t kMaxKey = 0xFFFFFFFFull;

  Dictionary() noexcept;
  // An empty dictionary of a value type code 0 to 9 (8 and 9 make a string
  // dictionary) on heap (the singleton heap when empty). Other codes raise
  // 0x80005001 "invalid data type.".
  Dictionary(std::int32_t value_type, std::shared_ptr<void> heap);
  explicit Dictionary(std::unique_ptr<Base> held) noexcept;
  Dictionary(Dictionary&& other) noexcept;
  Dictionary& operator=(Dictionary&& other) noexcept;  // swaps
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  Dictionary Clone() const;
  std::int32_t GetValueType() const;
  // The number of values.
  std::uint64_t Size() const;
  // True when the keys ascend with the values (key a below key b exactly
  // when a's value orders before b's): an empty dictionary, one filled by
  // bulk loads each of whose new values order after those before, or one
  // loaded so. Any other insertion clears it until the next Clear().
  bool KeysInValueOrder() const;
  // The bound on the keys: every key is below it (the largest key + 1, or
  // 0 when no key was ever handed out). It equals Size() while keys are
  // dense; after a load that left gaps it is larger. Maps, bitmaps and
  // widths indexed by keys are sized by it.
  std::uint64_t KeyBound() const;
  std::uint64_t BytesUsed() const;
  DictionaryIterator Begin() const;
  DictionaryIterator End() const;
  // Adds the source's values that are missing here under the next keys, in
  // ascending source order; in_use (null: every key) selects source keys,
  // key_map (null: none) receives their keys here and is untouched for the
  // others. Integers, doubles and decimals compare numerically; any other
  // pair of types merges only into an empty dictionary or with no key taken
  // (else 0x9000F500 "invalid type comparison.", nothing changed). A failed
  // conversion keeps what was added before it. A merge whose new values
  // would take a key past kMaxKey is refused whole, nothing changed.
  void Merge(const Dictionary& source, const std::uint64_t* in_use, std::uint64_t* key_map);
  // Empties the index; pages and stored values stay, keys restart at 0.
  void Clear();

  // The held value array and value by key; the caller names the held type.
  template <class T>
  PagedArray<T>& GetPagedArray() const;
  template <class T>
  const T* ValueAt(std::uint64_t key) const;

#define TV_DICTIONARY_VALUE_OPERATIONS(T)                             \
  std::uint64_t Find(const T& value) const;                           \
  DictionaryIterator LowerBound(const T& value) const;                \
  std::uint64_t Set(const T& value);                                  \
  std::uint64_t Set(T&& value);                                       \
  std::uint64_t Set(T&& value, const ResultFormat* format);           \
  DictionaryIterator Insert(DictionaryIterator hint, const T& value); \
  DictionaryIterator Insert(DictionaryIterator hint, T&& value);      \
  DictionaryIterator Insert(DictionaryIterator hint, T&& value, const ResultFormat* format);

  TV_VALUE_TYPES(TV_DICTIONARY_VALUE_OPERATIONS)
#undef TV_DICTIONARY_VALUE_OPERATIONS

  // Bulk load of n row values into a dictionary of type T (the caller's
  // guarantee); returns at once for n = 0. A load whose new values would
  // take a key past kMaxKey is refused whole before any is stored.
  template <class T>
  void BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls, std::uint32_t threads,
                std::uint64_t* node_ids);
  // Saves the entries whose keys are set in in_use.
  void PersistentSave(std::shared_ptr<Stream> stream, const BaseDynamicBitmap& in_use, std::uint64_t largest_key) const;

  Base* Get() const noexcept { return base_.get(); }
  std::unique_ptr<Base> Release() noexcept { return std::move(base_); }

 private:
  std::unique_ptr<Base> base_;
};

// The typed dictionary behind the handle: the value type code (always 0 to
// 7) and six virtual operations.
class Dictionary::Base {
 public:
  explicit Base(std::int32_t value_type) noexcept : value_type_(value_type) {}
  virtual ~Base();
  virtual std::unique_ptr<DictionaryIterator::Base> Begin() const = 0;
  virtual std::unique_ptr<DictionaryIterator::Base> End() const = 0;
  virtual std::uint64_t Size() const = 0;
  virtual std::uint64_t KeyBound() const = 0;
  virtual std::unique_ptr<Base> Clone() const = 0;
  virtual std::uint64_t BytesUsed() const = 0;

  std::int32_t GetValueType() const noexcept { return value_type_; }
  bool KeysInValueOrder() const noexcept { return keys_in_value_order_; }
  void SetKeysInValueOrder(bool ordered) noexcept { keys_in_value_order_ = ordered; }

  // What the layers above derive from the values once and keep with the
  // dictionary (such as a Decimal dictionary's integer form), each in a
  // slot of its own, while no key is added and no Clear runs. Safe to ask
  // from several readers at once.
  static constexpr int kDerivedSlots = 2;
  // Grows with every added key and every Clear (what was derived before is
  // stale).
  std::uint64_t Revision() const noexcept { return revision_; }
  // The kept data of slot T::kDerivedSlot, a T, else make()'s, which is
  // then kept (one type per slot and value type). One asker at a time makes
  // a slot's data; the others wait for it and share what it made, so a
  // form that many workers ask for at once is made once. When make fails,
  // its error goes to its own caller and a waiting asker makes it instead.
  template <class T, class Make>
  std::shared_ptr<const T> DerivedOr(const Make& make) const {
    static_assert(T::kDerivedSlot >= 0 && T::kDerivedSlot < kDerivedSlots);
    const auto call = [](const void* context) -> std::shared_ptr<const void> {
      return (*static_cast<const Make*>(context))();
    };
    return std::static_pointer_cast<const T>(DerivedOrMade(T::kDerivedSlot, call, &make));
  }

  // An empty typed dictionary by value type code 0 to 9; other codes raise
  // 0x80005001 "invalid data type.".
  struct Construct {
    std::unique_ptr<Base> operator()(std::int32_t value_type, std::shared_ptr<void> heap) const;
  };
  // Merges source into receiver (see Dictionary::Merge).
  struct Merge {
    void operator()(Base& receiver, const Base& source, const std::uint64_t* in_use, std::uint64_t* key_map) const;
  };
  // The per-type load of the plain format, by value type code.
  struct Load {
    std::unique_ptr<Base> operator()(std::int32_t value_type, Stream* stream) const;
  };
  // The per-type persistent operations.
  struct PersistentSave {
    void operator()(const Base& dictionary, Stream* stream, const BaseDynamicBitmap& in_use,
                    std::uint64_t largest_key) const;
  };
  struct PersistentLoad {
    std::unique_ptr<Base> operator()(std::int32_t value_type, Stream* stream) const;
  };
  struct LoadStream {
    void operator()(Base& dictionary, Stream* stream) const;
  };

 protected:
  // A key was added or the dictionary cleared: what was derived is stale.
  void Changed() noexcept { ++revision_; }

  std::int32_t value_type_;
  bool keys_in_value_order_ = true;

 private:
  using MakeDerivedFn = std::shared_ptr<const void> (*)(const void* context);
  std::shared_ptr<const void> DerivedOrMade(int slot, MakeDerivedFn make, const void* context) const;

  std::uint64_t revision_ = 0;
  mutable std::mutex derived_mutex_;
  mutable std::condition_variable derived_made_;
  mutable std::shared_ptr<const void> derived_[kDerivedSlots];
  mutable std::uint64_t derived_revision_[kDerivedSlots] = {};
  mutable bool derived_making_[kDerivedSlots] = {};
};

}  // namespace qor::zo::engine

namespace qor::zo::serialization {
// The plain dictionary format: the value type code, then the typed body.
void Save(const engine::Dictionary& dictionary, Stream* stream);
template <>
engine::Dictionary Load<engine::Dictionary>(Stream* stream);
}  // namespace qor::zo::serialization
