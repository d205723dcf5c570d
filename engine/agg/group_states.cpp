#include "engine/agg/group_states.h"

#include <array>
#include <new>

#include "engine/agg/accumulation_traits.h"
#include "engine/base/bad_alloc.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

DecimalHolder& DecimalHolder::operator=(DecimalHolder&& other) noexcept {
  if (this != &other) {
    Release();
    heap_ = other.heap_;
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

void DecimalHolder::Reset(void* heap, Decimal* value) noexcept {
  Release();
  heap_ = heap;
  value_ = value;
}

void DecimalHolder::Release() noexcept {
  if (value_ == nullptr) return;
  value_->~Decimal();
  heap::Deallocate(heap_ ? heap_ : heap::SingletonHeap(), value_, sizeof(Decimal));
  value_ = nullptr;
}

GroupStates::GroupStates(void* heap)
    : values_(qor::default_init_allocator<std::uint64_t>(heap)),
      nulls_(0, false, qor::allocator<void>(heap)),
      distinct_sets_(qor::allocator<qor::btree::btree_set>(heap)),
      decimals_(qor::allocator<DecimalHolder>(heap)),
      within_group_maps_(qor::allocator<WithinGroupMap>(heap)) {}

std::uint64_t GroupStates::GroupCount(std::uint8_t agg_kind) const noexcept {
  switch (agg_kind) {
    case agg_kind::kPlain:
    case agg_kind::kEveryRow: return values_.size();
    case agg_kind::kDistinct: return distinct_sets_.size();
    case agg_kind::kWithinGroup: return within_group_maps_.size();
    default: return 0;
  }
}

void ReserveGroupStates(GroupStates& states, std::uint8_t agg_type, std::uint8_t agg_kind,
                        std::int32_t original_type) {
  ReserveGroupStates(states, agg_type, agg_kind, original_type, kReservedGroups);
}

void ReserveGroupStates(GroupStates& states, std::uint8_t agg_type, std::uint8_t agg_kind, std::int32_t original_type,
                        std::uint64_t groups) {
  const std::uint64_t kReservedGroups = groups;
  switch (agg_kind) {
    case agg_kind::kPlain:
    case agg_kind::kEveryRow: {
      if (states.values_.capacity() < kReservedGroups) states.values_.reserve(kReservedGroups);
      // The bitmap's words grow with it; reserving them means a word vector
      // of that capacity under the same bit count.
      BaseDynamicBitmap::word_vector words(states.nulls_.words());
      if (words.capacity() < (kReservedGroups + 63) / 64) {
        words.reserve((kReservedGroups + 63) / 64);
        states.nulls_ = BaseDynamicBitmap(states.nulls_.size(), std::move(words));
      }
      break;
    }
    case agg_kind::kDistinct:
      if (states.distinct_sets_.capacity() < kReservedGroups) states.distinct_sets_.reserve(kReservedGroups);
      break;
    case agg_kind::kWithinGroup:
      if (states.within_group_maps_.capacity() < kReservedGroups) {
        states.within_group_maps_.reserve(kReservedGroups);
      }
      break;
    default: break;
  }
  if ((agg_type == agg_type::kSum || agg_type == agg_type::kSumsq) && original_type == type_code::kDecimal &&
      states.decimals_.capacity() < kReservedGroups) {
    states.decimals_.reserve(kReservedGroups);
  }
}

namespace {

using InitValueFn = std::uint64_t (*)(void*, DecimalHolder*);

template <class Func>
constexpr std::array<std::array<InitValueFn, 2>, type_code::kNumCodes> InitValueRow() {
  return MakeValueTypeTable([]<class T>(std::type_identity<T>) {
    return std::array<InitValueFn, 2>{&AccumulationTraits<Func, T, std::false_type>::GetInitValue,
                                      &AccumulationTraits<Func, T, std::true_type>::GetInitValue};
  });
}

#define TV_INIT_ROW(F) InitValueRow<F>(),
constexpr std::array<std::array<std::array<InitValueFn, 2>, type_code::kNumCodes>, agg_type::kNumFunctions>
    kInitValues = {TV_AGG_FUNCTIONS(TV_INIT_ROW)};
#undef TV_INIT_ROW

}  // namespace

std::uint64_t DispatchGetInitValue(std::uint8_t agg_type, std::int32_t value_type, bool null_free, void* heap,
                                   DecimalHolder* holder) {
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
        // The probe tells whether the aggregate owns a Decimal per group.
        DecimalHolder probe;
        DispatchGetInitValue(agg_type, value_type, null_free, heap, &probe);
        const bool owns = probe.get() != nullptr;
        probe.Release();
        if (owns) states.decimals_.resize(group_count);
        states.values_.resize(group_count);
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
