/*
 * Checks how a dictionary is written to and read from streams in two formats, byte by byte. The
 * plain format carries a type code and an entry count; the persistent one carries a count and a
 * largest key, covers just the keys marked in a bitmap, and needs the type from the caller. In
 * both, entries follow in value order as a value and its key. Small helpers assemble expected or
 * damaged streams by hand, and the tests then check the loaded values, the keys, the next free key
 * and, after a refused load, that the target is as before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/file_stream.h"
#include "engine/base/memory_stream.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::FileStream;
using qor::zo::MemoryStream;
namespace serialization = qor::zo::serialization;

constexpr int kInvalidType = static_cast<int>(0x80005001u);

// Takes the whole buffer whatever the stream's position, so it also works on a stream that has
// been read to its end.
std::string Bytes(MemoryStream& s) { return std::string(s.GetBuffer()->data(), s.GetBuffer()->size()); }
// Copies the integer's memory as it is, so the expected bytes are in the machine's own byte order
// and always 8 long.
std::string U64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string I32(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The length is passed along because the streams are full of zero bytes, which would end a C
// string early.
MemoryStream StreamOf(const std::string& bytes) {
  return MemoryStream(qor::basic_string<char>(bytes.data(), bytes.size()));
}

// The size must be above the highest bit set: key 8 needs a bitmap of 9.
BaseDynamicBitmap Bits(std::uint64_t size, std::initializer_list<std::uint64_t> set) {
  BaseDynamicBitmap b(size);
  for (auto i : set) b.set(i);
  return b;
}

// The process id keeps test processes that run at the same time from writing to each other's file.
std::string TempPath(const char* name) { return (testing::TempDir() + "/" + name + "_" + std::to_string(::getpid())); }

std::string PersistentBytes(const Dictionary& d, const BaseDynamicBitmap& in_use, std::uint64_t largest) {
  auto stream = std::make_shared<MemoryStream>();
  d.PersistentSave(stream, in_use, largest);
  // Saving leaves the position right behind the 16-byte header, not at the end of the entries.
  // Code that wants to write more to the stream must seek to the end first, or it overwrites the
  // first entry.
  EXPECT_EQ(stream->tell(), 16u);
  return Bytes(*stream);
}

TEST(DictionaryPersistenceTest, ByteLayouts) {
  Dictionary empty(1, {});
  Dictionary five(1, {});
  five.Set(std::int64_t{5});
  Dictionary text(0, {});
  text.Set(String("b"));
  text.Set(String("a"));
  Dictionary three(1, {});
  // Set numbers the values as they come, so 5, 3 and 9 have keys 0, 1 and 2, while the streams
  // list them in value order.
  for (std::int64_t v : {5, 3, 9}) three.Set(v);

  struct Case {
    const char* what;
    std::string actual;
    std::string expected;
  };
  auto plain = [](const Dictionary& d) {
    MemoryStream s;
    serialization::Save(d, &s);
    return Bytes(s);
  };
  // An entry is the value followed by its key, and a string value is its length followed by its
  // bytes. The largest key is written as the caller gave it, which is why an empty dictionary can
  // show 7. The count covers entries really written: with bits 0 and 8 set but no key 8 held, it
  // is 1.
  const Case cases[] = {
      {"plain empty", plain(empty), I32(1) + U64(0)},
      {"plain one int", plain(five), I32(1) + U64(1) + U64(5) + U64(0)},
      {"plain strings in value order", plain(text), I32(0) + U64(2) + U64(1) + "a" + U64(1) + U64(1) + "b" + U64(0)},
      {"persistent empty", PersistentBytes(empty, Bits(0, {}), 7), U64(0) + U64(7)},
      {"persistent no bits", PersistentBytes(three, Bits(0, {}), 2), U64(0) + U64(2)},
      {"persistent keys in use", PersistentBytes(three, Bits(3, {0, 2}), 2),
       U64(2) + U64(2) + U64(5) + U64(0) + U64(9) + U64(2)},
      {"persistent strings", PersistentBytes(text, Bits(2, {0, 1}), 1),
       U64(2) + U64(1) + U64(1) + "a" + U64(1) + U64(1) + "b" + U64(0)},
      {"persistent bit of an absent key", PersistentBytes(five, Bits(9, {0, 8}), 8), U64(1) + U64(8) + U64(5) + U64(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
  // Every key in use: the entries are the plain format's.
  EXPECT_EQ(PersistentBytes(text, Bits(2, {0, 1}), 1).substr(16), plain(text).substr(12));
}

TEST(DictionaryPersistenceTest, PersistentSaveToAFileAndBack) {
  Dictionary three(1, {});
  for (std::int64_t v : {5, 3, 9}) three.Set(v);
  const std::string path = TempPath("dictionary_persistent");
  std::remove(path.c_str());
  {
    // The file stream lives in this block so that it is released before the same path is opened
    // for reading.
    auto file = std::make_shared<FileStream>();
    file->open(path.c_str(), true);
    three.PersistentSave(file, Bits(3, {0, 2}), 2);
    // 16 bytes of header and two entries of 16 bytes each.
    EXPECT_EQ(file->size(), 48u);
  }
  FileStream in;
  in.open(path.c_str(), false);
  // The persistent format stores no type code, so the caller must pass the same one that was used
  // for saving.
  Dictionary loaded(Dictionary::Base::PersistentLoad{}(1, &in));
  EXPECT_EQ(in.tell(), 48u);
  // Size counts entries, not key range: the keys are 0 and 2, so a loop from 0 to Size-1 would
  // miss the second value.
  EXPECT_EQ(loaded.Size(), 2u);
  EXPECT_EQ(*loaded.ValueAt<std::int64_t>(0), 5);
  EXPECT_EQ(*loaded.ValueAt<std::int64_t>(2), 9);
  EXPECT_EQ(loaded.Find(std::int64_t{3}), Dictionary::kAbsentKey);
  EXPECT_FALSE(loaded.GetPagedArray<std::int64_t>().Pages()[0].empty());
  // The gap stays free: a new value goes above the largest loaded key.
  EXPECT_EQ(loaded.Set(std::int64_t{4}), 3u);
  EXPECT_EQ(loaded.Find(std::int64_t{5}), 0u);
  std::remove(path.c_str());
}

TEST(DictionaryPersistenceTest, TypeCodes) {
  // Codes 8 and 9 are accepted on loading and give an ordinary string dictionary, which then
  // reports type 0.
  for (const std::int32_t code : {8, 9}) {
    MemoryStream s = StreamOf(I32(code) + U64(1) + U64(2) + "hi" + U64(0));
    const Dictionary d = serialization::Load<Dictionary>(&s);
    EXPECT_EQ(d.GetValueType(), 0);
    EXPECT_EQ(*d.ValueAt<String>(0), "hi");
  }
  // The count is zero, so the refusal comes from the type code alone and not from an entry that
  // can't be read.
  for (const std::int32_t code : {10, -1, 1000}) {
    MemoryStream s = StreamOf(I32(code) + U64(0));
    const auto e = Catch([&] { serialization::Load<Dictionary>(&s); });
    EXPECT_EQ(e.code, kInvalidType) << code;
    EXPECT_NE(e.text.find("invalid data type."), std::string::npos);
  }
  // A null stream raises an error in both directions. On saving it is the innermost typed function
  // that notices, so the trail runs through each level out to the public call.
  const auto null_stream = Catch([] { serialization::Load<Dictionary>(nullptr); });
  EXPECT_EQ(null_stream.code, kBadStream);
  EXPECT_EQ(null_stream.text, "stream is null.@qor::zo::serialization::Load");
  const auto null_save = Catch([] { Dictionary(1, {}).PersistentSave(nullptr, BaseDynamicBitmap(0), 0); });
  EXPECT_EQ(null_save.text,
            "stream is null.@qor::zo::engine::Dictionary::Typed<__int64>::PersistentSave"
            "@qor::zo::engine::Dictionary::Base::PersistentSave::operator()"
            "@qor::zo::engine::Dictionary::PersistentSave");
}

TEST(DictionaryPersistenceTest, KeysAndGapsComeBack) {
  Dictionary gapped(1, {});
  // The value 10 is stored under key 5000 and 20 under key 0: keys come from the stream and are
  // not handed out again on loading.
  MemoryStream in = StreamOf(I32(1) + U64(2) + U64(10) + U64(5000) + U64(20) + U64(0));
  gapped = serialization::Load<Dictionary>(&in);
  EXPECT_EQ(gapped.Size(), 2u);
  EXPECT_EQ(*gapped.ValueAt<std::int64_t>(5000), 10);
  const auto& pages = gapped.GetPagedArray<std::int64_t>().Pages();
  // The page table has to reach key 5000, but a page is filled only where a key lies in it: page 0
  // for key 0 and page 2 for key 5000, with page 1 left empty.
  EXPECT_EQ(pages.size(), 8u);
  EXPECT_FALSE(pages[0].empty());
  EXPECT_TRUE(pages[1].empty());
  EXPECT_FALSE(pages[2].empty());
  // The next key follows the largest key loaded, not the number of entries, so it is 5001 and not
  // 2.
  EXPECT_EQ(gapped.Set(std::int64_t{15}), 5001u);
  // Out of value order on the stream, ordered in the index.
  EXPECT_EQ(Entries<std::int64_t>(gapped),
            (std::vector<std::pair<std::int64_t, std::uint64_t>>{{10, 5000}, {15, 5001}, {20, 0}}));
}

// Streams refused by every loader; each leaves the target unchanged.
TEST(DictionaryPersistenceTest, BadStreamsAreRefused) {
  // Value 5 under key 0 and value 9 under key 2.
  const std::string entry5 = U64(5) + U64(0);
  const std::string entry9 = U64(9) + U64(2);
  struct Case {
    const char* what;
    std::string persistent;  // plain streams are I32(1) + persistent.substr(8)
  };
  // Both wrong counts promise more than the single entry that follows, so a loader can't size
  // anything by the count before checking it. In the fifth case the header names 1 as the largest
  // key and an entry has key 2. In the last the header allows any key, so 2^40 has to be refused
  // by a separate limit.
  const Case cases[] = {
      {"forged count", U64(1000) + U64(2) + entry5},
      {"huge count", U64(~0ULL) + U64(2) + entry5},
      {"duplicate key", U64(2) + U64(2) + entry5 + U64(6) + U64(0)},
      {"duplicate value", U64(2) + U64(2) + entry5 + U64(5) + U64(1)},
      {"key beyond the largest", U64(2) + U64(1) + entry5 + entry9},
      {"key beyond any page table", U64(1) + U64(~0ULL) + U64(5) + U64(1ULL << 40)},
  };
  Dictionary target(1, {});
  target.Set(std::int64_t{100});
  // Taken once before all the loads, so that any entry a refused stream leaves behind shows up in
  // the comparisons.
  const auto before = Entries<std::int64_t>(target);
  for (const Case& c : cases) {
    MemoryStream persistent = StreamOf(c.persistent);
    EXPECT_EQ(Catch([&] { Dictionary::Base::PersistentLoad{}(1, &persistent); }).code, kBadStream) << c.what;
    // The failed load above may have moved the position, and the second loader is to see the same
    // bytes from the start.
    persistent.seek(0);
    const auto into = Catch([&] { Dictionary::Base::LoadStream{}(*target.Get(), &persistent); });
    EXPECT_EQ(into.code, kBadStream) << c.what;
    EXPECT_TRUE(SameEntries(Entries<std::int64_t>(target), before)) << c.what;
    if (std::string(c.what) == "key beyond the largest") continue;  // the plain form has no largest key
    // Keeps the count in bytes 0 to 7, drops the largest key in bytes 8 to 15, and puts the type
    // code in front.
    MemoryStream plain = StreamOf(I32(1) + c.persistent.substr(0, 8) + c.persistent.substr(16));
    EXPECT_EQ(Catch([&] { serialization::Load<Dictionary>(&plain); }).code, kBadStream) << c.what;
  }
  // Every truncation of a valid stream.
  const std::string valid = U64(2) + U64(2) + entry5 + entry9;
  // The stream is 48 bytes long, and the lengths 0 to 47 cut it inside the header, between two
  // entries and inside each value and key. The full length is left out because it is valid.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    MemoryStream cut = StreamOf(valid.substr(0, n));
    EXPECT_EQ(Catch([&] { Dictionary::Base::PersistentLoad{}(1, &cut); }).code, kBadStream) << n;
    cut.seek(0);
    EXPECT_EQ(Catch([&] { Dictionary::Base::LoadStream{}(*target.Get(), &cut); }).code, kBadStream) << n;
  }
  const std::string valid_plain = I32(1) + U64(2) + entry5 + entry9;
  // The plain form has 44 bytes; lengths below 4 cut into the type code as well.
  for (std::size_t n = 0; n < valid_plain.size(); ++n) {
    MemoryStream plain = StreamOf(valid_plain.substr(0, n));
    EXPECT_EQ(Catch([&] { serialization::Load<Dictionary>(&plain); }).code, kBadStream) << n;
  }
  EXPECT_TRUE(SameEntries(Entries<std::int64_t>(target), before));
  // A string length beyond the stream.
  MemoryStream long_text = StreamOf(U64(1) + U64(0) + U64(1ULL << 40) + "ab");
  // The length claims 2^40 bytes and two are there. The test asks for an error of some kind and
  // doesn't fix its code.
  EXPECT_TRUE(Catch([&] { Dictionary::Base::PersistentLoad{}(0, &long_text); }).raised);
}

TEST(DictionaryPersistenceTest, LoadStreamIntoAnExistingDictionary) {
  Dictionary target(1, {});
  target.Set(std::int64_t{5});  // key 0
  target.Set(std::int64_t{7});  // key 1
  const auto before = Entries<std::int64_t>(target);
  struct Case {
    const char* what;
    std::string stream;
    bool refused;
  };
  // The cases share one target, so the accepted stream must stay last: the refused ones compare
  // against the state before it. In the third, 8 under key 6 could be added, but 3 under key 1
  // collides with 7, and the refusal must leave out the 8 too. In the fourth, 5 under key 0 is
  // already held just so, which is no conflict.
  const Case cases[] = {
      {"value held under another key", U64(1) + U64(9) + U64(7) + U64(4), true},
      {"key held by another value", U64(1) + U64(9) + U64(8) + U64(1), true},
      {"good after a bad entry", U64(2) + U64(9) + U64(8) + U64(6) + U64(3) + U64(1), true},
      {"same value, same key, and a new one", U64(2) + U64(9) + U64(5) + U64(0) + U64(3) + U64(9), false},
  };
  for (const Case& c : cases) {
    MemoryStream s = StreamOf(c.stream);
    const auto e = Catch([&] { Dictionary::Base::LoadStream{}(*target.Get(), &s); });
    EXPECT_EQ(e.raised, c.refused) << c.what << " " << e.text;
    if (c.refused) {
      EXPECT_EQ(e.code, kBadStream);
      EXPECT_NE(e.text.find("qor::zo::engine::Dictionary::Typed<__int64>::LoadStream"), std::string::npos);
      EXPECT_TRUE(SameEntries(Entries<std::int64_t>(target), before)) << c.what;
    }
  }
  EXPECT_EQ(Entries<std::int64_t>(target),
            (std::vector<std::pair<std::int64_t, std::uint64_t>>{{3, 9}, {5, 0}, {7, 1}}));
  // The loaded key 9 moved the next key to 10, though the target has just three entries.
  EXPECT_EQ(target.Set(std::int64_t{11}), 10u);
}

// Every value type through both formats and both stream kinds.
template <class T>
class DictionaryRoundTripTest : public testing::Test {};
TYPED_TEST_SUITE(DictionaryRoundTripTest, ValueTypes);

TYPED_TEST(DictionaryRoundTripTest, PlainAndPersistent) {
  using T = TypeParam;
  Dictionary d(qor::zo::engine::ValueTraits<T>::kCode, {});
  // The test needs 300 distinct values of each type; the assertion on the number of entries stops
  // it here if two of them coincide.
  for (int i = 0; i < 300; ++i) d.Set(Make<T>(i));
  const auto all = Entries<T>(d);
  ASSERT_EQ(all.size(), 300u);

  MemoryStream plain;
  serialization::Save(d, &plain);
  plain.seek(0);
  Dictionary loaded = serialization::Load<Dictionary>(&plain);
  // Loading must stop exactly at the end of its own data, so that something stored behind the
  // dictionary could be read next.
  EXPECT_EQ(plain.tell(), plain.size());
  EXPECT_EQ(loaded.GetValueType(), d.GetValueType());
  EXPECT_TRUE(SameEntries(Entries<T>(loaded), all));
  MemoryStream again;
  serialization::Save(loaded, &again);
  // Saving what was loaded gives the same bytes, which covers type code, order and keys in one
  // comparison.
  EXPECT_EQ(Bytes(again), Bytes(plain));

  const std::string path = TempPath("dictionary_round_trip");
  // The same steps run on a memory stream and then on a file, through the common Stream pointer.
  for (const bool file : {false, true}) {
    std::remove(path.c_str());
    std::shared_ptr<qor::zo::Stream> stream;
    if (file) {
      auto f = std::make_shared<FileStream>();
      f->open(path.c_str(), true);
      stream = f;
    } else {
      stream = std::make_shared<MemoryStream>();
    }
    // Marks keys 0, 3, 6 up to 297, which is 100 of the 300; the loop goes upwards, so largest
    // ends as 297.
    BaseDynamicBitmap in_use(300);
    std::uint64_t largest = 0;
    for (std::uint64_t k = 0; k < 300; k += 3) {
      in_use.set(k);
      largest = k;
    }
    d.PersistentSave(stream, in_use, largest);
    // No seek stands between saving and loading although saving doesn't leave the position at the
    // start, so PersistentLoad has to go back to the beginning itself.
    Dictionary back(Dictionary::Base::PersistentLoad{}(d.GetValueType(), stream.get()));
    std::vector<std::pair<T, std::uint64_t>> expected;
    for (const auto& e : all) {
      // Filtering the full list keeps its value order and the original keys, which is just what a
      // load must give back.
      if (e.second % 3 == 0) expected.push_back(e);
    }
    EXPECT_TRUE(SameEntries(Entries<T>(back), expected)) << file;
    // Saved again with the same keys in use: the same bytes.
    auto copy = std::make_shared<MemoryStream>();
    back.PersistentSave(copy, in_use, largest);
    // A raw read starts at the current position, so it needs this seek to fetch the whole stream.
    stream->seek(0);
    std::string original(stream->size(), '\0');
    stream->read(original.data(), original.size());
    EXPECT_EQ(Bytes(*copy), original);
    // LoadStream adds the saved entries back into an emptied copy of the keys.
    Dictionary fresh(d.GetValueType(), {});
    // The read above left the position at the end, so LoadStream too must rewind on its own.
    Dictionary::Base::LoadStream{}(*fresh.Get(), stream.get());
    EXPECT_TRUE(SameEntries(Entries<T>(fresh), expected));
    // The value made from 1000 is not among the 300, so it gets a new key, 298, one above the
    // largest loaded.
    EXPECT_EQ(fresh.Set(Make<T>(1000)), largest + 1);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tv_test
