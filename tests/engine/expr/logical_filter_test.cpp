// Logical filtering over three-valued row bitmaps, and projection and
// selection, with operand filters that write given patterns.
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/expr/subquery_expr.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/base/tribool_test_util.h"

namespace expr_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::TriboolBitmap;
using qor::zo::engine::ColumnDefinition;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Definition;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Relation;
using RelationPtr = std::shared_ptr<const Relation>;

using tribool_test::Make;
using tribool_test::Show;

// Shared by all operands of one node, so the entries of had_selection follow the order in which
// the operands were filtered.
struct Calls {
  int filters = 0;
  std::vector<bool> had_selection;
};

// An operand whose filter writes a pattern (its result longer than asked
// when told so) and records how it was called.
class PatternExpr final : public qor::zo::engine::BaseExpr {
 public:
  PatternExpr(std::string pattern, std::shared_ptr<Calls> calls) : pattern_(std::move(pattern)), calls_(std::move(calls)) {}
  Object Evaluate(const Context&, const ArgumentValues&) const override { return Object(); }
  int GetResultType(const ArgumentTypes&) const override { return 1; }
  void Filter(const Context&, qor::zo::engine::RelationHandle, const qor::zo::engine::ArgumentColumns&,
              const TriboolBitmap* selection, TriboolBitmap* result) const override {
    ++calls_->filters;
    // Filter is const, but the record sits behind a shared pointer, so it can be changed here, and
    // clones of the operand write to the same record.
    calls_->had_selection.push_back(selection != nullptr);
    *result = Make(pattern_);
  }
  ExprType GetExprType() const override { return ExprType::Composite; }
  Expression Clone() const override { return Expression(std::make_unique<PatternExpr>(*this)); }
  bool Equals(const BaseExpr&) const override { return false; }
  picojson::value ToJson() const override { return picojson::value(); }

 private:
  std::string pattern_;
  std::shared_ptr<Calls> calls_;
};

// The pattern operands ignore the cells, so for most tests here only the number of rows matters.
std::shared_ptr<NormalRelation> Table(std::size_t rows) {
  ColumnDefinitions columns;
  columns.emplace_back(ColumnDefinition::String("c"), 1);
  auto table = std::make_shared<NormalRelation>(Definition(Definition::String("t"), Definition::String("t"), std::move(columns)));
  for (std::size_t r = 0; r < rows; ++r) table->Insert(Values({Int(static_cast<std::int64_t>(r))}));
  return table;
}

// start is what the result bitmap holds before the filter runs. The node itself gets no selection,
// so a selection that an operand sees was made by the node.
std::string Filtered(LogicalOpType op, const std::vector<std::string>& patterns, const RelationPtr& relation,
                     const std::shared_ptr<Calls>& calls, std::string start = "") {
  ExpressionList operands;
  for (const std::string& p : patterns) operands.push_back(PatternExpr(p, calls));
  const Expression node = LogicalExpr(op, std::move(operands));
  TriboolBitmap result = Make(start);
  const Context ctx;
  node.Filter(ctx, relation, {}, nullptr, &result);
  return Show(result);
}

TEST(LogicalFilter, ThreeValuedTables) {
  const RelationPtr three = Table(3);
  auto calls = std::make_shared<Calls>();
  struct Case {
    LogicalOpType op;
    std::vector<std::string> patterns;
    std::string expected;
  } cases[] = {
      {LogicalOpType::And, {"T?F", "??T"}, "??F"},
      {LogicalOpType::Or, {"T?F", "??T"}, "T?T"},
      {LogicalOpType::And, {"TTT", "T?F", "TTT"}, "T?F"},
      {LogicalOpType::Or, {"FFF", "F?F", "FFT"}, "F?T"},
      {LogicalOpType::Not, {"T?F"}, "F?T"},
      {LogicalOpType::Not, {"T?F", "TTT"}, "F?T"},
      {LogicalOpType::And, {}, "FFF"},
      {LogicalOpType::Or, {}, "FFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Filtered(c.op, c.patterns, three, calls), c.expected);
}

TEST(LogicalFilter, EarlyExitsAndSelections) {
  const RelationPtr three = Table(3);
  auto and_calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::And, {"FFF", "TTT", "TTT"}, three, and_calls), "FFF");
  // After "FFF" no later operand can change an And, so the other two are not filtered; "TTT"
  // settles an Or in the same way.
  EXPECT_EQ(and_calls->filters, 1);
  auto or_calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::Or, {"TTT", "FFF"}, three, or_calls), "TTT");
  EXPECT_EQ(or_calls->filters, 1);
  auto selections = std::make_shared<Calls>();
  Filtered(LogicalOpType::And, {"T?T", "TTT", "TTT"}, three, selections);
  // From its second operand on, And passes a selection, while Or below passes none to either
  // operand.
  EXPECT_EQ(selections->had_selection, (std::vector<bool>{false, true, true}));
  auto or_selections = std::make_shared<Calls>();
  Filtered(LogicalOpType::Or, {"F?F", "FFF"}, three, or_selections);
  EXPECT_EQ(or_selections->had_selection, (std::vector<bool>{false, false}));
  auto empty_calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::And, {"", ""}, Table(0), empty_calls), "");
  // With no rows the first result already settles the And, so the second operand is skipped.
  EXPECT_EQ(empty_calls->filters, 1);
}

