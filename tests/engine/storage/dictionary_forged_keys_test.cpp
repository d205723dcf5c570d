// Keys far apart, as a forged or a very sparse stream names them: a load's
// memory follows the record's bytes, not its largest key (pages beyond the
// dense page table are held apart), every key keeps its value, and a dense
// dictionary holds no page apart whatever order its keys come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/paged_array.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

using qor::zo::MemoryStream;
using qor::zo::PagedArray;
using qor::zo::engine::Column;
using qor::zo::engine::NormalRelation;
namespace serialization = qor::zo::serialization;

std::string U64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string I32(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

MemoryStream StreamOf(const std::string& bytes) {
  return MemoryStream(qor::basic_string<char>(bytes.data(), bytes.size()));
}

template <class T>
std::string Encoded(const T& value) {
  MemoryStream s;
  serialization::Save(value, &s);
  return std::string(s.GetBuffer()->data(), s.GetBuffer()->size());
}

constexpr int kEntries = 64;

// Entry i's key: spread over the whole key range, the first at 2^32 - 1.
std::uint64_t KeyOf(int i) { return 0xFFFFFFFFull - static_cast<std::uint64_t>(i) * 0x03FFFFFFull; }

template <class T>
std::string EntryBytes() {
  std::string out;
  for (int i = 0; i < kEntries; ++i) out += Encoded(Make<T>(i)) + U64(KeyOf(i));
  return out;
}

template <class T>
constexpr std::int32_t kCode = qor::zo::engine::ValueTraits<T>::kCode;

template <class T>
std::string PlainRecord() {
  return I32(kCode<T>) + U64(kEntries) + EntryBytes<T>();
}

template <class T>
std::string PersistentRecord() {
  return U64(kEntries) + U64(KeyOf(0)) + EntryBytes<T>();
}

// A column record of one row per entry, each row holding its entry's key;
// with a stray row, row 0 holds a key no entry has.
template <class T>
std::string ColumnRecord(bool stray) {
  std::string ids;
  for (int i = 0; i < kEntries; ++i) ids += U32(static_cast<std::uint32_t>(KeyOf(i) - (stray && i == 0 ? 1 : 0)));
  return I32(kCode<T>) + '\0' + '\0' + I32(18) + I32(2) + I32(2) + U64(ids.size()) + ids + U64(kEntries) + U64(1) +
         U64(0) + PlainRecord<T>();
}

// A heap that refuses to hold more than bytes at once: a load from a stream
// on it fails with the bad-allocation error once it would hold more.
std::shared_ptr<void> CappedHeap(std::size_t bytes) {
  return std::shared_ptr<void>(qor::heap::Create(0, 0, bytes), [](void* heap) { qor::heap::Destroy(heap); });
}

// The bound the tests hold a load to: a multiple of the record's bytes (a
// page of values per entry at most, beside the index and the page tables).
std::size_t Bound(std::size_t record_bytes) { return 2048 * record_bytes + (std::size_t{64} << 10); }

template <class T>
class ForgedKeys : public ::testing::Test {};
TYPED_TEST_SUITE(ForgedKeys, ValueTypes);

// Every record that carries a dictionary, loaded with keys spread over the
// key range on a heap that holds a multiple of the record's bytes at most:
// it loads (or is refused for its stray node id), and every key holds its
// value.
TYPED_TEST(ForgedKeys, ALoadsMemoryFollowsTheRecordsBytes) {
  using T = TypeParam;
  const std::string plain = PlainRecord<T>();
  const std::string persistent = PersistentRecord<T>();
  const std::string column = ColumnRecord<T>(false);
  const std::string stray = ColumnRecord<T>(true);
  const std::string table = U64(1) + column + '\0';
  const auto expect_entries = [](const Dictionary& d) {
    ASSERT_EQ(d.Size(), static_cast<std::uint64_t>(kEntries));
    EXPECT_EQ(d.KeyBound(), KeyOf(0) + 1);
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_NE(d.ValueAt<T>(KeyOf(i)), nullptr);
      EXPECT_TRUE(SameValue(*d.ValueAt<T>(KeyOf(i)), Make<T>(i))) << i;
      EXPECT_EQ(d.Find(Make<T>(i)), KeyOf(i)) << i;
    }
    EXPECT_FALSE(d.GetPagedArray<T>().FarPages().empty());
  };
  struct Case {
    const char* name;
    const std::string& record;
    std::function<void(MemoryStream&)> load;
  };
  const Case cases[] = {
      {"plain dictionary", plain,
       [&](MemoryStream& s) { expect_entries(serialization::Load<Dictionary>(&s)); }},
      {"persistent dictionary", persistent,
       [&](MemoryStream& s) { expect_entries(Dictionary(Dictionary::Base::PersistentLoad{}(kCode<T>, &s))); }},
      {"persistent dictionary into an existing one", persistent,
       [&](MemoryStream& s) {
         Dictionary d(kCode<T>, s.GetHeap());
         Dictionary::Base::LoadStream{}(*d.Get(), &s);
         expect_entries(d);
       }},
      {"column", column,
       [&](MemoryStream& s) {
         const Column loaded = Column::Load(&s);
         ASSERT_EQ(loaded.GetNumRows(), static_cast<std::uint64_t>(kEntries));
         for (int i = 0; i < kEntries; ++i) EXPECT_EQ(loaded.GetNodeID(static_cast<std::uint64_t>(i)), KeyOf(i));
         expect_entries(*loaded.GetDictionary());
       }},
      {"column with a node id that is no key", stray,
       [&](MemoryStream& s) {
         EXPECT_EQ(Catch([&] { Column::Load(&s); }).text.rfind("node id is not a key of the dictionary.", 0), 0u);
       }},
      {"table", table,
       [&](MemoryStream& s) {
         const NormalRelation loaded = serialization::Load<NormalRelation>(&s);
         ASSERT_EQ(loaded.GetNumAllocatedRows(), static_cast<std::uint64_t>(kEntries));
         expect_entries(*loaded.GetColumn(0)->GetDictionary());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream in = StreamOf(c.record);
    // Everything the load builds lives on the stream's heap.
    in.SetHeap(CappedHeap(Bound(c.record.size())));
    c.load(in);
  }
}

// A dense dictionary whose keys run against its values (the smallest value
// under the largest key, so that a load's first store lands on the last
// page) loads with every page in its dense page table, as it was.
TEST(FarPages, ADenseDictionaryHoldsNoPageApartWhateverItsKeyOrder) {
  for (const int code : {0, 3}) {  // 256 and 512 values a page: 117 and 59 pages
    SCOPED_TRACE(code);
    Dictionary d(code, {});
    for (int i = 30000; i-- > 0;) {
      if (code == 0) d.Set(String(("v" + std::to_string(100000 + i)).c_str()));
      if (code == 3) d.Set(Decimal::FromString(std::to_string(i).c_str()));
    }
    MemoryStream s;
    serialization::Save(d, &s);
    s.seek(0);
    const Dictionary loaded = serialization::Load<Dictionary>(&s);
    ASSERT_EQ(loaded.Size(), d.Size());
    qor::zo::engine::VisitValueType(code, [&](auto tag) {
      using T = typename decltype(tag)::type;
      EXPECT_TRUE(loaded.GetPagedArray<T>().FarPages().empty());
      EXPECT_EQ(loaded.GetPagedArray<T>().Pages().size(), d.GetPagedArray<T>().Pages().size());
      EXPECT_TRUE(SameEntries(tv_test::Entries<T>(loaded), tv_test::Entries<T>(d)));
    });
  }
}

// Pages held apart join the dense table once enough pages have storage;
// the values stay where they were stored.
TEST(FarPages, JoinTheDenseTableAsPagesFill) {
  PagedArray<std::int64_t> values(16384, qor::allocator<std::int64_t>(qor::heap::SingletonHeap()));
  const std::uint64_t per_page = values.EntriesPerPage();
  const std::uint64_t far_page = 2000;
  std::int64_t* far = values.Set(far_page, 7, std::int64_t{-7});
  EXPECT_EQ(values.FarPages().size(), 1u);
  EXPECT_EQ(values.At(far_page * per_page + 7), far);
  EXPECT_EQ(values.Find(far_page * per_page + 8), far + 1);  // the page has storage
  EXPECT_EQ(values.Find((far_page + 1) * per_page), nullptr);
  // 8 + 64 * 32 pages of reach once 32 pages have storage.
  for (std::uint64_t p = 0; p < 31; ++p) values.Set(p, 0, static_cast<std::int64_t>(p));
  EXPECT_TRUE(values.FarPages().empty());
  EXPECT_EQ(values.Pages().size(), far_page + 1);
  EXPECT_EQ(values.At(far_page * per_page + 7), far);
  EXPECT_EQ(*far, -7);
  for (std::uint64_t p = 0; p < 31; ++p) EXPECT_EQ(*values.At(p * per_page), static_cast<std::int64_t>(p));
}

// Find, PageData and At answer from the pages that have storage, whichever
// table holds them, through every change of the tables: far pages made
// from the highest down, slots reserved apart without storage, some of them
// joining the dense table as it fills, a move and a release. Each page
// holds its number at slot 0.
TEST(FarPages, ReadsFollowThePagesWithStorageThroughEveryChange) {
  PagedArray<std::int64_t> values(16384, qor::allocator<std::int64_t>(qor::heap::SingletonHeap()));
  const std::uint64_t per_page = values.EntriesPerPage();
  std::vector<std::uint64_t> stored;
  const auto probes = [&] {
    std::vector<std::uint64_t> pages = {0,    1,    46,   47,   100,  1999, 2000, 2001, 2999,
                                        3000, 3001, 4000, 4999, 5000, 5001, 9000, 9001};
    pages.insert(pages.end(), stored.begin(), stored.end());
    return pages;
  };
  const auto expect_reads = [&](const PagedArray<std::int64_t>& array, const char* step) {
    SCOPED_TRACE(step);
    for (const std::uint64_t page : probes()) {
      const bool has = std::find(stored.begin(), stored.end(), page) != stored.end();
      const std::int64_t* data = array.PageData(page);
      ASSERT_EQ(data != nullptr, has) << page;
      for (const std::uint64_t slot : {std::uint64_t{0}, per_page - 1}) {
        const std::uint64_t key = page * per_page + slot;
        EXPECT_EQ(array.Find(key), has ? data + slot : nullptr) << key;
        if (has) {
          EXPECT_EQ(array.At(key), data + slot) << key;
        }
      }
      if (has) {
        EXPECT_EQ(*data, static_cast<std::int64_t>(page)) << page;
      }
    }
  };
  const auto store = [&](std::uint64_t page) {
    values.Set(page, 0, static_cast<std::int64_t>(page));
    stored.push_back(page);
  };
  for (const std::uint64_t page : {9000u, 5000u, 3000u}) store(page);
  EXPECT_EQ(values.FarPages().size(), 3u);
  expect_reads(values, "three far pages");
  values.Reserve(2000, 2001);
  EXPECT_EQ(values.FarPages().size(), 5u);
  expect_reads(values, "two far slots without storage below them");
  // 47 dense pages and the 3 far ones: 8 + 64 * 50 pages of reach, over
  // page 3000 but not 5000.
  for (std::uint64_t page = 0; page < 47; ++page) store(page);
  EXPECT_EQ(values.Pages().size(), 3001u);
  EXPECT_EQ(values.FarPages().size(), 2u);
  expect_reads(values, "pages 2000 to 3000 joined the dense table");
  store(100);
  expect_reads(values, "a page in the dense table's gap");
  PagedArray<std::int64_t> moved(std::move(values));
  expect_reads(moved, "moved");
  moved.ReleasePages();
  stored.clear();
  expect_reads(moved, "released");
}

// A bulk load after a load with a far key stores its new pages apart, on
// several threads at once.
TEST(FarPages, BulkLoadBeyondAFarKey) {
  MemoryStream in = StreamOf(U64(1) + U64(3000000000ull) + U64(42) + U64(3000000000ull));
  Dictionary d(Dictionary::Base::PersistentLoad{}(1, &in));
  std::vector<std::uint64_t> rows(200000);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint64_t>(1000 + i % 50000);
  std::vector<std::uint64_t> ids(rows.size());
  d.BulkLoad<std::int64_t>(rows.size(), rows.data(), nullptr, 4, ids.data());
  ASSERT_EQ(d.Size(), 50001u);
  EXPECT_FALSE(d.GetPagedArray<std::int64_t>().FarPages().empty());
  for (std::size_t i = 0; i < rows.size(); i += 997) {
    ASSERT_GT(ids[i], 3000000000ull);
    EXPECT_EQ(*d.ValueAt<std::int64_t>(ids[i]), static_cast<std::int64_t>(rows[i]));
  }
  EXPECT_EQ(*d.ValueAt<std::int64_t>(3000000000ull), 42);
}

}  // namespace
}  // namespace tv_test
