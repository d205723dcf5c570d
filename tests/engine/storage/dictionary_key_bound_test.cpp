// One bound on keys for writes and loads: a write that would hand out a key
// past 2^32 - 1 is refused with the dictionary unchanged, so that whatever
// a dictionary holds its plain and its persistent save load back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/memory_stream.h"
#include "engine/storage/dictionary.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::MemoryStream;
namespace serialization = qor::zo::serialization;

constexpr std::uint64_t kMaxKey = Dictionary::kMaxKey;

std::string U64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

template <class T>
std::string Encoded(const T& value) {
  MemoryStream s;
  serialization::Save(value, &s);
  return std::string(s.GetBuffer()->data(), s.GetBuffer()->size());
}

template <class T>
constexpr std::int32_t kCode = qor::zo::engine::ValueTraits<T>::kCode;

// A dictionary loaded from a persistent record of one value, Make<T>(0),
// under the key largest.
template <class T>
Dictionary LoadedWith(std::uint64_t largest) {
  const std::string record = U64(1) + U64(largest) + Encoded(Make<T>(0)) + U64(largest);
  MemoryStream in(qor::basic_string<char>(record.data(), record.size()));
  return Dictionary(Dictionary::Base::PersistentLoad{}(kCode<T>, &in));
}

// Every key from 2^32 - 64 on marked in use: a persistent save of the keys
// near the bound (half a gigabyte of bits, made once).
const BaseDynamicBitmap& KeysNearTheBound() {
  static const BaseDynamicBitmap bits = [] {
    BaseDynamicBitmap b(kMaxKey + 1, false, qor::allocator<void>(qor::heap::SingletonHeap()));
    b.data()[b.word_count() - 1] = ~std::uint64_t{0};
    return b;
  }();
  return bits;
}

// The dictionary's entries, and those its plain and its persistent save
// load back, all equal to want, with the next key above every key.
template <class T>
void ExpectSavesLoad(const Dictionary& d, const std::vector<std::pair<T, std::uint64_t>>& want) {
  ASSERT_TRUE(SameEntries(Entries<T>(d), want));
  EXPECT_LE(d.KeyBound(), kMaxKey + 1);
  MemoryStream plain;
  serialization::Save(d, &plain);
  plain.seek(0);
  const Dictionary from_plain = serialization::Load<Dictionary>(&plain);
  EXPECT_TRUE(SameEntries(Entries<T>(from_plain), want)) << "plain";
  EXPECT_EQ(from_plain.KeyBound(), d.KeyBound());
  auto persistent = std::make_shared<MemoryStream>();
  d.PersistentSave(persistent, KeysNearTheBound(), kMaxKey);
  persistent->seek(0);
  const Dictionary from_persistent(Dictionary::Base::PersistentLoad{}(kCode<T>, persistent.get()));
  EXPECT_TRUE(SameEntries(Entries<T>(from_persistent), want)) << "persistent";
}

// A way keys are handed out: one value a call, or all values in one call.
template <class T>
struct Way {
  const char* name;
  bool per_value;
  std::function<void(Dictionary&, std::span<const T>)> write;
};

template <class T>
void BulkLoad(Dictionary& d, std::span<const T> values, std::uint32_t threads, std::size_t repeat) {
  std::vector<std::uint64_t> rows;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (const T& v : values) rows.push_back(Slot(v));
  }
  std::vector<std::uint64_t> ids(rows.size());
  d.BulkLoad<T>(rows.size(), rows.data(), nullptr, threads, ids.data());
}

template <class T>
std::vector<Way<T>> Ways() {
  return {
      {"Set", true, [](Dictionary& d, std::span<const T> v) { d.Set(v[0]); }},
      {"Insert", true, [](Dictionary& d, std::span<const T> v) { d.Insert(d.LowerBound(v[0]), v[0]); }},
      {"bulk load, 1 thread", false, [](Dictionary& d, std::span<const T> v) { BulkLoad(d, v, 1, 1); }},
      {"bulk load, 4 threads", false, [](Dictionary& d, std::span<const T> v) { BulkLoad(d, v, 4, 40000); }},
      {"merge", false,
       [](Dictionary& d, std::span<const T> v) {
         Dictionary source(kCode<T>, nullptr);
         for (const T& value : v) source.Set(value);
         std::vector<std::uint64_t> map(v.size());
         d.Merge(source, nullptr, map.data());
       }},
  };
}

