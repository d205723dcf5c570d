#include "engine/window/window_order.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/ordered_relation.h"
#include "engine/window/window_first_numbers.h"
#include "engine/window/window_inputs.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The input's visible rows, in their order, with no rows hidden.
std::shared_ptr<const Relation> VisibleRows(const Context& context, const std::shared_ptr<const Relation>& input) {
  if (!input->GetResultBitmap()) return input;
  OrderedRows rows(static_cast<std::size_t>(CountRows(*input, static_cast<std::int32_t>(context.GetNumThreads()))),
                   qor::default_init_allocator<std::uint64_t>(context.GetAllocator().heap()));
  input->BlockReadRowID(0, input->GetNumAllocatedRows(), rows.data());
  return std::make_shared<OrderedRelation>(input, std::move(rows));
}

}  // namespace

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params) {
  try {
    if (params.empty()) return nullptr;
    if (!input) throw Exception(error::kBadState, "relation is null.");
    if (auto numbered = NumberedRelation::Make(context, std::dynamic_pointer_cast<const OrderedRelation>(input), params,
                                                &detail::WholeWindowOrder)) {
      return numbered;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrder");
  }
  return detail::WholeWindowOrder(context, input, params);
}

std::shared_ptr<const Relation> detail::WholeWindowOrder(const Context& context,
                                                         const std::shared_ptr<const Relation>& input,
                                                         const qor::vector<WindowAggParam>& params) {
  try {
    if (params.empty()) return nullptr;
    if (!input) throw Exception(error::kBadState, "relation is null.");
    const std::shared_ptr<const Relation> rows = VisibleRows(context, input);
    const Relation& relation = *rows;
    const qor::allocator<char>& allocator = context.GetAllocator();

    std::shared_ptr<const Relation> result;
    {
      // Each column is read once, in the order the descriptors name them; the
      // descriptors share what is read.
      window_agg::SharedInputs inputs(context, relation,
                                      NodeIdMap(0, std::hash<std::uint16_t>(), std::equal_to<std::uint16_t>(),
                                                NodeIdMap::allocator_type(allocator)),
                                      true);
      // Where the partitions and peer groups begin, before any descriptor
      // runs (a column read that fails raises its error here). An order that
      // gives them from its ranks gives every descriptor's in one pass. Per
      // descriptor its partition columns and those with its ORDER BY items;
      // sets: every set of columns whose starts a descriptor reads.
      using Columns = qor::vector<std::uint16_t>;
      qor::vector<Columns> partitions{qor::allocator<Columns>(allocator)};
      qor::vector<Columns> keys{qor::allocator<Columns>(allocator)};
      qor::vector<Columns> sets{qor::allocator<Columns>(allocator)};
      for (const WindowAggParam& param : params) {
        partitions.emplace_back(param.partition_columns.begin(), param.partition_columns.end(),
                                qor::allocator<std::uint16_t>(allocator));
        keys.push_back(partitions.back());
        for (const OrderParam& item : param.order_params) keys.back().push_back(item.column);
        if (!partitions.back().empty()) sets.push_back(partitions.back());
        if (!param.order_params.empty() && window_agg::ReadsPeerGroups(param.func_type)) sets.push_back(keys.back());
      }
      for (std::size_t d = 0; d < params.size(); ++d) {
        const WindowAggParam& param = params[d];
        for (const std::uint16_t column : keys[d]) CheckColumnId(relation, column);
        if (relation.GetNumAllocatedRows() == 0) continue;
        if (!partitions[d].empty()) inputs.ChangesOf(partitions[d], sets);
        if (param.order_params.empty()) continue;
        if (window_agg::ReadsPeerGroups(param.func_type)) inputs.ChangesOf(keys[d], sets);
        // Mode and the percentiles read the first item's node ids.
        if (param.func_type >= 11 && param.func_type <= 13) inputs.ReadColumn(param.order_params[0].column);
      }
      for (const WindowAggParam& param : params) {
        std::shared_ptr<const Relation> column(window_agg::CreateWindowAggRelation(context, inputs, param));
        result = std::make_shared<ExtendedRelation>(result ? result : rows, std::move(column));
      }
    }
    // What the descriptors shared is released: a cancel until then ends the
    // call with its error.
    context.ThrowIfCanceled();
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::WindowOrder");
  }
}

}  // namespace qor::zo::engine
