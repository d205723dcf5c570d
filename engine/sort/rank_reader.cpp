/*
 * Turns a block of a column's node ids into shifted ranks, one 64-bit word per row. The
 * constructor resolves the column's type, id width and the processor's AVX2 support once and keeps
 * the result as a function pointer, so a call to Add costs one indirect call. Behind it, AddBlock
 * reads the ids and picks a loop by whether a rank table and null flags are present. A non-null id
 * without a rank turns the result false, and the words are then unusable.
 */
#include "engine/sort/rank_reader.h"

#include <cstring>
#include <type_traits>

#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine::sort {
namespace {

using Coding = RankWords::Coding;

using Store = ItemRankReader::Store;

// With kSetAbove the OR acts as an addition only while first + r fits in the bits below the shift:
// rank 5 at shift 10 and position 3 give 5120 | 3 = 5123.
template <Store kStore>
[[gnu::always_inline]] inline void StoreRank(std::uint64_t* __restrict words, std::uint64_t r, std::uint64_t value,
                                             std::uint64_t first) {
  if constexpr (kStore == ItemRankReader::kOr) {
    words[r] |= value;
  } else if constexpr (kStore == ItemRankReader::kSet) {
    words[r] = value;
  } else {
    words[r] = value | (first + r);
  }
}

// kTable: the ranks come from the coding's table; kNulls: nulls holds the
// rows' null flags. Inlined into one plain and one AVX2 copy.
template <class W, bool kTable, bool kNulls, Store kStore>
[[gnu::always_inline]] inline bool AddRanksBody(const W* __restrict ids, const std::uint64_t* __restrict nulls,
                                                std::uint64_t count, const Coding& c, unsigned shift,
                                                std::uint64_t first, std::uint64_t* __restrict words) {
  const std::uint64_t bound = c.bound;
  const std::uint64_t flip = c.flip;
  const std::uint64_t offset = c.offset;
  if constexpr (!kTable && !kNulls) {
    // Every id is its value: the largest one below the bound checks them
    // all.
    W largest = 0;
    // Runs to the end without an early exit, which keeps the loop simple to vectorize; words are
    // stored even for ids that fail the check below.
    for (std::uint64_t r = 0; r < count; ++r) {
      const W id = ids[r];
      largest = id > largest ? id : largest;
      // Descending order needs no branch: with flip all ones and offset 5 (five values, no nulls),
      // id 1 becomes ~1 + 5 = 3 in wrapping arithmetic, which is 5 - 1 - 1.
      StoreRank<kStore>(words, r, ((static_cast<std::uint64_t>(id) ^ flip) + offset) << shift, first);
    }
    // An empty block passes even when bound is 0, where the comparison alone would fail.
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
        // Ids past the end are clamped to the extra entry at bound, which holds no rank, so the
        // load stays inside the table and the row is still caught.
        value = table[id < bound ? id : bound];
        invalid = value == RankWords::kNoRank;
      } else {
        invalid = id >= bound;
      }
      std::uint64_t rank = (value ^ flip) + offset;
      if constexpr (kNulls) {
        const std::uint64_t null = (nulls[r / 64] >> (r % 64)) & 1;
        rank = null != 0 ? null_rank : rank;
        // A null row's id is never looked at as an error, since its rank comes from null_rank.
        invalid &= null ^ 1;
      }
      bad |= invalid;
      StoreRank<kStore>(words, r, rank << shift, first);
    }
    return bad == 0;
  }
}

template <class W, bool kTable, bool kNulls, Store kStore>
bool AddRanks(const W* ids, const std::uint64_t* nulls, std::uint64_t count, const Coding& c, unsigned shift,
              std::uint64_t first, std::uint64_t* words) {
  return AddRanksBody<W, kTable, kNulls, kStore>(ids, nulls, count, c, shift, first, words);
}

