/*
 * Turns the address of a cell in a view into the address of the same cell in the relation beneath,
 * without reading the cell. Each view holds a shared pointer to that relation, and both Translate
 * forms hand it out, so a caller can keep the relation alive beyond the view. The column is looked
 * up in a map by one view and passed through by the other; row ids stay as they are in both. Each
 * constructor settles which rows show, by installing a bitmap after the relation is held.
 */
#include "engine/storage/projected_relation.h"

#include <utility>

#include "engine/base/trail.h"

namespace qor::zo::engine {

// The function try block covers the member initializers as well as the body. In its handler the
// members are already destroyed, so it must not touch them.
ProjectedRelation::ProjectedRelation(const std::shared_ptr<const Relation>& relation,
                                     qor::vector<std::uint16_t> columns) try
    : relation_(relation), columns_(std::move(columns)) {
  // The qualified name calls the base class's version directly, without virtual dispatch. The
  // relation must not be null, as it is dereferenced here.
  NestedRelation::ReferResultBitmap(relation_->GetResultBitmap());
} catch (...) {
  RethrowWithTrail("qor::zo::engine::ProjectedRelation::ProjectedRelation");
}

std::uint64_t ProjectedRelation::GetNumAllocatedRows() const {
  try {
    // Asked afresh on each call, so a change in the sub-relation's row count shows here at once.
    return relation_->GetNumAllocatedRows();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ProjectedRelation::GetNumAllocatedRows");
  }
}

std::unique_ptr<NestedRelation> ProjectedRelation::MakeReferenceImpl() const {
  try {
    // The column map is copied and the sub-relation shared. The constructor runs again and takes
    // the bitmap the sub-relation has at that moment, which is another object than this view's if
    // it was replaced in between.
    return std::make_unique<ProjectedRelation>(relation_, columns_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ProjectedRelation::MakeReferenceImpl");
  }
}

std::pair<const std::uint64_t*, ScanType> ProjectedRelation::Translate(std::uint16_t column, std::uint64_t,
                                                                       const std::uint64_t* rows, ScanType scan,
                                                                       std::shared_ptr<const Relation>* out_relation,
                                                                       std::uint16_t* out_column,
                                                                       std::uint64_t*) const {
  *out_relation = relation_;
  *out_column = columns_[column];
  // The caller's own array comes back, so it must stay alive while the result is used; the count
  // and the buffer are not needed. With the map {2, 0, 2}, view column 1 becomes sub column 0, and
  // columns 0 and 2 both become 2.
  return {rows, scan};
}

void ProjectedRelation::Translate(std::uint16_t column, std::uint64_t row,
                                  std::shared_ptr<const Relation>* out_relation, std::uint16_t* out_column,
                                  std::uint64_t* out_row) const {
  // Unlike in the block form, each output may be null here, and the map is read only when the
  // column is asked for.
  if (out_relation != nullptr) *out_relation = relation_;
  if (out_column != nullptr) *out_column = columns_[column];
  if (out_row != nullptr) *out_row = row;
}

SelectedRelation::SelectedRelation(const std::shared_ptr<const Relation>& relation, ResultBitmap bitmap) try
    : relation_(relation) {
  // The sub-relation's own bitmap is neither read nor combined with this one: a caller who wants
  // both filters passes their intersection.
  SetResultBitmap(std::move(bitmap));
} catch (...) {
  RethrowWithTrail("qor::zo::engine::SelectedRelation::SelectedRelation");
}

std::uint64_t SelectedRelation::GetNumAllocatedRows() const {
  try {
    return relation_->GetNumAllocatedRows();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectedRelation::GetNumAllocatedRows");
  }
}

std::uint16_t SelectedRelation::GetNumColumns() const {
  try {
    return relation_->GetNumColumns();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SelectedRelation::GetNumColumns");
  }
}

std::unique_ptr<NestedRelation> SelectedRelation::MakeReferenceImpl() const {
  return std::make_unique<SelectedRelation>(relation_, GetResultBitmap());
}

std::pair<const std::uint64_t*, ScanType> SelectedRelation::Translate(std::uint16_t column, std::uint64_t,
                                                                      const std::uint64_t* rows, ScanType scan,
                                                                      std::shared_ptr<const Relation>* out_relation,
                                                                      std::uint16_t* out_column, std::uint64_t*) const {
  *out_relation = relation_;
  *out_column = column;
  return {rows, scan};
}

void SelectedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                                 std::uint16_t* out_column, std::uint64_t* out_row) const {
  if (out_relation != nullptr) *out_relation = relation_;
  if (out_column != nullptr) *out_column = column;
  if (out_row != nullptr) *out_row = row;
}

}  // namespace qor::zo::engine
