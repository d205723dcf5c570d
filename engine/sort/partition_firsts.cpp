// The first rows of every partition of an order without the whole order:
// one parallel pass packs each row's ranks above its position (the ranked
// sort's word) and keeps, per partition (the ranks of the first items),
// its row count and its best words, the ones that may be numbered at most
// n; two ranges' partitions are merged. A word ranks as the row ranks in
// the whole order (by the ranks of the items, then by position), so the
// kept words of a partition, sorted, are the partition's first rows, and
// the position of the i-th in the whole order is i plus the rows of the
// partitions before it.
//
// Kept per partition: the n smallest words for row numbers; for ranks,
// every word whose key (its ranks) is at most the key of the n-th
// smallest; for dense ranks, every word whose key is among the n smallest
// keys. Candidates gather unsorted and are cut back to those now and then;
// once a partition held that many, the largest kept word (row numbers) or
// key (ranks) bars every word after it with one comparison.
#include <algorithm>
#include <atomic>
#include <memory>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/sort/sort_job.h"

namespace qor::zo::engine::sort {
namespace {

// More kept rows than this share of the rows: the whole order serves.
constexpr std::uint64_t kFirstsShare = 8;
constexpr std::uint64_t kMinGrain = 0x10000;
constexpr std::uint64_t kChunk = 4096;

class PartitionBest {
 public:
  struct Group {
    std::uint64_t key = 0;    // the partition's ranks
    std::uint64_t count = 0;  // its rows
    std::uint64_t bar = 0;    // with barred: words (or keys) after it are not kept
    bool barred = false;
    std::uint64_t limit = 16;          // candidates before the next cut
    qor::vector<std::uint64_t> words;  // ascending after Settle
  };

  // keys: the partition keys lie below it (0: unknown).
  PartitionBest(std::uint64_t n, Numbering numbering, unsigned group_shift, unsigned key_shift, std::uint64_t keys,
                void* heap)
      : n_(n),
        numbering_(numbering),
        group_shift_(group_shift),
        key_shift_(key_shift),
        heap_(heap),
        slots_(qor::allocator<std::uint32_t>(heap)),
        groups_(qor::allocator<Group>(heap)) {
    // Few partition keys index their groups directly.
    direct_ = keys != 0 && keys <= kDirectKeys;
    if (direct_) {
      slots_.assign(keys, 0);
    } else {
      Rehash(64);
    }
  }

  std::uint64_t Kept() const noexcept { return kept_; }
  void SettleAll() {
    for (Group& group : groups_) Settle(group);
  }
  qor::vector<Group>& Groups() noexcept { return groups_; }

  void Offer(std::uint64_t word) {
    Group& group = Find(group_shift_ >= 64 ? 0 : word >> group_shift_);
    ++group.count;
    Take(group, word);
  }

  void Absorb(PartitionBest& other) {
    for (Group& from : other.groups_) {
      other.Settle(from);
      Group& group = Find(from.key);
      group.count += from.count;
      for (const std::uint64_t word : from.words) Take(group, word);
    }
  }

 private:
  std::uint64_t KeyOf(std::uint64_t word) const noexcept { return key_shift_ >= 64 ? 0 : word >> key_shift_; }

  void Take(Group& group, std::uint64_t word) {
    const bool by_word = numbering_ == Numbering::kRowNumber;
    if (group.barred && (by_word ? word : KeyOf(word)) > group.bar) return;
    group.words.push_back(word);
    ++kept_;
    if (group.words.size() >= group.limit) Settle(group);
  }

 public:
  // Sorts a partition's candidates, drops those that can no longer be
  // numbered at most n and sets the bar once n are kept; candidates then
  // gather up to twice as many again (and 16) before the next cut.
  void Settle(Group& group) {
    auto& words = group.words;
    std::sort(words.begin(), words.end());
    std::size_t keep = words.size();
    switch (numbering_) {
      case Numbering::kRowNumber:
        if (words.size() < n_) break;
        keep = static_cast<std::size_t>(n_);
        group.bar = words[keep - 1];
        group.barred = true;
        break;
      case Numbering::kRank: {
        if (words.size() < n_) break;
        const std::uint64_t key = KeyOf(words[static_cast<std::size_t>(n_ - 1)]);
        while (keep > n_ && KeyOf(words[keep - 1]) > key) --keep;
        group.bar = key;
        group.barred = true;
        break;
      }
      case Numbering::kDenseRank: {
        std::uint64_t keys = 0;
        std::size_t i = 0;
        for (; i < words.size(); ++i) {
          if (i == 0 || KeyOf(words[i]) != KeyOf(words[i - 1])) {
            if (keys == n_) break;
            ++keys;
          }
        }
        if (keys < n_) break;
        keep = i;
        group.bar = KeyOf(words[keep - 1]);
        group.barred = true;
        break;
      }
    }
    kept_ -= words.size() - keep;
    words.resize(keep);
    group.limit = 2 * keep + 16;
  }

