#pragma once
// A simple column predicate decided once per dictionary value.
//
// MakeNodeIdToResult takes the column's dictionary from the relation, and on
// Execute writes one outcome per node id into the caller's TriboolBitmap
// (sized to the dictionary's key bound while its keys are dense, a key in
// a gap that lies on a value page never filled FALSE; else one outcome per
// entry, at the node id's rank among the entries' keys: see Slots), stores
// the number of node ids left UNKNOWN and returns the MatcherFlag that
// tells the row pass how to use them. The handler is chosen by the
// dictionary's value type (8 and 9 read as text) and the operator code:
//   7 =, 10 <>    one ordered-index lookup (<> is its three-valued NOT)
//   13 <, 16 <=, 19 >, 22 >=, 25 BETWEEN
//                 the node ids of the value range found from the
//                 dictionary's order where it can (node_id_range.h), else
//                 as LIKE
//   27 LIKE       every node id decided by a parallel scan of the values
//   26 IS NULL    every node id UNKNOWN, kIsNull
//   28 IN         one lookup per list element, SQL's three-valued IN
//   8 = ANY       IN over a subquery's values (all of one type, the
//                 subquery column's by SetValueType): the column's values
//                 are converted into that type
// Any other code raises 0x9020FFFF "invalid binary operator type.".
//
// Literals are compared in the comparison type of the column's type with
// theirs: converted to the column's value type where that is the
// comparison type, else turned into the bounds over the column's values
// that select the same values (literal_bounds.h); a literal already of the
// column's type is compared in place, so the list must outlive Execute. A null literal of =, <>, <, <=, >, >= or LIKE
// makes every node id UNKNOWN and yields kAllUnknown.
//
// The result is cleared before it is filled, so it need not arrive empty
// (but see LeaveRunUnwritten).
// An empty literal list raises 0x9020FFFF "the predicate has no literal."
// (BETWEEN needs two entries and raises "invalid vector<T> subscript").
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/filter/matcher_flag.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {
class Context;
class Dictionary;
class Relation;
class KeySlots;
}  // namespace qor::zo::engine

namespace qor::zo::engine::filter {

// The handler-table position of an operator code (= 0, <> 1, < 2, <= 3,
// > 4, >= 5, IS NULL 6, BETWEEN 7, IN 8, LIKE 9, = ANY 10), or -1.
int OperatorPosition(std::int32_t op) noexcept;

// While one lives (on any thread), the ordered comparisons and BETWEEN
// decide every dictionary value by itself, never from the dictionary's
// order: the reference that the order's paths are tested and measured
// against. Same answers, errors and trails either way (gap keys aside:
// the order's paths leave keys without a value FALSE).
class ScopedPerValueRanges {
 public:
  ScopedPerValueRanges() noexcept;
  ~ScopedPerValueRanges();
  ScopedPerValueRanges(const ScopedPerValueRanges&) = delete;
  ScopedPerValueRanges& operator=(const ScopedPerValueRanges&) = delete;
};

class MakeNodeIdToResult {
 public:
  class Impl;

  MakeNodeIdToResult(const Context& context, const Relation& relation, std::uint16_t column,
                     const qor::vector<ObjectRef>& literals, std::int32_t op, const ResultFormat& format,
                     TriboolBitmap* result, std::uint64_t* num_unknown);
  MakeNodeIdToResult(const MakeNodeIdToResult&) = delete;
  MakeNodeIdToResult& operator=(const MakeNodeIdToResult&) = delete;
  ~MakeNodeIdToResult();

  // Before Execute, for a caller that reads a run alone (the row pass given
  // TrueRun's ends reads no node id's outcome): where the TRUE node ids are
  // found as one run, Execute leaves the result as it came, neither sized
  // nor written. Answers, errors and trails are the same.
  void LeaveRunUnwritten() noexcept;

  // Before Execute, for = ANY: the value type of the subquery column the
  // literals come from; it decides the comparison also when the list holds
  // no value (else the first value's type does).
  void SetValueType(std::int32_t type) noexcept;

  MatcherFlag Execute();
  // After Execute: the node ids whose value makes the predicate raise
  // (TRUE; their outcome in the result is meaningless), or null when none
  // does. A caller raises only for a value a row it reads holds:
  // RaiseFor(key) raises the error of node id key, one of these.
  const TriboolBitmap* Failing() const noexcept;
  [[noreturn]] void RaiseFor(std::uint64_t key) const;
  // After Execute: where the result and Failing keep each node id, or
  // null when at the node id itself (the keys are dense).
  const KeySlots* Slots() const noexcept;
  // After Execute: true when the TRUE node ids were found as one run of
  // keys [*lo, *end) and none is UNKNOWN, so the row pass need not look
  // for it.
  bool TrueRun(std::uint64_t* lo, std::uint64_t* end) const noexcept;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::zo::engine::filter
