/*
 * Groups row positions by packed sort key. A map takes each distinct key to an index in records,
 * whose entry holds the first and last position and the count of that key's rows; the positions
 * between are chained through the shared row_links array. Scan builds this for a range of
 * positions and Join merges the body of a higher range into this one. Chains stay in ascending
 * position order throughout, which is what keeps equal keys stable.
 */
#include "engine/sort/sort_key_scan.h"

#include <optional>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::sort {
namespace {

using detail::KeyBlock;

constexpr std::uint64_t kReservedRecords = 16384;

// The variant index, which is the key-map kind, of a held map pointer.
template <class T, class... Ts>
constexpr int IndexIn(const std::variant<Ts...>*) {
  int i = 0;
  int found = -1;
  ((std::is_same_v<T, Ts> ? (found = i, ++i) : ++i), ...);
  return found;
}
template <class T>
constexpr int KindOf() {
  // The null pointer only carries the variant's type for deduction and is not dereferenced.
  return IndexIn<T>(static_cast<const SortKeyMaps*>(nullptr));
}

// Returns the index already stored for the key, or value itself when the key is new. Callers pass
// the current size of their records, so a result equal to that size means a record must be
// appended at once.
template <class Map, class Key>
std::uint64_t FindOrInsert(Map& map, const Key& key, std::uint64_t value) {
  if constexpr (std::is_same_v<Map, keys::array_map<>>) {
    return map.insert({key, value}).first.value();
  } else {
    const std::uint64_t hash = keys::AggHasher{}(key);
    auto it = map.find(key, hash);
    if (it == map.end()) it = map.insert({key, value}, hash).first;
    return it.value();
  }
}

// Adds position p to the chain of the key whose record index came back.
inline void AddPosition(qor::vector<SortKeyRows>& records, std::uint64_t* links, std::uint64_t index,
                        std::uint64_t p) {
  if (index == records.size()) {
    records.push_back({p, p, 1});
    return;
  }
  SortKeyRows& record = records[index];
  // Positions 4, 7 and 9 of one key give the record {4, 9, 3} with links[4] = 7 and links[7] = 9.
  // The last position's link is not set, so a walk must stop by the count or by last.
  links[record.last] = p;
  record.last = p;
  ++record.count;
}

template <int Kind, class Source, class Map>
void ScanRange(const SortKeyScanInput& in, std::uint64_t first, std::uint64_t end, Map& map,
               qor::vector<SortKeyRows>& records) {
  using Key = typename keys::KeyOf<Kind>::type;
  const auto& source = static_cast<const typename Source::Relation&>(in.relation);
  KeyBlock<Kind> block(in.context, in.key_words);
  std::uint64_t sequence[kBlockRows];
  for (std::uint64_t p = first; p < end; p += kBlockRows) {
    if ((p - first) % kCheckRows == 0) in.context.ThrowIfCanceled();
    const std::uint64_t count = std::min(kBlockRows, end - p);
    PackSortKeyBlock<Source>(source, in.columns, in.layout, in.row_ids, p, count, sequence, block);
    std::uint64_t previous = 0;
    for (std::uint64_t r = 0; r < count; ++r) {
      const Key& key = block.keys[r];
      // A run of equal keys reuses the index of the row before and skips the lookup, which pays on
      // input already clustered by key. The first row of a block has no predecessor in it and is
      // looked up.
      if (r == 0 || !(key == block.keys[r - 1])) previous = FindOrInsert(map, key, records.size());
      AddPosition(records, in.row_links, previous, p + r);
    }
  }
}

template <class Map>
void MergeInto(const Context& context, Map& target, qor::vector<SortKeyRows>& target_records, const Map& source,
               const qor::vector<SortKeyRows>& source_records, bool target_is_lower, std::uint64_t* links) {
  std::uint64_t merged = 0;
  auto merge_one = [&](const auto& key, std::uint64_t source_index) {
    if (++merged % kCheckRows == 0) context.ThrowIfCanceled();
    const SortKeyRows& s = source_records[source_index];
    const std::uint64_t index = FindOrInsert(target, key, target_records.size());
    // For a key new to the target the record is copied whole; its chain already lies in the shared
    // links and needs no change.
    if (index == target_records.size()) {
      target_records.push_back(s);
      return;
    }
    SortKeyRows& t = target_records[index];
    // The lower chain must come first: target 2, 5 and source 8, 9 set links[5] = 8 and last = 9.
    // When the target is the higher one, the source's tail is linked to the target's head instead.
    if (target_is_lower) {
      links[t.last] = s.first;
      t.last = s.last;
    } else {
      links[s.last] = t.first;
      t.first = s.first;
    }
    t.count += s.count;
  };
  if constexpr (std::is_same_v<Map, keys::array_map<>>) {
    auto& from = const_cast<Map&>(source);
    for (auto it = from.begin(); !(it == from.end()); ++it) merge_one(it.key(), it.value());
  } else {
    for (std::uint64_t i = 0; i < source.bucket_count(); ++i) {
      const auto& bucket = source.bucket_at(i);
      if (bucket.occupied) merge_one(bucket.key, bucket.value);
    }
  }
}

}  // namespace

ScanSortKeys::ScanSortKeys(const SortKeyScanInput& in)
    : input(in),
      map(CreateKeyMaps(in.key_kind, in.capacity_hint, in.heap)),
      records(qor::allocator<SortKeyRows>(in.heap)) {
  records.reserve(kReservedRecords);
}

// Appends to the tails of existing chains, so a further call on the same body must cover higher
// positions than the earlier ones.
void ScanSortKeys::Scan(std::uint64_t first, std::uint64_t end) {
  try {
    input.context.ThrowIfCanceled();
    std::visit(
        [&](auto& held) {
          constexpr int kKind = KindOf<std::decay_t<decltype(held)>>();
          detail::WithSource(input.relation, [&](auto tag) {
            ScanRange<kKind, decltype(tag)>(input, first, end, *held, records);
          });
        },
        map);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::ScanSortKeys::Execute");
  }
}

void ScanSortKeys::Join(ScanSortKeys& upper) {
  try {
    input.context.ThrowIfCanceled();
    // The body with fewer records is merged into the larger, so 10 keys beside 1,000 cost 10
    // lookups. After a swap this body holds the higher positions, which is why keep also serves as
    // target_is_lower.
    const bool keep = records.size() >= upper.records.size();
    if (!keep) {
      std::swap(map, upper.map);
      std::swap(records, upper.records);
    }
    std::visit(
        [&](auto& held) {
          using Ptr = std::decay_t<decltype(held)>;
          // Both bodies must hold the same kind of map, or std::get throws.
          MergeInto(input.context, *held, records, *std::get<Ptr>(upper.map), upper.records, keep, input.row_links);
        },
        map);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::ScanSortKeys::Merge");
  }
}

}  // namespace qor::zo::engine::sort
