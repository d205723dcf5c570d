#pragma once
// The exact Sum and Sumsq as states of the general aggregation (every
// key-map kind, relation kind and worker split): per group a 128-bit
// integer count of one unit, the same in every worker, so that the partial
// states of any split of the rows merge by integer addition:
//   int64, Interval  the values themselves (Sumsq: their squares; a total of
//                    squares beyond the int64 range stays there, as squares
//                    only grow it);
//   double           2^anchor, the anchor chosen so that rows times the
//                    bulk of the values' largest magnitude (Sumsq: its
//                    square) fits the integer: a value whose lowest set bit
//                    lies at or above the anchor adds exactly, a shift and
//                    an add (most often its mantissa times a power of two);
//                    Sumsq has a second integer per group, at a lower
//                    anchor, for the parts of the squares below the first's
//                    (double_sum_form.h, AnchorsOf), so that the squares of
//                    values on no common grid add there too;
//   Decimal          10^-scale of the dictionary's integer form
//                    (decimal_integer_form.h): a value adds its form.
// A value the integer cannot take (a double below the anchor's grid, an
// infinity or NaN, a Decimal without an integer form) goes into the
// group's side sum, an ExactDoubleSum or ExactDecimalSum that the group
// gets on the request's heap only then; the group's total is the side sum
// plus the integer. Without GROUP BY a double sum takes its side sum at
// once (one per worker: the exact sum's own anchored form then serves).
//
// Each group's integer lies here, its words side by side (a row's add
// touches one cache line; one word where the plan bounds every total
// within an int64), and, once some group has a side sum, a 32-bit
// slot per group naming it (0: none); the side sums lie in chunks that
// never move. A Decimal sum without integer forms keeps no integers (every
// value goes to the side). The group's state word (GroupStates::values_) is
// left unwritten, and so untouched, until FinishWideSums
// (wide_sum_steps.h) rounds the total once, as the exact sums of
// partial_sums.h round it, into it.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/agg/split_partial.h"
#include "engine/base/containers.h"
#include "engine/base/decimal.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "engine/storage/decimal_integer_form.h"

namespace qor::zo::engine {
class Dictionary;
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
  // Sumsq: the second integer counts 2^low_anchor (words 4).
  int low_anchor = kNoAnchor;
  std::uint64_t largest_bits = 0;
  // Values (not squares): the kExactValuePowers lookup base that gives a
  // normal double's mantissa its power of two 2^t over the anchor where t
  // lies in [0, 62], and nothing for every other double.
  std::int32_t power_base = kNoValuePowers;
  // The side sums' anchor (ExactDoubleSum::Anchor): the largest magnitude
  // (Sumsq: its square) and the relation's rows.
  double side_largest = 0;
  std::uint64_t rows = 0;
  // Decimals: the dictionary's integer forms by key, or null (every value
  // to the side).
  std::shared_ptr<const DecimalIntegerForm> form;
  // Whether a group's state is large in every worker that meets it, beyond
  // its integers' words (a double Sumsq's two integers, or a double Sum of
  // which many values miss the integers and so take side sums).
  bool large_groups = false;
  // The words of a group's integers: 2 (an __int128), 4 (a double Sumsq's
  // two, the one at the anchor first), 1 (an int64: Decimal forms whose
  // total over every row stays within 62 bits) or 0 (no integer: a Decimal
  // sum without forms).
  int words = 2;
};

// The largest magnitude (squares: square) the exact sums of a double
// column's values anchor at (ExactDoubleSum::Anchor; 0: none): the
// largest value's, or below it the top of the bulk that the groups'
// integers take (IntegerTop), so that a few values far above the rest do
// not move the sums' compact window off the rest.
double DoubleSideLargest(const Dictionary& dictionary, std::uint64_t rows, bool squares);

// Room in words for size words, growing the capacity at least twofold, its
// buffer advised for huge pages: the words of a wide sum are read at
// random, a group per row, and huge pages spare the walks of their
// addresses.
void ReserveAdvised(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words,
                    std::uint64_t size);
// Resizes words that hold nothing yet (a wide sum's state words) to size,
// their contents left unwritten: a buffer too small is replaced as
// ReserveAdvised grows one, but without copying the old words, so that
// the pages stay untouched until the totals are rounded into them.
void ResizeUnwritten(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words, std::uint64_t size);

// Side sums by index in chunks of a fixed size: growing never moves one
// (no side sum sits twice in memory while the store grows), and a chunk
// grows as a vector only up to its size.
template <class T>
class SideStore {
 public:
  explicit SideStore(void* heap) : chunks_(qor::allocator<Chunk>(heap)) {}

  std::uint32_t size() const noexcept { return size_; }
  T& operator[](std::uint32_t i) noexcept { return chunks_[i >> kShift][i & kMask]; }
  const T& operator[](std::uint32_t i) const noexcept { return chunks_[i >> kShift][i & kMask]; }

  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ & kMask) == 0) {
      chunks_.emplace_back(qor::allocator<T>(chunks_.get_allocator().heap()));
      if (size_ != 0) chunks_.back().reserve(kChunk);
    }
    T& made = chunks_.back().emplace_back(std::forward<Args>(args)...);
    ++size_;
    return made;
  }

 private:
  static constexpr int kShift = 10;
  static constexpr std::uint32_t kChunk = std::uint32_t{1} << kShift;
  static constexpr std::uint32_t kMask = kChunk - 1;
  using Chunk = qor::vector<T>;

  qor::vector<Chunk> chunks_;
  std::uint32_t size_ = 0;
};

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
// worker (group ids as GroupStates'): per group its integer (an __int128
// as its low and high words, an int64, or none) and, once any group has
// one, its side sum's slot.
class WideSums {
 public:
  WideSums(const WideSumPlan& plan, void* heap);

