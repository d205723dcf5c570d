#pragma once
// Window ordering: the input extended by one result column per window
// descriptor, in descriptor order.
//
// WindowOrder computes no order of its own: the input's visible rows must
// stand ordered by each descriptor's partition columns and then its ORDER
// BY items. Only the visible rows take part: an input with a visible-row
// bitmap is first seen through an OrderedRelation of its visible rows, in
// their order, and the result shows those rows alone. WindowOrder reads,
// once for all descriptors, the node id of every such row in every column
// that some descriptor partitions or orders by (kNullNodeID for a null
// cell; a column the input lacks raises 0x9020FFFF "invalid column id."),
// has each descriptor's window function (window_agg.h) read them (the
// descriptors share them, none gets a copy), and chains the result
// relations onto the rows with
// ExtendedRelation: the first extends the rows, each further one the
// previous link. No descriptor gives an empty pointer and reads nothing.
//
// ExtendedRelation shows the base's columns followed by the extension's,
// over the base's rows and visible-row bitmap (row r of the extension
// stands beside row r of the base). It refuses an extension with fewer
// rows than the base, and a column at or beyond its column count
// (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/nested_relation.h"
#include "engine/window/window_agg.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class Context;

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

 private:
  std::shared_ptr<const Relation> base_;
  std::shared_ptr<const Relation> extension_;
  std::uint16_t base_columns_ = 0;
  std::uint16_t extension_columns_ = 0;
};

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params);

}  // namespace qor::zo::engine
