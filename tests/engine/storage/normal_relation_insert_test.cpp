// Row insertion: constraint errors, rollback, null handling, text appends.
#include <gtest/gtest.h>

#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {
namespace {

// The code shared by the row errors below. Only the message tells them apart.
constexpr std::uint32_t kInsertError = 0x9005FFFFu;

// One row that Insert must refuse and the message it gives. row is a function, so the values are
// built at the moment of the insert.
struct InsertCase {
  const char* name;
  std::function<qor::vector<Object>()> row;
  const char* message;
};

// Columns: 0 integer NOT NULL, 1 varchar UNIQUE, 2 integer.
TEST(NormalRelationInsert, ConstraintErrorsLeaveTheTableUnchanged) {
  // The third case breaks two rules at once, null in column 0 and an integer in the varchar
  // column, and the null is the one reported.
  const InsertCase cases[] = {
      {"too few", [] { return Row({Int(1), Text("b")}); }, "invalid number of columns."},
      {"too many", [] { return Row({Int(1), Text("b"), Int(2), Int(3)}); }, "invalid number of columns."},
      {"null into not null before a wrong type", [] { return Row({Null(), Int(5), Int(2)}); },
       "not null constraint has violated."},
      {"integer into varchar", [] { return Row({Int(1), Int(5), Int(2)}); }, "invalid data type."},
      {"text into integer", [] { return Row({Int(1), Text("b"), Text("2")}); }, "invalid data type."},
      {"duplicate in unique", [] { return Row({Int(1), Text("a"), Int(2)}); }, "unique constraint has violated."},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each entry gives type, NOT NULL and UNIQUE in that order. Every case gets a new table, so
    // one failure can't affect the next.
    auto table = MakeTable({{1, true}, {0, false, true}, {1}});
    table->Insert(Row({Int(0), Text("a"), Int(0)}));
    const std::string trail = ExpectEngineError([&] { table->Insert(c.row()); }, kInsertError, c.message);
    EXPECT_NE(trail.find("qor::zo::engine::NormalRelation::Insert"), std::string::npos) << trail;
    // Counted per column, since a row that was only partly appended would leave the columns with
    // different lengths.
    for (std::uint16_t j = 0; j < 3; ++j) EXPECT_EQ(table->GetColumn(j)->GetNumRows(), 1u);
    // The key of "a" alone may remain. In the case "text into integer" the value "b" is valid for
    // column 1, yet it must not stay in the dictionary when column 2 is refused.
    EXPECT_EQ(table->GetNumKeys(1), 1u);
  }
}

TEST(NormalRelationInsert, NullsAppendNullRowsAndSkipTheUniqueProbe) {
  auto table = MakeTable({{1}, {0, false, true}});
  table->Insert(Row({Int(3), Null()}));
  // A second null in the UNIQUE column is accepted, because nulls are never compared with each
  // other.
  table->Insert(Row({Null(), Null()}));
  ASSERT_EQ(table->GetNumAllocatedRows(), 2u);
  EXPECT_TRUE(table->IsNull(1, 0));
  EXPECT_TRUE(table->IsNull(1, 1));
  EXPECT_TRUE(table->IsNull(0, 1));
  EXPECT_FALSE(table->IsNull(0, 0));
  EXPECT_EQ(table->GetValue<std::int64_t>(0, 0), 3);
  EXPECT_TRUE(table->HasNullValue(1));
  // Two rows but no key: a null takes a row and leaves the dictionary alone.
  EXPECT_EQ(table->GetNumKeys(1), 0u);
}

TEST(NormalRelationInsert, EqualValuesShareANodeID) {
  auto table = MakeTable({{0}});
  table->Insert(Row({Text("same")}));
  table->Insert(Row({Text("same")}));
  EXPECT_EQ(table->GetNodeID(0, 0), table->GetNodeID(0, 1));
  // The same address shows that the text is stored once and both rows refer to it.
  EXPECT_EQ(&table->GetValue<String>(0, 0), &table->GetValue<String>(0, 1));
}

// A failure while appending cuts the columns already appended back, so that
// no column is longer than another.
TEST(NormalRelationInsert, FailedAppendRollsBackEarlierColumns) {
  auto table = MakeTable({{1}, {1}});
  table->Insert(Row({Int(1), Int(1)}));
  // A shared dictionary of the wrong value type makes the second column's
  // append fail after the first column has taken its value.
  auto foreign = std::make_shared<qor::zo::engine::Dictionary>(4, nullptr);
  table->ReferDictionary(1, foreign);
  EXPECT_THROW(table->Insert(Row({Int(2), Int(2)})), std::exception);
  // Column 0 had reached two rows before the failure and must be back at one.
  EXPECT_EQ(table->GetColumn(std::uint16_t{0})->GetNumRows(), 1u);
  EXPECT_EQ(table->GetColumn(std::uint16_t{1})->GetNumRows(), 1u);
}

TEST(NormalRelationInsert, AppendStringValueConvertsToTheColumnType) {
  auto table = MakeTable({{1}, {0}, {4}});
  // Each call adds to one column only, so the columns may differ in length between calls.
  table->AppendStringValue(0, String("12"));
  table->AppendStringValue(1, String("text"));
  // 2024 is a leap year, so this is a valid date.
  table->AppendStringValue(2, String("2024-02-29"));
  EXPECT_EQ(table->GetValue<std::int64_t>(0, 0), 12);
  EXPECT_EQ(table->GetValue<String>(1, 0), "text");
  EXPECT_EQ(table->GetValue<qor::zo::Date>(2, 0), qor::zo::Date(2024, 2, 29));
  ExpectEngineError([&] { table->AppendStringValue(0, String("abc")); }, 0x80004005u, "number format error.");
  // Text that can't be parsed adds no row: the column still holds only 12.
  EXPECT_EQ(table->GetColumn(std::uint16_t{0})->GetNumRows(), 1u);

  // Built from a table and a column list, the relation refers to the columns of that table. It
  // refuses updates, even though "5" is a valid integer.
  NormalRelation reference(*table, qor::vector<std::uint16_t>{0});
  ExpectEngineError([&] { reference.AppendStringValue(0, String("5")); }, 0x9020FFFFu, "cannot update this table.");
  EXPECT_EQ(table->GetColumn(std::uint16_t{0})->GetNumRows(), 1u);
}

TEST(NormalRelationInsert, NullAndBatchMutators) {
  auto table = MakeTable({{1}});
  table->Insert(Row({Int(4)}));
  table->AppendNull(0);
  EXPECT_TRUE(table->IsNull(0, 1));
  const std::uint64_t rows = table->GetNumAllocatedRows();
  const int mode = table->GetCompressMode(0);
  // A count of 0 returns the current row count and changes neither the rows nor the width,
  // although a large third argument comes with it.
  EXPECT_EQ(table->BatchAppendStart(0, 0, 1u << 20), rows);
  EXPECT_EQ(table->GetNumAllocatedRows(), rows);
  EXPECT_EQ(table->GetCompressMode(0), mode);
  // Opens room for two rows and returns the first of them, here row 2. Row 2 then gets node id 0,
  // the id of the value 4, and row 3 becomes null. BatchAppendEnd sets the final row count to 2 +
  // 2 = 4.
  const std::uint64_t first = table->BatchAppendStart(0, 2, 0);
  table->BatchAppend(0, first, 0);
  table->SetNull(0, first + 1);
  table->BatchAppendEnd(0, first + 2);
  EXPECT_EQ(table->GetNumAllocatedRows(), 4u);
  EXPECT_TRUE(table->IsNull(0, 3));
  EXPECT_EQ(table->GetValue<std::int64_t>(0, 2), 4);
  // An end below the current row count cuts the column back, here from 4 rows to 1.
  table->BatchAppendEnd(0, 1);
  EXPECT_EQ(table->GetNumAllocatedRows(), 1u);
}

}  // namespace
}  // namespace tv_test
