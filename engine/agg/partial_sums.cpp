#include "engine/agg/partial_sums.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/agg/value_bounds.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/sum_order.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

namespace {

// The exact sum of finite doubles in 32-bit limbs of a fixed point whose
// lowest bit weighs 2^-1074 (the least subnormal); signed limbs carry
// lazily. 2,098 bits hold every double, the limbs above them the carries
// of any count of additions.
class ExactDoubleSum {
 public:
  void Add(double v) {
    if (!std::isfinite(v)) {
      special_ = special_ ? *special_ + v : v;
      return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent != 0) mantissa |= std::uint64_t{1} << 52;
    negative_zeros_ &= bits == (std::uint64_t{1} << 63);
    if (mantissa == 0) return;
    const int shift = std::max(exponent, 1) - 1;
    const int sign = (bits >> 63) != 0 ? -1 : 1;
    const unsigned __int128 wide = static_cast<unsigned __int128>(mantissa) << (shift % 32);
    for (int k = 0; k < 3; ++k) {
      limbs_[static_cast<std::size_t>(shift / 32 + k)] +=
          sign * static_cast<std::int64_t>((wide >> (32 * k)) & 0xFFFFFFFF);
    }
    if (++adds_ == kCarryEvery) Carry();
  }

  // The total rounded to the nearest double (ties to even); overflow is
  // set when it lies beyond the largest double.
  double Result(bool* overflow) {
    *overflow = false;
    if (special_) return *special_;
    Carry();
    const bool negative = limbs_.back() < 0;
    if (negative) {
      std::int64_t borrow = 0;
      for (std::int64_t& limb : limbs_) {
        const std::int64_t v = -limb - borrow;
        borrow = v < 0 ? 1 : 0;
        limb = v + (borrow << 32);
      }
    }
    int top = -1;
    for (int k = kLimbs - 1; k >= 0 && top < 0; --k) {
      const auto limb = static_cast<std::uint64_t>(limbs_[static_cast<std::size_t>(k)]);
      if (limb != 0) top = 32 * k + 63 - std::countl_zero(limb);
    }
    if (top < 0) return negative_zeros_ ? -0.0 : 0.0;
    double magnitude;
    if (top < 53) {
      magnitude = std::ldexp(static_cast<double>(Bits(0, top + 1)), -1074);
    } else {
      std::uint64_t mantissa = Bits(top - 52, 53);
      const bool round = Bits(top - 53, 1) != 0;
      bool sticky = false;
      for (int b = 0; b < top - 53 && !sticky; b += 32) sticky = Bits(b, std::min(32, top - 53 - b)) != 0;
      if (round && (sticky || (mantissa & 1) != 0)) ++mantissa;
      magnitude = std::ldexp(static_cast<double>(mantissa), top - 52 - 1074);
    }
    *overflow = std::isinf(magnitude);
    return negative ? -magnitude : magnitude;
  }

 private:
  static constexpr int kLimbs = 70;
  static constexpr std::uint64_t kCarryEvery = std::uint64_t{1} << 30;

  // Every limb into 0 to 2^32 - 1 but the top one, which keeps the sign.
  void Carry() {
    for (int k = 0; k + 1 < kLimbs; ++k) {
      std::int64_t& limb = limbs_[static_cast<std::size_t>(k)];
      const std::int64_t carry = limb >> 32;  // floor
      limb -= carry << 32;
      limbs_[static_cast<std::size_t>(k + 1)] += carry;
    }
    adds_ = 0;
  }

  // count (at most 64) bits from bit first on, of carried limbs.
  std::uint64_t Bits(int first, int count) const {
    std::uint64_t out = 0;
    for (int i = 0; i < count; ++i) {
      const int b = first + i;
      const auto limb = static_cast<std::uint64_t>(limbs_[static_cast<std::size_t>(b / 32)]);
      out |= ((limb >> (b % 32)) & 1) << i;
    }
    return out;
  }

