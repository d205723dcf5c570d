#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "support/allocator/heap.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

template <class T>
class DictionaryBulkLoadTest : public testing::Test {};
TYPED_TEST_SUITE(DictionaryBulkLoadTest, ValueTypes);

constexpr int kNull = -1;
constexpr std::uint64_t kUnwritten = 777777;
const int kExisting[] = {390, 5, 1000, 1001};

// Bulk-loads rows (value numbers of Make<T>, kNull for a null row) into a
// dictionary that holds kExisting first when existing is set, and checks its
// entries and every row's key against a reference that sets the distinct
// values one by one in ascending order. shared: equal rows point at one
// object (strings and Decimals); else each row has its own copy. Without
// null words there must be no null row.
template <class T>
void ExpectLikeReference(const std::vector<int>& rows, bool null_words, bool shared, bool existing,
                         std::uint32_t threads, const std::string& what) {
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  const std::uint64_t n = rows.size();
  const int largest = std::max(*std::max_element(rows.begin(), rows.end()), 0);
  std::vector<T> pool;
  for (int i = 0; i <= largest; ++i) pool.push_back(Make<T>(i));
  std::vector<T> own;
  own.reserve(n);
  std::vector<std::uint64_t> values(n), nulls((n + 63) / 64, 0);
  for (std::uint64_t r = 0; r < n; ++r) {
    if (rows[r] == kNull) {
      ASSERT_TRUE(null_words) << what;
      nulls[r / 64] |= std::uint64_t{1} << (r % 64);
      values[r] = 0xDEAD;  // never read
      continue;
    }
    own.push_back(pool[rows[r]]);
    values[r] = Slot(shared ? pool[rows[r]] : own.back());
  }

  Dictionary reference(code, {});
  if (existing) {
    for (int i : kExisting) reference.Set(Make<T>(i));
  }
  std::vector<bool> present(pool.size(), false);
  for (const int i : rows) {
    if (i != kNull) present[i] = true;
  }
  std::vector<T> distinct;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (present[i]) distinct.push_back(pool[i]);
  }
  qor::zo::engine::LessThan less;
  std::sort(distinct.begin(), distinct.end(), [&](const T& a, const T& b) { return less(&a, &b); });
  for (const T& v : distinct) reference.Set(T(v));

  Dictionary d(code, {});
  if (existing) {
    for (int i : kExisting) d.Set(Make<T>(i));
  }
  std::vector<std::uint64_t> node_ids(n, kUnwritten);
  d.BulkLoad<T>(n, values.data(), null_words ? nulls.data() : nullptr, threads, node_ids.data());
  EXPECT_TRUE(SameEntries(Entries<T>(d), Entries<T>(reference))) << what;
  for (std::uint64_t r = 0; r < n; ++r) {
    const std::uint64_t want = rows[r] == kNull ? kUnwritten : reference.Find(pool[rows[r]]);
    ASSERT_EQ(node_ids[r], want) << what << " row " << r;
  }
}

// Against the reference, on top of existing values or not, for 0 to 16
// threads.
TYPED_TEST(DictionaryBulkLoadTest, SameAsSettingOneByOneInValueOrder) {
  std::vector<int> rows;
  for (int r = 0; r < 3000; ++r) rows.push_back(r % 11 == 0 ? kNull : (r * 7919) % 400);
  for (const bool existing : {false, true}) {
    for (std::uint32_t threads = 0; threads <= 16; ++threads) {
      ExpectLikeReference<TypeParam>(rows, true, false, existing, threads,
                                     "existing " + std::to_string(existing) + " threads " + std::to_string(threads));
    }
  }
}

