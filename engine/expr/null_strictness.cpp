/*
 * Works out, without evaluating anything, what an expression can give once certain arguments are
 * known to be null. AsValue and AsFilter walk the tree from the operands up and return a set of
 * possible outcomes as bits, the first for a computed value and the second for a row filter. Where
 * nothing is known the set holds every outcome, which makes the null tests at the end answer no.
 * Those tests only ask whether null is the sole outcome, or whether TRUE is missing.
 */
#include "engine/expr/null_strictness.h"

#include <algorithm>

#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"

namespace qor::zo::engine {

namespace {

// The values an expression may give, as a set: int64 1, int64 0, null, and
// anything else (other numbers, texts, dates).
using Values = unsigned;
// One bit per outcome, so sets join with | and are tested with &: 3 means 1 or 0, and 6 means 0 or
// null.
constexpr Values kTrue = 1;
constexpr Values kFalse = 2;
constexpr Values kNull = 4;
constexpr Values kOther = 8;
constexpr Values kAnything = kTrue | kFalse | kNull | kOther;

Values OfLiteral(const Object& value) {
  if (value.IsNull()) return kNull;
  // The type counts as well as the number: a double 1.0 and an int64 5 both end up as kOther.
  if (value.GetIndex() == 1) {
    if (value.GetInt64() == 1) return kTrue;
    if (value.GetInt64() == 0) return kFalse;
  }
  return kOther;
}

// Declared ahead because it and the two functions below call each other for nested operands.
Values AsValue(const Expression& e, const NullArguments& nulls);

Values OfComposite(const CompositeExpr& c, const NullArguments& nulls) {
  const std::int32_t code = c.GetOpType();
  const std::size_t n = c.GetNumExprs();
  const auto operand = [&](std::size_t i) { return AsValue(c.GetExpr(i), nulls); };
  switch (GetNullPropagation(code)) {
    case NullPropagation::kLeading: {
      // Capped at the operands present: Instr has four strict positions, but with two operands
      // only those two are looked at.
      const std::size_t strict = std::min(n, NullStrictOperands(code));
      for (std::size_t i = 0; i < strict; ++i) {
        // The operand must be null for certain; one that merely may be null proves nothing about
        // the result.
        if (operand(i) == kNull) return kNull;
      }
      return kAnything;
    }
    case NullPropagation::kIsNull: {
      if (n == 0) return kAnything;
      const Values v = operand(0);
      if (v == kNull) return kTrue;
      // An operand that can't be null, such as the literal 5, gives only 0; one that may be null
      // leaves both answers open.
      return (v & kNull) != 0 ? kTrue | kFalse : kFalse;
    }
    case NullPropagation::kAllNull:
      for (std::size_t i = 0; i < n; ++i) {
        // One operand that may be something else is enough to supply a value, so the null result
        // needs all of them to be null.
        if (operand(i) != kNull) return kAnything;
      }
      // With no operands the loop has proved nothing, so the answer stays open.
      return n == 0 ? kAnything : kNull;
    case NullPropagation::kNeverTrueFirst:
      // A null first operand rules out TRUE but leaves open whether the result is 0 or null.
      return n != 0 && operand(0) == kNull ? kFalse | kNull : kAnything;
    case NullPropagation::kNone:
      break;
  }
  return kAnything;
}

// And and Or as values: a value that is not an int64 counts as 0 (And) or
// is skipped (Or), and the result is the int64 the operands combine to.
Values OfLogicalValue(const LogicalExpr& l, const NullArguments& nulls) {
  // True for an operand limited to 0 and null, which zeroes an And and adds nothing to an Or.
  // kOther is in the mask because a number such as 3 still has its lowest bit set.
  const auto never_one = [&](const Expression& e) { return (AsValue(e, nulls) & (kTrue | kOther)) == 0; };
  switch (l.GetOpType()) {
    case LogicalOpType::And:
      if (std::any_of(l.GetExprs().begin(), l.GetExprs().end(), never_one)) return kFalse;
      return kTrue | kFalse | kOther;
    case LogicalOpType::Or:
      // An Or without operands passes all_of as well, which fits its evaluated value of 0.
      if (std::all_of(l.GetExprs().begin(), l.GetExprs().end(), never_one)) return kFalse;
      return kTrue | kFalse | kOther;
    case LogicalOpType::Not: {
      if (l.GetNumExprs() == 0) return kAnything;
      const Values v = AsValue(l.GetExpr(0), nulls);
      // Null passes through and the two truth values swap: a set of 0 or null (6) becomes 1 or
      // null (5). For other values either answer is kept.
      Values result = v & kNull;
      if ((v & kFalse) != 0) result |= kTrue;
      if ((v & kTrue) != 0) result |= kFalse;
      if ((v & kOther) != 0) result |= kTrue | kFalse;
      return result;
    }
  }
  return kAnything;
}

Values AsValue(const Expression& e, const NullArguments& nulls) {
  switch (e.GetExprType()) {
    case ExprType::Argument: {
      const std::uint16_t id = e.As<ArgumentExpr>().GetArgId();
      // An id beyond the end of nulls is treated as an argument not known to be null.
      return id < nulls.size() && nulls[id] ? kNull : kAnything;
    }
    case ExprType::Literal: return OfLiteral(e.As<LiteralExpr>().GetValue());
    case ExprType::Composite: return OfComposite(e.As<CompositeExpr>(), nulls);
    case ExprType::Logical: return OfLogicalValue(e.As<LogicalExpr>(), nulls);
    // Kinds not examined here, the join keys among them, may give anything.
    default: return kAnything;
  }
}

// The truth values of a filter, three-valued: kTrue, kFalse and kNull
// (unknown).
Values AsFilter(const Expression& e, const NullArguments& nulls) {
  if (e.GetExprType() == ExprType::Composite) {
    const Values v = AsValue(e, nulls);
    // How a filter treats a value other than 1, 0 and null isn't derived here, so such a value
    // opens all three outcomes.
    return (v & kOther) != 0 ? kTrue | kFalse | kNull : v;
  }
  // Arguments and literals refuse to filter, so nothing is concluded from them, not even from an
  // argument known to be null.
  if (e.GetExprType() != ExprType::Logical) return kTrue | kFalse | kNull;
  // Kept apart from OfLogicalValue because filters keep unknown where evaluation turns it into 0.
  // For a Not over an And whose single operand is a null comparison, the value is 1 but the filter
  // outcome is unknown.
  const auto& l = e.As<LogicalExpr>();
  if (l.GetNumExprs() == 0) return kTrue | kFalse | kNull;
  if (l.GetOpType() == LogicalOpType::Not) {
    const Values v = AsFilter(l.GetExpr(0), nulls);
    return (v & kNull) | ((v & kTrue) != 0 ? kFalse : 0) | ((v & kFalse) != 0 ? kTrue : 0);
  }
  // And: TRUE needs every operand TRUE, FALSE one operand FALSE, unknown
  // no FALSE and one unknown; Or the other way round.
  const bool is_and = l.GetOpType() == LogicalOpType::And;
  // decides is the outcome that settles the whole node from one operand, passes the one that every
  // operand must share.
  const Values decides = is_and ? kFalse : kTrue;
  const Values passes = is_and ? kTrue : kFalse;
  bool all_pass = true, any_decides = false, all_open = true, any_unknown = false;
  for (const Expression& operand : l.GetExprs()) {
    const Values v = AsFilter(operand, nulls);
    all_pass = all_pass && (v & passes) != 0;
    any_decides = any_decides || (v & decides) != 0;
    all_open = all_open && (v & (passes | kNull)) != 0;
    any_unknown = any_unknown || (v & kNull) != 0;
  }
  // Take a null operand (4) and one that is TRUE or FALSE (3). And gives FALSE or unknown (6), so
  // TRUE is ruled out; Or gives TRUE or unknown (5).
  return (all_pass ? passes : 0) | (any_decides ? decides : 0) | (all_open && any_unknown ? kNull : 0);
}

// Whether holds(x) for e or an expression within it.
template <class Holds>
bool Within(const Expression& e, const Holds& holds) {
  // Tests the node before its operands and stops at the first hit.
  if (holds(e)) return true;
  const auto within = [&](const Expression& o) { return Within(o, holds); };
  switch (e.GetExprType()) {
    case ExprType::Composite: {
      const auto& operands = e.As<CompositeExpr>().GetExprs();
      return std::any_of(operands.begin(), operands.end(), within);
    }
    case ExprType::Logical: {
      const auto& operands = e.As<LogicalExpr>().GetExprs();
      return std::any_of(operands.begin(), operands.end(), within);
    }
    // Nothing is searched below other kinds, so a match inside a join key expression isn't found.
    default: return false;
  }
}

bool ReadsAny(const Expression& e, const NullArguments& nulls) {
  return Within(e, [&](const Expression& x) {
    if (x.GetExprType() != ExprType::Argument) return false;
    const std::uint16_t id = x.As<ArgumentExpr>().GetArgId();
    return id < nulls.size() && nulls[id];
  });
}

}  // namespace

// Operators with a null rule of their own are picked out first; the rest depend on whether
// NullStrictOperands lists them.
NullPropagation GetNullPropagation(std::int32_t code) {
  switch (code) {
    case 26: return NullPropagation::kIsNull;
    case 99:   // Coalesce
    case 102:  // Nvl
      return NullPropagation::kAllNull;
    case 8: case 11: case 14: case 17: case 20: case 23:  // the ANY comparisons
    case 28:                                             // IsIn
      return NullPropagation::kNeverTrueFirst;
    default: return NullStrictOperands(code) != 0 ? NullPropagation::kLeading : NullPropagation::kNone;
  }
}

std::size_t NullStrictOperands(std::int32_t code) {
  // The count covers leading operands only, and a null in any one of them must make the result
  // null. Replace counts 1, so a null in its later operands proves nothing; Mid counts 3. Too high
  // a count would make IsNullStrict claim a null that evaluation doesn't give.
  switch (code) {
    case 0:                                             // Negate
    case 25:                                            // IsBetween: the value
    case 32: case 33: case 34:                          // Chr, Length, LengthB
    case 37:                                            // Replace: the text
    case 39: case 40: case 41: case 42: case 43: case 44: case 45:  // InitCap .. Katakanaw
    case 51:                                            // RegexpReplace: the text
    case 53: case 54: case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63:
    case 65: case 66: case 71: case 72: case 75:        // one-operand numeric functions
    case 84:                                            // LastDay
    case 88: case 89: case 90: case 91: case 92: case 93: case 94: case 95: case 96:  // date parts
    case 100:                                           // Nullif: the first operand
    case 113: case 114: case 115: case 116: case 117: case 118:  // casts: the value
      return 1;
    case 1: case 2: case 3: case 4: case 5: case 6:     // arithmetic
    case 7: case 10: case 13: case 16: case 19: case 22:  // comparisons
    case 27:                                            // IsLike: value and pattern
    case 36:                                            // Concat
    case 48: case 49: case 50:                          // trims
    case 64: case 67: case 68: case 73: case 74:        // Atan2, Trunc, Round, Log, Power
    case 76: case 77: case 78: case 79: case 80: case 81: case 82: case 83:  // date arithmetic
    case 85: case 86: case 98:                          // MonthsBetween, NextDay, Datetrunc
    case 104: case 105: case 106: case 107: case 108: case 109: case 110: case 111:  // conversions
      return 2;
    case 38: case 46: case 47: case 97:                 // Mid, LPad, RPad, Datediff
      return 3;
    case 35: case 52:                                   // Instr, RegexpInstr
      return 4;
    case 69: case 70:                                   // Greatest, Least
      return kAllOperands;
    // An operator not listed here counts as not strict, which at worst misses a conclusion.
    default: return 0;
  }
}

bool IsNullStrict(const Expression& expr, const NullArguments& nulls) {
  // ReadsAny keeps out expressions that are null whatever the arguments are, such as a null
  // literal. Negate over a flagged argument passes both tests.
  return !expr.IsEmpty() && ReadsAny(expr, nulls) && AsValue(expr, nulls) == kNull;
}

bool RejectsNulls(const Expression& filter, const NullArguments& nulls) {
  // FALSE and unknown both count as rejection. A plain comparison of a flagged argument with 5
  // gives only null and rejects; an is-null test on that argument gives TRUE and doesn't. An empty
  // filter rejects nothing.
  return !filter.IsEmpty() && (AsFilter(filter, nulls) & kTrue) == 0;
}

bool TestsDelta(const Expression& expr) {
  constexpr std::int32_t kIsDelta = 119;
  // Finds the operator at any depth of composite and logical nodes; an empty expression gives
  // false.
  return !expr.IsEmpty() && Within(expr, [](const Expression& x) {
    return x.GetExprType() == ExprType::Composite && x.As<CompositeExpr>().GetOpType() == kIsDelta;
  });
}

}  // namespace qor::zo::engine
