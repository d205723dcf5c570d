#pragma once
// The view of the first N visible rows of another relation, in its row
// order. It keeps the input alive and holds only the input row ids it shows
// (ascending, on the singleton heap); column c is the input's column c.
// Its own result bitmap starts empty (every TOP row visible). The block
// Translate always answers kRandom, so the input reads row by row.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/nested_relation.h"

namespace qor::zo::engine {

class TopRelation : public NestedRelation {
 public:
  // The first count visible rows of relation (fewer when it shows fewer).
  TopRelation(std::shared_ptr<const Relation> relation, std::uint64_t count);

  std::uint64_t GetNumAllocatedRows() const override { return row_ids_.size(); }
  std::uint16_t GetNumColumns() const override;
  // A new TOP relation over the input with the current row count as limit,
  // selecting afresh from the input's visible rows.
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;
  std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                      const std::uint64_t* rows, ScanType scan,
                                                      std::shared_ptr<const Relation>* out_relation,
                                                      std::uint16_t* out_column, std::uint64_t* buffer) const override;
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                 std::uint16_t* out_column, std::uint64_t* out_row) const override;

  const qor::vector<std::uint64_t>& RowIds() const noexcept { return row_ids_; }

 private:
  std::shared_ptr<const Relation> relation_;
  qor::vector<std::uint64_t> row_ids_;
};

}  // namespace qor::zo::engine