// Batches large enough to be split over many threads: values repeated in
// scattered order and in runs, with and without null words, equal rows on
// one object or on copies, and batches with too many distinct values in one
// part or in all of them.
TYPED_TEST(DictionaryBulkLoadTest, LargeBatchesSameAsSettingOneByOne) {
  struct Shape {
    const char* name;
    std::uint64_t n;
    int (*value)(std::uint64_t r, std::uint64_t n);  // kNull for a null row
    bool null_words;
  };
  const Shape shapes[] = {
      {"scattered repeats", 20000, [](std::uint64_t r, std::uint64_t) { return r % 7 == 3 ? kNull : int(r * 7919 % 300); },
       true},
      {"runs", 20000, [](std::uint64_t r, std::uint64_t) { return r % 1000 < 10 ? kNull : int(r / 50 % 300); }, true},
      {"no null words", 20000, [](std::uint64_t r, std::uint64_t) { return int((r * 31 + r / 3000) % 1500); }, false},
      {"all null", 5000, [](std::uint64_t, std::uint64_t) { return kNull; }, true},
      {"distinct tail",
       20000,
       [](std::uint64_t r, std::uint64_t n) { return r >= n - n / 4 ? int(r % 3900) : int(r % 90); },
       true},
      {"all distinct", 4000, [](std::uint64_t r, std::uint64_t) { return int(r * 7 % 4000); }, true},
  };
  for (const Shape& shape : shapes) {
    std::vector<int> rows;
    for (std::uint64_t r = 0; r < shape.n; ++r) rows.push_back(shape.value(r, shape.n));
    for (const bool shared : {false, true}) {
      for (const std::uint32_t threads : {1u, 4u, 16u}) {
        ExpectLikeReference<TypeParam>(rows, shape.null_words, shared, threads == 4, threads,
                                       std::string(shape.name) + " shared " + std::to_string(shared) + " threads " +
                                           std::to_string(threads));
      }
    }
  }
}

// Rows whose values strictly ascend take the way without the sort; one
// pair out of order or one value twice takes the general one. Either way
// the dictionary is the reference's, with and without existing values.
TYPED_TEST(DictionaryBulkLoadTest, AscendingRowsSameAsSettingOneByOne) {
  std::vector<int> ascending(5000);
  for (int i = 0; i < 5000; ++i) ascending[static_cast<std::size_t>(i)] = i;
  const qor::zo::engine::LessThan less;
  std::sort(ascending.begin(), ascending.end(), [&](int a, int b) {
    const TypeParam x = Make<TypeParam>(a);
    const TypeParam y = Make<TypeParam>(b);
    return less(&x, &y);
  });
  std::vector<int> swapped = ascending;
  std::swap(swapped[4000], swapped[4001]);
  std::vector<int> repeated = ascending;
  repeated[2500] = repeated[2499];
  for (const auto& [name, rows] : {std::pair{"ascending", ascending}, std::pair{"swapped", swapped},
                                   std::pair{"repeated", repeated}}) {
    for (const bool existing : {false, true}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        ExpectLikeReference<TypeParam>(rows, false, false, existing, threads,
                                       std::string(name) + " existing " + std::to_string(existing) + " threads " +
                                           std::to_string(threads));
      }
    }
  }
}

