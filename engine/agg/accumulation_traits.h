#pragma once
// The per-row steps of the plain aggregates, one instance per (function,
// value type, null-free flag B): AccumulationTraits<F, T,
// std::integral_constant<bool, B>> with
//   GetInitValue(heap, holder): a new group's state word;
//   Accumulate(v, slot, null): folds one row's value word into a group's
//     state word (null: the group's null bit before the row); false when the
//     addition left its range (the state is then unchanged);
//   Merge(from, to, to_null): folds a source group's state word into a
//     target group's word; false on overflow.
// The frame around them owns the null bits: a folded row clears its group's
// bit, and a merge that found a non-null source clears the target's bit.
//
// Value words (the frame's form of a row's value, also the DISTINCT and
// WITHIN GROUP keys): strings and decimals by the address of the value in
// the argument dictionary's page, Date by its packed 32 bits zero-extended,
// the other types by their 64 bits.
//
// Per function (value types not listed raise 0x9005FFFF "invalid
// aggregation operator for this type." at the first row or source group
// that reaches the step):
// - Sum: int64, double, Decimal (the group's own accumulator, += the row's
//   decimal) and Interval. int64 and Interval additions that would leave the
//   int64 range leave the state unchanged and report overflow; a double sum
//   is stored even when infinite and reports overflow when two finite
//   operands give an infinite sum. That is exactly when an addition raises
//   the floating-point overflow flag; the underflow flag is never raised by
//   an addition, whose tiny results are exact, so no flag is read.
// - Sumsq: int64 (exact square and sum checks), double (square and sum under
//   the floating-point overflow and underflow flags), Decimal (square added
//   into the accumulator). Its merge is the Sum merge.
// - Count: the word counts rows; merge adds counts.
// - Max, Min: every type. Ties keep the state; doubles compare as IEEE
//   ordered (a NaN never replaces a number nor is replaced); strings as
//   unsigned bytes, a proper prefix first; Decimal numerically; Date, Time,
//   Timestamp and Interval by their own order. Strings and decimals are kept
//   by dictionary address: address 0 is "no value".
// - First: keeps the first value folded into the group (addresses for
//   strings and decimals); a merge keeps the target's value and takes the
//   source's only when the target has none.
// - Mode, PercentileCont, PercentileDisc have no plain step: they collect
//   value counts per group (agg_kind 3) instead.
#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

// --- trail names ----------------------------------------------------------

namespace detail {
template <Literal... kParts>
struct JoinedText {
  static constexpr std::size_t kSize = (std::size_t{0} + ... + (sizeof(kParts.chars) - 1));
  static constexpr std::array<char, kSize + 1> kText = [] {
    std::array<char, kSize + 1> text{};
    std::size_t at = 0;
    ((std::copy_n(kParts.chars, sizeof(kParts.chars) - 1, text.begin() + at), at += sizeof(kParts.chars) - 1), ...);
    return text;
  }();
};
}  // namespace detail

// The parts as one constant text.
template <Literal... kParts>
inline constexpr const char* kJoinedName = detail::JoinedText<kParts...>::kText.data();

// X::kSpelled as a template argument.
template <class X>
inline constexpr Literal<sizeof(X::kSpelled)> kSpellingOf{X::kSpelled};

template <bool B>
inline constexpr Literal<2> kBoolDigit{B ? "1" : "0"};

// Raises 0x9005FFFF "invalid aggregation operator for this type." with name
// appended to the trail.
[[noreturn]] void ThrowInvalidOperator(const char* name);

// --- value words ----------------------------------------------------------

template <class T>
inline constexpr bool kByAddress = std::is_same_v<T, String> || std::is_same_v<T, Decimal>;

// The word of a value stored in a dictionary page.
template <class T>
std::uint64_t ValueWord(const T& stored) noexcept {
  if constexpr (kByAddress<T>) {
    return reinterpret_cast<std::uintptr_t>(&stored);
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<std::uint32_t>(stored);
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<std::uint64_t>(stored);
  }
}

// The value a word of a plain (not by-address) type holds.
template <class T>
T WordValue(std::uint64_t word) noexcept {
  if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(static_cast<std::uint32_t>(word));
  } else {
    return std::bit_cast<T>(word);
  }
}

// The value behind a by-address word (never 0).
template <class T>
const T& WordRef(std::uint64_t word) noexcept {
  return *reinterpret_cast<const T*>(static_cast<std::uintptr_t>(word));
}

// The aggregation's order of two values of T.
template <class T>
bool ValueBefore(const T& a, const T& b) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    return std::string_view(a.data(), a.size()) < std::string_view(b.data(), b.size());
  } else {
    return a < b;
  }
}

// a before b for two words of T (by-address words not 0).
template <class T>
bool WordBefore(std::uint64_t a, std::uint64_t b) noexcept {
  if constexpr (kByAddress<T>) {
    return ValueBefore(WordRef<T>(a), WordRef<T>(b));
  } else {
    return ValueBefore(WordValue<T>(a), WordValue<T>(b));
  }
}

