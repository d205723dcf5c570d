#include "engine/agg/partial_sums.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/agg/aggregation_phases.h"
#include "engine/agg/split_partial.h"
#include "engine/agg/total_failure.h"
#include "engine/agg/value_bounds.h"
#include "engine/agg/wide_sums.h"
#include "engine/base/canonical_total.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

// Whether aggregate p is summed here, exactly. A first phase sums exactly
// what a checked fold would take too: one sign on this data node says
// nothing of the rows of the others, so its partial may pass the range
// where the total does not.
bool SummedExactly(const Relation& input, const AggregationParam& p, bool first_phase) {
  if ((p.agg_type != agg_type::kSum && p.agg_type != agg_type::kSumsq) ||
      (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow)) {
    return false;
  }
  const std::int32_t type = input.GetDataType(p.agg_column);
  if (type != type_code::kDouble && type != type_code::kInt64 && type != type_code::kInterval &&
      type != type_code::kDecimal) {
    return false;
  }
  const SumFold fold = SumFoldOf(GetDictionary(input, p.agg_column).get(), type, p.agg_type, input.GetNumAllocatedRows());
  return fold == SumFold::kExact || (first_phase && fold == SumFold::kChecked);
}

[[noreturn]] void ThrowOverflow() { throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error."); }

// The node ids of a row's group-by columns (kNullNodeID for a null).
struct KeyHash {
  std::size_t operator()(const std::vector<std::uint64_t>& key) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint64_t id : key) h = (h ^ id) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};

// The exact total of one group's values of T (squares: of their squares).
template <class T>
struct Total {
  void Add(const T& v, bool squares) {
    any = true;
    if constexpr (std::is_same_v<T, double>) {
      squares ? exact.AddSquare(v) : exact.Add(v);
    } else if constexpr (std::is_same_v<T, Decimal>) {
      squares ? exact.AddSquare(v) : exact.Add(v);
    } else {
      std::int64_t count;
      if constexpr (std::is_same_v<T, Interval>) {
        count = v.GetValue();
      } else {
        count = v;
      }
      if (!squares) {
        wide += count;
      } else if (wide <= INT64_MAX) {
        // Squares only grow the total: once beyond the range it stays so.
        wide += static_cast<__int128>(count) * count;
      }
    }
  }
  void Merge(const Total& other) {
    any |= other.any;
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, Decimal>) {
      exact.Merge(other.exact);
    } else {
      // Two totals of squares (of one sign) stay beyond the range once one
      // is; the others add exactly.
      const bool beyond = wide >= 0 && other.wide >= 0 && (wide > INT64_MAX || other.wide > INT64_MAX);
      wide = beyond ? static_cast<__int128>(INT64_MAX) + 1 : wide + other.wide;
    }
  }

  bool any = false;  // a row took part
  std::conditional_t<std::is_same_v<T, double>, ExactDoubleSum,
                     std::conditional_t<std::is_same_v<T, Decimal>, ExactDecimalSum, __int128>>
      exact{};
  __int128 wide = 0;
};

// The row range's totals of the exact aggregates, per group.
struct Totals {
  std::vector<std::vector<Total<double>>> doubles;
  std::vector<std::vector<Total<Decimal>>> decimals;
  std::vector<std::vector<Total<std::int64_t>>> counts;  // int64 and Interval
};

// What the row loop reads: per exact aggregate its column, dictionary,
// value type and slot among the totals of its type.
struct ExactInput {
  std::uint16_t column;
  std::shared_ptr<Dictionary> dictionary;
  std::int32_t type;
  bool squares;
  bool every_row;
  std::size_t slot;
};

