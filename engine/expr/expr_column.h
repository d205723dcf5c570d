#pragma once
// A computed column: an expression over argument columns of a source
// relation of any kind, evaluated once per distinct combination of the
// arguments' node ids (its key), never once per row.
//
// The result cache holds every distinct key of the source's rows (its
// visible rows, or the rows a selection does not mark FALSE). With a
// selection (or a source without rows) it is built at construction;
// otherwise on the first read that needs it (a row, the key count, the
// compress mode or the dictionary), so that a consumer reading only the
// arguments never pays for it; readers meeting a build wait for it.
// Results come later, either all at once when the dictionary or the key
// count is asked for (the result assignment: every pending key evaluated in
// parallel, the results numbered in ascending value order), or key by key
// when rows are read first (a pending key is evaluated outside the lock and
// recorded under it). The distinct non-null results are the
// column's dictionary; a row's node id is its key's result's node id.
//
// A row is null when its row id is all ones, its key is not in the cache
// (it lay outside the rows scanned), or its key's result is null. Null
// results are recognised by the Object's null state (HasValue), never by its
// reported index, since alternative 9 reports the same index.
//
// An error of the expression for one key during the result assignment is
// deferred: the key keeps the error (its code, its message and the names it
// passed on the way out) and every read of a row with it raises that error
// again; the column stays incomplete. The key is never evaluated again: once
// the result assignment has run, the dictionary never grows, since a
// consumer sizes its key maps and layouts from the dictionary or the key
// count it was handed.
//
// Slots are published with release stores and read with acquire loads, so
// the lock-free fast path (complete, or a numbered slot) is race-free. The
// lock is a reader/writer spin word: value reads hold it shared, recording a
// key or the result assignment hold it exclusively.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/base/containers.h"
#include "engine/expr/expression.h"
#include "engine/keys/result_cache.h"
#include "engine/exec/context.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/expr_relation_access.h"

namespace qor::zo::engine {

class ExprColumn : public ExprColumnAccess {
 public:
  // expression reads its arguments by position in arguments (column ids of
  // relation). Rows outside selection (FALSE) do not enter the cache.
  ExprColumn(const Context& context, const std::shared_ptr<const Relation>& relation, Expression expression,
             qor::vector<std::uint16_t> arguments, const TriboolBitmap* selection);
  ExprColumn(const Context& context, const std::shared_ptr<const Relation>& relation, Expression expression,
             qor::vector<std::uint16_t> arguments);
  ExprColumn(const ExprColumn&) = delete;
  ExprColumn& operator=(const ExprColumn&) = delete;
  ~ExprColumn() override;

  std::int32_t GetDataType() const noexcept { return result_type_; }
  std::uint64_t GetNumAllocatedRows() const;
  std::int32_t Precision() const;
  std::int32_t Scale() const;
  // From the number of keys: up to 256 gives 0, up to 65,536 1, up to 2^32 2.
  std::int32_t GetCompressMode() const;
  // Completes the column first.
  std::uint64_t GetNumKeys() const;
  std::shared_ptr<Dictionary> GetDictionary() const;
  // Completes the column, then the node id of the result equal to value
  // (converted to the column's type), or all ones when no key gives it.
  std::uint64_t FindNodeID(const String& value) const;
  // Node id 0 and true for a null cell.
  std::uint64_t GetNodeID(std::uint64_t row) const;
  bool IsNull(std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValue(std::uint64_t row) const;

  // The relation the arguments are columns of, and the expression over
  // them (argument i reads Arguments()[i]).
  const std::shared_ptr<const Relation>& Source() const noexcept { return relation_; }
  const Expression& GetExpression() const noexcept { return expression_; }
  const qor::vector<std::uint16_t>& Arguments() const noexcept { return arguments_; }
  const KeyPlan& Plan() const noexcept { return plan_; }
  std::uint64_t CacheSize() const { return Cache().Size(); }
  bool IsComplete() const noexcept override { return complete_.load(std::memory_order_acquire); }

  struct State;

 protected:
#define TV_EXPR_COLUMN_READ(W)                                                                         \
  std::pair<const W*, const std::uint64_t*> ReadNodeIDBlock(std::uint64_t count, const std::uint64_t* rows, \
                                                            ScanType scan, W* node_ids,                \
                                                            std::uint64_t* null_bits) const override;
  TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_COLUMN_READ)
#undef TV_EXPR_COLUMN_READ
#define TV_EXPR_COLUMN_VALUE_AT(T) \
  ColumnValue<T> ValueByNodeID(std::uint64_t node_id, std::type_identity<T>) const override;
  TV_VALUE_TYPES(TV_EXPR_COLUMN_VALUE_AT)
#undef TV_EXPR_COLUMN_VALUE_AT

 private:
  template <class W>
  std::pair<const W*, const std::uint64_t*> Read(std::uint64_t count, const std::uint64_t* rows, ScanType scan,
                                                 W* node_ids, std::uint64_t* null_bits) const;
  void BuildDictionary() const;
  // The result cache, built on the first call.
  const ResultCache& Cache() const;
  void BuildCache(const SelectionBits* selection) const;

  Context context_;
  std::shared_ptr<const Relation> relation_;
  Expression expression_;
  qor::vector<std::uint16_t> arguments_;
  KeyPlan plan_;
  std::int32_t result_type_ = 0;
  // Set once (by the constructor, or under cache_lock_) before cached_ is.
  mutable std::unique_ptr<ResultCache> cache_;
  mutable std::atomic<bool> cached_{false};
  mutable std::mutex cache_lock_;
  std::shared_ptr<Dictionary> dictionary_;
  mutable std::atomic<bool> complete_{false};
  // A key's kept error; a failed slot holds kFailedResult + its index.
  struct Failure {
    int code;
    std::string message;
    std::string names;  // the trail the error had passed when it was kept
  };

  mutable std::atomic<bool> assigned_{false};  // the result assignment has run
  mutable std::uint64_t pending_ = 0;          // under lock_
  // Written under lock_ by the result assignment only, before any slot
  // names an entry; read without the lock after.
  mutable qor::vector<Failure> failures_;
  mutable std::atomic<std::int32_t> lock_{0};

  friend struct State;
};

template <class T>
ColumnValue<T> ExprColumn::GetValue(std::uint64_t row) const {
  return ValueByNodeID(GetNodeID(row), std::type_identity<T>{});
}

}  // namespace qor::zo::engine
