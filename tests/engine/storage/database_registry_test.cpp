/*
 * Checks the static registry that maps names to shared Database handles: creating, finding,
 * listing and dropping. Each listed name carries a position given in order of creation, and
 * several tests compare exact positions. The registry outlives a single test, so the fixture
 * empties it before and after each one, which also restarts the positions at 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/storage/catalogue_test_util.h"

namespace tv_test {
namespace {

using qor::zo::engine::Database;

class DatabaseRegistry : public ::testing::Test {
 protected:
  void SetUp() override { Database::DropAllDatabase(); }
  void TearDown() override { Database::DropAllDatabase(); }
};

TEST_F(DatabaseRegistry, CreateTwiceReturnsTheSameDatabase) {
  auto a = Database::CreateDatabaseIfNotExists("A", "x", 1);
  auto again = Database::CreateDatabaseIfNotExists("A", "y", 7);
  EXPECT_EQ(a, again);
  EXPECT_EQ(a->Catalogue().TempDatabaseIndex(), 1);  // the second call's arguments change nothing
  // Names are case-sensitive, so this is a second database at position 1.
  auto lower = Database::CreateDatabaseIfNotExists("a", "", 0);
  EXPECT_NE(lower, a);
  EXPECT_EQ(Database::FindDatabase("A"), a);
  EXPECT_EQ(Database::FindDatabase("a"), lower);
  EXPECT_EQ(a->GetName(), "A");
  const Database::DatabaseList list = Database::GetDatabaseList();
  EXPECT_EQ(list, (Database::DatabaseList{{"A", 0}, {"a", 1}}));
  // 0x1FF comes back as 0xFF, so the index ends up within one byte; cutting to the low byte and
  // capping at 255 would both give this result.
  EXPECT_EQ(Database::CreateDatabaseIfNotExists("x", "", 0x1FF)->Catalogue().TempDatabaseIndex(), 0xFF);
}

TEST_F(DatabaseRegistry, DropKeepsPositionsAndHandles) {
  EXPECT_TRUE(Database::GetDatabaseList().empty());
  auto first = Database::CreateDatabaseIfNotExists("A", "", 0);
  first->RegisterRelation(Def("t"), Fake(4));
  const Database::DatabaseList before = Database::GetDatabaseList();
  Database::DropDatabase("A");
  Database::DropDatabase("never");  // ignored
  EXPECT_EQ(Database::FindDatabase("A"), nullptr);
  EXPECT_EQ(before.count("A"), 1u);  // a snapshot
  EXPECT_EQ(TagOf(first->GetRelation(0)), 4);  // the handle still works
  auto second = Database::CreateDatabaseIfNotExists("A", "", 0);
  EXPECT_NE(second, first);
  // The dropped A had position 0, which is not reused: the new A gets 1.
  EXPECT_EQ(Database::GetDatabaseList().at("A"), 1);
  EXPECT_EQ(second->GetRelation(0), nullptr);
}

TEST_F(DatabaseRegistry, DropAllRestartsTheIndices) {
  // A weak pointer, so that the test itself does not keep the database alive past the drop.
  std::weak_ptr<Database> a = Database::CreateDatabaseIfNotExists("A", "", 0);
  Database::CreateDatabaseIfNotExists("B", "", 0);
  Database::DropAllDatabase();
  EXPECT_TRUE(a.expired());  // the registry held the last reference
  Database::CreateDatabaseIfNotExists("C", "", 0);
  EXPECT_EQ(Database::GetDatabaseList(), (Database::DatabaseList{{"C", 0}}));
  EXPECT_EQ(Database::FindDatabase("A"), nullptr);
}

TEST_F(DatabaseRegistry, NamesThatCouldLeaveADirectoryAreRefused) {
  // The last name is built with its length, since a plain literal would end at the zero byte and
  // become the acceptable "a".
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("../x"), std::string("/abs"), std::string("a\0b", 3)}) {
    const CaughtError e = Catch([&] { Database::CreateDatabaseIfNotExists(name, "", 0); });
    EXPECT_EQ(e.code, kBadStream) << name;
    EXPECT_EQ(e.text, "invalid database name.@qor::zo::engine::Database::CreateDatabaseIfNotExists");
    // The constructor refuses the same names without going through the registry.
    EXPECT_EQ(Catch([&] { Database d(name, ""); }).code, kBadStream);
  }
  EXPECT_TRUE(Database::GetDatabaseList().empty());
  // Dots are refused only when they make up the whole name as "." or ".."; three dots or a leading
  // pair pass.
  for (const char* fine : {"...", "a.b", "..a", "db_1"}) EXPECT_TRUE(Database::CreateDatabaseIfNotExists(fine, "", 0));
  EXPECT_EQ(Database::GetDatabaseList().size(), 4u);
}

}  // namespace
}  // namespace tv_test
