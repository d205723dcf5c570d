// Logical filtering over three-valued row bitmaps, with operand filters
// that write given patterns.
#include "engine/expr/logical_expr.h"
#include "engine/plan/tribool_bitmap.h"
#include "tests/engine/plan/tribool_test_util.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/expr/expr_test_util.h"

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

std::shared_ptr<NormalRelation> Table(std::size_t rows) {
  ColumnDefinitions columns;
  columns.emplace_back(ColumnDefinition::String("c"), 1);
  auto table = std::make_shared<NormalRelation>(Definition(Definition::String("t"), Definition::String("t"), std::move(columns)));
  for (std::size_t r = 0; r < rows; ++r) table->Insert(Values({Int(static_cast<std::int64_t>(r))}));
  return table;
}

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
  EXPECT_EQ(and_calls->filters, 1);
  auto or_calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::Or, {"TTT", "FFF"}, three, or_calls), "TTT");
  EXPECT_EQ(or_calls->filters, 1);
  auto selections = std::make_shared<Calls>();
  Filtered(LogicalOpType::And, {"T?T", "TTT", "TTT"}, three, selections);
  EXPECT_EQ(selections->had_selection, (std::vector<bool>{false, true, true}));
  auto or_selections = std::make_shared<Calls>();
  Filtered(LogicalOpType::Or, {"F?F", "FFF"}, three, or_selections);
  EXPECT_EQ(or_selections->had_selection, (std::vector<bool>{false, false}));
  auto empty_calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::And, {"", ""}, Table(0), empty_calls), "");
  EXPECT_EQ(empty_calls->filters, 1);
}

TEST(LogicalFilter, ResultsAreBroughtToTheRowCount) {
  const RelationPtr three = Table(3);
  auto calls = std::make_shared<Calls>();
  EXPECT_EQ(Filtered(LogicalOpType::And, {}, three, calls, "T"), "TFF");              // grown, new rows FALSE
  EXPECT_EQ(Filtered(LogicalOpType::And, {}, three, calls, "TTTTT"), "TTT");          // cut to the relation
  EXPECT_EQ(Filtered(LogicalOpType::Or, {"TTTTTT", "FFFF"}, three, calls), "TTT");    // longer operands cut too
  EXPECT_EQ(Filtered(LogicalOpType::Not, {"FFFFFFF"}, three, calls), "TTT");
}

TEST(LogicalFilter, NotHidesRowsTheRelationDoesNotShow) {
  auto table = Table(70);
  auto visible = std::make_unique<BaseDynamicBitmap>(70);
  for (std::uint64_t r = 0; r < 70; r += 2) visible->set(r);
  const RelationPtr view = std::make_shared<NormalRelation>(*table, std::move(visible));
  auto calls = std::make_shared<Calls>();
  std::string pattern(70, 'F');
  pattern[1] = 'T';
  pattern[2] = '?';
  std::string expected;
  for (int r = 0; r < 70; ++r) expected += r % 2 ? 'F' : 'T';
  expected[2] = '?';
  EXPECT_EQ(Filtered(LogicalOpType::Not, {pattern}, view, calls), expected);
}

TEST(LogicalFilter, RefusedArguments) {
  const Expression node = LogicalExpr(LogicalOpType::And, ExpressionList());
  const Context ctx;
  TriboolBitmap result;
  EXPECT_EQ(Catch([&] { node.Filter(ctx, Table(1), {}, nullptr, nullptr); }).text,
            "result buffer is null.@qor::zo::engine::LogicalExpr::Filter@qor::zo::engine::Expression::Filter");
  EXPECT_EQ(Catch([&] { node.Filter(ctx, nullptr, {}, nullptr, &result); }).code, kInternal);
}

}  // namespace
}  // namespace expr_test
