#include "engine/sort/rank_sort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/base/radix_sort.h"
#include "engine/base/trail.h"
#include "engine/keys/key_scan.h"

namespace qor::zo::engine::sort {
namespace {

constexpr std::uint32_t kUnranked = ~std::uint32_t{0};
constexpr std::uint64_t kMinGrain = 0x100000;
constexpr std::uint64_t kWalkSlack = 0x10000;

}  // namespace

// One item's ranks: a node id's rank is table[id] (the id itself when
// identity), ranks of values run from 0 to values - 1, and range counts
// them with the null's; node_of[rank] turns a rank back into its node id.
struct RankedOrder::Item {
  qor::vector<std::uint32_t> table;
  qor::vector<std::uint64_t> node_of;
  unsigned shift = 0;  // of the item's ranks in the packed key
  bool identity = false;
  std::uint64_t bound = 0;   // node ids must be below
  std::uint64_t values = 0;
  std::uint64_t range = 0;
  unsigned bits = 0;
  bool nulls_first = false;  // in ascending order
  bool descending = false;
  bool nullable = false;
};

namespace {

using ItemRanks = RankedOrder::Item;

// Whether node ids of a dictionary whose keys are in value order are the
// ranks: no two distinct values of the type compare equal (64-bit
// integers, dates, times, timestamps, intervals; a decimal may equal
// another of a different scale, a double -0.0 equals 0.0).
bool IdsAreRanks(std::int32_t value_type) noexcept { return value_type == 1 || (value_type >= 4 && value_type <= 7); }

// Ranks each key of the dictionary by its place in value order; false when
// two neighbours do not compare strictly ascending or a key repeats.
bool WalkRanks(const Context& context, const ItemOrder& item, std::uint8_t sort_mode, ItemRanks& ranks) {
  const Dictionary& dictionary = *item.dictionary;
  // One more entry past the keys, unranked, for readers that index it
  // with an id clamped to the bound.
  ranks.table.assign(ranks.bound + 1, kUnranked);
  std::uint64_t rank = 0;
  std::uint64_t previous = kNullNodeID;
  const DictionaryIterator end = dictionary.End();
  for (DictionaryIterator it = dictionary.Begin(); it != end; ++it) {
    if (rank % kCheckRows == 0) context.ThrowIfCanceled();
    const std::uint64_t key = *it.GetKey();
    if (key >= ranks.bound || ranks.table[key] != kUnranked || rank >= kUnranked) return false;
    if (previous != kNullNodeID && item.compare(previous, key, dictionary, sort_mode) != 0) return false;
    ranks.table[key] = static_cast<std::uint32_t>(rank++);
    ranks.node_of.push_back(key);
    previous = key;
  }
  ranks.values = rank;
  return true;
}

bool MakeRanks(const RankSortInput& in, std::size_t i, ItemRanks& ranks) {
  const ItemOrder& item = in.orders[i];
  const Dictionary& dictionary = *item.dictionary;
  ranks.bound = dictionary.KeyBound();
  ranks.nullable = item.null_mask != 0;
  ranks.nulls_first = in.sort_mode == 0;
  ranks.descending = item.order_type != 0;
  if (dictionary.KeysInValueOrder() && IdsAreRanks(in.value_types[i])) {
    ranks.identity = true;
    ranks.values = ranks.bound;
  } else {
    if (ranks.bound > 4 * in.rows + kWalkSlack) return false;
    if (!WalkRanks(in.context, item, in.sort_mode, ranks)) return false;
  }
  ranks.range = ranks.values + (ranks.nullable ? 1 : 0);
  ranks.bits = ranks.range <= 1 ? 0 : static_cast<unsigned>(std::bit_width(ranks.range - 1));
  return true;
}

// The rank of a node id in the item's direction; kUnranked for an id that
// has none.
inline std::uint64_t RankOf(const ItemRanks& ranks, std::uint64_t id) noexcept {
  std::uint64_t ascending = 0;
  if (id == kNullNodeID) {
    ascending = ranks.nulls_first ? 0 : ranks.values;
  } else {
    if (id >= ranks.bound) return kUnranked;
    std::uint64_t rank = id;
    if (!ranks.identity) {
      rank = ranks.table[id];
      if (rank == kUnranked) return kUnranked;
    }
    ascending = rank + (ranks.nullable && ranks.nulls_first ? 1 : 0);
  }
  return ranks.descending ? ranks.range - 1 - ascending : ascending;
}

inline const std::uint64_t* WordsOf(const std::uint64_t& key) noexcept { return &key; }
inline const std::uint64_t* WordsOf(const keys::MassiveKey& key) noexcept { return key.data(); }

// Writes (packed ranks << position_bits) | position for positions [first,
// end) into out[0, end - first); false when a row holds a node id without
// a rank.
template <int Kind, class Source>
bool PackRanks(const RankSortInput& in, const qor::vector<ItemRanks>& ranks, unsigned position_bits,
               std::uint64_t first, std::uint64_t end, std::uint64_t* out) {
  const auto& source = static_cast<const typename Source::Relation&>(in.relation);
  detail::KeyBlock<Kind> block(in.context, in.key_words);
  std::uint64_t sequence[kBlockRows];
  const std::size_t items = ranks.size();
  for (std::uint64_t p = first; p < end; p += kBlockRows) {
    if ((p - first) % kCheckRows == 0) in.context.ThrowIfCanceled();
    const std::uint64_t count = std::min(kBlockRows, end - p);
    PackSortKeyBlock<Source>(source, in.columns, in.layout, in.row_ids, p, count, sequence, block);
    for (std::uint64_t r = 0; r < count; ++r) {
      const std::uint64_t* words = WordsOf(block.keys[r]);
      std::uint64_t key = 0;
      for (std::size_t i = 0; i < items; ++i) {
        const std::uint64_t rank = RankOf(ranks[i], in.orders[i].Field(words));
        if (rank == kUnranked) return false;
        key = ranks[i].bits == 0 ? key : (key << ranks[i].bits) | rank;
      }
      out[p - first + r] = position_bits == 64 ? p + r : (key << position_bits) | (p + r);
    }
  }
  return true;
}

std::atomic<bool> ranked_order_enabled{true};

}  // namespace

bool RankedOrderEnabled() noexcept { return ranked_order_enabled.load(std::memory_order_relaxed); }
void EnableRankedOrder(bool enabled) noexcept { ranked_order_enabled.store(enabled, std::memory_order_relaxed); }

RankedOrder::RankedOrder(void* heap)
    : heap_(heap),
      items_(qor::allocator<Item>(heap)),
      columns_(qor::allocator<std::uint16_t>(heap)),
      words_(qor::default_init_allocator<std::uint64_t>(heap)) {}

RankedOrder::~RankedOrder() = default;

RankWords::RankWords(void* heap) : items_(qor::allocator<RankedOrder::Item>(heap)) {}

RankWords::~RankWords() = default;

bool RankWords::InitItems(const RankSortInput& in) {
  const std::uint64_t n = in.rows;
  if (n < 2 || in.orders.empty()) return false;
  items_.clear();
  items_.reserve(in.orders.size());
  for (std::size_t i = 0; i < in.orders.size(); ++i) {
    items_.push_back(ItemRanks{qor::vector<std::uint32_t>(qor::allocator<std::uint32_t>(in.heap)),
                               qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(in.heap))});
    if (!MakeRanks(in, i, items_.back())) return false;
  }
  position_bits_ = static_cast<unsigned>(std::bit_width(n - 1));
  return true;
}

