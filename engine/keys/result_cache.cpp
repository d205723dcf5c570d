#include "engine/keys/result_cache.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "engine/base/cpu_resource.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/keys/key_scan.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using detail::KeyBlock;
using detail::PackArgument;
using detail::WithSource;

constexpr std::uint64_t kChunkRows = 0x4000;
// The least rows a worker scans: a row costs tens of nanoseconds, so an
// input of a million rows (an aggregation's groups) is worth spreading.
constexpr std::uint64_t kMinGrain = 0x10000;
// The most keys a worker's cache makes room for before its scan: a worker
// expects as many keys as rows up to this, so that a cache of many distinct
// keys does not double a dozen times, while one of few keys over many rows
// costs at most a few megabytes.
constexpr std::uint64_t kMaxLeafReserve = std::uint64_t{1} << 17;
// Shards per worker of a split build, so that the shards' merges even out.
constexpr std::uint64_t kShardsPerWorker = 8;
constexpr std::uint64_t kMaxArrayReserve = std::uint64_t{1} << 24;

// f(std::integral_constant<int, kind>) for a kind of 0 to 6.
template <class F, int... Kinds>
void WithKindOf(int kind, const F& f, std::integer_sequence<int, Kinds...>) {
  ((kind == Kinds ? f(std::integral_constant<int, Kinds>{}) : void()), ...);
}
template <class F>
void WithKind(int kind, const F& f) {
  WithKindOf(kind, f, std::make_integer_sequence<int, keys::kNumGroupingTypes>{});
}

// Inserts the block's keys into the cache's maps (alternative Kind).
template <int Kind, class Key>
void InsertBlock(const ResultCache& cache, const Key* keys, std::uint64_t count) {
  if constexpr (Kind == keys::kArray) {
    auto& map = cache.Map<Kind>();
    auto hint = map.end();
    for (std::uint64_t r = 0; r < count; ++r) hint = map.insert_hint(hint, {keys[r], kNoResult});
  } else {
    // The keys' home buckets are asked for first, so that their misses
    // overlap instead of each insertion waiting on its own.
    std::uint64_t hashes[kBlockRows];
    for (std::uint64_t r = 0; r < count; ++r) {
      hashes[r] = keys::AggHasher{}(keys[r]);
      cache.Map<Kind>(cache.ShardOf(hashes[r])).prefetch(hashes[r]);
    }
    if (cache.ShardCount() == 1) {
      auto& map = cache.Map<Kind>();
      auto hint = map.end();
      for (std::uint64_t r = 0; r < count; ++r) hint = map.insert_hint(hint, {keys[r], kNoResult}, hashes[r]);
    } else {
      for (std::uint64_t r = 0; r < count; ++r) {
        cache.Map<Kind>(cache.ShardOf(hashes[r])).insert({keys[r], kNoResult}, hashes[r]);
      }
    }
  }
}

// One worker's scan of the rows [first, end) in chunks.
struct ScanJob {
  const Context& context;
  const Relation& source;
  const qor::vector<std::uint16_t>& arguments;
  const KeyPlan& plan;
  const SelectionBits* selection;
};

template <int Kind, class Source>
void ScanRange(const ScanJob& job, std::uint64_t first, std::uint64_t end, const ResultCache& cache,
               std::uint64_t* row_ids) {
  const auto& source = static_cast<const typename Source::Relation&>(job.source);
  const bool visible_all = job.selection == nullptr && !job.source.GetResultBitmap();
  std::optional<KeyBlock<Kind>> block;
  for (std::uint64_t chunk = first; chunk < end; chunk += kChunkRows) {
    job.context.ThrowIfCanceled();
    const std::uint64_t stop = std::min(end, chunk + kChunkRows);
    const std::uint64_t n = job.selection != nullptr ? ReadSelectedRows(*job.selection, chunk, stop, row_ids)
                                                     : job.source.BlockReadRowID(chunk, stop, row_ids);
    if (n == 0) continue;
    if (!block) block.emplace(job.context, job.plan.key_words);
    const ScanType consecutive = visible_all ? kSequential : kRandom;
    for (std::uint64_t b = 0; b < n; b += kBlockRows) {
      const std::uint64_t count = std::min(kBlockRows, n - b);
      block->Clear();
      for (std::size_t i = 0; i < job.arguments.size(); ++i) {
        PackArgument<Source>(source, job.arguments[i], job.plan.layout[i], row_ids + b, count, consecutive,
                             block->keys.data());
      }
      InsertBlock<Kind>(cache, block->keys.data(), count);
    }
  }
}

