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
// columns, on the heap of the context's allocator. The request's
// cancellation is checked while the rows are made and copied (see
// block_fetch.h) and at the end; a cancel, or any other failure, ends the
// call with its error once the texts copied so far are freed on the
// request's threads.
FetchResult Fetch(const Context& context, const Relation& relation, std::uint64_t offset, std::uint64_t count);
// The same rows, one Object per cell; the texts of the fetched result are
// freed on the request's threads once converted, and a cancel until then
// ends the call with its error.
qor::vector<qor::vector<Object>> FetchObject(const Context& context, const Relation& relation, std::uint64_t offset,
                                             std::uint64_t count);

}  // namespace qor::zo::engine
