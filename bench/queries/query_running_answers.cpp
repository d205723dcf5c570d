// The answers of the queries w5 and w6, computed from the generator, and
// their checks: the running sum through each g (the rows of one g are
// peers) is the exact sum rounded once (ExactTotal, apart from the engine's
// accumulators), and so is the total of those rounded running sums.
#include <cstdio>
#include <string>

#include "bench/queries/exact_total.h"
#include "bench/queries/query_answers.h"
#include "bench/queries/query_table.h"

namespace tv::queries {
namespace {

using qor::zo::engine::FetchResult;
using qor::zo::engine::Object;

// Every z is a multiple of 2^-120 (its mantissa's 20 bits below 2^-100, the
// smallest order), and so is every double that rounds a sum of them: a sum
// below 2^-68 is held exactly, a larger one rounds to a multiple of its own
// last place. Five limbs from 2^-120 hold 2^200, beyond the total of the
// running sums of 2^26 rows of magnitude below 2^101. Every y and every
// running sum of y (0.1 at least) is a multiple of 2^-56; three limbs from
// 2^-56 hold 2^136.
constexpr int kZLow = -120;
constexpr int kYLow = -56;
using ZTotal = ExactTotal<5>;
using YTotal = ExactTotal<3>;

// The row of f with the least i whose g is g: g = (i * 4099 + 12345) mod
// 10^6, and 4099 * 185899 = 762000001 = 1 (mod 10^6).
std::uint64_t FirstRowOfG(std::uint64_t g) {
  constexpr std::uint64_t kInverse = 185899;
  return (g + kGValues - 12345) % kGValues * kInverse % kGValues;
}

}  // namespace

void ComputeRunningAnswers(std::uint64_t rows, Answers& a) {
  ZTotal z_run(kZLow), z_total(kZLow);
  YTotal y_run(kYLow), y_total(kYLow);
  for (std::uint64_t g = 0; g < kGValues; ++g) {
    const std::uint64_t first = FirstRowOfG(g);
    if (first >= rows) continue;
    const std::uint64_t peers = (rows - 1 - first) / kGValues + 1;
    for (std::uint64_t i = first; i < rows; i += kGValues) {
      z_run.Add(Z(i));
      y_run.Add(Y(i));
    }
    const double z_rounded = z_run.Rounded();
    const double y_rounded = y_run.Rounded();
    for (std::uint64_t j = 0; j < peers; ++j) {
      z_total.Add(z_rounded);
      y_total.Add(y_rounded);
    }
  }
  a.w5_sum = z_total.Rounded();
  a.w6_sum = y_total.Rounded();
}

std::string CheckRunningQuery(int query, const Answers& a, const FetchResult& result) {
  const double expected = query == 5 ? a.w5_sum : a.w6_sum;
  if (result.GetNumColumns() != 1 || result.GetNumRows() != 1) return "not one row of one column";
  const Object& got = result.Get(0, 0);
  if (got.GetIndex() == 2 && got.GetDouble() == expected) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", expected);
  return "sum " + (got.IsNull() ? std::string("NULL") : std::string(got.ToString().c_str())) + ", expected " + text;
}

}  // namespace tv::queries
