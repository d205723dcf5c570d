#pragma once
// Range predicates decided from the dictionary's order (internal to the
// filter): the ordered comparisons and BETWEEN select the values of one
// range, so their node ids are found by searching the ordered values
// instead of testing each one.
//
// DecideRange sets the code (TRUE or UNKNOWN) of exactly the node ids whose
// values lie in the range and leaves every other node id FALSE:
// - keys dense and in value order: the node ids in range are one run of
//   keys, its ends found by binary search over the values by key, and the
//   run is written a word at a time;
// - otherwise, when few values lie in the range (or few outside it, for a
//   dense dictionary): the ordered index is walked over the range (or over
//   what lies outside it, the rest being set first).
// A double NaN lies in no range (every comparison with it is false; it is
// the last value of the index), nor does any value of a range with a NaN
// end. The result must arrive all FALSE and sized to the key bound. The
// work runs inside ParallelPieces, so cancellation fails with the scan's
// error and trail. It returns false, having written nothing, when it
// cannot do better than deciding each value (the caller then does).
// RunAlone finds the run of the first case without writing it, for a
// caller that reads the run's ends alone.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/filter/node_id_impl.h"
#include "engine/filter/parallel_search.h"

namespace qor::zo::engine::filter::detail {

// A range of values: each end absent (unbounded), inclusive or exclusive.
template <class T>
struct ValueRange {
  const T* lower = nullptr;
  bool lower_inclusive = true;
  const T* upper = nullptr;
  bool upper_inclusive = true;
};

// False while a ScopedPerValueRanges lives.
bool RangesByOrder() noexcept;

template <class T>
bool IsNan(const T& value) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    return std::isnan(value);
  } else {
    return false;
  }
}

// v lies above the lower end / below the upper end (an absent end always
// holds).
template <class T>
bool AboveLower(const ValueRange<T>& r, const T& v) {
  if (r.lower == nullptr) return true;
  return r.lower_inclusive ? *r.lower <= v : *r.lower < v;
}
template <class T>
bool BelowUpper(const ValueRange<T>& r, const T& v) {
  if (r.upper == nullptr) return true;
  return r.upper_inclusive ? v <= *r.upper : v < *r.upper;
}

