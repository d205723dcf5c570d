#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/expr/comparison.h"
#include "engine/expr/compound_key_value.h"
#include "engine/filter/literal_bounds.h"
#include "engine/filter/node_id_impl.h"
#include "engine/filter/node_id_range.h"
#include "engine/filter/parallel_search.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/storage/dictionary_key_slots.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter {

using Impl = MakeNodeIdToResult::Impl;

std::uint64_t Impl::Prepare() const {
  const std::uint64_t n = slots_.Count();
  // Families that never write FALSE rely on an all-FALSE start; a result
  // grown from empty is all FALSE already, cleared on the request's threads.
  const bool was_empty = result_->size() == 0;
  if (result_->size() != n) result_->resize(n, static_cast<std::int32_t>(context_->GetNumThreads()));
  if (!was_empty) result_->Clear();
  return n;
}

void Impl::AllUnknown(std::uint64_t n) const {
  result_->SetAllUnknown();
  *num_unknown_ = n;
}

const ObjectRef& Impl::FirstLiteral() const {
  if (literals_->empty()) throw Exception(error::kBadState, "the predicate has no literal.");
  return (*literals_)[0];
}

int OperatorPosition(std::int32_t op) noexcept {
  switch (op) {
    case 7:
      return 0;
    case 10:
      return 1;
    case 13:
      return 2;
    case 16:
      return 3;
    case 19:
      return 4;
    case 22:
      return 5;
    case 26:
      return 6;
    case 25:
      return 7;
    case 28:
      return 8;
    case 27:
      return 9;
    case 8:
      return 10;
    default:
      return -1;
  }
}

namespace {
std::atomic<int> g_per_value_ranges{0};
}  // namespace

ScopedPerValueRanges::ScopedPerValueRanges() noexcept { g_per_value_ranges.fetch_add(1); }
ScopedPerValueRanges::~ScopedPerValueRanges() { g_per_value_ranges.fetch_sub(1); }

