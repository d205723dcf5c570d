#include "engine/keys/result_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <oneapi/tbb/blocked_range.h>

#include "engine/keys/key_scan.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/base/cpu_resource.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using detail::KeyBlock;
using detail::PackArgument;
using detail::WithSource;

constexpr std::uint64_t kChunkRows = 0x4000;
constexpr std::uint64_t kMinGrain = 0x100000;
constexpr std::uint64_t kMaxArrayReserve = std::uint64_t{1} << 24;

template <class Map, class Key>
void InsertBlock(Map& map, const Key* keys, std::uint64_t count) {
  if constexpr (std::is_same_v<Map, ResultCache::ArrayMap>) {
    auto hint = map.end();
    for (std::uint64_t r = 0; r < count; ++r) hint = map.insert_hint(hint, {keys[r], kNoResult});
  } else {
    // The keys' home buckets are asked for first, so that their misses
    // overlap instead of each insertion waiting on its own.
    std::uint64_t hashes[kBlockRows];
    for (std::uint64_t r = 0; r < count; ++r) {
      hashes[r] = keys::AggHasher{}(keys[r]);
      map.prefetch(hashes[r]);
    }
    auto hint = map.end();
    for (std::uint64_t r = 0; r < count; ++r) hint = map.insert_hint(hint, {keys[r], kNoResult}, hashes[r]);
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

template <int Kind, class Source, class Map>
void ScanRange(const ScanJob& job, std::uint64_t first, std::uint64_t end, Map& map, std::uint64_t* row_ids) {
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
      InsertBlock(map, block->keys.data(), count);
    }
  }
}

template <int Kind>
std::shared_ptr<ResultCache> ScanLeaf(const ScanJob& job, std::uint64_t first, std::uint64_t end) {
  try {
    void* heap = job.plan.layout.get_allocator().heap();
    auto cache = std::shared_ptr<ResultCache>(ResultCache::Create(Kind, job.plan.key_range, heap));
    qor::vector<std::uint64_t> row_ids(kChunkRows, 0, qor::allocator<std::uint64_t>(heap));
    cache->Visit([&](auto& map) {
      using Map = std::remove_reference_t<decltype(map)>;
      if constexpr (std::is_same_v<Map, typename std::variant_alternative_t<Kind, ResultCache::Maps>::element_type>) {
        WithSource(job.source, [&](auto tag) { ScanRange<Kind, decltype(tag)>(job, first, end, map, row_ids.data()); });
      }
    });
    return cache;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateCacheWorker::operator()");
  }
}

template <int... Kinds>
std::shared_ptr<ResultCache> ScanLeafOfKind(int kind, const ScanJob& job, std::uint64_t first, std::uint64_t end,
                                            std::integer_sequence<int, Kinds...>) {
  std::shared_ptr<ResultCache> out;
  ((kind == Kinds ? (void)(out = ScanLeaf<Kinds>(job, first, end)) : (void)0), ...);
  return out;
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

std::unique_ptr<ResultCache> ResultCache::Create(int kind, std::uint64_t key_range, void* heap) {
  return std::unique_ptr<ResultCache>(new ResultCache(CreateKeyMaps(kind, key_range, heap), heap));
}

std::uint64_t ResultCache::Size() const noexcept {
  return std::visit([](const auto& map) { return map->size(); }, maps_);
}

void ResultCache::Merge(const Context& context, const ResultCache& source) {
  try {
    std::visit(
        [&](auto& target) {
          using Ptr = std::decay_t<decltype(target)>;
          auto& from = *std::get<Ptr>(source.maps_);
          using Map = typename Ptr::element_type;
          if constexpr (std::is_same_v<Map, ArrayMap>) {
            std::uint64_t n = 0;
            for (auto it = from.begin(); !(it == from.end()); ++it, ++n) {
              if (n % kMergeCheck == 0) context.ThrowIfCanceled();
              target->insert({it.key(), kNoResult});
            }
          } else {
            for (std::uint64_t i = 0; i < from.bucket_count(); ++i) {
              if (i % kMergeCheck == 0) context.ThrowIfCanceled();
              const auto& bucket = from.bucket_at(i);
              if (!bucket.occupied) continue;
              target->insert({bucket.key, kNoResult}, keys::AggHasher{}(bucket.key));
            }
          }
        },
        maps_);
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
    std::uint64_t grain = std::max(kMinGrain, (rows + threads - 1) / threads);
    const std::uint32_t requested = ThreadsForGrain(rows, grain);
    std::shared_ptr<ResultCache> cache;
    {
      CalculateCpuResource grant(requested);
      grain = GrainForGrant(rows, grain, requested, grant.GetNumThreads());
      const ScanJob job{context, source, arguments, plan, selection};
      if (rows == 0) {
        cache = ScanLeafOfKind(plan.kind, job, 0, 0, std::make_integer_sequence<int, keys::kNumGroupingTypes>{});
      } else {
        cache = qor::parallel_reduce(
            oneapi::tbb::blocked_range<std::uint64_t>(0, rows, grain), std::shared_ptr<ResultCache>(),
            [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const std::shared_ptr<ResultCache>&) {
              return ScanLeafOfKind(plan.kind, job, range.begin(), range.end(),
                                    std::make_integer_sequence<int, keys::kNumGroupingTypes>{});
            },
            [&](std::shared_ptr<ResultCache> lower, std::shared_ptr<ResultCache> upper) {
              try {
                context.ThrowIfCanceled();
                if (lower->Size() < upper->Size()) lower.swap(upper);
                lower->Merge(context, *upper);
                return lower;
              } catch (...) {
                RethrowWithTrail("qor::zo::engine::CreateCacheWorker::join");
              }
            });
      }
    }
    // The only owner left: hand the cache over.
    auto* raw = new ResultCache(std::move(*cache));
    return std::unique_ptr<ResultCache>(raw);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateResultCache");
  }
}

}  // namespace qor::zo::engine
