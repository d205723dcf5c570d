#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

template <class T>
class DictionaryBulkLoadTest : public testing::Test {};
TYPED_TEST_SUITE(DictionaryBulkLoadTest, ValueTypes);

// Against a reference that sets the batch's distinct values one by one in
// ascending order, on top of the same existing values, for 0 to 16 threads.
TYPED_TEST(DictionaryBulkLoadTest, SameAsSettingOneByOneInValueOrder) {
  using T = TypeParam;
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  const std::uint64_t n = 3000;
  std::vector<T> rows;
  std::vector<std::uint64_t> values(n), nulls((n + 63) / 64, 0);
  rows.reserve(n);
  for (std::uint64_t r = 0; r < n; ++r) rows.push_back(Make<T>(static_cast<int>((r * 7919) % 400)));
  for (std::uint64_t r = 0; r < n; ++r) {
    values[r] = Slot(rows[r]);
    if (r % 11 == 0) nulls[r / 64] |= std::uint64_t{1} << (r % 64);
  }
  auto is_null = [&](std::uint64_t r) { return (nulls[r / 64] >> (r % 64)) & 1; };
  for (const bool existing : {false, true}) {
    Dictionary reference(code, {});
    if (existing) {
      for (int i : {390, 5, 1000, 1001}) reference.Set(Make<T>(i));
    }
    std::vector<T> distinct;
    for (std::uint64_t r = 0; r < n; ++r) {
      if (!is_null(r)) distinct.push_back(rows[r]);
    }
    qor::zo::engine::LessThan less;
    std::sort(distinct.begin(), distinct.end(), [&](const T& a, const T& b) { return less(&a, &b); });
    for (const T& v : distinct) reference.Set(T(v));
    const auto expected = Entries<T>(reference);

    for (std::uint32_t threads = 0; threads <= 16; ++threads) {
      Dictionary d(code, {});
      if (existing) {
        for (int i : {390, 5, 1000, 1001}) d.Set(Make<T>(i));
      }
      std::vector<std::uint64_t> node_ids(n, 777777);
      d.BulkLoad<T>(n, values.data(), nulls.data(), threads, node_ids.data());
      EXPECT_TRUE(SameEntries(Entries<T>(d), expected)) << threads;
      for (std::uint64_t r = 0; r < n; ++r) {
        const std::uint64_t want = is_null(r) ? 777777 : reference.Find(rows[r]);
        ASSERT_EQ(node_ids[r], want) << "row " << r << " threads " << threads;
      }
    }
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
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 2, 1, 1, 3, 0, 3, 1}));
}

}  // namespace
}  // namespace tv_test
