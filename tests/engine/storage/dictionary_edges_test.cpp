// The dictionary bulk load's paths (rows whose values strictly ascend taken
// as they are, one part's hash table, several parts merged through the
// partitions by hash, a part that gives up and sends the rows through the
// partitions; an empty index built whole on several threads, a held index
// appended to or inserted into) against its general model, inserting the
// distinct values one by one in ascending order, over values at their
// types' edges: INT64_MIN and INT64_MAX, -0.0 beside 0.0, NaNs of several
// payloads, the infinities and the least subnormal, empty texts, texts with
// zero bytes and long ones, decimals of 48 digits and of the least
// magnitude, the first and last dates and instants, intervals at their
// limits. Of values the order holds equal the dictionary keeps the first
// row's, bit for bit. The same values through the dictionary merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/base/date_time.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

template <class T>
std::vector<T> Edges() {
  if constexpr (std::is_same_v<T, String>) {
    const std::string long_text(300, 'x');
    std::vector<T> out;
    for (const std::string& s : {std::string(), std::string(1, '\0'), std::string("a"), std::string("a\0", 2),
                                 long_text + "y", long_text, std::string("\xff"), std::string("\xc3\xa9")}) {
      out.emplace_back(s.data(), s.size());
    }
    return out;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return {std::numeric_limits<std::int64_t>::max(),    -1, std::numeric_limits<std::int64_t>::min(), 0, 1,
            std::numeric_limits<std::int64_t>::min() + 1};
  } else if constexpr (std::is_same_v<T, double>) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t payload = 0x7ff0000000000001ull;
    double signalling = 0;
    std::memcpy(&signalling, &payload, sizeof signalling);
    return {0.0, std::nan(""), -0.0, 1e308, -inf, -std::nan(""), 5e-324, inf, -1e308, signalling, 2.5};
  } else if constexpr (std::is_same_v<T, Decimal>) {
    std::vector<T> out;
    for (const char* s :
         {"0", "-999999999999999999999999999999999999999999999999", "0.000000000000000000000000000001",
          "999999999999999999999999999999999999999999999999", "-1.5", "1.5", "-0.000000000000000000000000000001"}) {
      out.push_back(Decimal::FromString(s));
    }
    return out;
  } else if constexpr (std::is_same_v<T, Date>) {
    return {Date(9999, 12, 31), Date(-9999, 1, 1), Date(1, 1, 1), Date(2000, 2, 29)};
  } else if constexpr (std::is_same_v<T, Time>) {
    return {Time(23, 59, 59, 999999), Time(0, 0, 0, 0), Time(12, 0, 0, 1)};
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return {Timestamp(9999, 12, 31, 23, 59, 59, 999999), Timestamp(-9999, 1, 1, 0, 0, 0, 0),
            Timestamp(1970, 1, 1, 0, 0, 0, 0)};
  } else {
    return {Interval(qor::zo::kIntervalLimit), Interval(-qor::zo::kIntervalLimit), Interval(0), Interval(1)};
  }
}

// Equal values the order holds equal, doubles bit for bit.
template <class T>
bool SameBits(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return SameValue(a, b);
  }
}

// The same values (bit for bit) under the same keys, in the same order.
template <class T>
void ExpectSameEntries(const Dictionary& got, const Dictionary& want, const std::string& what) {
  const auto a = Entries<T>(got);
  const auto b = Entries<T>(want);
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(SameBits(a[i].first, b[i].first) && a[i].second == b[i].second) << what << " entry " << i;
  }
  EXPECT_EQ(got.KeyBound(), want.KeyBound()) << what;
}

template <class T>
class DictionaryEdgesTest : public testing::Test {};
TYPED_TEST_SUITE(DictionaryEdgesTest, ValueTypes);

constexpr int kNull = -1;

// Bulk-loads the rows (indices into values, kNull for a null row) into a
// dictionary holding held first and checks it against the model: the
// distinct values (the first row of each) inserted one by one in ascending
// order, each after the one before.
template <class T>
void ExpectLikeTheModel(const std::vector<T>& values, const std::vector<int>& rows, const std::vector<T>& held,
                        std::uint32_t threads, const std::string& what) {
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  const std::uint64_t n = rows.size();
  std::vector<std::uint64_t> slots(n, 0xDEAD), nulls((n + 63) / 64, 0);
  bool any_null = false;
  const auto order = [](const T& a, const T& b) { return qor::zo::engine::LessThan{}(&a, &b); };
  std::set<T, decltype(order)> seen(held.begin(), held.end(), order);
  std::vector<T> firsts;
  for (std::uint64_t r = 0; r < n; ++r) {
    if (rows[r] == kNull) {
      nulls[r / 64] |= std::uint64_t{1} << (r % 64);
      any_null = true;
      continue;
    }
    const T& v = values[static_cast<std::size_t>(rows[r])];
    slots[r] = Slot(v);
    if (seen.insert(v).second) firsts.push_back(v);
  }
  std::stable_sort(firsts.begin(), firsts.end(), order);
  Dictionary model(code, {});
  Dictionary d(code, {});
  for (const T& v : held) {
    model.Set(T(v));
    d.Set(T(v));
  }
  qor::zo::engine::DictionaryIterator hint = model.End();
  for (const T& v : firsts) hint = model.Insert(hint.Clone(), v);

  std::vector<std::uint64_t> node_ids(n, 777777);
  d.BulkLoad<T>(n, slots.data(), any_null ? nulls.data() : nullptr, threads, node_ids.data());
  ExpectSameEntries<T>(d, model, what);
  EXPECT_EQ(d.KeysInValueOrder(), model.KeysInValueOrder()) << what;
  for (std::uint64_t r = 0; r < n; ++r) {
    if (rows[r] == kNull) {
      ASSERT_EQ(node_ids[r], 777777u) << what << " row " << r;
      continue;
    }
    const std::uint64_t key = model.Find(values[static_cast<std::size_t>(rows[r])]);
    ASSERT_EQ(node_ids[r], key) << what << " row " << r;
    ASSERT_TRUE(SameBits(*d.ValueAt<T>(key), *model.ValueAt<T>(key))) << what << " row " << r;
  }
}

