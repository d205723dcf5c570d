#include "engine/window/window_scan.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "engine/exec/context.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::window_agg {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Where the partition and the peer group of a position begin, and how many
// peer groups of its partition began up to it.
struct RankState {
  std::uint64_t partition = 0;
  std::uint64_t peer = 0;
  std::uint64_t groups = 0;
};

// What one range of positions says of the state at its end: all of it
// after a partition start in the range; otherwise its last peer start
// (kNone: none) and the peer groups begun in it, which continue the state
// before the range. With them, for the largest value of the range: where
// its first partition start lies (its end: none), the peer groups begun
// before that start, and the largest value of the rows from that start on.
struct RangeEnd {
  RankState state;
  std::uint64_t head_end = 0;
  std::uint64_t head_groups = 0;
  std::uint64_t high = 0;
};

// The value of row p of a numbering from the state at p.
template <std::uint8_t kFunction>
std::uint64_t ValueAt(const RankState& s, std::uint64_t p) noexcept {
  if constexpr (kFunction == 14) {
    return p - s.partition + 1;
  } else if constexpr (kFunction == 15) {
    return s.peer - s.partition + 1;
  } else {
    return s.groups;
  }
}

// RowNumber (14), Rank (15) or DenseRank (16): passes over the positions,
// which read only the bits of partition and peer starts: the state at each
// range's end with its largest value, for a Rank the values its rows take,
// and each row's node id of its value written into the finished column.
// The state changes only where a partition or (but for RowNumber) a peer
// group starts; the passes go from one such start to the next a word of
// bits at a time, a value being the same (RowNumber: one more per row) up
// to the next start.
template <std::uint8_t kFunction>
void Number(const Context& context, void* heap, const FrameKeys& keys, std::uint64_t n, ResultColumn& result) {
  const auto step = [&](RankState& s, std::uint64_t p) {
    if (keys.NewPartition(p)) {
      s = RankState{p, p, 1};
    } else if (kFunction != 14 && keys.NewPeer(p, p - 1)) {
      s.peer = p;
      ++s.groups;
    }
  };
  // The first start in [from, end), or end.
  const auto next = [&](std::uint64_t from, std::uint64_t end) { return keys.NextStart(from, end, kFunction != 14); };
  const Bounds bounds = RangesOf(context, n, heap);
  const std::size_t count = bounds.size() - 1;
  qor::vector<RangeEnd> ends(count, RangeEnd{}, qor::allocator<RangeEnd>(heap));
  const auto find_end = [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    RankState s{kNone, kNone, 0};
    RangeEnd& e = ends[range];
    e.head_end = end;
    const RowCheck check(context, first);
    for (std::uint64_t p = next(first, end), q = 0; p < end; p = q) {
      check.At(p);
      q = next(p + 1, end);
      if (s.partition == kNone && keys.NewPartition(p)) {
        e.head_end = p;
        e.head_groups = s.groups;
      }
      step(s, p);
      if (s.partition != kNone) e.high = std::max(e.high, ValueAt<kFunction>(s, q - 1));
    }
    if (s.partition == kNone) e.head_groups = s.groups;
    e.state = s;
  };
  // A Rank over one range needs no state before it and finds its largest
  // value in its own pass.
  if (count > 1 || kFunction != 15) ForEachRange(bounds, find_end);
  // The state before each range.
  qor::vector<RankState> before(count, RankState{}, qor::allocator<RankState>(heap));
  for (std::size_t r = 1; r < count; ++r) {
    const RankState& last = before[r - 1];
    const RangeEnd& e = ends[r - 1];
    RankState s = e.state;
    if (e.head_end == bounds[r]) {  // no partition began in range r - 1
      s.partition = last.partition;
      s.peer = e.state.peer == kNone ? last.peer : e.state.peer;
      s.groups = last.groups + e.state.groups;
    }
    before[r] = s;
  }
  // The largest value: of each range's rows after its first partition
  // start, and of those before it, which continue the state before the
  // range. A Rank's values are those of its peer starts, which a pass marks.
  qor::vector<std::uint64_t> largest(count, 0, qor::allocator<std::uint64_t>(heap));
  for (std::size_t r = 0; kFunction != 15 && r < count; ++r) {
    const RangeEnd& e = ends[r];
    largest[r] = e.high;
    if (e.head_end == bounds[r]) continue;
    const std::uint64_t head = kFunction == 14 ? e.head_end - before[r].partition : before[r].groups + e.head_groups;
    largest[r] = std::max(largest[r], head);
  }
  qor::vector<std::uint64_t> present(kFunction == 15 ? (n + 64) / 64 : 0, 0, qor::allocator<std::uint64_t>(heap));
  if constexpr (kFunction == 15) {
    ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
      RankState s = before[range];
      std::uint64_t high = 0;
      const RowCheck check(context, first);
      for (std::uint64_t p = first, q = 0; p < end; p = q) {
        check.At(p);
        q = next(p + 1, end);
        step(s, p);
        // The largest value of [p, q) is its last row's.
        high = std::max(high, ValueAt<kFunction>(s, q - 1));
        const std::uint64_t value = ValueAt<kFunction>(s, p);
        if (s.peer == p) {
          // Marked once: the words are shared by the threads.
          std::atomic_ref<std::uint64_t> word(present[value / 64]);
          const std::uint64_t bit = std::uint64_t{1} << (value % 64);
          if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
        }
      }
      largest[range] = high;
    });
  }
  const std::uint64_t high = *std::max_element(largest.begin(), largest.end());
  // The values in ascending order, and the node id of each by value.
  NodeIds values{qor::default_init_allocator<std::uint64_t>(heap)};
  if constexpr (kFunction == 15) {
    for (std::uint64_t w = 0; w < present.size(); ++w) {
      for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
        values.push_back(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
      }
    }
  } else {
    values = ConsecutiveValues(context, heap, 1, high);
  }
  // Each value's node id: its place among the values (a Rank's by the
  // table, the others' the value less one).
  qor::vector<std::uint64_t> node_of(kFunction == 15 ? high + 1 : 0, 0, qor::allocator<std::uint64_t>(heap));
  for (std::size_t i = 0; kFunction == 15 && i < values.size(); ++i) node_of[values[i]] = i;
  // Every key is written by the load.
  NodeIds keys_given = NewNodeIds(heap, values.size());
  result.StartValues(context, values.data(), values.size(), keys_given.data(), [&] {
    ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
      RankState s = before[range];
      const RowCheck check(context, first);
      for (std::uint64_t p = first, q = 0; p < end; p = q) {
        check.At(p);
        q = next(p + 1, end);
        step(s, p);
        if constexpr (kFunction == 14) {
          result.StoreSequence(p, q - p, p - s.partition);
        } else {
          const std::uint64_t value = ValueAt<kFunction>(s, p);
          result.StoreRun(p, q - p, kFunction == 15 ? node_of[value] : value - 1);
        }
      }
    });
  });
}

