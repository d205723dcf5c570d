#pragma once
// The accumulation step of an aggregation worker: folds the rows of a chunk
// (already given their group ids by the grouping step) into every
// aggregate's group states, one aggregate over all rows at a time, through
// the accumulation visitor of its function, argument type and null-free
// flag. Columns, dictionaries, node-id widths, types and null flags are
// looked up once, when the step is built; the dictionaries are held until
// it is destroyed. An overflow sets the aggregate's overflow flag only.
// Each DISTINCT aggregate keeps the step's marks of the node ids already
// inserted per group (DistinctSeen), grown with the groups before each chunk.
#include <cstdint>
#include <memory>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states.h"
#include "engine/agg/instance_names.h"
#include "engine/base/containers.h"
#include "engine/storage/dictionary.h"

namespace qor::zo::engine::agg {

template <class Source>
class Accumulate {
 public:
  using Rel = typename Source::Relation;
  using Column = ColumnOf<Rel>;

  Accumulate(const AggregationParams& aggregates, const Relation& relation, std::uint8_t mode,
             qor::vector<GroupStates>* states) try
      : aggregates_(aggregates),
        relation_(static_cast<const Rel&>(relation)),
        mode_(mode),
        states_(states),
        columns_(qor::allocator<const Column*>(states->get_allocator())),
        dictionaries_(qor::allocator<std::shared_ptr<Dictionary>>(states->get_allocator())),
        compress_modes_(qor::allocator<std::int32_t>(states->get_allocator())),
        value_types_(qor::allocator<std::int32_t>(states->get_allocator())),
        null_free_(qor::allocator<std::uint8_t>(states->get_allocator())),
        seen_(qor::allocator<DistinctSeen>(states->get_allocator())) {
    const std::size_t n = aggregates.size();
    columns_.reserve(n);
    dictionaries_.reserve(n);
    compress_modes_.reserve(n);
    value_types_.reserve(n);
    null_free_.reserve(n);
    seen_.reserve(n);
    for (const AggregationParam& p : aggregates) {
      columns_.push_back(Source::GetColumn(relation_, p.agg_column));
      dictionaries_.push_back(relation_.GetDictionary(p.agg_column));
      compress_modes_.push_back(Source::GetCompressMode(relation_, p.agg_column));
      value_types_.push_back(relation_.GetDataType(p.agg_column));
      null_free_.push_back(relation_.HasNullValue(p.agg_column) ? 0 : 1);
      const bool distinct = p.agg_kind == agg_kind::kDistinct && dictionaries_.back() != nullptr;
      seen_.emplace_back(compress_modes_.back(), distinct ? dictionaries_.back()->KeyBound() : 0,
                         qor::allocator<std::uint64_t>(states->get_allocator()));
    }
  } catch (...) {
    const std::string names[] = {AccumulateName<Source>("Impl::Impl"), AccumulateName<Source>("Accumulate")};
    RethrowWithTrails(names, 2);
  }

  void Execute(std::uint64_t n, const std::uint64_t* group_ids, const std::uint64_t* row_ids) {
    try {
      ExecuteAll(n, group_ids, row_ids);
    } catch (...) {
      RethrowAccumulationError();
    }
  }

  // Call only inside a catch block: rethrows with the names an error of
  // the accumulation leaves on its way out of Execute.
  [[noreturn]] static void RethrowAccumulationError() {
    const std::string names[] = {AccumulateName<Source>("Impl::Execute"), AccumulateName<Source>("Execute")};
    RethrowWithTrails(names, 2);
  }

 private:
  void ExecuteAll(std::uint64_t n, const std::uint64_t* group_ids, const std::uint64_t* row_ids) {
    for (std::size_t i = 0; i < aggregates_.size(); ++i) {
      DistinctSeen& seen = seen_[i];
      if (seen.stride() != 0) seen.Cover((*states_)[i].distinct_sets_.size());
      AccumulateRecord<Rel> record;
      record.num_rows_ = n;
      record.agg_index_ = i;
      record.group_ids_ = group_ids;
      record.row_ids_ = row_ids;
      record.param_ = &aggregates_[i];
      record.relation_ = &relation_;
      record.driver_flag_ = mode_;
      record.states_ = &(*states_)[i];
      record.column_ = &columns_[i];
      record.dictionary_ = dictionaries_[i].get();
      record.compress_mode_ = compress_modes_[i];
      record.distinct_seen_ = seen.stride() != 0 ? &seen : nullptr;
      DispatchAccumulate<Rel>(record, aggregates_[i].agg_type, value_types_[i], null_free_[i] != 0);
    }
  }

  const AggregationParams& aggregates_;
  const Rel& relation_;
  std::uint8_t mode_;
  qor::vector<GroupStates>* states_;
  qor::vector<const Column*> columns_;
  qor::vector<std::shared_ptr<Dictionary>> dictionaries_;
  qor::vector<std::int32_t> compress_modes_;
  qor::vector<std::int32_t> value_types_;
  qor::vector<std::uint8_t> null_free_;
  qor::vector<DistinctSeen> seen_;
};

}  // namespace qor::zo::engine::agg
