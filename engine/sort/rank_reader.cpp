#include "engine/sort/rank_reader.h"

#include <cstring>
#include <type_traits>

#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::sort {
namespace {

using Coding = RankWords::Coding;

// kTable: the ranks come from the coding's table; kNulls: nulls holds the
// rows' null flags. Inlined into one plain and one AVX2 copy.
template <class W, bool kTable, bool kNulls>
[[gnu::always_inline]] inline bool AddRanksBody(const W* __restrict ids, const std::uint64_t* __restrict nulls,
                                                std::uint64_t count, const Coding& c, unsigned shift,
                                                std::uint64_t* __restrict words) {
  const std::uint64_t bound = c.bound;
  const std::uint64_t flip = c.flip;
  const std::uint64_t offset = c.offset;
  if constexpr (!kTable && !kNulls) {
    // Every id is its value: the largest one below the bound checks them
    // all.
    W largest = 0;
    for (std::uint64_t r = 0; r < count; ++r) {
      const W id = ids[r];
      largest = id > largest ? id : largest;
      words[r] |= ((static_cast<std::uint64_t>(id) ^ flip) + offset) << shift;
    }
    return count == 0 || static_cast<std::uint64_t>(largest) < bound;
  } else {
    const std::uint32_t* __restrict table = c.table;
    const std::uint64_t null_rank = c.null_rank;
    std::uint64_t bad = 0;
    for (std::uint64_t r = 0; r < count; ++r) {
      const std::uint64_t id = ids[r];
      std::uint64_t value = id;
      std::uint64_t invalid = 0;
      if constexpr (kTable) {
        value = table[id < bound ? id : bound];
        invalid = value == RankWords::kNoRank;
      } else {
        invalid = id >= bound;
      }
      std::uint64_t rank = (value ^ flip) + offset;
      if constexpr (kNulls) {
        const std::uint64_t null = (nulls[r / 64] >> (r % 64)) & 1;
        rank = null != 0 ? null_rank : rank;
        invalid &= null ^ 1;
      }
      bad |= invalid;
      words[r] |= rank << shift;
    }
    return bad == 0;
  }
}

template <class W, bool kTable, bool kNulls>
bool AddRanks(const W* ids, const std::uint64_t* nulls, std::uint64_t count, const Coding& c, unsigned shift,
              std::uint64_t* words) {
  return AddRanksBody<W, kTable, kNulls>(ids, nulls, count, c, shift, words);
}

template <class W, bool kTable, bool kNulls>
__attribute__((target("avx2"))) bool AddRanksAvx2(const W* ids, const std::uint64_t* nulls, std::uint64_t count,
                                                  const Coding& c, unsigned shift, std::uint64_t* words) {
  return AddRanksBody<W, kTable, kNulls>(ids, nulls, count, c, shift, words);
}

template <class ColumnType, class W, bool kAvx2>
bool AddBlock(const ItemRankReader& item, const std::uint64_t* rows, std::uint64_t count, ScanType scan,
              std::uint64_t* words) {
  W ids[ItemRankReader::kBlock];
  std::uint64_t null_words[ItemRankReader::kBlock / 64];
  if (item.nullable) std::memset(null_words, 0, (count + 63) / 64 * sizeof(std::uint64_t));
  const auto read = static_cast<const ColumnType*>(item.column)
                        ->template BlockReadNodeID<W>(count, rows, scan, ids, item.nullable ? null_words : nullptr);
  const W* got = read.first;
  const std::uint64_t* nulls = read.second;
  const Coding& c = item.coding;
  const unsigned shift = item.shift;
  if constexpr (kAvx2) {
    if (nulls != nullptr) {
      return c.table != nullptr ? AddRanksAvx2<W, true, true>(got, nulls, count, c, shift, words)
                                : AddRanksAvx2<W, false, true>(got, nulls, count, c, shift, words);
    }
    return c.table != nullptr ? AddRanksAvx2<W, true, false>(got, nullptr, count, c, shift, words)
                              : AddRanksAvx2<W, false, false>(got, nullptr, count, c, shift, words);
  } else {
    if (nulls != nullptr) {
      return c.table != nullptr ? AddRanks<W, true, true>(got, nulls, count, c, shift, words)
                                : AddRanks<W, false, true>(got, nulls, count, c, shift, words);
    }
    return c.table != nullptr ? AddRanks<W, true, false>(got, nullptr, count, c, shift, words)
                              : AddRanks<W, false, false>(got, nullptr, count, c, shift, words);
  }
}

template <class ColumnType, bool kAvx2>
auto AddFunctionFor(std::int32_t mode) {
  switch (mode) {
    case 0: return &AddBlock<ColumnType, std::uint8_t, kAvx2>;
    case 1: return &AddBlock<ColumnType, std::uint16_t, kAvx2>;
    case 2: return &AddBlock<ColumnType, std::uint32_t, kAvx2>;
    default: return &AddBlock<ColumnType, std::uint64_t, kAvx2>;
  }
}

}  // namespace

ItemRankReader::ItemRankReader(const Relation& relation, std::uint16_t column_id, bool reads_nulls,
                               const RankWords::Coding& item_coding, unsigned item_shift)
    : column(nullptr), nullable(reads_nulls), coding(item_coding), shift(item_shift), add_(nullptr) {
  detail::VisitKind(relation, [&](const auto& r) {
    const auto* object = r.GetColumn(column_id);
    using ColumnType = std::remove_cv_t<std::remove_pointer_t<decltype(object)>>;
    column = object;
    const std::int32_t mode = r.GetCompressMode(column_id);
    add_ = __builtin_cpu_supports("avx2") ? AddFunctionFor<ColumnType, true>(mode)
                                          : AddFunctionFor<ColumnType, false>(mode);
  });
}

}  // namespace qor::zo::engine::sort
