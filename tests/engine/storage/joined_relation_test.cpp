// The joined relation and its block reads, over stored tables joined by a
// plain list join map: the row space of iterations and delta rows, null
// cells, column properties, projections, selections and references (which
// outlive their source), nested joins and the block reads of fact and
// dimension columns.
#include "engine/storage/joined_relation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/any_column.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/fake_relation.h"
#include "tests/doubles/small_join.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::JoinedRelation;
using engine::Relation;
using tv_test::Int;
using tv_test::MakeTable;
using tv_test::Null;
using tv_test::Row;
using tv_test::Text;
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// Join types.
constexpr std::uint8_t kInner = 0, kLeft = 1, kRight = 2, kFull = 3;

std::shared_ptr<engine::NormalRelation> Fact() {
  std::shared_ptr<engine::NormalRelation> fact = MakeTable({{1, true}, {0, false, true}});
  const std::int64_t keys[] = {1, 2, 3, 1, 9};
  for (int r = 0; r < 5; ++r) fact->Insert(Row({Int(keys[r]), Text(("f" + std::to_string(r)).c_str())}));
  return fact;
}

// Key 1 twice, key 2 once, keys 7, 8 and 5 that no fact row holds.
std::shared_ptr<engine::NormalRelation> Dimension() {
  std::shared_ptr<engine::NormalRelation> dimension = MakeTable({{1}, {0}});
  const std::int64_t keys[] = {1, 1, 2, 7, 8, 5};
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  for (int r = 0; r < 6; ++r) dimension->Insert(Row({Int(keys[r]), Text(names[r])}));
  return dimension;
}

std::string Text(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  if (engine::IsNull(relation, column, row)) return "null";
  const auto& value = engine::GetValue<engine::String>(relation, column, row);
  return std::string(value.data(), value.size());
}

TEST(JoinedRelation, RowSpaceOfIterationsAndDeltaRows) {
  const auto joined = tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kRight);
  // 2 iterations of 5 fact rows, 3 delta rows.
  EXPECT_EQ(joined->GetNumAllocatedRows(), 13u);
  EXPECT_EQ(joined->GetNumRows(), 10u);
  EXPECT_EQ(joined->GetNumColumns(), 4);
  std::shared_ptr<const Relation> side;
  std::uint16_t side_column = 0;
  std::uint64_t side_row = 0;
  // Row 7: fact row 2 at iteration 1.
  joined->Translate(1, 7, &side, &side_column, &side_row);
  EXPECT_EQ(side.get(), joined->GetRelations()[0].get());
  EXPECT_EQ(side_column, 1);
  EXPECT_EQ(side_row, 2u);
  // Row 5 (fact row 0, key 1, iteration 1) shows the second dimension row
  // of key 1; row 2 (key 3) has no dimension row.
  EXPECT_EQ(Text(*joined, 3, 5), "b");
  EXPECT_EQ(Text(*joined, 3, 0), "a");
  EXPECT_EQ(Text(*joined, 3, 2), "null");
  joined->Translate(2, 2, nullptr, nullptr, &side_row);
  EXPECT_EQ(side_row, kNone);
  EXPECT_EQ(engine::GetNodeID(*joined, 3, 2), 0u);
  for (std::uint64_t r = 10; r < 13; ++r) {
    EXPECT_TRUE(engine::IsNull(*joined, 0, r));
    EXPECT_TRUE(engine::IsNull(*joined, 1, r));
    EXPECT_EQ(engine::GetNodeID(*joined, 1, r), 0u);
    // A cell without a side row gives a default value, reading no storage.
    EXPECT_EQ(engine::GetValue<std::int64_t>(*joined, 0, r), 0);
    EXPECT_TRUE(engine::GetValue<engine::String>(*joined, 1, r).empty());
  }
  EXPECT_EQ(Text(*joined, 3, 10), "d");
  EXPECT_EQ(Text(*joined, 3, 12), "f");
  // Translating a column alone gives the side and its column.
  joined->Translate(2, kNone, &side, &side_column, &side_row);
  EXPECT_EQ(side.get(), joined->GetRelations()[1].get());
  EXPECT_EQ(side_column, 0);
  EXPECT_EQ(side_row, kNone);
}

TEST(JoinedRelation, ColumnPropertiesComeFromTheSides) {
  const auto right = tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kRight);
  const auto inner = tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kInner);
  for (const auto& joined : {right, inner}) {
    for (std::uint16_t c = 0; c < 4; ++c) {
      EXPECT_FALSE(joined->HasNotNull(c));
      EXPECT_FALSE(joined->HasUnique(c));
    }
    EXPECT_EQ(joined->GetDataType(1), 0);
    EXPECT_EQ(joined->GetNumKeys(3), 6u);
    EXPECT_EQ(joined->GetDictionary(3).get(), engine::GetDictionary(*joined->GetRelations()[1], 1).get());
  }
  // A fact column may read null through delta rows only.
  EXPECT_TRUE(right->HasNullValue(0));
  EXPECT_FALSE(inner->HasNullValue(0));
  // A dimension column: the join map's flag (a Right join on a key without
  // nulls, over a dimension without nulls: none).
  EXPECT_FALSE(inner->HasNullValue(3));
  EXPECT_TRUE(tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kLeft)->HasNullValue(3));
}

