#include "engine/agg/aggregation_by_fact_key.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/agg/aggregation_definition.h"
#include "engine/agg/value_bounds.h"
#include "engine/agg/value_readers.h"
#include "engine/base/parallel.h"
#include "engine/base/row_shares.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {
namespace {

constexpr std::uint64_t kRowsPerKey = 8;
// The most fact keys counted (each worker keeps a 32-bit count per key),
// and the most rows.
constexpr std::uint64_t kMaxKeys = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxRows = std::uint64_t{1} << 32;
constexpr std::uint64_t kNull = ~std::uint64_t{0};
constexpr std::uint64_t kBlock = 64;
// The rows between two cancellation checks, and the rows a worker takes at
// a time once it may take rows of other shares.
constexpr std::uint64_t kChunk = 0x4000;
constexpr std::uint64_t kStealRows = 4 * kChunk;
// Group-by node ids index their groups directly while the largest is below
// twice the keys and this many more; beyond, they are ranked.
constexpr std::uint64_t kDirectIds = 4096;

// A column the aggregation reads, seen per fact key: a dimension column's
// table, or (no table) the fact key column itself.
struct PerKey {
  std::shared_ptr<const KeyedIds> ids;
  // The node id at key k (k == keys: the rows without a fact key), kNull
  // for a null.
  std::uint64_t At(std::uint64_t k, std::uint64_t keys) const {
    if (!ids) return k < keys ? k : kNull;
    return ids->Null(k) ? kNull : ids->Id(k);
  }
};

// The rows shown per fact key (index keys: the rows without one), counted
// by one worker per thread, each into its counts, reading the fact key
// column a block of 64 rows at a time with a cancellation check before
// every chunk; a worker takes its share of the rows a step at a time and,
// once done, steps of the others' shares (RowShares), so that a worker
// that starts late or runs slow leaves its rows to the others. False, with
// the counts unfinished, once a worker saw the request canceled.
bool CountRowsPerKey(const Context& context, const FactKeys& fact_keys, const BaseDynamicBitmap* visible,
                     std::uint64_t rows, qor::vector<std::uint64_t>& total) {
  const std::uint64_t keys = fact_keys.keys;
  const std::uint64_t blocks = (rows + kBlock - 1) / kBlock;
  const std::uint32_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  const auto workers = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, (blocks * kBlock + kChunk - 1) / kChunk)));
  const qor::allocator<std::uint32_t> alloc(context.GetAllocator());
  RowShares shares(blocks, workers, kStealRows / kBlock, alloc.heap());
  qor::vector<qor::vector<std::uint32_t>> counts(workers, qor::vector<std::uint32_t>(alloc),
                                                 qor::allocator<qor::vector<std::uint32_t>>(alloc));
  std::atomic<bool> canceled{false};
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, workers, 1), [&](const auto& range) {
    for (std::uint32_t own = range.begin(); own != range.end(); ++own) {
      qor::vector<std::uint32_t>& count = counts[own];
      count.assign(static_cast<std::size_t>(keys + 1), 0);
      std::uint32_t at = own;
      std::uint64_t first_block = 0;
      std::uint64_t end_block = 0;
      try {
        while (!canceled.load(std::memory_order_relaxed) && shares.Take(own, &at, true, &first_block, &end_block)) {
          const std::uint64_t first = first_block * kBlock;
          const std::uint64_t end = std::min(rows, end_block * kBlock);
          WithCompressMode(fact_keys.mode, [&]<class KW>(KW) {
            KW buffer[kBlock];
            std::uint64_t listed[kBlock];
            for (std::uint64_t chunk = first; chunk < end; chunk += kChunk) {
              if (context.IsCanceled()) {
                canceled.store(true, std::memory_order_relaxed);
                shares.Stop();
                return;
              }
              const std::uint64_t chunk_end = std::min(end, chunk + kChunk);
              for (std::uint64_t b = chunk; b < chunk_end; b += kBlock) {
                const std::uint64_t n = std::min(kBlock, chunk_end - b);
                std::uint64_t m = 0;
                if (visible == nullptr) {
                  for (; m < n; ++m) listed[m] = b + m;
                } else if (b < visible->size()) {
                  const std::uint64_t word = visible->data()[b / 64] & LowBits(std::min(n, visible->size() - b));
                  for (std::uint64_t bits = word; bits != 0; bits &= bits - 1) {
                    listed[m++] = b + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                  }
                }
                if (m == 0) continue;
                std::uint64_t null_word = 0;
                const auto read = fact_keys.column.BlockReadNodeID<KW>(
                    m, listed, visible == nullptr ? kSequential : kRandom, buffer, &null_word);
                const std::uint64_t nulls = read.second != nullptr ? read.second[0] & LowBits(m) : 0;
                for (std::uint64_t i = 0; i < m; ++i) {
                  ++count[((nulls >> i) & 1) != 0 ? keys : std::min<std::uint64_t>(read.first[i], keys)];
                }
              }
            }
          });
        }
      } catch (...) {
        shares.Stop();
        throw;
      }
    }
  });
  if (canceled.load()) return false;
  total.assign(static_cast<std::size_t>(keys + 1), 0);
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, keys + 1, kChunk), [&](const auto& range) {
    for (const auto& count : counts) {
      for (std::uint64_t k = range.begin(); k != range.end(); ++k) total[k] += count[k];
    }
  });
  return true;
}

}  // namespace

