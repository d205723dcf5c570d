#pragma once
// What an aggregation may take for granted about the values of a column's
// dictionary, read from the ends of its value index (no value is scanned):
// the least and the largest value, and whether a Sum over the column's rows
// can leave its range in any order of addition.
#include <cstdint>
#include <optional>
#include <utility>

namespace qor::zo::engine {
class Dictionary;
}

namespace qor::zo::engine::agg {

// The least and the largest value of a dictionary of T (int64 or double;
// doubles order every NaN after every number); nothing when it is empty.
template <class T>
std::optional<std::pair<T, T>> ValueBounds(const Dictionary& dictionary);

// Whether rows rows of the dictionary's values can be added in any order
// without leaving their range: for int64, rows times the largest magnitude
// fits int64; for doubles, every value is finite and rows times the largest
// magnitude stays below half the largest double (so that no rounding of a
// partial sum reaches infinity either). False for other value types.
bool SumCannotWrap(const Dictionary& dictionary, std::uint64_t rows);

}  // namespace qor::zo::engine::agg
