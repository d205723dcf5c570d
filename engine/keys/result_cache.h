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
// context's thread count: each worker fills a map of its own over chunks of
// 16,384 rows, packing 64 rows at a time, and the maps are merged pairwise
// when halves of the row range join. The build only collects keys; every
// key enters with kNoResult. The context's cancellation is checked before
// every chunk and every merge; a failed build leaves nothing behind.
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

  // An empty map of kind (0 to 6): hash kinds with 512 buckets (256 for
  // "fixed320"), "array" with room for key_range values.
  static std::unique_ptr<ResultCache> Create(int kind, std::uint64_t key_range, void* heap);

  int Kind() const noexcept { return static_cast<int>(maps_.index()); }
  std::uint64_t Size() const noexcept;
  void* Heap() const noexcept { return heap_; }

  // f(map) with the map of the cache's kind.
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return std::visit([&](const auto& map) -> decltype(auto) { return f(*map); }, maps_);
  }

  // The map of alternative Kind; Kind must be the cache's kind.
  template <int Kind>
  auto& Map() const noexcept {
    return *std::get<Kind>(maps_);
  }

  // Adds every key of source (same kind) that this cache lacks, with
  // kNoResult; keys present keep their slots. The request's cancel is
  // checked every kMergeCheck keys or buckets.
  static constexpr std::uint64_t kMergeCheck = 16384;
  void Merge(const Context& context, const ResultCache& source);

 private:
  ResultCache(Maps maps, void* heap) : maps_(std::move(maps)), heap_(heap) {}
  Maps maps_;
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
