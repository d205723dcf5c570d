// Plain and persistent save and load of dictionaries.
//
// Plain stream:      i32 value type code | u64 N | N x (value, u64 key)
// Persistent stream: u64 N | u64 largest key | N x (value, u64 key)
// Entries are written in ascending value order. A value is a string's u64
// length and bytes, or the 28, 4 or 8 bytes of the other types as held.
//
// A stream is never trusted. Every loader reads and checks all entries
// before it touches a dictionary: the count against the bytes left, each
// key against kMaxKey (and, in the persistent form, against the header's
// largest key), and the entries for a repeated value or key. LoadStream
// also refuses a value that the dictionary holds under another key and a
// key that it holds for another value. A refused stream raises 0x9020FFFF
// and changes nothing. After a load the dictionary's next key lies above
// every loaded key, so a gap never gets reused. A key far above the others
// costs no page table up to it (its page is held apart, paged_array.h):
// a load's memory follows its entries, not its largest key.
//
// The persistent save writes a 16-byte placeholder header, then the
// entries, then the header over the placeholder: a stream that cannot be
// positioned past its end (a MemoryStream) gets the same bytes as a file.
#include <algorithm>
#include <numeric>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/stream.h"
#include "engine/storage/dictionary_io_detail.h"

namespace qor::zo::engine {
namespace {

using serialization::detail::CheckStream;
using serialization::detail::ThrowBadStream;

// Keys above this are refused: node ids stay within 32 bits, and the
// writes hand out no larger key.
constexpr std::uint64_t kMaxKey = Dictionary::kMaxKey;

// Bytes of the smallest encoded value: a string's length field, or the
// value itself.
template <class T>
constexpr std::size_t kMinValueBytes = 8;
template <>
constexpr std::size_t kMinValueBytes<Decimal> = 28;
template <>
constexpr std::size_t kMinValueBytes<Date> = 4;

template <class T>
void SaveValue(const T& value, Stream* stream) {
  serialization::Save(value, stream);
}

template <class T>
T LoadValue(Stream* stream) {
  if constexpr (std::is_same_v<T, String>) {
    return serialization::Load<qor::basic_string<char>>(stream);
  } else {
    return serialization::Load<T>(stream);
  }
}

// Entries read from a stream, checked, not yet in any dictionary.
template <class T>
struct Entries {
  qor::vector<T> values;
  qor::vector<std::uint64_t> keys;
  qor::vector<std::uint64_t> order;  // entry indexes in ascending value order
  std::uint64_t largest = 0;         // the largest key read
};

template <class T>
bool Less(const T& a, const T& b) noexcept {
  return LessThan{}(&a, &b);
}
template <class T>
bool Equal(const T& a, const T& b) noexcept {
  return !Less(a, b) && !Less(b, a);
}

// Reads count entries and checks them among themselves; key_limit is the
// largest key allowed.
template <class T>
Entries<T> ReadEntries(Stream* stream, std::uint64_t count, std::uint64_t key_limit) {
  void* heap = stream->GetAllocator().heap();
  Entries<T> e{qor::vector<T>(qor::allocator<T>(heap)), qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(heap)),
               qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(heap)), 0};
  if (count > serialization::detail::BytesLeft(stream) / (kMinValueBytes<T> + 8)) {
    ThrowBadStream("dictionary entry count exceeds the stream.");
  }
  e.values.reserve(static_cast<std::size_t>(count));
  e.keys.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    e.values.push_back(LoadValue<T>(stream));
    const auto key = serialization::Load<std::uint64_t>(stream);
    if (key > key_limit || key > kMaxKey) ThrowBadStream("dictionary key out of range.");
    e.keys.push_back(key);
    e.largest = std::max(e.largest, key);
  }
  e.order.resize(static_cast<std::size_t>(count));
  std::iota(e.order.begin(), e.order.end(), std::uint64_t{0});
  std::sort(e.order.begin(), e.order.end(),
            [&](std::uint64_t a, std::uint64_t b) { return Less(e.values[a], e.values[b]); });
  for (std::size_t i = 1; i < e.order.size(); ++i) {
    if (Equal(e.values[e.order[i - 1]], e.values[e.order[i]])) ThrowBadStream("duplicate value in dictionary stream.");
  }
  qor::vector<std::uint64_t> keys(e.keys);
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
    ThrowBadStream("duplicate key in dictionary stream.");
  }
  return e;
}