namespace detail {

bool CompoundKeyLiteral(const Impl& impl, bool equal, MatcherFlag* flag) {
  const qor::vector<ObjectRef>& list = *impl.literals_;
  if (list.empty() || !list[0].HasValue() || list[0].GetIndex() != type_code::kString) return false;
  const qor::allocator<char> heap(impl.context_->GetAllocator().heap());
  String slot(heap);
  const String& literal = list[0].ToString(slot, *impl.format_);
  qor::vector<Object> elements;
  if (!expr::MayBeCompoundKey(literal) || !expr::DecodeCompoundKey(literal, &elements)) return false;
  // Only texts that begin with the marker byte can decode as compound keys.
  const String first(1, static_cast<char>(expr::kCompoundKeyMarker), heap);
  const String beyond(1, static_cast<char>(expr::kCompoundKeyMarker + 1), heap);
  ValueRange<String> r;
  r.lower = &first;
  r.upper = &beyond;
  r.upper_inclusive = false;
  const auto& index = *static_cast<const Dictionary::Typed<String>*>(impl.dictionary_->Get())->Index();
  try {
    if (!equal) {
      // A value that decodes as a compound key refuses the relation; the
      // others compare as texts.
      impl.failing_ = TriboolBitmap(impl.slots_.Count(), qor::allocator<void>(heap));
      bool any = false;
      WalkRange(index, r, ~std::uint64_t{0} - 1, [&](std::uint64_t key) {
        qor::vector<Object> decoded;
        if (expr::DecodeCompoundKey(*impl.dictionary_->GetPagedArray<String>().At(key), &decoded)) {
          impl.SetTrue(impl.failing_, key);
          any = true;
        }
      });
      if (any) {
        impl.raise_ = [](std::uint64_t) { throw Exception(error::kBadState, "Invalid operator for compound key."); };
      } else {
        impl.failing_ = TriboolBitmap();
      }
      return false;
    }
    impl.Prepare();
    const PagedArray<String>& values = impl.dictionary_->GetPagedArray<String>();
    WalkRange(index, r, ~std::uint64_t{0} - 1, [&](std::uint64_t key) {
      if (expr::CompareTextValues(expr::CompareOp::kEqual, *values.At(key), literal, *impl.format_)) {
        impl.SetTrue(*impl.result_, key);
      }
    });
    *impl.num_unknown_ = 0;
    *flag = kLookup;
    return true;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

bool RangesByOrder() noexcept { return g_per_value_ranges.load(std::memory_order_relaxed) == 0; }

namespace {

// The node id holding value, or Dictionary::kAbsentKey.
template <class T>
std::uint64_t FindKey(const Dictionary& dictionary, const T& value) {
  const DictionaryIterator it = dictionary.LowerBound(value);
  const DictionaryIterator end = dictionary.End();
  if (it != end && *static_cast<const T*>(it.GetValue()) == value) return *it.GetKey();
  return Dictionary::kAbsentKey;
}

template <class T>
MatcherFlag ExecuteEqual(const Impl& impl, const T* value, bool negate) {
  try {
    const std::uint64_t n = impl.Prepare();
    if (value == nullptr) {
      impl.AllUnknown(n);
      return kAllUnknown;
    }
    const std::uint64_t key = FindKey(*impl.dictionary_, *value);
    if (key != Dictionary::kAbsentKey) impl.SetTrue(*impl.result_, key);
    if (negate) impl.result_->Not();
    *impl.num_unknown_ = 0;
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T, class Op>
MatcherFlag HandleEqual(const Impl& impl) {
  if (const int type = MixedLiteral<T>(impl); type >= 0) return HandleMixed<T, Op>(impl, type);
  if constexpr (std::is_same_v<T, String>) {
    if (MatcherFlag flag{}; CompoundKeyLiteral(impl, std::is_same_v<Op, EqualTo>, &flag)) return flag;
  }
  return HandleOneLiteral<T, Op>(impl, [&](const Matcher<T, Op>* matcher) {
    return ExecuteEqual<T>(impl, matcher ? matcher->value : nullptr, std::is_same_v<Op, NotEqualTo>);
  });
}

// IS NULL reads no value: the row pass decides by the null bits.
template <class T>
MatcherFlag HandleIsNull(const Impl& impl) {
  try {
    try {
      impl.AllUnknown(impl.Prepare());
      return kIsNull;
    } catch (...) {
      RethrowWithTrail(kImplExecuteName);
    }
  } catch (...) {
    RethrowWithTrail(kImplHandlerName);
  }
}

// The node ids of n left UNKNOWN by a list lookup: none without a null
// element, else those not FALSE and not TRUE.
std::uint64_t UnknownCount(const Impl& impl, std::uint64_t n, bool has_null) {
  if (!has_null) return 0;
  return BaseDynamicBitmap::count(impl.result_->NotFalseRows().data(), n, 1) -
         BaseDynamicBitmap::count(impl.result_->TrueRows().data(), n, 1);
}

// The list converted to T: entry i points at element i's own value or at
// slot i; null entries stand for null elements.
template <class T>
struct InMatcher {
  qor::vector<T> values_;
  qor::vector<const T*> literals_;
  bool has_null_ = false;
};

template <class T>
std::uint64_t ExecuteIn(const Impl& impl, const InMatcher<T>& matcher) {
  try {
    const std::uint64_t n = impl.Prepare();
    if (matcher.has_null_) impl.result_->SetAllUnknown();
    for (const T* value : matcher.literals_) {
      if (value == nullptr) continue;
      const std::uint64_t key = FindKey(*impl.dictionary_, *value);
      if (key != Dictionary::kAbsentKey) impl.SetTrue(*impl.result_, key);
    }
    return UnknownCount(impl, n, matcher.has_null_);
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

// The list compared in another type than T: each element's equal values
// are the range its bounds give, found in the ordered index.
template <class T>
std::uint64_t ExecuteMixedIn(const Impl& impl, int type) {
  const auto& list = *impl.literals_;
  qor::vector<LiteralBounds<T>> bounds(list.size());
  bool has_null = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].HasValue()) {
      bounds[i] = BoundsOf<T>(list[i], type, *impl.format_);
    } else {
      has_null = true;
    }
  }
  try {
    const std::uint64_t n = impl.Prepare();
    if (has_null) impl.result_->SetAllUnknown();
    const auto& index = *static_cast<const Dictionary::Typed<T>*>(impl.dictionary_->Get())->Index();
    for (std::size_t i = 0; i < list.size(); ++i) {
      ValueRange<T> r;
      if (!list[i].HasValue() || !RangeOfBounds<T, EqualTo>(bounds[i], &r)) continue;
      WalkRange(index, r, ~std::uint64_t{0} - 1, [&](std::uint64_t key) { impl.SetTrue(*impl.result_, key); });
    }
    return UnknownCount(impl, n, has_null);
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T>
MatcherFlag HandleIn(const Impl& impl) {
  try {
    const auto& list = *impl.literals_;
    if (const int type = MixedTypeOf<T>(list, 0, list.size()); type >= 0) {
      *impl.num_unknown_ = ExecuteMixedIn<T>(impl, type);
      return kLookup;
    }
    InMatcher<T> matcher;
    matcher.values_.resize(list.size());
    matcher.literals_.assign(list.size(), nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].HasValue()) {
        matcher.literals_[i] = &Convert(list[i], matcher.values_[i], *impl.format_);
      } else {
        matcher.has_null_ = true;
      }
    }
    *impl.num_unknown_ = ExecuteIn(impl, matcher);
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplHandlerName);
  }
}

// Converts a column value into S as = ANY does (by the default format; a
// double into a Decimal keeps its place among them, so never fails).
template <class S, class T>
void ConvertInto(const T& stored) {
  static const ResultFormat kFormat{};
  if constexpr (std::is_same_v<S, Decimal>) {
    OrderedOf(ObjectRef(stored), kFormat);
  } else {
    S slot{};
    Convert(ObjectRef(stored), slot, kFormat);
  }
}

// = ANY over values of one type S, another than T: each value of T is
// converted into S (by the default format) and looked up among them; a NaN
// equals nothing. A value that does not convert fails (MarkFailing).
template <class T, class S>
std::uint64_t ExecuteAnyEqual(const Impl& impl) {
  const auto& list = *impl.literals_;
  qor::vector<S> slots(list.size());
  qor::vector<const S*> sorted;
  bool has_null = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].HasValue()) {
      has_null = true;
      continue;
    }
    const S* v = &Convert(list[i], slots[i], *impl.format_);
    if (!IsNan(*v)) sorted.push_back(v);
  }
  const auto less = [](const S* a, const S* b) { return *a < *b; };
  std::sort(sorted.begin(), sorted.end(), less);
  try {
    const std::uint64_t n = impl.Prepare();
    const PagedArray<T>& values = impl.dictionary_->GetPagedArray<T>();
    const std::uint8_t otherwise = has_null ? 1 : 0;
    std::atomic<bool> failed{false};
    // A value that fails to convert is only marked here (its error comes
    // again from the rows that meet it): each dropped error's text leaves
    // the trail, on whichever thread met it, so that neither the values
    // met before nor the thread split show in the error raised.
    const std::string before = CurrentTrail();
    SearchKeys(impl, *impl.result_, [&](std::uint64_t i) -> std::uint8_t {
      const T* stored = values.Find(i);
      if (stored == nullptr) return 0;
      try {
        static const ResultFormat kFormat{};
        if constexpr (std::is_same_v<S, Decimal>) {
          // An infinity or NaN equals no Decimal.
          const OrderedDecimal v = OrderedOf(ObjectRef(*stored), kFormat);
          if (!v.IsFinite()) return otherwise;
          const Decimal d = v.ToDecimal();
          const auto it = std::lower_bound(sorted.begin(), sorted.end(), &d, less);
          return it != sorted.end() && **it == d ? 2 : otherwise;
        } else {
          S slot{};
          const S& v = Convert(ObjectRef(*stored), slot, kFormat);
          const auto it = std::lower_bound(sorted.begin(), sorted.end(), &v, less);
          return it != sorted.end() && **it == v ? 2 : otherwise;
        }
      } catch (...) {
        PutTrailBack(before);
        failed.store(true, std::memory_order_relaxed);
        return 0;
      }
    });
    if (failed.load()) {
      const auto fails = [&before](const T& v) {
        try {
          ConvertInto<S>(v);
          return false;
        } catch (...) {
          PutTrailBack(before);
          return true;
        }
      };
      MarkFailing<T>(impl, fails, [&impl](std::uint64_t key) {
        ConvertInto<S>(*impl.dictionary_->GetPagedArray<T>().At(key));
      });
    }
    return UnknownCount(impl, n, has_null);
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

// IN over a subquery: = ANY over its values (all of one type: the
// subquery column's, else the first value's), the column's values
// converted into theirs. Values of T's own type are looked up as an IN
// list.
template <class T>
MatcherFlag HandleAnyEqual(const Impl& impl) {
  const auto& list = *impl.literals_;
  const auto first = std::find_if(list.begin(), list.end(), [](const ObjectRef& v) { return v.HasValue(); });
  int type = first == list.end() ? ValueTraits<T>::kCode : first->GetIndex();
  if (impl.value_type_ >= 0) type = impl.value_type_ == 8 || impl.value_type_ == 9 ? 0 : impl.value_type_;
  return VisitValueType(type, [&]<class S>(std::type_identity<S>) {
    if constexpr (std::is_same_v<S, T>) {
      return HandleIn<T>(impl);
    } else {
      try {
        *impl.num_unknown_ = ExecuteAnyEqual<T, S>(impl);
        return kLookup;
      } catch (...) {
        RethrowWithTrail(kImplHandlerName);
      }
    }
  });
}

// The eleven handlers of one value type, in table position order.
template <class T>
constexpr std::array<Handler, 11> Row() {
  return {&HandleEqual<T, EqualTo>,          &HandleEqual<T, NotEqualTo>,   &HandleOrdered<T, Less>,
          &HandleOrdered<T, LessEqual>,      &HandleOrdered<T, Greater>,    &HandleOrdered<T, GreaterEqual>,
          &HandleIsNull<T>,                  &HandleBetween<T>,             &HandleIn<T>,
          &HandleLike<T>,                    &HandleAnyEqual<T>};
}

// By value type code; 8 and 9 are texts.
constexpr std::array<std::array<Handler, 11>, 10> kHandlers = {
    Row<String>(), Row<std::int64_t>(), Row<double>(),   Row<Decimal>(),  Row<Date>(),
    Row<Time>(),   Row<Timestamp>(),    Row<Interval>(), Row<String>(),   Row<String>()};

}  // namespace
}  // namespace detail

MakeNodeIdToResult::MakeNodeIdToResult(const Context& context, const Relation& relation, std::uint16_t column,
                                       const qor::vector<ObjectRef>& literals, std::int32_t op,
                                       const ResultFormat& format, TriboolBitmap* result, std::uint64_t* num_unknown)
    : impl_(new Impl{&context, GetDictionary(relation, column), &literals, op, &format, result, num_unknown}) {}

MakeNodeIdToResult::~MakeNodeIdToResult() = default;

void MakeNodeIdToResult::LeaveRunUnwritten() noexcept { impl_->run_alone_ = true; }

void MakeNodeIdToResult::SetValueType(std::int32_t type) noexcept { impl_->value_type_ = type; }

const TriboolBitmap* MakeNodeIdToResult::Failing() const noexcept {
  return impl_->failing_.size() != 0 ? &impl_->failing_ : nullptr;
}

void MakeNodeIdToResult::RaiseFor(std::uint64_t key) const {
  try {
    try {
      impl_->raise_(key);
    } catch (...) {
      RethrowWithTrail(detail::kImplExecuteName);
    }
    throw Exception(error::kBadState, "the value does not fail.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::filter::MakeNodeIdToResult::Execute");
  }
}

const KeySlots* MakeNodeIdToResult::Slots() const noexcept { return impl_->slots_.Sparse() ? &impl_->slots_ : nullptr; }

bool MakeNodeIdToResult::TrueRun(std::uint64_t* lo, std::uint64_t* end) const noexcept {
  if (!impl_->has_run_) return false;
  *lo = impl_->run_lo_;
  *end = impl_->run_end_;
  return true;
}

MatcherFlag MakeNodeIdToResult::Execute() {
  try {
    const std::int32_t type = impl_->dictionary_->GetValueType();
    const int position = OperatorPosition(impl_->op_);
    if (position < 0) throw Exception(error::kBadState, "invalid binary operator type.");
    if (type < 0 || type > 9) throw Exception(error::kBadState, "invalid data type.");
    impl_->slots_ = KeySlots(qor::allocator<char>(impl_->context_->GetAllocator().heap()));
    BuildKeySlots(*impl_->dictionary_, impl_->slots_);
    return detail::kHandlers[type][position](*impl_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::filter::MakeNodeIdToResult::Execute");
  }
}

}  // namespace qor::zo::engine::filter
