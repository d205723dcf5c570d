#pragma once
// The (group, node id) pairs a DISTINCT aggregate has met in one worker:
// within one aggregation every node id of the argument column names one
// value, so the distinct values of a group are its distinct node ids, and
// the rows only mark pairs; no value is read and no ordered set is built
// while the rows go by.
//
// A pair lives in one of two places, chosen by the pair alone: a bitmap with
// one row of `stride` bits per group (bit id of row g) for the first groups
// whose rows fit in kMaxDistinctBits and node ids below the stride, else a
// hash set of pairs. The stride is the argument dictionary's key bound
// rounded up to 64 (at most 2^8 or 2^16 for 1- and 2-byte node ids); ids at
// or above it (keys in gaps above the bound never occur, but a stride taken
// from a smaller count would put them there) still count, through the hash
// set.
//
// A worker's set absorbs another's with the other's groups renumbered:
// bitmap rows that land on bitmap rows are ORed word by word, every other
// pair is inserted. Counting walks the rows with popcounts and the hash set
// once. Growing raises qor::bad_allocation and keeps the pairs held.
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kMaxDistinctBits = std::uint64_t{1} << 26;

class DistinctIds {
 public:
  // Unused: holds nothing and takes no pair.
  DistinctIds() = default;
  // compress_mode: the argument's node-id width (0 to 3); key_bound: its
  // dictionary's bound on keys.
  DistinctIds(std::int32_t compress_mode, std::uint64_t key_bound, const qor::allocator<std::uint64_t>& alloc);
  DistinctIds(DistinctIds&&) noexcept = default;
  DistinctIds& operator=(DistinctIds&&) noexcept = default;

  bool used() const noexcept { return used_; }
  std::uint64_t stride() const noexcept { return row_words_ * 64; }
  std::uint64_t bitmap_groups() const noexcept { return bitmap_groups_; }

  // Gives the groups below groups their bitmap rows, as far as the bound
  // allows (the groups after them use the hash set).
  void Cover(std::uint64_t groups);

  // Marks the pair.
  void Insert(std::uint64_t g, std::uint64_t id) {
    if (g < bitmap_groups_ && id < row_words_ * 64) {
      words_[g * row_words_ + (id >> 6)] |= std::uint64_t{1} << (id & 63);
    } else {
      InsertPair(g, id);
    }
  }

  // Adds other's pairs, other's group g becoming to_group[g] (other's
  // groups all have an entry); the groups they land on must be covered.
  void Absorb(const DistinctIds& other, const std::uint64_t* to_group);

  // counts[g] = the number of node ids of group g, for g below groups.
  void Count(std::uint64_t groups, std::uint64_t* counts) const;

  // f(g, id) for every pair of a group below groups (in no set order).
  template <class F>
  void ForEachPair(std::uint64_t groups, const F& f) const {
    const std::uint64_t rows = groups < bitmap_groups_ ? groups : bitmap_groups_;
    for (std::uint64_t g = 0; g < rows; ++g) {
      const std::uint64_t* row = words_.data() + g * row_words_;
      for (std::uint64_t w = 0; w < row_words_; ++w) {
        for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
          f(g, w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits)));
        }
      }
    }
    for (const Pair& p : pairs_) {
      if (p.group != kEmpty && p.group < groups) f(p.group, p.id);
    }
  }

 private:
  struct Pair {
    std::uint64_t group;
    std::uint64_t id;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  void InsertPair(std::uint64_t g, std::uint64_t id);
  void GrowPairs();

  bool used_ = false;
  std::uint64_t row_words_ = 0;
  std::uint64_t max_groups_ = 0;
  std::uint64_t bitmap_groups_ = 0;
  qor::vector<std::uint64_t> words_;
  qor::vector<Pair> pairs_;  // open addressing; size a power of two or 0
  std::uint64_t pair_count_ = 0;
};

}  // namespace qor::zo::engine::agg
