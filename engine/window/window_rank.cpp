/*
 * Numbers each partition's rows in one forward pass. RowNumber hands the cursor a sequence; Rank
 * and DenseRank keep a peer group open from start and write its number once NewPeer reports the
 * next group.
 */
#include "engine/window/window_rank.h"

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {

TV_WINDOW_RUN_BY_ORDER(RowNumber)
TV_WINDOW_RUN_BY_ORDER(Rank)
TV_WINDOW_RUN_BY_ORDER(DenseRank)

void RowNumber::CalcByOrder() const {
  try {
    result_->PutSequence(1, end_ - begin_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::RowNumber::CalcByOrder");
  }
}

void Rank::CalcByOrder() const {
  try {
    std::int64_t position = 1;
    std::int64_t rank = 1;
    std::uint64_t start = begin_;
    for (std::uint64_t i = begin_; i < end_; ++i, ++position) {
      if (NewPeer(i, start)) {
        InsertRepeatedInt64(*result_, start, i, rank);
        start = i;
        // position is the 1-based row number of i, so groups of two rows and one give 1, 1, 3,
        // where DenseRank's counter gives 1, 1, 2.
        rank = position;
      }
    }
    InsertRepeatedInt64(*result_, start, end_, rank);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Rank::CalcByOrder");
  }
}

void DenseRank::CalcByOrder() const {
  try {
    std::int64_t rank = 1;
    std::uint64_t start = begin_;
    for (std::uint64_t i = begin_; i < end_; ++i) {
      if (NewPeer(i, start)) {
        InsertRepeatedInt64(*result_, start, i, rank);
        start = i;
        ++rank;
      }
    }
    // No later peer closes the last group, so it is written after the loop.
    InsertRepeatedInt64(*result_, start, end_, rank);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::DenseRank::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
