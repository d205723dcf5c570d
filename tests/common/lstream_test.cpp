/*
 * Pins the byte layout that LStream writes and the checks it makes on bytes handed to it. Built
 * with a null buffer, a stream starts an empty message whose header form follows the cryptlevel of
 * the settings stream: 40 bytes at level 0, 76 at level 1. Writes append to the body and raise the
 * body length kept in the header. Built from a received buffer, a stream takes the header form
 * from the bytes themselves, and items are read back in the order they were written. Errors come
 * as a thrown LException pointer, which Raised turns into a code and a message.
 */
#include "common/lstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/lexception.h"
#include "tests/common/raised.h"

namespace {

// Reads a little-endian value whatever the byte order of the host. The top byte is widened to
// unsigned before the shift, because 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t U32At(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::vector<unsigned char> Bytes(const LStream& s) {
  return std::vector<unsigned char>(s.GetBuffer(), s.GetBuffer() + s.GetLength());
}

// A settings stream with the given cryptlevel.
struct Settings {
  explicit Settings(int cryptlevel) { stream.SetCryptLevel(cryptlevel); }
  LStream stream;
};

TEST(LStream, ShortHeaderAndLongItem) {
  LStream settings;
  LStream s(settings, nullptr, 0);
  ASSERT_EQ(s.GetPosition(), 40);
  ASSERT_EQ(s.GetLength(), 40);
  const unsigned char* b = s.GetBuffer();
  // The text fills 20 of the 28 bytes and the initializer zeroes the rest, so the comparison
  // covers the padding too.
  unsigned char magic[28] = "TAVRO NETWORK STREAM";
  EXPECT_EQ(std::memcmp(b, magic, 28), 0);
  EXPECT_EQ(U32At(b + 28), 0x20000u);
  EXPECT_EQ(U32At(b + 32), 0u);
  EXPECT_EQ(U32At(b + 36), 0u);

  // An item is a four-byte length followed by its data, so a long adds 8 to the body length at
  // offset 32.
  s.WriteLong(7);
  EXPECT_EQ(s.GetPosition(), 48);
  EXPECT_EQ(U32At(s.GetBuffer() + 32), 8u);
  const std::vector<unsigned char> body(s.GetBuffer() + 40, s.GetBuffer() + 48);
  EXPECT_EQ(body, (std::vector<unsigned char>{4, 0, 0, 0, 7, 0, 0, 0}));

  // A null pointer writes just a zero length, even with a count of 5: the body grows from 8 to 12.
  // The next item adds 4 + 3, giving 19.
  s.WriteBytes(nullptr, 5);
  EXPECT_EQ(U32At(s.GetBuffer() + 32), 12u);
  EXPECT_EQ(U32At(s.GetBuffer() + 48), 0u);
  s.WriteBytes("xyz", 3);
  EXPECT_EQ(U32At(s.GetBuffer() + 32), 19u);
  EXPECT_EQ(std::memcmp(s.GetBuffer() + 52, "\x03\0\0\0xyz", 7), 0);
}

TEST(LStream, LongHeader) {
  const Settings settings(1);
  LStream s(settings.stream, nullptr, 0);
  ASSERT_EQ(s.GetPosition(), 76);
  const unsigned char* b = s.GetBuffer();
  EXPECT_EQ(std::memcmp(b, "TAV\0", 4), 0);
  EXPECT_EQ(U32At(b + 4), 0x20003u);
  // Bytes 64 to 67 hold the body length, which is checked after the write below; the other bytes
  // behind the version must be zero.
  for (int i = 8; i < 76; ++i) {
    if (i < 64 || i >= 68) {
      EXPECT_EQ(b[i], 0) << i;
    }
  }
  s.WriteLong(-1);
  EXPECT_EQ(U32At(s.GetBuffer() + 64), 8u);
  EXPECT_EQ(U32At(s.GetBuffer() + 80), 0xFFFFFFFFu);
}

