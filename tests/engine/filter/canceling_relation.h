#pragma once
// Expression relations over a stored table whose columns call a hook at
// every block read of node ids: HookedRelation with any hook, and
// CancelingRelation and CancelAtFirstRead, which cancel the context at the
// first read so that a scan stops at its next chunk.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "engine/exec/context.h"
#include "engine/storage/expr_relation_access.h"
#include "host/host_context.h"
#include "tests/engine/filter/filter_test_util.h"
#include "tests/engine/storage/relation_access_test_util.h"

namespace filter_test {

using qor::zo::String;

class HookedColumn : public qor::zo::engine::ExprColumnAccess {
 public:
  HookedColumn(const qor::zo::engine::ExprColumnAccess* inner, const std::function<void()>* hook)
      : inner_(inner), hook_(hook) {}

 protected:
#define TV_HOOKED_BLOCK(W)                                                                             \
  std::pair<const W*, const std::uint64_t*> ReadNodeIDBlock(std::uint64_t n, const std::uint64_t* rows, \
                                                            qor::zo::engine::ScanType scan, W* ids,      \
                                                            std::uint64_t* nulls) const override {      \
    (*hook_)();                                                                                         \
    return inner_->BlockReadNodeID<W>(n, rows, scan, ids, nulls);                                       \
  }
  TV_FOR_EACH_NODE_ID_WIDTH(TV_HOOKED_BLOCK)
#undef TV_HOOKED_BLOCK
#define TV_HOOKED_VALUE(T)                                                                                \
  qor::zo::engine::ColumnValue<T> ValueByNodeID(std::uint64_t id, std::type_identity<T>) const override { \
    return inner_->GetValueByNodeID<T>(id);                                                               \
  }
  TV_VALUE_TYPES(TV_HOOKED_VALUE)
#undef TV_HOOKED_VALUE

 private:
  const qor::zo::engine::ExprColumnAccess* inner_;
  const std::function<void()>* hook_;
};

class HookedRelation : public tv_test::ExprStandIn {
 public:
  HookedRelation(std::shared_ptr<const qor::zo::engine::NormalRelation> table, std::function<void()> hook)
      : ExprStandIn(std::move(table)), hook_(std::move(hook)) {
    for (std::uint16_t c = 0; c < GetNumColumns(); ++c) columns_.emplace_back(ExprStandIn::GetColumn(c), &hook_);
  }
  const qor::zo::engine::ExprColumnAccess* GetColumn(std::uint16_t c) const override { return &columns_[c]; }

 private:
  std::function<void()> hook_;
  std::deque<HookedColumn> columns_;
};

class CancelingRelation : public HookedRelation {
 public:
  CancelingRelation(std::shared_ptr<const qor::zo::engine::NormalRelation> table, qor::zo::engine::Context* context)
      : HookedRelation(std::move(table), [context] {
          if (!context->IsCanceled()) tv::host::Cancel(*context);
        }) {}
};

// Cancels the context at its first block read (unless armed is false), with
// the code and message given, and counts the block reads after that one:
// a scan that checks once per chunk reads at most a chunk's blocks per
// worker after the cancel.
class CancelAtFirstRead : public HookedRelation {
 public:
  CancelAtFirstRead(std::shared_ptr<const qor::zo::engine::NormalRelation> table, qor::zo::engine::Context* context,
                    bool armed = true, std::uint32_t code = 0, const char* message = "")
      : HookedRelation(std::move(table), [this, context, armed, code, message] {
          if (fired_.exchange(true)) {
            reads_after_.fetch_add(1);
          } else if (armed) {
            tv::host::Cancel(*context, code, message);
          }
        }) {}
  bool Fired() const { return fired_.load(); }
  int ReadsAfter() const { return reads_after_.load(); }

 private:
  std::atomic<bool> fired_{false};
  std::atomic<int> reads_after_{0};
};

// Cancels the context at its at-th block read (counting from 1) and counts
// the block reads after that one; a cancel after the last read of a pass
// lands in the steps that follow it.
class CancelAtRead : public HookedRelation {
 public:
  CancelAtRead(std::shared_ptr<const qor::zo::engine::NormalRelation> table, qor::zo::engine::Context* context,
               int at)
      : HookedRelation(std::move(table), [this, context, at] {
          const int read = reads_.fetch_add(1) + 1;
          if (read == at) tv::host::Cancel(*context);
        }),
        at_(at) {}
  bool Fired() const { return reads_.load() >= at_; }
  int ReadsAfter() const { return std::max(0, reads_.load() - at_); }

 private:
  std::atomic<int> reads_{0};
  int at_;
};

}  // namespace filter_test