// Lead (kForward) or Lag of the node ids ids, into the finished column.
template <bool kForward>
void Shift(const Context& context, void* heap, const FrameKeys& keys, const std::uint64_t* ids, std::uint64_t n,
           ResultColumn& result) {
  result.StartNodeIds();
  const Bounds bounds = RangesOf(context, n, heap);
  using Rows = qor::vector<std::uint64_t>;
  qor::vector<Rows> nulls(bounds.size() - 1, Rows(qor::allocator<std::uint64_t>(heap)), qor::allocator<Rows>(heap));
  ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    // Between two partition starts the rows take the ids one row on (or
    // back), in a block where none of them is null; a partition's last
    // (first) row is null.
    const auto copy = [&](std::uint64_t from, std::uint64_t to) {
      const std::uint64_t* source = ids + (kForward ? from + 1 : from - 1);
      if (std::find(source, source + (to - from), kNullNodeID) == source + (to - from)) {
        result.StoreNodeIds(from, to - from, source);
        return;
      }
      for (std::uint64_t p = from; p < to; ++p) {
        if (source[p - from] == kNullNodeID) {
          nulls[range].push_back(p);
        } else {
          result.StoreNodeId(p, source[p - from]);
        }
      }
    };
    const RowCheck check(context, first);
    for (std::uint64_t p = first; p < end;) {
      check.At(p);
      // [p, q): rows of one partition, q the next start (or the range's end).
      const std::uint64_t q = keys.NextPartition(p + 1, end);
      if constexpr (kForward) {
        const bool last = q < end || q == n || keys.NewPartition(q);
        copy(p, last ? q - 1 : q);
        if (last) nulls[range].push_back(q - 1);
      } else {
        const bool opens = keys.NewPartition(p);
        if (opens) nulls[range].push_back(p);
        copy(opens ? p + 1 : p, q);
      }
      p = q;
    }
  });
  for (const Rows& rows : nulls) {
    for (const std::uint64_t p : rows) result.StoreNull(p);
  }
}

}  // namespace

bool RunAtOnce(const Context& context, const SharedInputs& inputs, const WindowAggParam& param,
               const FrameKeys& keys, ResultColumn& result) {
  const std::uint8_t f = param.func_type;
  const std::uint64_t n = result.Rows();
  void* heap = context.GetAllocator().heap();
  if (!WholeColumnPathsEnabled()) return false;
  if (f >= 14 && f <= 16) {
    if (result.Direct() || result.NodeIds() || result.DataType() != type_code::kInt64) return false;
    if (f == 14) Number<14>(context, heap, keys, n, result);
    if (f == 15) Number<15>(context, heap, keys, n, result);
    if (f == 16) Number<16>(context, heap, keys, n, result);
    return true;
  }
  if ((f == 23 || f == 24) && result.NodeIds() && !param.ignore_nulls) {
    const std::uint64_t* ids = inputs.ArgumentNodeIds(param.arg1_column);
    if (f == 23) {
      Shift<true>(context, heap, keys, ids, n, result);
    } else {
      Shift<false>(context, heap, keys, ids, n, result);
    }
    return true;
  }
  return false;
}

}  // namespace qor::zo::engine::window_agg