// Folds input row r into group g's totals.
void AddRow(const Relation& input, const std::vector<ExactInput>& inputs, std::uint64_t r, std::uint64_t g,
            Totals& totals) {
  for (const ExactInput& in : inputs) {
    const std::uint64_t id = GetNodeIDCheckNull(input, in.column, r);
    if (id == kNullNodeID) {
      if (!in.every_row) continue;
      // A null row of an every-row sum adds nothing but makes the group's
      // total a value.
      switch (in.type) {
        case type_code::kDouble: totals.doubles[in.slot][g].any = true; break;
        case type_code::kDecimal: totals.decimals[in.slot][g].any = true; break;
        default: totals.counts[in.slot][g].any = true; break;
      }
      continue;
    }
    switch (in.type) {
      case type_code::kDouble:
        totals.doubles[in.slot][g].Add(*in.dictionary->ValueAt<double>(id), in.squares);
        break;
      case type_code::kDecimal:
        totals.decimals[in.slot][g].Add(*in.dictionary->ValueAt<Decimal>(id), in.squares);
        break;
      case type_code::kInterval:
        totals.counts[in.slot][g].Add(in.dictionary->ValueAt<Interval>(id)->GetValue(), in.squares);
        break;
      default: totals.counts[in.slot][g].Add(*in.dictionary->ValueAt<std::int64_t>(id), in.squares); break;
    }
  }
}

template <class T>
void MergeTotals(std::vector<std::vector<Total<T>>>& into, const std::vector<std::vector<Total<T>>>& from) {
  for (std::size_t a = 0; a < into.size(); ++a) {
    for (std::size_t g = 0; g < into[a].size(); ++g) into[a][g].Merge(from[a][g]);
  }
}

// A piece of a first phase's partial beyond the first, in a row of its
// own in its group (the merge adds the rows of a group exactly).
struct Remainder {
  std::uint64_t group;
  std::uint16_t column;
  std::int32_t type;
  PartialPiece piece;
};

void PiecesOf(const ExactDoubleSum& total, bool squares, PartialPieces* pieces) {
  DoublePieces(total, squares, pieces);
}
void PiecesOf(const ExactDecimalSum& total, bool squares, PartialPieces* pieces) {
  DecimalPieces(total, squares, pieces);
}

// The pieces of an exact double or Decimal total: with split, as
// split_partial.h cuts them; else its one rounded value in field (or the
// overflow error).
template <class Sum, class T>
void TotalPieces(const Sum& total, bool squares, bool split, T PartialPiece::*field, PartialPieces* pieces) {
  if (split) return PiecesOf(total, squares, pieces);
  bool overflow = false;
  PartialPiece one;
  one.*field = total.Result(&overflow);
  if (overflow) ThrowOverflow();
  pieces->push_back(std::move(one));
}

// Writes group g's total of one exact aggregate into result column column;
// with remainders (a first phase whose partial may be split), what its
// rounding or range would lose goes there instead of being lost or raised
// (split_partial.h). Without write, only raises the total's error.
void WriteTotal(const ExactInput& in, const Totals& totals, std::uint64_t g, NormalRelation& result,
                std::uint16_t column, std::uint8_t mode, std::vector<Remainder>* remainders, bool write = true) {
  PartialPieces pieces;
  PartialPiece one;
  switch (in.type) {
    case type_code::kDouble: {
      const Total<double>& t = totals.doubles[in.slot][g];
      if (!t.any) return;
      TotalPieces(t.exact, in.squares, remainders != nullptr, &PartialPiece::real, &pieces);
      break;
    }
    case type_code::kDecimal: {
      const Total<Decimal>& t = totals.decimals[in.slot][g];
      if (!t.any) return;
      TotalPieces(t.exact, in.squares, remainders != nullptr, &PartialPiece::decimal, &pieces);
      break;
    }
    default: {
      const Total<std::int64_t>& t = totals.counts[in.slot][g];
      if (!t.any) return;
      if (remainders != nullptr) {
        CountPieces(t.wide, in.squares, &pieces);
        break;
      }
      if (t.wide < INT64_MIN || t.wide > INT64_MAX) ThrowOverflow();
      one.count = static_cast<std::int64_t>(t.wide);
      // A total beyond 36,500 days is out of the interval range; a first
      // phase's partial passes to the merge as it is.
      if (in.type == type_code::kInterval && mode != 0 && (one.count < -kIntervalLimit || one.count > kIntervalLimit)) {
        throw Exception(error::kIntervalRange, "invalid interval value range.");
      }
      pieces.push_back(one);
      break;
    }
  }
  if (!write) return;
  // The first copy of the first piece in the group's row, every other copy
  // in a row of its own.
  SetPieceCell(result, column, g, in.type, pieces[0]);
  if (--pieces[0].repeat == 0) pieces.erase(pieces.begin());
  for (const PartialPiece& piece : pieces) remainders->push_back(Remainder{g, column, in.type, piece});
}

}  // namespace

