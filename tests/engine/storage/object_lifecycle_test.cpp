/*
 * Checks how an Object owns its value and which heap it belongs to through construction, copying,
 * assignment, moves and swaps, and how ObjectRef reads a value it does not own. The heap tests put
 * Objects on a private heap and compare its allocated byte count before and after an operation, so
 * a leaked or extra block shows up as a changed number. Objects are declared after the heap they
 * use, because reverse destruction order then releases their blocks before the heap goes away.
 */
#include <utility>

#include "support/allocator/heap.h"
#include "tests/engine/storage/object_test_util.h"

namespace {

using namespace object_test;

// A private heap, destroyed at the end of the test.
struct PrivateHeap {
  void* handle = qor::heap::Create(0, 0, 0);
  ~PrivateHeap() { qor::heap::Destroy(handle); }
  std::size_t Bytes() const { return qor::heap::AllocatedBytes(handle); }
};

TEST(ObjectLifecycle, DefaultIsNullOnSingletonHeap) {
  const Object o;
  EXPECT_TRUE(o.IsNull());
  EXPECT_FALSE(o.HasValue());
  EXPECT_EQ(o.GetIndex(), 9);
  EXPECT_EQ(o.GetHeap(), qor::heap::SingletonHeap());
  EXPECT_FALSE(o.IsStringOrNumeric());
  const ResultFormat f;
  EXPECT_EQ(f.precision, 0);
  EXPECT_EQ(f.scale, -1);
  EXPECT_TRUE(f.date_format.empty() && f.time_format.empty() && f.timestamp_format.empty() &&
              f.interval_format.empty());
}

TEST(ObjectLifecycle, QueriesByAlternative) {
  struct Case {
    Object o;
    int index;
    bool numeric;
    bool string_or_numeric;
  };
  // Text stored under index 8 or 9 keeps that index and then counts as neither string nor numeric,
  // unlike text under index 0.
  const Case cases[] = {{Text("a"), 0, false, true},          {Int(1), 1, true, true},
                        {Dbl(1), 2, true, true},              {Dec("1"), 3, true, true},
                        {DateObj(2024, 1, 1), 4, false, false}, {TimeObj(1, 0, 0, 0), 5, false, false},
                        {TsObj(2024, 1, 1, 0, 0, 0, 0), 6, false, false}, {IvObj(1), 7, false, false},
                        {Text("a", 8), 8, false, false},      {Text("a", 9), 9, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.o.GetIndex(), c.index);
    EXPECT_EQ(c.o.IsNumeric(), c.numeric) << c.index;
    EXPECT_EQ(c.o.IsStringOrNumeric(), c.string_or_numeric) << c.index;
  }
}

TEST(ObjectLifecycle, CopyMakesNewBlockOnSourceHeap) {
  PrivateHeap heap;
  Object a(heap.handle);
  a.SetString(String("a text longer than fifteen bytes"));
  // Baseline for one stored string; the checks below measure the copy against it.
  const std::size_t one = heap.Bytes();
  {
    Object b(a);
    EXPECT_EQ(b.GetHeap(), heap.handle);
    EXPECT_NE(&b.GetString(), &a.GetString());
    EXPECT_EQ(Str(b.GetString()), "a text longer than fifteen bytes");
    EXPECT_GT(heap.Bytes(), one);
  }
  // The inner scope has destroyed the copy. An exact return to the baseline shows that its block
  // was freed and the source's block was left alone.
  EXPECT_EQ(heap.Bytes(), one);
  EXPECT_EQ(Str(a.GetString()), "a text longer than fifteen bytes");
  // Replaces the string by a Decimal and then by null, so zero bytes afterwards means both blocks
  // were given back. Dropping the value does not detach the Object from its heap.
  a.SetDecimal(Decimal::FromString("1.5"));
  a.SetNull();
  EXPECT_EQ(heap.Bytes(), 0u);
  EXPECT_EQ(a.GetHeap(), heap.handle);
}

TEST(ObjectLifecycle, CopyAssignTakesSourceHeapAndReturnsOldBlock) {
  PrivateHeap h1, h2;
  Object target(h1.handle);
  target.SetString(String("old"));
  Object source(h2.handle);
  source.SetDecimal(Decimal(7));
  const std::size_t before = h2.Bytes();
  target = source;
  EXPECT_EQ(h1.Bytes(), 0u);
  EXPECT_GT(h2.Bytes(), before);
  EXPECT_EQ(target.GetHeap(), h2.handle);
  EXPECT_EQ(target.GetDecimal(), Decimal(7));
  const std::size_t now = h2.Bytes();
  target = target;  // self-assignment: nothing changes
  EXPECT_EQ(h2.Bytes(), now);
  target = Object(h1.handle);  // from a null: null on the source's heap
  EXPECT_TRUE(target.IsNull());
  EXPECT_EQ(target.GetHeap(), h1.handle);
}

TEST(ObjectLifecycle, MoveAndSwapAllocateNothing) {
  PrivateHeap heap;
  Object a(heap.handle);
  a.SetString(String("value"));
  const std::size_t bytes = heap.Bytes();
  // The move hands over the block together with its heap, which leaves the source null on the
  // singleton heap.
  Object b(std::move(a));
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(a.GetHeap(), qor::heap::SingletonHeap());
  EXPECT_EQ(Str(b.GetString()), "value");
  Object c;
  c.Swap(b);
  EXPECT_EQ(c.GetHeap(), heap.handle);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(heap.Bytes(), bytes);
}

TEST(ObjectLifecycle, ViewsReferToTheValue) {
  const Object text = Text("abc", 8);
  const ObjectRef tv(text);
  EXPECT_EQ(tv.GetIndex(), 0);
  String slot;
  // Comparing addresses shows that no conversion took place: the stored string itself comes back
  // and the slot stays unused.
  EXPECT_EQ(&tv.ToString(slot, ResultFormat()), &text.GetString());
  EXPECT_TRUE(slot.empty());
  EXPECT_FALSE(ObjectRef(Object()).HasValue());
  EXPECT_FALSE(ObjectRef().HasValue());
  const Object date = DateObj(2024, 2, 29);
  Date dslot;
  const ObjectRef dv(date);
  EXPECT_EQ(dv.ToDate(dslot, ResultFormat()), Date(2024, 2, 29));
  const Object dec = Dec("2.5");
  Decimal decslot;
  EXPECT_EQ(&ObjectRef(dec).ToDecimal(decslot, ResultFormat()), &dec.GetDecimal());
}

TEST(ObjectLifecycle, SetStringRefusesOtherIndexes) {
  Object o;
  // Index 3 belongs to Decimal, so the string is refused before the Object changes.
  const auto e = tv_test::Catch([&] { o.SetString(String("x"), 3); });
  EXPECT_EQ(e.code, kInvalidDataType);
  EXPECT_TRUE(o.IsNull());
}

}  // namespace
