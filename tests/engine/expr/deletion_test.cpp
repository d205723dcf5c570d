// Deletion against a row-by-row three-valued model of its predicates, over
// a stored table, a view and an expression relation, with rows hidden
// before; failures that leave the rows; a reader during deletions.
#include "engine/expr/deletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "tests/doubles/small_join.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
using qor::zo::BaseDynamicBitmap;
using tv_test::Catch;

// Cells of the two integer columns; nullopt is null.
std::optional<std::int64_t> Cell(int c, std::uint64_t r) {
  // Column a holds 0 to 6, with null at rows 4, 13, 22 and so on. Column b holds 0 to 7 on other
  // periods, so nulls and values of the two columns meet in varying combinations.
  if (c == 0) return r % 9 == 4 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(r % 7));
  return r % 5 == 1 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>((r * 3) % 8));
}

enum class Tri { kFalse, kUnknown, kTrue };
Tri Of(bool b) { return b ? Tri::kTrue : Tri::kFalse; }
// True wins over unknown and unknown wins over false, so a null on one side does not hide a true
// on the other.
Tri Or(Tri a, Tri b) {
  if (a == Tri::kTrue || b == Tri::kTrue) return Tri::kTrue;
  return a == Tri::kUnknown || b == Tri::kUnknown ? Tri::kUnknown : Tri::kFalse;
}
// A null on either side makes the result unknown without calling op.
Tri Compare(std::optional<std::int64_t> a, std::optional<std::int64_t> b, const std::function<bool(std::int64_t, std::int64_t)>& op) {
  if (!a || !b) return Tri::kUnknown;
  return Of(op(*a, *b));
}

Expression I(std::int64_t v) { return Lit(tv_test::Int(v)); }
Expression OrExpr(Expression a, Expression b) {
  ExpressionList list;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  return LogicalExpr(LogicalOpType::Or, std::move(list));
}

// A predicate, its argument columns and its model. The subquery relation
// (when used) holds the single value 3.
struct Predicate {
  const char* name;
  Expression expr;
  // Arg(i) in the expression reads table column args[i], so the order matters: with {1, 0}, Arg(0)
  // is column b.
  std::vector<std::uint16_t> args;
  std::function<Tri(std::uint64_t)> model;
  bool subquery = false;
};

// The tests pick entries by position: 0 and 1 are deleted one after the other, and 2, the one with
// the subquery, is made to fail. New predicates belong at the end.
std::vector<Predicate> Predicates() {
  std::vector<Predicate> list;
  list.push_back({"a = 5", Op(7, {Arg(0), I(5)}), {0},
                  [](std::uint64_t r) { return Compare(Cell(0, r), 5, std::equal_to<>()); }});
  list.push_back({"a < b", Op(13, {Arg(0), Arg(1)}), {0, 1},
                  [](std::uint64_t r) { return Compare(Cell(0, r), Cell(1, r), std::less<>()); }});
  list.push_back({"b = (scalar subquery) or a > 5", OrExpr(Op(7, {Arg(0), SubqueryExpr(0, false, 0, 0)}), Op(19, {Arg(1), I(5)})),
                  {1, 0},
                  [](std::uint64_t r) {
                    return Or(Compare(Cell(1, r), 3, std::equal_to<>()), Compare(Cell(0, r), 5, std::greater<>()));
                  },
                  true});
  // Column a is never below 0, so the model is false for values and unknown for nulls. Neither may
  // delete a row.
  list.push_back({"true for no row", Op(13, {Arg(0), I(-1)}), {0}, [](std::uint64_t r) {
                    return Compare(Cell(0, r), -1, std::less<>());
                  }});
  list.push_back({"a is null", Op(26, {Arg(0)}), {0}, [](std::uint64_t r) { return Of(!Cell(0, r)); }});
  return list;
}