// Adds checked entries (skipping those marked) in value order, each next
// to the previous one, and raises the next key above the loaded keys.
template <class T>
void AddEntries(Dictionary::Typed<T>& dictionary, Entries<T>& e, const qor::vector<bool>* skip) {
  auto& values = dictionary.Values();
  auto* index = dictionary.Index();
  btree::position hint = index->end();
  // Keys stay in value order when the entries go into an empty index with
  // keys ascending in their value order.
  bool ordered = dictionary.KeysInValueOrder() && index->size() == 0;
  bool any = false;
  std::uint64_t previous = 0;
  for (const std::uint64_t i : e.order) {
    if (skip != nullptr && (*skip)[i]) continue;
    const std::uint64_t key = e.keys[i];
    ordered = ordered && (!any || key > previous);
    any = true;
    previous = key;
    T* slot = values.Set(key >> values.Shift(), key & values.Mask(), std::move(e.values[i]));
    hint = index->InsertUnique(hint, btree::entry{slot, key});
  }
  if (any) dictionary.SetKeysInValueOrder(ordered);
  if (!e.keys.empty()) dictionary.RaiseNextKey(e.largest + 1);
}

template <class T>
bool KeyInUse(const BaseDynamicBitmap& in_use, std::uint64_t key) noexcept {
  return key < in_use.size() && TestBit(in_use.data(), key);
}

template <class T>
std::unique_ptr<Dictionary::Base> Adopt(Dictionary::Typed<T>&& loaded) {
  const std::uint64_t next = loaded.NextKey();
  auto held = std::make_unique<Dictionary::Typed<T>>(std::move(loaded));
  held->RaiseNextKey(next);
  return held;
}

}  // namespace

template <class T>
void Dictionary::Typed<T>::Save(Stream* stream) const {
  try {
    serialization::Save(static_cast<std::uint64_t>(Size()), stream);
    const btree::position last = index_->end();
    for (btree::position p = index_->begin(); p != last; btree::btree_base::Next(p)) {
      SaveValue(*index_type::value_at(p), stream);
      serialization::Save(btree::btree_base::at(p).key, stream);
    }
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kSave);
  }
}

template <class T>
Dictionary::Typed<T> Dictionary::Typed<T>::Load(Stream* stream) {
  try {
    CheckStream(stream);
    const auto count = serialization::Load<std::uint64_t>(stream);
    Entries<T> entries = ReadEntries<T>(stream, count, kMaxKey);
    Typed result(stream->GetHeap());
    AddEntries(result, entries, nullptr);
    return result;
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kLoad);
  }
}

template <class T>
void Dictionary::Typed<T>::PersistentSave(Stream* stream, const BaseDynamicBitmap& in_use,
                                          std::uint64_t largest_key) const {
  try {
    CheckStream(stream);
    const std::uint64_t placeholder[2] = {0, 0};
    stream->seek(0);
    serialization::detail::WriteChecked(stream, placeholder, sizeof placeholder);
    std::uint64_t count = 0;
    const btree::position last = index_->end();
    for (btree::position p = index_->begin(); p != last; btree::btree_base::Next(p)) {
      const std::uint64_t key = btree::btree_base::at(p).key;
      if (!KeyInUse<T>(in_use, key)) continue;
      SaveValue(*index_type::value_at(p), stream);
      serialization::Save(key, stream);
      ++count;
    }
    stream->seek(0);
    serialization::Save(count, stream);
    serialization::Save(largest_key, stream);
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kPersistentSave);
  }
}

template <class T>
Dictionary::Typed<T> Dictionary::Typed<T>::PersistentLoad(Stream* stream) {
  try {
    CheckStream(stream);
    stream->seek(0);
    const auto count = serialization::Load<std::uint64_t>(stream);
    const auto largest = serialization::Load<std::uint64_t>(stream);
    Entries<T> entries = ReadEntries<T>(stream, count, largest);
    Typed result(stream->GetHeap());
    AddEntries(result, entries, nullptr);
    return result;
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kPersistentLoad);
  }
}

