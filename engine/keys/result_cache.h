#pragma once
// The result cache of an expression column: one map from each distinct
// packed argument key of the source rows to a 64-bit slot. The map's kind is
// the key-map kind (0 "array" to 6 "massive"); slots hold kNoResult until
// the key's result is known, kNullResult for a null result, kFailedResult
// and above for a failed one, else the node id of the result in the
// column's dictionary.
//
// BuildResultCache collects the distinct keys of the source's rows (its
// visible rows, or the rows a selection does not mark FALSE) on up to the
// context's thread count, from 65,536 rows a worker: each worker fills a
// cache of its own over chunks of 16,384 rows, packing 64 rows at a time,
// with room made first for as many keys as its rows (at most 2^17). With
// several workers the caches are cut into shards by the keys' hashes, and
// each shard of the result is merged from every worker's on a thread of
// its own, into the largest of them, given room first for the keys that a
// sample of 64 keys of each other one predicts ("array" keeps one map,
// merged pairwise). The build only collects
// keys; every key enters with kNoResult. The context's cancellation is
// checked before every chunk and every merge; a failed build leaves
// nothing behind.
//
// "massive" keys hold max(1, ceil(bits / 64)) words (the key's own words),
// so a layout whose null bits spill past one word per argument still fits.
// The "array" map reserves the key range, at most 2^24 values (it grows
// beyond that as keys arrive).
#include <cstdint>
#include <memory>
#include <variant>

#include "engine/keys/key_layout.h"
#include "engine/base/containers.h"
#include "engine/keys/array_map.h"
#include "engine/keys/key_field.h"
#include "engine/keys/hopscotch_map.h"
#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine {

class Context;
class Relation;
struct KeyPlan;
struct SelectionBits;

inline constexpr std::uint64_t kNoResult = ~std::uint64_t{0};
inline constexpr std::uint64_t kNullResult = 0xFFFFFFFFFFFFFFFEull;
// From here up to kNullResult: the key's evaluation failed; the low bits
// name the error its column keeps.
inline constexpr std::uint64_t kFailedResult = std::uint64_t{1} << 63;

// The rows of a three-valued selection that are not FALSE: a row is TRUE
// when set in both bitmaps, unknown when set only in not_false, FALSE when
// set in neither.
struct SelectionBits {
  const BaseDynamicBitmap& is_true;
  const BaseDynamicBitmap& not_false;
};
// Writes the rows of [first, last) that are TRUE or unknown, ascending, into
// out (room for last - first ids); rows at or beyond the first bitmap's
// length are not read. Returns how many it wrote.
std::uint64_t ReadSelectedRows(const SelectionBits& selection, std::uint64_t first, std::uint64_t last,
                               std::uint64_t* out) noexcept;

class ResultCache {
 public:
  using ArrayMap = keys::array_map<>;
  template <class Key>
  using HashMap = hopscotch::hopscotch_map<Key>;
  using Maps = std::variant<std::unique_ptr<ArrayMap>, std::unique_ptr<HashMap<keys::Fixed64Key>>,
                            std::unique_ptr<HashMap<keys::Fixed128Key>>, std::unique_ptr<HashMap<keys::Fixed192Key>>,
                            std::unique_ptr<HashMap<keys::Fixed256Key>>, std::unique_ptr<HashMap<keys::Fixed320Key>>,
                            std::unique_ptr<HashMap<keys::MassiveKey>>>;

  // The most shard bits a cache takes.
  static constexpr int kMaxShardBits = 8;

  // An empty cache of kind (0 to 6): hash kinds hold 2^shard_bits maps
  // (shards) of 512 buckets each (256 for "fixed320"), a key's shard chosen
  // by the top shard_bits bits of its hash, so that shards fill and merge on
  // threads of their own; "array" holds one map with room for key_range
  // values, whatever shard_bits says.
  static std::unique_ptr<ResultCache> Create(int kind, std::uint64_t key_range, void* heap, int shard_bits = 0);

  int Kind() const noexcept { return static_cast<int>(shards_.front().index()); }
  std::uint64_t Size() const noexcept;
  void* Heap() const noexcept { return heap_; }

  std::uint64_t ShardCount() const noexcept { return shards_.size(); }
  // The shard of a key with this hash (AggHasher); 0 for "array".
  std::uint64_t ShardOf(std::uint64_t hash) const noexcept { return shard_bits_ == 0 ? 0 : hash >> (64 - shard_bits_); }

  // f(map) for the map of every shard, in shard order.
  template <class F>
  void ForEachMap(F&& f) const {
    for (const Maps& maps : shards_) std::visit([&](const auto& map) { f(*map); }, maps);
  }

  // The map of shard (alternative Kind); Kind must be the cache's kind.
  template <int Kind>
  auto& Map(std::uint64_t shard = 0) const noexcept {
    return *std::get<Kind>(shards_[shard]);
  }

  // Makes room for keys keys in all (hash kinds; spread evenly over the
  // shards), so that they enter without the maps doubling; never shrinks.
  // The "array" map grows as keys arrive.
  void Reserve(std::uint64_t keys);

  // Adds every key of source (same kind, any shard count) that this cache
  // lacks, with kNoResult; keys present keep their slots. The request's
  // cancel is checked first and every kMergeCheck keys or buckets.
  static constexpr std::uint64_t kMergeCheck = 16384;
  void Merge(const Context& context, const ResultCache& source);

 private:
  friend std::unique_ptr<ResultCache> BuildResultCache(const Context&, const Relation&,
                                                       const qor::vector<std::uint16_t>&, const KeyPlan&,
                                                       const SelectionBits*);
  ResultCache(qor::vector<Maps> shards, int shard_bits, void* heap)
      : shards_(std::move(shards)), shard_bits_(shard_bits), heap_(heap) {}
  qor::vector<Maps> shards_;
  int shard_bits_;
  void* heap_;
};

// An empty key map of kind (0 to 6) as the variant of the seven key-map
// types: hash kinds with 512 buckets (256 for "fixed320"), "array" with
// room for min(key_range, 2^24) values. Another kind raises 0x9020FFFF.
ResultCache::Maps CreateKeyMaps(int kind, std::uint64_t key_range, void* heap);

// The layout, kind and key range of a cache over arguments of source.
struct KeyPlan {
  KeyLayout layout;
  std::uint64_t bits = 0;
  int kind = 0;
  std::uint64_t key_range = 0;  // 2^bits, saturated at 2^63
  std::uint64_t key_words = 1;  // words of a "massive" key
};
// Through GetCompressParams and GetGroupingType (operation "Expression").
KeyPlan MakeKeyPlan(const Context& context, const Relation& source, const qor::vector<std::uint16_t>& arguments,
                    void* heap);

// The cache of the distinct keys of the source rows. selection may be null.
std::unique_ptr<ResultCache> BuildResultCache(const Context& context, const Relation& source,
                                              const qor::vector<std::uint16_t>& arguments, const KeyPlan& plan,
                                              const SelectionBits* selection);

}  // namespace qor::zo::engine
