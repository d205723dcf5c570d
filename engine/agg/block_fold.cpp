/*
 * Folds blocks of row words into the per-group state words and null bits of GroupStates, or into
 * the plain arrays of a RowsFold. The loops are templates over function, value type and grouping;
 * the Find functions turn runtime codes into a pointer to the matching instance, and a null
 * pointer means that no such fold exists. A caller finds a fold once and can then run it block
 * after block. A fold returns false when a step left the value range, so its result has to be
 * tested after each block.
 */
#include "engine/agg/block_fold.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <type_traits>
#include <utility>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {
namespace {

// Calls f(i) for every row i of the block that takes part, ascending.
template <class F>
inline void ForEachRow(const FoldBlock& b, const F& f) {
  // With every row present the index simply counts up and no bit scan is needed.
  if (b.present == LowBits(b.n)) {
    for (std::uint64_t i = 0; i < b.n; ++i) f(i);
    return;
  }
  // present & (present - 1) clears the lowest set bit, so 0b1011 yields rows 0, 1 and 3 in that
  // order.
  for (std::uint64_t present = b.present; present != 0; present &= present - 1) {
    f(static_cast<std::uint64_t>(std::countr_zero(present)));
  }
}

// kGrouped takes each row's group from b.groups, otherwise every row goes to group 0. kSettled
// assumes that each group met already holds a value. kLanes is only handed on to SumFullBlock.
template <class Traits, bool kGrouped, bool kSettled = false, bool kLanes = false>
bool Fold(const FoldBlock& b, GroupStates& states);

// SumFullBlock over the block's words, and the same rule for a block with
// rows that take no part (added in row order).
template <class T, bool kLanes>
bool QuickSum(const FoldBlock& b, std::uint64_t& slot) {
  if (b.present == LowBits(b.n)) {
    return SumFullBlock<T, kLanes>(
        b.n, [&](std::uint64_t i) { return WordValue<T>(b.words[i]); }, slot);
  }
  if constexpr (std::is_same_v<T, double>) {
    const double start = std::bit_cast<double>(slot);
    double sum = start;
    ForEachRow(b, [&](std::uint64_t i) { sum += std::bit_cast<double>(b.words[i]); });
    // slot is still unwritten here, so after a false return the caller can add the same rows again
    // one at a time from the old word.
    if (!std::isfinite(start) || !std::isfinite(sum)) return false;
    slot = std::bit_cast<std::uint64_t>(sum);
  } else {
    auto sum = static_cast<std::int64_t>(slot);
    bool wrapped = false;
    ForEachRow(b, [&](std::uint64_t i) {
      // The flag stays set even if a later row brings the sum back: INT64_MAX, then +1, then -1
      // ends in range but still counts as wrapped.
      wrapped |= __builtin_add_overflow(sum, static_cast<std::int64_t>(b.words[i]), &sum);
    });
    if (wrapped) return false;
    slot = static_cast<std::uint64_t>(sum);
  }
  return true;
}

template <class Traits, bool kGrouped, bool kSettled, bool kLanes>
bool Fold(const FoldBlock& b, GroupStates& states) {
  using T = typename Traits::Value;
  using Func = typename Traits::Function;
  std::uint64_t* const values = states.values_.data();
  std::uint64_t* const null_bits = states.nulls_.data();

  // Such a function never looks at b.words; it only counts the rows that take part, and this
  // branch cannot fail.
  if constexpr (!Traits::kReadsValues) {
    if constexpr (kGrouped) {
      ForEachRow(b, [&](std::uint64_t i) { ++values[b.groups[i]]; });
    } else {
      // A full block needs no population count (without popcnt a library call).
      values[0] += b.present == LowBits(b.n) ? b.n : static_cast<std::uint64_t>(std::popcount(b.present));
    }
    return true;
  } else {
    bool in_range = true;
    if constexpr (kGrouped) {
      ForEachRow(b, [&](std::uint64_t i) {
        const std::uint64_t g = b.groups[i];
        const std::uint64_t v = b.words[i];
        if constexpr (kSettled) {
          // Passing false says the group is not null. Null bits are neither read nor cleared and
          // the step's result is dropped, so a group without a value would be compared against
          // whatever its word holds.
          Traits::Accumulate(v, values[g], false);
        } else {
          // The &= remembers a failure but does not stop the loop; the remaining rows of the block
          // are still folded.
          in_range &= AccumulateIntoGroup<Traits>(v, g, values, null_bits);
        }
      });
    } else {
      // Group 0 only: its word and null bit stay in registers over the block.
      if constexpr (std::is_same_v<Func, Sum> && (std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>)) {
        // The test for a present row matters: without it an empty block could clear the null bit
        // and turn a group with no values into one with a sum. When QuickSum gives up, the row
        // loop below starts again from the unchanged word.
        if (b.present != 0 && QuickSum<T, kLanes>(b, values[0])) {
          if constexpr (Traits::kMayStartNull) null_bits[0] &= ~std::uint64_t{1};
          return true;
        }
      }
      std::uint64_t slot = values[0];
      bool null = (null_bits[0] & 1) != 0;
      ForEachRow(b, [&](std::uint64_t i) {
        const std::uint64_t v = b.words[i];
        // For these traits a zero slot itself means that no value has been taken yet, so the null
        // bit is not consulted during the loop and is brought into line with the slot afterwards.
        if constexpr (kAddressMarksValue<Traits>) {
          Traits::Accumulate(v, slot, slot == 0);
        } else if constexpr (Traits::kMayStartNull) {
          in_range &= Traits::Accumulate(v, slot, null);
          // Only the first row taken may see the group as null; later rows must combine with the
          // slot instead of starting it anew.
          null = false;
        } else {
          in_range &= Traits::Accumulate(v, slot, false);
        }
      });
      values[0] = slot;
      if constexpr (kAddressMarksValue<Traits>) {
        if (slot != 0) null_bits[0] &= ~std::uint64_t{1};
      } else if constexpr (Traits::kMayStartNull) {
        if (!null) null_bits[0] &= ~std::uint64_t{1};
      }
    }
    return in_range;
  }
}

// [null_free][grouped] for one function and value type.
using FoldRow = std::array<std::array<BlockFoldFn, 2>, 2>;

template <class Func, class T>
constexpr FoldRow FoldsOf() {
  using Free = AccumulationTraits<Func, T, std::true_type>;
  using NotFree = AccumulationTraits<Func, T, std::false_type>;
  // An empty row holds null pointers, which is how FindBlockFold reports a function that does not
  // accept the value type or needs an ordered set.
  if constexpr (!Free::kValid || Free::kOrderedSet) {
    return FoldRow{};
  } else {
    // The order of the entries is the index order used by FindBlockFold: first null_free, then
    // grouped, with false before true.
    return FoldRow{std::array<BlockFoldFn, 2>{&Fold<NotFree, false>, &Fold<NotFree, true>},
                   std::array<BlockFoldFn, 2>{&Fold<Free, false>, &Fold<Free, true>}};
  }
}

template <class Func>
constexpr auto FoldTableOf() {
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) { return FoldsOf<Func, T>(); });
}

