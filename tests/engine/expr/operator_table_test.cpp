// The operator tables and their dispatchers.
#include <set>

#include "engine/expr/operator_codes.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::CallOperator;
using qor::zo::engine::expr::GetOperatorName;
using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

TypeList Types(std::initializer_list<int> codes) { return TypeList(codes); }

TEST(OperatorTable, NamesByCode) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0, "Negate"},        {7, "IsEqualTo"}, {27, "IsLike"},      {53, "Abs"},
               {87, "Sysdate"},      {99, "Coalesce"}, {112, "ToCompound"}, {119, "IsDelta"},
               {120, "MakeCompound"}};
  for (const Case& c : cases) EXPECT_STREQ(GetOperatorName(c.code), c.name) << c.code;
  // The set drops duplicates, so a size of 121 shows that codes 0 to 120 each have a name of their
  // own; two codes sharing a name would give 120.
  std::set<std::string> names;
  for (int code = 0; code < 121; ++code) names.insert(GetOperatorName(code));
  EXPECT_EQ(names.size(), 121u);
}

TEST(OperatorTable, CodesOutsideTheTableAreRefused) {
  const Context ctx;
  const ThunkList none;
  const qor::zo::engine::ResultFormat format;
  // -1 and 121 sit just outside the table on either side, since the last valid code is 120. All
  // three entry points must check the code themselves, because each can be called without the
  // others.
  for (int code : {-1, 121}) {
    EXPECT_EQ(Catch([&] { GetOperatorName(code); }).code, kInternal);
    EXPECT_EQ(Catch([&] { GetOperatorResultType(code, Types({})); }).code, kInternal);
    EXPECT_EQ(Catch([&] { CallOperator(ctx, code, none, format); }).code, kInternal);
  }
}

TEST(OperatorTable, PredicatesShareTheIntegerResultType) {
  // Code 7 compares operands of two different types, 119 is asked with no operand types at all and
  // 28 with four, yet each answers type 1.
  EXPECT_EQ(GetOperatorResultType(7, Types({0, 6})), 1);
  EXPECT_EQ(GetOperatorResultType(119, Types({})), 1);
  EXPECT_EQ(GetOperatorResultType(28, Types({2, 9, 9, 9})), 1);
}

}  // namespace
}  // namespace expr_test