std::shared_ptr<NormalRelation> ExactSums(const Context& context, const Relation& input,
                                          const qor::vector<std::uint16_t>& asked_group_by,
                                          const AggregationParams& asked, std::uint8_t mode, std::uint64_t min_grain,
                                          std::uint64_t steal_rows, const FastPaths& paths) {
  // The lists as the mode rewrites them: a first phase groups by the
  // arguments of DISTINCT and WITHIN GROUP aggregates as well, and its
  // result holds the rewritten descriptors' columns.
  qor::vector<std::uint16_t> group_by(asked_group_by);
  AggregationParams aggregates(asked);
  std::vector<std::size_t> sources;
  RewriteParams(mode, input, group_by, aggregates, &sources);
  const bool split = mode == 0 && paths.split_partials;
  std::vector<std::uint16_t> exact;
  for (std::uint16_t i = 0; i < aggregates.size(); ++i) {
    if (SummedExactly(input, aggregates[i], split)) exact.push_back(i);
  }
  if (exact.empty()) return nullptr;
  // The general aggregation sums them itself, as wide sums, where it can.
  const bool wide = paths.wide_sums && std::all_of(exact.begin(), exact.end(), [&](std::uint16_t i) {
                      return WideSumPlanOf(input, aggregates[i], mode, split).has_value();
                    });
  if (wide) return nullptr;
  // The aggregation with those Sums as First: their cells have the type,
  // and the nulls, of the sums; their values are written below.
  AggregationParams firsts(asked);
  for (const std::uint16_t i : exact) firsts[sources[i]].agg_type = agg_type::kFirst;
  // A failure of its totals (a DISTINCT column's, a checked fold's) is
  // ranked among those of the exact sums below; the result then serves for
  // its groups alone.
  TrailedFailure held;
  std::shared_ptr<NormalRelation> result = AggregationUntrailed(context, input, asked_group_by, std::move(firsts),
                                                                mode, min_grain, steal_rows, paths, &held);
  const bool inner_failed = held.failure.failed();
  const std::uint64_t groups = inner_failed && group_by.empty() ? 1 : result->GetNumAllocatedRows();
  if (groups == 0 && !inner_failed) return result;
  EnterPhase(context, Phase::kExactPass);
  std::vector<ExactInput> inputs;
  std::size_t slots[3] = {0, 0, 0};
  for (const std::uint16_t i : exact) {
    const AggregationParam& p = aggregates[i];
    const std::int32_t type = input.GetDataType(p.agg_column);
    const int kind = type == type_code::kDouble ? 0 : type == type_code::kDecimal ? 1 : 2;
    inputs.push_back(ExactInput{p.agg_column, GetDictionary(input, p.agg_column), type,
                                p.agg_type == agg_type::kSumsq, p.agg_kind == agg_kind::kEveryRow, slots[kind]++});
  }
  const std::uint64_t rows = input.GetNumAllocatedRows();
  // The doubles' anchors, from the bulk of their values as the wide sums'
  // side sums take them.
  std::vector<double> anchors(inputs.size(), 0);
  for (std::size_t e = 0; e < inputs.size(); ++e) {
    if (inputs[e].type == type_code::kDouble) {
      anchors[e] = DoubleSideLargest(*inputs[e].dictionary, rows, inputs[e].squares);
    }
  }
  // A fresh set of totals, the doubles anchored.
  const auto fresh = [&] {
    Totals t;
    t.doubles.resize(slots[0]);
    t.decimals.resize(slots[1]);
    t.counts.resize(slots[2]);
    for (std::size_t e = 0; e < inputs.size(); ++e) {
      const ExactInput& in = inputs[e];
      if (in.type == type_code::kDouble) {
        t.doubles[in.slot].resize(groups);
        for (Total<double>& total : t.doubles[in.slot]) total.exact.Anchor(anchors[e], rows);
      } else if (in.type == type_code::kDecimal) {
        t.decimals[in.slot].resize(groups);
      } else {
        t.counts[in.slot].resize(groups);
      }
    }
    return t;
  };
  const ResultBitmap visible = input.GetResultBitmap();
  const auto shown = [&](std::uint64_t r) { return !visible || (r < visible->size() && visible->test(r)); };
  // The group of a shown row: 0 without grouping; by the node id of a
  // single group-by column through a table; else by the row's key (the
  // result's group-by columns share the input's dictionaries: a group's key
  // is the node ids of its row there).
  std::vector<std::uint64_t> group_of_id;  // by node id + 1 (0: null)
  constexpr std::uint64_t kNoGroup = ~std::uint64_t{0};
  constexpr std::uint64_t kMaxTable = std::uint64_t{1} << 24;
  bool by_table = group_by.size() == 1;
  if (by_table) {
    std::uint64_t largest = 0;
    for (std::uint64_t g = 0; g < groups && by_table; ++g) {
      const std::uint64_t id = GetNodeIDCheckNull(*result, 0, g);
      if (id != kNullNodeID) largest = std::max(largest, id);
      by_table = id == kNullNodeID || id < kMaxTable;
    }
    if (by_table) {
      group_of_id.assign(largest + 2, kNoGroup);
      for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t id = GetNodeIDCheckNull(*result, 0, g);
        group_of_id[id == kNullNodeID ? 0 : id + 1] = g;
      }
    }
  }
  const auto fold = [&](std::uint64_t first, std::uint64_t end, Totals& t) {
    for (std::uint64_t r = first; r < end; ++r) {
      if ((r - first) % kChunkRows == 0) context.ThrowIfCanceled();
      if (!shown(r)) continue;
      std::uint64_t g = 0;
      if (by_table) {
        const std::uint64_t id = GetNodeIDCheckNull(input, group_by[0], r);
        const std::uint64_t at = id == kNullNodeID ? 0 : id + 1;
        g = at < group_of_id.size() ? group_of_id[at] : kNoGroup;
        if (g == kNoGroup) continue;
      }
      AddRow(input, inputs, r, g, t);
    }
  };
  Totals totals;
  // Reads of a stored table's cells may run side by side; the other
  // relation kinds are read on one thread.
  const bool parallel = input.GetKind() == Relation::kNormal && (group_by.empty() || groups <= 65536);
  if (parallel && (group_by.empty() || by_table)) {
    // The rows split over the workers, each with totals of every group,
    // merged exactly.
    const std::uint32_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
    const std::uint64_t grain = std::max<std::uint64_t>({min_grain, std::uint64_t{1}, (rows + threads - 1) / threads});
    totals = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows, grain), Totals(),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Totals&) {
          Totals t = fresh();
          fold(range.begin(), range.end(), t);
          return t;
        },
        [](Totals lower, const Totals& upper) {
          if (lower.doubles.empty() && lower.decimals.empty() && lower.counts.empty()) return upper;
          if (!(upper.doubles.empty() && upper.decimals.empty() && upper.counts.empty())) {
            MergeTotals(lower.doubles, upper.doubles);
            MergeTotals(lower.decimals, upper.decimals);
            MergeTotals(lower.counts, upper.counts);
          }
          return lower;
        });
    if (totals.doubles.empty() && totals.decimals.empty() && totals.counts.empty()) totals = fresh();
  } else if (group_by.empty() || by_table) {
    totals = fresh();
    fold(0, rows, totals);
  } else {
    std::unordered_map<std::vector<std::uint64_t>, std::uint64_t, KeyHash> group_of;
    std::vector<std::uint64_t> key(group_by.size());
    for (std::uint64_t g = 0; g < groups; ++g) {
      if (g % kChunkRows == 0) context.ThrowIfCanceled();
      for (std::uint16_t k = 0; k < group_by.size(); ++k) key[k] = GetNodeIDCheckNull(*result, k, g);
      group_of.emplace(key, g);
    }
    totals = fresh();
    for (std::uint64_t r = 0; r < rows; ++r) {
      if (r % kChunkRows == 0) context.ThrowIfCanceled();
      if (!shown(r)) continue;
      for (std::uint16_t k = 0; k < group_by.size(); ++k) key[k] = GetNodeIDCheckNull(input, group_by[k], r);
      const auto it = group_of.find(key);
      if (it != group_of.end()) AddRow(input, inputs, r, it->second, totals);
    }
  }
  // A first phase's partial that one value cannot hold is split over rows
  // of its group, where the other aggregates merge as nothing: counts 0, a
  // First the group's own cell, the rest null (which the merge skips).
  // Aggregates that would take such a row (MODE, the percentiles) keep one
  // row.
  const bool pieces = split && SplitsPartials(aggregates);
  std::vector<Remainder> remainders;
  // An error of a total is the aggregation's own, as the fold's is; of
  // the failures, the error of the first (total_failure.h), the held one's
  // among them.
  try {
    const auto column_of = [&](std::size_t e) { return static_cast<std::uint16_t>(group_by.size() + exact[e]); };
    // Where the aggregation's own totals failed, the cells are not written.
    const bool write = !inner_failed;
    TotalFailure failure;  // of the exact sums, by the aggregate's index
    const auto first = [&]() -> const TotalFailure& { return failure.Before(held.failure) ? failure : held.failure; };
    const std::string trail = CurrentTrail();
    for (std::size_t e = 0; e < exact.size() && !first().Settles(exact[e]); ++e) {
      const std::uint16_t column = column_of(e);
      if (write && inputs[e].type == type_code::kDouble) {
        // The totals go into an empty dictionary: one that still held the
        // First values would answer a +0.0 total with a -0.0 it holds (the
        // two are one value there). Every cell that is not null is written.
        Column& cells = *result->GetColumn(column);
        auto empty = std::make_shared<Dictionary>(cells.GetDictionary()->Clone());
        empty->Clear();
        cells.ReferDictionary(empty);
      }
      for (std::uint64_t g = 0; g < groups && !first().Settles(exact[e]); ++g) {
        if (g % kChunkRows == 0) context.ThrowIfCanceled();
        try {
          WriteTotal(inputs[e], totals, g, *result, column, mode, pieces ? &remainders : nullptr, write);
        } catch (...) {
          const TotalFailure met = NoteTotalFailure(exact[e], g, trail);
          if (met.Before(failure)) failure = met;
        }
      }
    }
    if (failure.failed() && failure.Before(held.failure)) {
      const auto e = static_cast<std::size_t>(std::find(exact.begin(), exact.end(), failure.aggregate) - exact.begin());
      WriteTotal(inputs[e], totals, failure.group, *result, column_of(e), mode, pieces ? &remainders : nullptr, write);
      RethrowTotalFailure(failure);
    }
    if (inner_failed) {
      // Raised again as the aggregation raised it, this pass's name added.
      PutTrailBack(held.trail);
      RethrowTotalFailure(held.failure);
    }
    // The remainders of each column in a batch (they come column by column).
    std::vector<PieceRow> batch;
    for (std::size_t i = 0; i < remainders.size(); ++i) {
      batch.push_back(PieceRow{remainders[i].group, &remainders[i].piece});
      if (i + 1 == remainders.size() || remainders[i + 1].column != remainders[i].column) {
        AppendPieceRows(*result, group_by.size(), aggregates, remainders[i].column, remainders[i].type, batch,
                        static_cast<std::int32_t>(context.GetNumThreads()));
        batch.clear();
      }
    }
    // A cancel during the pass ends the request with its error.
    context.ThrowIfCanceled();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::agg::Aggregation::operator()");
  }
  return result;
}

}  // namespace qor::zo::engine::agg
