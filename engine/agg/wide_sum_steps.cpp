#include "engine/agg/wide_sum_steps.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/agg/double_sum_form.h"
#include "engine/agg/pair_merge_loop.h"
#include "engine/base/canonical_total.h"
#include "engine/base/date_time.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail_text.h"
#include "engine/exec/context.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

__int128 TotalOf(const std::uint64_t* totals, std::uint64_t g) noexcept {
  return static_cast<__int128>((static_cast<unsigned __int128>(totals[2 * g + 1]) << 64) | totals[2 * g]);
}

void SetTotal(std::uint64_t* totals, std::uint64_t g, __int128 total) noexcept {
  totals[2 * g] = static_cast<std::uint64_t>(total);
  totals[2 * g + 1] = static_cast<std::uint64_t>(static_cast<unsigned __int128>(total) >> 64);
}

// The odd mantissa of a non-zero finite magnitude's bits and the weight of
// its lowest bit.
inline OddMantissa OddOf(std::uint64_t magnitude) noexcept {
  const auto field = static_cast<int>(magnitude >> 52);
  std::uint64_t mantissa = magnitude & ((std::uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t{1} << 52;
  const int low = std::countr_zero(mantissa);
  return {mantissa >> low, (field == 0 ? 1 : field) - 1075 + low};
}

// Adds the double of bits to total, a count of 2^anchor, where it lies on
// that grid within the plan's largest magnitude; false leaves it to the
// side sum. A zero adds nothing.
inline bool AddOnGrid(std::uint64_t bits, const WideSumPlan& plan, __int128& total) noexcept {
  const std::uint64_t magnitude = bits & ~kSignBit;
  if (magnitude > plan.largest_bits) return false;
  // Most values: their mantissa times a power of two, one multiplication.
  const std::int64_t power = ExactValuePower(bits, plan.power_base);
  if (power != 0) [[likely]] {
    total += MantissaTimesPower(bits, power);
    return true;
  }
  if (magnitude == 0) return true;
  const OddMantissa m = OddOf(magnitude);
  const int shift = m.low - plan.anchor;
  if (shift < 0) return false;
  const auto term = static_cast<__int128>(static_cast<unsigned __int128>(m.mantissa) << shift);
  total += (bits & kSignBit) != 0 ? -term : term;
  return true;
}

// Adds the square of the double of bits to the pair of integers, high a
// count of 2^anchor and low one of 2^low_anchor, where its lowest bit lies
// at or above the low anchor and the value within the plan's largest
// magnitude: its part from 2^anchor up into high, the rest (below
// 2^(anchor - low_anchor) units) into low. False leaves it to the side sum.
inline bool AddSquareOnGrid(std::uint64_t bits, const WideSumPlan& plan, __int128& high, __int128& low) noexcept {
  const std::uint64_t magnitude = bits & ~kSignBit;
  if (magnitude > plan.largest_bits) return false;
  if (magnitude == 0) return true;
  const OddMantissa m = OddOf(magnitude);
  const int shift = 2 * m.low - plan.low_anchor;
  if (shift < 0) return false;
  const auto odd = static_cast<unsigned __int128>(m.mantissa);
  const unsigned __int128 square = odd * odd;  // below 2^106
  const int split = plan.anchor - plan.low_anchor;
  if (shift >= split) {
    high += static_cast<__int128>(square << (shift - split));
    return true;
  }
  // below: the square's bits under 2^anchor, 1 to split (at most 127).
  const int below = split - shift;
  high += static_cast<__int128>(square >> below);
  low += static_cast<__int128>((square & ((static_cast<unsigned __int128>(1) << below) - 1)) << shift);
  return true;
}

// An int64 count (its square with kSquares) into total; a total of squares
// beyond the int64 range stays beyond it (squares only grow it).
template <bool kSquares>
inline void AddCount(std::int64_t v, __int128& total) noexcept {
  if constexpr (kSquares) {
    if (total <= INT64_MAX) total += static_cast<__int128>(v) * v;
  } else {
    total += v;
  }
}

// The rows of the block whose groups get a value: every row for an
// every-row sum, else those that hold one.
inline std::uint64_t Marked(const FoldBlock& b, const WideSumPlan& plan) noexcept {
  return plan.every_row ? LowBits(b.n) : b.present;
}

template <class F>
inline void EachRow(std::uint64_t present, std::uint64_t n, const F& f) {
  if (present == LowBits(n)) {
    for (std::uint64_t i = 0; i < n; ++i) f(i);
    return;
  }
  for (; present != 0; present &= present - 1) f(static_cast<std::uint64_t>(std::countr_zero(present)));
}

// Asks for the cache line at p. An asm statement: the compiler drops a loop
// of __builtin_prefetch alone as one without effects.
inline void Prefetch(const void* p) noexcept { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p))); }

