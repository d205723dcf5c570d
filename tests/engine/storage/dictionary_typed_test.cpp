// Typed find, set and insert, lower bound, construction, iteration, cloning
// and byte counts through the dictionary handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace {

using namespace qor::zo;
using engine::Dictionary;
using engine::DictionaryIterator;
using engine::String;
// Key 0 is a real key, the first one handed out, so a failed Find is recognised by this constant
// and not by zero.
constexpr std::uint64_t kAbsent = Dictionary::kAbsentKey;

// Three ascending values per type and its code.
template <class T>
struct Sample;
// The primary template has no definition, so a listed value type without a specialization here
// fails to compile. Values must stay strictly ascending, because the typed tests rely on v[1]
// lying between v[0] and v[2].
template <>
struct Sample<String> {
  static constexpr int kCode = 0;
  static std::vector<String> Values() { return {String("apple"), String("banana"), String("cherry")}; }
};
template <>
struct Sample<std::int64_t> {
  static constexpr int kCode = 1;
  static std::vector<std::int64_t> Values() { return {-5, 7, 1000}; }
};
template <>
struct Sample<double> {
  static constexpr int kCode = 2;
  static std::vector<double> Values() { return {-1.5, 0.25, 1e10}; }
};
template <>
struct Sample<Decimal> {
  static constexpr int kCode = 3;
  static std::vector<Decimal> Values() { return {Decimal("-3.5"), Decimal("0.001"), Decimal("12345678901234.5")}; }
};
template <>
struct Sample<Date> {
  static constexpr int kCode = 4;
  static std::vector<Date> Values() { return {Date(1999, 12, 31), Date(2000, 1, 1), Date(2024, 2, 29)}; }
};
template <>
struct Sample<Time> {
  static constexpr int kCode = 5;
  static std::vector<Time> Values() { return {Time(0, 0, 1, 0), Time(10, 30, 0, 5), Time(23, 59, 59, 999999)}; }
};
template <>
struct Sample<Timestamp> {
  static constexpr int kCode = 6;
  static std::vector<Timestamp> Values() {
    // The last two differ only in the final argument, so an ordering that ignored it would merge
    // them into one key.
    return {Timestamp(1999, 12, 31, 23, 0, 0, 0), Timestamp(2000, 1, 1, 0, 0, 0, 0), Timestamp(2000, 1, 1, 0, 0, 0, 1)};
  }
};
template <>
struct Sample<Interval> {
  static constexpr int kCode = 7;
  static std::vector<Interval> Values() { return {Interval(-1000), Interval(0), Interval(86400000000)}; }
};

// Equality is derived from operator< alone. A double NaN would count as the same as any number
// here, so the samples must not contain one.
template <class T>
bool Same(const T& a, const T& b) {
  return !(a < b) && !(b < a);
}

template <class T>
class DictionaryTyped : public ::testing::Test {};
using ValueTypes = qor::zo::engine::ValueTypeList<::testing::Types>;
TYPED_TEST_SUITE(DictionaryTyped, ValueTypes);

