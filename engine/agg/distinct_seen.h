#pragma once
// The node ids an aggregation worker has already put into its DISTINCT sets,
// one bitmap per DISTINCT aggregate: bit g * stride + id is set once group g
// holds the value of node id id. Within one column (and so one worker's
// accumulation) a node id always names the same value, so a row whose pair
// is marked adds nothing to the set and skips the insertion; the set work
// becomes one insertion per distinct (group, node id) instead of one per row.
//
// The stride is the dictionary's key bound rounded up to 64 (at most 2^8 or 2^16
// for 1- and 2-byte node ids); the bitmap covers the first groups that fit
// in kMaxSeenBits. Pairs outside (a later group, a node id at or above the
// stride, an empty dictionary) are never marked: their rows insert as
// before, so the marks only ever skip exact repeats. A mark is set after its
// insertion succeeded, so a failed insertion leaves the pair unmarked.
// Growing raises qor::bad_allocation and keeps the marks made before.
#include <algorithm>
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kMaxSeenBits = std::uint64_t{1} << 22;

class DistinctSeen {
 public:
  // compress_mode: the column's node-id width (0 to 3); dictionary_size:
  // the key bound of its dictionary (KeyBound).
  DistinctSeen(std::int32_t compress_mode, std::uint64_t dictionary_size, const qor::allocator<std::uint64_t>& alloc)
      : words_(alloc) {
    std::uint64_t ids = dictionary_size;
    if (compress_mode == 0) ids = std::min<std::uint64_t>(ids, 0x100);
    if (compress_mode == 1) ids = std::min<std::uint64_t>(ids, 0x10000);
    stride_ = std::min(kMaxSeenBits, (ids + 63) & ~std::uint64_t{63});
    max_groups_ = stride_ == 0 ? 0 : kMaxSeenBits / stride_;
  }

  // Covers groups 0 to groups - 1, as far as the bitmap's bound allows.
  void Cover(std::uint64_t groups) {
    const std::uint64_t covered = std::min(groups, max_groups_);
    if (covered <= groups_) return;
    words_.resize(covered * (stride_ / 64), 0);
    groups_ = covered;
  }

  // The marks as they stand until the next Cover (the hot loop's copy: no
  // member reloads); the empty marks hold and mark nothing.
  struct Marks {
    std::uint64_t* words = nullptr;
    std::uint64_t stride = 0;
    std::uint64_t groups = 0;

    // True when group g holds the value of node id id already (a marked pair).
    bool Holds(std::uint64_t g, std::uint64_t id) const noexcept {
      if (g >= groups || id >= stride) return false;
      const std::uint64_t bit = g * stride + id;
      return ((words[bit >> 6] >> (bit & 63)) & 1) != 0;
    }
    // Marks the pair (nothing when outside the bitmap).
    void Mark(std::uint64_t g, std::uint64_t id) const noexcept {
      if (g >= groups || id >= stride) return;
      const std::uint64_t bit = g * stride + id;
      words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  };
  Marks marks() noexcept { return {words_.data(), stride_, groups_}; }

  std::uint64_t stride() const noexcept { return stride_; }
  std::uint64_t covered_groups() const noexcept { return groups_; }

 private:
  std::uint64_t stride_ = 0;
  std::uint64_t max_groups_ = 0;
  std::uint64_t groups_ = 0;
  qor::vector<std::uint64_t> words_;
};

}  // namespace qor::zo::engine::agg