// Row r is inserted as the r-th row, so Cell(c, r) models the stored cell at the same row number.
std::shared_ptr<NormalRelation> MakeTable(std::uint64_t rows) {
  auto table = std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}, {1}}));
  for (std::uint64_t r = 0; r < rows; ++r) {
    qor::vector<Object> row;
    for (int c = 0; c < 2; ++c) row.push_back(Cell(c, r) ? tv_test::Int(*Cell(c, r)) : tv_test::Null());
    table->Insert(row);
  }
  return table;
}

std::shared_ptr<const Relation> SubqueryOf(std::initializer_list<std::int64_t> values) {
  auto table = std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}}));
  for (const auto v : values) table->Insert(tv_test::Row({tv_test::Int(v)}));
  return table;
}

// Rows hidden before the deletion.
bool HiddenBefore(std::uint64_t r) { return r % 6 == 2; }

// Bits are set only for visible rows; a set bit means the row is shown.
std::unique_ptr<BaseDynamicBitmap> Visible(std::uint64_t rows) {
  auto bitmap = std::make_unique<BaseDynamicBitmap>(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (!HiddenBefore(r)) bitmap->set(r);
  }
  return bitmap;
}

enum class Kind { kTable, kView, kExpr, kJoined };
const char* Name(Kind k) {
  return k == Kind::kTable ? "table" : k == Kind::kView ? "view" : k == Kind::kExpr ? "expression relation" : "join";
}
constexpr Kind kKinds[] = {Kind::kTable, Kind::kView, Kind::kExpr, Kind::kJoined};

// A relation of the kind over a fresh table, rows HiddenBefore hidden.
std::shared_ptr<const Relation> MakeRelation(const Context& ctx, Kind kind, std::uint64_t rows) {
  // Each call builds its own table, so a deletion in one case cannot hide rows in the next.
  auto table = MakeTable(rows);
  switch (kind) {
    case Kind::kTable:
      table->SetResultBitmap(Visible(rows));
      return table;
    // The bitmap belongs to the view here, while the table below it gets none.
    case Kind::kView: return std::make_shared<SelectedRelation>(table, ResultBitmap(Visible(rows)));
    case Kind::kJoined: {
      // A Left join on a with a dimension that matches no row: joined row r
      // is table row r, its columns 0 and 1 the table's a and b.
      table->SetResultBitmap(Visible(rows));
      auto dimension = std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}}));
      // Column a holds only 0 to 6 or null, so -1000 never matches and the Left join yields each
      // table row once.
      dimension->Insert(tv_test::Row({tv_test::Int(-1000)}));
      return tv_test::SmallJoin(table, 0, dimension, 0, 1);
    }
    default: {
      // Columns a + 0 and b + 0: the same values and nulls.
      qor::vector<std::unique_ptr<ExprColumn>> columns;
      for (std::uint16_t c = 0; c < 2; ++c) {
        // Both columns use the same expression over Arg(0); the argument list {c} binds it to
        // column a or b.
        columns.push_back(std::make_unique<ExprColumn>(ctx, table, Op(1, {Arg(0), I(0)}), qor::vector<std::uint16_t>{c}));
      }
      ExprRelation whole(std::move(columns));
      return std::make_shared<ExprRelation>(whole, Visible(rows));
    }
  }
}

// No bitmap means that all rows are visible, while a row beyond the end of an existing bitmap is
// hidden. The size is tested first so that no bit past the end is read.
bool IsVisible(const Relation& relation, std::uint64_t r) {
  const ResultBitmap bitmap = relation.GetResultBitmap();
  if (!bitmap) return true;
  return r < bitmap->size() && bitmap->test(r);
}

// The bits of a bitmap past its size in the last word are clear.
void ExpectClearTail(const BaseDynamicBitmap& bitmap) {
  // Full last words have no tail. This also returns for size 0, where word_count() - 1 would not
  // name a word. For 130 bits the third word uses 2 bits, and the rest, shifted down by 2, must be
  // 0.
  if (bitmap.size() % 64 == 0) return;
  ASSERT_EQ(bitmap.word_count(), (bitmap.size() + 63) / 64);
  EXPECT_EQ(bitmap.data()[bitmap.word_count() - 1] >> (bitmap.size() % 64), 0u);
}

