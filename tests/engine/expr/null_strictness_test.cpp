// Null strictness: what an expression gives when the columns of one input
// are null, decided from its structure (a table of expressions), and the
// operator rules it rests on checked against the operators themselves.
#include "engine/expr/null_strictness.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/logical_expr.h"
#include "engine/expr/operator_table.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::GetNullPropagation;
using qor::zo::engine::IsNullStrict;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::NullArguments;
using qor::zo::engine::NullPropagation;
using qor::zo::engine::NullStrictOperands;
using qor::zo::engine::RejectsNulls;
using qor::zo::engine::SubqueryExpr;

// Argument 0 reads the input in question (null), argument 1 another one.
const Expression kX = Arg(0);
const Expression kY = Arg(1);
Expression N(std::int64_t v) { return Lit(Int(v)); }
Expression Logic(LogicalOpType op, std::initializer_list<Expression> e) { return LogicalExpr(op, List(e)); }
Expression And(std::initializer_list<Expression> e) { return Logic(LogicalOpType::And, e); }
Expression Or(std::initializer_list<Expression> e) { return Logic(LogicalOpType::Or, e); }
Expression Not(Expression e) { return Logic(LogicalOpType::Not, {std::move(e)}); }
Expression Subquery() { return SubqueryExpr(0, true, 0, 0); }

struct Case {
  const char* name;
  Expression expr;
  bool strict;   // as a value
  bool rejects;  // as a filter
};

TEST(NullStrictness, DecidedByTheExpressionsStructure) {
  const std::vector<Case> cases = {
      {"x > 5", Op(19, {kX, N(5)}), true, true},
      {"x + y", Op(1, {kX, kY}), true, true},
      {"y + 1 reads no null column", Op(1, {kY, N(1)}), false, false},
      {"Add's third operand is not read", Op(1, {kY, N(1), kX}), false, false},
      {"-(x * 2)", Op(0, {Op(3, {kX, N(2)})}), true, true},
      {"Greatest(y, x, 3)", Op(69, {kY, kX, N(3)}), true, true},
      {"Concat(y, x)", Op(36, {kY, kX}), true, true},
      {"x BETWEEN 1 AND 5", Op(25, {kX, N(1), N(5)}), true, true},
      {"5 BETWEEN x AND 7 (only the value counts)", Op(25, {N(5), kX, N(7)}), false, false},
      {"Coalesce(x, -1)", Op(99, {kX, N(-1)}), false, false},
      {"Coalesce(x, x + 1)", Op(99, {kX, Op(1, {kX, N(1)})}), true, true},
      {"Coalesce(x, y)", Op(99, {kX, kY}), false, false},
      {"Nvl(x, 0)", Op(102, {kX, N(0)}), false, false},
      {"Nullif(x, 3)", Op(100, {kX, N(3)}), true, true},
      {"Nullif(3, x)", Op(100, {N(3), kX}), false, false},
      {"Decode(x, 1, 2, 3)", Op(101, {kX, N(1), N(2), N(3)}), false, false},
      {"Case(x = 1, 0, 1) = 1", Op(7, {Op(103, {Op(7, {kX, N(1)}), N(0), N(1)}), N(1)}), false, false},
      {"x IS NULL", Op(26, {kX}), false, false},
      {"y IS NULL", Op(26, {kY}), false, false},
      {"NOT x IS NULL", Not(Op(26, {kX})), false, true},
      {"NOT NOT x IS NULL", Not(Not(Op(26, {kX}))), false, false},
      {"NOT x > 5", Not(Op(19, {kX, N(5)})), true, true},
      {"x > 5 AND y > 1", And({Op(19, {kY, N(1)}), Op(19, {kX, N(5)})}), false, true},
      {"x > 5 OR x < 2", Or({Op(19, {kX, N(5)}), Op(13, {kX, N(2)})}), false, true},
      {"x > 5 OR y < 2", Or({Op(19, {kX, N(5)}), Op(13, {kY, N(2)})}), false, false},
      {"x > 1000 OR 1 = 1", Or({Op(19, {kX, N(1000)}), Op(7, {N(1), N(1)})}), false, false},
      {"NOT (x IS NULL OR y > 1)", Not(Or({Op(26, {kX}), Op(19, {kY, N(1)})})), false, true},
      {"NOT (x > 5 AND y > 1)", Not(And({Op(19, {kX, N(5)}), Op(19, {kY, N(1)})})), false, false},
      {"x IN (1, 2)", Op(28, {kX, N(1), N(2)}), false, true},
      {"NOT x IN (1, 2)", Not(Op(28, {kX, N(1), N(2)})), false, false},
      {"x IN (subquery)", Op(28, {kX, Subquery()}), false, true},
      {"x = ANY (subquery)", Op(8, {kX, Subquery()}), false, true},
      {"x = ALL (subquery)", Op(9, {kX, Subquery()}), false, false},
      {"y = (subquery)", Op(7, {kY, SubqueryExpr(0, false, 0, 0)}), false, false},
      {"EXISTS (subquery)", Op(29, {Subquery()}), false, false},
      {"x LIKE 'a%'", Op(27, {kX, Lit(Text("a%"))}), true, true},
      {"the bare column", kX, true, false},
      {"a constant", N(1), false, false},
      {"NULL = 1", Op(7, {Lit(Null()), N(1)}), false, true},
      // As values And and Or are never null; inside a composite they are
      // values, so a comparison of one is not null either.
      {"(x > 5 AND x < 9) = 0", Op(7, {And({Op(19, {kX, N(5)}), Op(13, {kX, N(9)})}), N(0)}), false, false},
      {"(x > 5 OR x < 2) = 1", Op(7, {Or({Op(19, {kX, N(5)}), Op(13, {kX, N(2)})}), N(1)}), false, false},
      {"Not(x IS NULL) = 1", Op(7, {Not(Op(26, {kX})), N(1)}), false, false},
      {"Not(x > 5) = 1", Op(7, {Not(Op(19, {kX, N(5)})), N(1)}), true, true},
  };
  const NullArguments nulls{true, false};
  for (const Case& c : cases) {
    EXPECT_EQ(IsNullStrict(c.expr, nulls), c.strict) << c.name;
    EXPECT_EQ(RejectsNulls(c.expr, nulls), c.rejects) << c.name;
  }
  // An argument id beyond the list reads another input.
  EXPECT_FALSE(IsNullStrict(Op(19, {Arg(7), N(5)}), nulls));
  EXPECT_FALSE(RejectsNulls(Op(19, {Arg(7), N(5)}), nulls));
}

