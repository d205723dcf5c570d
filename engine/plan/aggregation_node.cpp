/*
 * Evaluates a grouping with aggregates over one operand, either in a single pass or as a partial
 * result that a later merge combines. Phase 0 produces the partial result, phase 1 is the node
 * Merge builds to combine partial rows, and phase 2 is set by PrepareOwnNode when one pass is
 * enough, so that call has to come before Evaluate to have an effect. MergeParams ties the passes
 * together by mapping each aggregate to its column in the partial result. Equality, hash and
 * serialized form all cover the grouping, the aggregates and the phase.
 */
#include "engine/plan/aggregation_node.h"

#include <oneapi/tbb/blocked_range.h>

#include <string>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// The try block encloses the member initializers too, so a failure while the base or a member is
// built also gets its trail entry. LoadFields ends here, which puts a phase or descriptor read
// from a stream through the same checks as one passed by a caller.
AggregationNode::AggregationNode(Definition definition, qor::vector<std::uint16_t> group_by,
                                 AggregationParams aggregates, std::uint8_t phase) try
    : TypedNode(std::move(definition)),
      group_by_(std::move(group_by)),
      aggregates_(std::move(aggregates)),
      phase_(phase) {
  if (phase_ > 2) serialization::detail::ThrowBadStream("invalid aggregation phase.");
  for (const AggregationParam& p : aggregates_) CheckDescriptorCodes(p);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::AggregationNode::AggregationNode");
}

std::uint32_t AggregationNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                        Database* db) const {
  try {
    std::shared_ptr<const Relation> input = OperandRelation(db, operands);
    // The final result, in one phase or after the merge, has the definition.
    if (phase_ != 1 && definition_->GetNumColumns() != group_by_.size() + aggregates_.size()) {
      throw Exception(error::kBadState, "definition does not match the grouping and the aggregates.");
    }
    std::shared_ptr<NormalRelation> result;
    // Without group keys the aggregation runs even over an empty input, since such an aggregate
    // still has a result row to give. With keys and no rows there are no groups, and an empty
    // relation with the right columns is enough.
    if (group_by_.empty() || HasRows(*input)) {
      // A first phase here is always merged (AggregationNode::Merge): a
      // partial sum that one value cannot hold reaches the merge whole.
      agg::FastPaths paths;
      paths.split_partials = phase_ == 0;
      result = agg::AggregationWithGrain(ctx, *input, group_by_, aggregates_, phase_, agg::kMinRowGrain, agg::kStealRows,
                                         paths);
    } else {
      result = std::make_shared<NormalRelation>(
          agg::CreateResultDefinition(ctx, *input, group_by_, aggregates_, phase_), ctx.GetHeap());
    }
    // A partial result is registered with the columns it really has, because they can differ from
    // definition_: two within-group aggregates and one key give three declared columns, but the
    // partial also carries a count column. Merge reads this definition back to find the types.
    Definition definition = phase_ == 0 ? ActualDefinitionOf(*result) : Definition(*definition_);
    // Merge takes the distribution style from the registered definition, so the node's own style
    // has to be written into it here.
    definition.SetDistStyle(static_cast<std::int8_t>(GetDistStyle()));
    return RegisterResult(db, target, definition, std::move(result));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AggregationNode::Evaluate");
  }
}

// Rewrites the aggregates so that they read the partial result. Its columns are the g group keys,
// then k columns for the distinct and within-group aggregates, then the others. With one key and
// the aggregates plain sum, distinct, within-group, within-group, g is 1 and k is 3: the sum reads
// column 4, the distinct one column 1, the within-group ones columns 2 and 3, and both of those
// share count column 5. With partial null only the mapping and rewriting are done, without type
// checks.
AggregationParams AggregationNode::MergeParams(const Definition* partial) const {
  const std::uint16_t g = static_cast<std::uint16_t>(group_by_.size());
  std::uint16_t k = 0;
  // k must be complete before the mapping starts, because the columns of the remaining aggregates
  // begin after all k of these, whatever the order in aggregates_.
  for (const AggregationParam& p : aggregates_) {
    if (p.agg_kind == agg_kind::kDistinct || p.agg_kind == agg_kind::kWithinGroup) ++k;
  }
  AggregationParams params(aggregates_);
  std::uint16_t n = 0;
  std::uint16_t h = 0;
  bool has_count = false;
  std::uint16_t count_column = 0;
  for (AggregationParam& p : params) {
    if (p.agg_kind == agg_kind::kDistinct) {
      p.agg_column = static_cast<std::uint16_t>(g + n++);
    } else if (p.agg_kind == agg_kind::kWithinGroup) {
      p.agg_column = static_cast<std::uint16_t>(g + n++);
      // The first within-group aggregate takes one slot among the trailing columns for the count,
      // and later ones reuse it. Taking a slot for each would shift every trailing column after
      // it.
      if (!has_count) {
        count_column = static_cast<std::uint16_t>(g + k + h++);
        has_count = true;
      }
      p.count_column = count_column;
    } else {
      p.agg_column = static_cast<std::uint16_t>(g + k + h++);
    }
    if (partial != nullptr) {
      // The partial result must hold the column, and the function must take
      // its type.
      p.original_type = partial->GetColumnDefinition(p.agg_column).GetDataType();
      GetResultType(p.agg_type, p.original_type);
    }
    // Partial counts are added up, not counted again: partials of 3 and 4 rows give 7, where a
    // second count would give 2. Distinct aggregates keep their function, since their partial
    // column holds values that still have to be deduplicated across partials.
    if (p.agg_kind != agg_kind::kDistinct && p.agg_type == agg_type::kCount) {
      p.agg_type = agg_type::kSum;
      p.original_type = type_code::kInt64;
      p.agg_kind = agg_kind::kPlain;
    } else if (p.agg_kind != agg_kind::kDistinct && p.agg_type == agg_type::kSumsq) {
      // The partial column already holds sums of squares, so the merge only adds them; applying
      // the function again would square the sums.
      p.agg_type = agg_type::kSum;
      p.agg_kind = agg_kind::kPlain;
    }
  }
  return params;
}