std::shared_ptr<NormalRelation> AggregateByFactKey(const Context& context, const Relation& input,
                                                   const qor::vector<std::uint16_t>& group_by,
                                                   const AggregationParams& aggregates, std::uint8_t mode,
                                                   std::uint16_t rewritten, bool* logged) {
  try {
    if (input.GetKind() != Relation::kJoined || mode == 1 || rewritten != 0 || group_by.size() > 1) return nullptr;
    const auto& joined = static_cast<const JoinedRelation&>(input);
    if (joined.GetNumIterations() != 1 || joined.GetNumRows() != joined.GetNumAllocatedRows()) return nullptr;
    // The columns read: the group-by column and the aggregates' (none for
    // a count of every row).
    qor::vector<std::uint16_t> read(group_by);
    for (const AggregationParam& p : aggregates) {
      if (p.agg_type == agg_type::kCount && p.agg_kind == agg_kind::kEveryRow) continue;
      const bool count = p.agg_type == agg_type::kCount && p.agg_kind == agg_kind::kPlain;
      const bool sum = p.agg_type == agg_type::kSum && p.agg_kind == agg_kind::kPlain &&
                       p.original_type == type_code::kInt64 && input.GetDataType(p.agg_column) == type_code::kInt64;
      if (!count && !sum) return nullptr;
      read.push_back(p.agg_column);
    }
    // Their fact key is the first dimension column's; every column read is
    // a column of that dimension or the fact key column itself.
    const FactKeys* fact_keys = nullptr;
    std::uint64_t side = 0;
    for (const std::uint16_t c : read) {
      if (joined.SideOf(c) == 0) continue;
      side = joined.SideOf(c);
      fact_keys = &joined.GetColumn(c)->GetFactKeys();
      break;
    }
    if (fact_keys == nullptr || fact_keys->rows == nullptr) return nullptr;
    for (const std::uint16_t c : read) {
      if (joined.SideOf(c) == side) continue;
      if (joined.SideOf(c) != 0) return nullptr;
      const AnyColumn fact_column(*joined.GetRelations()[0], joined.SideColumnOf(c));
      if (fact_column.kind() != fact_keys->column.kind() || fact_column.object() != fact_keys->column.object()) {
        return nullptr;
      }
    }
    const std::uint64_t keys = fact_keys->keys;
    const ResultBitmap visible = joined.GetResultBitmap();
    const std::uint64_t rows = joined.GetNumAllocatedRows();
    // The rows per key the join counted cost nothing more to read: then a
    // key per row shown is few enough.
    const qor::vector<std::uint64_t>* counted = joined.ShownRowsPerKeyOf(side);
    if (counted != nullptr && counted->size() != keys + 1) counted = nullptr;
    std::uint64_t shown = 0;
    if (counted != nullptr) {
      for (const std::uint64_t c : *counted) shown += c;
    } else {
      shown = visible ? BaseDynamicBitmap::count(visible->data(), visible->size(), 2) : rows;
    }
    if (keys > (counted != nullptr ? shown : shown / kRowsPerKey) || keys > kMaxKeys || rows >= kMaxRows) {
      return nullptr;
    }
    qor::vector<std::shared_ptr<Dictionary>> dictionaries{
        qor::allocator<std::shared_ptr<Dictionary>>(context.GetAllocator())};
    for (const AggregationParam& p : aggregates) {
      dictionaries.push_back(p.agg_type == agg_type::kSum ? joined.GetDictionary(p.agg_column) : nullptr);
      if (p.agg_type == agg_type::kSum &&
          (!dictionaries.back() || dictionaries.back()->GetValueType() != type_code::kInt64 ||
           !SumCannotWrap(*dictionaries.back(), shown))) {
        return nullptr;
      }
    }

    // The analysis-log entry of the general road's key. From here on a
    // cancel seen, or more groups than the limit, is left to the general
    // road, which raises it where and with the trail it raises it anyway.
    const qor::allocator<std::uint64_t> alloc(context.GetAllocator());
    keys::Layout widths(alloc), offsets(alloc), null_bits(alloc);
    keys::GetGroupingType(context, keys::GetCompressParams(input, group_by, widths, offsets, null_bits), "Aggregation");
    *logged = true;
    if (context.IsCanceled()) return nullptr;

    qor::vector<std::uint64_t> own(alloc);
    if (counted == nullptr && !CountRowsPerKey(context, *fact_keys, visible.get(), rows, own)) return nullptr;
    const qor::vector<std::uint64_t>& counts = counted != nullptr ? *counted : own;
    const auto per_key = [&](std::uint16_t c) {
      return PerKey{joined.SideOf(c) == 0 ? nullptr : joined.KeyedIdsOf(c)};
    };
    const PerKey group = group_by.empty() ? PerKey{} : per_key(group_by[0]);
    qor::vector<PerKey> arguments{qor::allocator<PerKey>(context.GetAllocator())};
    for (const AggregationParam& p : aggregates)
      arguments.push_back(p.agg_kind == agg_kind::kEveryRow ? PerKey{} : per_key(p.agg_column));

    // Groups by the group-by column's node id, in the order of the keys;
    // without one, one group. A node id's slot in group_of is the id
    // itself where the ids are few beside the keys, else its rank among the
    // ids the keys with rows read, so that the memory follows the keys and
    // not the dictionary (whose values the rows may leave mostly unused);
    // the last slot is the null group's.
    std::uint64_t largest = 0;
    for (std::uint64_t k = 0; k <= keys && !group_by.empty(); ++k) {
      if (counts[k] != 0 && group.At(k, keys) != kNull) largest = std::max(largest, group.At(k, keys));
    }
    qor::vector<std::uint64_t> ranked(alloc);  // the ids read, ascending, when ranked
    const bool by_rank = largest / 2 > keys + kDirectIds;
    if (by_rank) {
      for (std::uint64_t k = 0; k <= keys; ++k) {
        if (counts[k] != 0 && group.At(k, keys) != kNull) ranked.push_back(group.At(k, keys));
      }
      std::sort(ranked.begin(), ranked.end());
      ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
    }
    const std::uint64_t null_slot = by_rank ? ranked.size() : largest + 1;
    const auto slot_of = [&](std::uint64_t id) -> std::uint64_t {
      if (id == kNull) return null_slot;
      if (!by_rank) return id;
      return static_cast<std::uint64_t>(std::lower_bound(ranked.begin(), ranked.end(), id) - ranked.begin());
    };
    qor::vector<std::uint64_t> group_of(static_cast<std::size_t>(null_slot + 1), kNull, alloc);
    qor::vector<std::uint64_t> group_ids(alloc);  // per group its node id (kNull: null)
    if (group_by.empty()) group_ids.push_back(kNull);
    const std::uint64_t n = aggregates.size();
    qor::vector<std::int64_t> values(qor::allocator<std::int64_t>(context.GetAllocator()));
    qor::vector<std::uint8_t> has_value(qor::allocator<std::uint8_t>(context.GetAllocator()));
    values.resize(static_cast<std::size_t>(n * group_ids.size()), 0);
    has_value.resize(values.size(), 0);
    const std::uint64_t max_groups = GetMaxAggRows();
    for (std::uint64_t k = 0; k <= keys; ++k) {
      if (k % kChunk == 0 && context.IsCanceled()) return nullptr;
      const std::uint64_t rows_of_key = counts[k];
      if (rows_of_key == 0) continue;
      std::uint64_t g = 0;
      if (!group_by.empty()) {
        const std::uint64_t id = group.At(k, keys);
        std::uint64_t& slot = group_of[slot_of(id)];
        if (slot == kNull) {
          slot = group_ids.size();
          group_ids.push_back(id);
          if (TooManyAggregationRows(max_groups, group_ids.size())) return nullptr;
          values.resize(static_cast<std::size_t>(n * group_ids.size()), 0);
          has_value.resize(values.size(), 0);
        }
        g = slot;
      }
      for (std::uint64_t a = 0; a < n; ++a) {
        const AggregationParam& p = aggregates[a];
        const std::uint64_t id = p.agg_kind == agg_kind::kEveryRow ? 0 : arguments[a].At(k, keys);
        if (id == kNull) continue;
        std::int64_t& value = values[g * n + a];
        has_value[g * n + a] = 1;
        value += static_cast<std::int64_t>(rows_of_key) *
                 (p.agg_type == agg_type::kCount ? 1 : *dictionaries[a]->ValueAt<std::int64_t>(id));
      }
    }

    // The result, as the general road's builder writes it; a cancel seen
    // until it is done is the general road's too.
    if (context.IsCanceled()) return nullptr;
    const Definition definition = CreateResultDefinition(context, input, group_by, aggregates, mode);
    auto result = std::make_shared<NormalRelation>(definition, context.GetHeap());
    const std::uint64_t groups = group_ids.size();
    if (!group_by.empty()) WriteGroupColumn(*result, joined, group_by[0], group_ids, kNull);
    const auto first = static_cast<std::uint16_t>(group_by.size());
    for (std::uint64_t a = 0; a < n; ++a) {
      const auto c = static_cast<std::uint16_t>(first + a);
      for (std::uint64_t g = 0; g < groups; ++g) {
        if (aggregates[a].agg_type == agg_type::kCount || has_value[g * n + a] != 0) {
          result->AppendValue<std::int64_t>(c, values[g * n + a]);
        } else {
          result->AppendNull(c);
        }
      }
    }
    if (context.IsCanceled()) return nullptr;
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::AggregateByFactKey");
  }
}

}  // namespace qor::zo::engine::agg
