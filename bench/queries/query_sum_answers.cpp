// The answers of the queries s1 to s5 and v1, computed from the generator,
// and the checks of s2, s3, s5 and v1: every double total is the exact one rounded once
// (ExactTotal, apart from the engine's accumulators), every Decimal total
// exact in hundredths.
#include <cstdio>
#include <vector>

#include "bench/queries/exact_total.h"
#include "bench/queries/query_answers.h"
#include "bench/queries/query_table.h"

namespace tv::queries {
namespace {

using qor::zo::engine::FetchResult;
using qor::zo::engine::Object;

// Every y is a multiple of 2^-56 (0.1's last place, the finest) and a
// group's total of them lies below 2^72: two limbs from 2^-56 hold it.
constexpr int kYLow = -56;
using GroupTotal = ExactTotal<2>;

std::string Text(const Object& o) { return o.IsNull() ? "NULL" : std::string(o.ToString().c_str()); }

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

bool IsDouble(const Object& o, double value) { return o.GetIndex() == 2 && o.GetDouble() == value; }

// One row per group of g with rows, each once, whose cells right(r, g)
// accepts.
template <class Right>
std::string CheckByG(const Answers& a, const FetchResult& result, std::uint16_t columns, const Right& right) {
  if (result.GetNumColumns() != columns || result.GetNumRows() != a.s_groups)
    return std::to_string(result.GetNumRows()) + " rows of " + std::to_string(result.GetNumColumns()) +
           " columns, expected " + std::to_string(a.s_groups) + " of " + std::to_string(columns);
  std::vector<std::uint8_t> seen(a.s2_count_by_g.size());
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    const Object& key = result.Get(r, 0);
    const std::int64_t g = key.IsNull() || key.GetIndex() != 1 ? -1 : key.ToInt64();
    const bool known = g >= 0 && static_cast<std::uint64_t>(g) < seen.size() &&
                       a.s2_count_by_g[static_cast<std::size_t>(g)] != 0 && seen[static_cast<std::size_t>(g)] == 0;
    if (!known || !right(r, static_cast<std::size_t>(g))) {
      std::string row = "row " + std::to_string(r) + ":";
      for (std::uint16_t c = 0; c < columns; ++c) row += " " + Text(result.Get(r, c));
      return row;
    }
    seen[static_cast<std::size_t>(g)] = 1;
  }
  return {};
}

// s2: g, sum(y), count(y) and the sum over the count (sums: of y or u).
std::string CheckAverages(const Answers& a, const std::vector<double>& sums, const FetchResult& result) {
  return CheckByG(a, result, 4, [&](std::uint64_t r, std::size_t g) {
    const double sum = sums[g];
    const std::int64_t count = a.s2_count_by_g[g];
    const Object& got_count = result.Get(r, 2);
    return IsDouble(result.Get(r, 1), sum) && !got_count.IsNull() && got_count.GetIndex() == 1 &&
           got_count.ToInt64() == count && IsDouble(result.Get(r, 3), sum / static_cast<double>(count));
  });
}

// s3: sum(y), sumsq(y), count(y) and the variance from them (of y or u).
std::string CheckVariance(const Answers& a, double sum, double sumsq, double var, const FetchResult& result) {
  if (result.GetNumColumns() != 4 || result.GetNumRows() != 1) return "not one row of four columns";
  const Object& count = result.Get(0, 2);
  if (IsDouble(result.Get(0, 0), sum) && IsDouble(result.Get(0, 1), sumsq) && !count.IsNull() &&
      count.GetIndex() == 1 && count.ToInt64() == a.s3_count && IsDouble(result.Get(0, 3), var))
    return {};
  return Text(result.Get(0, 0)) + ", " + Text(result.Get(0, 1)) + ", " + Text(count) + ", " + Text(result.Get(0, 3)) +
         ", expected " + Number(sum) + ", " + Number(sumsq) + ", " + std::to_string(a.s3_count) + ", " + Number(var);
}

}  // namespace

