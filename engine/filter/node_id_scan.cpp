// The node-id predicates that may decide every dictionary value: the
// ordered comparisons and BETWEEN (a value range, found from the
// dictionary's order where it can be) and LIKE, over the parallel node-id
// scan.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/filter/literal_bounds.h"
#include "engine/filter/node_id_impl.h"
#include "engine/filter/node_id_range.h"
#include "engine/filter/parallel_search.h"

#include "engine/expr/select_match.h"

namespace qor::zo::engine::filter::detail {

using Impl = MakeNodeIdToResult::Impl;

// The values an ordered comparison with literal holds for.
template <class T, class Op>
ValueRange<T> RangeOf(const T& literal) {
  ValueRange<T> r;
  if constexpr (std::is_same_v<Op, Less> || std::is_same_v<Op, LessEqual>) {
    r.upper = &literal;
    r.upper_inclusive = std::is_same_v<Op, LessEqual>;
  } else {
    r.lower = &literal;
    r.lower_inclusive = std::is_same_v<Op, GreaterEqual>;
  }
  return r;
}

template <class T, class Op>
MatcherFlag ExecuteOrdered(const Impl& impl, const Matcher<T, Op>* matcher) {
  try {
    if (matcher != nullptr && RunAlone(impl, RangeOf<T, Op>(*matcher->value))) return kLookup;
    const std::uint64_t n = impl.Prepare();
    if (matcher == nullptr) {
      impl.AllUnknown(n);
      return kAllUnknown;
    }
    const T& literal = *matcher->value;
    if (RangesByOrder() && DecideRange(impl, RangeOf<T, Op>(literal), 2, &impl.run_lo_, &impl.run_end_)) {
      impl.has_run_ = impl.run_lo_ != ~std::uint64_t{0};
      *impl.num_unknown_ = 0;
      return kLookup;
    }
    const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
    SearchKeys(impl, *impl.result_, [&](std::uint64_t i) -> std::uint8_t {
      const T* v = values.Find(i);
      return v == nullptr ? 0 : kCodeOf[Relation(*v, literal, Op{})];
    });
    *impl.num_unknown_ = 0;
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

// Sets code for the node ids whose values lie in r (none when r is null)
// and leaves the others FALSE; negate then swaps TRUE and FALSE. The range
// paths serve it as they serve a literal of the column's type.
template <class T>
MatcherFlag ExecuteInRange(const Impl& impl, const ValueRange<T>* r, std::uint8_t code, bool negate) {
  try {
    const bool run = code == 2 && !negate;
    if (r != nullptr && run && RunAlone(impl, *r)) return kLookup;
    const std::uint64_t n = impl.Prepare();
    std::uint64_t lo = 0;
    std::uint64_t end = 0;
    if (r != nullptr && !(RangesByOrder() && DecideRange(impl, *r, code, &lo, &end))) {
      lo = ~std::uint64_t{0};
      const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
      SearchKeys(impl, *impl.result_, [&](std::uint64_t i) -> std::uint8_t {
        const T* v = values.Find(i);
        return v != nullptr && !IsNan(*v) && AboveLower(*r, *v) && BelowUpper(*r, *v) ? code : 0;
      });
    }
    if (negate) impl.result_->Not();
    impl.has_run_ = run && lo != ~std::uint64_t{0};
    impl.run_lo_ = lo;
    impl.run_end_ = end;
    *impl.num_unknown_ = code == 2 ? 0 : BaseDynamicBitmap::count(impl.result_->NotFalseRows().data(), n, 1);
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T, class Op>
MatcherFlag HandleMixed(const Impl& impl, int type) {
  LiteralBounds<T> bounds;
  try {
    bounds = BoundsOf<T>(impl.FirstLiteral(), type, *impl.format_);
  } catch (...) {
    RethrowWithTrail(kImplHandlerName);
  }
  using Tested = std::conditional_t<std::is_same_v<Op, NotEqualTo>, EqualTo, Op>;
  ValueRange<T> r;
  const bool any = RangeOfBounds<T, Tested>(bounds, &r);
  return ExecuteInRange<T>(impl, any ? &r : nullptr, 2, std::is_same_v<Op, NotEqualTo>);
}

template <class T, class Op>
MatcherFlag HandleOrdered(const Impl& impl) {
  if (const int type = MixedLiteral<T>(impl); type >= 0) return HandleMixed<T, Op>(impl, type);
  if constexpr (std::is_same_v<T, String>) {
    MatcherFlag unused{};
    CompoundKeyLiteral(impl, false, &unused);
  }
  return HandleOneLiteral<T, Op>(impl, [&](const Matcher<T, Op>* matcher) { return ExecuteOrdered<T, Op>(impl, matcher); });
}

// Both bounds; a null pointer stands for a NULL bound.
template <class T>
struct BetweenMatcher {
  T lower_storage{};
  T upper_storage{};
  const T* lower = nullptr;
  const T* upper = nullptr;
};

template <class T>
MatcherFlag ExecuteBetween(const Impl& impl, const BetweenMatcher<T>& matcher) {
  try {
    // Both bounds present: the values in range are TRUE, one run where
    // FindRun finds it.
    if (matcher.lower != nullptr && matcher.upper != nullptr) {
      ValueRange<T> r;
      r.lower = matcher.lower;
      r.upper = matcher.upper;
      if (RunAlone(impl, r)) return kLookup;
    }
    const std::uint64_t n = impl.Prepare();
    // With a bound present, the values in range are TRUE (UNKNOWN when the
    // other bound is NULL) and all others FALSE.
    if (RangesByOrder() && (matcher.lower != nullptr || matcher.upper != nullptr)) {
      ValueRange<T> r;
      r.lower = matcher.lower;
      r.upper = matcher.upper;
      const bool both = matcher.lower != nullptr && matcher.upper != nullptr;
      std::uint64_t lo = 0;
      std::uint64_t end = 0;
      if (DecideRange(impl, r, both ? 2 : 1, &lo, &end)) {
        if (both && lo != ~std::uint64_t{0}) {
          impl.has_run_ = true;
          impl.run_lo_ = lo;
          impl.run_end_ = end;
        }
        *impl.num_unknown_ = both ? 0 : BaseDynamicBitmap::count(impl.result_->NotFalseRows().data(), n, 1);
        return kLookup;
      }
    }
    const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
    // Three-valued AND of the two tests is the smaller code; a NULL bound
    // gives UNKNOWN, and a FALSE lower test skips the upper one.
    SearchKeys(impl, *impl.result_, [&](std::uint64_t i) -> std::uint8_t {
      const T* stored = values.Find(i);
      if (stored == nullptr) return 0;
      const T& v = *stored;
      std::uint8_t r = matcher.lower ? kCodeOf[*matcher.lower <= v] : 1;
      if (r == 0) return 0;
      const std::uint8_t upper = matcher.upper ? kCodeOf[v <= *matcher.upper] : 1;
      return upper < r ? upper : r;
    });
    *impl.num_unknown_ = BaseDynamicBitmap::count(impl.result_->NotFalseRows().data(), n, 1) -
                         BaseDynamicBitmap::count(impl.result_->TrueRows().data(), n, 1);
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

// A BETWEEN whose bound does not convert: its test is made for the values
// fails(v) names (each value, or those passing the lower test first, the
// upper test being made only then), which fail with raise's error; every
// outcome is FALSE.
template <class T, class Fails>
MatcherFlag FailingBound(const Impl& impl, const Fails& fails, std::function<void(std::uint64_t)> raise) {
  try {
    impl.Prepare();
    MarkFailing<T>(impl, fails, std::move(raise));
    *impl.num_unknown_ = 0;
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

// Converts a bound that failed to convert again, raising its error.
template <class Convert>
std::function<void(std::uint64_t)> Reconverting(const Convert& convert) {
  return [convert](std::uint64_t) { convert(); };
}

constexpr auto kEveryValue = [](const auto&) { return true; };

// BETWEEN with bounds compared in another type than T: the values from
// the lower bound's first value on and before the upper bound's first
// value beyond it; one NULL bound makes the other side's values UNKNOWN.
template <class T>
MatcherFlag ExecuteMixedBetween(const Impl& impl, int type) {
  const auto& list = *impl.literals_;
  const ResultFormat& format = *impl.format_;
  const auto bounds_of = [&list, type, &format](std::size_t i) {
    return Reconverting([bound = list[i], type, &format] { BoundsOf<T>(bound, type, format); });
  };
  LiteralBounds<T> lower;
  LiteralBounds<T> upper;
  // A bound that fails is converted again where a value meets it: its first
  // error is dropped with its text.
  const std::string before = CurrentTrail();
  if (list[0].HasValue()) {
    try {
      lower = BoundsOf<T>(list[0], type, format);
    } catch (...) {
      PutTrailBack(before);
      return FailingBound<T>(impl, kEveryValue, bounds_of(0));
    }
  }
  ValueRange<T> r;
  bool any = true;
  if (list[0].HasValue()) any = RangeOfBounds<T, GreaterEqual>(lower, &r);
  if (list[1].HasValue()) {
    try {
      upper = BoundsOf<T>(list[1], type, format);
    } catch (...) {
      PutTrailBack(before);
      const auto passes_lower = [&](const T& v) { return any && !IsNan(v) && AboveLower(r, v); };
      return FailingBound<T>(impl, passes_lower, bounds_of(1));
    }
    any = RangeOfBounds<T, LessEqual>(upper, &r) && any;
  }
  const bool both = list[0].HasValue() && list[1].HasValue();
  return ExecuteInRange<T>(impl, any ? &r : nullptr, both ? 2 : 1, false);
}

// BETWEEN adds no name of its own to a passing error.
template <class T>
MatcherFlag HandleBetween(const Impl& impl) {
  const auto& list = *impl.literals_;
  if (list.size() < 2) throw std::out_of_range("invalid vector<T> subscript");
  if (const int type = MixedTypeOf<T>(list, 0, 2); type >= 0) {
    return ExecuteMixedBetween<T>(impl, type);
  }
  const ResultFormat& format = *impl.format_;
  const auto converting = [&list, &format](std::size_t i) {
    return Reconverting([bound = list[i], &format] {
      T slot{};
      Convert(bound, slot, format);
    });
  };
  BetweenMatcher<T> matcher;
  const std::string before = CurrentTrail();
  if (list[0].HasValue()) {
    try {
      matcher.lower = &Convert(list[0], matcher.lower_storage, format);
    } catch (...) {
      PutTrailBack(before);
      return FailingBound<T>(impl, kEveryValue, converting(0));
    }
  }
  if (list[1].HasValue()) {
    try {
      matcher.upper = &Convert(list[1], matcher.upper_storage, format);
    } catch (...) {
      PutTrailBack(before);
      const T* lower = matcher.lower;
      const auto passes_lower = [lower](const T& v) { return lower == nullptr || *lower <= v; };
      return FailingBound<T>(impl, passes_lower, converting(1));
    }
  }
  return ExecuteBetween<T>(impl, matcher);
}

// The pattern, prepared once and read by every task.
struct LikeMatcher {
  String text;
  const String* pattern = nullptr;
  SelectMatch select_match;
};

template <class T>
MatcherFlag ExecuteLike(const Impl& impl, const LikeMatcher* matcher) {
  try {
    const std::uint64_t n = impl.Prepare();
    if (matcher == nullptr) {
      impl.AllUnknown(n);
      return kAllUnknown;
    }
    const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
    const std::string_view pattern(matcher->pattern->data(), matcher->pattern->size());
    const SelectMatch& match = matcher->select_match;
    const ResultFormat& format = *impl.format_;
    void* heap = matcher->pattern->get_allocator().heap();
    SearchKeys(impl, *impl.result_, [&](std::uint64_t i) -> std::uint8_t {
      const T* stored = values.Find(i);
      if (stored == nullptr) return 0;
      if constexpr (std::is_same_v<T, String>) {
        const String& v = *stored;
        return kCodeOf[match.CompareBM_EQ_MM_VARCHAR(std::string_view(v.data(), v.size()), pattern, 6)];
      } else {
        Object object(heap);
        SetTypedValue(object, *stored);
        const String text = object.ToString(format);
        return kCodeOf[match.CompareBM_EQ_MM_VARCHAR(std::string_view(text.data(), text.size()), pattern, 6)];
      }
    });
    *impl.num_unknown_ = 0;
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T>
MatcherFlag HandleLike(const Impl& impl) {
  try {
    const ObjectRef& literal = impl.FirstLiteral();
    std::unique_ptr<LikeMatcher> matcher;
    if (literal.HasValue()) {
      matcher = std::make_unique<LikeMatcher>();
      matcher->pattern = &literal.ToString(matcher->text, *impl.format_);
      matcher->select_match.Prepare(std::string_view(matcher->pattern->data(), matcher->pattern->size()));
    }
    return ExecuteLike<T>(impl, matcher.get());
  } catch (...) {
    RethrowWithTrail(kImplHandlerName);
  }
}


#define TV_FILTER_SCAN_INSTANCES(T)                                                  \
  template MatcherFlag HandleOrdered<T, Less>(const Impl&);                           \
  template MatcherFlag HandleOrdered<T, LessEqual>(const Impl&);                      \
  template MatcherFlag HandleOrdered<T, Greater>(const Impl&);                        \
  template MatcherFlag HandleOrdered<T, GreaterEqual>(const Impl&);                   \
  template MatcherFlag HandleBetween<T>(const Impl&);                                 \
  template MatcherFlag HandleMixed<T, EqualTo>(const Impl&, int);                     \
  template MatcherFlag HandleMixed<T, NotEqualTo>(const Impl&, int);                  \
  template MatcherFlag HandleLike<T>(const Impl&);
TV_VALUE_TYPES(TV_FILTER_SCAN_INSTANCES)
#undef TV_FILTER_SCAN_INSTANCES

}  // namespace qor::zo::engine::filter::detail
