#include <array>
#include <atomic>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/filter/node_id_impl.h"
#include "engine/filter/node_id_range.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter {

using Impl = MakeNodeIdToResult::Impl;

std::uint64_t Impl::Prepare() const {
  const std::uint64_t n = dictionary_->KeyBound();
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
    if (key != Dictionary::kAbsentKey) impl.result_->SetTrue(key);
    if (negate) impl.result_->Not();
    *impl.num_unknown_ = 0;
    return kLookup;
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T, class Op>
MatcherFlag HandleEqual(const Impl& impl) {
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
      if (key != Dictionary::kAbsentKey) impl.result_->SetTrue(key);
    }
    if (!matcher.has_null_) return 0;
    return BaseDynamicBitmap::count(impl.result_->NotFalseRows().data(), n, 1) -
           BaseDynamicBitmap::count(impl.result_->TrueRows().data(), n, 1);
  } catch (...) {
    RethrowWithTrail(kImplExecuteName);
  }
}

template <class T>
MatcherFlag HandleIn(const Impl& impl) {
  try {
    const auto& list = *impl.literals_;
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

// The ten handlers of one value type, in table position order.
template <class T>
constexpr std::array<Handler, 10> Row() {
  return {&HandleEqual<T, EqualTo>,          &HandleEqual<T, NotEqualTo>,   &HandleOrdered<T, Less>,
          &HandleOrdered<T, LessEqual>,      &HandleOrdered<T, Greater>,    &HandleOrdered<T, GreaterEqual>,
          &HandleIsNull<T>,                  &HandleBetween<T>,             &HandleIn<T>,
          &HandleLike<T>};
}

// By value type code; 8 and 9 are texts.
constexpr std::array<std::array<Handler, 10>, 10> kHandlers = {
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
    return detail::kHandlers[type][position](*impl_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::filter::MakeNodeIdToResult::Execute");
  }
}

}  // namespace qor::zo::engine::filter
