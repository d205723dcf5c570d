// The hopscotch map (insert, find, erase) and the direct-indexed map against
// std::unordered_map.
#include <array>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "engine/keys/agg_hasher.h"
#include "engine/keys/array_map.h"
#include "engine/keys/hopscotch_map.h"
#include "engine/keys/key_layout.h"
#include "support/exception/exception.h"

namespace {

using qor::hopscotch::hopscotch_map;
using qor::zo::engine::keys::AggHasher;
using qor::zo::engine::keys::array_map;
namespace keys = qor::zo::engine::keys;

// Turns a small number into a key of the map's form (spread over all words,
// so that every word takes part in equality).
template <class Key>
Key MakeKey(std::uint64_t v) {
  if constexpr (std::is_same_v<Key, std::uint64_t>) {
    return v;
  } else if constexpr (std::is_same_v<Key, keys::MassiveKey>) {
    // One to three words whose common words agree between neighbours, so
    // that keys of different lengths meet.
    Key key(1 + v % 3, 0);
    key[0] = v / 3;
    return key;
  } else {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = i + 1 == key.size() ? v : v % 3;
    return key;
  }
}

template <class Key>
struct HashOf {
  // A weak hash (its low eight bits cleared) crowds every home onto a
  // multiple of 256, forcing displacement and growth; full hashes stay
  // distinct.
  bool weak;
  std::uint64_t operator()(const Key& k) const { return weak ? AggHasher{}(k) & ~std::uint64_t{0xFF} : AggHasher{}(k); }
};

template <class Key>
class HopscotchDifferential : public ::testing::Test {};
using KeyTypes = ::testing::Types<keys::Fixed64Key, keys::Fixed128Key, keys::Fixed192Key, keys::Fixed256Key,
                                  keys::Fixed320Key, keys::MassiveKey>;
TYPED_TEST_SUITE(HopscotchDifferential, KeyTypes);

TYPED_TEST(HopscotchDifferential, AgreesWithUnorderedMap) {
  using Key = TypeParam;
  struct Case {
    std::uint64_t buckets;
    std::uint64_t universe;
    int operations;
    bool weak_hash;
  };
  const Case cases[] = {{8, 40, 400, false},   {16, 200, 3000, false}, {0, 5000, 20000, false},
                        {512, 3000, 20000, true}, {8, 2000, 6000, true}};
  std::mt19937_64 random(42);
  for (const Case& c : cases) {
    hopscotch_map<Key> map(nullptr, c.buckets);
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    const HashOf<Key> hash{c.weak_hash};
    for (int op = 0; op < c.operations; ++op) {
      const std::uint64_t v = random() % c.universe;
      const Key key = MakeKey<Key>(v);
      // The reference is keyed by the key's identity (v), the map by the key.
      const std::uint64_t choice = random() % 6;
      if (choice == 0) {
        // Erase gives the next occupied bucket (or end); erasing what is
        // absent changes nothing.
        auto it = map.find(key, hash(key));
        const bool present = reference.erase(v) != 0;
        ASSERT_EQ(it == map.end(), !present) << v;
        const std::uint64_t at = it.index();
        auto next = map.erase(it);
        if (!(next == map.end())) {
          ASSERT_GT(next.index(), at);
        }
        for (std::uint64_t b = at + 1; present && b < (next == map.end() ? map.bucket_count() : next.index()); ++b) {
          ASSERT_FALSE(map.bucket_at(b).occupied);
        }
      } else if (choice < 3) {
        auto it = map.find(key, hash(key));
        auto ref = reference.find(v);
        ASSERT_EQ(it == map.end(), ref == reference.end()) << v;
        if (ref != reference.end()) {
          ASSERT_EQ(it.value(), ref->second);
          ASSERT_EQ(it.key(), key);
        }
      } else {
        const std::uint64_t value = random();
        auto [it, added] = map.insert({key, value}, hash(key));
        auto [ref, ref_added] = reference.insert({v, value});
        ASSERT_EQ(added, ref_added) << v;
        ASSERT_EQ(it.value(), ref->second);
      }
      ASSERT_EQ(map.size(), reference.size());
    }
    // Every entry is found with its value; iteration visits each once.
    std::uint64_t visited = 0;
    for (auto it = map.begin(); !(it == map.end()); ++it) ++visited;
    EXPECT_EQ(visited, reference.size());
    for (const auto& [v, value] : reference) {
      const Key key = MakeKey<Key>(v);
      auto it = map.find(key, hash(key));
      ASSERT_FALSE(it == map.end());
      EXPECT_EQ(it.value(), value);
    }
    EXPECT_GE(map.bucket_count(), 8u);
  }
}

TEST(HopscotchMap, EmptyMapAndFirstInsertion) {
  hopscotch_map<std::uint64_t> map(nullptr, 0);
  auto none = map.find(5, 13);
  EXPECT_EQ(none.index(), 0u);
  EXPECT_EQ(none.bucket_count(), 0u);
  EXPECT_TRUE(none == map.end());
  auto [it, added] = map.insert({5, 77}, 13);
  EXPECT_TRUE(added);
  EXPECT_EQ(map.bucket_count(), 8u);
  EXPECT_EQ(it.index(), 13u & 7);
  EXPECT_EQ(map.bucket_at(13 & 7).offset, 0);
  // A present key keeps its first value.
  auto [again, added_again] = map.insert({5, 99}, 13);
  EXPECT_FALSE(added_again);
  EXPECT_TRUE(again == it);
  EXPECT_EQ(again.value(), 77u);
}

TEST(HopscotchMap, HintRules) {
  hopscotch_map<std::uint64_t> map(nullptr, 8);
  // Size 0: the hint (even a made-up one) is ignored.
  auto first = map.insert_hint(map.end(), {1, 10}, 1);
  EXPECT_EQ(first.key(), 1u);
  // A hint at the same key is returned unchanged.
  EXPECT_TRUE(map.insert_hint(first, {1, 20}, 1) == first);
  EXPECT_EQ(first.value(), 10u);
  // A hint at another key inserts normally.
  auto second = map.insert_hint(first, {2, 30}, 2);
  EXPECT_EQ(second.key(), 2u);
  EXPECT_EQ(map.size(), 2u);
}

TEST(HopscotchMap, SmallTablesDoubleWhenFullAndDisplaceWhenLarge) {
  // 8 buckets: every bucket is within reach of every home; the ninth key
  // doubles the table.
  hopscotch_map<std::uint64_t> small(nullptr, 8);
  for (std::uint64_t k = 0; k < 8; ++k) small.insert({k, k}, 0);
  EXPECT_EQ(small.bucket_count(), 8u);
  small.insert({8, 8}, 0);
  EXPECT_EQ(small.bucket_count(), 16u);
  // 1024 buckets, buckets 0..39 held by their own homes, then a key of home
  // 0 whose nearest empty bucket (40) lies 32 or more away: bucket 9's entry
  // moves to 40 and the new key takes bucket 9, without growth.
  hopscotch_map<std::uint64_t> large(nullptr, 1024);
  for (std::uint64_t k = 0; k < 40; ++k) large.insert({100 + k, k}, k);
  auto [it, added] = large.insert({7, 7}, 0);
  EXPECT_TRUE(added);
  EXPECT_EQ(large.bucket_count(), 1024u);
  EXPECT_EQ(it.index(), 9u);
  EXPECT_EQ(large.find(109, 9).index(), 40u);
  EXPECT_EQ(large.find(7, 0).value(), 7u);
  for (std::uint64_t k = 0; k < 40; ++k) EXPECT_EQ(large.find(100 + k, k).value(), k);
  // 256 occupied buckets in a row from a home double the table.
  hopscotch_map<std::uint64_t> run(nullptr, 1024);
  // (odd keys move to the upper half once the table has 2048 buckets)
  for (std::uint64_t k = 0; k < 256; ++k) run.insert({k, k}, k + (k % 2) * 1024);
  run.insert({1000, 0}, 0);
  EXPECT_EQ(run.bucket_count(), 2048u);
  EXPECT_EQ(run.size(), 257u);
  for (std::uint64_t k = 0; k < 256; ++k) EXPECT_EQ(run.find(k, k + (k % 2) * 1024).value(), k);
}

TEST(HopscotchMap, ThirtyThirdKeyOfOneHashIsRefused) {
  hopscotch_map<std::uint64_t> map(nullptr, 512);
  for (std::uint64_t k = 0; k < 32; ++k) map.insert({k, k}, 99);
  try {
    map.insert({32, 0}, 99);
    FAIL() << "no error";
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), 0x9020FFFFu);
  }
  EXPECT_EQ(map.size(), 32u);
  for (std::uint64_t k = 0; k < 32; ++k) EXPECT_EQ(map.find(k, 99).value(), k);
}

