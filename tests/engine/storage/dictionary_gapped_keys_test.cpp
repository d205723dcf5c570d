#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/memory_stream.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::MemoryStream;
using qor::zo::engine::DictionaryIterator;
namespace serialization = qor::zo::serialization;

constexpr int kSaved = 600;  // values 0..599 under keys 0..599 before the gapped save

bool Kept(int i) { return i % 7 == 3 || i == kSaved - 1; }

// A dictionary holding Make<T>(i) under key i for the kept i only, through
// the persistent form, or through the persistent and then the plain form.
template <class T>
Dictionary GappedLoad(bool plain) {
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  Dictionary full(code, {});
  for (int i = 0; i < kSaved; ++i) EXPECT_EQ(full.Set(Make<T>(i)), static_cast<std::uint64_t>(i));
  BaseDynamicBitmap in_use(kSaved);
  for (int i = 0; i < kSaved; ++i) {
    if (Kept(i)) in_use.set(static_cast<std::uint64_t>(i));
  }
  auto persistent = std::make_shared<MemoryStream>();
  full.PersistentSave(persistent, in_use, kSaved - 1);
  Dictionary loaded(Dictionary::Base::PersistentLoad{}(code, persistent.get()));
  if (!plain) return loaded;
  MemoryStream s;
  serialization::Save(loaded, &s);
  s.seek(0);
  return serialization::Load<Dictionary>(&s);
}

// Every key of model holds its value, found under that key; the walk is in
// strictly ascending value order over exactly the model's entries.
template <class T>
void ExpectMatches(const Dictionary& d, const std::map<std::uint64_t, T>& model, const char* what) {
  ASSERT_EQ(d.Size(), model.size()) << what;
  for (const auto& [key, value] : model) {
    ASSERT_EQ(d.Find(value), key) << what;
    ASSERT_TRUE(SameValue(*d.ValueAt<T>(key), value)) << what << " key " << key;
  }
  const auto walk = Entries<T>(d);
  qor::zo::engine::LessThan less;
  for (std::size_t i = 1; i < walk.size(); ++i) ASSERT_TRUE(less(&walk[i - 1].first, &walk[i].first)) << what;
}

enum class Way { kSet, kInsert, kBulkLoad };

// Adds the values Make<T>(i) for i in batch (new ones, repeats and old ones)
// by one way; returns the key each got.
template <class T>
std::vector<std::uint64_t> Add(Dictionary& d, const std::vector<int>& batch, Way way) {
  std::vector<std::uint64_t> keys;
  if (way == Way::kSet) {
    for (int i : batch) keys.push_back(d.Set(Make<T>(i)));
  } else if (way == Way::kInsert) {
    DictionaryIterator hint = d.End();
    for (int i : batch) {
      hint = d.Insert(std::move(hint), Make<T>(i));
      keys.push_back(*hint.GetKey());
    }
  } else {
    std::vector<T> rows;
    for (int i : batch) rows.push_back(Make<T>(i));
    std::vector<std::uint64_t> slots;
    for (const T& v : rows) slots.push_back(Slot(v));
    keys.assign(rows.size(), 0);
    d.BulkLoad<T>(rows.size(), slots.data(), nullptr, 3, keys.data());
  }
  return keys;
}

template <class T>
class DictionaryGappedKeysTest : public testing::Test {};
TYPED_TEST_SUITE(DictionaryGappedKeysTest, ValueTypes);

// After a load that left gaps, new values take fresh keys above every key in
// use, in the loaded dictionary, in a clone of it and in one moved away.
TYPED_TEST(DictionaryGappedKeysTest, NewValuesNeverMeetAKeyInUse) {
  using T = TypeParam;
  // New values below, between and above the loaded ones, one repeated, a
  // value saved out (2), a kept one (3) and the largest kept key's value.
  const std::vector<int> batch = {kSaved + 5, 2, kSaved + 1, 3, kSaved + 5, 1,   kSaved + 90,
                                  kSaved - 1, 0, kSaved + 2, 4, kSaved + 1, 599, kSaved + 40};
  for (const bool plain : {false, true}) {
    for (const Way way : {Way::kSet, Way::kInsert, Way::kBulkLoad}) {
      for (const char* holder : {"loaded", "clone", "moved"}) {
        const std::string what =
            std::string(plain ? "plain " : "persistent ") + holder + " way " + std::to_string(static_cast<int>(way));
        Dictionary loaded = GappedLoad<T>(plain);
        std::map<std::uint64_t, T> model;
        for (int i = 0; i < kSaved; ++i) {
          if (Kept(i)) model.emplace(static_cast<std::uint64_t>(i), Make<T>(i));
        }
        ExpectMatches(loaded, model, what.c_str());
        Dictionary d = holder == std::string("clone") ? loaded.Clone() : std::move(loaded);
        if (holder == std::string("moved")) {
          Dictionary again(std::move(d));
          d = std::move(again);
        }

        const std::vector<std::uint64_t> keys = Add<T>(d, batch, way);
        std::map<int, std::uint64_t> key_of;  // batch value -> key
        std::set<std::uint64_t> fresh;
        for (std::size_t j = 0; j < batch.size(); ++j) {
          const int i = batch[j];
          const auto [it, first] = key_of.emplace(i, keys[j]);
          ASSERT_EQ(it->second, keys[j]) << what << ": one value, two keys";
          if (i < kSaved && Kept(i)) {
            ASSERT_EQ(keys[j], static_cast<std::uint64_t>(i)) << what << ": an old value moved";
          } else if (first) {
            ASSERT_TRUE(fresh.insert(keys[j]).second) << what << ": two new values share key " << keys[j];
            ASSERT_GE(keys[j], static_cast<std::uint64_t>(kSaved)) << what << ": a new key below the largest";
            model.emplace(keys[j], Make<T>(i));
          }
        }
        ExpectMatches(d, model, what.c_str());
        // A clone made now goes on above the keys handed out so far.
        Dictionary copy = d.Clone();
        const std::uint64_t next = copy.Set(Make<T>(kSaved + 300));
        EXPECT_EQ(model.count(next), 0u) << what;
        EXPECT_GT(next, model.rbegin()->first) << what;
      }
    }
  }
}

// Clear forgets the loaded keys: new values start again at key 0.
TYPED_TEST(DictionaryGappedKeysTest, ClearStartsKeysAtZero) {
  using T = TypeParam;
  for (const bool plain : {false, true}) {
    Dictionary d = GappedLoad<T>(plain);
    d.Clear();
    std::map<std::uint64_t, T> model;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(d.Set(Make<T>(kSaved + i)), static_cast<std::uint64_t>(i));
      model.emplace(static_cast<std::uint64_t>(i), Make<T>(kSaved + i));
    }
    ExpectMatches(d, model, plain ? "plain" : "persistent");
  }
}

}  // namespace
}  // namespace tv_test
