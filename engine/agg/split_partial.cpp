#include "engine/agg/split_partial.h"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/agg/double_sum_form.h"
#include "engine/base/canonical_total.h"
#include "engine/base/date_time.h"
#include "engine/base/error_codes.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

[[noreturn]] void ThrowOverflow() { throw Exception(error::kArithmeticOverflow, "Arithmetic overflow error."); }

// The sign of an exact total: -1, 0 or 1.
int SignOf(const ExactDoubleSum& sum) {
  bool beyond = false;
  const double total = sum.Result(&beyond);
  return total > 0 ? 1 : total < 0 ? -1 : 0;
}
int SignOf(const ExactDecimalSum& sum) {
  bool beyond = false;
  const Decimal total = sum.Result(&beyond);
  return total.IsZero() ? 0 : total.IsNegative() ? -1 : 1;
}

// Takes from rest the most whole units that leave its total of its sign or
// zero and gives their count; minus holds minus the unit (of the total's
// sign). The unit's powers of two come by doubling and are taken from the
// largest down, so that a count of k costs about 2 log2 k exact additions,
// not k (a partial can hold as many units as its group has rows).
template <class Sum>
std::uint64_t TakeWholeUnits(Sum& rest, Sum minus) {
  const int sign = -SignOf(minus);
  const auto keeps_sign = [sign](const Sum& sum) {
    const int s = SignOf(sum);
    return s == 0 || s == sign;
  };
  std::vector<Sum> powers;  // minus the unit times 2^j
  powers.push_back(std::move(minus));
  for (;;) {
    Sum trial = rest;
    trial.Merge(powers.back());
    if (!keeps_sign(trial)) break;
    Sum twice = powers.back();
    twice.Merge(powers.back());
    powers.push_back(std::move(twice));
  }
  powers.pop_back();
  std::uint64_t count = 0;
  for (std::size_t j = powers.size(); j-- > 0;) {
    Sum trial = rest;
    trial.Merge(powers[j]);
    if (keeps_sign(trial)) {
      rest = std::move(trial);
      count += std::uint64_t{1} << j;
    }
  }
  return count;
}

void Put(PartialPieces* pieces, PartialPiece piece) {
  if (piece.repeat != 0) pieces->push_back(std::move(piece));
}

PartialPiece RealPiece(double v, std::uint64_t repeat) { return PartialPiece{v, Decimal(), 0, repeat}; }
PartialPiece DecimalPiece(const Decimal& v, std::uint64_t repeat) { return PartialPiece{0, v, 0, repeat}; }

// Puts the pieces of an exact total below its type's largest value: each
// the rounding (doubles) or cut (Decimals) of what the others leave, so
// each takes the top 53 bits or six digit words of it, a few dozen at the
// most. The first is put even when it is zero; what a sum of squares holds
// below the type's least value is dropped.
bool IsZero(double v) { return v == 0; }
bool IsZero(const Decimal& v) { return v.IsZero(); }
template <class Sum, class Make>
void PutRest(Sum& rest, PartialPieces* pieces, const Make& make) {
  for (;;) {
    bool beyond = false;
    const auto piece = rest.Result(&beyond);
    const bool zero = IsZero(piece);
    if (!zero || pieces->empty()) Put(pieces, make(piece, 1));
    if (zero) return;
    rest.Add(-piece);
  }
}

}  // namespace

void DoublePieces(const ExactDoubleSum& total, bool squares, PartialPieces* pieces) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  bool overflow = false;
  const double rounded = total.Result(&overflow);
  if (!overflow && !std::isfinite(rounded)) return Put(pieces, RealPiece(rounded, 1));
  // Squares only add: a partial beyond the range makes the total overflow
  // unless an infinity or a NaN is summed too, as twice the largest double
  // does.
  if (overflow && squares) return Put(pieces, RealPiece(kLargest, 2));
  ExactDoubleSum rest = total;
  if (overflow) {
    const double unit = std::copysign(kLargest, rounded);
    ExactDoubleSum minus;
    minus.Add(-unit);
    Put(pieces, RealPiece(unit, TakeWholeUnits(rest, std::move(minus))));
  }
  PutRest(rest, pieces, RealPiece);
}

void DecimalPieces(const ExactDecimalSum& total, bool squares, PartialPieces* pieces) {
  bool overflow = false;
  const Decimal cut = total.Result(&overflow);
  // Squares only add: beyond the range the total is too.
  if (overflow && squares) ThrowOverflow();
  ExactDecimalSum rest = total;
  if (overflow) {
    // cut is the largest decimal of the total's sign.
    ExactDecimalSum minus;
    minus.Add(-cut);
    Put(pieces, DecimalPiece(cut, TakeWholeUnits(rest, std::move(minus))));
  }
  PutRest(rest, pieces, DecimalPiece);
}

