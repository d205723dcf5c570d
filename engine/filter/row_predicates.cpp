#include "engine/filter/row_predicates.h"

#include <algorithm>
#include <array>

#include "engine/expr/like_predicate.h"
#include "engine/expr/operator_base.h"
#include "engine/filter/node_id_values.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter::detail {

namespace {

constexpr std::int8_t kFalse = 0;
constexpr std::int8_t kUnknown = 1;
constexpr std::int8_t kTrue = 2;

inline std::int8_t CodeOf(bool holds) { return holds ? kTrue : kFalse; }

template <class T, class Op>
std::int8_t Compare(const PredicateOperands& o) {
  const qor::vector<ObjectRef>& slots = *o.operands;
  T a_slot{};
  T b_slot{};
  const T& a = Convert(slots[0], a_slot, *o.result_format);
  const T& b = Convert(slots[1], b_slot, *o.result_format);
  return CodeOf(Relation(a, b, Op{}));
}

template <class T>
std::int8_t Between(const PredicateOperands& o) {
  const qor::vector<ObjectRef>& slots = *o.operands;
  T v_slot{};
  const T& v = Convert(slots[0], v_slot, *o.result_format);
  std::int8_t low = kUnknown;
  if (slots[1].HasValue()) {
    T slot{};
    low = CodeOf(Relation(Convert(slots[1], slot, *o.result_format), v, LessEqual{}));
  }
  std::int8_t high = kUnknown;
  if (slots[2].HasValue()) {
    T slot{};
    high = CodeOf(Relation(v, Convert(slots[2], slot, *o.result_format), LessEqual{}));
  }
  return std::min(low, high);
}

template <class T>
std::int8_t In(const PredicateOperands& o) {
  const qor::vector<ObjectRef>& slots = *o.operands;
  T v_slot{};
  const T& v = Convert(slots[0], v_slot, *o.result_format);
  std::int8_t r = kFalse;
  for (std::size_t k = 1; k < slots.size() && r != kTrue; ++k) {
    if (!slots[k].HasValue()) {
      r = std::max(r, kUnknown);
      continue;
    }
    T slot{};
    r = std::max(r, CodeOf(Relation(Convert(slots[k], slot, *o.result_format), v, EqualTo{})));
  }
  return r;
}

template <class T>
constexpr std::array<RowDecision, 8> kKinds = {&Compare<T, EqualTo>, &Compare<T, NotEqualTo>, &Compare<T, Less>,
                                               &Compare<T, LessEqual>, &Compare<T, Greater>,  &Compare<T, GreaterEqual>,
                                               &Between<T>,           &In<T>};

constexpr auto kByType =
    MakeValueTypeTable([](auto tag) { return kKinds<typename decltype(tag)::type>.data(); });

template <class T>
ObjectRef Read(const void* paged_array, std::uint64_t node_id) {
  return ObjectRef(*static_cast<const PagedArray<T>*>(paged_array)->At(node_id));
}

constexpr auto kReaders = MakeValueTypeTable([](auto tag) -> ValueReader { return &Read<typename decltype(tag)::type>; });

bool HoldsNonText(const ObjectRef& slot) { return slot.HasValue() && slot.GetIndex() != 0; }

}  // namespace

RowDecision TypedDecision(int kind, int comparison_type) noexcept { return kByType[comparison_type][kind]; }

ValueReader ReaderOf(int value_type) noexcept { return kReaders[value_type]; }

std::int8_t EvaluateLike(const PredicateOperands& o) {
  const qor::vector<ObjectRef>& slots = *o.operands;
  const std::size_t n = slots.size();
  if (n == 3 && !slots[2].HasValue()) {
    throw Exception(static_cast<int>(0x9000F001u), "escape character must not be NULL.");
  }
  if ((n >= 1 && HoldsNonText(slots[0])) || (n >= 2 && HoldsNonText(slots[1]))) expr::ThrowInvalidOperation();
  if (n < 2 || n > 3 || !slots[0].HasValue() || !slots[1].HasValue()) return kUnknown;
  const qor::allocator<char> process_heap(qor::heap::SingletonHeap());
  String value_text(process_heap);
  String pattern_text(process_heap);
  String escape_text(process_heap);
  const String& value = slots[0].ToString(value_text, *o.result_format);
  const String& pattern = slots[1].ToString(pattern_text, *o.result_format);
  const String& escape = n == 3 ? slots[2].ToString(escape_text, *o.result_format) : escape_text;
  return CodeOf(expr::MatchLike(value, pattern, escape));
}

}  // namespace qor::zo::engine::filter::detail
