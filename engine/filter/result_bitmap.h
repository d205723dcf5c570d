#pragma once
// The row pass of a simple column predicate: turns the per-node-id outcome
// of MakeNodeIdToResult into per-row outcomes of a relation of class R
// (NormalRelation, NestedRelation, ExprRelationAccess, JoinedRelation).
//
// Rows decided: with a selection, the rows not FALSE in it; else with a row
// bitmap, its set rows; else every allocated row. By the flag a decided row
// becomes: kIsNull TRUE when null; kAllUnknown UNKNOWN; kLookup UNKNOWN when
// null, else its node id's outcome (only the TRUE bits are read when no
// node id is UNKNOWN; read at the node id's slot where the outcomes are
// kept by entry, KeySlots). Without a selection or row bitmap whole 64-row words
// are stored, FALSE rows included; otherwise only TRUE and UNKNOWN rows are
// written, so the result must start FALSE on the decided rows.
//
// The rows are split into equal shares, one per context thread (no minimum
// grain); each thread takes its own share a step at a time, then steps of
// the shares not yet done. A step decides the 64-row words whose first row
// it holds, checks for cancellation before every 16,384 rows and skips
// FALSE stretches of the selection. Rows at or past min(result size,
// allocated rows) are never written. Each call picks one of 96 compiled
// variants (node-id width, nulls in the column, flag, row source, UNKNOWN
// node ids) so the row loop tests none of them.
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/filter/matcher_flag.h"
#include "engine/base/tribool_bitmap.h"

namespace qor::zo::engine {
class Context;
class NormalRelation;
class NestedRelation;
class ExprRelationAccess;
class JoinedRelation;
class KeySlots;
}  // namespace qor::zo::engine

namespace qor::zo::engine::filter {

template <class R>
class MakeResultBitmap {
 public:
  class Impl;

  // row_bitmap and selection may be null; the others may not. true_run,
  // when not null, holds the ends [lo, end) of the run that the TRUE node
  // ids are known to be (MakeNodeIdToResult::TrueRun), none UNKNOWN.
  // slots, when not null, places each node id's outcome in node_id_result
  // (MakeNodeIdToResult::Slots); null: at the node id itself.
  MakeResultBitmap(const Context& context, const R& relation, std::uint16_t column, MatcherFlag flag,
                   std::uint64_t num_unknown, const TriboolBitmap* node_id_result,
                   const BaseDynamicBitmap* row_bitmap, const TriboolBitmap* selection, TriboolBitmap* result,
                   const std::pair<std::uint64_t, std::uint64_t>* true_run = nullptr,
                   const KeySlots* slots = nullptr);
  MakeResultBitmap(const MakeResultBitmap&) = delete;
  MakeResultBitmap& operator=(const MakeResultBitmap&) = delete;
  ~MakeResultBitmap();

  void Execute();

 private:
  std::unique_ptr<Impl> impl_;
};

extern template class MakeResultBitmap<NormalRelation>;
extern template class MakeResultBitmap<NestedRelation>;
extern template class MakeResultBitmap<ExprRelationAccess>;
extern template class MakeResultBitmap<JoinedRelation>;

}  // namespace qor::zo::engine::filter
