// Executors of LEFT, RIGHT and MID: byte pieces of a string whose ends are
// repaired so that no half of a double-byte character remains (a cut
// character's remaining byte becomes a space). Counts keep their low 16 bits.
#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

uint16_t Count16(Workspace* ws, const unsigned char* value) {
  // A count of 65537 becomes 1, and 65536 becomes 0. CountOf has already turned negative counts
  // into 0.
  return static_cast<uint16_t>(static_cast<uint32_t>(CountOf(ws, value)) & 0xFFFFu);
}

uint16_t PutPiece(Workspace* ws, const unsigned char* source, std::size_t length, std::size_t start, std::size_t m) {
  // This test must come before the copy, because piece has room for kMaxString bytes and no more.
  if (m > kMaxString) return FCL_ERR_LENGTH;
  char piece[kMaxString + 1];
  std::memcpy(piece, source + start, m);
  if (m == 1) {
    // Byte types are asked of the whole source, not of the copy, because what a byte is depends on
    // the bytes before it. A single byte that is either half of a character cannot stand alone.
    if (ByteTypeAt(source, length, start) == ByteType::kLead || ByteTypeAt(source, length, start) == ByteType::kTrail) {
      piece[0] = ' ';
    }
  } else if (m >= 2) {
    if (ByteTypeAt(source, length, start) == ByteType::kTrail) piece[0] = ' ';
    // A trail byte just after the piece means its last byte is a lead cut from its partner. LEFT
    // of "A" plus one double-byte character with count 2 gives "A" and a space. When the piece
    // ends the string, this index equals length.
    if (ByteTypeAt(source, length, start + m) == ByteType::kTrail) piece[m - 1] = ' ';
  }
  return PutString(ws, piece, m);
}

const unsigned char* Bytes(const unsigned char* value) { return value + 1; }
uint16_t Length16(const unsigned char* value) { return static_cast<uint16_t>(std::strlen(TextOf(value))); }

uint16_t Left(Args args, unsigned char*, Workspace* ws) {
  const uint16_t n = Count16(ws, args[1]);
  const uint16_t len = Length16(args[0]);
  return PutPiece(ws, Bytes(args[0]), len, 0, n < len ? n : len);
}

uint16_t Right(Args args, unsigned char*, Workspace* ws) {
  const uint16_t n = Count16(ws, args[1]);
  const uint16_t len = Length16(args[0]);
  const std::size_t m = n < len ? n : len;
  // With len 5 and count 2 the piece starts at offset 3, which may be the second half of a
  // character; PutPiece then blanks it.
  return PutPiece(ws, Bytes(args[0]), len, len - m, m);
}

uint16_t Mid(Args args, unsigned char* result, Workspace* ws) {
  const bool counted = ArgumentCount(result) == 3;
  const uint16_t p = Count16(ws, args[1]);
  const uint16_t n = counted ? Count16(ws, args[2]) : 0;
  const uint16_t len = Length16(args[0]);
  std::size_t start = 0, m = 0;
  // The position is one-based. With len 5, position 3 gives start 2 and m 3, and a count of 2 then
  // cuts m to 2. Position 0 or one past the end leaves m at 0, so the result is the empty string.
  if (p >= 1 && p <= len) {
    start = p - 1u;
    m = len - p + 1u;
  }
  if (counted && n < m) m = n;
  return PutPiece(ws, Bytes(args[0]), len, start, m);
}

const ExecutorBinding kSubstringExecutors[] = {
    {21, Left},
    {22, Right},
    {23, Mid},
    {24, Mid},
};
const ExecutorRegistration kRegistration(kSubstringExecutors);

}  // namespace
}  // namespace tv::fclib