TEST(Deletion, HidesTheTrueRowsOfEveryRelationKind) {
  const Context ctx;
  const RelationList one_row{SubqueryOf({3})};
  for (const Kind kind : kKinds) {
    // The sizes cover no rows, a single row, and both sides of a 64-bit word border, besides
    // bitmaps of several words.
    for (const std::uint64_t rows : {0ull, 1ull, 63ull, 64ull, 130ull, 1000ull}) {
      for (const Predicate& p : Predicates()) {
        SCOPED_TRACE(std::string(Name(kind)) + ", " + std::to_string(rows) + " rows, " + p.name);
        auto relation = MakeRelation(ctx, kind, rows);
        const auto result = Deletion(ctx, relation, p.subquery ? one_row : RelationList{}, p.expr,
                                     qor::vector<std::uint16_t>(p.args.begin(), p.args.end()));
        // Deletion returns the relation it was given, with the change made in its bitmap, not a
        // copy.
        EXPECT_EQ(result.get(), relation.get());
        const ResultBitmap bitmap = relation->GetResultBitmap();
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->size(), rows);
        ExpectClearTail(*bitmap);
        for (std::uint64_t r = 0; r < rows; ++r) {
          // Only true deletes. Row 4 has a null a, so "a = 5" is unknown there and the row stays
          // visible.
          ASSERT_EQ(IsVisible(*relation, r), !HiddenBefore(r) && p.model(r) != Tri::kTrue) << "row " << r;
        }
      }
    }
  }
}

TEST(Deletion, TwoDeletionsHideTheUnionAndAllRowsCanGo) {
  const Context ctx;
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    const std::uint64_t rows = 333;
    auto relation = MakeRelation(ctx, kind, rows);
    const auto predicates = Predicates();
    const Predicate& first = predicates[0];
    const Predicate& second = predicates[1];
    Deletion(ctx, relation, {}, first.expr, {first.args.begin(), first.args.end()});
    // The second deletion starts from the bitmap left by the first, so a row stays only if neither
    // predicate is true and it was not hidden before.
    Deletion(ctx, relation, {}, second.expr, {second.args.begin(), second.args.end()});
    for (std::uint64_t r = 0; r < rows; ++r) {
      const bool kept = !HiddenBefore(r) && first.model(r) != Tri::kTrue && second.model(r) != Tri::kTrue;
      ASSERT_EQ(IsVisible(*relation, r), kept) << r;
    }
    // a is null or a is not null: every row goes.
    ExpressionList both;
    both.push_back(Op(26, {Arg(0)}));
    // Every non-null a is below 100, so this comparison is true for exactly the rows that the null
    // test leaves.
    both.push_back(Op(13, {Arg(0), I(100)}));
    Deletion(ctx, relation, {}, LogicalExpr(LogicalOpType::Or, std::move(both)), {0});
    EXPECT_EQ(CountRows(*relation), 0u);
  }
}

TEST(Deletion, ATableWithoutBitmapGetsOneAndRowsPastTheBitmapStayHidden) {
  const Context ctx;
  auto table = MakeTable(100);
  // A bitmap must appear even though no row is deleted, and it must show all 100 rows.
  Deletion(ctx, table, {}, Op(13, {Arg(0), I(-1)}), {0});  // TRUE for no row
  ASSERT_TRUE(table->GetResultBitmap());
  EXPECT_EQ(CountRows(*table), 100u);

  // A view whose bitmap covers 70 of the 100 rows, and one whose bitmap
  // ends words before the rows do.
  for (const auto& [bits, rows] : {std::pair<std::uint64_t, std::uint64_t>{70, 100}, {40, 300}}) {
    // The 70 bits end inside the second and last word that 100 rows need, while 40 bits fill part
    // of one word where 300 rows need five.
    auto short_bitmap = std::make_shared<BaseDynamicBitmap>(bits, true);
    auto view = std::make_shared<SelectedRelation>(MakeTable(rows), short_bitmap);
    Deletion(ctx, view, {}, Op(7, {Arg(0), I(0)}), {0});
    for (std::uint64_t r = 0; r < rows; ++r) {
      // An empty optional compares unequal to 0, so rows with a null a are expected to stay, as
      // their predicate is unknown.
      ASSERT_EQ(IsVisible(*view, r), r < bits && Cell(0, r) != 0) << bits << " of " << rows << ": " << r;
    }
  }
}