// May run only where the processor has AVX2; the constructor's check guards it.
template <class W, bool kTable, bool kNulls, Store kStore>
__attribute__((target("avx2"))) bool AddRanksAvx2(const W* ids, const std::uint64_t* nulls, std::uint64_t count,
                                                  const Coding& c, unsigned shift, std::uint64_t first,
                                                  std::uint64_t* words) {
  return AddRanksBody<W, kTable, kNulls, kStore>(ids, nulls, count, c, shift, first, words);
}

template <class W, bool kAvx2, bool kTable, bool kNulls>
bool AddStored(const W* ids, const std::uint64_t* nulls, std::uint64_t count, const Coding& c, unsigned shift,
               Store store, std::uint64_t first, std::uint64_t* words) {
  // The tag's type carries the store mode as a constant, so the row loop doesn't test it.
  const auto add = [&](auto tag) {
    constexpr Store kStore = decltype(tag)::value;
    if constexpr (kAvx2) {
      return AddRanksAvx2<W, kTable, kNulls, kStore>(ids, nulls, count, c, shift, first, words);
    } else {
      return AddRanks<W, kTable, kNulls, kStore>(ids, nulls, count, c, shift, first, words);
    }
  };
  switch (store) {
    case ItemRankReader::kOr: return add(std::integral_constant<Store, ItemRankReader::kOr>{});
    case ItemRankReader::kSet: return add(std::integral_constant<Store, ItemRankReader::kSet>{});
    default: return add(std::integral_constant<Store, ItemRankReader::kSetAbove>{});
  }
}

template <class ColumnType, class W, bool kAvx2>
bool AddBlock(const ItemRankReader& item, const std::uint64_t* rows, std::uint64_t count, ScanType scan, Store store,
              std::uint64_t first, std::uint64_t* words) {
  W ids[ItemRankReader::kBlock];
  std::uint64_t null_words[ItemRankReader::kBlock / 64];
  // Clears just the words the block uses: 70 rows take two words, 16 bytes.
  if (item.nullable) std::memset(null_words, 0, (count + 63) / 64 * sizeof(std::uint64_t));
  const auto read = static_cast<const ColumnType*>(item.column)
                        ->template BlockReadNodeID<W>(count, rows, scan, ids, item.nullable ? null_words : nullptr);
  // The read may hand back a pointer other than ids, so only the returned pointers are used from
  // here on.
  const W* got = read.first;
  const std::uint64_t* nulls = read.second;
  const Coding& c = item.coding;
  const unsigned shift = item.shift;
  // Decided by the returned pointer, not by item.nullable: a null pointer selects the loops
  // without null handling.
  if (nulls != nullptr) {
    return c.table != nullptr ? AddStored<W, kAvx2, true, true>(got, nulls, count, c, shift, store, first, words)
                              : AddStored<W, kAvx2, false, true>(got, nulls, count, c, shift, store, first, words);
  }
  return c.table != nullptr ? AddStored<W, kAvx2, true, false>(got, nullptr, count, c, shift, store, first, words)
                            : AddStored<W, kAvx2, false, false>(got, nullptr, count, c, shift, store, first, words);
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

// The reader borrows the column and the coding's table, so the relation and the RankWords must
// outlive it. Take the coding after RankWords::Init, whose shrink_to_fit may move the table.
ItemRankReader::ItemRankReader(const Relation& relation, std::uint16_t column_id, bool reads_nulls,
                               const RankWords::Coding& item_coding, unsigned item_shift)
    : column(nullptr), nullable(reads_nulls), coding(item_coding), shift(item_shift), add_(nullptr) {
  detail::VisitKind(relation, [&](const auto& r) {
    const auto* object = r.GetColumn(column_id);
    using ColumnType = std::remove_cv_t<std::remove_pointer_t<decltype(object)>>;
    // The type is erased here and survives only in add_, which casts back to it; both must come
    // from the same column.
    column = object;
    const std::int32_t mode = r.GetCompressMode(column_id);
    add_ = __builtin_cpu_supports("avx2") ? AddFunctionFor<ColumnType, true>(mode)
                                          : AddFunctionFor<ColumnType, false>(mode);
  });
}

}  // namespace qor::zo::engine::sort
