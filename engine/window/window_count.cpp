/*
 * Counts a partition's non-null cells, either as a running count over peer groups or as the size
 * of a set of distinct values.
 */
#include "engine/window/window_count.h"

#include <unordered_set>

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {
namespace {

// Equal objects must hash equally, or the set would count one value twice.
struct ObjectHash {
  std::size_t operator()(const Object& value) const noexcept { return static_cast<std::size_t>(value.Hash()); }
};

}  // namespace

void Count::operator()() const {
  try {
    if (param_->agg_kind == 2) {
      CalcByDistinct();
    } else {
      CalcByOrder();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Count::operator()");
  }
}

void Count::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    std::int64_t count = 0;
    // With peer groups {5, null} and {7} the rows get 1, 1 and 2.
    ForEachPeerGroup([&](std::uint64_t p) { count += arg.IsNull(p) ? 0 : 1; },
                     [&](std::uint64_t a, std::uint64_t b) { InsertRepeatedInt64(*result_, a, b, count); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Count::CalcByOrder");
  }
}

void Count::CalcByDistinct() const {
  try {
    ColumnReader& arg = Arg1();
    std::unordered_set<Object, ObjectHash, std::equal_to<Object>, qor::allocator<Object>> set(
        16, ObjectHash(), std::equal_to<Object>(), qor::allocator<Object>(heap_));
    for (std::uint64_t p = begin_; p < end_; ++p) {
      const Object& value = arg.Value(p);
      // The set stores a copy, as the reader's reference lasts only until its next call.
      if (!value.IsNull()) set.insert(value);
    }
    // A partition of nulls alone leaves the set empty and writes 0.
    InsertRepeatedInt64(*result_, begin_, end_, static_cast<std::int64_t>(set.size()));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Count::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