// The integer form of node id (its square with kSquares): the narrow
// forms where they exist, half the bytes a random read takes.
template <bool kSquares>
inline __int128 FormTerm(const DecimalIntegerForm& form, std::uint64_t id) noexcept {
  const std::int64_t v = form.narrow ? form.narrow[id] : form.values[id];
  return kSquares ? static_cast<__int128>(v) * v : static_cast<__int128>(v);
}

// One row's value into group g's integer or, where it cannot take it, its
// side sum.
template <std::int32_t kType, bool kSquares>
inline void AddRow(const FoldBlock& b, std::uint64_t i, std::uint64_t g, WideSums& wide, __int128& total) {
  const std::uint64_t word = b.words[i];
  if constexpr (kType == type_code::kDouble) {
    static_assert(!kSquares, "a double's square takes a pair of integers");
    if (!AddOnGrid(word, wide.plan(), total)) wide.DoubleSide(g).Add(std::bit_cast<double>(word));
  } else if constexpr (kType == type_code::kDecimal) {
    const DecimalIntegerForm* form = wide.plan().form.get();
    if (form != nullptr) {
      total += FormTerm<kSquares>(*form, b.ids[i]);
    } else {
      ExactDecimalSum& side = wide.DecimalSide(g);
      const auto& v = *reinterpret_cast<const Decimal*>(word);
      kSquares ? side.AddSquare(v) : side.Add(v);
    }
  } else {
    AddCount<kSquares>(static_cast<std::int64_t>(word), total);
  }
}

