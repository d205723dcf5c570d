// Argument renumbering.
#include "engine/expr/logical_expr.h"
#include "engine/expr/remap.h"
#include "engine/expr/subquery_expr.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::ArgumentList;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::RemapArguments;
using qor::zo::engine::SubqueryExpr;

ArgumentList Ids(std::initializer_list<std::uint16_t> ids) { return ArgumentList(ids); }
Expression Logical(LogicalOpType op, std::initializer_list<Expression> items) { return LogicalExpr(op, List(items)); }

TEST(RemapArguments, RenumbersAgainstTheNewList) {
  // An argument id is an index into old_list; its entry is looked up in new_list, appended if
  // absent, and the index there becomes the new id. In the first row Arg(2) means 5 and becomes 0,
  // and Arg(1) means 9 and becomes 1. Entries that no argument uses are not carried over, and with
  // duplicates such as {4, 5, 4} the first index wins. In the And row both arguments map to 4, so
  // the two comparisons become equal and one remains.
  struct Case {
    Expression expr;
    ArgumentList old_list, new_list;
    Expression expected;
    ArgumentList expected_list;
  } cases[] = {
      {Op(1, {Arg(2), Arg(1)}), Ids({5, 9, 5}), Ids({}), Op(1, {Arg(0), Arg(1)}), Ids({5, 9})},
      {Op(1, {Op(0, {Arg(2)}), Op(0, {Arg(1)}), Arg(0)}), Ids({5, 9, 5}), Ids({}),
       Op(1, {Op(0, {Arg(0)}), Op(0, {Arg(1)}), Arg(0)}), Ids({5, 9})},
      {Op(0, {Arg(3)}), Ids({1, 2, 3, 4, 5}), Ids({}), Op(0, {Arg(0)}), Ids({4})},
      {Op(1, {Lit(Int(1)), Lit(Int(2))}), Ids({1}), Ids({}), Op(1, {Lit(Int(1)), Lit(Int(2))}), Ids({})},
      {Op(1, {Arg(0), Arg(1)}), Ids({8, 4}), Ids({3, 8}), Op(1, {Arg(1), Arg(2)}), Ids({3, 8, 4})},
      {Arg(0), Ids({4}), Ids({4, 5, 4}), Arg(0), Ids({4, 5, 4})},
      {Arg(0), Ids({7}), Ids({4, 5, 4}), Arg(3), Ids({4, 5, 4, 7})},
      {Logical(LogicalOpType::And, {Op(7, {Arg(0), Lit(Int(1))}), Op(7, {Arg(1), Lit(Int(1))})}), Ids({4, 4}), Ids({}),
       Logical(LogicalOpType::And, {Op(7, {Arg(0), Lit(Int(1))})}), Ids({4})},
      {Op(28, {Arg(0), SubqueryExpr(1, true, 0, 0)}), Ids({6}), Ids({}), Op(28, {Arg(0), SubqueryExpr(1, true, 0, 0)}),
       Ids({6})},
      {Op(10, {Arg(0), Lit(Int(1))}), Ids({2}), Ids({}), Op(10, {Arg(0), Lit(Int(1))}), Ids({2})},
  };
  // The reference is not const because RemapArguments extends the case's new_list in place.
  for (Case& c : cases) {
    const Expression got = RemapArguments(c.expr, c.old_list, c.new_list);
    EXPECT_TRUE(got.Equals(c.expected)) << got.ToJson().serialize();
    EXPECT_EQ(c.new_list, c.expected_list) << c.expr.ToJson().serialize();
  }
}

TEST(RemapArguments, CompoundKeyComparisons) {
  const Expression descriptor = Lit(Text("\x02"));
  // This list is passed to both calls below and keeps growing. The first leaves {5}, so the second
  // places 9 at index 1 and 8 at index 2.
  ArgumentList list;
  // Operator 112 takes a descriptor as its first operand; the rewrite to operator 120 drops it and
  // keeps just the key values.
  const Expression eq = RemapArguments(Op(7, {Arg(0), Op(112, {descriptor, Lit(Int(10)), Lit(Int(20))})}), Ids({5}), list);
  EXPECT_TRUE(eq.Equals(Op(7, {Arg(0), Op(120, {Lit(Int(10)), Lit(Int(20))})})));

  const Expression ne = RemapArguments(Op(10, {Op(112, {descriptor, Arg(1), Arg(0)}), Op(112, {descriptor, Arg(0), Lit(Int(3))})}),
                                       Ids({8, 9}), list);
  // Inequality on compound keys becomes a Not around equality, with operator 7 in place of 10.
  EXPECT_TRUE(ne.Equals(Logical(LogicalOpType::Not, {Op(7, {Op(120, {Arg(1), Arg(2)}), Op(120, {Arg(2), Lit(Int(3))})})})))
      << ne.ToJson().serialize();
  EXPECT_EQ(list, Ids({5, 9, 8}));

  ArgumentList in_list;
  const Expression in = RemapArguments(
      Op(28, {Arg(0), Op(112, {descriptor, Lit(Int(1)), Lit(Int(2))}), Op(112, {descriptor, Lit(Int(3)), Lit(Int(4))})}),
      Ids({7}), in_list);
  // The membership test becomes an Or with one equality per listed key, and the left side is
  // repeated in each.
  EXPECT_TRUE(in.Equals(Logical(LogicalOpType::Or, {Op(7, {Arg(0), Op(120, {Lit(Int(1)), Lit(Int(2))})}),
                                                    Op(7, {Arg(0), Op(120, {Lit(Int(3)), Lit(Int(4))})})})))
      << in.ToJson().serialize();

  ArgumentList other;
  // Two keys against three cannot be compared, so the rewrite raises an error instead of pairing
  // what fits.
  const auto err = Catch([&] {
    RemapArguments(Op(7, {Op(112, {descriptor, Arg(0), Arg(0)}), Op(112, {descriptor, Arg(0), Arg(0), Arg(0)})}),
                   Ids({1}), other);
  });
  EXPECT_EQ(err.code, kInternal);
  EXPECT_EQ(err.text.rfind("Compound key count mismatch.", 0), 0u);
}

TEST(RemapArguments, ArgumentIdBeyondTheOldList) {
  ArgumentList list;
  // Index 2 in a list of two entries surfaces as the vector's own range error with kStdError,
  // unlike the stream loader, which refuses such an id with kInternal.
  const auto err = Catch([&] { RemapArguments(Op(1, {Arg(0), Arg(2)}), Ids({1, 2}), list); });
  EXPECT_EQ(err.code, tv_test::kStdError);
  EXPECT_EQ(err.text.rfind("invalid vector<T> subscript", 0), 0u);
}

}  // namespace
}  // namespace expr_test