// The row count of the relation sets the length, not the operands or the buffer. The first two
// cases have no operands, so the starting bits show through: "T" grows to "TFF" and "TTTTT" is cut
// to "TTT".
TEST(LogicalFilter, ResultsAreBroughtToTheRowCount) {
  const RelationPtr three = Table(3);
  auto calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::And, {}, three, calls, "T"), "TFF");              // grown, new rows FALSE
  EXPECT_EQ(Filtered(LogicalOpType::And, {}, three, calls, "TTTTT"), "TTT");          // cut to the relation
  EXPECT_EQ(Filtered(LogicalOpType::Or, {"TTTTTT", "FFFF"}, three, calls), "TTT");    // longer operands cut too
  EXPECT_EQ(Filtered(LogicalOpType::Not, {"FFFFFFF"}, three, calls), "TTT");
}

TEST(LogicalFilter, NotHidesRowsTheRelationDoesNotShow) {
  // A bitmap of the rows, and one that ends words before the rows do.
  for (const int rows : {70, 200}) {
    auto table = Table(rows);
    // The bitmap has 70 bits for either table size. With 200 rows, rows 70 to 199 have no bit and
    // must count as hidden.
    auto visible = std::make_unique<BaseDynamicBitmap>(70);
    for (std::uint64_t r = 0; r < 70; r += 2) visible->set(r);
    const RelationPtr view = std::make_shared<NormalRelation>(*table, std::move(visible));
    auto calls = std::make_shared<Calls>();
    std::string pattern(rows, 'F');
    // Row 1 is hidden, so it ends FALSE anyway; row 2 is visible and its unknown must survive the
    // negation. The telling rows are odd ones such as 3: their F would turn into T if visibility
    // were ignored.
    pattern[1] = 'T';
    pattern[2] = '?';
    std::string expected;
    for (int r = 0; r < rows; ++r) expected += r < 70 && r % 2 == 0 ? 'T' : 'F';
    expected[2] = '?';
    EXPECT_EQ(Filtered(LogicalOpType::Not, {pattern}, view, calls), expected) << rows;
  }
}

TEST(LogicalFilter, RefusedArguments) {
  // The node has no operands, so both errors must come from its own argument checks.
  const Expression node = LogicalExpr(LogicalOpType::And, ExpressionList());
  const Context ctx;
  TriboolBitmap result;
  EXPECT_EQ(Catch([&] { node.Filter(ctx, Table(1), {}, nullptr, nullptr); }).text,
            "result buffer is null.@qor::zo::engine::LogicalExpr::Filter@qor::zo::engine::Expression::Filter");
  EXPECT_EQ(Catch([&] { node.Filter(ctx, nullptr, {}, nullptr, &result); }).code, kInternal);
}

}  // namespace
}  // namespace expr_test

