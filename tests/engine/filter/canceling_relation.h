#pragma once
// An expression relation over a stored table whose columns cancel the
// context at the first block read of node ids: a scan then stops at its
// next chunk.
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "engine/plan/context.h"
#include "engine/storage/expr_relation_access.h"
#include "host/host_context.h"
#include "tests/engine/filter/filter_test_util.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace filter_test {

using qor::zo::String;

class CancelingColumn : public qor::zo::engine::ExprColumnAccess {
 public:
  CancelingColumn(const qor::zo::engine::ExprColumnAccess* inner, qor::zo::engine::Context* context)
      : inner_(inner), context_(context) {}

 protected:
#define TV_CANCELING_BLOCK(W)                                                                          \
  std::pair<const W*, const std::uint64_t*> ReadNodeIDBlock(std::uint64_t n, const std::uint64_t* rows, \
                                                            qor::zo::engine::ScanType scan, W* ids,      \
                                                            std::uint64_t* nulls) const override {      \
    if (!context_->IsCanceled()) tv::host::Cancel(*context_);                                           \
    return inner_->BlockReadNodeID<W>(n, rows, scan, ids, nulls);                                       \
  }
  TV_FOR_EACH_NODE_ID_WIDTH(TV_CANCELING_BLOCK)
#undef TV_CANCELING_BLOCK
#define TV_CANCELING_VALUE(T)                                                                             \
  qor::zo::engine::ColumnValue<T> ValueByNodeID(std::uint64_t id, std::type_identity<T>) const override { \
    return inner_->GetValueByNodeID<T>(id);                                                               \
  }
  TV_FOR_EACH_VALUE_TYPE(TV_CANCELING_VALUE)
#undef TV_CANCELING_VALUE

 private:
  const qor::zo::engine::ExprColumnAccess* inner_;
  qor::zo::engine::Context* context_;
};

class CancelingRelation : public tv_test::ExprStandIn {
 public:
  CancelingRelation(std::shared_ptr<const qor::zo::engine::NormalRelation> table, qor::zo::engine::Context* context)
      : ExprStandIn(std::move(table)) {
    for (std::uint16_t c = 0; c < GetNumColumns(); ++c) columns_.emplace_back(ExprStandIn::GetColumn(c), context);
  }
  const qor::zo::engine::ExprColumnAccess* GetColumn(std::uint16_t c) const override { return &columns_[c]; }

 private:
  std::deque<CancelingColumn> columns_;
};

}  // namespace filter_test