// --- arithmetic -----------------------------------------------------------

// s += v unless the sum leaves the int64 range; false then, s unchanged.
inline bool AddInt64(std::uint64_t& slot, std::int64_t v) noexcept {
  std::int64_t sum;
  const bool overflow = __builtin_add_overflow(static_cast<std::int64_t>(slot), v, &sum);
  slot = overflow ? slot : static_cast<std::uint64_t>(sum);
  return !overflow;
}

// s += v, stored always; false when two finite operands gave infinity.
inline bool AddDouble(std::uint64_t& slot, double v) noexcept {
  const double s = std::bit_cast<double>(slot);
  const double sum = s + v;
  slot = std::bit_cast<std::uint64_t>(sum);
  return !(std::isinf(sum) && !std::isinf(s) && !std::isinf(v));
}

// s += v * v for int64: false (s unchanged) when the square or the sum
// leaves the int64 range.
inline bool AddSquareInt64(std::uint64_t& slot, std::int64_t v) noexcept {
  std::int64_t square;
  if (__builtin_mul_overflow(v, v, &square)) return false;
  return AddInt64(slot, square);
}

// s += v * v for doubles under the overflow and underflow flags; the sum is
// stored always.
bool AddSquareDouble(std::uint64_t& slot, double v) noexcept;

// *target += *source for two Decimal addresses (a zero source adds nothing).
inline void AddDecimal(std::uint64_t target, std::uint64_t source) {
  const Decimal& addend = WordRef<Decimal>(source);
  if (!addend.IsZero()) *reinterpret_cast<Decimal*>(static_cast<std::uintptr_t>(target)) += addend;
}

// --- steps ----------------------------------------------------------------

// The primary step: the function is not defined for T.
template <class Func, class T>
struct Step {
  static constexpr bool kValid = false;
  static constexpr bool kReadsValues = true;
};

template <class T>
struct SumStep {
  static constexpr bool kValid = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                                 std::is_same_v<T, Decimal> || std::is_same_v<T, Interval>;
  static constexpr bool kReadsValues = true;
  static bool Merge(std::uint64_t from, std::uint64_t& to, bool) {
    if constexpr (std::is_same_v<T, double>) {
      return AddDouble(to, std::bit_cast<double>(from));
    } else if constexpr (std::is_same_v<T, Decimal>) {
      AddDecimal(to, from);
      return true;
    } else {
      return AddInt64(to, static_cast<std::int64_t>(from));
    }
  }
};

template <class T>
struct Step<Sum, T> : SumStep<T> {
  static bool Accumulate(std::uint64_t v, std::uint64_t& slot, bool null) { return SumStep<T>::Merge(v, slot, null); }
};

template <class T>
struct Step<Sumsq, T> : SumStep<T> {
  static constexpr bool kValid =
      std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, Decimal>;
  static bool Accumulate(std::uint64_t v, std::uint64_t& slot, bool) {
    if constexpr (std::is_same_v<T, double>) {
      return AddSquareDouble(slot, std::bit_cast<double>(v));
    } else if constexpr (std::is_same_v<T, Decimal>) {
      const Decimal& d = WordRef<Decimal>(v);
      if (!d.IsZero()) *reinterpret_cast<Decimal*>(static_cast<std::uintptr_t>(slot)) += d * d;
      return true;
    } else {
      return AddSquareInt64(slot, static_cast<std::int64_t>(v));
    }
  }
};

template <class T>
struct Step<Count, T> {
  static constexpr bool kValid = true;
  static constexpr bool kReadsValues = false;
  static bool Accumulate(std::uint64_t, std::uint64_t& slot, bool) noexcept {
    ++slot;
    return true;
  }
  static bool Merge(std::uint64_t from, std::uint64_t& to, bool) noexcept {
    to += from;
    return true;
  }
};

// Max (kMax) and Min: v replaces the state when the group has no value yet
// or v orders strictly after (Max) or before (Min) the state.
template <class T, bool kMax>
struct ExtremeStep {
  static constexpr bool kValid = true;
  static constexpr bool kReadsValues = true;
  static bool Merge(std::uint64_t v, std::uint64_t& slot, bool null) noexcept {
    if constexpr (kByAddress<T>) {
      if (v == 0) return true;
      if (slot == 0 || (kMax ? WordBefore<T>(slot, v) : WordBefore<T>(v, slot))) slot = v;
    } else {
      if (null || (kMax ? WordBefore<T>(slot, v) : WordBefore<T>(v, slot))) slot = v;
    }
    return true;
  }
  static bool Accumulate(std::uint64_t v, std::uint64_t& slot, bool null) noexcept { return Merge(v, slot, null); }
};
template <class T>
struct Step<Max, T> : ExtremeStep<T, true> {};
template <class T>
struct Step<Min, T> : ExtremeStep<T, false> {};

