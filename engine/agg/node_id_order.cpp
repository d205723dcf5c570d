/*
 * Decides for each aggregate whether comparing node ids gives the same winner as comparing values.
 * NodeIdOrder asks RunsOnNodeIds about each descriptor, and one failed condition is enough to keep
 * that aggregate on values.
 */
#include "engine/agg/node_id_order.h"

#include <cmath>

#include "engine/agg/value_bounds.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {
namespace {

// Whether the dictionary of doubles holds a NaN: the dictionary orders
// every NaN after every number, so only its largest value can tell.
bool HoldsNaN(const Dictionary& dictionary) {
  const auto bounds = ValueBounds<double>(dictionary);
  // No bounds count as no NaN.
  return bounds && std::isnan(bounds->second);
}

bool RunsOnNodeIds(const Relation& relation, const AggregationParam& p) {
  if (p.agg_type != agg_type::kMax && p.agg_type != agg_type::kMin) return false;
  if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) return false;
  const std::int32_t mode = GetCompressMode(relation, p.agg_column);
  if (mode < 0 || mode > 3) return false;
  const std::int32_t type = relation.GetDataType(p.agg_column);
  if (type < 0 || type >= type_code::kNumCodes || p.original_type != type) return false;
  const std::shared_ptr<Dictionary> dictionary = GetDictionary(relation, p.agg_column);
  if (dictionary == nullptr || !dictionary->KeysInValueOrder()) return false;
  // Type codes from kString8 upwards must have a kString dictionary; any other type must match its
  // dictionary's code exactly.
  if (dictionary->GetValueType() != (type >= type_code::kString8 ? type_code::kString : type)) return false;
  // The type test comes first, so HoldsNaN reads bounds as double only from a dictionary of
  // doubles.
  return type != type_code::kDouble || !HoldsNaN(*dictionary);
}

}  // namespace

// Entry i answers for aggregates[i], and an empty list gives an empty result. The vector allocates
// through heap.
qor::vector<std::uint8_t> NodeIdOrder(const Relation& relation, const AggregationParams& aggregates, void* heap) {
  qor::vector<std::uint8_t> order{qor::allocator<std::uint8_t>(heap)};
  order.reserve(aggregates.size());
  for (const AggregationParam& p : aggregates) order.push_back(RunsOnNodeIds(relation, p) ? 1 : 0);
  return order;
}

}  // namespace qor::zo::engine::agg