TEST(JoinedRelation, ProjectionSelectionAndReferenceOutliveTheirSource) {
  std::shared_ptr<const Relation> projected;
  std::shared_ptr<const Relation> selected;
  std::shared_ptr<Relation> reference;
  std::vector<std::string> expected;
  {
    const auto joined = tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kRight);
    for (std::uint64_t r = 0; r < 13; ++r) expected.push_back(Text(*joined, 3, r) + "/" + Text(*joined, 1, r));
    projected = std::make_shared<JoinedRelation>(*joined, qor::vector<std::uint16_t>{3, 1, 3});
    auto bits = std::make_unique<qor::zo::BaseDynamicBitmap>(4, true);
    selected = std::make_shared<JoinedRelation>(*joined, std::move(bits));
    reference = joined->MakeReference();
  }
  // The source is gone; its columns still read through the shared sides.
  EXPECT_EQ(projected->GetNumColumns(), 3);
  EXPECT_EQ(projected->GetNumAllocatedRows(), 13u);
  EXPECT_EQ(selected->GetNumAllocatedRows(), 13u);
  EXPECT_EQ(selected->GetResultBitmap()->size(), 4u);
  EXPECT_EQ(reference->GetNumColumns(), 4);
  for (std::uint64_t r = 0; r < 13; ++r) {
    EXPECT_EQ(Text(*projected, 0, r) + "/" + Text(*projected, 1, r), expected[r]) << r;
    EXPECT_EQ(Text(*projected, 2, r), Text(*projected, 0, r));
    EXPECT_EQ(Text(*reference, 3, r) + "/" + Text(*reference, 1, r), expected[r]) << r;
    EXPECT_EQ(Text(*selected, 3, r) + "/" + Text(*selected, 1, r), expected[r]) << r;
  }
}

TEST(JoinedRelation, AJoinOfAJoinTranslatesLevelByLevel) {
  const auto inner = tv_test::SmallJoin(Fact(), 0, Dimension(), 0, kInner);
  // The joined relation as the fact of another join on its dimension key.
  std::shared_ptr<engine::NormalRelation> labels = MakeTable({{1}, {0}});
  labels->Insert(Row({Int(1), Text("one")}));
  labels->Insert(Row({Int(2), Text("two")}));
  const auto outer = tv_test::SmallJoin(inner, 2, labels, 0, kLeft);
  EXPECT_EQ(outer->GetNumColumns(), 6);
  for (std::uint64_t r = 0; r < outer->GetNumRows(); ++r) {
    if (!outer->GetResultBitmap()->test(r)) continue;
    const std::uint64_t inner_row = r % outer->GetNumFactRows();
    EXPECT_EQ(Text(*outer, 3, r), Text(*inner, 3, inner_row));
    const std::string key = engine::IsNull(*inner, 2, inner_row)
                                ? "null"
                                : std::to_string(engine::GetValue<std::int64_t>(*inner, 2, inner_row));
    EXPECT_EQ(Text(*outer, 5, r), key == "1" ? "one" : key == "2" ? "two" : "null") << r;
  }
}

TEST(JoinedRelation, TooManyColumnsAreRefused) {
  struct Wide : tv_test::FakeRelation {
    std::uint16_t GetNumColumns() const override { return 40000; }
  };
  JoinedRelation::Relations sides;
  sides.push_back(std::make_shared<Wide>());
  sides.push_back(std::make_shared<Wide>());
  tv_test::ExpectEngineError(
      [&] {
        JoinedRelation(std::move(sides), std::make_shared<qor::zo::BaseDynamicBitmap>(0), JoinedRelation::JoinMaps(),
                       JoinedRelation::DeltaRowIds(), 1, 0);
      },
      0x9020FFFFu, "a joined relation holds at most 65535 columns.");
}

// A relation whose kind names no class (the test relation reports 4) is
// refused by the readers that dispatch on the kind, and a joined relation
// over it is refused when its columns are resolved.
TEST(JoinedRelation, AKindWithoutAClassIsRefused) {
  const tv_test::FakeRelation fake(3);
  tv_test::ExpectEngineError([&] { engine::GetNodeID(fake, 0, 0); }, 0x9020FFFFu,
                             "invalid relation kind.@qor::zo::engine::GetNodeID");
  tv_test::ExpectEngineError([&] { engine::AnyColumn(fake, 0); }, 0x9020FFFFu, "invalid relation kind.");
}

