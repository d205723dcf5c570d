#pragma once
// The view of the first N visible rows of another relation, in its row
// order: an ordered relation whose row order is the input's first N
// visible row ids (ascending, on the singleton heap); column c is the
// input's column c. Its own result bitmap starts empty (every TOP row
// visible), and the input reads row by row.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/ordered_relation.h"

namespace qor::zo::engine {

class TopRelation : public OrderedRelation {
 public:
  // The first count visible rows of relation (fewer when it shows fewer).
  TopRelation(std::shared_ptr<const Relation> relation, std::uint64_t count);

  // A new TOP relation over the input with the current row count as limit,
  // selecting afresh from the input's visible rows.
  std::unique_ptr<NestedRelation> MakeReferenceImpl() const override;

  const OrderedRows& RowIds() const noexcept { return RowOrder(); }
};

}  // namespace qor::zo::engine
