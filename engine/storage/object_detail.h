#pragma once
// Shared pieces of the Object sources: raw access to the alternative index
// and value word.
#include <cstdint>

#include "engine/base/error_codes.h"
#include "engine/storage/object.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::detail {

// Alternatives 0 to 9 plus null.
inline constexpr int kAlternatives = type_code::kNumCodes + 1;

struct ObjectAccess {
  static std::uint8_t Index(const Object& o) noexcept { return o.index_; }
  static std::uint64_t Word(const Object& o) noexcept { return o.value_; }
  static const std::uint64_t* WordAddress(const Object& o) noexcept { return &o.value_; }
  // Assembles an Object from a heap, a word and an index; the Object owns
  // whatever block the word names.
  static Object Make(void* heap, std::uint64_t word, std::uint8_t index) noexcept {
    Object o(heap);
    o.value_ = word;
    o.index_ = index;
    return o;
  }
};

// Throws 0x8000B005 "invalid data type.".
[[noreturn]] void ThrowInvalidDataType();

// The calling thread's heap (the singleton heap when it has none).
void* CurrentHeap() noexcept;

}  // namespace qor::zo::engine::detail