// Decimals sort by a prefix of their top 16 digits first: values alike in
// those digits (differing below them, in sign, in word count) and forms
// with a zero word on top get keys in the order of Compare, one key per
// value, on one thread and on eight.
TEST(DictionaryBulkLoadEdgeTest, DecimalsAlikeInTheirTopDigitsGetKeysInValueOrder) {
  std::vector<Decimal> pool;
  for (int i = 0; i < 3000; ++i) {
    std::uint8_t raw[28] = {};
    const int count = 2 + i % 4;
    raw[0] = static_cast<std::uint8_t>(count);
    raw[1] = i % 3 == 0 ? 1 : 0;
    raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(-(i % 2)));
    const std::uint32_t words[6] = {static_cast<std::uint32_t>(i * 7919 % 100000000 + 1), static_cast<std::uint32_t>(i % 5),
                                    87654321, 12345678, 0, 0};
    // The top two words in use are alike; the lower ones decide.
    const std::uint32_t top[6] = {words[0], count > 2 ? words[1] : 87654321u, count > 3 ? 87654321u : 12345678u,
                                  12345678u, 0, 0};
    std::memcpy(raw + 4, count == 2 ? words + 2 : top, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
    pool.push_back(Decimal(raw));
  }
  // Copies with a zero word on top, beside them.
  for (int i = 0; i < 300; ++i) {
    const Decimal& v = pool[static_cast<std::size_t>(i)];
    if (v.GetCount() >= 6) continue;
    std::uint8_t raw[28];
    std::memcpy(raw, v.Bytes(), 28);
    raw[0] = static_cast<std::uint8_t>(v.GetCount() + 1);
    pool.push_back(Decimal(raw));
  }
  std::vector<std::uint64_t> values;
  for (std::size_t r = 0; r < 20000; ++r) values.push_back(Slot(pool[r * 7919 % pool.size()]));
  for (const std::uint32_t threads : {1u, 8u}) {
    Dictionary d(qor::zo::engine::ValueTraits<Decimal>::kCode, {});
    std::vector<std::uint64_t> keys(values.size(), kUnwritten);
    d.BulkLoad<Decimal>(values.size(), values.data(), nullptr, threads, keys.data());
    ASSERT_TRUE(d.KeysInValueOrder());
    std::vector<std::size_t> order(values.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    const auto value = [&](std::size_t r) -> const Decimal& { return *reinterpret_cast<const Decimal*>(values[r]); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return value(a) < value(b); });
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::size_t a = order[i - 1], b = order[i];
      if (value(a) == value(b)) {
        ASSERT_EQ(keys[a], keys[b]) << "threads " << threads;
      } else {
        ASSERT_LT(keys[a], keys[b]) << "threads " << threads;
      }
    }
    std::set<std::uint64_t> distinct(keys.begin(), keys.end());
    EXPECT_EQ(d.Size(), distinct.size());
  }
}

TEST(DictionaryBulkLoadEdgeTest, KeysInValueOrderAndNulls) {
  const String texts[] = {String("b"), String("a"),   String("b"),  String("x"),
                          String("c"), String("abc"), String("ab"), String("\xFF")};
  std::vector<std::uint64_t> values;
  for (const String& s : texts) values.push_back(Slot(s));
  std::uint64_t nulls = 1u << 3;
  std::vector<std::uint64_t> ids(8, 99);
  Dictionary d(0, {});
  d.BulkLoad<String>(8, values.data(), &nulls, 2, ids.data());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 0, 3, 99, 4, 2, 1, 5}));
  EXPECT_EQ(d.Size(), 6u);

  // All null, and n = 0 on an empty handle: nothing happens.
  std::uint64_t all_null = ~0ULL;
  d.BulkLoad<String>(8, values.data(), &all_null, 4, ids.data());
  EXPECT_EQ(d.Size(), 6u);
  Dictionary().BulkLoad<String>(0, nullptr, nullptr, 4, nullptr);

  // Repeated present values keep their keys; one new value gets the old size.
  Dictionary ints(1, {});
  for (std::int64_t v : {30, 10, 20}) ints.Set(v);
  const std::vector<std::uint64_t> batch = {20, 20, 15, 30, 15};
  std::uint64_t none = 0;
  std::vector<std::uint64_t> out(5);
  ints.BulkLoad<std::int64_t>(5, batch.data(), &none, 3, out.data());
  EXPECT_EQ(out, (std::vector<std::uint64_t>{2, 2, 3, 0, 3}));

  // No skip words at all: every row is a value.
  std::vector<std::uint64_t> again(5);
  ints.BulkLoad<std::int64_t>(5, batch.data(), nullptr, 3, again.data());
  EXPECT_EQ(again, out);
}

