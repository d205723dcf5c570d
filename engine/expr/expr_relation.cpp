/*
 * Presents a set of computed columns as one relation: a read picks the column by its index and
 * passes the row or node id on to it. The columns are held through shared pointers, so relations
 * derived from one another use the same column objects, and results evaluated through one are
 * there for the others. What a relation holds for itself is its choice and order of columns and
 * its result bitmap. Reads can run a column's expression and raise its errors; the methods that
 * catch add their own name to the trail and raise the error again.
 */
#include "engine/expr/expr_relation.h"

#include "engine/base/trail.h"

namespace qor::zo::engine {

// Column i of the new relation is column ids[i] of other, so ids {2, 0, 2} gives three columns,
// the first and last being the same object. Every id must be below other's column count. The
// result bitmap is shared with other.
ExprRelation::ExprRelation(const ExprRelation& other, const qor::vector<std::uint16_t>& ids)
    : columns_(other.columns_.get_allocator()), result_bitmap_(other.result_bitmap_) {
  columns_.reserve(ids.size());
  for (std::uint16_t id : ids) columns_.push_back(other.columns_[id]);
}

// Keeps all columns of base but not its result bitmap: with null rows the new relation has none,
// even if base has one.
ExprRelation::ExprRelation(const ExprRelation& base, std::unique_ptr<BaseDynamicBitmap> rows)
    : columns_(base.columns_) {
  if (rows) result_bitmap_ = ResultBitmap(std::move(rows));
}

// Takes ownership of the columns and leaves the caller's vector empty. Sole ownership becomes
// shared here, which lets later relations hold the same columns.
ExprRelation::ExprRelation(qor::vector<std::unique_ptr<ExprColumn>>&& columns)
    : columns_(qor::allocator<std::shared_ptr<const ExprColumn>>(columns.get_allocator())) {
  columns_.reserve(columns.size());
  for (auto& column : columns) columns_.push_back(std::shared_ptr<const ExprColumn>(std::move(column)));
  columns.clear();
  columns.shrink_to_fit();
}

ExprRelation::~ExprRelation() = default;

std::uint64_t ExprRelation::GetNumAllocatedRows() const {
  try {
    // The first column answers for the whole relation; without columns the count is 0.
    return columns_.empty() ? 0 : columns_.front()->GetNumAllocatedRows();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::GetNumAllocatedRows");
  }
}

std::int32_t ExprRelation::GetDataType(std::uint16_t column) const { return columns_[column]->GetDataType(); }

std::uint64_t ExprRelation::GetNumKeys(std::uint16_t column) const {
  try {
    // The column completes itself before it counts, so this call can evaluate every pending key.
    return columns_[column]->GetNumKeys();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::GetNumKeys");
  }
}

std::int32_t ExprRelation::Precision(std::uint16_t column) const { return columns_[column]->Precision(); }
std::int32_t ExprRelation::Scale(std::uint16_t column) const { return columns_[column]->Scale(); }

void ExprRelation::SetResultBitmap(ResultBitmap bitmap) {
  // Stores a private copy, so later changes to the caller's bitmap don't show here. A null bitmap
  // skips the copy and clears the current one.
  if (bitmap) bitmap = std::make_shared<const BaseDynamicBitmap>(*bitmap);
  result_bitmap_ = std::move(bitmap);
}

std::shared_ptr<Relation> ExprRelation::MakeReference() const {
  try {
    qor::vector<std::uint16_t> ids;
    // Lists every column in order, so the reference keeps the same numbering.
    for (std::uint16_t i = 0; i < GetNumColumns(); ++i) ids.push_back(i);
    return std::make_shared<ExprRelation>(*this, ids);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::MakeReference");
  }
}

std::int32_t ExprRelation::GetCompressMode(std::uint16_t column) const { return columns_[column]->GetCompressMode(); }

std::shared_ptr<Dictionary> ExprRelation::GetDictionary(std::uint16_t column) const {
  try {
    return columns_[column]->GetDictionary();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::GetDictionary");
  }
}

bool ExprRelation::IsNull(std::uint16_t column, std::uint64_t row) const {
  try {
    return columns_[column]->IsNull(row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::IsNull");
  }
}

std::uint64_t ExprRelation::GetNodeID(std::uint16_t column, std::uint64_t row) const {
  try {
    return columns_[column]->GetNodeID(row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprRelation::GetNodeID");
  }
}

// The cast keeps only the low bits, so W must be wide enough for the column's largest node id: in
// 8 bits 255 survives, but 256 would become 0.
#define TV_EXPR_RELATION_NODE_ID_DEF(W)                                                                   \
  W ExprRelation::NodeIDOfWidth(std::uint16_t column, std::uint64_t row, std::type_identity<W>) const { \
    return static_cast<W>(GetNodeID(column, row));                                                      \
  }
TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_RELATION_NODE_ID_DEF)
#undef TV_EXPR_RELATION_NODE_ID_DEF

#define TV_EXPR_RELATION_VALUE_DEF(T)                                                                           \
  ColumnValue<T> ExprRelation::ValueAt(std::uint16_t column, std::uint64_t row, std::type_identity<T>) const { \
    try {                                                                                                       \
      return columns_[column]->GetValue<T>(row);                                                                \
    } catch (...) {                                                                                             \
      RethrowWithTrail("qor::zo::engine::ExprRelation::GetValue");                                             \
    }                                                                                                           \
  }                                                                                                             \
  ColumnValue<T> ExprRelation::ValueByNodeID(std::uint16_t column, std::uint64_t node_id, std::type_identity<T>) \
      const {                                                                                                   \
    try {                                                                                                       \
      return columns_[column]->GetValueByNodeID<T>(node_id);                                                    \
    } catch (...) {                                                                                             \
      RethrowWithTrail("qor::zo::engine::ExprRelation::GetValueByNodeID");                                     \
    }                                                                                                           \
  }
TV_VALUE_TYPES(TV_EXPR_RELATION_VALUE_DEF)
#undef TV_EXPR_RELATION_VALUE_DEF

}  // namespace qor::zo::engine
