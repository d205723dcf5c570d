#pragma once
// Fetch and FetchObject of the relation access functions: the block fetch of
// any relation into a result set on the heap of the request's allocator.
// They sit with the request's services, whose context and result set they
// use, above the relation access functions of storage.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/exec/fetch_result.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {

class Context;
class Relation;

// At most count visible rows after the first offset visible rows, all
// columns, on the heap of the context's allocator.
FetchResult Fetch(const Context& context, const Relation& relation, std::uint64_t offset, std::uint64_t count);
// The same rows, one Object per cell.
qor::vector<qor::vector<Object>> FetchObject(const Context& context, const Relation& relation, std::uint64_t offset,
                                             std::uint64_t count);

}  // namespace qor::zo::engine