 private:
  Group& Find(std::uint64_t key) {
    if (direct_) {
      std::uint32_t& slot = slots_[key];
      if (slot == 0) {
        groups_.push_back(Group{key, 0, 0, false, 16, qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(heap_))});
        slot = static_cast<std::uint32_t>(groups_.size());
      }
      return groups_[slot - 1];
    }
    if (last_ != kNone && groups_[last_].key == key) return groups_[last_];
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t h = Hash(key) & mask;; h = (h + 1) & mask) {
      const std::uint32_t slot = slots_[h];
      if (slot == 0) {
        groups_.push_back(Group{key, 0, 0, false, 16, qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(heap_))});
        slots_[h] = static_cast<std::uint32_t>(groups_.size());
        if (2 * groups_.size() > slots_.size()) Rehash(2 * slots_.size());
        last_ = groups_.size() - 1;
        return groups_.back();
      }
      if (groups_[slot - 1].key == key) {
        last_ = slot - 1;
        return groups_[last_];
      }
    }
  }

  static std::uint64_t Hash(std::uint64_t key) noexcept { return (key * 0x9E3779B97F4A7C15ull) >> 20; }

  void Rehash(std::uint64_t size) {
    slots_.assign(size, 0);
    const std::uint64_t mask = size - 1;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      std::uint64_t h = Hash(groups_[g].key) & mask;
      while (slots_[h] != 0) h = (h + 1) & mask;
      slots_[h] = static_cast<std::uint32_t>(g + 1);
    }
  }

  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::uint64_t kDirectKeys = 0x10000;
  bool direct_ = false;
  std::uint64_t n_;
  Numbering numbering_;
  unsigned group_shift_;
  unsigned key_shift_;
  void* heap_;
  qor::vector<std::uint32_t> slots_;  // group index + 1, 0 for none
  qor::vector<Group> groups_;
  std::size_t last_ = kNone;
  std::uint64_t kept_ = 0;
};

}  // namespace

bool SortJob::OrdersBy(const std::uint16_t* columns, const std::int32_t* order_types, std::size_t count) const {
  if (count != items_.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (items_[i].column != columns[i] || (order_types[i] >= 0 && items_[i].order_type != order_types[i])) return false;
  }
  return true;
}

bool SortJob::FirstOfPartitions(std::size_t partition_items, std::uint64_t n, Numbering numbering,
                                PartitionFirsts* out) {
  try {
    const std::uint64_t limit = rows_ / kFirstsShare;
    if (n == 0 || n > limit || partition_items > orders_.size() || orders_.empty()) return false;
    const RankSortInput in{context_, heap_,    *relation_,  columns_,   layout_,
                           keys::KeyWords(bits_), RowIds(), rows_, orders_, value_types_,
                           sort_mode_, static_cast<std::uint32_t>(threads_)};
    RankWords ranks(heap_);
    if (!ranks.Init(in)) return false;
    const unsigned position_bits = ranks.PositionBits();
    const unsigned group_shift = partition_items == 0 ? 64 : position_bits + ranks.ShiftOf(partition_items - 1);
    // The words lie below 2^(position bits + the items' bits).
    const unsigned word_bits = position_bits + ranks.ShiftOf(0) + ranks.BitsOf(0);
    const std::uint64_t keys = group_shift >= word_bits ? 1 : (group_shift + 16 >= word_bits ? std::uint64_t{1} << (word_bits - group_shift) : 0);
    std::atomic<bool> failed{false};
    using Body = std::shared_ptr<PartitionBest>;
    const Body best = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows_, std::max((rows_ + threads_ - 1) / threads_, kMinGrain)),
        Body(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Body&) {
          context_.ThrowIfCanceled();
          auto leaf = std::make_shared<PartitionBest>(n, numbering, group_shift, position_bits, keys, heap_);
          std::uint64_t words[kChunk];
          for (std::uint64_t p = range.begin(); p < range.end() && !failed.load(std::memory_order_relaxed);
               p += kChunk) {
            const std::uint64_t end = std::min(range.end(), p + kChunk);
            if (!ranks.Pack(in, p, end, words)) {
              failed.store(true, std::memory_order_relaxed);
              break;
            }
            for (std::uint64_t i = 0; i < end - p; ++i) leaf->Offer(words[i]);
            // Each partition keeps a row, and holds at most twice its
            // kept rows and 16 more between cuts.
            const std::uint64_t groups = leaf->Groups().size();
            if (groups > limit || leaf->Kept() > 2 * limit + 16 * groups) failed.store(true, std::memory_order_relaxed);
          }
          return leaf;
        },
        [&](Body lower, Body upper) {
          context_.ThrowIfCanceled();
          if (!failed.load(std::memory_order_relaxed)) lower->Absorb(*upper);
          return lower;
        });
    if (failed.load() || !best) return false;
    best->SettleAll();
    if (best->Kept() > limit) return false;

    auto& groups = best->Groups();
    qor::vector<std::uint32_t> by_key(groups.size(), 0, qor::allocator<std::uint32_t>(heap_));
    for (std::size_t g = 0; g < groups.size(); ++g) by_key[g] = static_cast<std::uint32_t>(g);
    std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return groups[a].key < groups[b].key; });
    PartitionFirsts firsts;
    firsts.positions.reserve(best->Kept());
    firsts.rows.reserve(best->Kept());
    firsts.marks.reserve(best->Kept());
    const std::uint64_t mask = (std::uint64_t{1} << position_bits) - 1;
    std::uint64_t start = 0;
    for (const std::uint32_t g : by_key) {
      const auto& words = groups[g].words;
      for (std::size_t i = 0; i < words.size(); ++i) {
        firsts.positions.push_back(start + i);
        firsts.rows.push_back(RowAt(words[i] & mask));
        const bool opens_peers = i == 0 || (words[i] >> position_bits) != (words[i - 1] >> position_bits);
        firsts.marks.push_back(static_cast<std::uint8_t>((i == 0 ? PartitionFirsts::kOpensPartition : 0) |
                                                         (opens_peers ? PartitionFirsts::kOpensPeers : 0)));
      }
      start += groups[g].count;
    }
    *out = std::move(firsts);
    return true;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderBy");
  }
}

}  // namespace qor::zo::engine::sort
