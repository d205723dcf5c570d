#pragma once
// Growable byte buffer with a fixed header, used to build a whole message at
// once: the header names the stream format and counts the body bytes that
// follow; the body is a sequence of length-prefixed items.
//
// Header forms (little-endian), chosen by the settings' cryptlevel:
//   short, cryptlevel < 1 (40 bytes): "TAVRO NETWORK STREAM" zero-padded to
//     28 bytes, u32 version 0x20000, u32 body length, 4 reserved bytes;
//   long, cryptlevel >= 1 (76 bytes): "TAV\0", u32 version 0x20003, 56 zero
//     bytes, u32 body length at offset 64, 8 reserved bytes.
// The cryptlevel selects the header form only; the body is never transformed.
//
// A received message is read in the header form its own magic and version
// name, whatever the cryptlevel of the settings it is read with.
#include <cstddef>
#include <cstdint>

#include "common/lstring.h"

class LStream {
 public:
  static constexpr int kShortHeaderSize = 40;
  static constexpr int kLongHeaderSize = 76;

  // A settings-only stream: zero settings, no buffer yet.
  LStream();
  // With a null buffer: a new message, header only (size is not used).
  // With a buffer: copies the received message of length bytes and checks
  // its header; the read position is then just behind the header.
  LStream(const LStream& settings, const void* buffer, std::size_t length);
  ~LStream();
  LStream(const LStream&) = delete;
  LStream& operator=(const LStream&) = delete;

  void Allocate(std::size_t size);
  void Reallocate(std::size_t size);
  void Write(const void* data, std::size_t length);
  // u32 4, then the 32-bit value.
  void WriteLong(int value);
  // u32 length, then the bytes; a null data writes the u32 0 alone.
  void WriteBytes(const void* data, int length);

  // Reading the items of a received message back; a read beyond the body
  // raises 0x9020FFFF.
  int ReadLong();
  LString ReadBytes();

  int GetCryptLevel() const { return settings_.cryptlevel; }
  void SetCryptLevel(int level) { settings_.cryptlevel = level; }
  const unsigned char* GetBuffer() const { return buffer_; }
  int GetCapacity() const { return capacity_; }
  int GetPosition() const { return position_; }
  int GetHeaderSize() const { return header_size_; }
  // Header plus body: the bytes of the message.
  int GetLength() const;

 private:
  struct Settings {
    int cryptlevel;
    unsigned char rest[396];
  };
  static_assert(sizeof(Settings) == 400);

  void SetBuffer(const void* buffer, std::size_t length);
  int HeaderSizeForSettings() const;
  int BodyLengthOffset() const;
  void StoreBodyLength();
  std::uint32_t ReadU32();

  Settings settings_;
  bool owns_buffer_ = false;
  unsigned char* buffer_ = nullptr;
  int capacity_ = 0;
  int position_ = 0;
  int header_size_ = 0;  // the header form of this buffer
};
