#include "engine/window/window_order.h"

#include <atomic>
#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

std::atomic<WindowAggRelationFactory> g_factory{nullptr};

}  // namespace

ExtendedRelation::ExtendedRelation(std::shared_ptr<const Relation> base, std::shared_ptr<const Relation> extension)
    : base_(std::move(base)), extension_(std::move(extension)) {
  try {
    base_columns_ = base_->GetNumColumns();
    extension_columns_ = extension_->GetNumColumns();
    if (std::uint32_t{base_columns_} + extension_columns_ > 0xFFFFu) {
      throw Exception(error::kBadState, "too many columns.");
    }
    ReferResultBitmap(base_->GetResultBitmap());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExtendedRelation::ExtendedRelation");
  }
}

std::unique_ptr<NestedRelation> ExtendedRelation::MakeReferenceImpl() const {
  return std::make_unique<ExtendedRelation>(base_, extension_);
}

std::pair<const std::uint64_t*, ScanType> ExtendedRelation::Translate(std::uint16_t column, std::uint64_t,
                                                                      const std::uint64_t* rows, ScanType scan,
                                                                      std::shared_ptr<const Relation>* out_relation,
                                                                      std::uint16_t* out_column,
                                                                      std::uint64_t*) const {
  Translate(column, 0, out_relation, out_column, nullptr);
  return {rows, scan};
}

void ExtendedRelation::Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* out_relation,
                                 std::uint16_t* out_column, std::uint64_t* out_row) const {
  const bool own = column < base_columns_;
  if (out_relation != nullptr) *out_relation = own ? base_ : extension_;
  if (out_column != nullptr) *out_column = own ? column : static_cast<std::uint16_t>(column - base_columns_);
  if (out_row != nullptr) *out_row = row;
}

WindowAggRelationFactory SetWindowAggRelationFactory(WindowAggRelationFactory factory) {
  return g_factory.exchange(factory);
}

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params) {
  try {
    if (params.empty()) return nullptr;
    if (!input) throw Exception(error::kBadState, "relation is null.");
    const WindowAggRelationFactory factory = g_factory.load();
    if (factory == nullptr) throw Exception(error::kBadState, "window functions are not built yet.");
    const Relation& relation = *input;
    const std::uint64_t n = relation.GetNumAllocatedRows();
    const std::uint16_t columns = relation.GetNumColumns();
    void* heap = context.GetAllocator().heap();
    NodeIdMap node_ids(0, std::hash<std::uint16_t>(), std::equal_to<std::uint16_t>(),
                       NodeIdMap::allocator_type(heap));
    auto read = [&](std::uint16_t column) {
      if (column >= columns) throw Exception(error::kBadState, ("invalid column id." + std::to_string(column)).c_str());
      if (node_ids.count(column) != 0) return;
      qor::vector<std::uint64_t> ids(n, 0, qor::allocator<std::uint64_t>(heap));
      for (std::uint64_t r = 0; r < n; ++r) ids[r] = GetNodeIDCheckNull(relation, column, r);
      node_ids.emplace(column, std::move(ids));
    };
    for (const WindowAggParam& param : params) {
      for (const std::uint16_t column : param.partition_columns) read(column);
      for (const OrderParam& item : param.order_params) read(item.column);
    }
    std::shared_ptr<const Relation> result;
    for (const WindowAggParam& param : params) {
      std::shared_ptr<const Relation> column(factory(context, input, node_ids, param));
      if (!column) throw Exception(error::kBadState, "the window function made no relation.");
      result = std::make_shared<ExtendedRelation>(result ? result : input, std::move(column));
    }
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrder");
  }
}

}  // namespace qor::zo::engine
