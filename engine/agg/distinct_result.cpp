/*
 * Turns one group's set of distinct words into one result cell. The function code, the value type
 * and the flag are resolved in turn to template arguments, so that AppendDistinctCell is compiled
 * for each combination and branches on them at compile time. Every check that can refuse a total
 * runs before the append, so a failed total leaves no cell behind.
 */
#include "engine/agg/distinct_result.h"

#include <algorithm>
#include <type_traits>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/canonical_total.h"
#include "engine/base/date_time.h"
#include "engine/base/error_codes.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "engine/base/sum_order.h"
#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

// Appends the value a word of T stands for.
template <class T>
void AppendWord(NormalRelation& result, std::uint16_t column, std::uint64_t word) {
  if constexpr (kByAddress<T>) {
    result.AppendValue(column, WordRef<T>(word));
  } else {
    result.AppendValue(column, WordValue<T>(word));
  }
}

template <class Func, class T, bool B>
void AppendDistinctCell(const DistinctArgs& args) {
  using Traits = AccumulationTraits<Func, T, std::integral_constant<bool, B>>;
  const qor::btree::btree_set& set = *args.set;
  NormalRelation& result = *args.result;
  if constexpr (std::is_same_v<Func, Count>) {
    result.AppendValue(args.column, static_cast<std::int64_t>(set.empty() ? 0 : set.size()));
  } else if constexpr (std::is_same_v<Func, Sum> || std::is_same_v<Func, Sumsq>) {
    DecimalHolder running;
    // For Decimal the slot holds the address of the running value, and the total is written
    // through it below; for int64, Interval and double it holds the value's own bits.
    std::uint64_t slot = Traits::GetInitValue(args.heap, &running);
    if (set.empty()) {
      if (!B || std::is_same_v<T, String>) {
        result.AppendNull(args.column);
      } else {
        AppendWord<T>(result, args.column, slot);
      }
      return;
    }
    bool failed = false;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, Interval>) {
      if constexpr (std::is_same_v<Func, Sum>) {
        // The exact total: an overflow exactly when it leaves the range.
        __int128 total = 0;
        // Summing in 128 bits lets partial sums leave int64 and come back: INT64_MAX, 1 and -1
        // total INT64_MAX and do not fail, whatever order the set gives them in.
        for (const std::uint64_t word : set) total += static_cast<std::int64_t>(word);
        failed = total < INT64_MIN || total > INT64_MAX;
        // An interval total within int64 but beyond 36,500 days is out of
        // the interval range, as the plain Sum's is.
        if (std::is_same_v<T, Interval> && !failed && (total < -kIntervalLimit || total > kIntervalLimit)) {
          throw Exception(error::kIntervalRange, "invalid interval value range.");
        }
        // After a failure this cast loses the high bits, but the slot is not read then, as the
        // overflow is raised first.
        slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(total));
      } else {
        // Squares are of one sign: any order overflows alike.
        for (const std::uint64_t word : set) failed |= !Traits::Accumulate(word, slot, false);
      }
    } else if constexpr (std::is_same_v<T, double>) {
      // The exact total rounded once.
      ExactDoubleSum sum;
      for (const std::uint64_t word : set) {
        std::is_same_v<Func, Sumsq> ? sum.AddSquare(WordValue<T>(word)) : sum.Add(WordValue<T>(word));
      }
      const double total = sum.Result(&failed);
      slot = std::bit_cast<std::uint64_t>(CanonicalTotal(total));
    } else if constexpr (std::is_same_v<T, Decimal>) {
      // The exact total cut once to six words.
      ExactDecimalSum sum;
      for (const std::uint64_t word : set) {
        std::is_same_v<Func, Sumsq> ? sum.AddSquare(WordRef<T>(word)) : sum.Add(WordRef<T>(word));
      }
      *reinterpret_cast<Decimal*>(static_cast<std::uintptr_t>(slot)) = sum.Result();
    } else {
      // The set's words are not in value order.
      qor::vector<std::uint64_t> words{qor::allocator<std::uint64_t>(set.heap())};
      words.reserve(set.size());
      for (const std::uint64_t word : set) words.push_back(word);
      // Adding in value order makes the result independent of the words, which for types held by
      // address would change with where the values lie. A refused type needs no order, since it
      // gives no total.
      if constexpr (Traits::kValid) {
        std::sort(words.begin(), words.end(), [](std::uint64_t a, std::uint64_t b) {
          if constexpr (kByAddress<T>) {
            return SumOrderBefore(WordRef<T>(a), WordRef<T>(b));
          } else {
            return SumOrderBefore(WordValue<T>(a), WordValue<T>(b));
          }
        });
      }
      // The compound assignment has no short circuit, so every word is still accumulated after one
      // has failed.
      for (const std::uint64_t word : words) failed |= !Traits::Accumulate(word, slot, false);
    }
    if (failed) throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error.");
    if constexpr (Traits::kValid) AppendWord<T>(result, args.column, slot);
  } else if constexpr (std::is_same_v<Func, Max> || std::is_same_v<Func, Min>) {
    if (set.empty()) return result.AppendNull(args.column);
    auto it = set.begin();
    std::uint64_t best = *it;
    for (++it; it != set.end(); ++it) {
      const std::uint64_t word = *it;
      // Compares values, not words: among the int64 values 1 and -1 the word of -1 is the larger
      // unsigned number, yet Max keeps 1. The test is strict, so an equal value does not replace
      // the one held.
      if (std::is_same_v<Func, Max> ? WordBefore<T>(best, word) : WordBefore<T>(word, best)) best = word;
    }
    AppendWord<T>(result, args.column, best);
  } else if constexpr (std::is_same_v<Func, First>) {
    if (set.empty()) return result.AppendNull(args.column);
    // This is the least word, not the value of the earliest row: for the int64 values -5 and 3 it
    // gives 3, as the word of -5 is larger when unsigned.
    AppendWord<T>(result, args.column, *set.begin());
  } else {
    // The remaining functions give NULL whatever the set holds.
    result.AppendNull(args.column);
  }
}

template <class Func>
void AppendForFunction(const DistinctArgs& args) {
  VisitValueType(args.value_type, [&]<class T>(std::type_identity<T>) {
    // Any nonzero flag counts as null-free; it changes only what Sum and Sumsq give for an empty
    // set.
    if (args.flag != 0) {
      AppendDistinctCell<Func, T, true>(args);
    } else {
      AppendDistinctCell<Func, T, false>(args);
    }
  });
}

}  // namespace

void AccumulateDistinct(const DistinctArgs& args) {
  try {
    switch (args.function) {
#define TV_DISTINCT_CASE(F) \
  case F::kCode: return AppendForFunction<F>(args);
      // Expands to one returning case per aggregate function, so only an unknown code reaches the
      // default.
      TV_AGG_FUNCTIONS(TV_DISTINCT_CASE)
#undef TV_DISTINCT_CASE
      default: throw Exception("invalid aggregation operator for this type.");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::AccumulateDistinct::operator()");
  }
}

}  // namespace qor::zo::engine::agg
