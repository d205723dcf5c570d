/*
 * Turns plain values and operator codes into expression trees and thunk lists and runs them for
 * the tests. Leaves and composite nodes nest through the list builder, and the two calling helpers
 * differ only in their operands: one wraps values as literals, the other takes ready expressions
 * and binds them to arguments. Both make a local context, build one thunk for each expression and
 * hand the list to CallOperator, so contexts, expressions and arguments must outlive that call.
 * Raised errors pass through to the caller, which compares their codes with the constants here.
 */
#pragma once
// Builders for the expression tests: leaves, composite nodes, operand lists
// of literal Thunks, and a counting node that records its evaluations.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/operator_table.h"
#include "engine/expr/thunk.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/object_test_util.h"

namespace expr_test {

using namespace object_test;  // NOLINT: value builders
using qor::zo::engine::ArgumentExpr;
using qor::zo::engine::ArgumentTypes;
using qor::zo::engine::ArgumentValues;
using qor::zo::engine::CompositeExpr;
using qor::zo::engine::Context;
using qor::zo::engine::Expression;
using qor::zo::engine::ExpressionList;
using qor::zo::engine::ExprType;
using qor::zo::engine::LiteralExpr;
using qor::zo::engine::Thunk;
using qor::zo::engine::ThunkList;
using tv_test::Catch;

// These codes have the top bit set and exceed the largest int, so they are written unsigned and
// cast to the negative int that a caught code holds: 0x80100000 becomes -2146435072.
inline constexpr int kInternal = static_cast<int>(0x9020FFFFu);
inline constexpr int kOverflow = static_cast<int>(0x80100002u);
inline constexpr int kZeroDiv = static_cast<int>(0x80100000u);
inline constexpr int kInvalidOp = static_cast<int>(0x8000B100u);
inline constexpr int kArgCount = static_cast<int>(0x8000B00Au);

inline Object Null() { return Object(); }

inline Expression Lit(Object v) { return LiteralExpr(std::move(v)); }
inline Expression Arg(std::uint16_t id) { return ArgumentExpr(id); }

// Elements of an initializer_list are const, so each is copied into the list; their order is the
// operand order.
inline ExpressionList List(std::initializer_list<Expression> items) {
  ExpressionList list;
  for (const Expression& e : items) list.push_back(e);
  return list;
}

inline Expression Op(int code, std::initializer_list<Expression> items) { return CompositeExpr(code, List(items)); }

// A node that counts how often it is evaluated and can be told to fail.
class CountingExpr final : public qor::zo::engine::BaseExpr {
 public:
  // With passing failures (counted down across threads), its first that
  // many evaluations fail as an allocation failure does.
  CountingExpr(std::shared_ptr<std::atomic<int>> count, Object value, bool fail = false,
               std::shared_ptr<std::atomic<int>> passing_failures = nullptr)
      : count_(std::move(count)), value_(std::move(value)), fail_(fail), passing_(std::move(passing_failures)) {}
  Object Evaluate(const Context&, const ArgumentValues&) const override {
    // Counts before either throw, so failed attempts are included.
    count_->fetch_add(1);
    if (fail_) throw qor::zo::Exception(0x12345, "operand failed.");
    // fetch_sub returns the value before the subtraction: from 2, the first two evaluations see 2
    // and 1 and throw, and the third sees 0 and returns the value.
    if (passing_ && passing_->fetch_sub(1) > 0) {
      throw qor::zo::Exception(static_cast<int>(0x9005F000u), "bad allocation");
    }
    return value_;
  }
  int GetResultType(const ArgumentTypes&) const override { return value_.GetIndex(); }
  void Filter(const Context&, qor::zo::engine::RelationHandle, const qor::zo::engine::ArgumentColumns&,
              const qor::zo::TriboolBitmap*, qor::zo::TriboolBitmap*) const override {}
  ExprType GetExprType() const override { return ExprType::Literal; }
  // The copy shares both counters with its source, so evaluations of a clone inside a tree still
  // reach the test's count.
  Expression Clone() const override { return Expression(std::make_unique<CountingExpr>(*this)); }
  bool Equals(const BaseExpr&) const override { return false; }
  picojson::value ToJson() const override { return picojson::value(); }

 private:
  std::shared_ptr<std::atomic<int>> count_;
  Object value_;
  bool fail_;
  std::shared_ptr<std::atomic<int>> passing_;
};

// Evaluates code over literal operands through the dispatcher.
inline Object Call(int code, const std::vector<Object>& values,
                   const qor::zo::engine::ResultFormat& format = qor::zo::engine::ResultFormat()) {
  const Context ctx;
  qor::vector<Expression> exprs;
  for (const Object& v : values) exprs.push_back(Lit(v));
  ThunkList operands;
  // Addresses are taken only once exprs is complete, because a push_back that reallocates would
  // leave earlier thunks pointing at freed elements. Literals read no arguments, hence the null
  // pointer.
  for (const Expression& e : exprs) operands.emplace_back(&ctx, &e, nullptr);
  return qor::zo::engine::expr::CallOperator(ctx, code, operands, format);
}

inline std::string Str(const Object& o) { return o.IsNull() ? "null" : std::string(o.ToString().c_str()); }

}  // namespace expr_test

namespace expr_test {

// Evaluates code over operand expressions bound to args through the
// dispatcher.
inline Object CallExprs(int code, const std::vector<Expression>& exprs, const ArgumentValues& args = ArgumentValues(),
                        const qor::zo::engine::ResultFormat& format = qor::zo::engine::ResultFormat()) {
  const Context ctx;
  ThunkList operands;
  // A defaulted args is a temporary that lives to the end of the caller's full expression, so its
  // address holds during the call.
  for (const Expression& e : exprs) operands.emplace_back(&ctx, &e, &args);
  return qor::zo::engine::expr::CallOperator(ctx, code, operands, format);
}

inline ArgumentValues Values(std::initializer_list<Object> values) {
  ArgumentValues args;
  for (const Object& v : values) args.push_back(v);
  return args;
}

inline std::string Bytes(const Object& o) {
  const auto& s = o.GetString();
  // The explicit size keeps zero bytes inside the text, where Str would stop at the first one.
  return std::string(s.data(), s.size());
}

// An expression whose evaluation fails and counts the attempt.
inline Expression Failing(const std::shared_ptr<std::atomic<int>>& count) { return CountingExpr(count, Int(0), true); }

}  // namespace expr_test