// The functions with a plain step, in agg_type order from Sum to Sumsq.
constexpr std::array kFolds = {FoldTableOf<Sum>(), FoldTableOf<Count>(), FoldTableOf<Max>(),
                               FoldTableOf<Min>(), FoldTableOf<First>(), FoldTableOf<Sumsq>()};

// Folds one group's block in which row i stands for b.counts[i] equal values b.words[i]. Unlike
// Fold, the whole block belongs to the single group b.group.
template <class Traits>
bool FoldCounts(const CountBlock& b, GroupStates& states) {
  using Func = typename Traits::Function;
  std::uint64_t& slot = states.values_[b.group];
  // Null bits are packed 64 to a word: group 70 is bit 6 of word 1.
  std::uint64_t& null_word = states.nulls_.data()[b.group >> 6];
  const std::uint64_t mask = std::uint64_t{1} << (b.group & 63);
  // Leaving early keeps the group null when the block brings it nothing.
  if (b.present == 0) return true;
  bool in_range = true;
  if constexpr (std::is_same_v<Func, Count>) {
    // Absent ids count 0.
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < b.n; ++i) total += b.counts[i];
    slot += total;
  } else if constexpr (std::is_same_v<Func, Sum>) {
    // The block's products are added exactly (64 products of a count below
    // 2^32 and an int64 fit 128 bits), those of positive and of negative
    // values apart; absent ids count 0, whatever their word. The counts
    // keep no row order, so the word is in range only when every order of
    // the rows stays in range: the word plus either part.
    __int128 up = 0;
    __int128 down = 0;
    for (std::uint64_t i = 0; i < b.n; ++i) {
      const __int128 product = static_cast<__int128>(static_cast<std::int64_t>(b.words[i])) * b.counts[i];
      (product < 0 ? down : up) += product;
    }
    const __int128 start = static_cast<std::int64_t>(slot);
    // With a word of 5, value 7 counted twice and value -3 counted four times, up is 14 and down
    // is -12. The extremes 19 and -7 are both in range, so the word becomes 7. On failure word and
    // null bit stay as they were.
    if (start + up > INT64_MAX || start + down < INT64_MIN) {
      in_range = false;
    } else {
      slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(start + up + down));
    }
  } else {
    // For these functions the counts do not matter: a repeated value changes nothing, so each
    // present word is folded once.
    for (std::uint64_t present = b.present; present != 0; present &= present - 1) {
      const auto i = static_cast<std::uint64_t>(std::countr_zero(present));
      Traits::Accumulate(b.words[i], slot, Traits::kMayStartNull && (null_word & mask) != 0);
      // Cleared inside the loop so that the second present row is combined with the first instead
      // of replacing it.
      if constexpr (Traits::kMayStartNull) null_word &= ~mask;
    }
    return true;
  }
  if constexpr (Traits::kMayStartNull) {
    if (in_range) null_word &= ~mask;
  }
  return in_range;
}