template <int Kind>
std::unique_ptr<ResultCache> ScanLeaf(const ScanJob& job, std::uint64_t first, std::uint64_t end, int shard_bits) {
  try {
    void* heap = job.plan.layout.get_allocator().heap();
    auto cache = ResultCache::Create(Kind, job.plan.key_range, heap, shard_bits);
    cache->Reserve(std::min({end - first, kMaxLeafReserve, job.plan.key_range}));
    qor::vector<std::uint64_t> row_ids(kChunkRows, 0, qor::allocator<std::uint64_t>(heap));
    WithSource(job.source, [&](auto tag) { ScanRange<Kind, decltype(tag)>(job, first, end, *cache, row_ids.data()); });
    return cache;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateCacheWorker::operator()");
  }
}

// Adds the keys of from (alternative Kind) that the target lacks, with
// kNoResult, each to the map map_of(its hash) (hash kinds; "array":
// map_of(0)). The cancel is checked every kMergeCheck keys or buckets.
template <int Kind, class Map, class MapOf>
void MergeInto(const Context& context, const Map& from, const MapOf& map_of) {
  if constexpr (Kind == keys::kArray) {
    auto& target = *map_of(0);
    auto& source = const_cast<Map&>(from);  // the array map iterates through a non-const begin
    std::uint64_t n = 0;
    for (auto it = source.begin(); !(it == source.end()); ++it, ++n) {
      if (n % ResultCache::kMergeCheck == 0) context.ThrowIfCanceled();
      target.insert({it.key(), kNoResult});
    }
  } else {
    // The target bucket of the key kMergeAhead buckets on is asked for
    // before this one goes in, so that the insertions' misses overlap.
    constexpr std::uint64_t kMergeAhead = 16;
    const std::uint64_t buckets = from.bucket_count();
    for (std::uint64_t i = 0; i < buckets; ++i) {
      if (i % ResultCache::kMergeCheck == 0) context.ThrowIfCanceled();
      if (i + kMergeAhead < buckets) {
        const auto& ahead = from.bucket_at(i + kMergeAhead);
        if (ahead.occupied) map_of(ahead.hash)->prefetch(ahead.hash);
      }
      const auto& bucket = from.bucket_at(i);
      if (!bucket.occupied) continue;
      map_of(bucket.hash)->insert({bucket.key, kNoResult}, bucket.hash);
    }
  }
}

}  // namespace

std::uint64_t ReadSelectedRows(const SelectionBits& selection, std::uint64_t first, std::uint64_t last,
                               std::uint64_t* out) noexcept {
  last = std::min(last, selection.is_true.size());
  if (first >= last) return 0;
  const BaseDynamicBitmap& rows = selection.not_false;
  const std::uint64_t limit = std::min(last, rows.size());
  std::uint64_t pos = first;
  if (pos >= limit || !rows.test(pos)) {
    pos = pos >= limit ? BaseDynamicBitmap::npos : rows.find_next(pos, limit);
    if (pos == BaseDynamicBitmap::npos) return 0;
  }
  std::uint64_t written = 0;
  while (pos != BaseDynamicBitmap::npos) {
    out[written++] = pos;
    pos = rows.find_next(pos, limit);
  }
  return written;
}

ResultCache::Maps CreateKeyMaps(int kind, std::uint64_t key_range, void* heap) {
  ResultCache::Maps maps;
  switch (kind) {
    case keys::kArray:
      maps.emplace<0>(std::make_unique<ResultCache::ArrayMap>(heap, std::min(key_range, kMaxArrayReserve)));
      break;
    case keys::kFixed64:
      maps.emplace<1>(std::make_unique<ResultCache::HashMap<keys::Fixed64Key>>(heap, 512));
      break;
    case keys::kFixed128:
      maps.emplace<2>(std::make_unique<ResultCache::HashMap<keys::Fixed128Key>>(heap, 512));
      break;
    case keys::kFixed192:
      maps.emplace<3>(std::make_unique<ResultCache::HashMap<keys::Fixed192Key>>(heap, 512));
      break;
    case keys::kFixed256:
      maps.emplace<4>(std::make_unique<ResultCache::HashMap<keys::Fixed256Key>>(heap, 512));
      break;
    case keys::kFixed320:
      maps.emplace<5>(std::make_unique<ResultCache::HashMap<keys::Fixed320Key>>(heap, 256));
      break;
    case keys::kMassive:
      maps.emplace<6>(std::make_unique<ResultCache::HashMap<keys::MassiveKey>>(heap, 512));
      break;
    default:
      throw Exception(error::kBadState, "invalid key-map kind.");
  }
  return maps;
}