TYPED_TEST(DictionaryTyped, FindSetInsertAndLowerBound) {
  using T = TypeParam;
  const std::vector<T> v = Sample<T>::Values();
  Dictionary d(Sample<T>::kCode, nullptr);
  EXPECT_EQ(d.GetValueType(), Sample<T>::kCode);
  EXPECT_EQ(d.Find(v[1]), kAbsent);
  // Iterators are compared through != throughout, so "is at the end" is written as a false
  // inequality. With nothing stored, every lower bound is the end.
  EXPECT_FALSE(d.LowerBound(v[1]) != d.End());
  // Keys follow arrival, not value order.
  EXPECT_EQ(d.Set(v[2]), 0u);
  EXPECT_EQ(d.Set(v[0]), 1u);
  // Setting a stored value again returns its existing key and adds nothing, which is why the size
  // below is 2 after three calls.
  EXPECT_EQ(d.Set(v[2]), 0u);
  EXPECT_EQ(d.Size(), 2u);
  EXPECT_EQ(d.Find(v[2]), 0u);
  EXPECT_EQ(d.Find(v[0]), 1u);
  EXPECT_EQ(d.Find(v[1]), kAbsent);  // between two stored values
  EXPECT_TRUE(Same(*d.ValueAt<T>(0), v[2]));

  // Lower bound of the middle value is the largest; its insertion there.
  DictionaryIterator at = d.LowerBound(v[1]);
  ASSERT_TRUE(at != d.End());
  EXPECT_EQ(*at.GetKey(), 0u);
  // The hint is handed over by move, and the returned iterator stands on the new entry. The value
  // takes the next free key, 2, although it sorts between keys 1 and 0.
  DictionaryIterator inserted = d.Insert(std::move(at), v[1]);
  EXPECT_EQ(*inserted.GetKey(), 2u);
  EXPECT_TRUE(Same(*static_cast<const T*>(inserted.GetValue()), v[1]));
  // Inserting a present value moves the iterator onto it, size unchanged.
  DictionaryIterator again = d.Insert(d.End(), v[0]);
  // End() was a wrong position for the smallest value, yet the stored key 1 is found: a hint does
  // not decide the result.
  EXPECT_EQ(*again.GetKey(), 1u);
  EXPECT_EQ(d.Size(), 3u);

  // Lower bounds: smaller than all, equal, larger than all.
  EXPECT_EQ(*d.LowerBound(v[0]).GetKey(), 1u);
  EXPECT_EQ(*d.LowerBound(v[2]).GetKey(), 0u);
  d.Clear();
  EXPECT_EQ(d.Size(), 0u);
  // Clear restarts the numbering, so this value gets key 0 although keys 0 to 2 were handed out
  // before.
  EXPECT_EQ(d.Set(v[1]), 0u);
  EXPECT_FALSE(d.LowerBound(v[2]) != d.End());
}

TYPED_TEST(DictionaryTyped, CloneIsEqualAndIndependentAndWalksInOrder) {
  using T = TypeParam;
  const std::vector<T> v = Sample<T>::Values();
  Dictionary d(Sample<T>::kCode, nullptr);
  // Arrival gives v[1] key 0, v[2] key 1 and v[0] key 2. Walking by ascending value therefore
  // yields the keys 2, 0, 1 expected below.
  d.Set(v[1]);
  d.Set(v[2]);
  d.Set(v[0]);
  Dictionary c = d.Clone();
  EXPECT_EQ(c.GetValueType(), d.GetValueType());
  ASSERT_EQ(c.Size(), 3u);
  for (std::uint64_t k = 0; k < 3; ++k) {
    EXPECT_TRUE(Same(*c.ValueAt<T>(k), *d.ValueAt<T>(k)));
    // Equal values at different addresses show that the clone holds its own entries and does not
    // point into the source.
    EXPECT_NE(c.ValueAt<T>(k), d.ValueAt<T>(k));
  }
  std::vector<std::uint64_t> keys;
  for (DictionaryIterator it = c.Begin(), end = c.End(); it != end; ++it) keys.push_back(*it.GetKey());
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{2, 0, 1}));
  c.Set(T(v[0]));
  // Clearing the source must not reach the clone, which still has three values under their old
  // keys: v[2] arrived second, so it stays at key 1.
  d.Clear();
  EXPECT_EQ(c.Size(), 3u);
  EXPECT_EQ(c.Find(v[2]), 1u);
}

TEST(DictionaryConstruct, ByTypeCode) {
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Codes 8 and 9 are accepted as well, but both build a dictionary that reports type 0, the text
  // type.
  const int expected_type[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0};
  const std::uint32_t per_page[] = {256, 2048, 2048, 512, 4096, 2048, 2048, 2048, 256, 256};
  for (int i = 0; i < 10; ++i) {
    Dictionary d(codes[i], nullptr);
    EXPECT_EQ(d.GetValueType(), expected_type[i]) << i;
    EXPECT_EQ(d.Size(), 0u);
    EXPECT_EQ(d.BytesUsed(), 432u) << i;
    EXPECT_FALSE(d.Begin() != d.End());
    // With no entries, Begin still returns an iterator object, but its node is null, and it equals
    // End.
    EXPECT_EQ(d.Begin().Get()->node_, nullptr);
    if (expected_type[i] == 0) {
      // The typed array may be asked for only under the matching type, hence the guard on type 0.
      EXPECT_EQ(d.GetPagedArray<String>().EntriesPerPage(), per_page[i]);
    }
  }
}

