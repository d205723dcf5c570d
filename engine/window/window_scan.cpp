#include "engine/window/window_scan.h"

#include "engine/exec/context.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::window_agg {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Whether position p (above 0) differs from p - 1 in some column of a list
// (never for an empty list).
class Changes {
 public:
  explicit Changes(const qor::vector<const std::uint64_t*>& columns) noexcept
      : one_(columns.size() == 1 ? columns[0] : nullptr), columns_(columns) {}
  bool At(std::uint64_t p) const noexcept {
    if (one_ != nullptr) return one_[p] != one_[p - 1];
    for (const std::uint64_t* keys : columns_) {
      if (keys[p] != keys[p - 1]) return true;
    }
    return false;
  }

 private:
  const std::uint64_t* one_;
  const qor::vector<const std::uint64_t*>& columns_;
};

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
// before the range.
struct RangeEnd {
  bool partition_began = false;
  RankState state;
};

template <std::uint8_t kFunction>
void Number(const Context& context, void* heap, const FrameKeys& keys, std::uint64_t n, std::uint64_t* out) {
  const Changes new_partition(keys.partition);
  const Changes new_peer(keys.order);
  const auto step = [&](RankState& s, std::uint64_t p) {
    if (p == 0 || new_partition.At(p)) {
      s = RankState{p, p, 1};
    } else if (kFunction != 14 && new_peer.At(p)) {
      s.peer = p;
      ++s.groups;
    }
  };
  const Bounds bounds = RangesOf(context, n, heap);
  const std::size_t count = bounds.size() - 1;
  qor::vector<RangeEnd> ends(count, RangeEnd{}, qor::allocator<RangeEnd>(heap));
  if (count > 1) {
    ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
      RangeEnd e;
      e.state = RankState{0, kNone, 0};
      for (std::uint64_t p = first; p < end; ++p) {
        if (p == 0 || new_partition.At(p)) {
          e.partition_began = true;
          e.state = RankState{p, p, 1};
        } else if (kFunction != 14 && new_peer.At(p)) {
          e.state.peer = p;
          ++e.state.groups;
        }
      }
      ends[range] = e;
    });
  }
  // The state before each range.
  qor::vector<RankState> before(count, RankState{}, qor::allocator<RankState>(heap));
  for (std::size_t r = 1; r < count; ++r) {
    const RankState& last = before[r - 1];
    const RangeEnd& e = ends[r - 1];
    RankState s = e.state;
    if (!e.partition_began) {
      s.partition = last.partition;
      s.peer = e.state.peer == kNone ? last.peer : e.state.peer;
      s.groups = last.groups + e.state.groups;
    }
    before[r] = s;
  }
  ForEachRange(bounds, [&](std::size_t range, std::uint64_t first, std::uint64_t end) {
    RankState s = before[range];
    for (std::uint64_t p = first; p < end; ++p) {
      step(s, p);
      if constexpr (kFunction == 14) {
        out[p] = p - s.partition + 1;
      } else if constexpr (kFunction == 15) {
        out[p] = s.peer - s.partition + 1;
      } else {
        out[p] = s.groups;
      }
    }
  });
}

// Lead (kForward) or Lag of the node ids ids.
template <bool kForward>
void Shift(const Context& context, void* heap, const FrameKeys& keys, const std::uint64_t* ids, std::uint64_t n,
           std::uint64_t* out) {
  const Changes new_partition(keys.partition);
  ForEachRange(RangesOf(context, n, heap), [&](std::size_t, std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t p = first; p < end; ++p) {
      if constexpr (kForward) {
        out[p] = p + 1 < n && !new_partition.At(p + 1) ? ids[p + 1] : kNullNodeID;
      } else {
        out[p] = p > 0 && !new_partition.At(p) ? ids[p - 1] : kNullNodeID;
      }
    }
  });
}

}  // namespace

bool RunAtOnce(const Context& context, const SharedInputs& inputs, const WindowAggParam& param,
               const FrameKeys& keys, ResultColumn& result) {
  const std::uint8_t f = param.func_type;
  const std::uint64_t n = result.Rows();
  void* heap = context.GetAllocator().heap();
  if (f >= 14 && f <= 16) {
    if (result.Direct() || result.NodeIds() || result.DataType() != type_code::kInt64) return false;
    if (f == 14) Number<14>(context, heap, keys, n, result.Words());
    if (f == 15) Number<15>(context, heap, keys, n, result.Words());
    if (f == 16) Number<16>(context, heap, keys, n, result.Words());
    return true;
  }
  if ((f == 23 || f == 24) && result.NodeIds() && !param.ignore_nulls) {
    const std::uint64_t* ids = inputs.NodeIdsOf(param.arg1_column);
    if (f == 23) {
      Shift<true>(context, heap, keys, ids, n, result.Words());
    } else {
      Shift<false>(context, heap, keys, ids, n, result.Words());
    }
    return true;
  }
  return false;
}

}  // namespace qor::zo::engine::window_agg