template <class Func>
constexpr std::array<CountFoldFn, 2> CountFoldsOf() {
  return {&FoldCounts<AccumulationTraits<Func, std::int64_t, std::false_type>>,
          &FoldCounts<AccumulationTraits<Func, std::int64_t, std::true_type>>};
}

// Updates up to four aggregates in one pass over the rows. Minimum and maximum share order_words.
// There is no presence mask and no null bit, so every row counts and mins and maxs must hold
// comparable words before the first row.
template <bool kSum, bool kMin, bool kMax, bool kCount>
bool FoldRows(const RowsFold& b) {
  bool in_range = true;
  for (std::uint64_t i = 0; i < b.n; ++i) {
    const std::uint64_t g = b.groups[i];
    if constexpr (kSum) in_range &= AddInt64(b.sums[g], static_cast<std::int64_t>(b.sum_words[i]));
    if constexpr (kMin) {
      const auto v = static_cast<std::int64_t>(b.order_words[i]);
      if (v < static_cast<std::int64_t>(b.mins[g])) b.mins[g] = static_cast<std::uint64_t>(v);
    }
    if constexpr (kMax) {
      const auto v = static_cast<std::int64_t>(b.order_words[i]);
      if (static_cast<std::int64_t>(b.maxs[g]) < v) b.maxs[g] = static_cast<std::uint64_t>(v);
    }
    if constexpr (kCount) ++b.counts[g];
  }
  return in_range;
}

// Bits 0 to 3 of the mask stand for sum, min, max and count, the same assignment that FindRowsFold
// uses; the two must change together.
template <unsigned kMask>
constexpr RowsFoldFn RowsFoldOf() {
  return &FoldRows<(kMask & 1) != 0, (kMask & 2) != 0, (kMask & 4) != 0, (kMask & 8) != 0>;
}

template <unsigned... kMasks>
constexpr std::array<RowsFoldFn, sizeof...(kMasks)> RowsFoldTable(std::integer_sequence<unsigned, kMasks...>) {
  return {RowsFoldOf<kMasks>()...};
}

