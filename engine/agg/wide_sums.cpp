#include "engine/agg/wide_sums.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/double_sum_form.h"
#include "engine/agg/value_bounds.h"
#include "engine/base/huge_pages.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

namespace {

// The bits of a magnitude: the least n with magnitude < 2^n.
int BitsOf(unsigned __int128 magnitude) noexcept {
  const auto high = static_cast<std::uint64_t>(magnitude >> 64);
  return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(magnitude));
}

// The share of the distinct values missing the integers from which most
// groups of a large aggregation would keep a side sum.
constexpr double kManyMissed = 1.0 / 16;

// What the exact sums of a double column's values (or squares) anchor by:
// the largest magnitude (none without a bound) and, where the column's form
// chose one (IntegerTop), the top of the integers' bulk and the share of
// the distinct values it leaves out.
struct DoubleBulk {
  std::optional<double> largest;
  std::optional<int> top;
  double missed = 0;
};

DoubleBulk BulkOf(const Dictionary& dictionary, std::uint64_t rows, bool squares) {
  DoubleBulk bulk;
  const auto bounds = ValueBounds<double>(dictionary);
  if (!bounds) return bulk;
  bulk.largest = std::max(std::fabs(bounds->first), std::fabs(bounds->second));
  if (!std::isfinite(*bulk.largest)) return bulk;
  const std::shared_ptr<const DoubleSumForm> form = DoubleSumFormOf(dictionary);
  if (form != nullptr && form->exists) bulk.top = IntegerTop(*form, rows, squares, &bulk.missed);
  return bulk;
}

// The side sums' anchor: the largest magnitude (squares: its square), at
// most 2^top (squared) where the bulk has a top.
double SideLargestOf(const DoubleBulk& bulk, bool squares) {
  if (!bulk.largest) return 0;
  double side = squares ? *bulk.largest * *bulk.largest : *bulk.largest;
  if (bulk.top) {
    const double bound = std::ldexp(1.0, *bulk.top);
    side = std::min(side, squares ? bound * bound : bound);
  }
  return side;
}

// The anchors of the doubles' integers (AnchorsOf): rows values of
// magnitude below 2^top (Sumsq: squares of them) fit them, the top chosen
// so that the most values fit (IntegerTop): a few far from the rest go to
// the side sums of the groups that hold them, whose anchor is that top too.
// No anchor where the integer's top would pass the largest double's
// exponent (its pieces must be doubles) or some value is not finite.
void PlanDoubles(const Dictionary& dictionary, WideSumPlan& plan) {
  if (plan.squares) plan.words = 4;
  // Squares keep two integers per group; values of which many miss the
  // integers give most groups a side sum.
  plan.large_groups = plan.squares;
  const DoubleBulk bulk = BulkOf(dictionary, plan.rows, plan.squares);
  plan.side_largest = SideLargestOf(bulk, plan.squares);
  if (!bulk.largest || !std::isfinite(*bulk.largest)) return;
  if (bulk.missed >= kManyMissed) plan.large_groups = true;
  const double largest = *bulk.largest;
  // Every magnitude that takes the integers lies below 2^top; without a
  // non-zero value, zeros alone.
  const int top = bulk.top ? *bulk.top : largest == 0 ? -1074 : std::ilogb(largest) + 1;
  const IntegerAnchors anchors = AnchorsOf(top, plan.rows, plan.squares);
  if (anchors.anchor + 127 > 1023) return;
  plan.anchor = anchors.anchor;
  plan.low_anchor = anchors.low_anchor;
  // The largest magnitude below 2^top.
  plan.largest_bits = std::bit_cast<std::uint64_t>(std::ldexp(1.0, top)) - 1;
  // A normal double's mantissa lies t = field - 1075 - anchor places above
  // the anchor: entry t of the table (a negative one's 2048 + t) from this
  // base. With the base in [1, 1971] (the anchors here), a zero, a
  // subnormal (entries 8192 - base and 2048 - base) and every t outside
  // [0, 62] meet zero entries.
  if (!plan.squares) plan.power_base = 1075 + plan.anchor;
}

// The most bytes a side sum may hold inline for every group to have one.
constexpr std::size_t kSmallSideSum = 256;

}  // namespace

