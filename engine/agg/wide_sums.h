#pragma once
// The exact Sum and Sumsq as states of the general aggregation (every
// key-map kind, relation kind and worker split): per group a 128-bit
// integer count of one unit, the same in every worker, so that the partial
// states of any split of the rows merge by integer addition:
//   int64, Interval  the values themselves (Sumsq: their squares; a total of
//                    squares beyond the int64 range stays there, as squares
//                    only grow it);
//   double           2^anchor, the anchor chosen so that rows times the
//                    column's largest magnitude (Sumsq: its square) fits the
//                    integer: a value (a square) whose lowest set bit lies
//                    at or above the anchor adds exactly, a shift and an add;
//   Decimal          10^-scale of the dictionary's integer form
//                    (decimal_integer_form.h): a value adds its form.
// A value the integer cannot take (a double below the anchor's grid, an
// infinity or NaN, a Decimal without an integer form) goes into the
// group's side sum, an ExactDoubleSum or ExactDecimalSum that the group
// gets on the request's heap only then; the group's total is the side sum
// plus the integer. Without GROUP BY a double sum takes its side sum at
// once (one per worker: the exact sum's own anchored form then serves).
//
// Each group's integer lies here, its two words side by side (a row's add
// touches one cache line), a bit telling whether it has a side sum, and,
// for the few that have one, its index. The group's
// state word (GroupStates::values_) is left unwritten, and so untouched,
// until FinishWideSums (wide_sum_steps.h) rounds the total once, as the
// exact sums of partial_sums.h round it, into it.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/agg/partial_pieces.h"
#include "engine/base/containers.h"
#include "engine/base/decimal.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "engine/storage/decimal_integer_form.h"

namespace qor::zo::engine {
class Relation;
struct AggregationParam;
}  // namespace qor::zo::engine

namespace qor::zo::engine::agg {

// How one aggregate's values reach its integers: the same in every worker
// of the aggregation.
struct WideSumPlan {
  static constexpr int kNoAnchor = 1 << 20;

  std::int32_t type = 0;      // int64, Interval, double or Decimal
  bool squares = false;       // Sumsq
  bool every_row = false;     // agg_kind 1: a null row gives its group a value
  bool first_phase = false;   // mode 0: an interval total passes beyond 36,500 days as it is
  // Doubles: the integer counts 2^anchor (kNoAnchor: no value takes it);
  // a value of larger magnitude bits than largest_bits goes to the side.
  int anchor = kNoAnchor;
  std::uint64_t largest_bits = 0;
  // The side sums' anchor (ExactDoubleSum::Anchor): the largest magnitude
  // (Sumsq: its square) and the relation's rows.
  double side_largest = 0;
  std::uint64_t rows = 0;
  // Decimals: the dictionary's integer forms by key, or null (every value
  // to the side).
  std::shared_ptr<const DecimalIntegerForm> form;
};

// Room in words for size words, growing the capacity at least twofold, its
// buffer advised for huge pages: the words of a wide sum are read at
// random, a group per row, and huge pages spare the walks of their
// addresses.
void ReserveAdvised(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words,
                    std::uint64_t size);

// The plan of aggregate p over relation in mode, or null where the
// aggregate is not summed so: a Sum or Sumsq (agg_kind 0 or 1) over int64,
// Interval, double or Decimal values of a column with a dictionary whose
// Sum some order of addition could round or take out of range
// (SumFold::kExact, value_bounds.h; with split, a first phase that splits
// its partials, SumFold::kChecked too: one sign on this data node says
// nothing of the others, so its partial may pass the range where the
// total does not), and a Decimal Sum whose dictionary has an integer form
// (added as integers, which is exact and cheaper than Decimal additions).
// A Decimal dictionary without integer forms is summed so only where an
// ExactDecimalSum is a few words (each group then holds one in every
// worker).
std::optional<WideSumPlan> WideSumPlanOf(const Relation& relation, const AggregationParam& p, std::uint8_t mode,
                                         bool split = false);

// The integers and side sums of one aggregate over every group of one
// worker (group ids as GroupStates'): per group its integer (low word,
// high word) and whether it has a side sum; the side sums' indexes by
// group.
class WideSums {
 public:
  WideSums(const WideSumPlan& plan, void* heap);

  const WideSumPlan& plan() const noexcept { return plan_; }
  // Group g's integer at words 2 g (low) and 2 g + 1 (high).
  std::uint64_t* totals() noexcept { return totals_.data(); }
  const std::uint64_t* totals() const noexcept { return totals_.data(); }
  // Group g's side sum's index + 1 (0: none).
  std::uint32_t SideOf(std::uint64_t g) const {
    return sided_.test(g) ? sides_.find(g)->second : 0;
  }

  // Grows to groups groups, the new ones with a zero integer and no side
  // sum.
  void Resize(std::uint64_t groups);
  // Appends group g of other (its integer, its side sum moved).
  void AppendFrom(WideSums& other, std::uint64_t g);
  // Sets group to's integer and side sum to group from of other's (moved);
  // to has no side sum yet.
  void PlaceFrom(WideSums& other, std::uint64_t from, std::uint64_t to);
  // Merges the side sum of other's group from into group to.
  void MergeSide(WideSums& other, std::uint64_t from, std::uint64_t to);

  // Group g's side sum, made (empty, anchored) when it has none.
  ExactDoubleSum& DoubleSide(std::uint64_t g);
  ExactDecimalSum& DecimalSide(std::uint64_t g);
  const ExactDoubleSum& DoubleSideAt(std::uint32_t side) const { return doubles_[side - 1]; }
  const ExactDecimalSum& DecimalSideAt(std::uint32_t side) const { return decimals_[side - 1]; }

  // Room for the rounded Decimal totals of groups groups, whose addresses
  // the state words then hold.
  Decimal* DecimalTotals(std::uint64_t groups);

  // The pieces beyond the first of the groups whose partial one value
  // cannot hold (partial_pieces.h), by group id, as FinishWideSums split
  // them.
  std::vector<std::pair<std::uint64_t, PartialPiece>>& pieces() noexcept { return pieces_; }
  const std::vector<std::pair<std::uint64_t, PartialPiece>>& pieces() const noexcept { return pieces_; }

 private:
  // Group g's side sum, made when it has none.
  std::uint32_t SideFor(std::uint64_t g);
  std::uint32_t NewSide();
  void SetSide(std::uint64_t g, std::uint32_t side);

  WideSumPlan plan_;
  qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> totals_;
  BaseDynamicBitmap sided_;
  std::unordered_map<std::uint64_t, std::uint32_t, std::hash<std::uint64_t>, std::equal_to<std::uint64_t>,
                     qor::allocator<std::pair<const std::uint64_t, std::uint32_t>>>
      sides_;
  qor::vector<ExactDoubleSum> doubles_;
  qor::vector<ExactDecimalSum> decimals_;
  qor::vector<Decimal> decimal_totals_;
  std::vector<std::pair<std::uint64_t, PartialPiece>> pieces_;
};

}  // namespace qor::zo::engine::agg