template <std::int32_t kType, bool kSquares, bool kNullFree, bool kGrouped>
bool FoldWide(const FoldBlock& b, GroupStates& s) {
  WideSums& wide = *s.wide_;
  std::uint64_t* const totals = wide.totals();
  std::uint64_t* const nulls = s.nulls_.data();
  const WideSumPlan& plan = wide.plan();
  if constexpr (kGrouped) {
    if (kType == type_code::kDecimal && plan.words == 0) {
      // Every value to its group's side sum.
      EachRow(b.present, b.n, [&](std::uint64_t i) {
        ExactDecimalSum& side = wide.DecimalSide(b.groups[i]);
        const auto& v = *reinterpret_cast<const Decimal*>(b.words[i]);
        kSquares ? side.AddSquare(v) : side.Add(v);
      });
    } else if (kType == type_code::kDecimal && plan.words == 1) {
      // An int64 per group, within range over every row (the plan's bound).
      auto* const narrow = reinterpret_cast<std::int64_t*>(totals);
      EachRow(b.present, b.n, [&](std::uint64_t i) { Prefetch(narrow + b.groups[i]); });
      EachRow(b.present, b.n, [&](std::uint64_t i) {
        narrow[b.groups[i]] += static_cast<std::int64_t>(FormTerm<kSquares>(*plan.form, b.ids[i]));
      });
    } else if constexpr (kType == type_code::kDouble && kSquares) {
      // A pair of integers per group (one cache line), asked for first.
      EachRow(b.present, b.n, [&](std::uint64_t i) { Prefetch(totals + 4 * b.groups[i]); });
      EachRow(b.present, b.n, [&](std::uint64_t i) {
        const std::uint64_t g = b.groups[i];
        __int128 high = TotalOf(totals, 2 * g);
        __int128 low = TotalOf(totals, 2 * g + 1);
        if (AddSquareOnGrid(b.words[i], plan, high, low)) {
          SetTotal(totals, 2 * g, high);
          SetTotal(totals, 2 * g + 1, low);
        } else {
          wide.DoubleSide(g).AddSquare(std::bit_cast<double>(b.words[i]));
        }
      });
    } else {
      // The groups' integers are asked for first: the adds then wait on
      // misses that overlap rather than one after another.
      EachRow(b.present, b.n, [&](std::uint64_t i) { Prefetch(totals + 2 * b.groups[i]); });
      EachRow(b.present, b.n, [&](std::uint64_t i) {
        const std::uint64_t g = b.groups[i];
        __int128 total = TotalOf(totals, g);
        AddRow<kType, kSquares>(b, i, g, wide, total);
        SetTotal(totals, g, total);
      });
    }
    if constexpr (!kNullFree) {
      EachRow(Marked(b, plan), b.n, [&](std::uint64_t i) {
        const std::uint64_t g = b.groups[i];
        nulls[g >> 6] &= ~(std::uint64_t{1} << (g & 63));
      });
    }
  } else {
    if constexpr (kType == type_code::kDouble) {
      // One group: its side sum takes every value by block (its own
      // anchored integer serves the values on a grid and the squares' low
      // bits, its field bins the values spread over many binary orders).
      ExactDoubleSum& side = wide.DoubleSide(0);
      double values[64];
      std::uint64_t n = 0;
      EachRow(b.present, b.n, [&](std::uint64_t i) { values[n++] = std::bit_cast<double>(b.words[i]); });
      kSquares ? side.AddSquareBlock(values, n) : side.AddBlock(values, n);
    } else {
      __int128 total = wide.Total(0);
      EachRow(b.present, b.n, [&](std::uint64_t i) { AddRow<kType, kSquares>(b, i, 0, wide, total); });
      wide.SetTotal(0, total);
    }
    if (Marked(b, plan) != 0) nulls[0] &= ~std::uint64_t{1};
  }
  return true;
}

template <std::int32_t kType, bool kSquares>
BlockFoldFn FoldOf(bool null_free, bool grouped) noexcept {
  if (grouped) return null_free ? &FoldWide<kType, kSquares, true, true> : &FoldWide<kType, kSquares, false, true>;
  return null_free ? &FoldWide<kType, kSquares, true, false> : &FoldWide<kType, kSquares, false, false>;
}

template <std::int32_t kType>
BlockFoldFn FoldOf(bool squares, bool null_free, bool grouped) noexcept {
  return squares ? FoldOf<kType, true>(null_free, grouped) : FoldOf<kType, false>(null_free, grouped);
}

[[noreturn]] void ThrowOverflow() { throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error."); }

// The total 2^anchor as up to three doubles of 43 bits each, added exactly
// into sum.
void AddPieces(__int128 total, int anchor, ExactDoubleSum& sum) {
  if (total == 0) return;
  const bool negative = total < 0;
  const unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  for (int k = 0; k < 3; ++k) {
    const auto piece = static_cast<std::uint64_t>(magnitude >> (43 * k)) & ((std::uint64_t{1} << 43) - 1);
    if (piece == 0) continue;
    const double v = std::ldexp(static_cast<double>(piece), anchor + 43 * k);
    sum.Add(negative ? -v : v);
  }
}

// The total of two non-negative integers (a double Sumsq's pair), high
// counting 2^anchor and low 2^low_anchor (anchor above low_anchor by at
// most 127, low_anchor at least -1074), rounded once.
double PairToDouble(__int128 high, int anchor, __int128 low, int low_anchor, bool* overflow) noexcept {
  const int shift = anchor - low_anchor;
  const auto h = static_cast<unsigned __int128>(high);
  const auto l = static_cast<unsigned __int128>(low);
  // high * 2^shift + low, below 2^255, as four words.
  const unsigned __int128 bottom = (shift == 128 ? 0 : h << shift) + l;
  const unsigned __int128 top = (shift == 0 ? 0 : h >> (128 - shift)) + (bottom < l ? 1 : 0);
  const std::uint64_t words[4] = {static_cast<std::uint64_t>(bottom), static_cast<std::uint64_t>(bottom >> 64),
                                  static_cast<std::uint64_t>(top), static_cast<std::uint64_t>(top >> 64)};
  return RoundToDouble(words, 4, low_anchor, false, overflow);
}

// Whether a total of 2^anchor is one double: its set bits span at most 53.
bool OneDouble(__int128 total) noexcept {
  if (total == 0) return true;
  const unsigned __int128 magnitude =
      total < 0 ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  const auto low = static_cast<std::uint64_t>(magnitude);
  const int zeros =
      low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<std::uint64_t>(magnitude >> 64));
  const unsigned __int128 odd = magnitude >> zeros;
  return (odd >> 53) == 0;
}

