/*
 * Loads values into a column's dictionary in two steps, so that a caller's check can run during
 * the long one. An empty load through the column first gives it a dictionary of its own, then the
 * typed dictionary is loaded directly with the check. Without the first step the values could land
 * in a dictionary that other columns read.
 */
#include "engine/storage/checked_bulk_load.h"

#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/typed_dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {

template <class T>
void CheckedBulkLoad(NormalRelation& relation, std::uint16_t column, std::uint64_t count, const std::uint64_t* values,
                     const std::uint64_t* null_words, std::int32_t threads, std::uint64_t* node_ids,
                     const std::function<void()>& check) {
  try {
    Column* target = relation.GetColumn(column);
    try {
      // A load of no values makes the column's dictionary its own (a
      // referred one copied), as every load does first.
      target->BulkLoad<T>(0, values, null_words, threads, node_ids);
      if (count == 0) return;
      // The cast is unchecked, so T must be the column's value type. A thread count below 1, such
      // as 0 or -3, becomes 1 before the unsigned conversion.
      static_cast<Dictionary::Typed<T>*>(target->GetDictionary()->Get())
          ->BulkLoad(count, values, null_words, static_cast<std::uint32_t>(threads < 1 ? 1 : threads), node_ids,
                     &check);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::Column::BulkLoad");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BulkLoad");
  }
}

// The template's body is visible only here, so each value type needs an instantiation for callers
// to link.
#define TV_CHECKED_BULK_LOAD(T)                                                                                \
  template void CheckedBulkLoad<T>(NormalRelation&, std::uint16_t, std::uint64_t, const std::uint64_t*,       \
                                   const std::uint64_t*, std::int32_t, std::uint64_t*, const std::function<void()>&);
TV_VALUE_TYPES(TV_CHECKED_BULK_LOAD)
#undef TV_CHECKED_BULK_LOAD

}  // namespace qor::zo::engine