void CountPieces(__int128 total, bool squares, PartialPieces* pieces) {
  if (total >= INT64_MIN && total <= INT64_MAX) {
    return Put(pieces, PartialPiece{0, Decimal(), static_cast<std::int64_t>(total), 1});
  }
  // A total of squares beyond the range is kept only as that.
  if (squares) ThrowOverflow();
  // Whole pieces of the largest count of the total's sign, then the rest;
  // as raw counts for an interval.
  const std::int64_t unit = total < 0 ? -INT64_MAX : INT64_MAX;
  const auto whole = static_cast<std::uint64_t>(total / unit);
  const auto rest = static_cast<std::int64_t>(total - static_cast<__int128>(whole) * unit);
  Put(pieces, PartialPiece{0, Decimal(), unit, whole});
  if (rest != 0) Put(pieces, PartialPiece{0, Decimal(), rest, 1});
}

void FixedPointPieces(__int128 total, int anchor, PartialPieces* pieces) {
  if (total == 0) return Put(pieces, RealPiece(0, 1));
  while (total != 0) {
    bool overflow = false;
    const double v = FixedPointToDouble(total, anchor, &overflow);
    Put(pieces, RealPiece(v, 1));
    // v, total's leading 53 bits rounded, is a whole number of 2^anchor;
    // what is left lies within half its last bit.
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(v), &exponent);
    const auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int shift = exponent - 53 - anchor;
    const unsigned __int128 units =
        shift >= 0 ? static_cast<unsigned __int128>(bits) << shift : static_cast<unsigned __int128>(bits) >> -shift;
    total = static_cast<__int128>(static_cast<unsigned __int128>(total) - (v < 0 ? -units : units));
  }
}

bool SplitsPartials(const AggregationParams& aggregates) {
  for (const AggregationParam& p : aggregates) {
    const bool plain = p.agg_kind == agg_kind::kPlain || p.agg_kind == agg_kind::kEveryRow;
    const bool neutral = p.agg_type == agg_type::kSum || p.agg_type == agg_type::kSumsq ||
                         p.agg_type == agg_type::kCount || p.agg_type == agg_type::kMax ||
                         p.agg_type == agg_type::kMin || p.agg_type == agg_type::kFirst;
    if (!plain || !neutral) return false;
  }
  return true;
}

void SetPieceCell(NormalRelation& result, std::uint16_t column, std::uint64_t row, std::int32_t type,
                  const PartialPiece& piece) {
  Column& cells = *result.GetColumn(column);
  DictionaryIterator at;
  switch (type) {
    case type_code::kDouble: at = cells.InsertKey(cells.BeginIterator(), CanonicalTotal(piece.real)); break;
    case type_code::kDecimal: at = cells.InsertKey(cells.BeginIterator(), piece.decimal); break;
    case type_code::kInterval: at = cells.InsertKey(cells.BeginIterator(), std::bit_cast<Interval>(piece.count)); break;
    default: at = cells.InsertKey(cells.BeginIterator(), piece.count); break;
  }
  cells.SetNodeID(row, *at.GetKey());
}

void AppendPieceRows(NormalRelation& result, std::size_t keys, const AggregationParams& aggregates,
                     std::uint16_t column, std::int32_t type, const std::vector<PieceRow>& pieces,
                     std::int32_t threads) {
  if (pieces.empty()) return;
  // The pieces' values in the dictionary's slot form (a Decimal by
  // address, a double in its one form).
  const std::size_t n = pieces.size();
  std::vector<std::uint64_t> words(n), ids(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PartialPiece& piece = *pieces[i].piece;
    switch (type) {
      case type_code::kDouble: words[i] = std::bit_cast<std::uint64_t>(CanonicalTotal(piece.real)); break;
      case type_code::kDecimal: words[i] = reinterpret_cast<std::uint64_t>(&piece.decimal); break;
      default: words[i] = static_cast<std::uint64_t>(piece.count); break;
    }
  }
  switch (type) {
    case type_code::kDouble: result.BulkLoad<double>(column, n, words.data(), nullptr, threads, ids.data()); break;
    case type_code::kDecimal: result.BulkLoad<Decimal>(column, n, words.data(), nullptr, threads, ids.data()); break;
    case type_code::kInterval: result.BulkLoad<Interval>(column, n, words.data(), nullptr, threads, ids.data()); break;
    default: result.BulkLoad<std::int64_t>(column, n, words.data(), nullptr, threads, ids.data()); break;
  }
  const std::uint64_t first = result.GetNumAllocatedRows();
  const auto columns = static_cast<std::uint16_t>(keys + aggregates.size());
  for (std::uint16_t c = 0; c < columns; ++c) {
    Column& cells = *result.GetColumn(c);
    const bool copied = c < keys || aggregates[c - keys].agg_type == agg_type::kFirst;
    const bool count = c >= keys && aggregates[c - keys].agg_type == agg_type::kCount;
    const std::uint64_t zero = count ? *cells.InsertKey(cells.BeginIterator(), std::int64_t{0}).GetKey() : 0;
    std::uint64_t row = first;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t id = kNullNodeID;
      if (c == column) {
        id = ids[i];
      } else if (copied) {
        id = GetNodeIDCheckNull(result, c, pieces[i].row);
      } else if (count) {
        id = zero;
      }
      for (std::uint64_t k = 0; k < pieces[i].piece->repeat; ++k, ++row) {
        if (id == kNullNodeID) {
          cells.SetNull(row);
        } else {
          cells.SetNodeID(row, id);
        }
      }
    }
  }
}

}  // namespace qor::zo::engine::agg
