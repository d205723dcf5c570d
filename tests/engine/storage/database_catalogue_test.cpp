/*
 * Pins down how a Database registers, finds, replaces and removes relations, and the exact error
 * codes and texts of its refusals. Main relations have a name and an id from 0 to 32767; temporary
 * ones have no name, and their id also carries the number of a temporary database. Calls go
 * through the outer Database to its catalogue, and an error text gains one trail entry for each
 * layer that reports it, so the expected strings show where a check sits. Fake relations with a
 * tag stand in for tables, which lets a lookup prove which object it returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/engine/storage/catalogue_test_util.h"

namespace tv_test {
namespace {

using qor::zo::engine::IsTempRelationID;

// Gives each test a new, empty database, so allocation starts at id 0. The third constructor
// argument, 3, is the temporary database that AddTempRelation uses, which is why its first id is
// 0x00038000.
class DatabaseCatalogue : public ::testing::Test {
 protected:
  qor::zo::engine::Database db_{"cat", "aux", 3};
  // Refers into db_ and must therefore stay declared after it.
  qor::zo::engine::detail::Database& cat_ = db_.Catalogue();
};

// Bit 15 marks a temporary id. kNone has that bit set as well but counts as not temporary, so it
// needs a case of its own.
TEST(DatabaseRelationId, TemporaryBit) {
  const struct {
    std::uint32_t id;
    bool temp;
  } cases[] = {{kNone, false}, {0, false}, {0x7FFF, false}, {0x8000, true}, {0x00038001, true}, {0x00010005, false}};
  for (const auto& c : cases) EXPECT_EQ(IsTempRelationID(c.id), c.temp) << std::hex << c.id;
}

TEST_F(DatabaseCatalogue, RegisterHandsOutIdsNextFit) {
  EXPECT_EQ(db_.RegisterRelation(Def("a"), Fake()), 0u);
  EXPECT_EQ(db_.RegisterRelation(Def("b"), Fake()), 1u);
  EXPECT_EQ(db_.RegisterRelation(Def("c"), Fake()), 2u);
  // The freed id 1 is passed over while higher ids remain: the search goes on from the last id
  // handed out, here 2.
  db_.RemoveRelation(1);
  EXPECT_EQ(db_.RegisterRelation(Def("d"), Fake()), 3u);  // not 1
  EXPECT_EQ(db_.FindRelationID("b"), kNone);
  EXPECT_EQ(db_.FindRelationID("d"), 3u);
}

TEST_F(DatabaseCatalogue, AllocationWrapsToTheLowestFreeId) {
  // Storing under a chosen id does not move the point where allocation continues, so the next
  // registration still gets 0 and not 32767.
  ASSERT_EQ(db_.SetRelation(32766, Def("high"), Fake()), 32766u);
  EXPECT_EQ(db_.RegisterRelation(Def("a"), Fake()), 0u);
  db_.SetRelation(32767, Def("top"), Fake());
  // Last handed out is 0; the next free above it is 1.
  EXPECT_EQ(db_.RegisterRelation(Def("b"), Fake()), 1u);
  // Fills 2 to 32765. Once 32767 is removed it is the only free id, and the search from 1 has to
  // run to the very top to find it.
  for (std::uint32_t id = 2; id < 32766; ++id) db_.SetRelation(id, Def("x" + std::to_string(id)), Fake());
  db_.RemoveRelation(32767);
  EXPECT_EQ(db_.RegisterRelation(Def("c"), Fake()), 32767u);
  db_.RemoveRelation(5);
  EXPECT_EQ(db_.RegisterRelation(Def("d"), Fake()), 5u);  // wrapped after 32,767
}

// The id handed out last is left out of the next search. With all other ids taken, registration
// fails even though 9 has just been freed.
TEST_F(DatabaseCatalogue, TheLastIdIsNeverACandidate) {
  for (std::uint32_t id = 0; id < 32768; ++id)
    if (id != 9) db_.SetRelation(id, Def("x" + std::to_string(id)), Fake());
  EXPECT_EQ(db_.RegisterRelation(Def("nine"), Fake()), 9u);
  db_.RemoveRelation(9);
  const CaughtError e = Catch([&] { db_.RegisterRelation(Def("again"), Fake()); });
  EXPECT_EQ(e.code, kNoFreeSpace);
  EXPECT_EQ(e.text,
            "no free space for creating relation.@qor::zo::engine::<unnamed>::detail::Database::RegisterRelation"
            "@qor::zo::engine::Database::RegisterRelation");
  // The failed registration must not leave its name behind.
  EXPECT_EQ(db_.FindRelationID("again"), kNone);
}

TEST_F(DatabaseCatalogue, ReservedIdsStayOutOfAllocation) {
  EXPECT_EQ(db_.RegisterRelation(Def("a"), Fake()), 0u);
  EXPECT_EQ(db_.RegisterRelation(Def("b"), Fake()), 1u);
  // Passing false drops the relation and its name but keeps the id reserved. Filling 2 to 32767
  // then leaves nothing to hand out until SetFreeIDBitmap releases id 0.
  db_.RemoveRelation(0, false);
  EXPECT_EQ(db_.FindRelationID("a"), kNone);
  for (std::uint32_t id = 2; id < 32768; ++id) db_.SetRelation(id, Def("x" + std::to_string(id)), Fake());
  EXPECT_EQ(Catch([&] { db_.RegisterRelation(Def("c"), Fake()); }).code, kNoFreeSpace);
  // Ids outside the main range must not be folded onto a main one: if 0x8000 were cut to its low
  // 15 bits, it would free id 0 and the next registration would succeed.
  db_.SetFreeIDBitmap(0x8000, true);  // ignored
  db_.SetFreeIDBitmap(kNone, true);   // ignored
  EXPECT_EQ(Catch([&] { db_.RegisterRelation(Def("c"), Fake()); }).code, kNoFreeSpace);
  db_.SetFreeIDBitmap(0, true);
  EXPECT_EQ(db_.RegisterRelation(Def("c"), Fake()), 0u);
}

TEST_F(DatabaseCatalogue, LookupsByIdAndName) {
  const std::uint32_t id = db_.RegisterRelation(Def("Orders"), Fake(5));
  ASSERT_EQ(id, 0u);
  db_.SetRelation(5, Def("five"), Fake(55));
  const struct {
    std::uint32_t id;
    // For main ids a lookup uses the low 16 bits alone, so 0x00010005 finds relation 5 and
    // 0xFF000000 finds relation 0. A tag of -1 means that no relation was found.
    int tag;
  } cases[] = {{0, 5}, {5, 55}, {0x00010005, 55}, {0xFF000000, 5}, {6, -1}, {kNone, -1}, {0x8000, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(TagOf(db_.GetRelation(c.id)), c.tag) << std::hex << c.id;
    EXPECT_EQ(db_.GetConstRelation(c.id).get(), db_.GetRelation(c.id).get());
  }
  EXPECT_EQ(db_.FindRelationID("Orders"), 0u);
  // Names are compared with case.
  EXPECT_EQ(db_.FindRelationID("orders"), kNone);
  EXPECT_EQ(cat_.GetRelationID("five"), 5u);
  // An unknown name is an error here, whereas FindRelationID answers kNone.
  const CaughtError e = Catch([&] { cat_.GetRelationID("six"); });
  EXPECT_EQ(e.code, static_cast<int>(0x80002100u));
  EXPECT_EQ(e.text, "relation named [six] is not found@qor::zo::engine::<unnamed>::detail::Database::GetRelationID");
  for (const std::uint32_t flagged : {0u, 5u, 0x8000u, kNone}) EXPECT_FALSE(db_.IsRelationFlagged(flagged));
}

// A temporary id has the database number in bits 16 to 23, bit 15 set, and the local index below
// it: 0x00038001 is index 1 in database 3.
TEST_F(DatabaseCatalogue, TemporaryIds) {
  EXPECT_EQ(db_.AddTempRelation(Def(""), Fake(1)), 0x00038000u);
  EXPECT_EQ(db_.AddTempRelation(Def(""), Fake(2)), 0x00038001u);
  EXPECT_EQ(TagOf(db_.GetRelation(0x00038001)), 2);
  EXPECT_EQ(TagOf(db_.GetRelation(0xFF038001)), 2);  // bits 24-31 ignored
  EXPECT_EQ(db_.GetRelation(0x00048000), nullptr);   // temporary database 4 missing
  // Slots are counted up to the highest database number in use, so database 3 alone gives 4.
  EXPECT_EQ(cat_.TempDatabaseSlots(), 4u);
  EXPECT_EQ(db_.FindRelationID(""), kNone);  // temporary relations have no names

  // kNone is handed back and nothing is stored. Read as an id it would name database 255, yet the
  // count below reaches just 6, for database 5.
  EXPECT_EQ(db_.SetTempRelation(kNone, Def(""), Fake(3)), kNone);
  EXPECT_EQ(db_.SetTempRelation(0x00058007, Def(""), Fake(4)), 0x00058007u);
  EXPECT_EQ(TagOf(db_.GetRelation(0x00058007)), 4);
  EXPECT_EQ(cat_.TempDatabaseSlots(), 6u);

  // 0xC8 is 200, so the slots grow to 201. Those in between stay empty, and a lookup in database
  // 199 finds nothing.
  EXPECT_EQ(db_.SetTempRelation(0x00C88000, Def(""), Fake(5)), 0x00C88000u);
  EXPECT_EQ(cat_.TempDatabaseSlots(), 201u);
  EXPECT_EQ(db_.GetRelation(0x00C78000), nullptr);

  db_.RemoveRelation(0x00038000, false);  // temporary ids are always freed
  // Next fit holds here too: index 2 follows although 0 is free again. Storing at 0 explicitly
  // then succeeds.
  EXPECT_EQ(db_.AddTempRelation(Def(""), Fake(6)), 0x00038002u);
  EXPECT_EQ(db_.SetTempRelation(0x00038000, Def(""), Fake(7)), 0x00038000u);
}

TEST_F(DatabaseCatalogue, SetTempRelationRefusesMainIds) {
  const CaughtError e = Catch([&] { db_.SetTempRelation(0x00050007, Def(""), Fake()); });
  EXPECT_EQ(e.code, kBadStream);
  EXPECT_EQ(e.text,
            "invalid local index.@qor::zo::engine::<unnamed>::detail::Database::SetTempRelation"
            "@qor::zo::engine::Database::SetTempRelation");
  // The id is refused before a slot for database 5 is made, and nothing lands at main id 7.
  EXPECT_EQ(cat_.TempDatabaseSlots(), 0u);
  EXPECT_EQ(db_.GetRelation(7), nullptr);
}

// Storing is stricter than looking up: 0x00010002 is refused because of its upper bits, which
// GetRelation would ignore. A name that belongs to another id is refused as well.
TEST_F(DatabaseCatalogue, SetRelationRefusalsChangeNothing) {
  db_.SetRelation(4, Def("t"), Fake(1));
  const struct {
    std::uint32_t id;
    const char* name;
    std::string text;
  } cases[] = {
      {9, "t", "relation named [t] is already exists."},
      {0x8000, "u", "invalid local index."},
      {0x00010002, "u", "invalid local index."},
      {kNone, "u", "invalid local index."},
  };
  for (const auto& c : cases) {
    const CaughtError e = Catch([&] { db_.SetRelation(c.id, Def(c.name), Fake(2)); });
    EXPECT_EQ(e.code, kBadStream);
    EXPECT_EQ(e.text, c.text + "@qor::zo::engine::<unnamed>::detail::Database::SetRelation"
                               "@qor::zo::engine::Database::SetRelation");
  }
  EXPECT_EQ(db_.FindRelationID("u"), kNone);
  EXPECT_EQ(db_.FindRelationID("t"), 4u);
  EXPECT_EQ(db_.GetRelation(9), nullptr);
  EXPECT_EQ(db_.RegisterRelation(Def("v"), Fake()), 0u);  // id 9 still free, nothing advanced
}

// The catalogue must drop the old name together with the old relation; otherwise "old" would still
// lead to id 4 and could not be used again for id 5.
TEST_F(DatabaseCatalogue, StoringOverAnOccupantDropsItsName) {
  std::atomic<int> destroyed{0};
  db_.SetRelation(4, Def("old"), std::make_shared<FakeRelation>(0, 1, &destroyed));
  db_.SetRelation(4, Def("new"), Fake(2));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(db_.FindRelationID("old"), kNone);
  EXPECT_EQ(db_.FindRelationID("new"), 4u);
  EXPECT_EQ(NameOf(db_.GetDefinition(4)), "new");
  db_.SetRelation(5, Def("old"), Fake(3));  // the old name is free again
  EXPECT_EQ(db_.FindRelationID("old"), 5u);
}

TEST_F(DatabaseCatalogue, RemoveFailures) {
  // With database 3 present, the last two cases differ. 0x00048000 names a missing database and
  // fails in Database itself; 0x00038004 names an empty place in an existing one, so the
  // TempDatabase entry comes first in the trail. The message prints the whole id in decimal.
  db_.AddTempRelation(Def(""), Fake());  // creates temporary database 3
  const struct {
    std::uint32_t id;
    std::string text;
  } cases[] = {
      {12, "relation[12] is not found.@qor::zo::engine::<unnamed>::detail::Database::RemoveRelation"},
      {kNone, "relation[4294967295] is not found.@qor::zo::engine::<unnamed>::detail::Database::RemoveRelation"},
      {0x00048000, "relation[294912] is not found.@qor::zo::engine::<unnamed>::detail::Database::RemoveRelation"},
      {0x00038004,
       "relation[229380] is not found.@qor::zo::engine::<unnamed>::detail::TempDatabase::RemoveRelation"
       "@qor::zo::engine::<unnamed>::detail::Database::RemoveRelation"},
  };
  for (const auto& c : cases) {
    const CaughtError e = Catch([&] { db_.RemoveRelation(c.id); });
    EXPECT_EQ(e.code, kBadStream);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST_F(DatabaseCatalogue, RemovedRelationLivesOnWithItsHolder) {
  std::atomic<int> destroyed{0};
  const std::uint32_t id = db_.RegisterRelation(Def("t"), std::make_shared<FakeRelation>(3, 7, &destroyed));
  // This second reference keeps the relation alive after its removal. The catalogue gives up its
  // share at once, so the destructor runs at held.reset().
  std::shared_ptr<qor::zo::engine::Relation> held = db_.GetRelation(id);
  db_.RemoveRelation(id);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(TagOf(held), 7);
  EXPECT_EQ(db_.GetRelation(id), nullptr);
  EXPECT_EQ(db_.FindRelationID("t"), kNone);
  held.reset();
  EXPECT_EQ(destroyed, 1);
  const std::uint32_t other = db_.RegisterRelation(Def("u"), std::make_shared<FakeRelation>(3, 8, &destroyed));
  db_.RemoveRelation(other);
  EXPECT_EQ(destroyed, 2);  // the catalogue held the last reference
}

TEST_F(DatabaseCatalogue, DefinitionsAreCopies) {
  db_.SetRelation(2, Def("t"), Fake());
  db_.SetTempRelation(0x00038004, Def("tmp"), Fake());
  Definition copy = db_.GetDefinition(2);
  // Renaming the returned definition must not reach the catalogue, where the name also serves for
  // lookups.
  copy.SetName(Definition::String("changed"));
  EXPECT_EQ(NameOf(db_.GetDefinition(2)), "t");
  EXPECT_EQ(NameOf(db_.GetDefinition(0x00038004)), "tmp");
  const struct {
    std::uint32_t id;
    std::string text;
  } cases[] = {
      {3, "relation[3] is not found.@qor::zo::engine::<unnamed>::detail::Database::GetDefinition"},
      {kNone, "relation[4294967295] is not found.@qor::zo::engine::<unnamed>::detail::Database::GetDefinition"},
      {0x00098000, "relation[622592] is not found.@qor::zo::engine::<unnamed>::detail::Database::GetDefinition"},
      {0x00038005,
       "relation[229381] is not found.@qor::zo::engine::<unnamed>::detail::TempDatabase::GetDefinition"
       "@qor::zo::engine::<unnamed>::detail::Database::GetDefinition"},
  };
  for (const auto& c : cases) {
    const CaughtError e = Catch([&] { db_.GetDefinition(c.id); });
    EXPECT_EQ(e.code, kBadStream);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST_F(DatabaseCatalogue, UnloadReplacesTheRowsAndKeepsTheRegistration) {
  std::vector<std::string> built;
  // The factory is set by a free function and outlives this fixture's database. The lambda refers
  // to the local vector built, so the previous factory has to be put back before the test returns.
  // The checks in between are EXPECT and not ASSERT, since an early return would skip that step.
  auto previous = qor::zo::engine::detail::SetTableFactory(
      [&](const Definition& d, std::shared_ptr<void> heap) -> std::shared_ptr<qor::zo::engine::Relation> {
        EXPECT_TRUE(heap);
        built.push_back(NameOf(d));
        return std::make_shared<FakeRelation>(0, 99);
      });
  const std::uint32_t id = db_.RegisterRelation(Def("t"), Fake(1, 40));
  std::shared_ptr<qor::zo::engine::Relation> old = db_.GetRelation(id);
  // Unloading builds a new relation from the stored definition and puts it under the same id and
  // name. A holder of the old one still sees its 40 rows.
  cat_.UnloadRelation(id);
  EXPECT_EQ(built, std::vector<std::string>{"t"});
  EXPECT_EQ(db_.FindRelationID("t"), id);
  EXPECT_EQ(TagOf(db_.GetRelation(id)), 99);
  EXPECT_EQ(old->GetNumAllocatedRows(), 40u);
  EXPECT_EQ(NameOf(db_.GetDefinition(id)), "t");
  // 32768 is the first value past the main range, and 7 is within it but unoccupied; both give the
  // same error.
  for (const std::uint32_t bad : {32768u, kNone, 7u}) {
    const CaughtError e = Catch([&] { cat_.UnloadRelation(bad); });
    EXPECT_EQ(e.code, kBadStream);
    EXPECT_EQ(e.text, "relation[" + std::to_string(bad) +
                          "] is not found.@qor::zo::engine::<unnamed>::detail::Database::UnloadRelation");
  }
  qor::zo::engine::detail::SetTableFactory(std::move(previous));
}

// Relies on the default factory being in place, and so on the restore at the end of the test
// above.
TEST_F(DatabaseCatalogue, UnloadByDefaultMakesAnEmptyStoredTable) {
  const std::uint32_t id = db_.RegisterRelation(Def("t"), Fake(1, 40));
  cat_.UnloadRelation(id);
  const std::shared_ptr<qor::zo::engine::Relation> fresh = db_.GetRelation(id);
  // Stops the test on a null pointer, which the next lines would dereference.
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetKind(), qor::zo::engine::Relation::kNormal);
  EXPECT_EQ(fresh->GetNumAllocatedRows(), 0u);
  EXPECT_EQ(db_.FindRelationID("t"), id);
}

}  // namespace
}  // namespace tv_test