TYPED_TEST(DictionaryEdgesTest, EveryBulkLoadPathGivesTheModelsKeysAndValues) {
  using T = TypeParam;
  const std::vector<T> edges = Edges<T>();
  // The edges after many other values, so that parts give up.
  std::vector<T> many = edges;
  for (int i = 0; i < 4000; ++i) many.push_back(Wide<T>(i));
  const qor::zo::engine::LessThan less;
  std::vector<T> sorted = edges;
  std::sort(sorted.begin(), sorted.end(), [&](const T& a, const T& b) { return less(&a, &b); });
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](const T& a, const T& b) { return SameValue(a, b); }),
               sorted.end());
  struct Shape {
    const char* name;
    const std::vector<T>* values;
    std::vector<int> rows;
  };
  std::vector<Shape> shapes;
  {
    std::vector<int> scattered, ascending, distinct;
    for (int r = 0; r < 3000; ++r)
      scattered.push_back(r % 17 == 5 ? kNull : (r * 7 + r / 5) % static_cast<int>(edges.size()));
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i) ascending.push_back(i);
    // Ascending but for one value twice in a row: not strictly ascending.
    std::vector<int> twice = ascending;
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(twice.size() / 2), twice[twice.size() / 2]);
    for (int r = 0; r < 9000; ++r)
      distinct.push_back(r % 3 == 0 ? (r / 3) % static_cast<int>(edges.size())
                                    : r % 4000 + static_cast<int>(edges.size()));
    shapes.push_back({"scattered repeats and nulls", &edges, scattered});
    shapes.push_back({"the same reversed", &edges, std::vector<int>(scattered.rbegin(), scattered.rend())});
    shapes.push_back({"strictly ascending", &sorted, ascending});
    shapes.push_back({"ascending, one value twice", &sorted, twice});
    shapes.push_back({"many distinct values", &many, distinct});
  }
  const std::vector<std::vector<T>> helds = {{}, {edges[edges.size() / 2]}, {Wide<T>(7), Wide<T>(9)}};
  for (const Shape& shape : shapes) {
    for (std::size_t h = 0; h < helds.size(); ++h) {
      for (const std::uint32_t threads : {1u, 8u}) {
        ExpectLikeTheModel<T>(
            *shape.values, shape.rows, helds[h], threads,
            std::string(shape.name) + ", held " + std::to_string(h) + ", threads " + std::to_string(threads));
      }
    }
  }
}

// The merge's one ordered pass over both indexes against setting each
// taken source value into the target one by one in ascending order: the
// key map, the keys and values (bit for bit), into an empty target and into one that holds some of the
// values, taking every source key or every other one.
TYPED_TEST(DictionaryEdgesTest, MergeGivesWhatSettingEachValueInOrderGives) {
  using T = TypeParam;
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  const std::vector<T> edges = Edges<T>();
  // The source holds the edges out of order, and values no edge equals.
  Dictionary source(code, {});
  for (std::size_t i = 0; i < edges.size(); ++i) {
    source.Set(T(edges[(i * 5 + 3) % edges.size()]));
    source.Set(Wide<T>(static_cast<int>(i)));
  }
  const std::vector<std::vector<T>> targets = {{}, {edges[1], Wide<T>(2)}, {Wide<T>(100), edges.back()}};
  for (std::size_t t = 0; t < targets.size(); ++t) {
    for (const bool every : {true, false}) {
      const std::string what = "target " + std::to_string(t) + (every ? ", every key" : ", every other key");
      std::vector<std::uint64_t> in_use((source.KeyBound() + 63) / 64, 0);
      for (std::uint64_t k = 0; k < source.KeyBound(); ++k) {
        if (every || k % 2 == 1) in_use[k / 64] |= std::uint64_t{1} << (k % 64);
      }
      Dictionary merged(code, {});
      Dictionary model(code, {});
      for (const T& v : targets[t]) {
        merged.Set(T(v));
        model.Set(T(v));
      }
      std::vector<std::uint64_t> map(source.KeyBound(), 777777), model_map(source.KeyBound(), 777777);
      merged.Merge(source, every ? nullptr : in_use.data(), map.data());
      for (const auto& [value, key] : Entries<T>(source)) {
        if (every || key % 2 == 1) model_map[key] = model.Set(T(value));
      }
      EXPECT_EQ(map, model_map) << what;
      ExpectSameEntries<T>(merged, model, what);
      const auto got = Entries<T>(merged);
      // Into an empty target the keys follow the values, whatever order the
      // source's keys follow. Elsewhere the merge may leave keys in value
      // order unclaimed; it never claims an order the keys do not have.
      if (targets[t].empty()) {
        EXPECT_TRUE(merged.KeysInValueOrder()) << what;
      }
      if (merged.KeysInValueOrder()) {
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })) << what;
      }
    }
  }
}

}  // namespace
}  // namespace tv_test