TEST(HopscotchMap, EmptyMassiveKeyMatchesOnlyEmptyKey) {
  hopscotch_map<keys::MassiveKey> map(nullptr, 8);
  const keys::MassiveKey empty;
  const keys::MassiveKey one(1, 0);
  map.insert({empty, 1}, 5);
  EXPECT_TRUE(map.find(one, 5) == map.end());
  EXPECT_EQ(map.find(keys::MassiveKey(), 5).value(), 1u);
}

TEST(ArrayMap, AgreesWithUnorderedMapAndIteratesAscending) {
  std::mt19937_64 random(7);
  for (std::uint64_t reserve : {0u, 16u, 5000u}) {
    array_map<> map(nullptr, reserve);
    std::unordered_map<std::uint64_t, std::uint64_t> reference;
    for (int op = 0; op < 20000; ++op) {
      const std::uint64_t k = random() % (op < 10000 ? 300 : 4000);
      if (random() % 3 == 0) {
        auto it = map.find(k);
        auto ref = reference.find(k);
        ASSERT_EQ(it == map.end(), ref == reference.end());
        if (ref != reference.end()) {
          ASSERT_EQ(it.value(), ref->second);
        }
      } else {
        const std::uint64_t value = random();
        auto [it, added] = map.insert({k, value});
        auto [ref, ref_added] = reference.insert({k, value});
        ASSERT_EQ(added, ref_added);
        ASSERT_EQ(it.value(), ref->second);
      }
    }
    ASSERT_EQ(map.size(), reference.size());
    std::uint64_t previous = 0, visited = 0;
    for (auto it = map.begin(); !(it == map.end()); ++it, ++visited) {
      if (visited != 0) {
        EXPECT_LT(previous, it.key());
      }
      previous = it.key();
      EXPECT_EQ(reference.at(it.key()), it.value());
    }
    EXPECT_EQ(visited, reference.size());
  }
}

TEST(ArrayMap, EdgeCases) {
  array_map<> map(nullptr, 0);
  EXPECT_TRUE(map.begin() == map.end());
  map.insert({0, 9});
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.extent(), 1u);
  EXPECT_EQ(map.presence().count(map.presence().data(), 1, 1), 1u);
  array_map<> order(nullptr, 0);
  for (std::uint64_t k : {5, 3, 64}) order.insert({k, k});
  std::vector<std::uint64_t> keys;
  for (auto it = order.begin(); !(it == order.end()); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{3, 5, 64}));
  EXPECT_EQ(order.extent(), 65u);
  EXPECT_TRUE(order.find(40) == order.end());
  EXPECT_TRUE(order.find(65) == order.end());
  auto [it, added] = order.insert({5, 100});
  EXPECT_FALSE(added);
  EXPECT_EQ(it.value(), 5u);
}

}  // namespace