// The state word of a piece of type.
std::uint64_t WordOf(const PartialPiece& piece, std::int32_t type, Decimal* decimal) {
  switch (type) {
    case type_code::kDouble: return std::bit_cast<std::uint64_t>(CanonicalTotal(piece.real));
    case type_code::kDecimal: *decimal = piece.decimal; return reinterpret_cast<std::uint64_t>(decimal);
    default: return static_cast<std::uint64_t>(piece.count);
  }
}

// Group g's total rounded as its state word. With pieces (a first phase
// that splits its partials), a total that one value cannot hold gives its
// first piece as the word and its other pieces to pieces
// (split_partial.h).
std::uint64_t RoundedTotal(const GroupStates& s, std::uint64_t g, Decimal* decimals, PartialPieces* pieces) {
  const WideSums& wide = *s.wide_;
  const WideSumPlan& plan = wide.plan();
  const __int128 total = wide.Total(g);
  const std::uint32_t side = wide.SideOf(g);
  switch (plan.type) {
    case type_code::kDouble: {
      bool overflow = false;
      double v = 0;
      const __int128 low = wide.LowTotal(g);
      if (low != 0 && side == 0 && pieces == nullptr) {
        v = PairToDouble(total, plan.anchor, low, plan.low_anchor, &overflow);
      } else if (low != 0) {
        ExactDoubleSum sum = side == 0 ? ExactDoubleSum() : wide.DoubleSideAt(side);
        AddPieces(total, plan.anchor, sum);
        AddPieces(low, plan.low_anchor, sum);
        if (pieces != nullptr) {
          DoublePieces(sum, plan.squares, pieces);
          return WordOf(pieces->front(), plan.type, nullptr);
        }
        v = sum.Result(&overflow);
      } else if (side == 0 && (pieces == nullptr || OneDouble(total))) {
        if (total != 0) v = FixedPointToDouble(total, plan.anchor, &overflow);
      } else if (side == 0) {
        FixedPointPieces(total, plan.anchor, pieces);
        return WordOf(pieces->front(), plan.type, nullptr);
      } else {
        ExactDoubleSum sum = side == 0 ? ExactDoubleSum() : wide.DoubleSideAt(side);
        AddPieces(total, plan.anchor, sum);
        if (pieces != nullptr) {
          DoublePieces(sum, plan.squares, pieces);
          return WordOf(pieces->front(), plan.type, nullptr);
        }
        v = sum.Result(&overflow);
      }
      if (overflow) ThrowOverflow();
      return std::bit_cast<std::uint64_t>(CanonicalTotal(v));
    }
    case type_code::kDecimal: {
      const int scale = plan.form == nullptr ? 0 : plan.squares ? 2 * plan.form->scale : plan.form->scale;
      // An integer total is one Decimal: its 39 digits lie within six
      // digit words.
      if (side == 0) {
        decimals[g] = FromIntegerForm(total, scale);
      } else {
        ExactDecimalSum sum = wide.DecimalSideAt(side);
        if (total != 0) sum.Add(FromIntegerForm(total, scale));
        if (pieces != nullptr) {
          DecimalPieces(sum, plan.squares, pieces);
          return WordOf(pieces->front(), plan.type, &decimals[g]);
        }
        decimals[g] = sum.Result();
      }
      return reinterpret_cast<std::uint64_t>(&decimals[g]);
    }
    default: {
      if (pieces != nullptr) {
        CountPieces(total, plan.squares, pieces);
        return WordOf(pieces->front(), plan.type, nullptr);
      }
      if (total < INT64_MIN || total > INT64_MAX) ThrowOverflow();
      const auto count = static_cast<std::int64_t>(total);
      // A first phase's interval partial passes to the merge as it is.
      if (plan.type == type_code::kInterval && !plan.first_phase &&
          (count < -kIntervalLimit || count > kIntervalLimit)) {
        throw Exception(error::kIntervalRange, "invalid interval value range.");
      }
      return static_cast<std::uint64_t>(count);
    }
  }
}

