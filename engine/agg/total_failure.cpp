/*
 * Turns the exception being handled into a ranked record, so that failures met apart can be
 * compared and the first raised again from its stored pointer.
 */
#include "engine/agg/total_failure.h"

#include <tuple>

#include "engine/base/error_codes.h"
#include "engine/base/trail_text.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

bool TotalFailure::Before(const TotalFailure& other) const noexcept {
  // Compared field by field: rank 0 at aggregate 5 precedes rank 1 at aggregate 0, and kNone (3)
  // sorts after every real failure.
  return std::tie(rank, aggregate, group) < std::tie(other.rank, other.aggregate, other.group);
}

int FailureRank() noexcept {
  try {
    // Rethrown only to sort it by type; with no exception in flight this would terminate.
    throw;
  } catch (const Exception& e) {
    const auto code = static_cast<std::uint32_t>(e.GetErrorCode());
    if (code == static_cast<std::uint32_t>(error::kArithmeticOverflow)) return 0;
    if (code == static_cast<std::uint32_t>(error::kIntervalRange)) return 1;
  } catch (...) {
  }
  return 2;
}

TotalFailure NoteTotalFailure(std::uint64_t aggregate, std::uint64_t group, const std::string& trail) noexcept {
  TotalFailure failure;
  failure.aggregate = aggregate;
  failure.group = group;
  // Keeps the exception alive after the caller's handler ends.
  failure.error = std::current_exception();
  failure.rank = FailureRank();
  PutTrailBack(trail);
  return failure;
}

void RethrowTotalFailure(const TotalFailure& failure) { std::rethrow_exception(failure.error); }

}  // namespace qor::zo::engine::agg