void ComputeSAnswers(std::uint64_t rows, Answers& a) {
  std::vector<GroupTotal> by_g(kGValues, GroupTotal(kYLow));
  a.s2_count_by_g.assign(kGValues, 0);
  a.s5_cents_by_g.assign(kGValues, 0);
  ExactTotal<kValueLimbs> sum(kValueLow);
  ExactTotal<kSquareLimbs> sumsq(kSquareLow);
  ExactTotal<kValueLimbs> z(kValueLow);
  std::vector<GroupTotal> u_by_g(kGValues, GroupTotal(kYLow));
  ExactTotal<kValueLimbs> u_sum(kValueLow);
  ExactTotal<kSquareLimbs> u_sumsq(kSquareLow);
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double u = U(i, rows);
    u_by_g[static_cast<std::size_t>(GKey(i))].Add(u);
    u_sum.Add(u);
    u_sumsq.AddSquare(u);
    a.a12_sum += W(i);
    const auto g = static_cast<std::size_t>(GKey(i));
    const double y = Y(i);
    by_g[g].Add(y);
    ++a.s2_count_by_g[g];
    a.s5_cents_by_g[g] += MCents(i);
    sum.Add(y);
    sumsq.AddSquare(y);
    z.Add(Z(i));
  }
  a.s1_sum_by_g.assign(kGValues, 0);
  a.s1u_sum_by_g.assign(kGValues, 0);
  for (std::size_t g = 0; g < kGValues; ++g) {
    a.s1_sum_by_g[g] = by_g[g].Rounded();
    a.s1u_sum_by_g[g] = u_by_g[g].Rounded();
    a.s_groups += a.s2_count_by_g[g] != 0;
  }
  a.s3_sum = sum.Rounded();
  a.s3_sumsq = sumsq.Rounded();
  a.s3_count = static_cast<std::int64_t>(rows);
  // As the plan computes it, in doubles: (S2 - S1 * S1 / n) / (n - 1).
  const double n = static_cast<double>(a.s3_count);
  a.s3_var = (a.s3_sumsq - a.s3_sum * a.s3_sum / n) / static_cast<double>(a.s3_count - 1);
  a.s4_sum = z.Rounded();
  a.s3u_sum = u_sum.Rounded();
  a.s3u_sumsq = u_sumsq.Rounded();
  a.s3u_var = (a.s3u_sumsq - a.s3u_sum * a.s3u_sum / n) / static_cast<double>(a.s3_count - 1);
}

void ComputeVAnswers(std::uint64_t rows, Answers& a) {
  // Every square of y is a multiple of 2^-112, a group's total of them
  // below 2^64 (at most 2^8 rows of 2^56 each): five limbs hold it.
  std::vector<ExactTotal<5>> by_g(kGValues, ExactTotal<5>(2 * kYLow));
  for (std::uint64_t i = 0; i < rows; ++i) by_g[static_cast<std::size_t>(GKey(i))].AddSquare(Y(i));
  a.v1_sumsq_by_g.assign(kGValues, 0);
  for (std::size_t g = 0; g < kGValues; ++g) a.v1_sumsq_by_g[g] = by_g[g].Rounded();
}

std::string CheckVQuery(int query, const Answers& a, const FetchResult& result) {
  if (query != 1) return "no such query";
  return CheckByG(a, result, 4, [&](std::uint64_t r, std::size_t g) {
    const Object& count = result.Get(r, 3);
    return IsDouble(result.Get(r, 1), a.s1_sum_by_g[g]) && IsDouble(result.Get(r, 2), a.v1_sumsq_by_g[g]) &&
           !count.IsNull() && count.GetIndex() == 1 && count.ToInt64() == a.s2_count_by_g[g];
  });
}

std::string CheckSQuery(int query, const Answers& a, const FetchResult& result) {
  switch (query) {
    case 2: return CheckAverages(a, a.s1_sum_by_g, result);
    case 3: return CheckVariance(a, a.s3_sum, a.s3_sumsq, a.s3_var, result);
    case 7: return CheckAverages(a, a.s1u_sum_by_g, result);
    case 8: return CheckVariance(a, a.s3u_sum, a.s3u_sumsq, a.s3u_var, result);
    case 5:
      return CheckByG(a, result, 2,
                      [&](std::uint64_t r, std::size_t g) { return IsCents(result.Get(r, 1), a.s5_cents_by_g[g]); });
    default: return "no such query";
  }
}

}  // namespace tv::queries