TEST(DictionaryBulkLoadEdgeTest, DoublesHaveATotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> rows = {nan, 1.0, -0.0, 0.0, -nan, -1.0, nan, 0.0};
  std::vector<std::uint64_t> values;
  for (double v : rows) values.push_back(Slot(v));
  std::uint64_t nulls = 0;
  std::vector<std::uint64_t> ids(rows.size());
  Dictionary d(2, {});
  d.BulkLoad<double>(rows.size(), values.data(), &nulls, 4, ids.data());
  EXPECT_EQ(d.Size(), 4u);  // -1, 0, 1, NaN
  const std::vector<std::uint64_t> want = {3, 2, 1, 1, 3, 0, 3, 1};
  EXPECT_EQ(ids, want);

  // The same rows 1000 times over, split over many threads.
  std::vector<std::uint64_t> many;
  for (int i = 0; i < 1000; ++i) many.insert(many.end(), values.begin(), values.end());
  std::vector<std::uint64_t> many_ids(many.size());
  Dictionary e(2, {});
  e.BulkLoad<double>(many.size(), many.data(), nullptr, 8, many_ids.data());
  EXPECT_EQ(e.Size(), 4u);
  for (std::size_t r = 0; r < many.size(); ++r) ASSERT_EQ(many_ids[r], want[r % want.size()]) << r;
}


// Batches of 2^16 rows of Wide values (kNull: a null row), enough distinct
// values for the partitions by hash and the parallel sort: the dictionary,
// on top of the values of existing or not, must end as inserting the
// batch's distinct values one by one in ascending order, each with the
// previous one's position as the hint, leaves it (keys, index, value
// slots, bytes, key order), and every row must get its value's key.
TYPED_TEST(DictionaryBulkLoadTest, WideBatchesLeaveWhatInsertingInValueOrderLeaves) {
  using T = TypeParam;
  constexpr std::uint64_t n = std::uint64_t{1} << 16;
  struct Shape {
    const char* name;
    int (*value)(std::uint64_t r);
  };
  const Shape shapes[] = {
      {"scattered repeats and nulls", [](std::uint64_t r) { return r % 13 == 5 ? kNull : int(1 + (r * 40503 % n) % 30011); }},
      {"ascending", [](std::uint64_t r) { return int(1 + r); }},
      {"descending", [](std::uint64_t r) { return int(n - r); }},
      {"ascending runs", [](std::uint64_t r) { return int(1 + r / 3); }},
      {"few, then distinct", [](std::uint64_t r) { return r < n / 2 ? int(1 + r % 100) : int(1 + r); }},
      {"distinct, then nulls", [](std::uint64_t r) { return r >= n - 700 ? kNull : int(1 + r * 40503 % n); }},
  };
  struct Run {
    std::vector<int> existing;  // Wide numbers set first
    std::uint32_t threads;
  };
  const Run runs[] = {{{}, 8}, {{}, 1}, {{0}, 2}, {{0, 7, 20011, 65536, 90001}, 8}};
  for (const Shape& shape : shapes) {
    std::vector<int> rows(n);
    std::vector<T> own;
    own.reserve(n);
    std::vector<std::uint64_t> values(n, 0xDEAD), nulls((n + 63) / 64, 0);
    std::set<int> distinct;
    for (std::uint64_t r = 0; r < n; ++r) {
      rows[r] = shape.value(r);
      if (rows[r] == kNull) {
        nulls[r / 64] |= std::uint64_t{1} << (r % 64);
        continue;
      }
      own.push_back(Wide<T>(rows[r]));
      values[r] = Slot(own.back());
      distinct.insert(rows[r]);
    }
    std::vector<T> sorted;
    for (const int i : distinct) sorted.push_back(Wide<T>(i));
    qor::zo::engine::LessThan less;
    std::sort(sorted.begin(), sorted.end(), [&](const T& a, const T& b) { return less(&a, &b); });
    for (const Run& run : runs) {
      const std::string what = std::string(shape.name) + ", " + std::to_string(run.existing.size()) +
                               " existing, threads " + std::to_string(run.threads);
      Dictionary reference(qor::zo::engine::ValueTraits<T>::kCode, {});
      Dictionary d(qor::zo::engine::ValueTraits<T>::kCode, {});
      for (const int i : run.existing) {
        reference.Set(Wide<T>(i));
        d.Set(Wide<T>(i));
      }
      qor::zo::engine::DictionaryIterator hint = reference.End();
      for (const T& v : sorted) hint = reference.Insert(hint.Clone(), v);

      std::vector<std::uint64_t> node_ids(n, kUnwritten);
      d.BulkLoad<T>(n, values.data(), nulls.data(), run.threads, node_ids.data());
      EXPECT_TRUE(SameEntries(Entries<T>(d), Entries<T>(reference))) << what;
      EXPECT_EQ(d.Size(), reference.Size()) << what;
      EXPECT_EQ(d.KeyBound(), reference.KeyBound()) << what;
      EXPECT_EQ(d.KeysInValueOrder(), reference.KeysInValueOrder()) << what;
      EXPECT_EQ(d.BytesUsed(), reference.BytesUsed()) << what;
      // The slot of the next key: a copy of the last value found present.
      const T* spare = d.GetPagedArray<T>().Find(d.KeyBound());
      const T* reference_spare = reference.GetPagedArray<T>().Find(reference.KeyBound());
      ASSERT_EQ(spare == nullptr, reference_spare == nullptr) << what;
      if (spare != nullptr) {
        EXPECT_TRUE(SameValue(*spare, *reference_spare)) << what;
      }
      for (std::uint64_t r = 0; r < n; ++r) {
        const std::uint64_t want = rows[r] == kNull ? kUnwritten : reference.Find(Wide<T>(rows[r]));
        ASSERT_EQ(node_ids[r], want) << what << " row " << r;
      }
    }
  }
}

