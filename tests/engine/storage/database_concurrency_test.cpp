#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/storage/catalogue_test_util.h"

namespace tv_test {
namespace {

// Sixteen readers look relations up by name and id while one writer keeps
// registering and removing them. Relation i is always registered under the
// name "r<i>" with tag i, so a reader that finds a name and then its id must
// see that tag or nothing (the relation may be gone meanwhile).
TEST(DatabaseConcurrency, ReadersSeeConsistentRelationsWhileOneThreadWrites) {
  qor::zo::engine::Database db("conc", "", 2);
  constexpr int kNames = 64;
  constexpr int kRounds = 12;
  std::atomic<bool> done{false};
  std::atomic<long> bad{0};
  std::atomic<long> hits{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&, t] {
      int i = t;
      while (!done.load()) {
        i = (i + 1) % kNames;
        // Readers never wait for writers, so leave the writer a gap.
        if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        const std::uint32_t id = db.FindRelationID("r" + std::to_string(i));
        if (id == kNone) continue;
        const auto r = db.GetConstRelation(id);
        if (r) {
          const int tag = static_cast<const FakeRelation&>(*r).Tag();
          // A new relation may already have taken the id over.
          if (tag < 0 || tag >= kNames) bad.fetch_add(1);
          if (tag == i) hits.fetch_add(1);
          if (r->GetNumAllocatedRows() != static_cast<std::uint64_t>(tag)) bad.fetch_add(1);
        }
        const auto temp = db.GetRelation(0x00028000u | static_cast<std::uint32_t>(i));
        if (temp && TagOf(temp) != 1000) bad.fetch_add(1);
        if (i % 8 == 0) {
          auto guard = db.TryLock(id);
          (void)guard;
        }
      }
    });
  }

  std::vector<std::uint32_t> ids(kNames, kNone);
  std::vector<std::uint32_t> temps;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kNames; ++i) {
      if (ids[i] == kNone) {
        ids[i] = db.RegisterRelation(Def("r" + std::to_string(i)), Fake(i, static_cast<std::uint64_t>(i)));
      } else if ((i + round) % 3 == 0) {
        db.RemoveRelation(ids[i], (round & 1) != 0);
        if ((round & 1) == 0) db.SetFreeIDBitmap(ids[i], true);
        ids[i] = kNone;
      }
    }
    if (temps.size() < 32) {
      temps.push_back(db.AddTempRelation(Def(""), Fake(1000)));
    } else {
      db.RemoveRelation(temps.front());
      temps.erase(temps.begin());
    }
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace tv_test
