/*
 * Finds a new group's first state word through a constant table of function pointers and uses it
 * to grow records. The table is indexed by function, value type and null-free flag, and
 * DispatchGetInitValue checks the first two before the lookup. AppendAggResult only adds groups:
 * it fills the containers agg_kind selects and leaves the entries of existing groups alone.
 */
#include "engine/agg/group_states_dispatch.h"

#include <array>
#include <type_traits>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/trail.h"

namespace qor::zo::engine::agg {

namespace {

using InitValueFn = std::uint64_t (*)(void*, DecimalHolder*);

// One function's row: an entry per value type, each a pair with the std::false_type instance at 0
// and the std::true_type one at 1, matching the null_free index used in the lookup.
template <class Func>
constexpr std::array<std::array<InitValueFn, 2>, type_code::kNumCodes> InitValueRow() {
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) {
    return std::array<InitValueFn, 2>{&AccumulationTraits<Func, T, std::false_type>::GetInitValue,
                                      &AccumulationTraits<Func, T, std::true_type>::GetInitValue};
  });
}

// Rows are looked up by agg_type, so TV_AGG_FUNCTIONS has to list the functions in the order of
// their codes.
#define TV_INIT_ROW(F) InitValueRow<F>(),
constexpr std::array<std::array<std::array<InitValueFn, 2>, type_code::kNumCodes>, agg_type::kNumFunctions>
    kInitValues = {TV_AGG_FUNCTIONS(TV_INIT_ROW)};
#undef TV_INIT_ROW

}  // namespace

std::uint64_t DispatchGetInitValue(std::uint8_t agg_type, std::int32_t value_type, bool null_free, void* heap,
                                   DecimalHolder* holder) {
  // value_type is signed and needs both bounds; agg_type is unsigned and needs only the upper one.
  if (agg_type >= agg_type::kNumFunctions || value_type < 0 || value_type >= type_code::kNumCodes) {
    ThrowInvalidOperator("qor::zo::engine::agg::DispatchGetInitValue");
  }
  return kInitValues[agg_type][value_type][null_free ? 1 : 0](heap, holder);
}

void AppendAggResult(std::uint8_t agg_type, std::int32_t value_type, bool null_free, std::uint8_t agg_kind,
                     std::uint64_t group_count, GroupStates& states) {
  try {
    void* const heap = states.heap();
    switch (agg_kind) {
      case agg_kind::kPlain:
      case agg_kind::kEveryRow: {
        const std::uint64_t old = states.values_.size();
        if (group_count <= old) return;
        if (states.wide_) {
          // Zero integers, no Decimal of their own; the state words are
          // left unwritten until the totals are rounded into them.
          ResizeUnwritten(states.values_, group_count);
          states.wide_->Resize(group_count);
          states.nulls_.resize(group_count, StartsNull(agg_type, null_free));
          break;
        }
        // The probe tells whether the aggregate owns a Decimal per group.
        DecimalHolder probe;
        // One trial call settles it for all groups, since they share function and value type. A
        // Decimal it allocates is freed again before the real ones are made.
        DispatchGetInitValue(agg_type, value_type, null_free, heap, &probe);
        const bool owns = probe.get() != nullptr;
        probe.Release();
        // The holders must exist before the loop passes their addresses. Reallocation moves the
        // holders but not their Decimals, so the addresses in older state words still hold.
        if (owns) states.decimals_.resize(group_count);
        states.values_.resize(group_count);
        // Growing from 3 to 5 groups writes words 3 and 4 only; the resize above left them
        // unwritten.
        for (std::uint64_t g = old; g < group_count; ++g) {
          states.values_[g] = DispatchGetInitValue(agg_type, value_type, null_free, heap,
                                                   owns ? &states.decimals_[g] : &probe);
        }
        states.nulls_.resize(group_count, StartsNull(agg_type, null_free));
        break;
      }
      case agg_kind::kDistinct:
        while (states.distinct_sets_.size() < group_count) {
          states.distinct_sets_.emplace_back(qor::allocator<std::uint64_t>(heap));
        }
        break;
      case agg_kind::kWithinGroup:
        while (states.within_group_maps_.size() < group_count) {
          states.within_group_maps_.emplace_back(8, ValueKeyHash{}, std::equal_to<std::uint64_t>{},
                                                 qor::allocator<std::pair<const std::uint64_t, std::uint64_t>>(heap));
          // With at least 8 buckets and a load factor of 1, the first 8 distinct keys fit without
          // a rehash.
          states.within_group_maps_.back().max_load_factor(1.0f);
        }
        break;
      default: break;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::AppendAggResult");
  }
}

}  // namespace qor::zo::engine::agg
