/*
 * Computes variances and standard deviations from a count, an exact sum and an exact sum of
 * squares. operator() picks the accumulation type, then SpreadByOrder writes a result after each
 * peer group or SpreadByDistinct writes one for the whole partition. Both fill a Moments and leave
 * the arithmetic and the null rows to WriteSpread.
 */
#include "engine/window/window_variance.h"

#include <cmath>

#include "engine/base/trail.h"
#include "engine/window/window_sum.h"
#include "support/fpformat/fpformat.h"

namespace qor::zo::engine::window_agg {
namespace {

// The count and the exact sums of the values and of their squares, each
// rounded once where the variance is taken.
template <class A>
struct Moments {
  std::int64_t n = 0;
  ExactTotal<A, false> s1;
  ExactTotal<A, true> s2;
  // Lets WriteSpread tell an overflow in its own arithmetic from an infinity or NaN among the
  // arguments.
  bool finite = true;  // every double argument was finite

  void Anchor(const CallState& state) { AnchorAtPartition<A>(state, s1, s2); }
  void Add(const A& v) {
    s1.Add(v);
    s2.Add(v);
    if constexpr (std::is_same_v<A, double>) finite = finite && std::isfinite(v);
    ++n;
  }
};

// The square root of a Decimal variance through a double and its "%.33e"
// text.
Decimal DecimalRoot(const Decimal& variance) {
  const double x = variance.ToDouble();
  if (!std::isfinite(x)) ThrowArithmeticOverflow();
  // A non-negative double in this format takes at most 40 characters and the terminator, so 64 are
  // enough.
  char text[64];
  gTVdtoa(text, sizeof text, "%.33e", std::sqrt(x));
  return Decimal(static_cast<const char*>(text));
}

// Writes the variance (kRoot: its square root) of the moments to rows rows.
template <bool kSample, bool kRoot, class A>
void WriteSpread(ResultCursor& result, const Moments<A>& m, std::uint64_t rows) {
  // Returning here also keeps an empty range from raising an overflow error.
  if (rows == 0) return;
  if (kSample ? m.n <= 1 : m.n == 0) {
    result.PutNull(rows);
    return;
  }
  // For 2, 4 and 6 the sums are 12 and 56, so d = 56 - 144 / 3 = 8: the sample variance is 8 / 2 =
  // 4, the population variance 8 / 3.
  const std::int64_t divisor = kSample ? m.n - 1 : m.n;
  if constexpr (std::is_same_v<A, double>) {
    const double s1 = m.s1.Value();
    const double p = s1 * s1;
    const double q = p / static_cast<double>(m.n);
    const double d = m.s2.Value() - q;
    double variance = d / static_cast<double>(divisor);
    // s1 * s1 can overflow while both sums are finite, which makes the variance minus infinity.
    // This test must come before the clamp, which would turn that into 0.
    if (m.finite && !std::isfinite(variance)) ThrowArithmeticOverflow();
    if (variance < 0.0) variance = 0.0;
    result.PutDouble(kRoot ? std::sqrt(variance) : variance, rows);
  } else {
    const Decimal s1(m.s1.Value());
    // For int64 arguments both sums must fit int64: two rows of 4,000,000,000 raise the overflow
    // error although their variance is 0.
    const Decimal s2(m.s2.Value());
    const Decimal p = s1 * s1;
    const Decimal q = p / Decimal(m.n);
    const Decimal d = s2 - q;
    Decimal value = d / Decimal(divisor);
    // Clamping before the root keeps a negative value away from std::sqrt, which would give NaN.
    if (value.IsNegative() && !value.IsZero()) value = Decimal(std::int64_t{0});
    if (kRoot) value = DecimalRoot(value);
    if constexpr (std::is_same_v<A, std::int64_t>) {
      // The fraction is dropped: a variance of 8 / 3 is written as 2.
      result.PutInt64(TruncatedInt64(value), rows);
    } else {
      result.PutDecimal(value, rows);
    }
  }
}

template <bool kSample, bool kRoot, class A>
void SpreadByOrder(const CallState& state) {
  ColumnReader& arg = state.Arg1();
  Moments<A> m;
  const auto add = [&](std::uint64_t p) {
    A v;
    if (arg.ReadAs<A>(p, &v)) m.Add(v);
  };
  m.Anchor(state);
  // m is not reset between groups, so a group's rows get the figures from the partition's start
  // through that group, and null rows while there are too few values.
  state.ForEachPeerGroup(
      add, [&](std::uint64_t a, std::uint64_t b) { WriteSpread<kSample, kRoot>(*state.result_, m, b - a); });
}

template <bool kSample, bool kRoot, class A>
void SpreadByDistinct(const CallState& state) {
  const qor::vector<A> set = CollectDistinct<A>(state);
  Moments<A> m;
  // The totals are rounded just once here, so they are not anchored, and the order of the set does
  // not matter.
  for (const A& v : set) m.Add(v);
  WriteSpread<kSample, kRoot>(*state.result_, m, state.end_ - state.begin_);
}

}  // namespace

// RunArithmetic<false> leaves out Interval, so result type 7 ends in the invalid type error for
// these classes.
#define TV_WINDOW_SPREAD_MEMBERS(Name, kSample, kRoot)                                 \
  void Name::operator()() const {                                                      \
    try {                                                                              \
      RunArithmetic<false>(*this);                                                     \
    } catch (...) {                                                                    \
      RethrowWithTrail("qor::zo::engine::window_agg::" #Name "::operator()");          \
    }                                                                                  \
  }                                                                                    \
  template <class A>                                                                   \
  void Name::CalcByOrder() const {                                                     \
    try {                                                                              \
      SpreadByOrder<kSample, kRoot, A>(*this);                                         \
    } catch (...) {                                                                    \
      RethrowWithTrail("qor::zo::engine::window_agg::" #Name "::CalcByOrder");         \
    }                                                                                  \
  }                                                                                    \
  template <class A>                                                                   \
  void Name::CalcByDistinct() const {                                                  \
    try {                                                                              \
      SpreadByDistinct<kSample, kRoot, A>(*this);                                      \
    } catch (...) {                                                                    \
      RethrowWithTrail("qor::zo::engine::window_agg::" #Name "::CalcByDistinct");      \
    }                                                                                  \
  }
TV_WINDOW_SPREAD_MEMBERS(VarSamp, true, false)
TV_WINDOW_SPREAD_MEMBERS(VarPop, false, false)
TV_WINDOW_SPREAD_MEMBERS(StddevSamp, true, true)
TV_WINDOW_SPREAD_MEMBERS(StddevPop, false, true)
#undef TV_WINDOW_SPREAD_MEMBERS

}  // namespace qor::zo::engine::window_agg
