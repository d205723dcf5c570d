// LogicalExpr::Filter: each operand filters itself into a TriboolBitmap and
// the bitmaps combine word by word with three-valued AND, OR and NOT.
//
// And hands its running result to later operands as their selection and
// stops once no row is TRUE or unknown; Or stops once every row is TRUE;
// Not negates its first operand and then clears the rows the relation does
// not show. The result, and every operand's bitmap, is brought to exactly
// the relation's row count before it is combined (a longer result is cut),
// so the word loops never run past either bitmap.
#include "engine/base/trail.h"
#include "engine/base/error_codes.h"
#include "engine/expr/logical_expr.h"
#include "engine/exec/context.h"
#include "engine/base/cpu_resource.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr int kInternal = error::kBadState;

std::uint64_t Count(const BaseDynamicBitmap& bits, std::int32_t threads) {
  return BaseDynamicBitmap::count(bits.data(), bits.size(), threads);
}

class FilterImpl {
 public:
  FilterImpl(const Context& ctx, RelationHandle relation, const LogicalExpr& expr, const ArgumentColumns& columns,
             TriboolBitmap* result)
      : ctx_(ctx), relation_(std::move(relation)), expr_(expr), columns_(columns), result_(result),
        rows_(relation_->GetNumAllocatedRows()) {}

  void Execute() {
    try {
      switch (expr_.GetOpType()) {
        case LogicalOpType::And: And(); break;
        case LogicalOpType::Or: Or(); break;
        default: Not(); break;
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::Execute");
    }
  }

 private:
  void FilterOperand(std::size_t i, const TriboolBitmap* selection, TriboolBitmap* into) {
    expr_.GetExpr(i).Filter(ctx_, relation_, columns_, selection, into);
    into->resize(rows_);
  }

  template <bool kAnd>
  void Combine() {
    const std::size_t n = expr_.GetNumExprs();
    if (n == 0) return;
    FilterOperand(0, nullptr, result_);
    if (Decided<kAnd>() || n == 1) return;
    TriboolBitmap temp(rows_, qor::allocator<void>(ctx_.GetAllocator().heap()),
                       static_cast<std::int32_t>(ctx_.GetNumThreads()));
    for (std::size_t i = 1; i < n; ++i) {
      if (i > 1) temp.Clear();  // a new bitmap is FALSE already
      FilterOperand(i, kAnd ? result_ : nullptr, &temp);
      {
        const CalculateCpuResource grant(ctx_.GetNumThreads());
        const auto threads = static_cast<std::int32_t>(grant.GetNumThreads());
        if constexpr (kAnd) {
          result_->And(temp, threads);
        } else {
          result_->Or(temp, threads);
        }
      }
      // After the last operand nothing is left to skip.
      if (i + 1 < n && Decided<kAnd>()) return;
    }
  }

  // And is decided at the first row not FALSE; Or needs every row TRUE.
  template <bool kAnd>
  bool Decided() const {
    if constexpr (kAnd) {
      return result_->NotFalseRows().find_first() == BaseDynamicBitmap::npos;
    } else {
      const CalculateCpuResource grant(ctx_.GetNumThreads());
      return Count(result_->TrueRows(), static_cast<std::int32_t>(grant.GetNumThreads())) == rows_;
    }
  }

  void And() {
    try {
      Combine<true>();
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::And");
    }
  }

  void Or() {
    try {
      Combine<false>();
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::Or");
    }
  }

  void Not() {
    try {
      FilterOperand(0, nullptr, result_);
      result_->Not();
      const ResultBitmap visible = relation_->GetResultBitmap();
      if (!visible) return;
      // Rows beyond a shorter bitmap are not shown and come out FALSE.
      result_->TrueRows().and_(*visible, 1);
      result_->NotFalseRows().and_(*visible, 1);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::Not");
    }
  }

  const Context& ctx_;
  RelationHandle relation_;
  const LogicalExpr& expr_;
  const ArgumentColumns& columns_;
  TriboolBitmap* result_;
  std::uint64_t rows_;
};

}  // namespace

void LogicalExpr::Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
                         const TriboolBitmap*, TriboolBitmap* result) const {
  try {
    if (result == nullptr) throw Exception(kInternal, "result buffer is null.");
    if (!relation) throw Exception(kInternal, "relation is null.");
    result->resize(relation->GetNumAllocatedRows());
    FilterImpl(ctx, std::move(relation), *this, columns, result).Execute();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LogicalExpr::Filter");
  }
}

}  // namespace qor::zo::engine
