// The first rows of every partition of an order without the whole order:
// one parallel pass reads the items' ranks straight from their columns
// (rank_reader.h) a block of positions at a time and keeps, per partition
// (the packed ranks of the first items), its row count and its best words,
// the ranks of the other items packed above the row's position (the ranked
// sort's word, less the partition's bits: so a partition and a word may
// take 64 bits each); two ranges' partitions are merged. Within a
// partition a word ranks as the row ranks in the whole order (by the ranks
// of the order items, then by position), so the kept words of a partition,
// sorted, are the partition's first rows, and the position of the i-th in
// the whole order is i plus the rows of the partitions before it.
//
// Kept per partition: the n smallest words for row numbers; for ranks,
// every word whose key (its ranks) is at most the key of the n-th
// smallest; for dense ranks, every word whose key is among the n smallest
// keys. Candidates gather unsorted and are cut back to those now and then;
// once a partition held that many, the largest kept word (row numbers) or
// the last word of the largest kept key (ranks) bars every word after it
// with one comparison, which most rows meet with only their partition's
// count and bar read.
#include <algorithm>
#include <atomic>
#include <memory>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/sort/rank_reader.h"
#include "engine/sort/sort_job.h"

namespace qor::zo::engine::sort {
namespace {

// More kept rows than this share of the rows: the whole order serves.
constexpr std::uint64_t kFirstsShare = 8;
constexpr std::uint64_t kMinGrain = 0x10000;
// Several ranges a thread: one slow thread then holds up a share of the
// pass, not all of it; each range's partitions are merged, which few
// partitions make cheap and many (hashed) still keep small beside the
// rows.
constexpr std::uint64_t kLeavesPerThread = 4;
constexpr std::uint64_t kChunk = ItemRankReader::kBlock;
static_assert(kCheckRows % kChunk == 0 && kChunk % 64 == 0);

class PartitionBest {
 public:
  struct Group {
    std::uint64_t key = 0;             // the partition's ranks
    std::uint64_t hot = 0;             // its entry of bars_ and counts_
    std::uint64_t count = 0;           // its rows, after Finish
    std::uint64_t limit = 0;           // candidates before the next cut
    qor::vector<std::uint64_t> words;  // ascending after Settle
  };

  // keys: the partition keys lie below it (0: unknown); key_shift: the
  // words' ranks lie above it (64: the words hold positions alone).
  PartitionBest(std::uint64_t n, Numbering numbering, unsigned key_shift, std::uint64_t keys, void* heap)
      : n_(n),
        numbering_(numbering),
        key_shift_(key_shift),
        heap_(heap),
        slots_(qor::allocator<std::uint32_t>(heap)),
        keys_(qor::allocator<std::uint64_t>(heap)),
        bars_(qor::allocator<std::uint64_t>(heap)),
        counts_(qor::allocator<std::uint64_t>(heap)),
        groups_(qor::allocator<Group>(heap)) {
    // Few partition keys index their rows' entries directly.
    direct_ = keys != 0 && keys <= kDirectKeys;
    if (direct_) {
      slots_.assign(keys, 0);
      bars_.assign(keys, ~std::uint64_t{0});
      counts_.assign(keys, 0);
    } else {
      Rehash(64);
    }
  }

  std::uint64_t Kept() const noexcept { return kept_; }
  void SettleAll() {
    for (std::size_t g = 0; g < groups_.size(); ++g) Settle(g);
  }
  std::size_t GroupCount() const noexcept { return groups_.size(); }
  // Settles every partition and hands over the counts: the groups then.
  qor::vector<Group>& Finish() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      Settle(g);
      groups_[g].count = counts_[groups_[g].hot];
    }
    return groups_;
  }

  // Row r of a block (at most kChunk rows): partition keys[r], word
  // words[r]. The rows under their partition's bar are listed first and
  // taken after: without a branch while many rows pass (early on, or an
  // input whose rows come better and better), with a branch once few do,
  // which then costs nothing and saves a store per row.
  void Offer(const std::uint64_t* keys, const std::uint64_t* words, std::uint64_t count) {
    if (direct_) {
      DirectEntries entries(*this, keys);
      OfferBy(entries, words, count);
    } else {
      HashedEntries entries(*this, keys);
      OfferBy(entries, words, count);
    }
  }