TEST(DictionaryConstruct, RejectsCodesOutsideZeroToNine) {
  for (const int code : {-1, 10, 11, 1000, std::numeric_limits<int>::min()}) {
    qor::zo::StackContextHandle handle;
    qor::zo::StackContextInit scope(handle);
    try {
      Dictionary d(code, nullptr);
      // Reached only when the constructor returned normally, so a code that is wrongly accepted
      // fails the test by its number.
      ADD_FAILURE() << code;
    } catch (const Exception& e) {
      EXPECT_EQ(static_cast<unsigned>(e.GetErrorCode()), 0x80005001u);
      EXPECT_STREQ(e.what(), "invalid data type.@qor::zo::engine::Dictionary::Base::Construct::operator()");
    }
  }
}

TEST(DictionaryConstruct, HeapIsSharedByTheClone) {
  void* heap = qor::heap::Create(0, 0, 0);
  // The deleter destroys the heap when the last owner lets go, so it outlives every dictionary
  // that shares the handle.
  std::shared_ptr<void> handle(heap, [](void* h) { qor::heap::Destroy(h); });
  {
    Dictionary d(0, handle);
    d.Set(String("a text longer than fifteen bytes"));
    Dictionary c = d.Clone();
    auto* typed = static_cast<Dictionary::Typed<String>*>(c.Get());
    EXPECT_EQ(typed->Heap().get(), heap);
    EXPECT_EQ(c.ValueAt<String>(0)->get_allocator().heap(), heap);
    // The three owners are this handle, d and c. The clone shares ownership of the heap and does
    // not create another.
    EXPECT_EQ(handle.use_count(), 3);
    // A default-constructed handle holds no dictionary, and cloning it gives another empty handle
    // instead of failing.
    Dictionary empty_clone = Dictionary().Clone();
    EXPECT_EQ(empty_clone.Get(), nullptr);
  }
  EXPECT_EQ(handle.use_count(), 1);
}

TEST(DictionaryBytesUsed, Figures) {
  Dictionary empty(1, nullptr);
  EXPECT_EQ(empty.BytesUsed(), 432u);
  Dictionary one(1, nullptr);
  EXPECT_EQ(one.Set(std::int64_t{5}), 0u);
  // A single value already pays for a whole page: 2048 entries of 8 bytes are 16,384, and with 48
  // + 256 that makes the 16,688.
  EXPECT_EQ(one.BytesUsed(), 16832u);  // 48 + 16,688 + 88, and 8 for the handle
  Dictionary sixteen(1, nullptr);
  for (std::int64_t i = 1; i <= 16; ++i) sixteen.Set(i);
  // The page part is the same as for one value. Only the first part grows, from 48 to 928 bytes,
  // which is the whole difference of 880.
  EXPECT_EQ(sixteen.BytesUsed(), 17712u);  // (32 + 2*256 + 384) + (48 + 256 + 16,384) + 88 + 8
  Dictionary strings(0, nullptr);
  strings.Set(String("a"));
  EXPECT_EQ(strings.BytesUsed(), 48u + 48 + 256 + 256 * 40 + 88 + 8);
  Dictionary dates(4, nullptr);
  for (int i = 0; i < 3; ++i) dates.Set(Date(2000, 1, 1 + i));
  // A date entry takes 4 bytes and a page holds 4096 of them, so the page is again 16,384 bytes.
  EXPECT_EQ(dates.BytesUsed(), (32u + 16 * 4) + (48 + 256 + 4096 * 4) + 88 + 8);
}

TEST(DictionaryWalk, SixteenAscendingValuesEndAtEnd) {
  Dictionary d(1, nullptr);
  for (std::int64_t i = 1; i <= 16; ++i) d.Set(i);
  std::vector<std::int64_t> seen;
  DictionaryIterator it = d.Begin();
  const DictionaryIterator end = d.End();
  for (; it != end; ++it) seen.push_back(*static_cast<const std::int64_t*>(it.GetValue()));
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 1; i <= 16; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(it != end);
  ++it;  // at the end nothing moves
  EXPECT_FALSE(it != end);
  EXPECT_EQ(it.GetValue(), nullptr);
  EXPECT_EQ(it.GetKey(), nullptr);
}

