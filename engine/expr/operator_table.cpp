/*
 * Expands one operator list into parallel constant tables, so that a code selects an evaluator, a
 * result-type function or a name by plain array index. Each dispatcher checks the code first, then
 * makes one indirect call or one lookup. The function entries build the operator object on the
 * stack for that call, so this code keeps nothing between calls.
 */
#include "engine/expr/operator_table.h"

#include "engine/exec/context.h"
#include "engine/expr/operator_codes.h"
#include "engine/expr/operators.h"

namespace qor::zo::engine::expr {

namespace {

using EvaluateEntry = Object (*)(const Context&, const ThunkList&, const ResultFormat&);
using ResultTypeEntry = int (*)(const TypeList&, const Context&, const ThunkList&, const ResultFormat&);

template <class Op>
Object Evaluate(const Context& ctx, const ThunkList& operands, const ResultFormat& format) {
  const Op op(ctx, operands, format);
  return op();
}

template <class Op>
int ResultType(const TypeList& types, const Context& ctx, const ThunkList& operands, const ResultFormat& format) {
  const Op op(ctx, operands, format);
  return op.GetResultType(types);
}

// The code argument is dropped here, so an entry's place in the list alone decides its index.
#define TV_EXPR_EVALUATE_ENTRY(code, Name) &Evaluate<Name>,
#define TV_EXPR_RESULT_TYPE_ENTRY(code, Name) &ResultType<Name>,
#define TV_EXPR_NAME_ENTRY(code, Name) #Name,
#define TV_EXPR_CODE_ENTRY(code, Name) code,

constexpr EvaluateEntry kEvaluate[] = {TV_EXPR_OPERATORS(TV_EXPR_EVALUATE_ENTRY)};
constexpr ResultTypeEntry kResultType[] = {TV_EXPR_OPERATORS(TV_EXPR_RESULT_TYPE_ENTRY)};
constexpr const char* kNames[] = {TV_EXPR_OPERATORS(TV_EXPR_NAME_ENTRY)};
constexpr int kCodes[] = {TV_EXPR_OPERATORS(TV_EXPR_CODE_ENTRY)};

// A list that is too short fails to compile as well, because reading kCodes past its end is not a
// constant expression.
constexpr bool CodesInOrder() {
  for (int i = 0; i < kNumOperators; ++i) {
    if (kCodes[i] != i) return false;
  }
  return true;
}
static_assert(sizeof(kEvaluate) / sizeof(kEvaluate[0]) == kNumOperators);
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kNumOperators);
static_assert(CodesInOrder(), "operator codes must run 0 to 120 in order");

void CheckCode(int code) {
  if (code < 0 || code >= kNumOperators) throw Exception(kErrInternal, "invalid operator type.");
}

}  // namespace

Object CallOperator(const Context& ctx, int code, const ThunkList& operands, const ResultFormat& format) {
  CheckCode(code);
  return kEvaluate[code](ctx, operands, format);
}

int GetOperatorResultType(int code, const TypeList& types) {
  CheckCode(code);
  const Context ctx;
  const ThunkList operands;
  const ResultFormat format;
  return kResultType[code](types, ctx, operands, format);
}

const char* GetOperatorName(int code) {
  CheckCode(code);
  return kNames[code];
}

}  // namespace qor::zo::engine::expr