RankWords::Coding RankWords::CodingOf(std::size_t item) const noexcept {
  const ItemRanks& ranks = items_[item];
  // As RankOf: ascending = value + lift, descending = range - 1 - ascending
  // = (value ^ ~0) + range - lift.
  const std::uint64_t lift = ranks.nullable && ranks.nulls_first ? 1 : 0;
  const std::uint64_t null_ascending = ranks.nulls_first ? 0 : ranks.values;
  Coding coding{};
  coding.table = ranks.identity ? nullptr : ranks.table.data();
  coding.bound = ranks.bound;
  coding.flip = ranks.descending ? ~std::uint64_t{0} : 0;
  coding.offset = ranks.descending ? ranks.range - lift : lift;
  coding.null_rank = ranks.descending ? ranks.range - 1 - null_ascending : null_ascending;
  return coding;
}

bool RankWords::Init(const RankSortInput& in) {
  if (!InitItems(in)) return false;
  unsigned key_bits = 0;
  for (const ItemRanks& item : items_) key_bits += item.bits;
  if (key_bits + position_bits_ > 64) return false;
  unsigned shift = key_bits;
  for (ItemRanks& item : items_) {
    shift -= item.bits;
    item.shift = shift;
    item.table.shrink_to_fit();
  }
  return true;
}

unsigned RankWords::ShiftOf(std::size_t item) const noexcept { return items_[item].shift; }

unsigned RankWords::BitsOf(std::size_t item) const noexcept { return items_[item].bits; }

bool RankWords::Pack(const RankSortInput& in, std::uint64_t first, std::uint64_t end, std::uint64_t* out) const {
  bool packed = false;
  detail::WithSource(in.relation, [&](auto tag) {
    packed = in.key_words == 1
                 ? PackRanks<keys::kFixed64, decltype(tag)>(in, items_, position_bits_, first, end, out)
                 : PackRanks<keys::kMassive, decltype(tag)>(in, items_, position_bits_, first, end, out);
  });
  return packed;
}