TEST(DictionaryWalk, StringOrderAndClonedIterators) {
  Dictionary d(0, nullptr);
  // Order is by unsigned byte, with a prefix before its extensions: "B" (0x42) precedes "ab", and
  // 0xE3 follows "z" (0x7A), where a signed char comparison would put it first.
  for (const char* s : {"z", "abc", "ab", "B", "\xE3x", "abd"}) d.Set(String(s));
  std::vector<std::string> seen;
  for (DictionaryIterator it = d.Begin(), end = d.End(); it != end; ++it) {
    const auto* s = static_cast<const String*>(it.GetValue());
    seen.emplace_back(s->data(), s->size());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "ab", "abc", "abd", "z", "\xE3x"}));
  DictionaryIterator a = d.Begin();
  DictionaryIterator b = a.Clone();
  // Advancing the clone must leave the original on "B", so the two share no position.
  ++b;
  EXPECT_TRUE(a != b);
  EXPECT_EQ(*static_cast<const String*>(a.GetValue()), "B");
  EXPECT_EQ(DictionaryIterator().Clone().Get(), nullptr);
  // Iterators of dictionaries of two types differ even when both are empty.
  Dictionary ints(1, nullptr);
  Dictionary texts(0, nullptr);
  EXPECT_TRUE(ints.Begin() != texts.Begin());
}

TEST(DictionaryWalk, LargerTextFirstThenSmaller) {
  Dictionary d(0, nullptr);
  d.Set(String("zebra"));
  d.Set(String("ant"));
  // Cloning must carry the keys over and not renumber by value: "ant" sorts first but keeps key 1.
  Dictionary c = d.Clone();
  std::vector<std::uint64_t> keys;
  for (DictionaryIterator it = c.Begin(), end = c.End(); it != end; ++it) keys.push_back(*it.GetKey());
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(*c.ValueAt<String>(0), "zebra");
  EXPECT_EQ(*c.ValueAt<String>(1), "ant");
}

TEST(DictionaryHandle, MoveAssignmentSwapsAndSelfAssignmentKeeps) {
  Dictionary a(1, nullptr);
  a.Set(std::int64_t{1});
  Dictionary& alias = a;
  a = std::move(alias);
  EXPECT_EQ(a.Size(), 1u);
  Dictionary b(0, nullptr);
  // The swap leaves a with b's former text dictionary, so a can still be queried after the move
  // and reports type 0.
  b = std::move(a);
  EXPECT_EQ(b.GetValueType(), 1);
  EXPECT_EQ(a.GetValueType(), 0);
}

TEST(DictionaryHandle, SetKeepsAnArgumentThatIsPresent) {
  Dictionary d(0, nullptr);
  d.Set(String("a text longer than fifteen bytes"));
  String again("a text longer than fifteen bytes");
  EXPECT_EQ(d.Set(std::move(again)), 0u);
  Dictionary::Typed<String>& typed = *static_cast<Dictionary::Typed<String>*>(d.Get());
  String present("a text longer than fifteen bytes");
  EXPECT_EQ(typed.Set(std::move(present)), 0u);
  // Reading a moved-from string is valid here because Set takes its argument only when the value
  // is new.
  EXPECT_EQ(present, "a text longer than fifteen bytes");  // not consumed
  String fresh("another text longer than fifteen");
  EXPECT_EQ(typed.Set(std::move(fresh)), 1u);
}

TEST(DictionaryHandle, InsertWithAForeignOrEmptyHint) {
  Dictionary ints(1, nullptr);
  Dictionary other(1, nullptr);
  other.Set(std::int64_t{3});
  ints.Set(std::int64_t{10});
  // The hint points into another dictionary. The value must still land in ints, where 5 gets key 1
  // and becomes the smallest, ahead of 10.
  DictionaryIterator foreign = ints.Insert(other.Begin(), std::int64_t{5});
  EXPECT_EQ(*foreign.GetKey(), 1u);
  EXPECT_EQ(*ints.Begin().GetKey(), 1u);
  Dictionary texts(0, nullptr);
  // A hint of another value type is replaced: the returned iterator is one over integers.
  DictionaryIterator typed_wrong = ints.Insert(texts.End(), std::int64_t{20});
  EXPECT_EQ(typed_wrong.Get()->GetValueType(), 1);
  EXPECT_EQ(*typed_wrong.GetKey(), 2u);
  // A hint without any iterator inside works too. The value 1 is now the smallest, so the result
  // equals Begin.
  DictionaryIterator none = ints.Insert(DictionaryIterator(), std::int64_t{1});
  EXPECT_EQ(*none.GetKey(), 3u);
  EXPECT_FALSE(none != ints.Begin());
  Dictionary empty(1, nullptr);
  DictionaryIterator first = empty.Insert(empty.End(), std::int64_t{7});
  EXPECT_EQ(*first.GetKey(), 0u);
  EXPECT_EQ(*empty.ValueAt<std::int64_t>(0), 7);
}

