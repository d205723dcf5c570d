#include "common/lstream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <utility>

#include "common/lguard.h"

namespace {

constexpr int kErrNoMemory = static_cast<int>(0x9009F000);
constexpr int kErrUnknown = static_cast<int>(0x9009FFFF);
constexpr int kErrIllegalHeader = static_cast<int>(0x80091000);
constexpr int kErrBadStream = static_cast<int>(0x9020FFFF);

constexpr int kInitialCapacity = 4096;
constexpr char kShortMagic[] = "TAVRO NETWORK STREAM";
constexpr std::uint32_t kShortVersion = 0x20000;
constexpr std::uint32_t kLongVersion = 0x20003;
constexpr int kShortBodyLengthOffset = 32;
constexpr int kLongBodyLengthOffset = 64;

[[noreturn]] void Raise(int code, const char* message) { throw new LException(code, message, true); }

// The members' catch convention: no cause text in "Unknown Exception.".
template <class F>
decltype(auto) Guarded(const char* name, F&& body) {
  return LGuard(name, kErrUnknown, "Unknown Exception.", false, std::forward<F>(body));
}

void PutU32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t GetU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The header size of the form a message names by its magic and version, or
// 0 when it names neither form.
int HeaderSizeOfMessage(const unsigned char* msg, std::size_t length) {
  if (length >= static_cast<std::size_t>(LStream::kShortHeaderSize)) {
    unsigned char magic[28] = {};
    std::memcpy(magic, kShortMagic, sizeof kShortMagic - 1);
    if (std::memcmp(msg, magic, sizeof magic) == 0 && GetU32(msg + 28) == kShortVersion) {
      return LStream::kShortHeaderSize;
    }
  }
  if (length >= static_cast<std::size_t>(LStream::kLongHeaderSize)) {
    if (std::memcmp(msg, "TAV\0", 4) == 0 && GetU32(msg + 4) == kLongVersion) {
      return LStream::kLongHeaderSize;
    }
  }
  return 0;
}

}  // namespace

LStream::LStream() : settings_{} {}

LStream::LStream(const LStream& settings, const void* buffer, std::size_t length)
    : settings_(settings.settings_) {
  try {
    if (buffer == nullptr) {
      Allocate(length);
    } else {
      SetBuffer(buffer, length);
    }
  } catch (LException* e) {
    e->Append("LStream::LStream");
    if (owns_buffer_) std::free(buffer_);
    throw;
  } catch (...) {
    if (owns_buffer_) std::free(buffer_);
    LException* e = new LException(kErrUnknown, "Unknown Exception.", true);
    e->Append("LStream::LStream");
    throw e;
  }
}

LStream::~LStream() {
  if (owns_buffer_) std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  position_ = 0;
}

int LStream::HeaderSizeForSettings() const {
  return settings_.cryptlevel < 1 ? kShortHeaderSize : kLongHeaderSize;
}

int LStream::BodyLengthOffset() const {
  return header_size_ == kShortHeaderSize ? kShortBodyLengthOffset : kLongBodyLengthOffset;
}

void LStream::StoreBodyLength() {
  PutU32(buffer_ + BodyLengthOffset(), static_cast<std::uint32_t>(position_ - header_size_));
}

int LStream::GetLength() const {
  if (buffer_ == nullptr) return 0;
  return header_size_ + static_cast<int>(GetU32(buffer_ + BodyLengthOffset()));
}

void LStream::Allocate(std::size_t /*size*/) {
  Guarded("LStream::Allocate", [&] {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kInitialCapacity));
    if (buffer == nullptr) Raise(kErrNoMemory, "memory allocation error.");
    const int header_size = HeaderSizeForSettings();
    std::memset(buffer, 0, static_cast<std::size_t>(header_size));
    if (header_size == kShortHeaderSize) {
      std::memcpy(buffer, kShortMagic, sizeof kShortMagic - 1);
      PutU32(buffer + 28, kShortVersion);
    } else {
      std::memcpy(buffer, "TAV", 4);
      PutU32(buffer + 4, kLongVersion);
    }
    if (owns_buffer_) std::free(buffer_);
    buffer_ = buffer;
    owns_buffer_ = true;
    capacity_ = kInitialCapacity;
    header_size_ = header_size;
    position_ = header_size;
  });
}