std::optional<WideSumPlan> WideSumPlanOf(const Relation& relation, const AggregationParam& p, std::uint8_t mode,
                                         bool split) {
  if ((p.agg_type != agg_type::kSum && p.agg_type != agg_type::kSumsq) ||
      (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow)) {
    return std::nullopt;
  }
  const std::int32_t type = relation.GetDataType(p.agg_column);
  if (type != type_code::kDouble && type != type_code::kInt64 && type != type_code::kInterval &&
      type != type_code::kDecimal) {
    return std::nullopt;
  }
  const std::shared_ptr<Dictionary> dictionary = GetDictionary(relation, p.agg_column);
  if (dictionary == nullptr) return std::nullopt;
  const std::int32_t compress_mode = GetCompressMode(relation, p.agg_column);
  if (compress_mode < 0 || compress_mode > 3) return std::nullopt;
  WideSumPlan plan;
  plan.type = type;
  plan.squares = p.agg_type == agg_type::kSumsq;
  plan.every_row = p.agg_kind == agg_kind::kEveryRow;
  plan.first_phase = mode == 0;
  plan.rows = relation.GetNumAllocatedRows();
  const SumFold summed = SumFoldOf(dictionary.get(), type, p.agg_type, plan.rows);
  const SumFold fold = split && summed == SumFold::kChecked ? SumFold::kExact : summed;
  if (type == type_code::kDecimal) {
    std::shared_ptr<const DecimalIntegerForm> form = IntegerFormOf(*dictionary);
    // The integers hold rows forms (Sumsq: their squares, at a scale that
    // converts back) without overflow.
    const int rows_bits = std::bit_width(std::max<std::uint64_t>(plan.rows, 1));
    const bool fits = form != nullptr && form->exists &&
                      (plan.squares ? 2 * form->scale <= 18 && 2 * BitsOf(form->largest) + rows_bits <= 126
                                    : BitsOf(form->largest) + rows_bits <= 126);
    if (fits) {
      const int bits = plan.squares ? 2 * BitsOf(form->largest) : BitsOf(form->largest);
      plan.words = bits + rows_bits <= 62 ? 1 : 2;
      plan.form = std::move(form);
    } else {
      plan.words = 0;
    }
    // Decimal additions serve a Sum that adds exactly in any order, but
    // integers are cheaper where the forms exist.
    if (fold != SumFold::kExact && (plan.squares || plan.form == nullptr)) return std::nullopt;
    // Without forms every group of every worker would hold a side sum: only
    // where one is a few words (else ExactSums' one total per group serves).
    if (plan.form == nullptr && sizeof(ExactDecimalSum) > kSmallSideSum) return std::nullopt;
    return plan;
  }
  if (fold != SumFold::kExact) return std::nullopt;
  if (type == type_code::kDouble) PlanDoubles(*dictionary, plan);
  return plan;
}

double DoubleSideLargest(const Dictionary& dictionary, std::uint64_t rows, bool squares) {
  return SideLargestOf(BulkOf(dictionary, rows, squares), squares);
}

namespace {

// Room in words for exactly size words, advised for huge pages.
void ReserveWords(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words,
                  std::uint64_t size) {
  if (size <= words.capacity()) return;
  words.reserve(size);
  AdviseHugePages(words.data(), words.capacity() * sizeof(std::uint64_t));
}

}  // namespace

void ReserveAdvised(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words,
                    std::uint64_t size) {
  if (size <= words.capacity()) return;
  ReserveWords(words, std::max<std::uint64_t>(size, 2 * words.capacity()));
}

void ResizeUnwritten(qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>& words,
                     std::uint64_t size) {
  if (size > words.capacity()) {
    qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> fresh(words.get_allocator());
    ReserveAdvised(fresh, std::max<std::uint64_t>(size, 2 * words.capacity()));
    words.swap(fresh);
  }
  words.resize(size);
}

WideSums::WideSums(const WideSumPlan& plan, void* heap)
    : plan_(plan),
      totals_(qor::default_init_allocator<std::uint64_t>(heap)),
      slots_(qor::allocator<std::uint32_t>(heap)),
      doubles_(heap),
      decimals_(heap),
      decimal_totals_(qor::allocator<Decimal>(heap)),
      pieces_(GroupPieces::allocator_type(heap)) {}

void WideSums::Resize(std::uint64_t groups) {
  if (groups <= groups_) return;
  groups_ = groups;
  if (plan_.words != 0) {
    ReserveAdvised(totals_, plan_.words * groups);
    totals_.resize(plan_.words * groups, 0);
  }
  if (!slots_.empty()) slots_.resize(groups, 0);
}

void WideSums::Reserve(std::uint64_t groups) {
  if (plan_.words != 0) ReserveWords(totals_, plan_.words * groups);
  if (!slots_.empty()) slots_.reserve(groups);
}

std::uint32_t WideSums::NewSide(std::uint64_t g) {
  if (plan_.type == type_code::kDouble) {
    doubles_.emplace_back().Anchor(plan_.side_largest, plan_.rows);
    SetSide(g, doubles_.size());
  } else {
    decimals_.emplace_back();
    SetSide(g, decimals_.size());
  }
  return slots_[g];
}

void WideSums::SetSide(std::uint64_t g, std::uint32_t side) {
  if (slots_.empty()) slots_.resize(groups_, 0);
  slots_[g] = side;
}

void WideSums::TakeSide(WideSums& other, std::uint32_t side, std::uint64_t to) {
  if (plan_.type == type_code::kDouble) {
    doubles_.emplace_back(std::move(other.doubles_[side - 1]));
    SetSide(to, doubles_.size());
  } else {
    decimals_.emplace_back(other.decimals_[side - 1]);
    SetSide(to, decimals_.size());
  }
}

void WideSums::PlaceFrom(WideSums& other, std::uint64_t from, std::uint64_t to) {
  SetTotal(to, other.Total(from));
  SetLowTotal(to, other.LowTotal(from));
  if (const std::uint32_t side = other.SideOf(from); side != 0) TakeSide(other, side, to);
}

void WideSums::MergeSide(WideSums& other, std::uint64_t from, std::uint64_t to) {
  const std::uint32_t side = other.SideOf(from);
  if (side == 0) return;
  const std::uint32_t own = SideOf(to);
  if (own == 0) {
    TakeSide(other, side, to);
  } else if (plan_.type == type_code::kDouble) {
    doubles_[own - 1].Merge(other.doubles_[side - 1]);
  } else {
    decimals_[own - 1].Merge(other.decimals_[side - 1]);
  }
}

Decimal* WideSums::DecimalTotals(std::uint64_t groups) {
  decimal_totals_.assign(groups, Decimal());
  return decimal_totals_.data();
}

void WideSums::Release() {
  totals_.clear();
  totals_.shrink_to_fit();
  slots_.clear();
  slots_.shrink_to_fit();
  doubles_.clear();
  decimals_.clear();
}

}  // namespace qor::zo::engine::agg