// A load that runs out of its heap part way throws and leaves a dictionary
// that holds itself together: what it held before, each value once under a
// key below the key bound, found under that key, and the next new value
// under a key of its own. Bounds of several sizes stop the load at its
// different steps.
TEST(DictionaryBulkLoadEdgeTest, RunningOutOfHeapPartWayLeavesAWholeDictionary) {
  constexpr std::uint64_t n = 300000;
  std::vector<std::uint64_t> values(n);
  for (std::uint64_t r = 0; r < n; ++r) values[r] = static_cast<std::uint64_t>(Wide<std::int64_t>(int(r * 7 % n)));
  for (const std::size_t bound : {std::size_t{1} << 20, std::size_t{6} << 20, std::size_t{12} << 20,
                                  std::size_t{20} << 20, std::size_t{24} << 20, std::size_t{32} << 20}) {
    std::shared_ptr<void> heap(qor::heap::Create(0, 0, bound), [](void* h) { qor::heap::Destroy(h); });
    Dictionary d(1, heap);
    for (const std::int64_t v : {std::int64_t{-7}, std::int64_t{3}, std::int64_t{1} << 40}) d.Set(std::int64_t{v});
    std::vector<std::uint64_t> node_ids(n);
    bool threw = false;
    try {
      d.BulkLoad<std::int64_t>(n, values.data(), nullptr, 4, node_ids.data());
    } catch (...) {
      threw = true;
    }
    const std::string what = "bound " + std::to_string(bound) + (threw ? " (failed)" : " (loaded)");
    const auto entries = Entries<std::int64_t>(d);
    std::set<std::uint64_t> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) {
        ASSERT_LT(entries[i - 1].first, entries[i].first) << what;
      }
      ASSERT_LT(entries[i].second, d.KeyBound()) << what;
      ASSERT_TRUE(keys.insert(entries[i].second).second) << what;
      ASSERT_EQ(d.Find(entries[i].first), entries[i].second) << what;
    }
    EXPECT_EQ(d.Find(std::int64_t{-7}), 0u) << what;
    EXPECT_EQ(d.Find(std::int64_t{1} << 40), 2u) << what;
    const std::uint64_t bound_before = d.KeyBound();
    try {
      EXPECT_EQ(d.Set(std::int64_t{-1} << 50), bound_before) << what;
      EXPECT_EQ(d.Size(), entries.size() + 1) << what;
    } catch (...) {
      // The heap may be too full for even one more value.
    }
  }
}

}  // namespace
}  // namespace tv_test