// Sets code for the ids [lo, end) of the words [first, last) of result.
inline void WriteRun(TriboolBitmap& result, std::uint64_t lo, std::uint64_t end, std::uint8_t code, std::uint64_t first,
                     std::uint64_t last) noexcept {
  lo = std::max(lo, first);
  end = std::min(end, last);
  if (lo >= end) return;
  std::uint64_t* true_words = result.TrueRows().data();
  std::uint64_t* not_false_words = result.NotFalseRows().data();
  for (std::uint64_t w = lo >> 6; w <= (end - 1) >> 6; ++w) {
    const std::uint64_t from = std::max(lo, w << 6) - (w << 6);
    const std::uint64_t to = std::min(end, (w << 6) + 64) - (w << 6);
    const std::uint64_t bits =
        (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
    if (code == 2) true_words[w] |= bits;
    not_false_words[w] |= bits;
  }
}

// The first key in [lo, hi) whose value fails test, the values by key
// ascending and test true-then-false over them.
template <class T, class Test>
std::uint64_t FirstFailing(const PagedArray<T>& values, std::uint64_t lo, std::uint64_t hi, const Test& test) {
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (test(*values.At(mid))) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Walks the index entries in range from their first, calling f(key) for
// each, at most budget of them: the number walked, or budget + 1 when the
// range holds more.
template <class T, class F>
std::uint64_t WalkRange(const btree::btree_map<T>& index, const ValueRange<T>& r, std::uint64_t budget, const F& f) {
  const btree::position end = index.end();
  btree::position p = r.lower != nullptr ? index.LowerBound(r.lower) : index.begin();
  std::uint64_t walked = 0;
  for (; p.node_ != nullptr && !(p == end); btree::btree_base::Next(p)) {
    const T& v = *btree::btree_map<T>::value_at(p);
    if (!AboveLower(r, v)) continue;  // an exclusive lower end's own value
    if (IsNan(v) || !BelowUpper(r, v)) break;
    if (++walked > budget) return walked;
    f(btree::btree_base::at(p).key);
  }
  return walked;
}

// Walks the entries outside the range (those below it, then those above
// it, a NaN last), as WalkRange does.
template <class T, class F>
std::uint64_t WalkOutside(const btree::btree_map<T>& index, const ValueRange<T>& r, std::uint64_t budget, const F& f) {
  using Map = btree::btree_map<T>;
  const btree::position end = index.end();
  const auto valid = [&](const btree::position& p) { return p.node_ != nullptr && !(p == end); };
  const auto in_range = [&](const T& v) { return !IsNan(v) && AboveLower(r, v) && BelowUpper(r, v); };
  std::uint64_t walked = 0;
  btree::position p = index.begin();
  for (; valid(p); btree::btree_base::Next(p)) {
    const T& v = *Map::value_at(p);
    if (!IsNan(v) && AboveLower(r, v)) break;
    if (++walked > budget) return walked;
    f(btree::btree_base::at(p).key);
  }
  if (!valid(p)) return walked;
  if (in_range(*Map::value_at(p))) {
    if (r.upper == nullptr) {
      // Only a NaN, the last value, lies above a range without an upper end.
      btree::position last = end;
      btree::btree_base::Previous(last);
      if (IsNan(*Map::value_at(last)) && ++walked <= budget) f(btree::btree_base::at(last).key);
      return walked;
    }
    p = index.LowerBound(r.upper);
    while (valid(p) && in_range(*Map::value_at(p))) btree::btree_base::Next(p);
  }
  for (; valid(p); btree::btree_base::Next(p)) {
    if (++walked > budget) return walked;
    f(btree::btree_base::at(p).key);
  }
  return walked;
}

// The index walks serve ranges (or complements) of at most this share of
// the values: a walk visits one entry at a time on one thread, where the
// scan tests the values on every thread, so a range too wide for both
// walks costs the scan at most two short walks more.
inline std::uint64_t WalkBudget(std::uint64_t n) noexcept { return n / 128 + 64; }

// Whether the node ids in range are known to be one run of keys (keys
// dense and in value order, or a range with a NaN end, whose run is
// empty): then true, with the run's ends [*lo, *end) found by binary
// search over the values by key.
template <class T>
bool FindRun(const Dictionary& dictionary, const ValueRange<T>& r, std::uint64_t* lo, std::uint64_t* end) {
  const std::uint64_t n = dictionary.KeyBound();
  const bool nan_end = (r.lower != nullptr && IsNan(*r.lower)) || (r.upper != nullptr && IsNan(*r.upper));
  if (!nan_end && !(dictionary.Size() == n && dictionary.KeysInValueOrder())) return false;
  *lo = 0;
  *end = 0;
  if (!nan_end && n != 0) {
    const PagedArray<T>& values = dictionary.GetPagedArray<T>();
    // A NaN orders last: its key, the largest, lies in no range.
    const std::uint64_t m = IsNan(*values.At(n - 1)) ? n - 1 : n;
    *lo = FirstFailing(values, 0, m, [&](const T& v) { return !AboveLower(r, v); });
    *end = FirstFailing(values, *lo, m, [&](const T& v) { return BelowUpper(r, v); });
  }
  return true;
}

// For a caller that reads the run alone (LeaveRunUnwritten), before the
// result is prepared: where the node ids in range are one run of TRUE
// keys, true with the run kept as impl's (none UNKNOWN), the result left
// as it came. The scan's pieces run all the same, writing nothing, so a
// canceled request fails with the scan's error and trail.
template <class T>
bool RunAlone(const MakeNodeIdToResult::Impl& impl, const ValueRange<T>& r) {
  if (!impl.run_alone_ || !RangesByOrder() || !FindRun(*impl.dictionary_, r, &impl.run_lo_, &impl.run_end_)) {
    return false;
  }
  ParallelPieces(*impl.context_, impl.slots_.Count(), [](std::uint64_t, std::uint64_t) {});
  impl.has_run_ = true;
  *impl.num_unknown_ = 0;
  return true;
}

// Sets code for the node ids in range (see the top of the file); run_lo
// and run_end receive the run's ends [lo, end) when the node ids were found
// as one run, else ~0 and 0.
template <class T>
bool DecideRange(const MakeNodeIdToResult::Impl& impl, const ValueRange<T>& r, std::uint8_t code, std::uint64_t* run_lo,
                 std::uint64_t* run_end) {
  *run_lo = ~std::uint64_t{0};
  *run_end = 0;
  const Dictionary& dictionary = *impl.dictionary_;
  TriboolBitmap& result = *impl.result_;
  const std::uint64_t n = result.size();
  const bool dense = dictionary.Size() == n;
  if (std::uint64_t lo = 0, end = 0; FindRun(dictionary, r, &lo, &end)) {
    ParallelPieces(*impl.context_, n,
                   [&](std::uint64_t first, std::uint64_t last) { WriteRun(result, lo, end, code, first, last); });
    *run_lo = lo;
    *run_end = end;
    return true;
  }
  const auto& index = *static_cast<const Dictionary::Typed<T>*>(dictionary.Get())->Index();
  const std::uint64_t budget = WalkBudget(n);
  // The keys of the walk that fits the budget (at most budget of them, on
  // the request's heap), written once the cancellation check has passed.
  qor::vector<std::uint64_t> keys{qor::allocator<std::uint64_t>(impl.context_->GetAllocator().heap())};
  const auto collect = [&](std::uint64_t key) { keys.push_back(key); };
  const bool inside = WalkRange(index, r, budget, collect) <= budget;
  if (!inside) {
    keys.clear();
    if (!dense || WalkOutside(index, r, budget, collect) > budget) return false;
  }
  ParallelPieces(*impl.context_, n, [](std::uint64_t, std::uint64_t) {});
  if (inside) {
    const auto value = static_cast<TriboolBitmap::Value>(code);
    for (const std::uint64_t key : keys) {
      if (const std::uint64_t s = impl.slots_.SlotOf(key); s != KeySlots::kNone) result.Set(s, value);
    }
  } else {
    // Dense (or kept by entry): every slot is a value; those outside the
    // range are cleared.
    WriteRun(result, 0, n, code, 0, n);
    for (const std::uint64_t key : keys) {
      if (const std::uint64_t s = impl.slots_.SlotOf(key); s != KeySlots::kNone) result.Set(s, TriboolBitmap::kFalse);
    }
  }
  return true;
}

}  // namespace qor::zo::engine::filter::detail