TEST(DictionaryDouble, TotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Plain < would make NaN equivalent to every number and break the sorted order. DoubleLess
  // places NaN after everything, infinity included, and equal to itself.
  EXPECT_FALSE(engine::DoubleLess(nan, nan));
  EXPECT_FALSE(engine::DoubleLess(nan, inf));
  EXPECT_TRUE(engine::DoubleLess(inf, nan));
  EXPECT_TRUE(engine::DoubleLess(-inf, nan));
  EXPECT_FALSE(engine::DoubleLess(-0.0, 0.0));
  EXPECT_FALSE(engine::DoubleLess(0.0, -0.0));
  EXPECT_TRUE(engine::DoubleEqual(nan, -nan));

  Dictionary d(2, nullptr);
  EXPECT_EQ(d.Set(0.0), 0u);
  EXPECT_EQ(d.Set(-0.0), 0u);
  EXPECT_EQ(d.Find(-0.0), 0u);
  // Both zeros share one key, and the entry keeps the first one stored, so the sign bit stays
  // clear after -0.0 was set.
  EXPECT_FALSE(std::signbit(*d.ValueAt<double>(0)));
  EXPECT_EQ(d.Set(nan), 1u);
  EXPECT_EQ(d.Set(-nan), 1u);
  EXPECT_EQ(d.Find(nan), 1u);
  EXPECT_EQ(d.Set(inf), 2u);
  EXPECT_EQ(d.Set(-inf), 3u);
  std::vector<std::uint64_t> keys;
  for (DictionaryIterator it = d.Begin(), end = d.End(); it != end; ++it) keys.push_back(*it.GetKey());
  // By value: -inf (3), 0.0 (0), inf (2), NaN (1).
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{3, 0, 2, 1}));
  // NaN as a probe: after every number, so its lower bound is the NaN entry.
  EXPECT_EQ(*d.LowerBound(nan).GetKey(), 1u);
  EXPECT_EQ(*d.LowerBound(-0.0).GetKey(), 0u);
}

TEST(DictionaryHandle, TrailHoldsTheForwardingNameTwice) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  Dictionary d(4, nullptr);
  try {
    // An integer does not convert to a date, so the call throws before anything is added; the size
    // checked at the end is still 0.
    d.Set(std::int64_t{1});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(static_cast<unsigned>(e.GetErrorCode()), 0x8000B005u);
    // The trail runs from the innermost function outwards, each name after an "@".
    EXPECT_STREQ(e.what(),
                 "invalid data type.@qor::zo::engine::detail::<unnamed>::ToDate::Call"
                 "@qor::zo::engine::detail::<unnamed>::ToDate::operator()@qor::zo::engine::Object::ToDate"
                 "@qor::zo::engine::Dictionary::Set@qor::zo::engine::Dictionary::Set");
  }
  EXPECT_EQ(d.Size(), 0u);
}

TEST(DictionaryHandle, MergeAddsMissingValuesAndMapsKeys) {
  Dictionary into(1, nullptr);
  into.Set(std::int64_t{10});
  Dictionary from(1, nullptr);
  from.Set(std::int64_t{10});
  from.Set(std::int64_t{5});
  from.Set(std::int64_t{7});
  const std::uint64_t in_use = 0b011;  // keys 0 and 1
  // Filled with 99 so that a slot Merge leaves alone can be told from one it wrote.
  std::uint64_t map[3] = {99, 99, 99};
  into.Merge(from, &in_use, map);
  EXPECT_EQ(into.Size(), 2u);
  // The map is indexed by the source's key and holds the target's: 10 is already there as key 0, 5
  // is added as key 1, and 7, whose bit is clear, is skipped.
  EXPECT_EQ(map[0], 0u);
  EXPECT_EQ(map[1], 1u);
  EXPECT_EQ(map[2], 99u);
}

}  // namespace