  std::array<std::int64_t, kLimbs> limbs_{};
  std::uint64_t adds_ = 0;
  std::optional<double> special_;  // the sum of the infinite and NaN values
  bool negative_zeros_ = true;     // every value was -0.0 (or none came)
};

// Whether the merge of aggregate p's partial sums takes the exact road.
bool MergedExactly(const Relation& input, const AggregationParam& p) {
  if (p.agg_type != agg_type::kSum || (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow)) {
    return false;
  }
  const std::int32_t type = input.GetDataType(p.agg_column);
  if (type == type_code::kDouble) return true;
  if (type != type_code::kInt64 && type != type_code::kInterval && type != type_code::kDecimal) return false;
  return SumFoldOf(GetDictionary(input, p.agg_column).get(), type, p.agg_type, input.GetNumAllocatedRows()) ==
         SumFold::kRowOrder;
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

// Sets result cell (column, row) to value.
template <class T>
void SetCell(NormalRelation& result, std::uint16_t column, std::uint64_t row, const T& value) {
  Column& cells = *result.GetColumn(column);
  const DictionaryIterator at = cells.InsertKey(cells.BeginIterator(), value);
  cells.SetNodeID(row, *at.GetKey());
}

// The group sums of aggregate column c of input, rows[g] the input rows
// of result group g, into result column column.
template <class T>
void WriteSums(const Relation& input, std::uint16_t c, const std::vector<std::vector<std::uint64_t>>& rows,
               NormalRelation& result, std::uint16_t column) {
  const std::shared_ptr<Dictionary> dictionary = GetDictionary(input, c);
  for (std::uint64_t g = 0; g < rows.size(); ++g) {
    std::vector<T> values;
    for (const std::uint64_t r : rows[g]) {
      const std::uint64_t id = GetNodeIDCheckNull(input, c, r);
      if (id != kNullNodeID) values.push_back(*dictionary->ValueAt<T>(id));
    }
    if (values.empty()) continue;
    if constexpr (std::is_same_v<T, double>) {
      ExactDoubleSum sum;
      for (const double v : values) sum.Add(v);
      bool overflow = false;
      const double total = sum.Result(&overflow);
      if (overflow) ThrowOverflow();
      SetCell(result, column, g, total);
    } else if constexpr (std::is_same_v<T, Decimal>) {
      SortForSum(values.begin(), values.end());
      Decimal total;
      for (const Decimal& v : values) {
        if (!v.IsZero()) total += v;
      }
      SetCell(result, column, g, total);
    } else {
      __int128 total = 0;
      for (const T& v : values) {
        if constexpr (std::is_same_v<T, Interval>) {
          total += v.GetValue();
        } else {
          total += v;
        }
      }
      if (total < INT64_MIN || total > INT64_MAX) ThrowOverflow();
      const auto count = static_cast<std::int64_t>(total);
      if constexpr (std::is_same_v<T, Interval>) {
        // Beyond 36,500 days as it comes: the count's bit image.
        SetCell(result, column, g, std::bit_cast<Interval>(count));
      } else {
        SetCell(result, column, g, count);
      }
    }
  }
}

}  // namespace

std::shared_ptr<NormalRelation> MergePartialSums(const Context& context, const Relation& input,
                                                 const qor::vector<std::uint16_t>& group_by,
                                                 const AggregationParams& aggregates, std::uint64_t min_grain,
                                                 std::uint64_t steal_rows, const FastPaths& paths) {
  std::vector<std::uint16_t> exact;
  for (std::uint16_t i = 0; i < aggregates.size(); ++i) {
    if (MergedExactly(input, aggregates[i])) exact.push_back(i);
  }
  if (exact.empty()) return nullptr;
  // The aggregation with those Sums as First: their cells have the type,
  // and the nulls, of the sums; their values are written below.
  AggregationParams firsts(aggregates);
  for (const std::uint16_t i : exact) firsts[i].agg_type = agg_type::kFirst;
  std::shared_ptr<NormalRelation> result =
      AggregationWithGrain(context, input, group_by, std::move(firsts), 1, min_grain, steal_rows, paths);
  // The result's group-by columns share the input's dictionaries: a
  // group's key is the node ids of its row there.
  const auto groups = result->GetNumAllocatedRows();
  std::unordered_map<std::vector<std::uint64_t>, std::uint64_t, KeyHash> group_of;
  std::vector<std::uint64_t> key(group_by.size());
  for (std::uint64_t g = 0; g < groups; ++g) {
    for (std::uint16_t k = 0; k < group_by.size(); ++k) key[k] = GetNodeIDCheckNull(*result, k, g);
    group_of.emplace(key, g);
  }
  std::vector<std::vector<std::uint64_t>> rows(groups);
  const ResultBitmap visible = input.GetResultBitmap();
  for (std::uint64_t r = 0; r < input.GetNumAllocatedRows(); ++r) {
    if (visible && (r >= visible->size() || !visible->test(r))) continue;
    for (std::uint16_t k = 0; k < group_by.size(); ++k) key[k] = GetNodeIDCheckNull(input, group_by[k], r);
    const auto it = group_of.find(key);
    if (it != group_of.end()) rows[it->second].push_back(r);
  }
  for (const std::uint16_t i : exact) {
    const std::uint16_t c = aggregates[i].agg_column;
    const auto column = static_cast<std::uint16_t>(group_by.size() + i);
    switch (input.GetDataType(c)) {
      case type_code::kDouble: WriteSums<double>(input, c, rows, *result, column); break;
      case type_code::kDecimal: WriteSums<Decimal>(input, c, rows, *result, column); break;
      case type_code::kInterval: WriteSums<Interval>(input, c, rows, *result, column); break;
      default: WriteSums<std::int64_t>(input, c, rows, *result, column); break;
    }
  }
  return result;
}

}  // namespace qor::zo::engine::agg
