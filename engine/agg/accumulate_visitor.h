#pragma once
// Folding one chunk of grouped rows into one aggregate's group states.
//
// The driver fills an AccumulateRecord per aggregate and chunk (rows already
// given their group ids) and calls DispatchAccumulate with the aggregate's
// function (agg_type 0 to 8), the argument's value type code (0 to 9; 8 and
// 9 select the string routines) and whether the argument column holds no
// null value. That selects AccumulateVisitor<Relation, AccumulationTraits<F,
// T, std::integral_constant<bool, B>>>, whose operator() selects the
// node-id width (compress_mode_ 0 to 3: uint8 to uint64) and runs
//   Execute<W>   for Sum, Count, Max, Min, First and Sumsq, or
//   ExecuteWithinGroup<W, OW> for Mode, PercentileCont and PercentileDisc
//                (OW the width of the count column).
// Selectors out of range raise 0x9005FFFF "invalid aggregation operator for
// this type." and run nothing.
//
// Execute reads the rows in blocks of 64 through the column's block read
// (consecutive rows when the relation has no visible-row bitmap), turns
// node ids into value words through the dictionary's pages and, by agg_kind:
//   0: folds each row with a value into its group's state (step of
//      AccumulationTraits), clearing the group's null bit;
//   1: the same, and Count also counts the rows without a value. Null rows
//      reach no other function: their zero placeholder would be taken for a
//      value (MAX(-5, NULL) = 0);
//   2: inserts each value's key into its group's DISTINCT set, skipping
//      the rows whose (group, node id) distinct_seen_ (when given) marks
//      as already inserted and marking those it inserts;
//   other: nothing.
// A Sum or Sumsq overflow sets overflow_ and the rows go on. A function not
// defined for the value type raises at the first row that reaches it.
//
// ExecuteWithinGroup runs for agg_kind 3 only (the only kind whose records
// hold the maps) and adds, per row with a value, the row's count (the int64
// value of count_column, which must be an int64 column) to its group's map
// entry of the value key.
//
// Errors leave with the routine's and then the visitor's qualified name on
// the trail. Instances exist for stored tables (NormalRelation), views
// (NestedRelation: node ids of the column the view column reads, values
// from that column's dictionary) and expression relations
// (ExprRelationAccess: the expression column's own dictionary) and joined
// relations (JoinedRelation: node ids of the side column a joined column
// reads, values from that column's dictionary).
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/distinct_seen.h"
#include "engine/agg/group_states.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"

namespace qor::zo::engine::agg {

template <class Relation>
using ColumnOf = std::remove_cvref_t<decltype(*std::declval<const Relation&>().GetColumn(std::uint16_t{}))>;

template <class Relation>
struct AccumulateRecord {
  std::uint64_t num_rows_ = 0;
  std::uint64_t agg_index_ = 0;             // not read
  const std::uint64_t* group_ids_ = nullptr;  // per row
  const std::uint64_t* row_ids_ = nullptr;    // per row
  const AggregationParam* param_ = nullptr;
  const Relation* relation_ = nullptr;
  std::uint8_t driver_flag_ = 0;  // not read
  GroupStates* states_ = nullptr;
  const ColumnOf<Relation>* const* column_ = nullptr;  // the argument column
  const Dictionary* dictionary_ = nullptr;              // its dictionary
  std::int32_t compress_mode_ = 0;                      // its node-id width, 0 to 3
  DistinctSeen* distinct_seen_ = nullptr;               // agg_kind 2: the worker's marks (null: none)
};

template <class Relation, class Traits>
class AccumulateVisitor : public AccumulateRecord<Relation> {
 public:
  explicit AccumulateVisitor(const AccumulateRecord<Relation>& record) : AccumulateRecord<Relation>(record) {}

  void operator()() const;
  template <class W>
  void Execute() const;
  template <class W, class OW>
  void ExecuteWithinGroup() const;
};

template <class Relation>
void DispatchAccumulate(const AccumulateRecord<Relation>& record, std::uint8_t agg_type, std::int32_t value_type,
                        bool null_free);

extern template void DispatchAccumulate<NormalRelation>(const AccumulateRecord<NormalRelation>&, std::uint8_t,
                                                        std::int32_t, bool);
extern template void DispatchAccumulate<NestedRelation>(const AccumulateRecord<NestedRelation>&, std::uint8_t,
                                                        std::int32_t, bool);
extern template void DispatchAccumulate<ExprRelationAccess>(const AccumulateRecord<ExprRelationAccess>&,
                                                            std::uint8_t, std::int32_t, bool);
extern template void DispatchAccumulate<JoinedRelation>(const AccumulateRecord<JoinedRelation>&, std::uint8_t,
                                                        std::int32_t, bool);

// The trail names of the visitor's Execute and operator() for (agg_type,
// value type code, null_free), for the passes that read an aggregate's
// values in its visitor's place; nulls out of range.
template <class Relation>
std::array<const char*, 2> AccumulateVisitorNames(std::uint8_t agg_type, std::int32_t value_type, bool null_free);
extern template std::array<const char*, 2> AccumulateVisitorNames<NormalRelation>(std::uint8_t, std::int32_t, bool);
extern template std::array<const char*, 2> AccumulateVisitorNames<NestedRelation>(std::uint8_t, std::int32_t, bool);
extern template std::array<const char*, 2> AccumulateVisitorNames<ExprRelationAccess>(std::uint8_t, std::int32_t,
                                                                                      bool);
extern template std::array<const char*, 2> AccumulateVisitorNames<JoinedRelation>(std::uint8_t, std::int32_t, bool);

}  // namespace qor::zo::engine::agg
