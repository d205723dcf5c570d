#pragma once
// The steps of the group-state records that reach every plain aggregate's
// accumulation traits: a new group's initial state word by (function, value
// type, null-free flag), and growing a record to more groups.
#include <cstdint>

#include "engine/agg/group_states.h"

namespace qor::zo::engine::agg {

// The initial state word of a new group for (agg_type 0 to 8, value type
// code 0 to 9, null_free): 0 for every combination except Sum and Sumsq
// over Decimal, which allocate a zero Decimal on heap, hand it to holder
// and return its address. Selectors out of range raise 0x9005FFFF "invalid
// aggregation operator for this type."; a failed allocation raises the
// bad-alloc error and leaves holder as it was.
std::uint64_t DispatchGetInitValue(std::uint8_t agg_type, std::int32_t value_type, bool null_free, void* heap,
                                   DecimalHolder* holder);

// Grows one record to group_count groups after a chunk was grouped. agg_kind
// 0 and 1: values_ from DispatchGetInitValue (decimals_ receives the owners;
// a wide sum's integers zero and its values_ unwritten instead),
// nulls_ with new bits set for Max, Min, First and the ordered-set
// functions, clear for Count, and for Sum and Sumsq set exactly when the
// argument holds nulls (not null_free); 2: empty sets on the record's heap;
// 3: empty maps on the record's heap; other kinds: nothing. A group count
// at or below the current one changes nothing.
void AppendAggResult(std::uint8_t agg_type, std::int32_t value_type, bool null_free, std::uint8_t agg_kind,
                     std::uint64_t group_count, GroupStates& states);

}  // namespace qor::zo::engine::agg
