/*
 * Manages the Decimal each holder owns, and sets up, counts and reserves the per-group containers
 * of an aggregate's record. The containers share the heap given to the constructor, and agg_kind
 * picks which one is counted or reserved. Reserving raises capacity only, so group counts and null
 * bits stay as they were.
 */
#include "engine/agg/group_states.h"

#include <array>
#include <new>

#include "engine/agg/aggregation_param.h"
#include "engine/base/bad_alloc.h"
#include "engine/base/trail.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

// Only the pointer changes hands, so a state word holding the Decimal's address stays valid.
// Without the self check, Release would destroy the very value about to be taken.
DecimalHolder& DecimalHolder::operator=(DecimalHolder&& other) noexcept {
  if (this != &other) {
    Release();
    heap_ = other.heap_;
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

// value must not be the Decimal already held, because that one is freed before the new pointer is
// stored.
void DecimalHolder::Reset(void* heap, Decimal* value) noexcept {
  Release();
  heap_ = heap;
  value_ = value;
}

void DecimalHolder::Release() noexcept {
  if (value_ == nullptr) return;
  value_->~Decimal();
  heap::Deallocate(heap_ ? heap_ : heap::SingletonHeap(), value_, sizeof(Decimal));
  // Makes a repeated call, such as the destructor's after an explicit Release, stop at the null
  // test.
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
  // Hides the namespace constant of the same name: below, it means the caller's groups, not the
  // default 16,384.
  const std::uint64_t kReservedGroups = groups;
  switch (agg_kind) {
    case agg_kind::kPlain:
    case agg_kind::kEveryRow: {
      if (states.values_.capacity() < kReservedGroups) states.values_.reserve(kReservedGroups);
      // The bitmap's words grow with it; reserving them means a word vector
      // of that capacity under the same bit count.
      BaseDynamicBitmap::word_vector words(states.nulls_.words());
      // The division rounds up to whole words: 100 groups need 163 / 64 = 2 words, 16,384 need
      // exactly 256.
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

}  // namespace qor::zo::engine::agg
