/*
 * Picks the input rows to show once, at construction, and afterwards answers row lookups by
 * indexing that fixed list. Later changes to the input's bitmap therefore don't alter an existing
 * view. Both Translate forms hand the caller the input relation and the input's row id.
 */
#include "engine/join/top_relation.h"

#include <algorithm>
#include <utility>

#include "engine/base/trail.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine {
namespace {

// Marks a position without a row; both Translate forms pass it through, since indexing the id list
// with it would read far out of bounds.
constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

qor::vector<std::uint64_t> FirstVisibleRows(const Relation& relation, std::uint64_t count) {
  qor::vector<std::uint64_t> rows{qor::allocator<std::uint64_t>(qor::heap::SingletonHeap())};
  const ResultBitmap bitmap = relation.GetResultBitmap();
  if (!bitmap) {
    // Clamping first keeps a huge count from reserving more than the input holds.
    const std::uint64_t n = std::min(count, relation.GetNumAllocatedRows());
    rows.reserve(n);
    for (std::uint64_t r = 0; r < n; ++r) rows.push_back(r);
    return rows;
  }
  const std::uint64_t size = bitmap->size();
  for (std::uint64_t r = bitmap->find_first(); r < size && rows.size() < count; r = bitmap->find_next(r, size)) {
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

// The relation must not be null. The body reads relation_ because the parameter has been moved
// from, and the handler must not touch members, which are destroyed by then.
TopRelation::TopRelation(std::shared_ptr<const Relation> relation, std::uint64_t count) try
    : relation_(std::move(relation)) {
  row_ids_ = FirstVisibleRows(*relation_, count);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::TopRelation::TopRelation");
}

std::uint16_t TopRelation::GetNumColumns() const {
  try {
    return relation_->GetNumColumns();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopRelation::GetNumColumns");
  }
}

std::unique_ptr<NestedRelation> TopRelation::MakeReferenceImpl() const {
  try {
    // A view asked for 10 rows that found 7 passes 7 on, so the new one never shows more.
    return std::make_unique<TopRelation>(relation_, row_ids_.size());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopRelation::MakeReferenceImpl");
  }
}

std::pair<const std::uint64_t*, ScanType> TopRelation::Translate(std::uint16_t column, std::uint64_t count,
                                                                 const std::uint64_t* rows, ScanType,
                                                                 std::shared_ptr<const Relation>* out_relation,
                                                                 std::uint16_t* out_column,
                                                                 std::uint64_t* buffer) const {
  if (out_relation != nullptr) *out_relation = relation_;
  if (out_column != nullptr) *out_column = column;
  const std::uint64_t* ids = row_ids_.data();
  // With ids {2, 5, 9}, rows {1, kNoRow, 0} become {5, kNoRow, 2}. Rows aren't range-checked, and
  // buffer needs room for count entries.
  for (std::uint64_t i = 0; i < count; ++i) buffer[i] = rows[i] == kNoRow ? kNoRow : ids[rows[i]];
  return {buffer, kRandom};
}

void TopRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                            std::uint16_t* out_column, std::uint64_t* out_row) const {
  if (out_relation != nullptr) *out_relation = relation_;
  if (out_column != nullptr) *out_column = column;
  if (out_row != nullptr) *out_row = row == kNoRow ? kNoRow : row_ids_[row];
}

}  // namespace qor::zo::engine
