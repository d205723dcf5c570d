// Thunk: lazy, once-only evaluation and the value questions.
#include <thread>

#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

// Ties an expression to the counter that the tests read as its number of evaluations. The
// constructor hands count to CountingExpr while initializing expr, so count has to stay declared
// before expr: members are initialized in declaration order.
struct Counted {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  Expression expr;
  explicit Counted(Object value, bool fail = false) : expr(CountingExpr(count, std::move(value), fail)) {}
};

TEST(Thunk, DefaultIsNull) {
  const Thunk t;
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(t.GetType(), 9);
  // A null value reads as scalar 0 and converts to a null number without an error. ToInt64 is the
  // strict question and raises kInvalidDataType.
  EXPECT_EQ(t.GetScalar(), 0u);
  EXPECT_TRUE(t.ToNumber(1).IsNull());
  EXPECT_EQ(Catch([&] { t.ToInt64(); }).code, kInvalidDataType);
}

TEST(Thunk, NumericQuestionsAndToNumber) {
  const Context ctx;
  const Thunk five(&ctx, Lit(Int(5)), ArgumentValues());
  EXPECT_EQ(five.GetType(), 1);
  EXPECT_TRUE(five.IsNumeric());
  EXPECT_TRUE(five.IsStringOrNumeric());
  EXPECT_EQ(five.GetScalar(), 5u);
  EXPECT_EQ(*reinterpret_cast<const std::int64_t*>(five.GetScalarRef()), 5);
  EXPECT_EQ(five.ToNumber(1), Int(5));
  EXPECT_EQ(five.ToNumber(2), Dbl(5.0));
  EXPECT_EQ(five.ToNumber(3), Dec("5"));
  EXPECT_EQ(five.ToNumber(7), Dec("5"));

  const Thunk text(&ctx, Lit(Text("12")), ArgumentValues());
  // Text passes through ToNumber unchanged for these types instead of being parsed, although 12
  // would be a valid number.
  for (int type : {1, 2, 3}) EXPECT_EQ(text.ToNumber(type), Text("12")) << type;
  EXPECT_FALSE(text.IsNumeric());
  EXPECT_TRUE(text.IsStringOrNumeric());
  EXPECT_TRUE(text.IsEqualValue(five, 0) == false);
  const Thunk twelve(&ctx, Lit(Dbl(12.0)), ArgumentValues());
  EXPECT_TRUE(text.IsEqualValue(twelve, 2));
}

TEST(Thunk, ArgumentReferenceReadsTheValues) {
  const Context ctx;
  ArgumentValues args;
  args.push_back(Text("a"));
  args.push_back(Int(8));
  const Expression second = Arg(1);
  // The expression and the argument list go in by address, so both are declared before t and
  // outlive it. Arg counts from 0: Arg(1) picks Int(8), not the text.
  const Thunk t(&ctx, &second, &args);
  EXPECT_EQ(*t.GetValue(), Int(8));
  EXPECT_EQ(t.GetExprType(), ExprType::Argument);
}

TEST(Thunk, LazyAndEvaluatedOnce) {
  const Context ctx;
  Counted c(Int(3));
  const Thunk t(&ctx, &c.expr, nullptr);
  EXPECT_EQ(c.count->load(), 0);  // building never evaluates
  // The expression type comes from the expression itself, so asking for it leaves the count at 0.
  EXPECT_EQ(t.GetExprType(), ExprType::Literal);
  EXPECT_EQ(c.count->load(), 0);
  // Five different questions share one evaluation: the first computes the value and the others
  // read the cached one.
  t.GetType();
  t.IsNull();
  t.ToInt64();
  t.ToNumber(2);
  t.GetString();
  EXPECT_EQ(c.count->load(), 1);
}

TEST(Thunk, FailureCachesNothingAndRetries) {
  const Context ctx;
  Counted c(Int(3), true);
  const Thunk t(&ctx, &c.expr, nullptr);
  // Each question after a failure evaluates again and raises the same code, so two questions bring
  // the count to 2.
  EXPECT_EQ(Catch([&] { t.GetType(); }).code, 0x12345);
  EXPECT_EQ(Catch([&] { t.IsNull(); }).code, 0x12345);
  EXPECT_EQ(c.count->load(), 2);
  EXPECT_FALSE(t.IsEvaluated());
}

