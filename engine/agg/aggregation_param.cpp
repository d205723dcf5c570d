#include "engine/agg/aggregation_param.h"

#include "engine/base/serialization.h"
#include "engine/base/trail.h"

namespace qor::zo::engine {

const char* AggregateFunctionName(int code) noexcept {
  static const char* const kNames[agg_type::kNumFunctions] = {
      "Sum", "Count", "Max", "Min", "First", "Sumsq", "Mode", "PercentileCont", "PercentileDisc"};
  return code >= 0 && code < agg_type::kNumFunctions ? kNames[code] : "";
}

void SaveAggregationParams(const AggregationParams& params, Stream* stream) { serialization::Save(params, stream); }

AggregationParams LoadAggregationParams(Stream* stream) {
  AggregationParams params = serialization::Load<AggregationParams>(stream);
  try {
    for (const AggregationParam& p : params) {
      if (p.agg_type >= agg_type::kNumFunctions) serialization::detail::ThrowBadStream("invalid aggregate function.");
      if (p.agg_kind > agg_kind::kWithinGroup) serialization::detail::ThrowBadStream("invalid aggregate kind.");
      if (p.original_type < 0 || p.original_type > 9) serialization::detail::ThrowBadStream("invalid value type.");
    }
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
  return params;
}

}  // namespace qor::zo::engine
