#pragma once
// The translation of one key column pair of a star join from the
// dimension's node ids into the fact's: for every entry of the dimension
// column's dictionary, the node id of the equal value in the fact column's
// dictionary, or all ones when there is none. It is made from the two
// dictionaries alone, by one ordered walk over both (for a large
// dimension of one type with the fact, one walk per value range on every
// thread).
//
// Strings join with strings (equal bytes), each date and time type with
// itself, and integers, doubles and decimals with one another: two integers
// as integers; an integer with a double as doubles (the integer's nearest
// double); any pair with a decimal as decimals (an integer exactly, a
// finite double through its 16-digit "%.15e" text). A NaN matches nothing;
// an infinity equals no decimal and sorts below (minus) or above (plus)
// every one. Several dimension values may reach one fact value (the doubles
// 0.3 and 0.1 + 0.2 against the decimal 0.3); every other pair of types
// raises 0x80003207 "invalid join expression(type mismatch)." when both
// dictionaries hold values.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/key_slots.h"

namespace qor::zo::engine {
class Context;
class Dictionary;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

inline constexpr std::uint64_t kNoFactNodeId = ~std::uint64_t{0};

// The fact node id of every dimension key: one slot per key below the
// dimension dictionary's key bound while its keys are dense, else one per
// entry, at the key's rank among the entries' keys (KeySlots).
struct DimToFactNodeIds {
  explicit DimToFactNodeIds(const qor::allocator<char>& alloc)
      : fact(qor::allocator<std::uint64_t>(alloc)), slots(alloc) {}

  // The fact node id of dimension node id key, or kNoFactNodeId.
  std::uint64_t Of(std::uint64_t key) const noexcept {
    const std::uint64_t slot = slots.SlotOf(key);
    return slot < fact.size() ? fact[slot] : kNoFactNodeId;
  }

  qor::vector<std::uint64_t> fact;  // by slot
  KeySlots slots;
};

// Takes the dimension dictionary's layout into dim_to_fact_nid, sizes it to
// its slots, all ones, and fills the matches.
void CreateDimToFactNodeId(const Context& context, const Dictionary& fact, const Dictionary& dimension,
                           DimToFactNodeIds& dim_to_fact_nid);

// Turns every fact node id of dim_to_fact_nid into its slot among the fact
// key column's sparse keys (fact_slots): the fact key by which the star
// join's structures of a single key column are then indexed.
void ToFactSlots(const Context& context, const KeySlots& fact_slots, DimToFactNodeIds& dim_to_fact_nid);

}  // namespace qor::zo::engine::join
