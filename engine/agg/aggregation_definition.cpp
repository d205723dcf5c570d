/*
 * Validates an aggregation's column lists, rewrites them for the mode, and derives the result's
 * schema and its single group-by column from them. RewriteParams runs CheckParams before it
 * changes anything, and CreateResultDefinition runs RewriteParams on its own copies, so each
 * schema comes from checked lists. Result columns stand in a fixed order, group-by columns first
 * and then one per remaining aggregate. WriteGroupColumn relies on that order when it fills column
 * 0.
 */
#include "engine/agg/aggregation_definition.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::agg {

void CheckParams(std::uint8_t mode, const Relation& input, const qor::vector<std::uint16_t>& group_by,
                 const AggregationParams& aggregates) {
  try {
    for (const std::uint16_t c : group_by) CheckColumnId(input, c);
    for (const AggregationParam& p : aggregates) {
      CheckDescriptorCodes(p);
      CheckColumnId(input, p.agg_column);
      // Outside mode 1 the descriptor's type needs no check, because RewriteParams overwrites it
      // with the column's own.
      if (mode != 1) continue;
      // The merge phase keeps the descriptors' types: they must be the
      // columns' own, and a WITHIN GROUP count column must hold counts.
      if (p.original_type != input.GetDataType(p.agg_column)) {
        throw Exception(error::kBadState, "descriptor type differs from its column.");
      }
      if (p.agg_kind == agg_kind::kWithinGroup) {
        CheckColumnId(input, p.count_column);
        if (input.GetDataType(p.count_column) != type_code::kInt64) {
          throw Exception(error::kBadState, "count column is not an integer column.");
        }
      }
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::CheckParams");
  }
}

// In mode 0, DISTINCT and WITHIN GROUP arguments become group-by columns. With group_by {0} and
// aggregates Sum(1), DISTINCT(2), WITHIN GROUP(3), WITHIN GROUP(4), the lists end as {0, 2, 3, 4}
// and Sum(1), Count of every row; sources is {0, 2} and 3 is returned.
std::uint16_t RewriteParams(std::uint8_t mode, const Relation& input, qor::vector<std::uint16_t>& group_by,
                            AggregationParams& aggregates, std::vector<std::size_t>* sources) {
  try {
    CheckParams(mode, input, group_by, aggregates);
    if (sources != nullptr) {
      sources->resize(aggregates.size());
      for (std::size_t i = 0; i < aggregates.size(); ++i) (*sources)[i] = i;
    }
    if (mode == 1) return 0;
    for (AggregationParam& p : aggregates) p.original_type = input.GetDataType(p.agg_column);
    if (mode != 0) return 0;
    bool count_kept = false;
    std::uint16_t n = 0;
    // Erases the same position in both lists, so that sources[i] keeps naming the origin of
    // aggregates[i].
    const auto drop = [&](std::size_t i) {
      aggregates.erase(aggregates.begin() + static_cast<std::ptrdiff_t>(i));
      if (sources != nullptr) sources->erase(sources->begin() + static_cast<std::ptrdiff_t>(i));
    };
    // The index advances only past kept entries; after a drop the next entry has moved into
    // position i.
    for (std::size_t i = 0; i < aggregates.size();) {
      AggregationParam& p = aggregates[i];
      if (p.agg_kind == agg_kind::kDistinct) {
        // The column is read before drop, since the erase leaves p referring to another entry or
        // to none.
        group_by.push_back(p.agg_column);
        drop(i);
        ++n;
      } else if (p.agg_kind == agg_kind::kWithinGroup) {
        group_by.push_back(p.agg_column);
        ++n;
        // One row count serves all WITHIN GROUP entries, so only the first stays, turned into that
        // count.
        if (!count_kept) {
          p.agg_type = agg_type::kCount;
          p.agg_kind = agg_kind::kEveryRow;
          count_kept = true;
          ++i;
        } else {
          drop(i);
        }
      } else {
        ++i;
      }
    }
    return n;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::RewriteParams");
  }
}

Definition CreateResultDefinition(const Context& context, const Relation& input, qor::vector<std::uint16_t> group_by,
                                  AggregationParams aggregates, std::uint8_t mode) {
  // Lists already rewritten in mode 0 hold no DISTINCT or WITHIN GROUP entry, so this second pass
  // appends no column.
  RewriteParams(mode, input, group_by, aggregates);
  ColumnDefinitions columns{qor::allocator<ColumnDefinition>(context.GetAllocator())};
  columns.reserve(group_by.size() + aggregates.size());
  const ColumnDefinition::String empty;
  for (const std::uint16_t c : group_by) {
    columns.emplace_back(empty, input.GetDataType(c), input.Precision(c), input.Scale(c), false, false, empty, empty);
  }
  for (const AggregationParam& p : aggregates) {
    std::int32_t type = p.original_type;
    std::int32_t precision = input.Precision(p.agg_column);
    std::int32_t scale = input.Scale(p.agg_column);
    if (p.agg_type == agg_type::kCount) {
      // Only the type changes for a count; precision and scale stay those of its argument column.
      type = type_code::kInt64;
    } else if (p.agg_type == agg_type::kPercentileCont) {
      type = type_code::kDecimal;
      precision = 0;
      scale = -1;
    }
    columns.emplace_back(empty, type, precision, scale, false, false, empty, empty);
  }
  return Definition(empty, empty, std::move(columns), 0);
}

void WriteGroupColumn(NormalRelation& result, const Relation& input, std::uint16_t column,
                      const qor::vector<std::uint64_t>& ids, std::uint64_t null_id) {
  if (result.GetDataType(0) == input.GetDataType(column)) result.ReferDictionary(0, GetDictionary(input, column));
  const std::uint64_t groups = ids.size();
  const std::uint64_t bound = result.GetNumKeys(0);
  // The third argument is the largest node id, one below the key count; without keys it is 0, as
  // the unsigned subtraction would wrap.
  result.BatchAppendStart(0, groups, bound > 0 ? bound - 1 : 0);
  for (std::uint64_t g = 0; g < groups; ++g) {
    if (ids[g] == null_id) {
      result.SetNull(0, g);
    } else {
      result.BatchAppend(0, g, ids[g]);
    }
  }
  result.BatchAppendEnd(0, groups);
}

}  // namespace qor::zo::engine::agg
