#pragma once
// AggregationNode (type 8, one operand): GROUP BY and plain aggregation of
// its input by the engine's grouped aggregation.
//
// Phases:
//   0  default; may be the first of two phases. The aggregation rewrites its
//      copies of the lists (DISTINCT and WITHIN GROUP arguments become extra
//      grouping columns) and the result keeps the layout it produced.
//   1  merge phase, made only by Merge: no rewrite; the node's definition.
//   2  one phase (set by PrepareOwnNode): only the argument types are filled
//      in; the node's definition.
// Evaluate runs the aggregation when the input has a live row or the node
// has no grouping column; a grouped empty input gives an empty relation of
// the aggregation's result layout without running it. A phase 0 or 2 node
// whose definition has other than one column per grouping column and per
// descriptor (the final layout) is refused first (0x9020FFFF).
//
// Merge (on the coordinator, after every data node evaluated the node) is
// needed when a WITHIN GROUP descriptor is present or the groups are spread
// over two or more data nodes: the partial rows are redistributed by their
// grouping columns when spread, and a phase-1 node over the partial layout
// (counts and sums of squares become sums) replaces relation id on the
// coordinator and on every data node. The phase-1 descriptors take their
// argument types from the partial result's columns, so a plan that left
// them unset still merges values of the right type.
//
// Equals compares the grouping lists, the descriptors and the phase; the hash
// is FNV-1a over the body without the definition.
// Body: definition | u64 count | u16 column ids | u64 count | 32-byte
// descriptors | u8 phase.
#include <cstdint>
#include <memory>

#include "engine/agg/aggregation_param.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class AggregationNode final : public TypedNode<AggregationNode, NodeType::kAggregation> {
 public:
  AggregationNode(Definition definition, qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                  std::uint8_t phase);
  AggregationNode(Definition definition, qor::vector<std::uint16_t> group_by, AggregationParams aggregates)
      : AggregationNode(std::move(definition), std::move(group_by), std::move(aggregates), 0) {}
  AggregationNode(AggregationNode&&) noexcept = default;

  const qor::vector<std::uint16_t>& GetGroupBy() const { return group_by_; }
  AggregationParams& GetAggregates() { return aggregates_; }
  const AggregationParams& GetAggregates() const { return aggregates_; }
  std::uint8_t GetPhase() const { return phase_; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;
  void PrepareOwnNode(const Context& ctx, const Connections& connections) override;

  // The merge phase's descriptors over the partial layout; with the partial
  // result's definition, each argument type is that of its partial column
  // (each descriptor's column is checked to exist there). And whether a
  // merge is needed for this many connections and distribution style.
  AggregationParams MergeParams(const Definition* partial = nullptr) const;
  bool NeedsMerge(std::size_t connections, DistStyle style) const;

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static AggregationNode LoadFields(Stream* stream);

  void SaveLists(Stream* stream) const;

  qor::vector<std::uint16_t> group_by_;
  AggregationParams aggregates_;
  std::uint8_t phase_;
};

}  // namespace qor::zo::engine
