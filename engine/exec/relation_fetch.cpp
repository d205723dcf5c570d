#include "engine/exec/relation_fetch.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/block_fetch.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {
namespace {

using Rows = qor::vector<qor::vector<Object>>;
using TextHeaps = FetchResultHelper::TextHeaps;

// The heaps the characters of result's texts lie on besides its own: those
// the block fetch named for its text columns (see block_fetch.h), once
// each; none when it named none for one of them.
std::optional<TextHeaps> HeapsOfTexts(const FetchResult& result,
                                      const qor::vector<std::shared_ptr<void>>& column_heaps) noexcept {
  try {
    if (column_heaps.size() != result.GetNumColumns()) return std::nullopt;
    TextHeaps heaps;
    for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
      if (result.GetType(c) != type_code::kString) continue;
      if (column_heaps[c] == nullptr) return std::nullopt;
      if (std::find(heaps.begin(), heaps.end(), column_heaps[c]) == heaps.end()) heaps.push_back(column_heaps[c]);
    }
    return heaps;
  } catch (...) {
    return std::nullopt;
  }
}

// Fetch, heaps receiving the heaps of the texts' characters (none when not
// known). A cancel, or any other failure, releases what was copied as
// FetchResultHelper::Release does.
FetchResult FetchWithTextHeaps(const Context& context, const Relation& relation, std::uint64_t offset,
                               std::uint64_t count, std::optional<TextHeaps>* heaps) {
  try {
    const std::uint64_t visible = CountRows(relation);
    FetchResult result(context.GetAllocator());
    qor::vector<std::shared_ptr<void>> column_heaps;
    try {
      const std::function<void()> check = [&context] { context.ThrowIfCanceled(); };
      const std::function<bool()> stop = [&context] { return context.IsCanceled(); };
      impl::FetchRows(relation, offset, count, visible, &result, std::max<std::uint32_t>(1, context.GetNumThreads()),
                      &check, &stop, &column_heaps);
      // A cancel during the copy ends the call with its error, not with the
      // rows copied.
      context.ThrowIfCanceled();
    } catch (...) {
      const std::optional<TextHeaps> known = HeapsOfTexts(result, column_heaps);
      Rows none(qor::allocator<qor::vector<Object>>(result.GetHeap()));
      FetchResultHelper::Release(result, none, context, known ? &*known : nullptr);
      throw;
    }
    *heaps = HeapsOfTexts(result, column_heaps);
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Fetch");
  }
}

}  // namespace

FetchResult Fetch(const Context& context, const Relation& relation, std::uint64_t offset, std::uint64_t count) {
  std::optional<TextHeaps> heaps;
  return FetchWithTextHeaps(context, relation, offset, count, &heaps);
}

qor::vector<qor::vector<Object>> FetchObject(const Context& context, const Relation& relation, std::uint64_t offset,
                                             std::uint64_t count) {
  try {
    Rows rows;
    bool texts = false;
    std::optional<TextHeaps> heaps;
    {
      FetchResult result = FetchWithTextHeaps(context, relation, offset, count, &heaps);
      texts = FetchResultHelper::HoldsTexts(result);
      const TextHeaps* known = heaps ? &*heaps : nullptr;
      // A failed conversion releases its rows with the copy.
      rows = FetchResultHelper::ToObjectRows(result, context, known);
      // The copy's texts go on the request's threads once converted, until
      // a cancel: the rows then go with what is left of the copy.
      FetchResultHelper::ReleaseTexts(result, context, true);
      if (context.IsCanceled()) {
        FetchResultHelper::Release(result, rows, context, known);
        context.ThrowIfCanceled();
      }
    }
    // The copy is released: a cancel until then ends the call with its
    // error, the rows released as a failed conversion's are.
    if (context.IsCanceled()) {
      FetchResultHelper::ReleaseRows(rows, context, texts, heaps ? &*heaps : nullptr);
      context.ThrowIfCanceled();
    }
    return rows;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchObject");
  }
}

}  // namespace qor::zo::engine
