// The answers of the Decimal queries d1 to d5 and of a11, computed from the
// generator (sums of m in exact hundredths), and their checks.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "bench/queries/query_answers.h"
#include "bench/queries/query_table.h"
#include "engine/base/decimal.h"
#include "engine/storage/object.h"

namespace tv::queries {
namespace {

using qor::zo::Decimal;
using qor::zo::engine::FetchResult;
using qor::zo::engine::Object;

std::string Digits(__int128 cents) {
  const bool negative = cents < 0;
  unsigned __int128 rest = negative ? -static_cast<unsigned __int128>(cents) : static_cast<unsigned __int128>(cents);
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  return (negative ? "-" : "") + text;
}

// The Decimal of cents hundredths.
Decimal FromCents(__int128 cents) {
  std::string text = Digits(cents);
  const std::size_t first = cents < 0 ? 1 : 0;
  while (text.size() - first < 3) text.insert(first, "0");
  text.insert(text.size() - 2, ".");
  return Decimal::FromString(text.c_str());
}

std::string Text(const Object& o) { return o.IsNull() ? "NULL" : std::string(o.ToString().c_str()); }

std::string OneDecimal(const FetchResult& result, __int128 cents) {
  if (result.GetNumColumns() != 1 || result.GetNumRows() != 1) return "not one row of one column";
  if (IsCents(result.Get(0, 0), cents)) return {};
  return "sum " + Text(result.Get(0, 0)) + ", expected " + Digits(cents) + " hundredths";
}

std::string CheckByK(const Answers& a, const FetchResult& result) {
  const std::size_t groups = a.d2_cents_by_k.size();
  if (result.GetNumColumns() != 2 || result.GetNumRows() != groups) return "not one row of two columns per k";
  std::set<std::int64_t> seen;
  for (std::uint64_t r = 0; r < groups; ++r) {
    const std::int64_t k = result.Get(r, 0).ToInt64();
    if (k < 0 || static_cast<std::size_t>(k) >= groups || !seen.insert(k).second ||
        !IsCents(result.Get(r, 1), a.d2_cents_by_k[static_cast<std::size_t>(k)]))
      return "row " + std::to_string(r) + ": " + std::to_string(k) + ", " + Text(result.Get(r, 1));
  }
  return {};
}

std::string CheckAverage(const Answers& a, const FetchResult& result) {
  if (result.GetNumColumns() != 3 || result.GetNumRows() != 1) return "not one row of three columns";
  const Object& sum = result.Get(0, 0);
  const Object& count = result.Get(0, 1);
  const Object& avg = result.Get(0, 2);
  const std::string row = Text(sum) + ", " + Text(count) + ", " + Text(avg);
  if (a.d3_count == 0) return sum.IsNull() ? std::string() : "sum " + row + " without rows";
  if (!IsCents(sum, a.d3_cents) || count.IsNull() || count.ToInt64() != a.d3_count) return "sum, count " + row;
  const Decimal want = FromCents(a.d3_cents) / Decimal(a.d3_count);
  return avg.GetIndex() == 3 && avg.GetDecimal() == want ? std::string() : "average " + row;
}

}  // namespace

bool IsCents(const Object& o, __int128 cents) { return o.GetIndex() == 3 && o.GetDecimal() == FromCents(cents); }

void ComputeDAnswers(std::uint64_t rows, Answers& a) {
  const std::size_t partitions = static_cast<std::size_t>(std::min<std::uint64_t>(rows, 1000));
  a.d2_cents_by_k.assign(partitions, 0);
  // Partition k's rows are i = k + 1000 j, whose v depends on j % 100
  // alone: a row's running sum is the sum of m over its partition's rows of
  // v up to its own (its peers included).
  std::vector<std::int64_t> group_rows(partitions * 100);
  std::vector<std::int64_t> group_cents(partitions * 100);
  unsigned __int128 units = 0;  // y in units of 2^-56 (0.1's last place, the finest)
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::int64_t m = MCents(i);
    a.d1_cents += m;
    a.d2_cents_by_k[static_cast<std::size_t>(K(i))] += m;
    if (W(i) < 5000000) {
      a.d3_cents += m;
      ++a.d3_count;
    }
    a.d4_cents += static_cast<__int128>(m) * V(i);
    const std::size_t g = static_cast<std::size_t>(K(i)) * 100 + (i / 1000) % 100;
    ++group_rows[g];
    group_cents[g] += m;
    units += static_cast<unsigned __int128>(std::ldexp(Y(i), 56));
  }
  for (std::size_t k = 0; k < partitions; ++k) {
    std::array<std::pair<std::int64_t, std::size_t>, 100> by_v;
    for (std::size_t j = 0; j < 100; ++j) by_v[j] = {V(k + 1000 * j), k * 100 + j};
    std::sort(by_v.begin(), by_v.end());
    __int128 running = 0;
    for (const auto& [v, g] : by_v) {
      running += group_cents[g];
      a.d5_cents += running * group_rows[g];
    }
  }
  // The conversion rounds to the nearest double, ties to even; the scaling
  // back is exact.
  a.a11_sum = std::ldexp(static_cast<double>(units), -56);
}

std::string CheckDQuery(int query, const Answers& a, const FetchResult& result) {
  switch (query) {
    case 1: return OneDecimal(result, a.d1_cents);
    case 2: return CheckByK(a, result);
    case 3: return CheckAverage(a, result);
    case 4: return OneDecimal(result, a.d4_cents);
    case 5: return OneDecimal(result, a.d5_cents);
    default: return "no such query";
  }
}

}  // namespace tv::queries
