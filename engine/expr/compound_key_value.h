#pragma once
// Compound key values: several key values packed into one text so that a
// multi-column key can be evaluated and compared for equality as one value.
//
//   0x1D marker, u8 element count n (1 to 255), then n elements, each as the
//   stream form of an Object (u8 null flag; u8 index and the payload).
//
// The builders MakeCompound (code 120) and ToCompound (112, after a key
// signature whose first byte must equal the element count) report result
// type 8; IsDelta (119) always yields the int64 0 and reads no operand.
//
// Choices made here:
// - A text is read as a compound key only when its whole encoding
//   validates: marker, count 1 to 255, null flags 0 or 1, indexes 0 to 9,
//   every length within the text, and the last element ending exactly at
//   the text's end. Any other text, a user text that merely begins with
//   0x1D included, is plain text.
// - More than 255 elements are refused with the builder's argument-count
//   error instead of keeping the count modulo 256.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

inline constexpr unsigned char kCompoundKeyMarker = 0x1D;
inline constexpr std::size_t kMaxCompoundElements = 255;

// The elements of a compound key value; false (elements untouched) for any
// text that is not one.
bool DecodeCompoundKey(const Object::String& text, qor::vector<Object>* elements);
// Cheap test of the first byte; a true answer still needs DecodeCompoundKey.
inline bool MayBeCompoundKey(const Object::String& text) {
  return text.size() >= 2 && static_cast<unsigned char>(text[0]) == kCompoundKeyMarker;
}

TV_EXPR_DECLARE_OPERATOR(ToCompound)
TV_EXPR_DECLARE_OPERATOR(IsDelta)
TV_EXPR_DECLARE_OPERATOR(MakeCompound)

}  // namespace qor::zo::engine::expr