// Node ids and null bits of rows by the column's block read.
std::vector<std::string> Block(const Relation& relation, std::uint16_t column, const std::vector<std::uint64_t>& rows,
                               engine::ScanType scan) {
  std::vector<std::uint8_t> ids(rows.size(), 0xEE);
  std::vector<std::uint64_t> nulls((rows.size() + 63) / 64, 0);
  const auto* c = static_cast<const JoinedRelation&>(relation).GetColumn(column);
  const auto read = c->BlockReadNodeID<std::uint8_t>(rows.size(), rows.data(), scan, ids.data(), nulls.data());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool null = ((read.second[i / 64] >> (i % 64)) & 1) != 0;
    out.push_back(null ? "null" : std::to_string(read.first[i]));
  }
  return out;
}

std::vector<std::string> Cells(const Relation& relation, std::uint16_t column, const std::vector<std::uint64_t>& rows) {
  std::vector<std::string> out;
  for (const std::uint64_t r : rows) {
    out.push_back(engine::IsNull(relation, column, r) ? "null"
                                                      : std::to_string(engine::GetNodeID(relation, column, r)));
  }
  return out;
}

TEST(JoinedRelation, BlockReadsMatchCellReads) {
  // 100 fact rows, keys 0..4; key 0 has two dimension rows (2 iterations),
  // keys 5 and 6 only in the dimension (2 delta rows).
  std::shared_ptr<engine::NormalRelation> fact = MakeTable({{1}, {1}});
  for (int r = 0; r < 100; ++r) fact->Insert(Row({Int(r % 5), r % 9 == 0 ? Null() : Int(r % 11)}));
  std::shared_ptr<engine::NormalRelation> dimension = MakeTable({{1}, {1}});
  const std::int64_t keys[] = {0, 1, 0, 2, 3, 4, 5, 6};
  for (int r = 0; r < 8; ++r) dimension->Insert(Row({Int(keys[r]), Int(50 + r)}));
  const auto two = tv_test::SmallJoin(fact, 0, dimension, 0, kFull);
  ASSERT_EQ(two->GetNumIterations(), 2u);
  ASSERT_EQ(two->GetNumAllocatedRows(), 202u);
  // Two iterations: rows 98 to 101 read fact rows 98, 99, 0 and 1.
  EXPECT_EQ(Block(*two, 0, {98, 99, 100, 101}, engine::kSequential), Cells(*fact, 0, {98, 99, 0, 1}));
  // The delta rows read null fact columns; an incoming -1 reads null.
  EXPECT_EQ(Block(*two, 1, {196, 199, 200, 201, kNone}, engine::kRandom),
            (std::vector<std::string>{Cells(*fact, 1, {96})[0], Cells(*fact, 1, {99})[0], "null", "null", "null"}));
  // Every visible row (an invisible row may read a dimension row through
  // a block read where Translate finds none).
  std::vector<std::uint64_t> all;
  for (std::uint64_t r = 0; r < 202; ++r) {
    if (two->GetResultBitmap()->test(r)) all.push_back(r);
  }
  ASSERT_GT(all.size(), 100u);
  const std::vector<std::uint64_t> first64(all.begin(), all.begin() + 64);
  const std::vector<std::uint64_t> first65(all.begin(), all.begin() + 65);
  for (std::uint16_t c = 0; c < 4; ++c) {
    EXPECT_EQ(Block(*two, c, all, engine::kRandom), Cells(*two, c, all)) << c;
    const auto read65 = Block(*two, c, first65, engine::kRandom);
    EXPECT_EQ(std::vector<std::string>(read65.begin(), read65.begin() + 64), Block(*two, c, first64, engine::kRandom));
  }
  // One iteration and no delta row in the run: the fact column answers
  // from its own storage.
  std::shared_ptr<engine::NormalRelation> unique = MakeTable({{1}, {1}});
  for (int r = 0; r < 5; ++r) unique->Insert(Row({Int(r), Int(50 + r)}));
  const auto one = tv_test::SmallJoin(fact, 0, unique, 0, kInner);
  ASSERT_EQ(one->GetNumIterations(), 1u);
  std::vector<std::uint8_t> ids(64);
  std::uint64_t null_word = 0;
  std::vector<std::uint64_t> run(64);
  for (std::uint64_t r = 0; r < 64; ++r) run[r] = r;
  const auto read =
      one->GetColumn(0)->BlockReadNodeID<std::uint8_t>(64, run.data(), engine::kSequential, ids.data(), &null_word);
  EXPECT_NE(read.first, ids.data());
  // A count of 0 or no row ids returns the caller's buffers untouched.
  const auto none =
      two->GetColumn(3)->BlockReadNodeID<std::uint8_t>(0, all.data(), engine::kRandom, ids.data(), &null_word);
  EXPECT_EQ(none.first, ids.data());
  EXPECT_EQ(none.second, &null_word);
}

}  // namespace