  const WideSumPlan& plan() const noexcept { return plan_; }
  // Whether the groups hold integers (plan().words != 0).
  bool integers() const noexcept { return plan_.words != 0; }
  // The groups' integers, plan().words words each (null without integers).
  std::uint64_t* totals() noexcept { return totals_.data(); }
  const std::uint64_t* totals() const noexcept { return totals_.data(); }
  // Group g's integer (0 without integers).
  __int128 Total(std::uint64_t g) const noexcept {
    if (plan_.words >= 2) return Pair(plan_.words * g);
    return plan_.words == 1 ? static_cast<std::int64_t>(totals_[g]) : 0;
  }
  void SetTotal(std::uint64_t g, __int128 total) noexcept {
    if (plan_.words >= 2) {
      SetPair(plan_.words * g, total);
    } else if (plan_.words == 1) {
      totals_[g] = static_cast<std::uint64_t>(total);
    }
  }
  // Group g's second integer (a double Sumsq's; 0 for others).
  __int128 LowTotal(std::uint64_t g) const noexcept { return plan_.words == 4 ? Pair(4 * g + 2) : 0; }
  void SetLowTotal(std::uint64_t g, __int128 total) noexcept {
    if (plan_.words == 4) SetPair(4 * g + 2, total);
  }
  // Group g's side sum's slot, its index + 1 (0: none).
  std::uint32_t SideOf(std::uint64_t g) const noexcept { return g < slots_.size() ? slots_[g] : 0; }

  // Grows to groups groups, the new ones with a zero integer and no side
  // sum.
  void Resize(std::uint64_t groups);
  // Room for groups groups' integers (and side-sum slots, once some group
  // has a side sum), so that growing up to them copies nothing.
  void Reserve(std::uint64_t groups);
  // Sets group to's integer and side sum to group from of other's (moved);
  // to has no side sum yet.
  void PlaceFrom(WideSums& other, std::uint64_t from, std::uint64_t to);
  // Merges the side sum of other's group from into group to. Where to has
  // one already, only those two sums are touched: such merges of distinct
  // groups may run side by side.
  void MergeSide(WideSums& other, std::uint64_t from, std::uint64_t to);

  // Group g's side sum, made (empty, anchored) when it has none.
  ExactDoubleSum& DoubleSide(std::uint64_t g) { return doubles_[SideFor(g) - 1]; }
  ExactDecimalSum& DecimalSide(std::uint64_t g) { return decimals_[SideFor(g) - 1]; }
  const ExactDoubleSum& DoubleSideAt(std::uint32_t side) const { return doubles_[side - 1]; }
  const ExactDecimalSum& DecimalSideAt(std::uint32_t side) const { return decimals_[side - 1]; }

  // Room for the rounded Decimal totals of groups groups, whose addresses
  // the state words then hold.
  Decimal* DecimalTotals(std::uint64_t groups);
  // Frees the integers, slots and side sums once every total is rounded
  // (the rounded Decimals stay), before the result is built beside them.
  void Release();

  // The pieces beyond the first of the groups whose partial one value
  // cannot hold (split_partial.h), by group id, as FinishWideSums split
  // them; on the sums' heap.
  using GroupPieces = qor::vector<std::pair<std::uint64_t, PartialPiece>>;
  GroupPieces& pieces() noexcept { return pieces_; }
  const GroupPieces& pieces() const noexcept { return pieces_; }

 private:
  // Group g's side sum's slot, the sum made when it has none.
  std::uint32_t SideFor(std::uint64_t g) {
    const std::uint32_t side = SideOf(g);
    return side != 0 ? side : NewSide(g);
  }
  std::uint32_t NewSide(std::uint64_t g);
  // The __int128 of words w and w + 1.
  __int128 Pair(std::uint64_t w) const noexcept {
    return static_cast<__int128>(static_cast<unsigned __int128>(totals_[w + 1]) << 64 | totals_[w]);
  }
  void SetPair(std::uint64_t w, __int128 total) noexcept {
    totals_[w] = static_cast<std::uint64_t>(total);
    totals_[w + 1] = static_cast<std::uint64_t>(static_cast<unsigned __int128>(total) >> 64);
  }
  // Gives group to (without one) other's side sum side (moved; a Decimal's
  // copied).
  void TakeSide(WideSums& other, std::uint32_t side, std::uint64_t to);
  void SetSide(std::uint64_t g, std::uint32_t side);

  WideSumPlan plan_;
  std::uint64_t groups_ = 0;
  qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> totals_;
  // Empty until the first side sum, then one per group.
  qor::vector<std::uint32_t> slots_;
  SideStore<ExactDoubleSum> doubles_;
  SideStore<ExactDecimalSum> decimals_;
  qor::vector<Decimal> decimal_totals_;
  GroupPieces pieces_;
};

}  // namespace qor::zo::engine::agg
