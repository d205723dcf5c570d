/*
 * Resolves a view's columns through the derived class's Translate and answers column properties
 * from the relation found there. GetColumn hands out per-column handles from a list that
 * BuildColumnCache fills on first use; building asks each sub-relation for its own column object,
 * so a stack of views fills its caches from the top call downwards. The handles then read single
 * values either straight from a stored column or back through the relation. The handle list is
 * shared between threads under cache_lock_.
 */
#include "engine/storage/nested_relation.h"

#include <utility>

#include "engine/base/trail.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/rw_spin_lock.h"

namespace qor::zo::engine {

NestedRelation::~NestedRelation() = default;

// Row -1 serves as a probe: Translate maps it to -1 and still sets relation and column, so this
// works for a view without rows. The row result is not wanted, hence the null last argument.
std::pair<std::shared_ptr<const Relation>, std::uint16_t> NestedRelation::TranslateColumn(std::uint16_t column) const {
  std::pair<std::shared_ptr<const Relation>, std::uint16_t> sub{nullptr, 0};
  Translate(column, ~std::uint64_t{0}, &sub.first, &sub.second, nullptr);
  return sub;
}

// The returned cell owns a reference to the sub-relation, so callers can read from it without
// holding anything else.
NestedRelation::SubCell NestedRelation::TranslateCell(std::uint16_t column, std::uint64_t row) const {
  SubCell cell{nullptr, 0, 0};
  Translate(column, row, &cell.relation, &cell.column, &cell.row);
  return cell;
}

// Column properties are the translated column's.
#define TV_NESTED_FORWARD(Result, Name)                            \
  Result NestedRelation::Name(std::uint16_t column) const {        \
    try {                                                          \
      const auto sub = TranslateColumn(column);                    \
      return sub.first->Name(sub.second);                          \
    } catch (...) {                                                \
      RethrowWithTrail("qor::zo::engine::NestedRelation::" #Name); \
    }                                                              \
  }
// Each call is made on the Relation base, so with stacked views it repeats one level down until a
// class answers by itself. The answer describes the whole sub column: GetNumKeys does not shrink
// when the view shows fewer rows.
TV_NESTED_FORWARD(std::int32_t, GetDataType)
TV_NESTED_FORWARD(std::uint64_t, GetNumKeys)
TV_NESTED_FORWARD(bool, HasNotNull)
TV_NESTED_FORWARD(std::int32_t, Precision)
TV_NESTED_FORWARD(std::int32_t, Scale)
TV_NESTED_FORWARD(bool, HasNullValue)
#undef TV_NESTED_FORWARD

void NestedRelation::SetResultBitmap(ResultBitmap bitmap) { ReferResultBitmap(std::move(bitmap)); }

void NestedRelation::ReferResultBitmap(ResultBitmap bitmap) {
  // The replaced bitmap is released after the new one is visible.
  ResultBitmap previous = result_bitmap_.exchange(std::move(bitmap));
}

std::shared_ptr<Relation> NestedRelation::MakeReference() const {
  try {
    std::unique_ptr<NestedRelation> reference = MakeReferenceImpl();
    // Asking for column 0 builds the handles of all columns. A view without columns has no entry 0
    // to return, so it is skipped. The new view is still held by the unique pointer, so a failed
    // build frees it and reaches the caller from here.
    if (reference->GetNumColumns() != 0) reference->GetColumn(0);
    return std::shared_ptr<Relation>(std::move(reference));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::MakeReference");
  }
}

// Handles are pushed in column order, so the list index is the column id. GetColumn calls this
// under its exclusive hold, and a sub-relation that is a view takes its own lock in turn; a
// mapping must therefore never lead back to the same view.
NestedRelation::ColumnCache NestedRelation::BuildColumnCache() const {
  const std::uint16_t n = GetNumColumns();
  ColumnCache cache;
  cache.reserve(n);
  for (std::uint16_t d = 0; d < n; ++d) {
    try {
      auto sub = TranslateColumn(d);
      // The target keeps the sub-relation's shared pointer beside the raw object pointer, so the
      // column object stays valid as long as the handle does.
      NestedColumn::SubColumn target{sub.first, sub.second, sub.first->GetKind(), nullptr, KeepsRows()};
      const Column* direct = nullptr;
      // GetKind decides the cast, so the two have to match. Only a stored table sets direct: for a
      // view over a view over a table, the outer handle's object is the inner view's handle and
      // its direct pointer stays null.
      switch (target.kind) {
        case kNormal:
          // The const reference selects the const GetColumn, which also works on a read-only
          // table; the other overload would throw there.
          direct = static_cast<const NormalRelation&>(*sub.first).GetColumn(sub.second);
          target.object = direct;
          break;
        case kNested:
          target.object = static_cast<const NestedRelation&>(*sub.first).GetColumn(sub.second);
          break;
        case kExpr:
          target.object = static_cast<const ExprRelationAccess&>(*sub.first).GetColumn(sub.second);
          break;
        case kJoined:
          target.object = static_cast<const JoinedRelation&>(*sub.first).GetColumn(sub.second);
          break;
        default: break;  // no column class: its reads refuse the kind
      }
      cache.push_back(std::make_unique<NestedColumn>(this, d, direct));
      cache.back()->SetSubColumn(std::move(target));
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::NestedColumn::NestedColumn");
    }
  }
  return cache;
}

const NestedColumn* NestedRelation::GetColumn(std::uint16_t column) const {
  try {
    {
      detail::LockSharedWord(cache_lock_);
      detail::SharedLockGuard shared(&cache_lock_, true);
      // A filled list is never replaced, so the pointer stays valid after the hold ends. The
      // column id is not range-checked.
      if (!column_cache_.empty()) return column_cache_[column].get();
    }
    // The shared hold has ended with the block above; keeping it would make this thread wait for
    // itself. Another thread may have built the list between the two holds, so emptiness is tested
    // again: a second build would destroy handles already given out.
    detail::LockExclusiveWord(cache_lock_);
    detail::ExclusiveLockGuard exclusive(&cache_lock_, true);
    // Built into a local list and published only when complete: an error
    // leaves the cache empty, never with missing handles.
    if (column_cache_.empty()) column_cache_ = BuildColumnCache();
    return column_cache_[column].get();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedRelation::GetColumn");
  }
}

std::int64_t NestedColumn::GetValue(std::uint64_t row) const {
  try {
    if (direct_column_ == nullptr) return relation_->GetValue<std::int64_t>(column_id_, row);
    std::uint64_t sub_row = 0;
    // Relation and column are already known from the handle, so only the row is asked for. If the
    // view maps row 5 to row 40, the stored column is read at 40.
    relation_->Translate(column_id_, row, nullptr, nullptr, &sub_row);
    return direct_column_->GetValue<std::int64_t>(sub_row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedColumn::GetValue");
  }
}

template <class T>
ColumnValue<T> NestedColumn::GetValueByNodeID(std::uint64_t node_id) const {
  try {
    // The id needs no translation, so a stored column is asked directly; otherwise the relation
    // translates the column on each call.
    if (direct_column_ != nullptr) return direct_column_->GetValueByNodeID<T>(node_id);
    return relation_->GetValueByNodeID<T>(column_id_, node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NestedColumn::GetValueByNodeID");
  }
}

#define TV_NESTED_VALUE_INSTANCES(T) template ColumnValue<T> NestedColumn::GetValueByNodeID<T>(std::uint64_t) const;
TV_VALUE_TYPES(TV_NESTED_VALUE_INSTANCES)
#undef TV_NESTED_VALUE_INSTANCES

}  // namespace qor::zo::engine