template <class T>
class KeyBound : public ::testing::Test {};
TYPED_TEST_SUITE(KeyBound, ValueTypes);

// Every way of handing out keys, from a dictionary with no key left or one
// left: present values keep their keys, a new value takes the last key,
// and one past it is refused (for a write of several values at once, the
// whole write) with the dictionary as it was. Each result saves and loads.
TYPED_TEST(KeyBound, AWriteNeverHandsOutAKeyItsLoadRefuses) {
  using T = TypeParam;
  struct Case {
    const char* name;
    std::uint64_t room;           // keys left before the write
    std::vector<int> values;      // Make<T>(i) written; 0 is present
  };
  const Case cases[] = {
      {"present value, no key left", 0, {0}},
      {"new value, no key left", 0, {1}},
      {"new value, one key left", 1, {1, 0}},
      {"two new values, one key left", 1, {2, 1}},
  };
  for (const Way<T>& way : Ways<T>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ": " + c.name);
      Dictionary d = LoadedWith<T>(kMaxKey - c.room);
      std::vector<std::pair<T, std::uint64_t>> want = {{Make<T>(0), kMaxKey - c.room}};
      std::vector<T> values;
      for (const int i : c.values) values.push_back(Make<T>(i));
      // Runs one write and checks it against the keys left.
      const auto write = [&](std::span<const T> part) {
        std::uint64_t fresh = 0;
        for (const T& v : part) fresh += d.Find(v) == Dictionary::kAbsentKey ? 1 : 0;
        const std::uint64_t next = d.KeyBound();
        const std::uint64_t bytes = d.BytesUsed();
        const CaughtError e = Catch([&] { way.write(d, part); });
        if (fresh > kMaxKey + 1 - next) {
          ASSERT_TRUE(e.raised);
          EXPECT_EQ(e.code, kBadStream);
          EXPECT_EQ(e.text.rfind("dictionary key out of range.@", 0), 0u) << e.text;
          EXPECT_EQ(d.KeyBound(), next);
          EXPECT_EQ(d.BytesUsed(), bytes);
          return;
        }
        ASSERT_FALSE(e.raised) << e.text;
        for (const T& v : part) {
          if (d.Find(v) == next) want.emplace_back(v, next);
        }
      };
      if (way.per_value) {
        for (std::size_t i = 0; i < values.size(); ++i) write(std::span<const T>(values).subspan(i, 1));
      } else {
        write(values);
      }
      std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
        qor::zo::engine::LessThan less;
        return less(&a.first, &b.first);
      });
      ExpectSavesLoad<T>(d, want);
      for (const auto& [value, key] : want) EXPECT_EQ(d.Find(value), key);
    }
  }
}

// A merge of values of another type counts the keys the values take as
// converted: two integers that make one double take the last key.
TEST(KeyBoundMerge, ConvertedDuplicatesTakeOneKey) {
  Dictionary d = LoadedWith<double>(kMaxKey - 1);
  Dictionary source(1, nullptr);
  const std::int64_t big = std::int64_t{1} << 53;
  source.Set(big);
  source.Set(big + 1);
  std::vector<std::uint64_t> map(2, 7);
  d.Merge(source, nullptr, map.data());
  EXPECT_EQ(d.Find(static_cast<double>(big)), kMaxKey);
  EXPECT_EQ(map, (std::vector<std::uint64_t>{kMaxKey, kMaxKey}));
  // One more integer of a new value finds no key: the merge is refused whole.
  source.Set(std::int64_t{5});
  const std::uint64_t bytes = d.BytesUsed();
  const CaughtError e = Catch([&] { d.Merge(source, nullptr, map.data()); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text.rfind("dictionary key out of range.@", 0), 0u) << e.text;
  EXPECT_EQ(d.Size(), 2u);
  EXPECT_EQ(d.BytesUsed(), bytes);
  // Without the new value it merges: every value is present.
  std::vector<std::uint64_t> taken = {0b011};  // the source's keys 0 and 1
  d.Merge(source, taken.data(), map.data());
  EXPECT_EQ(d.Size(), 2u);
}

}  // namespace
}  // namespace tv_test
