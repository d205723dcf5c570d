// The filter layer's side of CompositeExpr::Filter: the predicate decided
// for every row at once, by the cheapest way its shape allows. One column
// against constants takes the simple way (once per dictionary value); a
// comparison of columns the full scan (row by row, no expression
// evaluated); anything else the general way: the predicate becomes a
// computed column of an expression relation, evaluated once per distinct
// combination of its arguments' node ids, and that column is filtered with
// the simple predicate "= 1".
#include <memory>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/compare_type.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/leaf_expr.h"
#include "engine/filter/composite_filter.h"
#include "engine/filter/full_scan.h"
#include "engine/storage/relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace composite_filter {

namespace {

bool IsKind(const CompositeExpr& expr, std::size_t i, ExprType kind) { return expr.GetExpr(i).GetExprType() == kind; }

bool IsColumn(const CompositeExpr& expr, std::size_t i) { return IsKind(expr, i, ExprType::Argument); }

bool IsConstant(const CompositeExpr& expr, std::size_t i) { return IsKind(expr, i, ExprType::Literal); }

// Code 7 is the equality that General builds; the shape tests below accept these codes only with
// exactly two operands.
bool IsComparison(std::int32_t op) { return op == 7 || op == 10 || op == 13 || op == 16 || op == 19 || op == 22; }

}  // namespace

// Gives the common type for comparing two column types, or throws. Equal types are returned
// without a lookup, even above 7; different types are looked up when both are at most 7 or the
// left one is 0. The order of the arguments counts: 0 with 9 is looked up, 9 with 0 is refused.
int GetBinaryOperationCompType(int left, int right) {
  try {
    if (left == right) return left;
    const int type = left <= 7 && (right <= 7 || left == 0) ? expr::FindBinaryOperationCompType(left, right) : -1;
    if (type < 0) throw Exception(error::kInvalidOperation, "invalid operation for this type.");
    return type;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::GetBinaryOperationCompType");
  }
}

// Tells whether the predicate can go to SimpleFilter, from the operator code and the operand kinds
// alone; nothing is evaluated. Codes 25, 27 and 28 are the between, like and in that FullScan
// names in its trail.
bool IsSimplePredicate(const CompositeExpr& expr) {
  const std::int32_t op = expr.GetOpType();
  const std::size_t n = expr.GetNumExprs();
  if (IsComparison(op)) {
    return n == 2 && ((IsColumn(expr, 0) && IsConstant(expr, 1)) || (IsConstant(expr, 0) && IsColumn(expr, 1)));
  }
  switch (op) {
    case 25: return n == 3 && IsColumn(expr, 0) && IsConstant(expr, 1) && IsConstant(expr, 2);
    case 26: return n == 1 && IsColumn(expr, 0);
    case 27: return n >= 2 && IsColumn(expr, 0) && IsConstant(expr, 1) && (n == 2 || IsConstant(expr, 2));
    case 28:
      if (n < 1 || !IsColumn(expr, 0)) return false;
      for (std::size_t i = 1; i < n; ++i) {
        if (!IsConstant(expr, i) && !IsKind(expr, i, ExprType::Subquery)) return false;
      }
      return true;
    // Accepted whatever their operands are, so these two codes never reach FullScan or General.
    case 29:
    case 119: return true;
    default: return false;
  }
}

// Every operand examined must be a column: between with (column, constant, column) is neither
// simple nor a full scan and goes to General.
bool IsFullScanPredicate(const CompositeExpr& expr) {
  const std::int32_t op = expr.GetOpType();
  const std::size_t n = expr.GetNumExprs();
  if (IsComparison(op)) return n == 2 && IsColumn(expr, 0) && IsColumn(expr, 1);
  switch (op) {
    case 25: return n == 3 && IsColumn(expr, 0) && IsColumn(expr, 1) && IsColumn(expr, 2);
    case 27: return n >= 2 && IsColumn(expr, 0) && IsColumn(expr, 1) && (n == 2 || IsColumn(expr, 2));
    case 28:
      if (n < 1) return false;
      for (std::size_t i = 0; i < n; ++i) {
        if (!IsColumn(expr, i)) return false;
      }
      return true;
    default: return false;
  }
}

std::uint16_t ColumnOf(const Request& request, std::size_t operand) {
  // The operand must already be known to be an Argument, which the shape tests establish for their
  // callers. Its id indexes request.columns: with columns {4, 9}, id 1 gives relation column 9.
  const std::uint16_t id = request.expr.GetExpr(operand).As<ArgumentExpr>().GetArgId();
  if (id >= request.columns.size()) throw Exception(error::kFailure, "invalid vector<T> subscript");
  return request.columns[id];
}

}  // namespace composite_filter

namespace {

using composite_filter::Request;

// Holds only a reference to the request, so an object must not outlive the Filter call that made
// it.
class FilterImpl {
 public:
  explicit FilterImpl(const Request& request) : request_(request) {}

