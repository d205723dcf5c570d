/*
 * Checks a reader/writer spin lock that lets its exclusive holder lock again, the guards that
 * release it, and the per-table locks a Database hands out by id. The first three tests drive a
 * bare lock and read its word; the fixture tests go through the database and its catalogue.
 * Because a thread may lock again what it already holds exclusively, contention has to be tried
 * from a second thread, which OnOtherThread starts and joins. The table tests keep two outcomes
 * apart: an id without an entry, and an entry whose lock is held by someone else.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

#include "engine/storage/rw_spin_lock.h"
#include "tests/engine/storage/catalogue_test_util.h"

namespace tv_test {
namespace {

using qor::zo::engine::detail::RecursiveRWSpinLock;
using qor::zo::engine::detail::SharedLockGuard;
using qor::zo::engine::detail::TableLockGuard;

// Runs f on another thread and returns its result.
template <class F>
auto OnOtherThread(F f) {
  // Value-initialized first and then assigned by the thread, so f must return a
  // default-constructible, assignable type. The join makes the write visible before the return.
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

TEST(DatabaseLock, ExclusiveIsRecursiveAndExcludesOthers) {
  RecursiveRWSpinLock lock;
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());  // deepens
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLockShared(); }));
  lock.Unlock();
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));  // one level left
  lock.Unlock();
  EXPECT_EQ(lock.WordValue(), 0);
  EXPECT_TRUE(OnOtherThread([&] {
    const bool ok = lock.TryLock();
    if (ok) lock.Unlock();
    return ok;
  }));
}

TEST(DatabaseLock, SharedHoldersCountAndKeepWritersOut) {
  RecursiveRWSpinLock lock;
  EXPECT_TRUE(lock.TryLockShared());
  EXPECT_TRUE(OnOtherThread([&] { return lock.TryLockShared(); }));
  EXPECT_EQ(lock.WordValue(), 2);
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));
  // Shared holds are only counted, not tied to a thread: this thread also gives back the one taken
  // by the finished thread, taking the word from 2 to 0.
  lock.UnlockShared();
  lock.UnlockShared();
  EXPECT_TRUE(lock.TryLock());
  EXPECT_EQ(lock.WordValue(), RecursiveRWSpinLock::kExclusive);
  lock.Unlock();
}

TEST(DatabaseLock, GuardsReleaseOnceAndMove) {
  RecursiveRWSpinLock lock;
  {
    // The guard adopts a hold that was already taken; the result of TryLock tells it whether there
    // is anything to release.
    TableLockGuard a(&lock, lock.TryLock());
    TableLockGuard b(std::move(a));
    EXPECT_FALSE(a.OwnsLock());
    EXPECT_TRUE(b.OwnsLock());
    TableLockGuard c(&lock, lock.TryLock());
    c = std::move(b);  // c's own level goes first
    // The level that came from b is still held through c, so the word reaches 0 only at the end of
    // the scope.
    EXPECT_NE(lock.WordValue(), 0);
  }
  EXPECT_EQ(lock.WordValue(), 0);
  {
    SharedLockGuard s(&lock.Word(), lock.TryLockShared());
    SharedLockGuard t(std::move(s));
    EXPECT_EQ(lock.WordValue(), 1);
  }
  EXPECT_EQ(lock.WordValue(), 0);
}

class DatabaseTableLock : public ::testing::Test {
 protected:
  // cat_ refers into db_, so db_ must stay declared before it.
  qor::zo::engine::Database db_{"locks", "", 0};
  qor::zo::engine::detail::Database& cat_ = db_.Catalogue();
};

TEST_F(DatabaseTableLock, TryLockTwiceFromOneThread) {
  const std::uint32_t id = db_.RegisterRelation(Def("t"), Fake());
  {
    TableLockGuard first = db_.TryLock(id);
    {
      TableLockGuard second = db_.TryLock(id);
      EXPECT_TRUE(first.OwnsLock());
      EXPECT_TRUE(second.OwnsLock());
    }
    // The level of second is gone, but first still holds one.
    EXPECT_FALSE(OnOtherThread([&] { return db_.TryLock(id).OwnsLock(); }));
  }
  EXPECT_TRUE(OnOtherThread([&] { return db_.TryLock(id).OwnsLock(); }));
}

TEST_F(DatabaseTableLock, TryLockHeldElsewhereNeitherWaitsNorThrows) {
  // Handshake between the threads: 0 not tried yet, 1 held, -1 not obtained, 2 the holder may let
  // go.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    TableLockGuard g = db_.TryLock(7);
    stage = g.OwnsLock() ? 1 : -1;
    while (stage != 2) std::this_thread::yield();
  });
  while (stage == 0) std::this_thread::yield();
  ASSERT_EQ(stage, 1);
  TableLockGuard mine = db_.TryLock(7);  // main ids always name an entry
  EXPECT_FALSE(mine.OwnsLock());
  SharedLockGuard shared;
  // True says only that the id names an entry; whether the lock was obtained is read from the
  // guard.
  EXPECT_TRUE(cat_.TryLockShared(7, shared));
  EXPECT_FALSE(shared.OwnsLock());
  stage = 2;
  holder.join();
}

TEST_F(DatabaseTableLock, UnresolvableIdsAreRefused) {
  for (const std::uint32_t id : {kNone, 0x00058003u}) {
    // For the same unknown id the database throws, while the catalogue calls below return false.
    const CaughtError e = Catch([&] { db_.TryLock(id); });
    EXPECT_EQ(e.code, kBadStream);
    EXPECT_EQ(e.text, "temp relation[id:" + std::to_string(id) +
                          "] is not found.@qor::zo::engine::<unnamed>::detail::Database::TryLock");
    TableLockGuard out;
    EXPECT_FALSE(cat_.Lock(id, out));
    SharedLockGuard shared;
    EXPECT_FALSE(cat_.TryLockShared(id, shared));
  }
  EXPECT_EQ(cat_.TempDatabaseSlots(), 0u);  // nothing created
}

TEST_F(DatabaseTableLock, SharedTableHoldsFromSeveralThreads) {
  const std::uint32_t temp = db_.AddTempRelation(Def(""), Fake());
  SharedLockGuard mine;
  ASSERT_TRUE(cat_.TryLockShared(temp, mine));
  EXPECT_TRUE(mine.OwnsLock());
  EXPECT_TRUE(OnOtherThread([&] {
    SharedLockGuard g;
    return cat_.TryLockShared(temp, g) && g.OwnsLock();
  }));
  EXPECT_FALSE(OnOtherThread([&] { return db_.TryLock(temp).OwnsLock(); }));
  mine.Release();
  TableLockGuard exclusive;
  ASSERT_TRUE(cat_.Lock(temp, exclusive));
  EXPECT_TRUE(exclusive.OwnsLock());
  EXPECT_FALSE(OnOtherThread([&] {
    SharedLockGuard g;
    return cat_.TryLockShared(temp, g) && g.OwnsLock();
  }));
}

TEST_F(DatabaseTableLock, LockWaitsForTheHolder) {
  TableLockGuard held = db_.TryLock(3);
  ASSERT_TRUE(held.OwnsLock());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    TableLockGuard out;
    EXPECT_TRUE(cat_.Lock(3, out));
    got = out.OwnsLock();
  });
  // Gives the waiter time to reach Lock. If it starts late, got is still false, so a slow machine
  // cannot fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  // Must come before the join, since the waiter returns only once the lock is free.
  held.Release();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(DatabaseTableLock, TheLockBelongsToTheEntry) {
  const std::uint32_t id = db_.RegisterRelation(Def("t"), Fake(1));
  TableLockGuard held = db_.TryLock(id);
  db_.RemoveRelation(id);
  EXPECT_EQ(db_.SetRelation(id, Def("u"), Fake(2)), id);
  // Removing the relation and setting another under its id leaves the held lock in force.
  EXPECT_FALSE(OnOtherThread([&] { return db_.TryLock(id).OwnsLock(); }));
}

}  // namespace
}  // namespace tv_test