// True when groups may be spread over several nodes, or when a within-group aggregate is present,
// which takes two passes even on one node.
bool AggregationNode::NeedsMerge(std::size_t connections, DistStyle style) const {
  if (connections >= 2 && style != DistStyle::kAll) return true;
  for (const AggregationParam& p : aggregates_) {
    if (p.agg_kind == agg_kind::kWithinGroup) return true;
  }
  return false;
}

std::unique_ptr<BaseNode> AggregationNode::Clone() const {
  try {
    // The phase is copied too, so a clone of a node that PrepareOwnNode switched to phase 2 stays
    // a single-pass node.
    return std::make_unique<AggregationNode>(CopyDefinition(), group_by_, aggregates_, phase_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AggregationNode::Clone");
  }
}

picojson::value AggregationNode::ToJson() const {
  const auto name = [&](std::uint16_t c) {
    const auto text = ColumnName(c, 0);
    return picojson::value(std::string(text.data(), text.size()));
  };
  picojson::array group_by;
  for (const std::uint16_t c : group_by_) group_by.push_back(name(c));
  picojson::array aggs;
  for (const AggregationParam& p : aggregates_) {
    picojson::object o;
    o["agg_column"] = name(p.agg_column);
    o["agg_type"] = picojson::value(std::string(AggregateFunctionName(p.agg_type)));
    // Kind, original type and order type are written only as zero or non-zero, so different
    // non-zero codes look the same in this output. The phase is not written at all.
    o["agg_kind"] = picojson::value(p.agg_kind != 0);
    o["original_type"] = picojson::value(p.original_type != 0);
    o["order_type"] = picojson::value(p.order_type != 0);
    o["percentile"] = picojson::value(p.percentile);
    aggs.emplace_back(std::move(o));
  }
  picojson::object param;
  param["group_by"] = picojson::value(std::move(group_by));
  param["agg"] = picojson::value(std::move(aggs));
  return picojson::value(std::move(param));
}

bool AggregationNode::Equals(const BaseNode& other, bool) const {
  if (other.GetType() != kType) return false;
  const auto& o = static_cast<const AggregationNode&>(other);
  return o.group_by_ == group_by_ && o.aggregates_ == aggregates_ && o.phase_ == phase_;
}

void AggregationNode::SaveLists(Stream* stream) const {
  serialization::Save(group_by_, stream);
  SaveAggregationParams(aggregates_, stream);
  serialization::Save(phase_, stream);
}

std::uint64_t AggregationNode::HashCode() const {
  // Hashes the bytes SaveLists writes, the same three members Equals compares. PrepareOwnNode can
  // change the phase, and with it both the hash and equality.
  return HashWritten([&](Stream* stream) { SaveLists(stream); });
}

void AggregationNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                                   CostRecord* output) const {
  if (operands.empty() || output == nullptr) return;
  const CostRecord& input = operands[0];
  std::uint64_t groups = 1;
  for (const std::uint16_t c : group_by_) {
    groups *= c < input.columns.size() ? std::max<std::uint64_t>(1, input.columns[c]) : 1;
  }
  // The estimate is the product of the keys' column figures, capped by the input rows: keys with
  // 10 and 20 over 150 rows give 200 groups, so 150 rows. A key with a zero or missing figure
  // counts as 1 and leaves the product as it is.
  output->rows = std::min(input.rows, groups);
  output->columns.resize(group_by_.size() + aggregates_.size(), 0);
  std::size_t i = 0;
  for (const std::uint16_t c : group_by_) {
    if (c < input.columns.size()) output->columns[i] = input.columns[c];
    ++i;
  }
  for (const AggregationParam& p : aggregates_) {
    if (p.agg_column < input.columns.size()) output->columns[i] = input.columns[p.agg_column];
    ++i;
  }
}

void AggregationNode::PrepareOwnNode(const Context&, const Connections& connections) {
  try {
    if (phase_ != 0) return;
    // With one connection or style kAll no other node holds rows of the same groups, so the single
    // pass can be final. A within-group aggregate still keeps phase 0, in line with NeedsMerge,
    // which asks for a merge in that case.
    if (connections.size() != 1 && GetDistStyle() != DistStyle::kAll) return;
    for (const AggregationParam& p : aggregates_) {
      if (p.agg_kind == agg_kind::kWithinGroup) return;
    }
    phase_ = 2;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AggregationNode::PrepareOwnNode");
  }
}

void AggregationNode::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(definition_, stream);
  SaveLists(stream);
}

AggregationNode AggregationNode::LoadFields(Stream* stream) {
  // Reads in the order of SaveFields and SaveLists: definition, grouping, aggregates, phase. A
  // change to one side has to be made on the other, or the fields after it are read from the wrong
  // bytes.
  Definition definition = Definition::Load(stream);
  auto group_by = serialization::Load<qor::vector<std::uint16_t>>(stream);
  AggregationParams aggregates = LoadAggregationParams(stream);
  const auto phase = serialization::Load<std::uint8_t>(stream);
  return AggregationNode(std::move(definition), std::move(group_by), std::move(aggregates), phase);
}

}  // namespace qor::zo::engine
