#pragma once
// The typed dictionary of one value type and its iterator. Fields of
// Dictionary::Typed<T>, in order: the value type code (in the base), the
// heap handle (may be empty: the singleton heap), the owning pointer to the
// ordered index and the value array. A value lives once, in the value array
// under its key; the index holds its address beside the key.
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/storage/dictionary_handle.h"

namespace qor::zo::engine {

// Element bytes counted per page slot by BytesUsed.
template <class T>
inline constexpr std::uint64_t kElementBytes = sizeof(T);
template <>
inline constexpr std::uint64_t kElementBytes<String> = 40;

// Refuses a write that would hand out count new keys from next_key on
// past Dictionary::kMaxKey (0x9020FFFF "dictionary key out of range.").
void CheckKeysLeft(std::uint64_t next_key, std::uint64_t count);

template <class T>
class Dictionary::Typed final : public Dictionary::Base {
 public:
  using value_type = T;
  using index_type = btree::btree_map<T>;
  static constexpr std::int32_t kValueType = ValueTraits<T>::kCode;
  static constexpr std::size_t kPageBytes = 16384;

  // Empty, on heap (the singleton heap when empty).
  explicit Typed(std::shared_ptr<void> heap);
  // Takes over heap, index and values; other is left without an index.
  Typed(Typed&& other) noexcept;
  Typed& operator=(Typed&&) = delete;
  Typed(const Typed&) = delete;
  Typed& operator=(const Typed&) = delete;
  ~Typed() override;

  std::unique_ptr<DictionaryIterator::Base> Begin() const override;
  std::unique_ptr<DictionaryIterator::Base> End() const override;
  std::uint64_t Size() const override;
  std::uint64_t KeyBound() const override { return next_key_; }
  std::unique_ptr<Dictionary::Base> Clone() const override;
  std::uint64_t BytesUsed() const override;

  // The key of the value equal to value, or kAbsentKey.
  std::uint64_t Find(const T& value) const;
  // An iterator at the first value not less than value, or at the end.
  std::unique_ptr<DictionaryIterator::Base> LowerBound(const T& value) const;
  // The key of the value equal to value; absent, value is stored under the
  // key NextKey() and that key is returned (refused past kMaxKey).
  std::uint64_t Set(T&& value);
  // Stores value under the key NextKey() and indexes it with position as the
  // hint (a position of another index, or none, is ignored); position ends
  // on the entry holding the value, the new one or the one present. Once
  // every key is handed out a present value is found without a store and
  // a new one is refused.
  void Insert(std::unique_ptr<DictionaryIterator::Base>& position, T&& value);
  // Empties the index; the value array stays.
  void Clear() noexcept;
  // Adds the taken values of source that are missing here, converted to T
  // (see Dictionary::Merge); an empty target takes them in source order.
  template <class S>
  void Merge(const Typed<S>& source, const std::uint64_t* in_use, std::uint64_t* key_map);

  // check, where given, runs between the passes and before each 16,384
  // values a pass stores, sorts or indexes (see CheckedBulkLoad).
  void BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls, std::uint32_t threads,
                std::uint64_t* node_ids, const std::function<void()>* check = nullptr);
  void Save(Stream* stream) const;
  static Typed Load(Stream* stream);
  void PersistentSave(Stream* stream, const BaseDynamicBitmap& in_use, std::uint64_t largest_key) const;
  static Typed PersistentLoad(Stream* stream);
  void LoadStream(Stream* stream);

  // The key the next new value gets. It lies above every key in use: keys
  // are handed out densely from 0, and after a load that left gaps from
  // above the largest loaded key on, one new key per new value.
  std::uint64_t NextKey() const noexcept { return next_key_; }
  // Keys below key are taken from now on (a load calls it with its largest
  // key + 1; a new value with its own key + 1). Set, Insert and BulkLoad
  // store new values under NextKey().
  void RaiseNextKey(std::uint64_t key) noexcept {
    if (key > next_key_) {
      next_key_ = key;
      Changed();
    }
  }

  const std::shared_ptr<void>& Heap() const noexcept { return heap_; }
  index_type* Index() const noexcept { return index_; }
  PagedArray<T>& Values() noexcept { return values_; }
  const PagedArray<T>& Values() const noexcept { return values_; }

 private:
  std::shared_ptr<void> heap_;
  index_type* index_;
  PagedArray<T> values_;
  std::uint64_t next_key_ = 0;
};

template <class T>
class DictionaryIterator::Typed final : public DictionaryIterator::Base {
 public:
  using Base::Base;
  std::unique_ptr<DictionaryIterator::Base> Clone() const override;
  std::int32_t GetValueType() const override { return ValueTraits<T>::kCode; }
  const std::uint64_t* GetKey() const override;
  void Next() override;
  bool Equals(const DictionaryIterator::Base& other) const override;

  btree::position Position() const noexcept { return {node_, position_}; }
  void SetPosition(const btree::position& p) noexcept {
    node_ = p.node_;
    position_ = p.index;
  }
};

template <class T>
PagedArray<T>& Dictionary::GetPagedArray() const {
  return static_cast<Typed<T>*>(base_.get())->Values();
}

template <class T>
const T* Dictionary::ValueAt(std::uint64_t key) const {
  return static_cast<const Typed<T>*>(base_.get())->Values().At(key);
}

#define TV_EXTERN_INSTANCE(T) extern template class Dictionary::Typed<T>;
TV_VALUE_TYPES(TV_EXTERN_INSTANCE)
#undef TV_EXTERN_INSTANCE
#define TV_EXTERN_INSTANCE(T) extern template class DictionaryIterator::Typed<T>;
TV_VALUE_TYPES(TV_EXTERN_INSTANCE)
#undef TV_EXTERN_INSTANCE

}  // namespace qor::zo::engine