constexpr auto kRowsFolds = RowsFoldTable(std::make_integer_sequence<unsigned, 16>{});

}  // namespace

RowsFoldFn FindRowsFold(bool sum, bool min, bool max, bool count) noexcept {
  // Sum with max gives 1 | 4 = 5, the table index of that instance. Mask 0 has nothing to fold and
  // yields null.
  const unsigned mask = (sum ? 1u : 0u) | (min ? 2u : 0u) | (max ? 4u : 0u) | (count ? 8u : 0u);
  return mask == 0 ? nullptr : kRowsFolds[mask];
}

// Bit i of the result is set when counts[i] is not zero. n must be at most 64, the width of the
// mask.
std::uint64_t NonzeroCounts(const std::uint32_t* counts, std::uint64_t n) noexcept {
  std::uint64_t mask = 0;
  std::uint64_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
    const auto zeros = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, zero))));
    // movemask sets a bit per zero count, so it is inverted and cut to four bits: counts 0, 3, 0,
    // 1 give zeros 0b0101 and add 0b1010 at position i.
    mask |= static_cast<std::uint64_t>(~zeros & 0xFu) << i;
  }
  // Takes the one to three counts left when n is not a multiple of four.
  for (; i < n; ++i) mask |= std::uint64_t{counts[i] != 0} << i;
  return mask;
}

BlockFoldFn FindSettledFold(std::uint8_t agg_type, std::int32_t value_type) noexcept {
  BlockFoldFn fn = nullptr;
  if (agg_type != agg_type::kMax && agg_type != agg_type::kMin) return fn;
  if (value_type < 0 || value_type >= type_code::kNumCodes) return fn;
  VisitValueType(value_type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    // Value types held by address get no settled fold, and fn stays null for them.
    if constexpr (!kByAddress<T>) {
      if (agg_type == agg_type::kMax) {
        fn = &Fold<AccumulationTraits<Max, T, std::true_type>, true, true>;
      } else {
        fn = &Fold<AccumulationTraits<Min, T, std::true_type>, true, true>;
      }
    }
  });
  return fn;
}

CountFoldFn FindCountFold(std::uint8_t agg_type, std::int32_t value_type, bool null_free) noexcept {
  const std::size_t f = null_free ? 1 : 0;
  switch (agg_type) {
    case agg_type::kCount:
      // Count reads only the counts, so any valid value type will do; the other three functions
      // read the words as int64 and accept that type alone.
      return value_type >= 0 && value_type < type_code::kNumCodes ? CountFoldsOf<Count>()[f] : nullptr;
    case agg_type::kSum: return value_type == type_code::kInt64 ? CountFoldsOf<Sum>()[f] : nullptr;
    case agg_type::kMax: return value_type == type_code::kInt64 ? CountFoldsOf<Max>()[f] : nullptr;
    case agg_type::kMin: return value_type == type_code::kInt64 ? CountFoldsOf<Min>()[f] : nullptr;
    default: return nullptr;
  }
}

BlockFoldFn FindBlockFold(std::uint8_t agg_type, std::int32_t value_type, bool null_free, bool grouped,
                          bool lanes) noexcept {
  // kFolds ends at Sumsq, so Mode and the percentiles stop here, and the range test on value_type
  // guards the second index.
  if (agg_type >= kFolds.size() || value_type < 0 || value_type >= type_code::kNumCodes) return nullptr;
  // Lanes change only the ungrouped sum of doubles; every other combination ignores the flag and
  // uses the table.
  if (lanes && !grouped && agg_type == agg_type::kSum && value_type == type_code::kDouble) {
    return null_free ? &Fold<AccumulationTraits<Sum, double, std::true_type>, false, false, true>
                     : &Fold<AccumulationTraits<Sum, double, std::false_type>, false, false, true>;
  }
  return kFolds[agg_type][static_cast<std::size_t>(value_type)][null_free ? 1 : 0][grouped ? 1 : 0];
}

}  // namespace qor::zo::engine::agg