// An operand in each form the rewrite meets a null in: a literal, a column
// (null on a row that a join extends with nulls) and a value computed from
// a column.
enum OperandForm { kLiteral, kColumn, kComputed, kForms };
const char* const kFormNames[kForms] = {"a literal", "a column", "a computed value"};

// The operand of value v in form; a column reads argument 0, which holds v.
Expression InForm(int form, const Object& v) {
  switch (form) {
    case kLiteral: return Lit(v);
    case kColumn: return Arg(0);
    default: return Op(1, {Arg(0), Lit(Int(0))});  // the column plus 0
  }
}

// More operands than any operator reads.
constexpr int kMostOperands = 5;
// A null literal meets every combination of the other operands' samples up
// to four operands; other shapes a spread of this many over them.
constexpr int kEveryCombinationUpTo = 4;
constexpr std::size_t kSpread = 81;

// The operator rules hold for the operators: a null in an operand that the
// rules call strict gives null, whatever the other operands (where the
// operator answers at all), with every operand count the operator accepts
// and the null in each form; the special rules give what they say.
TEST(NullStrictness, OperatorRulesHoldForTheOperators) {
  const std::vector<Object> samples = {Int(2),           Int(0),        Dbl(1.5),
                                       Text("ab"),       Text("2"),     DateObj(2020, 1, 31),
                                       TimeObj(3, 4, 5, 6), TsObj(2020, 1, 2, 3, 4, 5, 6), IvObj(1000000),
                                       Dec("1.5")};
  // One context for the many calls.
  const Context ctx;
  const qor::zo::engine::ResultFormat format;
  // The combinations of the other operands' samples tried with arity
  // operands and the null in form.
  const auto combinations = [&](int arity, int form) {
    std::vector<std::size_t> ks;
    std::size_t n = 1;
    for (int i = 1; i < arity; ++i) n *= samples.size();
    const bool every = form == kLiteral && arity <= kEveryCombinationUpTo;
    const std::size_t step = every ? 1 : (n + kSpread - 1) / kSpread;
    for (std::size_t k = 0; k < n; k += step) ks.push_back(k);
    return ks;
  };
  // code over arity operands: the one at `at` is v in the given form, the
  // others samples (literals) by combination k; nothing when it raises.
  const auto call = [&](int code, int arity, int at, int form, const Object& v,
                        std::size_t k) -> std::optional<Object> {
    std::vector<Expression> operands;
    std::size_t rest = k;
    for (int i = 0; i < arity; ++i) {
      if (i == at) {
        operands.push_back(InForm(form, v));
      } else {
        operands.push_back(Lit(samples[rest % samples.size()]));
        rest /= samples.size();
      }
    }
    const ArgumentValues column = Values({v});
    ThunkList thunks;
    for (const Expression& e : operands) thunks.emplace_back(&ctx, &e, &column);
    Object got;
    if (Catch([&] { got = qor::zo::engine::expr::CallOperator(ctx, code, thunks, format); }).raised) {
      return std::nullopt;
    }
    return got;
  };
  // Whether code takes arity operands: some call of samples does not raise
  // the operand count error.
  const auto accepts = [&](int code, int arity) {
    for (const Object& v : samples) {
      std::vector<Expression> operands(static_cast<std::size_t>(arity), Lit(v));
      const auto e = Catch([&] { CallExprs(code, operands); });
      if (!e.raised || e.code != kArgCount) return true;
    }
    return false;
  };
  int checked = 0;
  for (int code = 0; code < qor::zo::engine::expr::kNumOperators; ++code) {
    const std::string name = qor::zo::engine::expr::GetOperatorName(code);
    // Every null position the rule names, with every operand count the
    // operator accepts and in every form. A null there gives what check
    // expects, or raises where the value of another operand (any sample, for
    // one operand) does not answer either: a null that raises alone would
    // raise above a join and not below it.
    const auto each_shape = [&](std::size_t strict, const auto& check) {
      for (int arity = 1; arity <= kMostOperands; ++arity) {
        if (!accepts(code, arity)) continue;
        for (int at = 0; at < arity && static_cast<std::size_t>(at) < strict; ++at) {
          for (int form = 0; form < kForms; ++form) {
            const std::string shape = name + " of " + std::to_string(arity) + " with operand " + std::to_string(at) +
                                      " null as " + kFormNames[form];
            for (const std::size_t k : combinations(arity, form)) {
              if (const std::optional<Object> got = call(code, arity, at, form, Null(), k)) {
                check(shape, *got);
                ++checked;
                continue;
              }
              std::vector<Object> values;
              for (std::size_t rest = k, i = 1; i < static_cast<std::size_t>(arity); ++i, rest /= samples.size()) {
                values.push_back(samples[rest % samples.size()]);
              }
              for (const Object& v : arity == 1 ? samples : values) {
                if (call(code, arity, at, form, v, k)) {
                  ADD_FAILURE() << shape << " raised where " << Str(v) << " answers (combination " << k << ")";
                  break;
                }
              }
            }
          }
        }
      }
    };
    switch (GetNullPropagation(code)) {
      case NullPropagation::kLeading:
        each_shape(NullStrictOperands(code), [](const std::string& shape, const Object& got) {
          EXPECT_TRUE(got.IsNull()) << shape << " gave " << Str(got);
        });
        break;
      case NullPropagation::kAllNull:
        for (int arity = 1; arity <= kMostOperands; ++arity) {
          for (int form = 0; form < kForms; ++form) {
            Object got;
            const std::vector<Expression> operands(static_cast<std::size_t>(arity), InForm(form, Null()));
            if (!Catch([&] { got = CallExprs(code, operands, Values({Null()})); }).raised) {
              EXPECT_TRUE(got.IsNull()) << name << " of " << arity << " nulls as " << kFormNames[form];
              ++checked;
            }
          }
        }
        break;
      case NullPropagation::kIsNull:
        for (int form = 0; form < kForms; ++form) {
          EXPECT_EQ(CallExprs(code, {InForm(form, Null())}, Values({Null()})), Int(1)) << name << " of "
                                                                                      << kFormNames[form];
        }
        break;
      case NullPropagation::kNeverTrueFirst:
        if (code == 28) {
          each_shape(1, [](const std::string& shape, const Object& got) { EXPECT_NE(got, Int(1)) << shape; });
        } else {
          // A null value against subqueries with no row, a row and a null.
          qor::zo::engine::ColumnDefinitions columns;
          columns.emplace_back(qor::zo::engine::ColumnDefinition::String("c"), 1);
          const qor::zo::engine::Definition d(qor::zo::engine::Definition::String("s"),
                                              qor::zo::engine::Definition::String("s"), std::move(columns));
          for (const std::vector<Object>& rows : std::vector<std::vector<Object>>{{}, {Int(1)}, {Int(1), Null()}}) {
            auto relation = std::make_shared<qor::zo::engine::NormalRelation>(d);
            for (const Object& v : rows) relation->Insert(qor::vector<Object>{v});
            const std::shared_ptr<const qor::zo::engine::Relation> bound = relation;
            for (int form = 0; form < kForms; ++form) {
              const Object got = CallExprs(
                  code, {InForm(form, Null()), Expression(SubqueryExpr(0, true, 0, 0, bound))}, Values({Null()}));
              EXPECT_NE(got, Int(1)) << name << " over " << rows.size() << " rows, the value " << kFormNames[form];
              ++checked;
            }
          }
        }
        break;
      case NullPropagation::kNone:
        break;
    }
  }
  EXPECT_GT(checked, 3000);
}

}  // namespace
}  // namespace expr_test
