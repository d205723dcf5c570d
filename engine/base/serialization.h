#pragma once
// Save and Load of the primitive persisted forms: little-endian, no header,
// no padding. A record is the concatenation of its fields' forms.
//
//   bool, flags            1 byte (0 or 1)
//   integers, enums        their 1, 2, 4 or 8 bytes
//   other plain values     their bytes as they stand in memory
//   qor::basic_string      u64 byte length, then the bytes
//   qor::vector<T>         u64 element count, then the elements' bytes
//   owned pointer          the pointee's form (a null pointer is an error)
//
// Every function checks the stream (0x9020FFFF "stream is null.") and
// appends "qor::zo::serialization::Save" or "...::Load" to a failure.
// Loads never trust the stream: a short read, a length or count beyond the
// bytes left, or a bool byte other than 0 or 1 raises 0x9020FFFF.
// Containers are loaded on the stream's heap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/base/stream.h"
#include "engine/base/trail.h"

namespace qor::zo::engine {
struct SessionInfo;
}

namespace qor::zo::serialization {

// Values saved and loaded as their raw bytes.
template <class T>
concept PlainValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
                     !std::is_member_pointer_v<T> && !std::is_array_v<T>;

namespace detail {

inline constexpr const char kSaveName[] = "qor::zo::serialization::Save";
inline constexpr const char kLoadName[] = "qor::zo::serialization::Load";

// Raises 0x9020FFFF "stream is null.".
[[noreturn]] void ThrowStreamIsNull();
// Raises 0x9020FFFF "stream is null." for a null stream.
inline void CheckStream(const Stream* stream) {
  if (stream == nullptr) ThrowStreamIsNull();
}
// Raises 0x9020FFFF with the given message.
[[noreturn]] void ThrowBadStream(const char* message);
// Bytes between the position and the end (0 beyond the end).
std::size_t BytesLeft(Stream* stream);
// Checks the stream, then reads exactly n bytes or raises 0x9020FFFF
// "unexpected end of stream.". No trail name is added here.
void ReadExact(Stream* stream, void* dst, std::size_t n);
// Checks the stream, then writes n bytes.
void WriteChecked(Stream* stream, const void* src, std::size_t n);

// The deepest nesting a recursive loader (plan nodes, expressions) follows,
// so that a forged stream cannot exhaust the stack.
inline constexpr std::size_t kMaxLoadDepth = 1024;
// One more level of a recursive load of the kind Tag on this thread for
// the guard's lifetime; beyond kMaxLoadDepth levels raises 0x9020FFFF with
// message.
template <class Tag>
class LoadDepthGuard {
 public:
  explicit LoadDepthGuard(const char* message) {
    if (depth_ >= kMaxLoadDepth) ThrowBadStream(message);
    ++depth_;
  }
  ~LoadDepthGuard() { --depth_; }
  LoadDepthGuard(const LoadDepthGuard&) = delete;
  LoadDepthGuard& operator=(const LoadDepthGuard&) = delete;

 private:
  static inline thread_local std::size_t depth_ = 0;
};

// Whole Save / Load of a plain value, with the trail name.
void SavePlain(const void* value, std::size_t n, Stream* stream);
void LoadPlain(void* value, std::size_t n, Stream* stream);
bool LoadBool(Stream* stream);

// An element count read from the stream, checked against the largest
// vector (std::length_error "vector<T> too long") and the bytes left.
std::uint64_t LoadElementCount(Stream* stream, std::size_t element_size, std::size_t max_count);
// A list of texts: the u64 count, then each text. Loaded onto the stream's
// heap, each text counted as at least its 8-byte length against the bytes
// left. No trail name is added.
void SaveTexts(const qor::vector<qor::basic_string<char>>& texts, Stream* stream);
qor::vector<qor::basic_string<char>> LoadTexts(Stream* stream);
// Raises 0x9005FFFF "saved ptr is null.".
[[noreturn]] void ThrowNullPointer();

template <class T>
struct Codec {
  static_assert(PlainValue<T>, "no persisted form for this type");
  static void Save(const T& value, Stream* stream) { SavePlain(&value, sizeof(T), stream); }
  static T Load(Stream* stream) {
    T value{};
    LoadPlain(&value, sizeof(T), stream);
    return value;
  }
};

template <>
struct Codec<bool> {
  static void Save(const bool& value, Stream* stream) { SavePlain(&value, 1, stream); }
  static bool Load(Stream* stream) { return LoadBool(stream); }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static_assert(PlainValue<T> && !std::is_same_v<T, bool>, "no persisted form for this vector");
  static std::vector<T, A> Load(Stream* stream) {
    try {
      std::vector<T, A> result{A(GetHeapOf(stream))};
      const std::uint64_t count = LoadElementCount(stream, sizeof(T), result.max_size());
      result.resize(static_cast<std::size_t>(count));
      ReadExact(stream, result.data(), result.size() * sizeof(T));
      return result;
    } catch (...) {
      RethrowWithTrail(kLoadName);
    }
  }

 private:
  static void* GetHeapOf(Stream* stream) {
    CheckStream(stream);
    return stream->GetAllocator().heap();
  }
};

}  // namespace detail

// Plain values: integers, bool, enums, double and other trivially copyable
// values that have no overload of their own.
template <class T>
void Save(const T& value, Stream* stream) {
  detail::Codec<T>::Save(value, stream);
}

// Reads one value of type T. Types with a form of their own specialise it.
template <class T>
T Load(Stream* stream) {
  return detail::Codec<T>::Load(stream);
}

void Save(const qor::basic_string<char>& value, Stream* stream);
template <>
qor::basic_string<char> Load<qor::basic_string<char>>(Stream* stream);

// Vectors of plain values: the count, then all elements in one write.
template <PlainValue T, class A>
void Save(const std::vector<T, A>& value, Stream* stream) {
  static_assert(!std::is_same_v<T, bool>, "vector<bool> has no persisted form");
  try {
    Save(static_cast<std::uint64_t>(value.size()), stream);
    detail::WriteChecked(stream, value.data(), value.size() * sizeof(T));
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

// Owned pointers: the pointee's form; there is no presence flag.
template <class T, class D>
void Save(const std::unique_ptr<T, D>& value, Stream* stream) {
  try {
    if (!value) detail::ThrowNullPointer();
    Save(*value, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}
template <class T>
void Save(const std::shared_ptr<T>& value, Stream* stream) {
  try {
    if (!value) detail::ThrowNullPointer();
    Save(*value, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

void Save(const engine::SessionInfo& value, Stream* stream);
template <>
engine::SessionInfo Load<engine::SessionInfo>(Stream* stream);

}  // namespace qor::zo::serialization