TEST(Thunk, CopiesMovesAndAssignmentsNeverEvaluate) {
  const Context ctx;
  Counted c(Text("v"));
  Thunk unevaluated(&ctx, &c.expr, nullptr);
  // The moved-from thunks, copy and later moved, are not read again. None of the five steps may
  // touch the counter.
  Thunk copy(unevaluated);
  Thunk moved(std::move(copy));
  Thunk assigned;
  assigned = unevaluated;
  assigned = std::move(moved);
  EXPECT_EQ(c.count->load(), 0);

  // Once the source holds its value, a copy takes over the evaluated state, so reading the copy
  // keeps the count at 1.
  unevaluated.GetValue();
  EXPECT_EQ(c.count->load(), 1);
  const Thunk evaluated_copy(unevaluated);
  EXPECT_TRUE(evaluated_copy.IsEvaluated());
  EXPECT_EQ(*evaluated_copy.GetValue(), Text("v"));
  EXPECT_EQ(c.count->load(), 1);

  // An owned expression survives its source Thunk.
  auto owner = std::make_unique<Thunk>(&ctx, Lit(Int(4)), ArgumentValues());
  // The copy is made while owner is alive and first read after owner is destroyed, so it must not
  // depend on anything inside its source.
  Thunk from_owner(*owner);
  owner.reset();
  EXPECT_EQ(from_owner.ToInt64(), 4);
  ThunkList list;
  for (int i = 0; i < 20; ++i) list.emplace_back(&ctx, Lit(Int(i)), ArgumentValues());  // regrowth moves them
  for (int i = 0; i < 20; ++i) EXPECT_EQ(list[i].ToInt64(), i);
}

TEST(Thunk, ConcurrentFirstReadersEvaluateOnce) {
  // A race between first readers depends on timing, hence 50 rounds. Each round needs a new
  // counter and thunk, because an evaluated thunk has no first read left.
  for (int round = 0; round < 50; ++round) {
    const Context ctx;
    Counted c(Int(11));
    const Thunk t(&ctx, &c.expr, nullptr);
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    // The threads capture t and sum by reference, so they are joined before either goes out of
    // scope. Each adds 11, and 4 * 11 gives the 44 expected below; a reader that saw an unfinished
    // value would change the sum.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { sum += static_cast<int>(t.ToInt64()); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(c.count->load(), 1);
    EXPECT_EQ(sum.load(), 44);
  }
}

TEST(Thunk, StringConversionsReadLiteralsAndColumnsDifferently) {
  const Context ctx;
  qor::zo::engine::ResultFormat format;
  ArgumentValues args;
  args.push_back(Text("2021-03-04 05:06:07.25"));
  const Expression column = Arg(0);
  const Thunk literal(&ctx, Lit(Text("2021-03-04 05:06:07.25")), ArgumentValues());
  const Thunk from_column(&ctx, &column, &args);
  // The same text converts as a literal but raises an error when it comes from a column. The
  // fraction .25 becomes 250000 microseconds.
  EXPECT_EQ(literal.ConvertStringToTimestamp(format), Timestamp(2021, 3, 4, 5, 6, 7, 250000));
  const auto err = Catch([&] { from_column.ConvertStringToTimestamp(format); });
  EXPECT_TRUE(err.raised);
  EXPECT_NE(err.text.find("qor::zo::engine::Thunk::ConvertStringToTimestamp"), std::string::npos) << err.text;

  const Thunk time(&ctx, Lit(Text("10:20:30")), ArgumentValues());
  EXPECT_EQ(time.ConvertStringToTime(format), Time(10, 20, 30, 0));
  const Thunk bad_interval(&ctx, Lit(Text("nonsense")), ArgumentValues());
  const auto bad = Catch([&] { bad_interval.ConvertStringToInterval(format); });
  EXPECT_TRUE(bad.raised);
  EXPECT_NE(bad.code, static_cast<int>(0x80006001u));
  // rfind with position 0 can match only at the start, so this checks a prefix and lets the
  // message go on after it.
  EXPECT_EQ(bad.text.rfind("DATE_ChartoIntervalTotalMicroseconds:interval format error.", 0), 0u) << bad.text;
}

}  // namespace
}  // namespace expr_test
