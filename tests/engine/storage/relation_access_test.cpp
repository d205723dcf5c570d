// Cell reads of every relation kind through the free access functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/base/allocator.h"
#include "support/allocator/heap.h"
#include "tests/doubles/small_join.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;

// Compares typed reads through the view with direct reads of the table, by row and by node id. The
// node id taken from the view is used on the table too, so both must number values alike. Callers
// pass only rows that are not null.
template <class T>
void ExpectTypedReadsEqual(const Relation& view, const NormalRelation& table, std::uint16_t column, std::uint64_t row) {
  // The reference extends the life of values returned by copy, and for strings and decimals it
  // keeps the address that is compared below.
  const auto& by_row = engine::GetValue<T>(view, column, row);
  EXPECT_EQ(by_row, table.GetValue<T>(column, row));
  const std::uint64_t node = engine::GetNodeID(view, column, row);
  EXPECT_EQ(engine::GetValueByNodeID<T>(view, column, node), table.GetValueByNodeID<T>(column, node));
  if constexpr (std::is_reference_v<ColumnValue<T>>) {
    // Strings and decimals are the dictionary's own values, not copies.
    EXPECT_EQ(&by_row, &table.GetValue<T>(column, row));
  }
}

TEST(RelationAccess, CellReadsAgreeThroughZeroOneAndTwoViews) {
  // Rows 2 and 5 are null in all eight columns, and each column holds the data type that matches
  // its number.
  auto table = TypedTable(6, {2, 5});
  qor::allocator<void> allocator;
  for (const Level& level : Levels(table)) {
    SCOPED_TRACE(level.name);
    const Relation& r = *level.relation;
    ASSERT_EQ(r.GetNumColumns(), 8);
    for (std::uint16_t c = 0; c < 8; ++c) {
      EXPECT_EQ(engine::GetCompressMode(r, c), table->GetCompressMode(c));
      EXPECT_EQ(engine::GetDictionary(r, c), table->GetDictionary(c));
      for (std::uint64_t row = 0; row < 6; ++row) {
        const bool null = row == 2 || row == 5;
        EXPECT_EQ(engine::IsNull(r, c, row), null);
        EXPECT_EQ(engine::GetNodeIDCheckNull(r, c, row), null ? engine::kNullNodeID : table->GetNodeID(c, row));
        const Object value = engine::GetValue(allocator, r, c, row);
        // Cell values repeat every four rows, so row 4 must read the same as row 0.
        EXPECT_EQ(value, null ? Object() : Of(c, static_cast<int>(row % 4))) << "column " << c << " row " << row;
        if (null) continue;
        // The column number is only known at run time, while the typed reads need a compile-time
        // type, so each column is mapped to its type here.
        switch (c) {
          case 0:
            ExpectTypedReadsEqual<String>(r, *table, c, row);
            break;
          case 1:
            ExpectTypedReadsEqual<std::int64_t>(r, *table, c, row);
            break;
          case 2:
            ExpectTypedReadsEqual<double>(r, *table, c, row);
            break;
          case 3:
            ExpectTypedReadsEqual<Decimal>(r, *table, c, row);
            break;
          case 4:
            ExpectTypedReadsEqual<Date>(r, *table, c, row);
            break;
          case 5:
            ExpectTypedReadsEqual<Time>(r, *table, c, row);
            break;
          case 6:
            ExpectTypedReadsEqual<Timestamp>(r, *table, c, row);
            break;
          default:
            ExpectTypedReadsEqual<Interval>(r, *table, c, row);
            break;
        }
      }
    }
  }
}

TEST(RelationAccess, ObjectFormsKeepTheHeapReplaceValuesAndIgnoreNullTargets) {
  auto table = TypedTable(3, {1});
  void* heap = qor::heap::Create(0, 0, 0);
  {
    qor::allocator<void> allocator(heap);
    const Object null = engine::GetValue(allocator, *table, 0, 1);
    // Even a null result is placed on the allocator's heap, so a value stored in it later would go
    // there.
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.GetHeap(), heap);

    // A Decimal held before gives way to the string of the cell.
    Object held(heap);
    held.SetDecimal(Decimal::FromString("1.5"));
    engine::GetValue(allocator, *table, 0, 0, &held);
    EXPECT_EQ(held, Of(0, 0));
    engine::GetValue(allocator, *table, 0, 1, &held);
    EXPECT_TRUE(held.IsNull());

    // By node id: no null test, so a null row's node id still gives a value.
    engine::GetValueByNodeID(allocator, *table, 1, table->GetNodeID(1, 0), &held);
    EXPECT_EQ(held, Of(1, 0));
    // A null target is accepted and the read has no effect.
    engine::GetValue(allocator, *table, 1, 0, nullptr);
    engine::GetValueByNodeID(allocator, *table, 1, 0, nullptr);
  }
  qor::heap::Destroy(heap);
}

