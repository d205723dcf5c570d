/*
 * Names the aggregate functions and moves descriptor lists to and from a stream, checking the
 * codes of a loaded list before it reaches the caller.
 */
#include "engine/agg/aggregation_param.h"

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

const char* AggregateFunctionName(int code) noexcept {
  static const char* const kNames[agg_type::kNumFunctions] = {
      "Sum", "Count", "Max", "Min", "First", "Sumsq", "Mode", "PercentileCont", "PercentileDisc"};
  return code >= 0 && code < agg_type::kNumFunctions ? kNames[code] : "";
}

void CheckDescriptorCodes(const AggregationParam& p) {
  // agg_type and agg_kind are unsigned, so an upper bound is enough; original_type is signed and
  // needs both ends tested.
  if (p.agg_type >= agg_type::kNumFunctions) throw Exception(error::kBadState, "invalid aggregate function.");
  if (p.agg_kind > agg_kind::kWithinGroup) throw Exception(error::kBadState, "invalid aggregate kind.");
  if (p.original_type < 0 || p.original_type > 9) throw Exception(error::kBadState, "invalid value type.");
}

void SaveAggregationParams(const AggregationParams& params, Stream* stream) { serialization::Save(params, stream); }

AggregationParams LoadAggregationParams(Stream* stream) {
  AggregationParams params = serialization::Load<AggregationParams>(stream);
  // A bad code leaves through RethrowWithTrail under the load name, so params is returned only
  // when every descriptor passed.
  try {
    for (const AggregationParam& p : params) CheckDescriptorCodes(p);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
  return params;
}

}  // namespace qor::zo::engine
