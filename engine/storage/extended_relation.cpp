/*
 * Sets the columns of two relations side by side without copying values: Translate maps a column
 * number to the relation that holds it and to its number there. The constructor stores both column
 * counts, and all later mapping relies on them. Row ids pass through unchanged, so both relations
 * have to number their rows alike.
 */
#include "engine/storage/extended_relation.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

ExtendedRelation::ExtendedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<const Relation> extension)
    : base_(std::move(base)), extension_(std::move(extension)) {
  try {
    base_columns_ = base_->GetNumColumns();
    extension_columns_ = extension_->GetNumColumns();
    // Summed in 32 bits so the total cannot wrap: 65,000 + 600 is refused as 65,600, where 16 bits
    // would hold 64. The limit also keeps the cast in GetNumColumns lossless.
    if (std::uint32_t{base_columns_} + extension_columns_ > 0xFFFFu) {
      throw Exception(error::kBadState, "too many columns.");
    }
    // An extension without columns (an extension node without expressions)
    // is never read.
    if (extension_columns_ != 0 && extension_->GetNumAllocatedRows() < base_->GetNumAllocatedRows()) {
      throw Exception(error::kBadState, "the extension has fewer rows than its base.");
    }
    ReferResultBitmap(base_->GetResultBitmap());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtendedRelation::ExtendedRelation");
  }
}

std::uint64_t ExtendedRelation::GetNumAllocatedRows() const {
  try {
    return base_->GetNumAllocatedRows();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtendedRelation::GetNumAllocatedRows");
  }
}

std::unique_ptr<NestedRelation> ExtendedRelation::MakeReferenceImpl() const {
  try {
    // The new object shares both relations and runs the constructor's checks again.
    return std::make_unique<ExtendedRelation>(base_, extension_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtendedRelation::MakeReferenceImpl");
  }
}

std::pair<const std::uint64_t*, ScanType> ExtendedRelation::Translate(std::uint16_t column, std::uint64_t,
                                                                      const std::uint64_t* rows, ScanType scan,
                                                                      std::shared_ptr<const Relation>* out_relation,
                                                                      std::uint16_t* out_column,
                                                                      std::uint64_t*) const {
  // Only the column needs resolving, so row 0 is a dummy; the caller's row list and scan type go
  // back as they came and the buffer stays unused.
  Translate(column, 0, out_relation, out_column, nullptr);
  return {rows, scan};
}

void ExtendedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                                 std::uint16_t* out_column, std::uint64_t* out_row) const {
  try {
    if (std::uint32_t{column} >= std::uint32_t{base_columns_} + extension_columns_) CheckColumnId(*this, column);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtendedRelation::Translate");
  }
  // With 3 base and 2 extension columns, column 2 stays column 2 of the base and column 4 becomes
  // column 1 of the extension.
  const bool own = column < base_columns_;
  if (out_relation != nullptr) *out_relation = own ? base_ : extension_;
  if (out_column != nullptr) *out_column = own ? column : static_cast<std::uint16_t>(column - base_columns_);
  if (out_row != nullptr) *out_row = row;
}

}  // namespace qor::zo::engine
