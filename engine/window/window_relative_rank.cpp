/*
 * Appends one ranking value per row of a partition, the positions [begin_, end_), in row order.
 * Two calculations walk the peer groups that NewPeer tells apart and append one fraction for a
 * whole group; the third needs only the row count and the bucket parameter.
 */
#include "engine/window/window_relative_rank.h"

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {
namespace {

// One third becomes 0.333333333333333; the callers keep the denominator from being zero.
Decimal Fraction(std::uint64_t numerator, const Decimal& denominator) {
  return Decimal::RoundToDigits(Decimal(static_cast<std::int64_t>(numerator)) / denominator, 15);
}

}  // namespace

TV_WINDOW_RUN_BY_ORDER(PercentRank)
TV_WINDOW_RUN_BY_ORDER(Ntile)
TV_WINDOW_RUN_BY_ORDER(CumeDist)

void PercentRank::CalcByOrder() const {
  try {
    const std::uint64_t rows = end_ - begin_;
    // Without this case the denominator below, rows - 1, would be zero.
    if (rows == 1) {
      result_->PutDecimal(Decimal(std::int64_t{0}), 1);
      return;
    }
    const Decimal denominator(static_cast<std::int64_t>(rows - 1));
    std::uint64_t rank = 1;
    std::uint64_t start = begin_;
    for (std::uint64_t i = begin_; i < end_; ++i) {
      // A group is written once the next begins: with groups of 1, 2 and 1 rows, the second gets
      // rank 2 and (2 - 1) / 3 twice.
      if (NewPeer(i, start)) {
        result_->PutDecimal(Fraction(rank - 1, denominator), i - start);
        start = i;
        rank = i - begin_ + 1;
      }
    }
    result_->PutDecimal(Fraction(rank - 1, denominator), end_ - start);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::PercentRank::CalcByOrder");
  }
}

void CumeDist::CalcByOrder() const {
  try {
    const Decimal rows(static_cast<std::int64_t>(end_ - begin_));
    std::uint64_t start = begin_;
    // Going up to end_ itself closes the last group in the same body; testing i < end_ first keeps
    // NewPeer within the partition.
    for (std::uint64_t i = begin_ + 1; i <= end_; ++i) {
      if (i < end_ && !NewPeer(i, start)) continue;
      result_->PutDecimal(Fraction(i - begin_, rows), i - start);
      start = i;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::CumeDist::CalcByOrder");
  }
}

void Ntile::CalcByOrder() const {
  try {
    if (param_->parameter.IsNull()) RefuseDescriptor("Ntile bucket count is null.");
    const std::int64_t buckets = param_->parameter.ToInt64();
    if (buckets < 1) RefuseDescriptor("Ntile bucket count is below 1.");
    const std::uint64_t count = static_cast<std::uint64_t>(buckets);
    const std::uint64_t rows = end_ - begin_;
    const std::uint64_t q = rows / count;
    const std::uint64_t r = rows % count;
    // Bucket b holds q + 1 rows while b <= r, then q; written in runs.
    std::uint64_t left = rows;
    // 10 rows in 4 buckets give sizes 3, 3, 2, 2; 3 rows in 5 buckets give q = 0, r = 3, and the
    // loop ends after bucket 3.
    for (std::uint64_t b = 1; left > 0; ++b) {
      const std::uint64_t size = q + (b <= r ? 1 : 0);
      InsertRepeatedInt64(*result_, 0, size, static_cast<std::int64_t>(b));
      left -= size;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Ntile::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