TEST(RelationAccess, CallableCompressModeRunsOnceAtTheColumnsWidth) {
  struct Case {
    int bytes;
    int mode;
  };
  // The width in bytes is 1 shifted left by the mode: mode 0 is one byte and mode 3 is eight.
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 2}, Case{8, 3}}) {
    auto table = WidthTable(c.bytes, 4, {});
    RelationPtr view = std::make_shared<ProjectedRelation>(table, Map({0}));
    for (const RelationPtr& r : {RelationPtr(table), view}) {
      int calls = 0;
      // The callable is compiled for several widths but must run for just one. Only the type of
      // its argument matters, and the counter would reveal a second call.
      const std::size_t size = engine::GetCompressMode(*r, 0, [&](auto width) {
        ++calls;
        return sizeof(width);
      });
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(size, static_cast<std::size_t>(c.bytes));
      EXPECT_EQ(engine::GetCompressMode(*r, 0), c.mode);
    }
  }
}

TEST(RelationAccess, ExpressionKindIsReadThroughItsInterface) {
  auto table = TypedTable(4, {3});
  auto expr = std::make_shared<ExprStandIn>(table);
  // The map swaps the two columns, so view column 0 is expression column 1. The column numbers
  // below are therefore chosen by relation.
  RelationPtr view = std::make_shared<ProjectedRelation>(expr, Map({1, 0}));
  qor::allocator<void> allocator;
  for (const RelationPtr& r : {RelationPtr(expr), view}) {
    const std::uint16_t ints = r == view ? 0 : 1;
    const std::uint16_t texts = r == view ? 1 : 0;
    EXPECT_EQ(engine::GetValue<std::int64_t>(*r, ints, 1), 101);
    EXPECT_TRUE(engine::IsNull(*r, ints, 3));
    EXPECT_EQ(engine::GetNodeIDCheckNull(*r, ints, 3), engine::kNullNodeID);
    EXPECT_EQ(engine::GetDictionary(*r, texts), table->GetDictionary(0));
    // Data type 8 reads as a string Object.
    const Object text = engine::GetValue(allocator, *r, texts, 2);
    EXPECT_EQ(text.GetIndex(), 0);
    EXPECT_EQ(text, Of(0, 2));
  }
  const auto& nested = static_cast<const NestedRelation&>(*view);
  // An expression column offers no direct column to read from, so callers must handle null here
  // and go through calls such as BlockReadNodeID.
  EXPECT_EQ(nested.GetColumn(0)->DirectColumn(), nullptr);
  EXPECT_EQ(nested.GetNodeID<std::uint8_t>(0, 2), table->GetNodeID(1, 2));
  std::uint64_t rows[2] = {0, 2};
  std::uint8_t ids[2] = {};
  std::uint64_t nulls = 0;
  // Rows 0 and 2 are requested together, so ids[1] belongs to row 2. The count of one shows that
  // the view passed the block on whole instead of row by row.
  nested.GetColumn(0)->BlockReadNodeID<std::uint8_t>(2, rows, engine::kRandom, ids, &nulls);
  EXPECT_EQ(expr->block_reads.load(), 1);
  EXPECT_EQ(ids[1], table->GetNodeID(1, 2));
}

// An expression relation whose columns report a data type code outside 0-9.
class BadTypeStandIn : public ExprStandIn {
 public:
  BadTypeStandIn(std::shared_ptr<const NormalRelation> table, std::int32_t code)
      : ExprStandIn(std::move(table)), code_(code) {}
  // The same code is reported for every column, so the error does not depend on which one is read.
  std::int32_t GetDataType(std::uint16_t) const override { return code_; }

 private:
  std::int32_t code_;
};

