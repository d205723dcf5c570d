#pragma once
// NormalRelation::BulkLoad with a check: check (a request's cancellation
// check) runs between the load's passes and before each 16,384 values a
// pass stores, sorts, indexes or hands out (and before each bucket the
// sort of the new values sorts), so that a long load of a result column
// ends soon after a cancel. A throwing check leaves the column's dictionary
// as an allocation failure at that point would, with the same trail.
#include <cstdint>
#include <functional>

namespace qor::zo::engine {

class NormalRelation;

template <class T>
void CheckedBulkLoad(NormalRelation& relation, std::uint16_t column, std::uint64_t count, const std::uint64_t* values,
                     const std::uint64_t* null_words, std::int32_t threads, std::uint64_t* node_ids,
                     const std::function<void()>& check);

}  // namespace qor::zo::engine
