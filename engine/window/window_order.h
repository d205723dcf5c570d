#pragma once
// Window ordering: the input extended by one result column per window
// descriptor, in descriptor order.
//
// WindowOrder reads, once for all descriptors, the node id of every
// allocated row (visible or not) of every column that some descriptor
// partitions or orders by (kNullNodeID for a null cell) into a map by
// column id, hands each descriptor's window function a copy of that map,
// and chains the result relations onto the input with ExtendedRelation:
// the first extends the input, each further one the previous link. No
// descriptor gives an empty pointer and reads nothing.
//
// The window functions themselves are installed by the window-function
// layer through SetWindowAggRelationFactory; until then WindowOrder with a
// descriptor raises 0x9020FFFF "window functions are not built yet.".
//
// ExtendedRelation shows the base's columns followed by the extension's,
// over the base's rows and visible-row bitmap (row r of the extension
// stands beside row r of the base).
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/base/containers.h"
#include "engine/storage/nested_relation.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class Context;

class ExtendedRelation : public NestedRelation {
 public:
  ExtendedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<const Relation> extension);

  std::uint64_t GetNumAllocatedRows() const override { return base_->GetNumAllocatedRows(); }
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
  std::uint16_t base_columns_;
  std::uint16_t extension_columns_;
};

// Node ids per allocated row, by column id.
using NodeIdMap = std::unordered_map<std::uint16_t, qor::vector<std::uint64_t>, std::hash<std::uint16_t>,
                                     std::equal_to<std::uint16_t>,
                                     qor::allocator<std::pair<const std::uint16_t, qor::vector<std::uint64_t>>>>;

// A relation of one column, the descriptor's result column, per allocated
// input row.
using WindowAggRelationFactory = std::unique_ptr<Relation> (*)(const Context& context,
                                                               const std::shared_ptr<const Relation>& input,
                                                               NodeIdMap node_ids, const WindowAggParam& param);
// Installs the window functions; returns the previous factory (null: none).
WindowAggRelationFactory SetWindowAggRelationFactory(WindowAggRelationFactory factory);

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params);

}  // namespace qor::zo::engine