std::unique_ptr<ResultCache> ResultCache::Create(int kind, std::uint64_t key_range, void* heap, int shard_bits) {
  if (kind == keys::kArray || shard_bits < 0) shard_bits = 0;
  shard_bits = std::min(shard_bits, kMaxShardBits);
  qor::vector<Maps> shards{qor::allocator<Maps>(heap)};
  const std::uint64_t count = std::uint64_t{1} << shard_bits;
  shards.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) shards.push_back(CreateKeyMaps(kind, key_range, heap));
  return std::unique_ptr<ResultCache>(new ResultCache(std::move(shards), shard_bits, heap));
}

std::uint64_t ResultCache::Size() const noexcept {
  std::uint64_t size = 0;
  ForEachMap([&](const auto& map) { size += map.size(); });
  return size;
}

void ResultCache::Reserve(std::uint64_t keys) {
  const std::uint64_t each = keys / shards_.size() + (keys % shards_.size() != 0 ? 1 : 0);
  ForEachMap([each](auto& map) {
    if constexpr (!std::is_same_v<std::decay_t<decltype(map)>, ArrayMap>) {
      // At most four keys in five buckets, where the neighbourhoods rarely
      // fill.
      const std::uint64_t buckets = each + each / 4;
      if (buckets > map.bucket_count()) map.rehash(buckets);
    }
  });
}

