#include "engine/join/compound_key_scan.h"

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/join_passes.h"

namespace qor::zo::engine::join {
namespace {

// Inserts the translated keys of the visible rows of [first, end) into map.
template <int Kind>
void Execute(const Context& context, const Relation& dimension, const qor::vector<std::uint16_t>& columns,
             const qor::vector<qor::vector<std::uint64_t>>& translations, std::uint64_t first, std::uint64_t end,
             CompoundMap& part) {
  auto& map = part.Get<Kind>();
  try {
    const ResultBitmap visible = dimension.GetResultBitmap();
    const BitmapIntersection selection(visible.get(), nullptr);
    if (first >= end || selection.IsEmpty(first, end)) return;
    const CompoundKeyLayout& layout = part.GetCompressParams();
    const KeyColumns key_columns(dimension, columns, context.GetAllocator());
    CompoundKeyBlock<Kind> keys(context.GetAllocator(), layout);
    CompoundKeyBlock<Kind> translated(context.GetAllocator(), layout);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    ForEachBlock(context, selection, first, end, [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t n) {
      PackKeys(key_columns, layout, rows, n, scan, keys.keys.data());
      auto hint = map.end();
      for (std::uint64_t j = 0; j < n; ++j) {
        auto& key = translated.keys[j];
        if constexpr (Kind == agg::kMassive) {
          std::fill(key.begin(), key.end(), 0);
        } else {
          key = {};
        }
        if (!TranslateDimensionKey(layout, keys.keys[j], translations, &key)) continue;
        const std::pair<const typename CompoundMapOf<Kind>::Key, std::uint64_t> entry{key, map.size()};
        if constexpr (Kind == agg::kArray) {
          hint = map.insert_hint(hint, entry);
        } else {
          hint = map.insert_hint(hint, entry, agg::AggHasher()(key));
        }
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::Execute");
  }
}

}  // namespace

CompoundMap ScanCompoundKey(const Context& context, const qor::allocator<void>& allocator, const Relation& dimension,
                            const qor::vector<std::uint16_t>& dimension_columns,
                            const qor::vector<qor::vector<std::uint64_t>>& translations, CompoundMap empty,
                            std::uint64_t min_grain) {
  const std::uint8_t kind = empty.GetGroupingType();
  const CompoundKeyLayout layout = empty.GetCompressParams();
  const std::uint64_t rows = dimension.GetNumAllocatedRows();
  const std::uint64_t grain = RowGrain(rows, context.GetNumThreads(), min_grain);
  return ReduceRows(
      rows, grain, CompoundMap(),
      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const CompoundMap&) {
        CompoundMap part = CompoundMap::Create(allocator, layout, kind);
        VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
          Execute<Kind>(context, dimension, dimension_columns, translations, range.begin(), range.end(), part);
        });
        return part;
      },
      [](CompoundMap lower, CompoundMap upper) {
        if (upper.Size() > lower.Size()) lower.Swap(upper);
        lower.Merge(upper);
        return lower;
      });
}

}  // namespace qor::zo::engine::join