TEST(Deletion, AFailureLeavesTheRowsAsTheyWere) {
  const Context ctx;
  // The list is a temporary that ends with this statement, so the predicate is moved into a value
  // of its own.
  const Predicate p = std::move(Predicates()[2]);
  const qor::vector<std::uint16_t> args(p.args.begin(), p.args.end());
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    auto relation = MakeRelation(ctx, kind, 150);
    const ResultBitmap before = relation->GetResultBitmap();
    // The subquery gives two rows, 3 and 4, where the scalar comparison takes one.
    const auto two_rows = Catch([&] { Deletion(ctx, relation, {SubqueryOf({3, 4})}, p.expr, args); });
    EXPECT_EQ(static_cast<std::uint32_t>(two_rows.code), 0x80003603u);
    // The message must come first in the text; the function names it passed, Deletion among them,
    // follow it.
    EXPECT_EQ(two_rows.text.rfind("single-row subquery returns more than one row.", 0), 0u) << two_rows.text;
    EXPECT_NE(two_rows.text.find("qor::zo::engine::Deletion"), std::string::npos) << two_rows.text;
    const auto two_columns = Catch([&] {
      // One row but two columns, so the column count alone causes this error, with a code of its
      // own.
      auto wide = std::shared_ptr<NormalRelation>(tv_test::MakeTable({{1}, {1}}));
      wide->Insert(tv_test::Row({tv_test::Int(3), tv_test::Int(3)}));
      Deletion(ctx, relation, {wide}, p.expr, args);
    });
    EXPECT_EQ(static_cast<std::uint32_t>(two_columns.code), 0x80003602u);
    const auto bad_column = Catch([&] { Deletion(ctx, relation, {}, Op(7, {Arg(0), I(1)}), {7}); });
    EXPECT_EQ(bad_column.code, tv_test::kBadStream);
    // After all three failures the relation must still hold the bitmap it had before, not an equal
    // replacement.
    EXPECT_EQ(relation->GetResultBitmap(), before);
  }
  EXPECT_EQ(Catch([] { Deletion(Context(), nullptr, {}, Op(7, {Arg(0), I(1)}), {0}); }).code, tv_test::kStdError);
}

// A reader counts the table's rows while deletions replace its bitmap: every
// count is one the table had before or after some deletion.
TEST(Deletion, AReaderSeesTheRowsBeforeOrAfter) {
  const Context ctx;
  const std::uint64_t rows = 1 << 15;
  auto table = MakeTable(rows);
  // The full count comes first because the reader may run before any deletion. Only the main
  // thread writes this list.
  std::vector<std::uint64_t> counts{rows};
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> seen;
  std::thread reader([&] {
    while (!done.load()) seen.push_back(CountRows(*table));
  });
  // The values 0 to 6 are all the non-null values of a, so the loop removes everything but its
  // null rows.
  for (std::int64_t v = 0; v < 7; ++v) {
    Deletion(ctx, table, {}, Op(7, {Arg(0), I(v)}), {0});
    counts.push_back(CountRows(*table));
  }
  done = true;
  // The reader alone fills seen, so it is read only after the join.
  reader.join();
  for (const std::uint64_t n : seen) {
    EXPECT_NE(std::find(counts.begin(), counts.end(), n), counts.end()) << n;
  }
  // Deletions only hide rows, so a later count may never exceed an earlier one.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i], seen[i - 1]);
  // Nulls are at rows with r % 9 == 4. For 32768 rows that is 3640 full groups of nine, plus one
  // because the remaining 8 rows reach position 4: 3641.
  EXPECT_EQ(counts.back(), rows / 9 + (rows % 9 > 4 ? 1 : 0));  // only the null rows of a stay
}

}  // namespace
