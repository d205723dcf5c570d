#include "engine/window/window_order.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/ordered_relation.h"
#include "engine/window/window_reader.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kMinGrain = std::uint64_t{1} << 16;

// The input's visible rows, in their order, with no rows hidden.
std::shared_ptr<const Relation> VisibleRows(const Context& context, const std::shared_ptr<const Relation>& input) {
  if (!input->GetResultBitmap()) return input;
  OrderedRows rows(static_cast<std::size_t>(CountRows(*input, static_cast<std::int32_t>(context.GetNumThreads()))),
                   qor::default_init_allocator<std::uint64_t>(context.GetAllocator().heap()));
  input->BlockReadRowID(0, input->GetNumAllocatedRows(), rows.data());
  return std::make_shared<OrderedRelation>(input, std::move(rows));
}

// The node ids of every position of a column, on the context's threads.
NodeIds ReadKeys(const Context& context, const Relation& relation, std::uint16_t column, std::uint64_t n) {
  NodeIds keys(static_cast<std::size_t>(n), qor::default_init_allocator<std::uint64_t>(context.GetAllocator().heap()));
  if (n == 0) return keys;
  AdviseHugePages(keys.data(), n * sizeof(std::uint64_t));
  // An order that keeps its sort columns' node ids hands them over in
  // position order (the first call makes the order).
  if (const auto* ordered = dynamic_cast<const OrderedRelation*>(&relation);
      ordered != nullptr && ordered->ReadOrderedNodeIds(column, 0, 1, keys.data())) {
    const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const std::uint64_t grain = std::max(kMinGrain, (n + threads - 1) / threads);
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        ordered->ReadOrderedNodeIds(column, range.begin(), range.size(), keys.data() + range.begin());
                      });
    return keys;
  }
  const window_agg::NodeIdReader reader(relation, column);
  // The first read on this thread: an order the relation makes on demand is
  // made here, before the other threads read.
  reader.Read(0, 1, keys.data());
  const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  const std::uint64_t grain = std::max(kMinGrain, (n + threads - 1) / threads);
  if (n <= grain) {
    reader.ReadAll(1, n - 1, keys.data() + 1);
    return keys;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(1, n, grain),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      reader.ReadAll(range.begin(), range.size(), keys.data() + range.begin());
                    });
  return keys;
}

}  // namespace

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params) {
  try {
    if (params.empty()) return nullptr;
    if (!input) throw Exception(error::kBadState, "relation is null.");
    const std::shared_ptr<const Relation> rows = VisibleRows(context, input);
    const Relation& relation = *rows;
    const std::uint64_t n = relation.GetNumAllocatedRows();
    const qor::allocator<char>& allocator = context.GetAllocator();

    // Each column is read once, in the order the descriptors name them; the
    // descriptors share the map.
    NodeIdMap node_ids(0, std::hash<std::uint16_t>(), std::equal_to<std::uint16_t>(), NodeIdMap::allocator_type(allocator));
    const auto read = [&](std::uint16_t column) {
      CheckColumnId(relation, column);
      if (node_ids.count(column) == 0) node_ids.emplace(column, ReadKeys(context, relation, column, n));
    };
    for (const WindowAggParam& param : params) {
      for (const std::uint16_t column : param.partition_columns) read(column);
      for (const OrderParam& item : param.order_params) read(item.column);
    }
    std::shared_ptr<const Relation> result;
    for (const WindowAggParam& param : params) {
      std::shared_ptr<const Relation> column(
          window_agg::CreateWindowAggRelationWithKeys(context, relation, node_ids, param));
      result = std::make_shared<ExtendedRelation>(result ? result : rows, std::move(column));
    }
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrder");
  }
}

}  // namespace qor::zo::engine