template <class T>
void Dictionary::Typed<T>::LoadStream(Stream* stream) {
  try {
    CheckStream(stream);
    stream->seek(0);
    const auto count = serialization::Load<std::uint64_t>(stream);
    const auto largest = serialization::Load<std::uint64_t>(stream);
    Entries<T> entries = ReadEntries<T>(stream, count, largest);

    // Keys this dictionary holds, sorted, to refuse a key taken by another value.
    qor::vector<std::uint64_t> held(qor::allocator<std::uint64_t>(stream->GetAllocator().heap()));
    held.reserve(static_cast<std::size_t>(Size()));
    const btree::position last = index_->end();
    for (btree::position p = index_->begin(); p != last; btree::btree_base::Next(p)) {
      held.push_back(btree::btree_base::at(p).key);
    }
    std::sort(held.begin(), held.end());

    qor::vector<bool> skip(entries.keys.size(), false);
    for (std::size_t i = 0; i < entries.keys.size(); ++i) {
      const std::uint64_t key = entries.keys[i];
      const btree::position p = index_->LowerBound(&entries.values[i]);
      if (p != last && Equal(*index_type::value_at(p), entries.values[i])) {
        if (btree::btree_base::at(p).key != key) ThrowBadStream("dictionary holds the value under another key.");
        skip[i] = true;  // already present under the same key
      } else if (std::binary_search(held.begin(), held.end(), key)) {
        ThrowBadStream("dictionary holds the key for another value.");
      }
    }
    AddEntries(*this, entries, &skip);
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kLoadStream);
  }
}

std::unique_ptr<Dictionary::Base> Dictionary::Base::Load::operator()(std::int32_t value_type, Stream* stream) const {
  try {
    return VisitValueType(value_type, [stream](auto tag) -> std::unique_ptr<Base> {
      using T = typename decltype(tag)::type;
      return Adopt(Typed<T>::Load(stream));
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Base::Load::operator()");
  }
}

void Dictionary::Base::PersistentSave::operator()(const Base& dictionary, Stream* stream,
                                                  const BaseDynamicBitmap& in_use, std::uint64_t largest_key) const {
  try {
    VisitValueType(dictionary.GetValueType(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      static_cast<const Typed<T>&>(dictionary).PersistentSave(stream, in_use, largest_key);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Base::PersistentSave::operator()");
  }
}

std::unique_ptr<Dictionary::Base> Dictionary::Base::PersistentLoad::operator()(std::int32_t value_type,
                                                                               Stream* stream) const {
  try {
    return VisitValueType(value_type, [stream](auto tag) -> std::unique_ptr<Base> {
      using T = typename decltype(tag)::type;
      return Adopt(Typed<T>::PersistentLoad(stream));
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Base::PersistentLoad::operator()");
  }
}

void Dictionary::Base::LoadStream::operator()(Base& dictionary, Stream* stream) const {
  try {
    VisitValueType(dictionary.GetValueType(), [&](auto tag) {
      using T = typename decltype(tag)::type;
      static_cast<Typed<T>&>(dictionary).LoadStream(stream);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::Base::LoadStream::operator()");
  }
}

void Dictionary::PersistentSave(std::shared_ptr<Stream> stream, const BaseDynamicBitmap& in_use,
                                std::uint64_t largest_key) const {
  try {
    if (base_ == nullptr) throw Exception(error::kBadState, "dictionary is empty.");
    Base::PersistentSave{}(*base_, stream.get(), in_use, largest_key);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Dictionary::PersistentSave");
  }
}

#define TV_DICTIONARY_PERSISTENCE(T)                                                                          \
  template void Dictionary::Typed<T>::Save(Stream*) const;                                                    \
  template Dictionary::Typed<T> Dictionary::Typed<T>::Load(Stream*);                                          \
  template void Dictionary::Typed<T>::PersistentSave(Stream*, const BaseDynamicBitmap&, std::uint64_t) const; \
  template Dictionary::Typed<T> Dictionary::Typed<T>::PersistentLoad(Stream*);                                \
  template void Dictionary::Typed<T>::LoadStream(Stream*);
TV_VALUE_TYPES(TV_DICTIONARY_PERSISTENCE)
#undef TV_DICTIONARY_PERSISTENCE

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

void Save(const engine::Dictionary& dictionary, Stream* stream) {
  using engine::Dictionary;
  const Dictionary::Base* held = dictionary.Get();
  std::int32_t code = 0;
  try {
    detail::CheckStream(stream);
    if (held == nullptr) detail::ThrowBadStream("dictionary is empty.");
    code = held->GetValueType();
    Save(code, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
  engine::VisitValueType(code, [&](auto tag) {
    using T = typename decltype(tag)::type;
    static_cast<const Dictionary::Typed<T>&>(*held).Save(stream);
  });
}

template <>
engine::Dictionary Load<engine::Dictionary>(Stream* stream) {
  std::int32_t code = 0;
  try {
    detail::CheckStream(stream);
    code = Load<std::int32_t>(stream);
    if (code < 0 || code >= engine::type_code::kNumCodes)
      throw Exception(error::kInvalidDataType, "invalid data type.");
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
  return engine::Dictionary(engine::Dictionary::Base::Load{}(code, stream));
}

}  // namespace qor::zo::serialization