TEST(LStream, GrowthKeepsContent) {
  LStream settings;
  {
    LStream s(settings, nullptr, 0);
    // The capacity becomes the requested size n plus 65536 % n: 4100 + 4036 = 8136. For 70000 the
    // remainder is 65536 itself, hence 135536.
    s.Reallocate(4100);
    EXPECT_EQ(s.GetCapacity(), 8136);
    s.Reallocate(70000);
    EXPECT_EQ(s.GetCapacity(), 135536);
    s.Reallocate(10);  // below the header size: 10 + 40
    EXPECT_EQ(s.GetCapacity(), 50 + 65536 % 50);
  }
  LStream s(settings, nullptr, 0);
  std::string data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  s.WriteLong(42);
  // Write adds no length prefix, unlike WriteBytes, so the total below counts a 4 before the last
  // 10000 bytes but none before these 4090.
  s.Write(data.data(), 4090);  // 4096 - 48 bytes free: grows
  EXPECT_EQ(s.GetCapacity(), (4096 + 4090) + 65536 % (4096 + 4090));
  s.WriteBytes(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(s.GetLength(), 40 + 8 + 4090 + 4 + 10000);
  EXPECT_EQ(U32At(s.GetBuffer() + 32), static_cast<std::uint32_t>(8 + 4090 + 4 + 10000));
  EXPECT_EQ(U32At(s.GetBuffer() + 44), 42u);
  EXPECT_EQ(std::memcmp(s.GetBuffer() + 48, data.data(), 4090), 0);
  EXPECT_EQ(std::memcmp(s.GetBuffer() + 48 + 4090 + 4, data.data(), data.size()), 0);
}

TEST(LStream, BadWriteArguments) {
  LStream settings;
  LStream s(settings, nullptr, 0);
  auto [code, message] = Raised([&] { s.WriteBytes("abc", -1); });
  EXPECT_EQ(code, static_cast<int>(0x9009FFFF));
  EXPECT_EQ(message, "invalid argument.@LStream::WriteBytes");
  // Write refuses null with a positive length, where WriteBytes takes it as an empty item.
  std::tie(code, message) = Raised([&] { s.Write(nullptr, 3); });
  EXPECT_EQ(message, "invalid argument.@LStream::Write");
  EXPECT_EQ(s.GetLength(), 40);  // nothing written
}

// Both header forms round-trip through the reading constructor, whatever the
// cryptlevel of the reading side.
TEST(LStream, RoundTripBothHeaderForms) {
  for (int write_level : {0, 1}) {
    for (int read_level : {0, 1}) {
      SCOPED_TRACE(std::to_string(write_level) + " -> " + std::to_string(read_level));
      const Settings writer_settings(write_level);
      LStream out(writer_settings.stream, nullptr, 0);
      out.WriteLong(1);
      out.WriteLong(-123456);
      out.WriteBytes("payload", 7);
      out.WriteBytes(nullptr, 0);
      const std::vector<unsigned char> message = Bytes(out);

      const Settings reader_settings(read_level);
      LStream in(reader_settings.stream, message.data(), message.size());
      const int header = write_level < 1 ? 40 : 76;
      EXPECT_EQ(in.GetHeaderSize(), header);
      EXPECT_EQ(in.GetPosition(), header);
      EXPECT_EQ(Bytes(in), message);
      EXPECT_EQ(in.ReadLong(), 1);
      EXPECT_EQ(in.ReadLong(), -123456);
      EXPECT_EQ(in.ReadBytes(), "payload");
      EXPECT_EQ(in.ReadBytes(), "");
      // The four items are used up, so one more read has to raise instead of running past the
      // body.
      const auto [code, text] = Raised([&] { in.ReadLong(); });
      EXPECT_EQ(code, static_cast<int>(0x9020FFFF));
      EXPECT_EQ(text, "stream is too short.@LStream::ReadLong");
    }
  }
}

TEST(LStream, RefusesTruncatedOrForgedHeaders) {
  LStream settings;
  LStream good(settings, nullptr, 0);
  good.WriteLong(5);
  const std::vector<unsigned char> msg = Bytes(good);  // 48 bytes
  const Settings long_settings(1);
  LStream good_long(long_settings.stream, nullptr, 0);
  const std::vector<unsigned char> long_msg = Bytes(good_long);  // 76 bytes

  // Takes the message by value, so a case alters one byte of a copy and the good message stays
  // whole for the other cases.
  auto with = [](std::vector<unsigned char> m, std::size_t at, unsigned char v) {
    m[at] = v;
    return m;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"empty", {}},
      {"two bytes", {'T', 'A'}},
      {"other magic", with(msg, 0, 'X')},
      {"short magic changed", with(msg, 10, 'x')},
      {"short version", with(msg, 28, 1)},
      {"cut inside the header", std::vector<unsigned char>(msg.begin(), msg.begin() + 39)},
      {"cut inside the body", std::vector<unsigned char>(msg.begin(), msg.end() - 1)},
      {"body longer than announced", [&] { auto m = msg; m.push_back(0); return m; }()},
      {"forged body length", with(msg, 32, 200)},
      {"long version", with(long_msg, 4, 0)},
      {"long body length", with(long_msg, 64, 1)},
      {"cut long header", std::vector<unsigned char>(long_msg.begin(), long_msg.begin() + 60)},
  };
  for (const Case& c : cases) {
    for (int level : {0, 1}) {
      SCOPED_TRACE(c.what);
      const Settings reader_settings(level);
      const auto [code, message] = Raised([&] {
        static const unsigned char none = 0;
        // A null buffer with size 0 would start a new message for writing. The empty case
        // therefore needs a real address, which the data() of an empty vector need not give.
        LStream in(reader_settings.stream, c.bytes.empty() ? &none : c.bytes.data(), c.bytes.size());
      });
      EXPECT_EQ(code, static_cast<int>(0x80091000));
      // SetBuffer raises and the constructor passes the exception on, each adding its own name to
      // the message.
      EXPECT_EQ(message, "illegal header.@LStream::SetBuffer@LStream::LStream");
    }
  }
}

}  // namespace
