#pragma once
// What every window function class shares (internal to the window
// functions): the call state of one partition, where the call's partitions
// and peer groups begin, the peer-group rule, the readers of argument
// columns and the two append operations.
//
// A class is a call state with a per-partition operator() and a
// CalcByOrder (and CalcByDistinct where it has a distinct form); its static
// Run builds the class over a call state and runs it, which is what the
// walk calls once per partition. The bits of partition and peer starts are
// made once per call and cover every input position, so they are read
// without range checks.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/trail_text.h"
#include "engine/window/window_agg_param.h"
#include "engine/window/window_column_reader.h"
#include "engine/window/window_inputs.h"
#include "engine/window/window_node_ids.h"
#include "engine/window/window_result.h"

namespace qor::zo::engine::window_agg {

// Where the partitions and peer groups of one call begin, as bits by
// position (SharedInputs::ChangesOf): a partition at a change of the
// partition columns, a peer group at a change of those or of the ORDER BY
// items' columns; and the node ids of the first ORDER BY item for the
// functions that read its values' runs.
struct FrameKeys {
  const std::uint64_t* partition_starts = nullptr;  // null: no partition column
  const std::uint64_t* peer_starts = nullptr;       // null: no ORDER BY item
  const std::uint64_t* first_order = nullptr;       // read for the ordered-set functions only

  // True when position i opens a new peer group after the group that
  // starts at s, the positions from s to i - 1 being one peer group (no
  // item: never).
  bool NewPeer(std::uint64_t i, std::uint64_t s) const noexcept {
    return peer_starts != nullptr && i != s && TestBit(peer_starts, i);
  }
  bool HasOrder() const noexcept { return peer_starts != nullptr; }
  // True when position p opens a partition.
  bool NewPartition(std::uint64_t p) const noexcept {
    return p == 0 || (partition_starts != nullptr && TestBit(partition_starts, p));
  }
  // The first position of [from, end) that opens a partition, or end.
  std::uint64_t NextPartition(std::uint64_t from, std::uint64_t end) const noexcept {
    return NextStart(from, end, false);
  }
  // The first position of [from, end) that opens a partition or, with
  // peers, a peer group; or end.
  std::uint64_t NextStart(std::uint64_t from, std::uint64_t end, bool peers) const noexcept {
    const std::uint64_t* groups = peers ? peer_starts : nullptr;
    if (partition_starts == nullptr && groups == nullptr) return from == 0 && end > 0 ? 0 : end;
    for (std::uint64_t w = from / 64; w * 64 < end; ++w) {
      std::uint64_t bits = (partition_starts != nullptr ? partition_starts[w] : 0) | (groups != nullptr ? groups[w] : 0);
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (bits != 0) return std::min(end, w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
    return end;
  }
};

// The readers of one walk, one per column read, made on first use.
class Readers {
 public:
  // A column read whole is read from its node ids, with the shared values.
  Readers(const SharedInputs& inputs, void* heap) : inputs_(inputs), heap_(heap) {}
  ColumnReader& Column(std::uint16_t column);

 private:
  const SharedInputs& inputs_;
  void* heap_;
  std::unique_ptr<ColumnReader> readers_[4];
};

struct CallState {
  const Context* context_;
  const Relation* relation_;
  const NodeIdMap* sort_keys_;
  const WindowAggParam* param_;
  std::uint64_t begin_;
  std::uint64_t end_;
  ResultCursor* result_;
  void* heap_;
  const FrameKeys* keys_;
  Readers* readers_;
  const std::string* trail_;  // the thread's trail when the walk began
  const SharedInputs* inputs_;

  // The reader of the descriptor's first argument column.
  ColumnReader& Arg1() const { return readers_->Column(param_->arg1_column); }
  ColumnReader& ColumnAt(std::uint16_t column) const { return readers_->Column(column); }
  // The node ids of every position of the first argument column, or null
  // when it is not read whole.
  const std::uint64_t* Arg1NodeIds() const { return inputs_->ArgumentNodeIds(param_->arg1_column); }
  std::int32_t ResultType() const { return param_->result_column.GetDataType(); }
  bool NewPeer(std::uint64_t i, std::uint64_t s) const noexcept { return keys_->NewPeer(i, s); }
  // The running walk of the partition in window order: add(p) for every
  // position, and write(first, end) for each peer group's positions once
  // everything up to its end is added (without ORDER BY the partition is
  // one group). The request's cancellation is checked once per
  // RowCheck::kCheckRows positions added, also inside a large peer group.
  template <class Add, class Write>
  void ForEachPeerGroup(const Add& add, const Write& write) const {
    const RowCheck check(*context_, begin_);
    if (!keys_->HasOrder()) {
      for (std::uint64_t p = begin_; p < end_; ++p) {
        check.At(p);
        add(p);
      }
      write(begin_, end_);
      return;
    }
    std::uint64_t start = begin_;
    for (std::uint64_t i = begin_; i < end_; ++i) {
      if (keys_->NewPeer(i, start)) {
        write(start, i);
        start = i;
      }
      check.At(i);
      add(i);
    }
    write(start, end_);
  }
};

using PartitionRunner = void (*)(const CallState& state);

// Runs the class's CalcByOrder under the trail name of its operator().
#define TV_WINDOW_RUN_BY_ORDER(Name)                                       \
  void Name::Run(const CallState& state) {                                 \
    try {                                                                  \
      Name(state).CalcByOrder();                                           \
    } catch (...) {                                                        \
      RethrowWithTrail("qor::zo::engine::window_agg::" #Name "::operator()"); \
    }                                                                      \
  }

// One row holding a copy of value.
inline void InsertOne(ResultCursor& result, const Object& value) { result.Put(value, 1); }
// A row holding a copy of value for each position of [a, b).
inline void InsertRepeated(ResultCursor& result, std::uint64_t a, std::uint64_t b, const Object& value) {
  if (a < b) result.Put(value, b - a);
}
inline void InsertRepeatedNull(ResultCursor& result, std::uint64_t a, std::uint64_t b) {
  if (a < b) result.PutNull(b - a);
}
inline void InsertOneInt64(ResultCursor& result, std::int64_t value) { result.PutInt64(value, 1); }
inline void InsertRepeatedInt64(ResultCursor& result, std::uint64_t a, std::uint64_t b, std::int64_t value) {
  if (a < b) result.PutInt64(value, b - a);
}

// The error of a result data type a class does not handle: 0x8000B005
// "invlaid data type.".
[[noreturn]] void ThrowInvalidResultType();

// A descriptor the function cannot serve: 0x8000B006 with what is wrong.
[[noreturn]] void RefuseDescriptor(const char* what);

// The integer a Decimal result stands for: truncated toward zero; beyond the
// int64 range 0x80100002 "Arithmetic overflow error.".
std::int64_t TruncatedInt64(const Decimal& value);

}  // namespace qor::zo::engine::window_agg