// The least groups a thread rounds at a time, and the groups rounded
// between two looks at the request's cancel (a group with a side sum takes
// a microsecond or so; the caller looked at it before the first).
constexpr std::uint64_t kFinishGrain = 1 << 16;
constexpr std::uint64_t kFinishCheckGroups = 1 << 12;
// The least side sums a thread merges at a time.
constexpr std::size_t kSideMergeGrain = 256;

}  // namespace

BlockFoldFn FindWideFold(const WideSumPlan& plan, bool null_free, bool grouped) noexcept {
  switch (plan.type) {
    case type_code::kDouble: return FoldOf<type_code::kDouble>(plan.squares, null_free, grouped);
    case type_code::kDecimal: return FoldOf<type_code::kDecimal>(plan.squares, null_free, grouped);
    case type_code::kInt64:
    case type_code::kInterval: return FoldOf<type_code::kInt64>(plan.squares, null_free, grouped);
    default: return nullptr;
  }
}

void MergeWideStates(const MergeIndices& matches, const qor::vector<std::uint64_t>& new_groups, GroupStates& from,
                     GroupStates& to) {
  WideSums& source = *from.wide_;
  WideSums& target = *to.wide_;
  const int words = target.plan().words;
  const bool squares = target.plan().squares && target.plan().type != type_code::kDouble &&
                       target.plan().type != type_code::kDecimal;
  const std::uint64_t* const totals = target.totals();
  const std::uint64_t* const adds = source.totals();
  // The matched groups' integers, in pieces on the pool's threads: each
  // pair names a group of its own on either side, and integer additions
  // give one total in any order. Nothing here allocates or raises.
  if (words != 0) {
    constexpr std::size_t kAhead = 16;  // pairs whose integers are asked for ahead
    MergePairsInPieces<kAhead>(
        matches, from.nulls_,
        [&](const IndexForMerge& pair) {
          const __int128 add = source.Total(pair.from_);
          const __int128 have = target.Total(pair.to_);
          // Two int64 totals of squares stay beyond the range once one is.
          const bool beyond = squares && (have > INT64_MAX || add > INT64_MAX);
          target.SetTotal(pair.to_, beyond ? static_cast<__int128>(INT64_MAX) + 1 : have + add);
          if (words == 4) target.SetLowTotal(pair.to_, target.LowTotal(pair.to_) + source.LowTotal(pair.from_));
          return false;
        },
        [&](const IndexForMerge& ahead) {
          __builtin_prefetch(adds + words * ahead.from_);
          __builtin_prefetch(totals + words * ahead.to_);
        });
  }
  // The null bits, and the side sums that groups of to take whole, on this
  // thread (neighbouring groups share a word of bits, and taking a side sum
  // may make room for it); the side sums that meet one of to's, merged after
  // on the pool's threads: each pair names a group of its own on either
  // side, and an exact merge gives one total in any order.
  qor::vector<IndexForMerge> meets;
  for (const IndexForMerge& pair : matches) {
    if (from.nulls_.test(pair.from_)) continue;
    to.nulls_.reset(pair.to_);
    if (source.SideOf(pair.from_) == 0) continue;
    if (target.SideOf(pair.to_) == 0) {
      target.MergeSide(source, pair.from_, pair.to_);
    } else {
      meets.push_back(pair);
    }
  }
  if (!meets.empty()) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, meets.size(), kSideMergeGrain),
                      [&](const auto& range) {
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                          target.MergeSide(source, meets[k].from_, meets[k].to_);
                        }
                      });
  }
  // The new groups' state words stay unwritten (never copied as their
  // buffer grows), their null bits follow them.
  const std::uint64_t base = to.values_.size();
  ResizeUnwritten(to.values_, base + new_groups.size());
  to.nulls_.resize(base + new_groups.size(), false);
  target.Resize(base + new_groups.size());
  for (std::size_t k = 0; k < new_groups.size(); ++k) {
    if (from.nulls_.test(new_groups[k])) to.nulls_.set(base + k);
    target.PlaceFrom(source, new_groups[k], base + k);
  }
}

