/*
 * Pins the byte form that Save writes and Load reads, the errors both raise, and the buffer,
 * position and heap rules of the memory stream beneath them. The form tests save into a fresh
 * stream and compare its whole content with bytes written out by hand; the error tests run a call
 * through Catch and compare the code and text it brings back. Save and Load share the stream's one
 * position, so a test that reads back what it wrote has to seek to 0 first. The last tests drive
 * the stream by itself and follow who owns its string and its heap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/base/session_info.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::MemoryStream;
using qor::zo::Stream;
namespace ser = qor::zo::serialization;
using String = qor::basic_string<char>;
using Bytes = std::vector<unsigned char>;

constexpr char kLoad[] = "qor::zo::serialization::Load";
constexpr char kSave[] = "qor::zo::serialization::Save";

Bytes Content(MemoryStream& s) {
  const String* b = s.GetBuffer();
  return Bytes(b->begin(), b->end());
}

MemoryStream Over(const Bytes& bytes) { return MemoryStream(String(bytes.begin(), bytes.end())); }

// The four bytes of kB differ, so a wrong byte order shows; the fixed underlying type makes the
// form four bytes wide.
enum class Kind : std::int32_t { kA = 1, kB = 0x01020304 };

struct FormCase {
  const char* name;
  std::function<void(Stream*)> save;
  Bytes bytes;
};

TEST(SerializationForm, PrimitivesAreLittleEndianWithoutPadding) {
  // Strings and vectors start with an eight-byte count of elements, not of bytes: two 32-bit
  // numbers are a 2 and then eight bytes. A pointer's form is that of what it points to, with no
  // mark of its own. The double 1.0 is 0x3FF0000000000000, low byte first.
  const FormCase cases[] = {
      {"bool true", [](Stream* s) { ser::Save(true, s); }, {1}},
      {"bool false", [](Stream* s) { ser::Save(false, s); }, {0}},
      {"uint8", [](Stream* s) { ser::Save(std::uint8_t{0xAB}, s); }, {0xAB}},
      {"int16", [](Stream* s) { ser::Save(std::int16_t{-2}, s); }, {0xFE, 0xFF}},
      {"int32", [](Stream* s) { ser::Save(std::int32_t{-2}, s); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"uint32", [](Stream* s) { ser::Save(std::uint32_t{0x01020304}, s); }, {4, 3, 2, 1}},
      {"enum", [](Stream* s) { ser::Save(Kind::kB, s); }, {4, 3, 2, 1}},
      {"int64", [](Stream* s) { ser::Save(std::int64_t{-1}, s); }, Bytes(8, 0xFF)},
      {"uint64", [](Stream* s) { ser::Save(std::uint64_t{0x0102030405060708}, s); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"double", [](Stream* s) { ser::Save(1.0, s); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"empty string", [](Stream* s) { ser::Save(String(), s); }, Bytes(8, 0)},
      {"string", [](Stream* s) { ser::Save(String("ab"), s); }, {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
      {"byte vector", [](Stream* s) { ser::Save(qor::vector<std::uint8_t>{1, 2, 3}, s); },
       {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
      {"u32 vector", [](Stream* s) { ser::Save(qor::vector<std::uint32_t>{1, 0x01020304}, s); },
       {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1}},
      {"empty vector", [](Stream* s) { ser::Save(qor::vector<std::int64_t>(), s); }, Bytes(8, 0)},
      {"unique_ptr", [](Stream* s) { ser::Save(std::make_unique<std::int32_t>(5), s); }, {5, 0, 0, 0}},
      {"shared_ptr", [](Stream* s) { ser::Save(std::make_shared<String>("x"), s); },
       {1, 0, 0, 0, 0, 0, 0, 0, 'x'}},
  };
  for (const FormCase& c : cases) {
    MemoryStream s;
    c.save(&s);
    EXPECT_EQ(Content(s), c.bytes) << c.name;
    EXPECT_EQ(s.tell(), c.bytes.size()) << c.name;
  }
}

TEST(SerializationForm, SessionInfoIsItsBlockThenTwoStrings) {
  qor::zo::engine::SessionInfo info;
  // Steps of 7 modulo 256 make neighbouring bytes differ, so a block shifted by a few bytes would
  // not match.
  for (std::size_t i = 0; i < sizeof info.fixed; ++i) info.fixed[i] = static_cast<unsigned char>(i * 7);
  info.database_name = "db";
  info.connection_id = "c1x";
  MemoryStream s;
  ser::Save(info, &s);
  const Bytes bytes = Content(s);
  // The block, then for each string an eight-byte length and its characters: 1269 bytes. The
  // second length starts at 1248 + 8 + 2 = 1258 and its text at 1266.
  ASSERT_EQ(bytes.size(), 1248u + 8 + 2 + 8 + 3);
  EXPECT_EQ(0, std::memcmp(bytes.data(), info.fixed, 1248));
  EXPECT_EQ(bytes[1248], 2);
  EXPECT_EQ(bytes[1256], 'd');
  EXPECT_EQ(bytes[1258], 3);
  EXPECT_EQ(bytes[1266], 'c');

  s.seek(0);
  const auto back = ser::Load<qor::zo::engine::SessionInfo>(&s);
  EXPECT_EQ(0, std::memcmp(back.fixed, info.fixed, 1248));
  EXPECT_EQ(back.database_name, "db");
  EXPECT_EQ(back.connection_id, "c1x");
}

// The bytes carry no type marks, so the loads have to repeat the types and order of the saves; the
// last check shows that together they took as many bytes as were written.
TEST(SerializationRoundTrip, EveryFormReadsBackInOrder) {
  // The typed zero picks the constructor that takes a size; a plain 0 could also turn into a null
  // string pointer.
  MemoryStream s(std::size_t{0});
  ser::Save(true, &s);
  ser::Save(std::int32_t{-123456}, &s);
  ser::Save(std::uint64_t{0xFFFFFFFFFFFFFFFF}, &s);
  ser::Save(-0.25, &s);
  ser::Save(Kind::kA, &s);
  ser::Save(String("hello, world"), &s);
  ser::Save(String(), &s);
  ser::Save(qor::vector<std::uint16_t>{7, 0xFFFF, 0}, &s);
  ser::Save(qor::vector<char>{'a', 'b'}, &s);

  s.seek(0);
  EXPECT_TRUE(ser::Load<bool>(&s));
  EXPECT_EQ(ser::Load<std::int32_t>(&s), -123456);
  EXPECT_EQ(ser::Load<std::uint64_t>(&s), 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(ser::Load<double>(&s), -0.25);
  EXPECT_EQ(ser::Load<Kind>(&s), Kind::kA);
  EXPECT_EQ(ser::Load<String>(&s), "hello, world");
  EXPECT_EQ(ser::Load<String>(&s), "");
  EXPECT_EQ(ser::Load<qor::vector<std::uint16_t>>(&s), (qor::vector<std::uint16_t>{7, 0xFFFF, 0}));
  EXPECT_EQ(ser::Load<qor::vector<char>>(&s), (qor::vector<char>{'a', 'b'}));
  EXPECT_EQ(s.tell(), s.size());
}

TEST(SerializationErrors, NullStreamFailsBeforeWriting) {
  const std::function<void()> calls[] = {
      [] { ser::Save(std::int32_t{1}, nullptr); },
      [] { ser::Save(String("abc"), nullptr); },
      [] { ser::Save(qor::vector<std::uint8_t>{1}, nullptr); },
      [] { ser::Save(qor::zo::engine::SessionInfo(), nullptr); },
      [] { ser::Load<std::int64_t>(nullptr); },
      [] { ser::Load<bool>(nullptr); },
      [] { ser::Load<String>(nullptr); },
      [] { ser::Load<qor::vector<std::uint32_t>>(nullptr); },
      [] { ser::Load<qor::zo::engine::SessionInfo>(nullptr); },
  };
  for (const auto& call : calls) {
    const auto e = tv_test::Catch(call);
    ASSERT_TRUE(e.raised);
    EXPECT_EQ(e.code, tv_test::kBadStream);
    // rfind from position 0 tests for a prefix; the function name after it depends on the call.
    EXPECT_EQ(e.text.rfind("stream is null.@qor::zo::serialization::", 0), 0u) << e.text;
  }
}

// A null pointer has no form, so the save raises, and with the standard error code, because the
// stream itself is good.
TEST(SerializationErrors, NullOwnedPointer) {
  const auto e = tv_test::Catch([] {
    MemoryStream s;
    ser::Save(std::unique_ptr<std::int32_t>(), &s);
    EXPECT_EQ(s.size(), 0u);
  });
  EXPECT_EQ(e.code, tv_test::kStdError);
  EXPECT_EQ(e.text, std::string("saved ptr is null.@") + kSave);
}

struct BadLoadCase {
  const char* name;
  Bytes bytes;
  std::function<void(Stream*)> load;
  int code;
  std::string text;
};

TEST(SerializationErrors, BadStreamsAreRejected) {
  const std::string load = kLoad;
  // A cut length or count names Load twice, while a number cut short names it once.
  const std::string twice = "@" + load + "@" + load;
  // Low byte first, so the length is 2 to the 63rd: rejected as too long for a string, with
  // another code than a length that merely runs past the stream.
  Bytes huge_string = {0, 0, 0, 0, 0, 0, 0, 0x80};
  Bytes long_string = {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  // 2 to the 62nd elements of eight bytes come to 2 to the 65th bytes, which wraps to 0 in 64
  // bits, so a check on the wrapped byte size would let the count pass.
  Bytes huge_vector = {0, 0, 0, 0, 0, 0, 0, 0x40};
  Bytes long_vector = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  const BadLoadCase cases[] = {
      {"empty int32", {}, [](Stream* s) { ser::Load<std::int32_t>(s); }, tv_test::kBadStream,
       "unexpected end of stream.@" + load},
      {"short int64", {1, 2, 3}, [](Stream* s) { ser::Load<std::int64_t>(s); }, tv_test::kBadStream,
       "unexpected end of stream.@" + load},
      {"short double", {0, 0, 0, 0, 0, 0, 0}, [](Stream* s) { ser::Load<double>(s); }, tv_test::kBadStream,
       "unexpected end of stream.@" + load},
      {"bool byte 2", {2}, [](Stream* s) { ser::Load<bool>(s); }, tv_test::kBadStream,
       "invalid bool value.@" + load},
      {"string length cut", {3, 0, 0}, [](Stream* s) { ser::Load<String>(s); }, tv_test::kBadStream,
       "unexpected end of stream." + twice},
      {"string beyond stream", long_string, [](Stream* s) { ser::Load<String>(s); }, tv_test::kBadStream,
       "string length exceeds the stream.@" + load},
      {"string too long", huge_string, [](Stream* s) { ser::Load<String>(s); }, tv_test::kStdError,
       "string too long@" + load},
      {"vector count cut", {1}, [](Stream* s) { ser::Load<qor::vector<std::uint8_t>>(s); },
       tv_test::kBadStream, "unexpected end of stream." + twice},
      {"vector beyond stream", long_vector, [](Stream* s) { ser::Load<qor::vector<std::uint32_t>>(s); },
       tv_test::kBadStream, "element count exceeds the stream.@" + load},
      {"vector too long", huge_vector, [](Stream* s) { ser::Load<qor::vector<std::uint64_t>>(s); },
       tv_test::kStdError, "vector<T> too long@" + load},
      {"session block cut", Bytes(1247, 0), [](Stream* s) { ser::Load<qor::zo::engine::SessionInfo>(s); },
       tv_test::kBadStream, "unexpected end of stream.@" + load},
  };
  for (const BadLoadCase& c : cases) {
    MemoryStream s = Over(c.bytes);
    const auto e = tv_test::Catch([&] { c.load(&s); });
    ASSERT_TRUE(e.raised) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.text, c.text) << c.name;
  }
}

TEST(MemoryStream, ReadsWritesAndSeeksWithinTheBuffer) {
  MemoryStream s(std::size_t{0});
  s.write("abc", 3);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.tell(), 3u);

  s.write("defghij", 7);  // 10 bytes now
  // A seek past the end stops at the end, so the read that follows gets nothing and leaves out
  // untouched.
  s.seek(100);
  EXPECT_EQ(s.tell(), 10u);
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(s.read(out, 4), 0u);
  EXPECT_EQ(std::string(out, 4), "xxxx");

  s.seek(8);
  // Two bytes replace i and j and two extend the buffer, from 10 to 12.
  s.write("WXYZ", 4);
  EXPECT_EQ(*s.GetBuffer(), "abcdefghWXYZ");
  EXPECT_EQ(s.tell(), 12u);

  s.seek(2);
  s.write("12", 2);
  EXPECT_EQ(*s.GetBuffer(), "ab12efghWXYZ");

  s.seek(10);
  EXPECT_EQ(s.read(out, 4), 2u);  // straddles the end
  EXPECT_EQ(std::string(out, 2), "YZ");
  EXPECT_EQ(s.tell(), 12u);

  // clear resets size and position but keeps the allocation, so a reused stream need not allocate
  // again up to that size.
  const std::size_t capacity = s.GetBuffer()->capacity();
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.tell(), 0u);
  EXPECT_EQ(s.GetBuffer()->capacity(), capacity);
  s.write("q", 1);
  EXPECT_EQ(*s.GetBuffer(), "q");
}

TEST(MemoryStream, SwapExchangesBuffersAndPositions) {
  String caller("external");
  auto a = std::make_unique<MemoryStream>(&caller);
  a->seek(3);
  auto b = std::make_unique<MemoryStream>(String("owned"));
  b->seek(1);
  // Buffers, positions and ownership change places: a then reads the w at 1 of owned, b the e at 3
  // of external. Swapping a with itself has to change nothing.
  a->swap(*b);
  a->swap(*a);
  char c = 0;
  ASSERT_EQ(a->read(&c, 1), 1u);
  EXPECT_EQ(c, 'w');
  ASSERT_EQ(b->read(&c, 1), 1u);
  EXPECT_EQ(c, 'e');
  b->seek(8);
  b->write("!", 1);  // b now works on the caller's string in place
  a.reset();         // frees "owned"
  b.reset();         // leaves the caller's string alone
  EXPECT_EQ(caller, "external!");
}

TEST(MemoryStream, StringArgumentIsTakenOverWithItsHeap) {
  void* heap = qor::heap::Create(0, 0, 0);
  {
    // The string lives on its own heap, and the inner scope ends both it and the stream before
    // that heap is destroyed.
    String text("a text long enough to live on the heap", qor::allocator<char>(heap));
    MemoryStream s(std::move(text));
    // The text moves in together with its allocator, so the stream goes on using the caller's
    // heap, from position 0.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(s.GetBuffer()->get_allocator().heap(), heap);
    EXPECT_EQ(s.size(), 38u);
    EXPECT_EQ(s.tell(), 0u);
  }
  qor::heap::Destroy(heap);
}

TEST(StreamHeap, LoadsBuildOnTheInstalledHeap) {
  MemoryStream writer;
  ser::Save(String("a string that does not fit inline"), &writer);
  ser::Save(qor::vector<std::uint32_t>{1, 2, 3}, &writer);

  MemoryStream plain(*writer.GetBuffer());
  EXPECT_FALSE(plain.GetHeap());
  EXPECT_EQ(plain.GetAllocator().heap(), qor::heap::SingletonHeap());
  EXPECT_EQ(ser::Load<String>(&plain).get_allocator().heap(), qor::heap::SingletonHeap());

  bool destroyed = false;
  void* raw = qor::heap::Create(0, 0, 0);
  std::shared_ptr<void> heap(raw, [&destroyed](void* h) {
    qor::heap::Destroy(h);
    destroyed = true;
  });
  auto reader = std::make_unique<MemoryStream>(*writer.GetBuffer());
  reader->SetHeap(heap);
  heap.reset();  // the stream co-owns it now
  EXPECT_EQ(reader->GetAllocator().heap(), raw);
  EXPECT_EQ(reader->GetHeap().get(), raw);
  {
    // Both values end with this scope, so their memory goes back to the heap before the stream
    // lets go of it.
    const String text = ser::Load<String>(reader.get());
    const auto numbers = ser::Load<qor::vector<std::uint32_t>>(reader.get());
    EXPECT_EQ(text.get_allocator().heap(), raw);
    EXPECT_EQ(numbers.get_allocator().heap(), raw);
    EXPECT_EQ(numbers, (qor::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_GT(qor::heap::AllocatedBytes(raw), 0u);
  }
  // The stream was the last owner, so dropping the heap destroys it at once, and the allocator
  // falls back to the singleton heap.
  reader->SetHeap(nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(reader->GetAllocator().heap(), qor::heap::SingletonHeap());
}

}  // namespace