TEST(RelationAccess, ObjectReadsOfABadDataTypeCodeRaiseInvalidDataType) {
  auto table = TypedTable(2, {});
  qor::allocator<void> allocator;
  // Covers both edges of the valid range and the extremes. 1 << 20 has its low 16 bits clear, so
  // cutting the code to a narrower type would turn it into 0, a valid type.
  for (const std::int32_t code : {-1, 10, 11, 255, 1 << 20, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(code);
    auto expr = std::make_shared<BadTypeStandIn>(table, code);
    RelationPtr view = std::make_shared<ProjectedRelation>(expr, Map({1, 0}));
    Object out;
    const CaughtError by_row = Catch([&] { engine::GetValue(allocator, *expr, 1, 0, &out); });
    // The message matches the one from Object's own conversions, but the code differs from
    // kInvalidDataType, so callers cannot treat the two as one.
    EXPECT_EQ(by_row.code, 0x80005001u);
    EXPECT_EQ(by_row.text, "invalid data type.@qor::zo::engine::GetValue");
    const CaughtError by_node = Catch([&] { engine::GetValueByNodeID(allocator, *expr, 1, 0, &out); });
    EXPECT_EQ(by_node.code, 0x80005001u);
    EXPECT_EQ(by_node.text, "invalid data type.@qor::zo::engine::GetValueByNodeID");
    // One view level up: the view's own dispatch reads the same code.
    const CaughtError through_view = Catch([&] { engine::GetValue(allocator, *view, 0, 0); });
    EXPECT_EQ(through_view.code, 0x80005001u);
    // The name appears twice because the inner free function raises the error and the outer one
    // adds itself on the way out.
    EXPECT_EQ(through_view.text, "invalid data type.@qor::zo::engine::GetValue@qor::zo::engine::GetValue");
    // None of the failed reads wrote to the target.
    EXPECT_TRUE(out.IsNull());
  }
}

TEST(RelationAccess, AJoinWithoutDeltaListsFailsRowReadsWithEveryName) {
  const auto joined = tv_test::NoDimensionJoin(TypedTable(3, {}));
  const CaughtError e = Catch([&] { engine::GetNodeIDCheckNull(*joined, 0, 0); });
  EXPECT_EQ(e.code, 0x9005FFFFu);
  // IsNull comes before GetNodeIDCheckNull in the trail because the null test runs first, and it
  // is the step that needs the row lookup.
  EXPECT_EQ(e.text,
            "invalid vector<T> subscript@qor::zo::engine::JoinedRelation::IsNull"
            "@qor::zo::engine::impl::IsNullVisitor::operator()@qor::zo::engine::IsNull"
            "@qor::zo::engine::GetNodeIDCheckNull");
  // Reads of a column alone work.
  EXPECT_EQ(engine::GetCompressMode(*joined, 1), 0);
  EXPECT_EQ(engine::GetValueByNodeID<std::int64_t>(*joined, 1, 0), 100);
}

TEST(RelationAccess, VisitorNamesPrecedeTheFunctionsInTheTrail) {
  // An error one view level down: the inner free function, the view's
  // member, the visitor entry, then the outer free function.
  RelationPtr view = std::make_shared<ProjectedRelation>(tv_test::NoDimensionJoin(TypedTable(3, {})), Map({1}));
  const CaughtError e = Catch([&] { engine::GetValue<std::int64_t>(*view, 0, 0); });
  // The visitor names spell the type as __int64 although the call uses std::int64_t, so the
  // expected text has to keep that spelling.
  EXPECT_EQ(e.text,
            "invalid vector<T> subscript@qor::zo::engine::JoinedRelation::GetValue"
            "@qor::zo::engine::impl::GetValueVisitor<__int64>::operator()@qor::zo::engine::GetValue"
            "@qor::zo::engine::NestedRelation::GetValue"
            "@qor::zo::engine::impl::GetValueVisitor<__int64>::operator()@qor::zo::engine::GetValue");
}

TEST(RelationAccess, ActualDefinitionCopiesShapesWithoutNamesOrUniqueness) {
  auto table = std::make_shared<NormalRelation>(MakeDefinition({{1, true, true}, {0}, {3}}));
  // Keeps table columns 0 and 2, which gives the view the types 1 and 3.
  RelationPtr view = std::make_shared<ProjectedRelation>(table, Map({0, 2}));
  struct Case {
    RelationPtr relation;
    std::vector<int> types;
    bool unique0;
  };
  for (const Case& c : {Case{table, {1, 0, 3}, true}, Case{view, {1, 3}, false}}) {
    const engine::Definition d = engine::ActualDefinitionOf(*c.relation);
    ASSERT_EQ(d.GetNumColumns(), c.types.size());
    EXPECT_EQ(d.GetDistStyle(), 0);
    for (std::uint16_t i = 0; i < d.GetNumColumns(); ++i) {
      const auto& cd = d.GetColumnDefinition(i);
      EXPECT_EQ(cd.GetDataType(), c.types[i]);
      EXPECT_EQ(cd.HasNotNull(), i == 0);
      // Uniqueness of column 0 is reported for the table but not for the view over it, whereas
      // not-null carries through both.
      EXPECT_EQ(cd.HasUnique(), i == 0 && c.unique0);
      EXPECT_TRUE(cd.GetName().empty());
      EXPECT_EQ(cd.Scale(), c.relation->Scale(i));
    }
  }
  // A relation without columns gives an empty definition and no error.
  EXPECT_EQ(engine::ActualDefinitionOf(NormalRelation(MakeDefinition({}))).GetNumColumns(), 0);
}

}  // namespace
}  // namespace tv_test