TotalFailure FinishWideSums(GroupStates& s, const Context& context, bool split) {
  const std::uint64_t groups = s.values_.size();
  WideSums& wide = *s.wide_;
  Decimal* decimals = wide.plan().type == type_code::kDecimal ? wide.DecimalTotals(groups) : nullptr;
  // The groups in pieces on the pool's threads; of the failures, the first
  // (total_failure.h), whichever piece met it first.
  std::mutex mutex;
  TotalFailure first;
  using GroupPieces = WideSums::GroupPieces;
  const GroupPieces::allocator_type on_heap = wide.pieces().get_allocator();
  // Each piece's pieces beyond the groups' words, by its first group.
  qor::vector<std::pair<std::uint64_t, GroupPieces>> chunks(on_heap);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, groups, kFinishGrain), [&](const auto& range) {
    PartialPieces pieces;
    GroupPieces more(on_heap);
    TotalFailure failure;
    const std::string trail = CurrentTrail();
    for (std::uint64_t g = range.begin(); g != range.end() && !failure.settled(); ++g) {
      if (g != range.begin() && (g - range.begin()) % kFinishCheckGroups == 0) context.ThrowIfCanceled();
      try {
        if (s.nulls_.test(g)) {
          s.values_[g] = 0;
          continue;
        }
        pieces.clear();
        s.values_[g] = RoundedTotal(s, g, decimals, split ? &pieces : nullptr);
        // The first copy of the first piece is the group's word.
        for (std::size_t k = 0; k < pieces.size(); ++k) {
          PartialPiece piece = pieces[k];
          if (k == 0 && --piece.repeat == 0) continue;
          more.emplace_back(g, std::move(piece));
        }
      } catch (...) {
        // A later group of the piece counts only where it comes before.
        const TotalFailure met = NoteTotalFailure(0, g, trail);
        if (met.Before(failure)) failure = met;
      }
    }
    if (failure.failed()) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (failure.Before(first)) first = failure;
      return;
    }
    if (more.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex);
    chunks.emplace_back(range.begin(), std::move(more));
  });
  if (first.failed()) return first;
  // By group, each group's pieces in their order.
  std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t n = 0;
  for (const auto& chunk : chunks) n += chunk.second.size();
  GroupPieces& split_pieces = wide.pieces();
  split_pieces.clear();
  split_pieces.reserve(n);
  for (auto& chunk : chunks) {
    std::move(chunk.second.begin(), chunk.second.end(), std::back_inserter(split_pieces));
  }
  wide.Release();
  return first;
}

void RaiseWideSumFailure(GroupStates& s, const TotalFailure& failure, bool split) {
  WideSums& wide = *s.wide_;
  Decimal* decimals = wide.plan().type == type_code::kDecimal ? wide.DecimalTotals(s.values_.size()) : nullptr;
  PartialPieces pieces;
  RoundedTotal(s, failure.group, decimals, split ? &pieces : nullptr);
  RethrowTotalFailure(failure);
}

}  // namespace qor::zo::engine::agg
