#pragma once
// The one error of an aggregation whose totals fail in different ways. It
// depends on the values alone, whatever road summed them (the wide sums'
// rounding, the exact sums' pass over the rows, a DISTINCT column's sets
// as the result is built), key map, layout of the rows and split over
// workers or data nodes: an arithmetic overflow (0x80100002) comes before
// the interval range error (0x80006005), and that before any other error
// of a total (a failed allocation); of failures of one rank, the leftmost
// aggregate's (its index in the aggregation's list), and of its groups the
// lowest in the road's own numbering. Errors of one rank are one code and
// message, so which group raised it is not seen; the aggregate decides the
// trail (a DISTINCT column's error carries the result builder's names).
//
// A road notes the failure of each total where it is met, the error being
// dropped there (its text taken off the thread's trail, which another
// thread's would otherwise replace), and at the end raises the first
// failure's error again on the calling thread, from the same total, or
// from the trail it had (TrailedFailure).
#include <cstdint>
#include <exception>
#include <string>

namespace qor::zo::engine::agg {

struct TotalFailure {
  static constexpr int kNone = 3;

  int rank = kNone;  // 0 overflow, 1 interval range, 2 any other; kNone: no failure
  std::uint64_t aggregate = 0;
  std::uint64_t group = 0;
  // The error as raised: raised again where its total, computed again,
  // does not fail (an allocation that fails once).
  std::exception_ptr error;

  bool failed() const noexcept { return rank != kNone; }
  // Whether the totals after it (of its aggregate, or of a later one) need
  // not be looked at: nothing comes before an overflow, and an error that
  // is not of the values (a failed allocation, a refused type) ends the
  // work at once.
  bool settled() const noexcept { return rank == 0 || rank == 2; }
  // Whether the totals of aggregate (and of later ones) need not be looked
  // at: an earlier aggregate's overflow may still come before this one's.
  bool Settles(std::uint64_t later) const noexcept { return rank == 2 || (rank == 0 && aggregate <= later); }
  // Whether this failure comes before other.
  bool Before(const TotalFailure& other) const noexcept;
};

// A failure with the calling thread's trail as it was when the error was
// dropped: raised again by putting that trail back first.
struct TrailedFailure {
  TotalFailure failure;
  std::string trail;
};

// Inside a handler: the rank of the error in flight (TotalFailure::rank).
int FailureRank() noexcept;

// Inside a handler of a total's error: its failure at aggregate and group.
// The calling thread's trail is put back to trail, as it was before the
// error.
TotalFailure NoteTotalFailure(std::uint64_t aggregate, std::uint64_t group, const std::string& trail) noexcept;

// After a failure's total was computed again without failing: its error as
// first raised.
[[noreturn]] void RethrowTotalFailure(const TotalFailure& failure);

}  // namespace qor::zo::engine::agg
