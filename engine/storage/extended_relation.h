#pragma once
// ExtendedRelation shows the base's columns followed by the extension's,
// over the base's rows and visible-row bitmap (row r of the extension
// stands beside row r of the base). The window ordering chains its result
// columns onto its input with it, the extension node its computed columns.
// More than 65,535 columns in all raise 0x9020FFFF "too many columns.", an
// extension with columns but fewer rows than the base 0x9020FFFF, and so
// does a column at or beyond the column count.
#include <cstdint>
#include <memory>

#include "engine/storage/nested_relation.h"

namespace qor::zo::engine {

class ExtendedRelation : public NestedRelation {
 public:
  ExtendedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<const Relation> extension);

  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(base_columns_ + extension_columns_); }
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  bool KeepsRows() const override { return true; }
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

  const std::shared_ptr<const Relation>& GetBase() const noexcept { return base_; }
  const std::shared_ptr<const Relation>& GetExtension() const noexcept { return extension_; }

 private:
  std::shared_ptr<const Relation> base_;
  std::shared_ptr<const Relation> extension_;
  std::uint16_t base_columns_ = 0;
  std::uint16_t extension_columns_ = 0;
};

}  // namespace qor::zo::engine
