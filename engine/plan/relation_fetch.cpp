// Fetch and FetchObject of the relation access functions: the block fetch
// into a result set on the heap of the request's allocator. It lives with
// the plan layer, whose context and result set it uses, so that storage
// reaches the plan layer only from the view definition.
#include "engine/base/trail.h"
#include "engine/plan/context.h"
#include "engine/plan/fetch_result.h"
#include "engine/storage/block_fetch.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine {

FetchResult Fetch(const Context& context, const Relation& relation, std::uint64_t offset, std::uint64_t count) {
  try {
    const std::uint64_t visible = CountRows(relation);
    FetchResult result(context.GetAllocator());
    impl::FetchRows(relation, offset, count, visible, &result);
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Fetch");
  }
}

qor::vector<qor::vector<Object>> FetchObject(const Context& context, const Relation& relation, std::uint64_t offset,
                                             std::uint64_t count) {
  try {
    const FetchResult result = Fetch(context, relation, offset, count);
    return FetchResultHelper::ToObjectRows(result);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchObject");
  }
}

}  // namespace qor::zo::engine
