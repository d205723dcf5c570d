/*
 * Fills a compound key map from a dimension's rows by parallel reduction. ScanCompoundKey gives
 * each range its own part, Execute fills that part through ForEachTranslatedKey, and the parts are
 * then merged, so no map is written by two tasks at once.
 */
#include "engine/join/compound_key_scan.h"

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/join_passes.h"

namespace qor::zo::engine::join {
namespace {

// Inserts the translated keys of the visible rows of [first, end) into map.
template <int Kind>
void Execute(const Context& context, const Relation& dimension, const qor::vector<std::uint16_t>& columns,
             const qor::vector<DimToFactNodeIds>& translations, std::uint64_t first, std::uint64_t end,
             CompoundMap& part) {
  auto& map = part.Get<Kind>();
  try {
    // The insertion hint: the previous insertion's position.
    auto hint = map.end();
    ForEachTranslatedKey<Kind>(
        context, dimension, columns, part.GetCompressParams(), translations, first, end,
        [&](std::uint64_t, const auto* key) {
          // A null key marks a row that matches no fact key; it uses up no id.
          if (key == nullptr) return;
          // For keys A, B, A the first two get ids 0 and 1; the third offers id 2 but finds A
          // present and changes nothing.
          const std::pair<const typename CompoundMapOf<Kind>::Key, std::uint64_t> entry{*key, map.size()};
          if constexpr (Kind == keys::kArray) {
            hint = map.insert_hint(hint, entry);
          } else {
            hint = map.insert_hint(hint, entry, keys::AggHasher()(*key));
          }
        });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::Execute");
  }
}

}  // namespace

CompoundMap ScanCompoundKey(const Context& context, const qor::allocator<void>& allocator, const Relation& dimension,
                            const qor::vector<std::uint16_t>& dimension_columns,
                            const qor::vector<DimToFactNodeIds>& translations, CompoundMap empty,
                            std::uint64_t min_grain) {
  // Kind and layout are copied out, and the parts are created from them; empty itself receives no
  // keys.
  const std::uint8_t kind = empty.GetGroupingType();
  const CompoundKeyLayout layout = empty.GetCompressParams();
  const std::uint64_t rows = dimension.GetNumAllocatedRows();
  const std::uint64_t grain = RowGrain(rows, context.GetNumThreads(), min_grain);
  return ReduceRows(
      rows, grain, CompoundMap(),
      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const CompoundMap&) {
        // Parts share the kind and layout, which lets them be swapped and merged.
        CompoundMap part = CompoundMap::Create(allocator, layout, kind);
        VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
          Execute<Kind>(context, dimension, dimension_columns, translations, range.begin(), range.end(), part);
        });
        return part;
      },
      [](CompoundMap lower, CompoundMap upper) {
        // The larger map becomes the target, so fewer keys are inserted again. Ids from the
        // smaller part may change, so they are not final until the reduction ends.
        if (upper.Size() > lower.Size()) lower.Swap(upper);
        lower.Merge(upper);
        return lower;
      });
}

}  // namespace qor::zo::engine::join