  void Absorb(PartitionBest& other) {
    for (std::size_t from = 0; from < other.groups_.size(); ++from) {
      other.Settle(from);
      const Group& source = other.groups_[from];
      const std::size_t g = GroupOf(source.key);
      const std::uint64_t hot = groups_[g].hot;
      counts_[hot] += other.counts_[source.hot];
      for (const std::uint64_t word : source.words) {
        if (word <= bars_[hot]) Take(g, word);
      }
    }
  }

 private:
  std::uint64_t KeyOf(std::uint64_t word) const noexcept { return key_shift_ >= 64 ? 0 : word >> key_shift_; }
  // The largest word of a key.
  std::uint64_t LastWordOf(std::uint64_t key) const noexcept {
    if (key_shift_ >= 64) return ~std::uint64_t{0};
    return (key << key_shift_) | ((std::uint64_t{1} << key_shift_) - 1);
  }

  // How a block's rows find their partitions' entries of bars_ and
  // counts_ while listing, and a listed row its group when taken. Direct:
  // the key is the entry, read through pointers held for the block (the
  // listing adds no entries); the group is found (or made) only for a row
  // taken. Hashed: the group is the entry, found (or made) per row, which
  // may grow bars_ and counts_, so both are read afresh; the listed rows'
  // groups are kept for the taking.
  struct DirectEntries {
    DirectEntries(PartitionBest& owner, const std::uint64_t* row_keys)
        : best(owner), keys(row_keys), counts(owner.counts_.data()), bars(owner.bars_.data()) {}
    std::uint64_t Find(std::uint64_t r) const noexcept { return keys[r]; }
    std::uint64_t* Counts() const noexcept { return counts; }
    const std::uint64_t* Bars() const noexcept { return bars; }
    void Keep(std::uint64_t, std::uint64_t) noexcept {}
    std::uint64_t Listed(std::uint64_t, std::uint64_t r) const noexcept { return keys[r]; }
    std::size_t GroupOf(std::uint64_t entry) const { return best.GroupOf(entry); }
    PartitionBest& best;
    const std::uint64_t* keys;
    std::uint64_t* counts;
    const std::uint64_t* bars;
  };
  struct HashedEntries {
    HashedEntries(PartitionBest& owner, const std::uint64_t* row_keys) : best(owner), keys(row_keys) {}
    std::uint64_t Find(std::uint64_t r) const { return best.GroupOf(keys[r]); }
    std::uint64_t* Counts() const noexcept { return best.counts_.data(); }
    const std::uint64_t* Bars() const noexcept { return best.bars_.data(); }
    void Keep(std::uint64_t i, std::uint64_t g) noexcept { groups[i] = static_cast<std::uint32_t>(g); }
    std::uint64_t Listed(std::uint64_t i, std::uint64_t) const noexcept { return groups[i]; }
    std::size_t GroupOf(std::uint64_t entry) const noexcept { return static_cast<std::size_t>(entry); }
    PartitionBest& best;
    const std::uint64_t* keys;
    std::uint32_t groups[kChunk];  // of the listed rows
  };

