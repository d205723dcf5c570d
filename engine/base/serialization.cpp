/*
 * Writes and reads the persisted forms of plain values, strings, text lists and SessionInfo. Bytes
 * go out through WriteChecked and come in through ReadExact; a length or count is loaded as a
 * plain value first and held against the bytes left before memory is set aside for it. The Save
 * and Load functions pass a failure on through RethrowWithTrail. A Load must read the fields in
 * the order its Save wrote them, as the stream carries no tags.
 */
#include "engine/base/serialization.h"

#include <stdexcept>

#include "engine/base/error_codes.h"
#include "engine/base/session_info.h"
#include "support/exception/exception.h"

namespace qor::zo::serialization {
namespace detail {
void ThrowStreamIsNull() { throw Exception(error::kBadState, "stream is null."); }

void ThrowBadStream(const char* message) { throw Exception(error::kBadState, message); }

std::size_t BytesLeft(Stream* stream) {
  const std::size_t size = stream->size();
  const std::size_t pos = stream->tell();
  // Without the comparison, position 12 in a stream of 10 bytes would wrap to a huge count and let
  // the length checks pass.
  return pos < size ? size - pos : 0;
}

void ReadExact(Stream* stream, void* dst, std::size_t n) {
  CheckStream(stream);
  if (stream->read(dst, n) != n) ThrowBadStream("unexpected end of stream.");
}

void WriteChecked(Stream* stream, const void* src, std::size_t n) {
  CheckStream(stream);
  stream->write(src, n);
}

void SavePlain(const void* value, std::size_t n, Stream* stream) {
  try {
    WriteChecked(stream, value, n);
  } catch (...) {
    RethrowWithTrail(kSaveName);
  }
}

void LoadPlain(void* value, std::size_t n, Stream* stream) {
  try {
    ReadExact(stream, value, n);
  } catch (...) {
    RethrowWithTrail(kLoadName);
  }
}

// Read as a byte so that a corrupt flag never becomes an invalid bool.
bool LoadBool(Stream* stream) {
  try {
    unsigned char byte = 0;
    ReadExact(stream, &byte, 1);
    if (byte > 1) ThrowBadStream("invalid bool value.");
    return byte == 1;
  } catch (...) {
    RethrowWithTrail(kLoadName);
  }
}

std::uint64_t LoadElementCount(Stream* stream, std::size_t element_size, std::size_t max_count) {
  const auto count = Load<std::uint64_t>(stream);
  if (count > max_count) throw std::length_error("vector<T> too long");
  // Dividing the bytes left avoids the overflow that count * element_size could have: with 20
  // bytes left and 8-byte elements a count of 2 passes and 3 fails. element_size must not be 0.
  if (count > BytesLeft(stream) / element_size) ThrowBadStream("element count exceeds the stream.");
  return count;
}

void SaveTexts(const qor::vector<qor::basic_string<char>>& texts, Stream* stream) {
  Save(static_cast<std::uint64_t>(texts.size()), stream);
  for (const qor::basic_string<char>& text : texts) Save(text, stream);
}

qor::vector<qor::basic_string<char>> LoadTexts(Stream* stream) {
  // Has to come before GetAllocator below, which is called through the pointer.
  CheckStream(stream);
  qor::vector<qor::basic_string<char>> texts{qor::allocator<qor::basic_string<char>>(stream->GetAllocator().heap())};
  const std::uint64_t count = LoadElementCount(stream, sizeof(std::uint64_t), texts.max_size());
  texts.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) texts.push_back(Load<qor::basic_string<char>>(stream));
  return texts;
}

void ThrowNullPointer() { throw Exception(error::kFailure, "saved ptr is null."); }

}  // namespace detail

void Save(const qor::basic_string<char>& value, Stream* stream) {
  try {
    detail::CheckStream(stream);
    // The cast fixes the length at 8 bytes whatever the width of size_t; "abc" takes 8 + 3 = 11
    // bytes.
    Save(static_cast<std::uint64_t>(value.size()), stream);
    detail::WriteChecked(stream, value.data(), value.size());
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
qor::basic_string<char> Load<qor::basic_string<char>>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    const auto length = Load<std::uint64_t>(stream);
    qor::basic_string<char> result{stream->GetAllocator()};
    if (length > result.max_size()) throw std::length_error("string too long");
    // Tested before resize, so a corrupt length raises an error instead of asking for a huge
    // allocation.
    if (length > detail::BytesLeft(stream)) detail::ThrowBadStream("string length exceeds the stream.");
    result.resize(static_cast<std::size_t>(length));
    detail::ReadExact(stream, result.data(), result.size());
    return result;
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

void Save(const engine::SessionInfo& value, Stream* stream) {
  try {
    using engine::SessionInfo;
    // The two writes cover fixed without a gap, so Load can read it back in one piece.
    // kFirstPieceBytes must not exceed kFixedBytes, or the unsigned difference wraps.
    detail::WriteChecked(stream, value.fixed, SessionInfo::kFirstPieceBytes);
    detail::WriteChecked(stream, value.fixed + SessionInfo::kFirstPieceBytes,
                         SessionInfo::kFixedBytes - SessionInfo::kFirstPieceBytes);
    Save(value.database_name, stream);
    Save(value.connection_id, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
engine::SessionInfo Load<engine::SessionInfo>(Stream* stream) {
  try {
    engine::SessionInfo result;
    detail::ReadExact(stream, result.fixed, engine::SessionInfo::kFixedBytes);
    // Both texts have the same form, so swapping these two loads would exchange the values without
    // an error.
    result.database_name = Load<qor::basic_string<char>>(stream);
    result.connection_id = Load<qor::basic_string<char>>(stream);
    return result;
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace qor::zo::serialization