void ResultCache::Merge(const Context& context, const ResultCache& source) {
  try {
    context.ThrowIfCanceled();
    WithKind(Kind(), [&](auto kind) {
      constexpr int kKind = kind.value;
      const auto map_of = [this](std::uint64_t hash) { return &Map<kKind>(ShardOf(hash)); };
      for (std::uint64_t shard = 0; shard < source.ShardCount(); ++shard) {
        MergeInto<kKind>(context, source.Map<kKind>(shard), map_of);
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::MergeResultCache::operator()");
  }
}

KeyPlan MakeKeyPlan(const Context& context, const Relation& source, const qor::vector<std::uint16_t>& arguments,
                    void* heap) {
  KeyPlan plan{KeyLayout(qor::allocator<KeyField>(heap))};
  keys::Layout widths{qor::allocator<std::uint64_t>(heap)}, offsets{qor::allocator<std::uint64_t>(heap)},
      nulls{qor::allocator<std::uint64_t>(heap)};
  plan.bits = keys::GetCompressParams(source, arguments, widths, offsets, nulls);
  plan.layout.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) plan.layout.push_back({offsets[i], widths[i], nulls[i]});
  plan.kind = keys::GetGroupingType(context, plan.bits, "Expression");
  plan.key_range = plan.bits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << plan.bits;
  plan.key_words = keys::KeyWords(plan.bits);
  return plan;
}

std::unique_ptr<ResultCache> BuildResultCache(const Context& context, const Relation& source,
                                              const qor::vector<std::uint16_t>& arguments, const KeyPlan& plan,
                                              const SelectionBits* selection) {
  try {
    const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const std::uint64_t rows = source.GetNumAllocatedRows();
    const ScanJob job{context, source, arguments, plan, selection};
    std::unique_ptr<ResultCache> out;
    WithKind(plan.kind, [&](auto kind) {
      constexpr int kKind = kind.value;
      std::uint64_t grain = std::max(kMinGrain, (rows + threads - 1) / threads);
      const std::uint32_t requested = ThreadsForGrain(rows, grain);
      CalculateCpuResource grant(requested);
      grain = GrainForGrant(rows, grain, requested, grant.GetNumThreads());
      const std::uint64_t workers = rows == 0 ? 1 : rows / grain + (rows % grain != 0 ? 1 : 0);
      if (workers <= 1) {
        out = ScanLeaf<kKind>(job, 0, rows, 0);
        return;
      }
      // Each worker's cache in shards; the shards of the result are merged
      // side by side, each from that shard of every worker's cache.
      const int shard_bits =
          kKind == keys::kArray
              ? 0
              : std::min(ResultCache::kMaxShardBits, static_cast<int>(std::bit_width(workers * kShardsPerWorker - 1)));
      qor::vector<std::unique_ptr<ResultCache>> leaves(
          workers, qor::allocator<std::unique_ptr<ResultCache>>(plan.layout.get_allocator().heap()));
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, workers, 1),
                        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t w = range.begin(); w < range.end(); ++w) {
                            leaves[w] = ScanLeaf<kKind>(job, w * grain, std::min(rows, (w + 1) * grain), shard_bits);
                          }
                        });
      // Merges shard of leaves[from] into that of leaves[into]: the larger
      // of the two maps takes the other's keys (each of them lies in the
      // same shard of both) and ends in leaves[into]; the other's memory
      // goes back at once.
      const auto merge_shard = [&](std::uint64_t shard, std::uint64_t into, std::uint64_t from) {
        try {
          if (from >= workers) return;
          context.ThrowIfCanceled();
          auto& a = std::get<kKind>(leaves[into]->shards_[shard]);
          auto& b = std::get<kKind>(leaves[from]->shards_[shard]);
          if (a->size() < b->size()) a.swap(b);
          auto* target = a.get();
          MergeInto<kKind>(context, *b, [target](std::uint64_t) { return target; });
          b.reset();
        } catch (...) {
          RethrowWithTrail("qor::zo::engine::CreateCacheWorker::join");
        }
      };
      // Before the workers' maps of shard merge into the first worker's:
      // puts the largest first, and makes room in it for the keys the merge
      // is expected to hold, so that it does not re-place its keys at each
      // doubling on the way. Each other map brings its size less the share
      // of an evenly spaced sample of its keys that the first map holds;
      // keys two other maps share count twice, so the estimate lies between
      // the union and the sum of the sizes.
      const auto reserve_shard = [&](std::uint64_t shard) {
        if constexpr (kKind != keys::kArray) {
          try {
            constexpr std::uint64_t kSampleKeys = 64;
            const auto map = [&](std::uint64_t w) -> auto& { return std::get<kKind>(leaves[w]->shards_[shard]); };
            for (std::uint64_t w = 1; w < workers; ++w) {
              if (map(w)->size() > map(0)->size()) map(0).swap(map(w));
            }
            auto& first = *map(0);
            std::uint64_t expected = first.size();
            for (std::uint64_t w = 1; w < workers; ++w) {
              const auto& other = *map(w);
              if (other.size() == 0) continue;
              const std::uint64_t step = std::max<std::uint64_t>(1, other.bucket_count() / kSampleKeys);
              std::uint64_t sampled = 0;
              std::uint64_t held = 0;
              for (std::uint64_t i = 0; i < other.bucket_count(); i += step) {
                const auto& bucket = other.bucket_at(i);
                if (!bucket.occupied) continue;
                ++sampled;
                if (!(first.find(bucket.key, bucket.hash) == first.end())) ++held;
              }
              expected += sampled == 0 ? other.size() : other.size() - other.size() * held / sampled;
            }
            // At most four keys in five buckets, as ResultCache::Reserve
            // makes room.
            const std::uint64_t buckets = expected + expected / 4;
            if (buckets > first.bucket_count()) first.rehash(buckets);
          } catch (...) {
            RethrowWithTrail("qor::zo::engine::CreateCacheWorker::join");
          }
        }
      };
      if (shard_bits == 0) {
        // One map a worker ("array"): merged pairwise, pairs side by side.
        for (std::uint64_t step = 1; step < workers; step *= 2) {
          const std::uint64_t pairs = (workers - step + 2 * step - 1) / (2 * step);
          qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, pairs, 1),
                            [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                              for (std::uint64_t p = range.begin(); p < range.end(); ++p) {
                                const std::uint64_t into = p * 2 * step;
                                merge_shard(0, into, into + step);
                              }
                            });
        }
      } else {
        const std::uint64_t shards = std::uint64_t{1} << shard_bits;
        qor::parallel_for(
            oneapi::tbb::blocked_range<std::uint64_t>(0, shards, std::max<std::uint64_t>(1, shards / workers)),
            [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
              for (std::uint64_t shard = range.begin(); shard < range.end(); ++shard) {
                reserve_shard(shard);
                for (std::uint64_t w = 1; w < workers; ++w) merge_shard(shard, 0, w);
              }
            });
      }
      out = std::move(leaves[0]);
    });
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateResultCache");
  }
}

}  // namespace qor::zo::engine