  template <class Entries>
  void OfferBy(Entries& entries, const std::uint64_t* words, std::uint64_t count) {
    std::uint32_t listed[kChunk];
    std::uint64_t found = 0;
    if (many_pass_) {
      for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint64_t e = entries.Find(r);
        ++entries.Counts()[e];
        listed[found] = static_cast<std::uint32_t>(r);
        entries.Keep(found, e);
        found += words[r] <= entries.Bars()[e] ? 1 : 0;
      }
    } else {
      for (std::uint64_t r = 0; r < count; ++r) {
        const std::uint64_t e = entries.Find(r);
        ++entries.Counts()[e];
        if (__builtin_expect(words[r] <= entries.Bars()[e], 0)) {
          listed[found] = static_cast<std::uint32_t>(r);
          entries.Keep(found++, e);
        }
      }
    }
    Passed(found, count);
    for (std::uint64_t i = 0; i < found; ++i) {
      const std::uint64_t r = listed[i];
      const std::uint64_t e = entries.Listed(i, r);
      // A cut since the listing may have lowered the bar.
      if (words[r] <= bars_[e]) Take(entries.GroupOf(e), words[r]);
    }
  }

  // The next block lists branch-free when more than a sixteenth of this
  // one passed.
  void Passed(std::uint64_t found, std::uint64_t count) noexcept { many_pass_ = 16 * found > count; }

  void Take(std::size_t g, std::uint64_t word) {
    Group& group = groups_[g];
    group.words.push_back(word);
    ++kept_;
    if (group.words.size() >= group.limit) Settle(g);
  }

  // Sorts a partition's candidates, drops those that can no longer be
  // numbered at most n and sets the bar once n are kept; candidates then
  // gather up to twice as many again (and 2) before the next cut.
  void Settle(std::size_t g) {
    Group& group = groups_[g];
    std::uint64_t& bar = bars_[group.hot];
    auto& words = group.words;
    std::sort(words.begin(), words.end());
    std::size_t keep = words.size();
    switch (numbering_) {
      case Numbering::kRowNumber:
        if (words.size() < n_) break;
        keep = static_cast<std::size_t>(n_);
        bar = words[keep - 1];
        break;
      case Numbering::kRank: {
        if (words.size() < n_) break;
        const std::uint64_t key = KeyOf(words[static_cast<std::size_t>(n_ - 1)]);
        while (keep > n_ && KeyOf(words[keep - 1]) > key) --keep;
        bar = LastWordOf(key);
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
        bar = LastWordOf(KeyOf(words[keep - 1]));
        break;
      }
    }
    kept_ -= words.size() - keep;
    words.resize(keep);
    group.limit = 2 * keep + 2;
  }

  // Candidates of a new partition before its first cut: few for a small
  // n, so that a range's first rows of each partition cost little.
  std::uint64_t FirstLimit() const noexcept { return std::min<std::uint64_t>(2 * n_ + 2, 16); }

  std::size_t Add(std::uint64_t key) {
    const std::uint64_t hot = direct_ ? key : groups_.size();
    qor::vector<std::uint64_t> words{qor::allocator<std::uint64_t>(heap_)};
    words.reserve(FirstLimit());
    groups_.push_back(Group{key, hot, 0, FirstLimit(), std::move(words)});
    if (!direct_) {
      keys_.push_back(key);
      bars_.push_back(~std::uint64_t{0});
      counts_.push_back(0);
    }
    return groups_.size() - 1;
  }

  // The group of a key, made when there is none.
  std::size_t GroupOf(std::uint64_t key) {
    if (direct_) {
      std::uint32_t& slot = slots_[key];
      if (slot == 0) slot = static_cast<std::uint32_t>(Add(key) + 1);
      return slot - 1;
    }
    if (last_ != kNone && keys_[last_] == key) return last_;
    const std::uint64_t mask = slots_.size() - 1;
    for (std::uint64_t h = Hash(key) & mask;; h = (h + 1) & mask) {
      const std::uint32_t slot = slots_[h];
      if (slot == 0) {
        last_ = Add(key);
        slots_[h] = static_cast<std::uint32_t>(last_ + 1);
        if (2 * groups_.size() > slots_.size()) Rehash(2 * slots_.size());
        return last_;
      }
      if (keys_[slot - 1] == key) {
        last_ = slot - 1;
        return last_;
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
  bool many_pass_ = true;
  std::uint64_t n_;
  Numbering numbering_;
  unsigned key_shift_;
  void* heap_;
  qor::vector<std::uint32_t> slots_;  // group index + 1, 0 for none
  // What each row reads of its partition, by key with direct_, else by
  // group: the key (without direct_), the bar (words above it are not
  // kept) and the rows.
  qor::vector<std::uint64_t> keys_;
  qor::vector<std::uint64_t> bars_;
  qor::vector<std::uint64_t> counts_;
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
    if (!ranks.InitItems(in)) return false;
    const unsigned position_bits = ranks.PositionBits();
    // The partition items' ranks packed into the partition key, the other
    // items' above the position into the word, each first item highest.
    qor::vector<ItemRankReader> readers{qor::allocator<ItemRankReader>(heap_)};
    qor::vector<bool> in_key{qor::allocator<bool>(heap_)};
    unsigned key_bits = 0;
    unsigned word_bits = position_bits;
    for (std::size_t i = orders_.size(); i-- > 0;) {
      unsigned& bits = i < partition_items ? key_bits : word_bits;
      if (bits + ranks.BitsOf(i) > 64) return false;
      // An item of one rank adds nothing, but its ids are still checked.
      const unsigned shift = ranks.BitsOf(i) == 0 ? 0 : bits;
      readers.emplace_back(*relation_, columns_[i], orders_[i].null_mask != 0, ranks.CodingOf(i), shift);
      in_key.push_back(i < partition_items);
      bits += ranks.BitsOf(i);
    }
    const std::size_t key_items = partition_items;
    const unsigned key_shift = position_bits;
    const std::uint64_t keys = key_bits <= 16 ? std::uint64_t{1} << key_bits : 0;
    const std::uint64_t* row_ids = RowIds();
    // A stored table's and an expression relation's block reads of a run
    // read its first row id alone.
    const std::int32_t kind = relation_->GetKind();
    const bool run_by_first = kind == Relation::kNormal || kind == Relation::kExpr;
    std::atomic<bool> failed{false};
    using Body = std::shared_ptr<PartitionBest>;
    const std::uint64_t leaves = kLeavesPerThread * threads_;
    const Body best = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows_, std::max((rows_ + leaves - 1) / leaves, kMinGrain)),
        Body(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Body&) {
          context_.ThrowIfCanceled();
          auto leaf = std::make_shared<PartitionBest>(n, numbering, key_shift, keys, heap_);
          std::uint64_t sequence[kChunk];
          std::uint64_t group_keys[kChunk];
          std::uint64_t words[kChunk];
          // Blocks end at multiples of the block size, so that a run of a
          // stored table reads its null flags in place.
          for (std::uint64_t p = range.begin(); p < range.end() && !failed.load(std::memory_order_relaxed);) {
            const std::uint64_t end = std::min(range.end(), (p / kChunk + 1) * kChunk);
            const std::uint64_t count = end - p;
            if (p % kCheckRows == 0 || p == range.begin()) context_.ThrowIfCanceled();
            const std::uint64_t* rows = row_ids == nullptr ? sequence : row_ids + p;
            if (row_ids == nullptr) {
              for (std::uint64_t r = 0; r < (run_by_first ? 1 : count); ++r) sequence[r] = p + r;
            }
            const ScanType scan = row_ids == nullptr ? kSequential : kRandom;
            // The first item of each word sets it (with the position in
            // the word), the others are ORed in.
            if (key_items == 0) std::fill(group_keys, group_keys + count, 0);
            if (key_items == readers.size()) {
              for (std::uint64_t r = 0; r < count; ++r) words[r] = p + r;
            }
            bool ranked = true;
            bool key_set = false;
            bool word_set = false;
            for (std::size_t i = 0; i < readers.size(); ++i) {
              bool& set = in_key[i] ? key_set : word_set;
              const ItemRankReader::Store store =
                  set ? ItemRankReader::kOr : (in_key[i] ? ItemRankReader::kSet : ItemRankReader::kSetAbove);
              set = true;
              ranked = readers[i].Add(rows, count, scan, store, p, in_key[i] ? group_keys : words) && ranked;
            }
            if (!ranked) {
              failed.store(true, std::memory_order_relaxed);
              break;
            }
            leaf->Offer(group_keys, words, count);
            // Each partition keeps a row, and holds at most twice its
            // kept rows and 16 more between cuts.
            const std::uint64_t groups = leaf->GroupCount();
            if (groups > limit || leaf->Kept() > 2 * limit + 16 * groups) failed.store(true, std::memory_order_relaxed);
            p = end;
          }
          // Cut here, on the range's own thread, so that the merges, whose
          // last ones run alone, move few words.
          leaf->SettleAll();
          return leaf;
        },
        [&](Body lower, Body upper) {
          context_.ThrowIfCanceled();
          if (!failed.load(std::memory_order_relaxed)) lower->Absorb(*upper);
          return lower;
        });
    if (failed.load() || !best) return false;
    auto& groups = best->Finish();
    if (best->Kept() > limit) return false;

    qor::vector<std::uint32_t> by_key(groups.size(), 0, qor::allocator<std::uint32_t>(heap_));
    for (std::size_t g = 0; g < groups.size(); ++g) by_key[g] = static_cast<std::uint32_t>(g);
    std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return groups[a].key < groups[b].key; });
    PartitionFirsts firsts;
    firsts.positions.reserve(best->Kept());
    firsts.rows.reserve(best->Kept());
    firsts.marks.reserve(best->Kept());
    const std::uint64_t mask = position_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << position_bits) - 1;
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
