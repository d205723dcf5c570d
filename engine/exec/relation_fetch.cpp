#include "engine/exec/relation_fetch.h"

#include <algorithm>
#include <functional>

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/block_fetch.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine {

FetchResult Fetch(const Context& context, const Relation& relation, std::uint64_t offset, std::uint64_t count) {
  try {
    const std::uint64_t visible = CountRows(relation);
    FetchResult result(context.GetAllocator());
    try {
      const std::function<void()> check = [&context] { context.ThrowIfCanceled(); };
      impl::FetchRows(relation, offset, count, visible, &result, std::max<std::uint32_t>(1, context.GetNumThreads()),
                      &check);
      // A cancel during the copy ends the call with its error, not with the
      // rows copied.
      context.ThrowIfCanceled();
    } catch (...) {
      FetchResultHelper::ReleaseTexts(result, context);
      throw;
    }
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Fetch");
  }
}

qor::vector<qor::vector<Object>> FetchObject(const Context& context, const Relation& relation, std::uint64_t offset,
                                             std::uint64_t count) {
  try {
    qor::vector<qor::vector<Object>> rows;
    bool texts = false;
    {
      FetchResult result = Fetch(context, relation, offset, count);
      texts = FetchResultHelper::HoldsTexts(result);
      // The copy's texts go on the request's threads once converted (or
      // when the conversion fails).
      try {
        rows = FetchResultHelper::ToObjectRows(result, context);
      } catch (...) {
        FetchResultHelper::ReleaseTexts(result, context);
        throw;
      }
      FetchResultHelper::ReleaseTexts(result, context);
    }
    // The copy is released: a cancel until then ends the call with its
    // error, the rows released as a failed conversion's are.
    if (context.IsCanceled()) {
      FetchResultHelper::ReleaseRows(rows, context, texts);
      context.ThrowIfCanceled();
    }
    return rows;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchObject");
  }
}

}  // namespace qor::zo::engine
