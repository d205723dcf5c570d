#pragma once
// The row-order copies of stored columns' values that the sums read
// instead of gathering each row's value from the dictionary by node id
// (row_order_values.h): int64 values, Intervals' microseconds and a Decimal
// dictionary's integer form as offsets in 1 to 8 bytes a row, doubles as
// themselves, or as floats where every value of the dictionary is one (its
// float form exists).
//
// A copy is made on the first sum that would gather from a dictionary
// whose values, as the sum reads them, pass kGatherCacheBytes (beyond the
// caches, each row's read is a dependent random read), over at least
// kMinCopyRows rows; it is kept with the column until the column changes.
// The copies counted in one budget (the context's: an in-process data
// node's own, else the process's) take at most "In-MemoryRowOrderMaxMB"
// in all (GetRowOrderMaxMB); where a copy would pass that, where its memory cannot
// be had, or where the request is canceled while it is made, none is made
// and the sum gathers as before. A copy is read as the dictionary would
// be: the same values, in the same order, so every answer, error and
// trail is the same either way.
#include <cstdint>
#include <memory>

#include "engine/storage/row_order_values.h"

namespace qor::zo::engine {

class Column;
class Context;

inline constexpr std::uint64_t kGatherCacheBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMinCopyRows = std::uint64_t{1} << 16;

// The copy of column's values (value type int64, Interval, double or
// Decimal) for a sum that would read bytes_per_key bytes a key from its
// dictionary (or its derived form): the one kept, else one made now where
// the rule above asks for it; null where it does not, or where none can be
// made. An Interval's copy holds its microseconds, a Decimal's its integer
// form (What().tag: the form's scale), a double's the doubles (kDoubles)
// or, where every value is a float, the floats (kFloats); rows must be the
// column's rows.
std::shared_ptr<const RowOrderValues> RowOrderValuesForSum(const Context& context, const Column& column,
                                                           std::uint32_t bytes_per_key);

// While one lives (on any thread), every sum that can read a copy makes
// and reads one, whatever the size of its dictionary and rows (the cap
// still holds): the tests hold the copies against the gathers.
class ScopedRowOrderEverywhere {
 public:
  ScopedRowOrderEverywhere() noexcept;
  ~ScopedRowOrderEverywhere();
  ScopedRowOrderEverywhere(const ScopedRowOrderEverywhere&) = delete;
  ScopedRowOrderEverywhere& operator=(const ScopedRowOrderEverywhere&) = delete;
};

}  // namespace qor::zo::engine