namespace expr_test {
namespace {

using qor::zo::engine::Projection;
using qor::zo::engine::Selection;

// The columns have different types, 1 and 0, so a test can tell from the type which column ended
// up where.
std::shared_ptr<NormalRelation> TwoColumns(std::size_t rows) {
  ColumnDefinitions columns;
  columns.emplace_back(ColumnDefinition::String("a"), 1);
  columns.emplace_back(ColumnDefinition::String("b"), 0);
  auto table = std::make_shared<NormalRelation>(Definition(Definition::String("t"), Definition::String("t"), std::move(columns)));
  for (std::size_t r = 0; r < rows; ++r) table->Insert(Values({Int(static_cast<std::int64_t>(r)), Text("x")}));
  return table;
}

std::string Visible(const Relation& relation) {
  std::string s;
  const auto bitmap = relation.GetResultBitmap();
  // Walks the allocated rows, so a hidden row appears as F instead of dropping out of the text. A
  // relation without a bitmap shows every row.
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) s += (!bitmap || bitmap->test(r)) ? 'T' : 'F';
  return s;
}

TEST(Projection, IdentityGivesTheInputAndOtherListsANewRelation) {
  const Context ctx;
  const RelationPtr table = TwoColumns(3);
  const RelationPtr same = Projection(ctx, table, {0, 1});
  EXPECT_EQ(same, table);
  // Two owners, table and same: the identity list hands back the input pointer itself and keeps no
  // further reference.
  EXPECT_EQ(table.use_count(), 2);
  struct Case {
    qor::vector<std::uint16_t> columns;
    std::uint16_t count;
  } cases[] = {{{1, 0}, 2}, {{0, 0, 1}, 3}, {{1}, 1}, {{}, 0}};
  // A swapped, a repeated, a shorter and an empty column list each give a new relation. The count
  // guard below keeps columns[0] from being read for the empty list.
  for (const Case& c : cases) {
    const RelationPtr p = Projection(ctx, table, c.columns);
    EXPECT_NE(p, table);
    EXPECT_EQ(p->GetKind(), Relation::kNormal);
    EXPECT_EQ(p->GetNumColumns(), c.count);
    if (c.count) {
      EXPECT_EQ(p->GetDataType(0), table->GetDataType(c.columns[0]));
    }
  }
  std::weak_ptr<const Relation> watch;
  RelationPtr projected;
  {
    // Column 1 of this view is column 0 of the table, so projecting {1} from it must give type 1,
    // as checked after the block.
    RelationPtr view = std::make_shared<qor::zo::engine::ProjectedRelation>(table, qor::vector<std::uint16_t>{1, 0});
    // A weak pointer does not keep the view alive, and the named owner ends with the block, so
    // only the projected relation can still hold it.
    watch = view;
    projected = Projection(ctx, view, {1});
  }
  EXPECT_EQ(projected->GetKind(), Relation::kNested);
  EXPECT_FALSE(watch.expired());  // the new view keeps its input alive
  EXPECT_EQ(projected->GetDataType(0), 1);
  EXPECT_EQ(Catch([&] { Projection(ctx, table, {2}); }).code, static_cast<int>(0x80005003u));  // column not found
}

// Only TRUE rows are kept: "T?FT" becomes "TFFT", the unknown row being dropped like the FALSE
// one. Selection hides rows without removing them, so the result still has four allocated rows.
TEST(Selection, KeepsTheTrueRowsOfEveryInputKind) {
  const Context ctx;
  auto calls = std::make_shared<Calls>();
  ExpressionList operands;
  operands.push_back(PatternExpr("T?FT", calls));
  const Expression predicate = LogicalExpr(LogicalOpType::And, std::move(operands));
  const RelationPtr table = TwoColumns(4);
  const RelationPtr selected = Selection(ctx, table, {}, predicate, {});
  EXPECT_EQ(selected->GetKind(), Relation::kNormal);
  EXPECT_EQ(Visible(*selected), "TFFT");
  EXPECT_EQ(selected->GetNumAllocatedRows(), 4u);
  const RelationPtr view = std::make_shared<qor::zo::engine::ProjectedRelation>(table, qor::vector<std::uint16_t>{0});
  const RelationPtr from_view = Selection(ctx, view, {}, predicate, {});
  EXPECT_EQ(from_view->GetKind(), Relation::kNested);
  EXPECT_EQ(Visible(*from_view), "TFFT");

  ExpressionList none_true;
  none_true.push_back(PatternExpr("F??F", calls));
  const RelationPtr empty = Selection(ctx, table, {}, LogicalExpr(LogicalOpType::And, std::move(none_true)), {});
  // Selecting nothing still gives a relation with every row hidden, not a null pointer; a failure
  // has to stop the test here, since the next line dereferences it.
  ASSERT_TRUE(empty);
  EXPECT_EQ(Visible(*empty), "FFFF");

  // The count is taken first because the record is shared by the earlier selections. A null
  // relation must give null without running the predicate.
  const int before = calls->filters;
  EXPECT_FALSE(Selection(ctx, nullptr, {}, predicate, {}));
  EXPECT_EQ(calls->filters, before);

  const Expression scalar = Op(7, {Arg(0), qor::zo::engine::SubqueryExpr(0, false, 0, 0)});
  const auto err = Catch([&] { Selection(ctx, table, {TwoColumns(1)}, scalar, {0}); });
  EXPECT_EQ(err.code, static_cast<int>(0x80003602u));
  // Searched for and not compared whole, since the message and other frames may surround
  // Selection's own.
  EXPECT_NE(err.text.find("@qor::zo::engine::Selection"), std::string::npos) << err.text;
}

}  // namespace
}  // namespace expr_test
