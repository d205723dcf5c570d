/*
 * Keeps each pair in a bitmap or an open-addressed hash table and counts a group's pairs from
 * both. The constructor fixes the row width, Cover gives groups their rows, and pairs go in after
 * that. A group covered only after its first insertions could hold one pair in both places, and
 * Count would count it twice.
 */
#include "engine/agg/distinct_ids.h"

#include <algorithm>
#include <bit>

namespace qor::zo::engine::agg {
namespace {

std::uint64_t PairHash(std::uint64_t g, std::uint64_t id) noexcept {
  std::uint64_t x = g * 0x9E3779B97F4A7C15ull ^ id;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

}  // namespace

DistinctIds::DistinctIds(std::int32_t compress_mode, std::uint64_t key_bound,
                         const qor::allocator<std::uint64_t>& alloc)
    : used_(true), words_(alloc), pairs_(qor::allocator<Pair>(alloc.heap())) {
  std::uint64_t ids = key_bound;
  if (compress_mode == 0) ids = std::min<std::uint64_t>(ids, 0x100);
  if (compress_mode == 1) ids = std::min<std::uint64_t>(ids, 0x10000);
  // A key bound of 1000 gives 16 words, a stride of 1024 bits and room for 2^26 / 1024 = 65536
  // groups; a bound of 0 gives no rows, so every pair goes to the hash table.
  row_words_ = std::min(kMaxDistinctBits, ids + 63) / 64;
  max_groups_ = row_words_ == 0 ? 0 : kMaxDistinctBits / (row_words_ * 64);
}

void DistinctIds::Cover(std::uint64_t groups) {
  const std::uint64_t covered = std::min(groups, max_groups_);
  if (covered <= bitmap_groups_) return;
  // The row width stays fixed, so earlier rows keep their place; the group count moves only once
  // resize has succeeded.
  words_.resize(covered * row_words_, 0);
  bitmap_groups_ = covered;
}

void DistinctIds::InsertPair(std::uint64_t g, std::uint64_t id) {
  // At most half the slots fill, so a probe always ends at an empty one: the 33rd pair turns 64
  // slots into 128.
  if ((pair_count_ + 1) * 2 > pairs_.size()) GrowPairs();
  const std::uint64_t mask = pairs_.size() - 1;
  for (std::uint64_t i = PairHash(g, id) & mask;; i = (i + 1) & mask) {
    Pair& p = pairs_[i];
    if (p.group == kEmpty) {
      p = {g, id};
      ++pair_count_;
      return;
    }
    if (p.group == g && p.id == id) return;
  }
}

void DistinctIds::GrowPairs() {
  qor::vector<Pair> old(std::max<std::size_t>(64, pairs_.size() * 2), Pair{kEmpty, 0}, pairs_.get_allocator());
  old.swap(pairs_);
  const std::uint64_t mask = pairs_.size() - 1;
  for (const Pair& p : old) {
    if (p.group == kEmpty) continue;
    std::uint64_t i = PairHash(p.group, p.id) & mask;
    while (pairs_[i].group != kEmpty) i = (i + 1) & mask;
    pairs_[i] = p;
  }
}

void DistinctIds::Absorb(const DistinctIds& other, const std::uint64_t* to_group) {
  if (!other.used_) return;
  used_ = true;
  const std::uint64_t other_words = other.row_words_;
  for (std::uint64_t g = 0; g < other.bitmap_groups_; ++g) {
    const std::uint64_t* row = other.words_.data() + g * other_words;
    const std::uint64_t t = to_group[g];
    if (t < bitmap_groups_ && other_words == row_words_) {
      std::uint64_t* into = words_.data() + t * row_words_;
      for (std::uint64_t w = 0; w < row_words_; ++w) into[w] |= row[w];
      continue;
    }
    for (std::uint64_t w = 0; w < other_words; ++w) {
      for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1) {
        Insert(t, w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
      }
    }
  }
  // A pair from the other's table may land in the bitmap here, as Insert chooses by the new group
  // number.
  for (const Pair& p : other.pairs_) {
    if (p.group != kEmpty) Insert(to_group[p.group], p.id);
  }
}

void DistinctIds::Count(std::uint64_t groups, std::uint64_t* counts) const {
  const std::uint64_t rows = std::min(groups, bitmap_groups_);
  for (std::uint64_t g = 0; g < rows; ++g) {
    const std::uint64_t* row = words_.data() + g * row_words_;
    std::uint64_t n = 0;
    for (std::uint64_t w = 0; w < row_words_; ++w) n += static_cast<std::uint64_t>(std::popcount(row[w]));
    counts[g] = n;
  }
  // Groups without rows start at zero; the table then adds to covered groups too, for ids at or
  // above the stride.
  std::fill(counts + rows, counts + std::max(rows, groups), std::uint64_t{0});
  for (const Pair& p : pairs_) {
    if (p.group != kEmpty && p.group < groups) ++counts[p.group];
  }
}

}  // namespace qor::zo::engine::agg