bool RankedOrder::Make(const RankSortInput& in, OrderedRows& row_order) {
  try {
    const std::uint64_t n = in.rows;
    if (n < 2 || in.orders.empty() || !RankedOrderEnabled()) return false;
    RankWords ranked(in.heap);
    if (!ranked.Init(in)) return false;
    const unsigned position_bits = ranked.PositionBits();
    const unsigned key_bits = ranked.items_.empty() ? 0 : ranked.items_.front().shift + ranked.items_.front().bits;

    OrderedRows words(n, qor::default_init_allocator<std::uint64_t>(in.heap));
    AdviseHugePages(words.data(), n * sizeof(std::uint64_t));
    const std::uint64_t threads = std::max<std::uint32_t>(1, in.threads);
    const std::uint64_t grain = std::max((n + threads - 1) / threads, kMinGrain);
    std::atomic<bool> unranked{false};
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain), [&](const auto& range) {
      if (!ranked.Pack(in, range.begin(), range.end(), words.data() + range.begin())) {
        unranked.store(true, std::memory_order_relaxed);
      }
    });
    if (unranked.load()) return false;

    // The sort's scratch words become the row order (fresh pages cost more
    // than the sort).
    OrderedRows order(qor::default_init_allocator<std::uint64_t>(in.heap));
    order.resize(n);
    AdviseHugePages(order.data(), n * sizeof(std::uint64_t));
    if (key_bits != 0) {
      const std::function<void()> check = [&] { in.context.ThrowIfCanceled(); };
      RadixSortBits(words.data(), order.data(), n, position_bits, position_bits + key_bits,
                    static_cast<std::uint32_t>(threads), in.heap, check);
    }
    const std::uint64_t mask = (std::uint64_t{1} << position_bits) - 1;
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain), [&](const auto& range) {
      for (std::uint64_t i = range.begin(); i != range.end(); ++i) {
        if ((i - range.begin()) % kCheckRows == 0) in.context.ThrowIfCanceled();
        const std::uint64_t p = words[i] & mask;
        order[i] = in.row_ids == nullptr ? p : in.row_ids[p];
      }
    });
    row_order = std::move(order);
    items_ = std::move(ranked.items_);
    columns_ = in.columns;
    words_ = std::move(words);
    position_bits_ = position_bits;
    return true;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window::RankedOrder::Make");
  }
}

bool RankedOrder::NodeIds(std::uint16_t column, std::uint64_t first, std::uint64_t count, std::uint64_t* out) const {
  const auto found = std::find(columns_.begin(), columns_.end(), column);
  if (found == columns_.end() || words_.empty()) return false;
  const Item& item = items_[static_cast<std::size_t>(found - columns_.begin())];
  const std::uint64_t mask = item.bits == 0 ? 0 : ~std::uint64_t{0} >> (64 - item.bits);
  const std::uint64_t null_rank = item.nulls_first ? 0 : item.values;
  const std::uint64_t lift = item.nullable && item.nulls_first ? 1 : 0;
  const unsigned shift = position_bits_ + item.shift;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rank = shift >= 64 ? 0 : (words_[first + i] >> shift) & mask;
    const std::uint64_t ascending = item.descending ? item.range - 1 - rank : rank;
    if (item.nullable && ascending == null_rank) {
      out[i] = kNullNodeID;
      continue;
    }
    const std::uint64_t value_rank = ascending - lift;
    out[i] = item.identity ? value_rank : item.node_of[value_rank];
  }
  return true;
}

bool RankedOrder::Changes(const std::uint16_t* columns, std::size_t columns_count, std::uint64_t first,
                          std::uint64_t count, std::uint64_t* bits) const {
  if (words_.empty() || columns_count == 0) return false;
  // The shortest run of first items whose columns are the set.
  const auto in_set = [&](std::uint16_t c) { return std::find(columns, columns + columns_count, c) != columns + columns_count; };
  std::size_t items = 0;
  std::size_t covered = 0;
  while (items < columns_.size() && covered < columns_count) {
    const std::uint16_t c = columns_[items];
    if (!in_set(c)) return false;
    if (std::find(columns_.begin(), columns_.begin() + static_cast<std::ptrdiff_t>(items), c) ==
        columns_.begin() + static_cast<std::ptrdiff_t>(items)) {
      ++covered;
    }
    ++items;
  }
  if (covered < columns_count) return false;
  // Equal ranks are equal node ids; the first items' ranks lie above the
  // last one's shift.
  const unsigned shift = position_bits_ + items_[items - 1].shift;
  // A word of bits at a time, in a register: position 0 opens the first
  // group, and without rank bits no other position changes.
  const std::uint64_t* words = words_.data();
  for (std::uint64_t w = 0; w * 64 < count; ++w) {
    const std::uint64_t begin = first + w * 64;
    const std::uint64_t end = std::min(first + count, begin + 64);
    std::uint64_t word = begin == 0 ? 1 : 0;
    if (shift < 64) {
      for (std::uint64_t p = std::max<std::uint64_t>(begin, 1); p < end; ++p) {
        word |= static_cast<std::uint64_t>(((words[p] ^ words[p - 1]) >> shift) != 0) << (p - begin);
      }
    }
    bits[w] = word;
  }
  return true;
}

}  // namespace qor::zo::engine::sort
