#include "engine/agg/aggregation_param.h"

#include "engine/base/serialization.h"
#include "engine/base/trail.h"

namespace qor::zo::engine {

const char* AggregateFunctionName(int agg_type) noexcept {
  static const char* const kNames[kNumAggregateFunctions] = {
      "Sum", "Count", "Max", "Min", "First", "Sumsq", "Mode", "PercentileCont", "PercentileDisc"};
  return agg_type >= 0 && agg_type < kNumAggregateFunctions ? kNames[agg_type] : "";
}

void SaveAggregationParams(const AggregationParams& params, Stream* stream) {
  serialization::Save(params, stream);
}

AggregationParams LoadAggregationParams(Stream* stream) {
  AggregationParams params = serialization::Load<AggregationParams>(stream);
  try {
    for (const AggregationParam& p : params) {
      if (p.agg_type >= kNumAggregateFunctions) serialization::detail::ThrowBadStream("invalid aggregate function.");
      if (p.agg_kind > kWithinGroup) serialization::detail::ThrowBadStream("invalid aggregate kind.");
      if (p.original_type < 0 || p.original_type > 9) serialization::detail::ThrowBadStream("invalid value type.");
    }
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
  return params;
}

}  // namespace qor::zo::engine