void LStream::Reallocate(std::size_t size) {
  Guarded("LStream::Reallocate", [&] {
    if (buffer_ == nullptr) {
      Allocate(size);
      // A first buffer smaller than the request grows by the rule below.
      if (size <= static_cast<std::size_t>(capacity_)) return;
    }
    std::size_t m = size;
    if (m < static_cast<std::size_t>(header_size_)) m += static_cast<std::size_t>(header_size_);
    const std::size_t capacity = m + (65536 % m);
    if (capacity > static_cast<std::size_t>(INT_MAX)) Raise(kErrNoMemory, "memory allocation error.");
    // Never drop bytes already written.
    if (capacity < static_cast<std::size_t>(position_)) return;
    void* grown = std::realloc(buffer_, capacity);
    if (grown == nullptr) Raise(kErrNoMemory, "memory allocation error.");
    buffer_ = static_cast<unsigned char*>(grown);
    capacity_ = static_cast<int>(capacity);
    owns_buffer_ = true;
  });
}

void LStream::Write(const void* data, std::size_t length) {
  Guarded("LStream::Write", [&] {
    if (length != 0 && data == nullptr) Raise(kErrUnknown, "invalid argument.");
    if (buffer_ == nullptr) Allocate(length);
    if (static_cast<std::size_t>(capacity_ - position_) < length) {
      if (length > static_cast<std::size_t>(INT_MAX - capacity_)) {
        Raise(kErrNoMemory, "memory allocation error.");
      }
      Reallocate(static_cast<std::size_t>(capacity_) + length);
    }
    if (length != 0) std::memcpy(buffer_ + position_, data, length);
    position_ += static_cast<int>(length);
    StoreBodyLength();
  });
}

void LStream::WriteLong(int value) {
  Guarded("LStream::WriteLong", [&] {
    unsigned char prefix[4];
    PutU32(prefix, 4);
    unsigned char bytes[4];
    PutU32(bytes, static_cast<std::uint32_t>(value));
    Write(prefix, sizeof prefix);
    Write(bytes, sizeof bytes);
  });
}

void LStream::WriteBytes(const void* data, int length) {
  Guarded("LStream::WriteBytes", [&] {
    if (length < 0) Raise(kErrUnknown, "invalid argument.");
    unsigned char prefix[4];
    PutU32(prefix, data == nullptr ? 0u : static_cast<std::uint32_t>(length));
    Write(prefix, sizeof prefix);
    if (data != nullptr) Write(data, static_cast<std::size_t>(length));
  });
}

void LStream::SetBuffer(const void* buffer, std::size_t length) {
  Guarded("LStream::SetBuffer", [&] {
    const unsigned char* msg = static_cast<const unsigned char*>(buffer);
    // The message must name a header form by its own magic and version, be
    // at least that header long, and carry exactly the body it announces.
    if (length < 3 || std::memcmp(msg, "TAV", 3) != 0) Raise(kErrIllegalHeader, "illegal header.");
    const int header_size = HeaderSizeOfMessage(msg, length);
    if (header_size == 0) Raise(kErrIllegalHeader, "illegal header.");
    const int offset = header_size == kShortHeaderSize ? kShortBodyLengthOffset : kLongBodyLengthOffset;
    if (GetU32(msg + offset) != length - static_cast<std::size_t>(header_size)) {
      Raise(kErrIllegalHeader, "illegal header.");
    }
    Allocate(length);
    std::memset(buffer_, 0, kLongHeaderSize);
    header_size_ = header_size;
    position_ = 0;
    Write(buffer, length);
    position_ = header_size;
  });
}

std::uint32_t LStream::ReadU32() {
  if (buffer_ == nullptr || GetLength() - position_ < 4) Raise(kErrBadStream, "stream is too short.");
  const std::uint32_t v = GetU32(buffer_ + position_);
  position_ += 4;
  return v;
}

int LStream::ReadLong() {
  return Guarded("LStream::ReadLong", [&] {
    if (ReadU32() != 4) Raise(kErrBadStream, "illegal item length.");
    return static_cast<int>(ReadU32());
  });
}

LString LStream::ReadBytes() {
  return Guarded("LStream::ReadBytes", [&] {
    const std::uint32_t n = ReadU32();
    if (n > static_cast<std::uint32_t>(GetLength() - position_)) Raise(kErrBadStream, "stream is too short.");
    LString bytes(reinterpret_cast<const char*>(buffer_ + position_), n);
    position_ += static_cast<int>(n);
    return bytes;
  });
}