  void Execute() const {
    try {
      // The order of the tests decides shapes that satisfy both: in with a single column and no
      // list passes each test and is taken as simple.
      if (composite_filter::IsSimplePredicate(request_.expr)) {
        composite_filter::SimpleFilter(request_);
      } else if (composite_filter::IsFullScanPredicate(request_.expr)) {
        FullScan();
      } else {
        General();
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::Execute");
    }
  }

 private:
  // The column ids of operands [0, n), in operand order.
  qor::vector<std::uint16_t> ColumnIds(std::size_t n) const {
    qor::vector<std::uint16_t> ids{qor::allocator<std::uint16_t>(request_.ctx.GetAllocator().heap())};
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ids.push_back(composite_filter::ColumnOf(request_, i));
    return ids;
  }

  int TypeOf(std::uint16_t column) const { return request_.relation->GetDataType(column); }

  // The type checks of a predicate over columns, then the row-by-row scan.
  void FullScan() const {
    // The two levels of try add two trail entries to an error: the case's own name first, then
    // FullScan. Each case sets name before anything in it can throw, so the inner handler has it.
    try {
      const std::int32_t op = request_.expr.GetOpType();
      const char* name = nullptr;
      qor::vector<std::uint16_t> ids;
      try {
        switch (op) {
          case 25:
            name = "qor::zo::engine::<unnamed>::FilterImpl::FullScanBetween";
            ids = ColumnIds(3);
            // Called for the exception alone; the type it returns is dropped. The value is checked
            // against each bound, not the bounds against each other.
            composite_filter::GetBinaryOperationCompType(TypeOf(ids[0]), TypeOf(ids[1]));
            composite_filter::GetBinaryOperationCompType(TypeOf(ids[0]), TypeOf(ids[2]));
            break;
          case 27:
            name = "qor::zo::engine::<unnamed>::FilterImpl::FullScanLike";
            ids = ColumnIds(request_.expr.GetNumExprs() > 2 ? 3 : 2);
            if (TypeOf(ids[0]) != 0 || TypeOf(ids[1]) != 0) {
              throw Exception(error::kInvalidOperation, "invalid operation for this type.");
            }
            break;
          case 28: {
            name = "qor::zo::engine::<unnamed>::FilterImpl::FullScanIn";
            ids = ColumnIds(request_.expr.GetNumExprs());
            int type = TypeOf(ids[0]);
            for (std::size_t i = 1; i < ids.size(); ++i) {
              // The type found so far is the left side of the next check: with three columns, 0 is
              // checked with 1, then that result with 2.
              type = composite_filter::GetBinaryOperationCompType(type, TypeOf(ids[i]));
            }
            break;
          }
          // Only the comparison codes get here, because IsFullScanPredicate lets no other code
          // through.
          default:
            name = "qor::zo::engine::<unnamed>::FilterImpl::FullScanBinary";
            ids = ColumnIds(2);
            composite_filter::GetBinaryOperationCompType(TypeOf(ids[0]), TypeOf(ids[1]));
            break;
        }
        filter::ExecuteFullScan(request_.ctx, *request_.relation, ids, op, request_.expr.GetResultFormat(),
                                request_.selection, request_.result);
      } catch (...) {
        RethrowWithTrail(name);
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::FullScan");
    }
  }

  // The predicate as a computed column, filtered with "= 1".
  void General() const {
    const Context& ctx = request_.ctx;
    qor::vector<std::unique_ptr<ExprColumn>> columns{
        qor::allocator<std::unique_ptr<ExprColumn>>(ctx.GetAllocator().heap())};
    columns.push_back(std::make_unique<ExprColumn>(ctx, request_.relation, Expression(request_.expr),
                                                   request_.columns, request_.selection));
    auto computed = std::make_shared<ExprRelation>(std::move(columns));
    // The computed relation refers to the source relation's result bitmap when there is one.
    if (ResultBitmap visible = request_.relation->GetResultBitmap()) computed->ReferResultBitmap(std::move(visible));
    ExpressionList operands;
    operands.reserve(2);
    // Argument 0 is resolved through first, so it means column 0 of the computed relation, not of
    // the source.
    operands.push_back(ArgumentExpr(0));
    Object one;
    one.SetInt64(1);
    operands.push_back(LiteralExpr(std::move(one)));
    // A column against a constant under code 7 is a simple predicate, so this nested filter ends
    // in SimpleFilter; a shape that was not simple could come back to General without end.
    const CompositeExpr equals_one(7, std::move(operands), request_.expr.GetResultFormat());
    const ArgumentColumns first{0};
    equals_one.Filter(ctx, std::move(computed), first, request_.selection, request_.result);
  }

  const Request& request_;
};

class CompositeFilter final : public CompositeFilterAccess {
 public:
  void Filter(const CompositeFilterRequest& request) const override { FilterImpl(request).Execute(); }
};

// Constant initialization makes the object ready before any dynamic initializer runs, so its
// address can be installed that early. It has no state of its own; each request gets its own
// FilterImpl.
constinit const CompositeFilter kCompositeFilter;

}  // namespace

void filter::InstallCompositeFilter() noexcept { SetCompositeFilter(&kCompositeFilter); }

}  // namespace qor::zo::engine
