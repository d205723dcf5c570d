/*
 * Fills a partition, positions [begin_, end_), with one result per row taken from another row of
 * the same partition. Lead and Lag both enter Offsets, whose bool parameter fixes the direction at
 * compile time. A result column of node ids goes to NearestNodeIds, which fills it in one sweep;
 * otherwise a loop finds a target position for each row and delivers its cell. That loop appends
 * to the cursor in row order, so each pass must put exactly one row or throw.
 */
#include "engine/window/window_lead_lag.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {
namespace {

// The rows of one partition into a column of node ids, with ignore_nulls
// and no offset column (without ignore_nulls the whole input is shifted at
// once, window_scan.h): each row the node id of the nearest non-null cell
// on its side, or null when there is none.
template <bool kForward>
void NearestNodeIds(const CallState& state) {
  ColumnReader& values = state.Arg1();
  const std::uint64_t begin = state.begin_;
  const std::uint64_t end = state.end_;
  std::uint64_t* out = state.result_->TakeNodeIds(end - begin);
  std::uint64_t nearest = kNullNodeID;
  const auto visit = [&](std::uint64_t p) {
    // The store comes before the update, so a row never sees its own cell. Lead over ids 5, null,
    // 7 runs from the back: the last row gets null, the middle one 7, and the first 7 again,
    // because the null left nearest alone.
    out[p - begin] = nearest;
    const std::uint64_t id = values.Key(p);
    if (id != kNullNodeID) nearest = id;
  };
  if constexpr (kForward) {
    // The test comes before the decrement, so the body sees end - 1 down to begin, and a begin of
    // 0 still ends the loop.
    for (std::uint64_t p = end; p-- > begin;) visit(p);
  } else {
    for (std::uint64_t p = begin; p < end; ++p) visit(p);
  }
}

// The rows of one partition, kForward for Lead.
template <bool kForward>
void Offsets(const CallState& state, const char* offset_error) {
  if (state.result_->NodeIds()) {
    NearestNodeIds<kForward>(state);
    return;
  }
  const WindowAggParam& param = *state.param_;
  ColumnReader& values = state.Arg1();
  ColumnReader* offsets = param.arg2_column != kNoArgument ? &state.ColumnAt(param.arg2_column) : nullptr;
  ColumnReader* defaults =
      offsets != nullptr && param.arg3_column != kNoArgument ? &state.ColumnAt(param.arg3_column) : nullptr;
  const std::int32_t type = state.ResultType();
  ResultCursor& result = *state.result_;
  const std::uint64_t begin = state.begin_;
  const std::uint64_t end = state.end_;
  // int64 cells into an int64 column need no Object.
  const bool int64_cells = type == 1 && state.relation_->GetDataType(param.arg1_column) == 1;
  const auto deliver_cell = [&](std::uint64_t q) {
    std::int64_t v;
    if (values.ReadAs<std::int64_t>(q, &v)) {
      result.PutInt64(v, 1);
    } else {
      result.PutNull(1);
    }
  };
  const auto deliver = [&](const Object& v) {
    if (v.IsNull() || v.GetIndex() == type) {
      InsertOne(result, v);
    } else {
      InsertOne(result, v.ConvertObject(type));
    }
  };
  const auto deliver_default = [&](std::uint64_t p) {
    if (defaults == nullptr) {
      result.PutNull(1);
    } else {
      deliver(defaults->Value(p));
    }
  };
  for (std::uint64_t p = begin; p < end; ++p) {
    std::uint64_t k = 1;
    if (offsets != nullptr) {
      const Object& offset = offsets->Value(p);
      if (offset.IsNull()) {
        result.PutNull(1);
        continue;
      }
      const std::int64_t given = offset.ToInt64();
      if (given <= 0) throw Exception(error::kObjectNotAnInteger, offset_error);
      k = static_cast<std::uint64_t>(given);
    }
    // Positions on the row's side, nearest first: `room` of them.
    const std::uint64_t room = kForward ? end - 1 - p : p - begin;
    std::uint64_t target = 0;
    bool found = false;
    // Comparing k with room first keeps the target inside the partition and the unsigned
    // arithmetic from wrapping. With rows 10 to 14, p 13 and k 2, Lead has room 1 and finds
    // nothing, while Lag has room 3 and takes 11.
    if (!param.ignore_nulls) {
      if (k <= room) {
        target = kForward ? p + k : p - k;
        found = true;
      }
    } else {
      // Only non-null cells raise seen: with 4, null, 9 ahead and k 2, the third step is the
      // target. Too few of them leave found false after a walk over the whole side.
      std::uint64_t seen = 0;
      for (std::uint64_t step = 1; step <= room; ++step) {
        const std::uint64_t q = kForward ? p + step : p - step;
        if (!values.IsNull(q) && ++seen == k) {
          target = q;
          found = true;
          break;
        }
      }
    }
    if (found) {
      if (int64_cells) {
        deliver_cell(target);
      } else {
        deliver(values.Value(target));
      }
    } else if (offsets != nullptr) {
      deliver_default(p);
    } else {
      result.PutNull(1);
    }
  }
}

}  // namespace

TV_WINDOW_RUN_BY_ORDER(Lead)
TV_WINDOW_RUN_BY_ORDER(Lag)

void Lead::CalcByOrder() const {
  try {
    Offsets<true>(*this, "invlaid lead value.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Lead::CalcByOrder");
  }
}

void Lag::CalcByOrder() const {
  try {
    Offsets<false>(*this, "invlaid lag value.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Lag::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
