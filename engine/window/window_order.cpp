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
