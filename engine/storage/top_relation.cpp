/*
 * Picks the row ids of a limited view once, when it is built, and hands them to the ordered base;
 * a reference picks again from the input, with the number of rows reached as its limit.
 */
#include "engine/storage/top_relation.h"

#include <algorithm>
#include <utility>

#include "engine/base/trail.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine {
namespace {

qor::vector<std::uint64_t> FirstVisibleRows(const Relation& relation, std::uint64_t count) {
  qor::vector<std::uint64_t> rows{qor::allocator<std::uint64_t>(qor::heap::SingletonHeap())};
  const ResultBitmap bitmap = relation.GetResultBitmap();
  if (!bitmap) {
    // Without a bitmap the allocated rows are taken as visible, so the ids are simply counted up:
    // 3 allocated rows and a count of 5 give 0, 1 and 2.
    const std::uint64_t n = std::min(count, relation.GetNumAllocatedRows());
    rows.reserve(n);
    for (std::uint64_t r = 0; r < n; ++r) rows.push_back(r);
    return rows;
  }
  const std::uint64_t size = bitmap->size();
  for (std::uint64_t r = bitmap->find_first(); r < size && rows.size() < count; r = bitmap->find_next(r, size)) {
    rows.push_back(r);
  }
  return rows;
}

}  // namespace

TopRelation::TopRelation(std::shared_ptr<const Relation> relation, std::uint64_t count) try
    : OrderedRelation(relation, FirstVisibleRows(*relation, count)) {
} catch (...) {
  RethrowWithTrail("qor::zo::engine::TopRelation::TopRelation");
}

std::unique_ptr<NestedRelation> TopRelation::MakeReferenceImpl() const {
  try {
    return std::make_unique<TopRelation>(Base(), RowOrder().size());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopRelation::MakeReferenceImpl");
  }
}

}  // namespace qor::zo::engine