// First: the state takes v only while the group has no value.
template <class T>
struct Step<First, T> {
  static constexpr bool kValid = true;
  static constexpr bool kReadsValues = true;
  static bool Merge(std::uint64_t v, std::uint64_t& slot, bool null) noexcept {
    if (kByAddress<T> ? slot == 0 : null) slot = v;
    return true;
  }
  static bool Accumulate(std::uint64_t v, std::uint64_t& slot, bool null) noexcept { return Merge(v, slot, null); }
};

// --- traits ---------------------------------------------------------------

template <class Func, class T, class B>
struct AccumulationTraits;

template <class Func, class T, bool B>
struct AccumulationTraits<Func, T, std::integral_constant<bool, B>> {
  using Function = Func;
  using Value = T;
  using StepType = Step<Func, T>;
  static constexpr bool kNullFree = B;
  static constexpr bool kValid = StepType::kValid;
  static constexpr bool kReadsValues = StepType::kReadsValues;
  static constexpr bool kOrderedSet = std::is_same_v<Func, Mode> || std::is_same_v<Func, PercentileCont> ||
                                      std::is_same_v<Func, PercentileDisc>;
  // Whether a new group may start with its null bit set.
  static constexpr bool kMayStartNull = StartsNull(Func::kCode, B);

  static constexpr Literal kTraitsSpelled{"qor::zo::engine::agg::AccumulationTraits<"};
  static constexpr const char* kAccumulateName =
      kJoinedName<kTraitsSpelled, kSpellingOf<Func>, ", ", kSpellingOf<ValueTraits<T>>,
                  ", std::integral_constant<bool, ", kBoolDigit<B>, ">>::Accumulate">;
  static constexpr const char* kMergeName =
      kJoinedName<kTraitsSpelled, kSpellingOf<Func>, ", ", kSpellingOf<ValueTraits<T>>,
                  ", std::integral_constant<bool, ", kBoolDigit<B>, ">>::Merge">;
  static constexpr const char* kGetInitValueName =
      kJoinedName<kTraitsSpelled, kSpellingOf<Func>, ", ", kSpellingOf<ValueTraits<T>>,
                  ", std::integral_constant<bool, ", kBoolDigit<B>, ">>::GetInitValue">;

  // 0, or for Sum and Sumsq over Decimal a new zero Decimal on heap, owned by
  // holder, by address.
  static std::uint64_t GetInitValue(void* heap, DecimalHolder* holder);

  static bool Accumulate(std::uint64_t v, std::uint64_t& slot, bool null) {
    if constexpr (kValid && !kOrderedSet) {
      return StepType::Accumulate(v, slot, null);
    } else {
      ThrowInvalidOperator(kAccumulateName);
    }
  }
  static bool Merge(std::uint64_t from, std::uint64_t& to, bool to_null) {
    if constexpr (kValid && !kOrderedSet) {
      return StepType::Merge(from, to, to_null);
    } else {
      ThrowInvalidOperator(kMergeName);
    }
  }
};

// A zero Decimal on heap, handed to holder; its address.
std::uint64_t NewZeroDecimal(void* heap, DecimalHolder* holder, const char* name);

template <class Func, class T, bool B>
std::uint64_t AccumulationTraits<Func, T, std::integral_constant<bool, B>>::GetInitValue(void* heap,
                                                                                        DecimalHolder* holder) {
  if constexpr (std::is_same_v<T, Decimal> && (std::is_same_v<Func, Sum> || std::is_same_v<Func, Sumsq>)) {
    return NewZeroDecimal(heap, holder, kGetInitValueName);
  } else {
    (void)heap;
    (void)holder;
    return 0;
  }
}

// Max, Min and First over strings and decimals keep an address once the
// group has a value, so the state word tells what the null bit would.
template <class Traits>
inline constexpr bool kAddressMarksValue = kByAddress<typename Traits::Value> &&
                                           !std::is_same_v<typename Traits::Function, Sum> &&
                                           !std::is_same_v<typename Traits::Function, Sumsq>;

// One row's step of a grouped accumulation: value word v into group g's
// state, clearing the group's null bit at its first value (one store per
// group, not per row, so neighbouring groups' rows do not wait on it).
// Returns false when the step left the value range.
template <class Traits>
[[gnu::always_inline]] inline bool AccumulateIntoGroup(std::uint64_t v, std::uint64_t g, std::uint64_t* values,
                                                       std::uint64_t* null_bits) {
  if constexpr (kAddressMarksValue<Traits>) {
    const bool first = values[g] == 0;
    Traits::Accumulate(v, values[g], first);
    if (first) null_bits[g >> 6] &= ~(std::uint64_t{1} << (g & 63));
    return true;
  } else if constexpr (Traits::kMayStartNull) {
    const std::uint64_t mask = std::uint64_t{1} << (g & 63);
    std::uint64_t& word = null_bits[g >> 6];
    const bool null = (word & mask) != 0;
    const bool in_range = Traits::Accumulate(v, values[g], null);
    if (null) word &= ~mask;
    return in_range;
  } else {
    return Traits::Accumulate(v, values[g], false);
  }
}

}  // namespace qor::zo::engine::agg
