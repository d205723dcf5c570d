/*
 * Decides up to 64 rows per call and reports them as bit masks instead of row by row.
 * TypedDecision looks up a routine by comparison type and kind; the routine has Gather walk the
 * set bits of b.rows and calls one rule (Compare, Between or In) per row. Each rule is written
 * once against an accessor, which reads either the pages directly or the views in b.slots. The
 * views hold one row at a time, so LoadRow has to run before the rule, and concurrent calls need
 * separate slots. LIKE takes the same path through Gather and LoadRow, with EvaluateLike as its
 * rule.
 */
#include "engine/filter/row_predicates.h"

#include <algorithm>
#include <array>

#include "engine/base/error_codes.h"
#include "engine/expr/compare_type.h"
#include "engine/expr/comparison.h"
#include "engine/expr/compound_key_value.h"
#include "engine/expr/like_predicate.h"
#include "engine/expr/operator_base.h"
#include "engine/filter/block_store.h"
#include "engine/filter/node_id_values.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::filter::detail {

namespace {

// The codes also index the words array filled by Gather, and Between and In combine them with min
// and max, so both their values and their order matter.
constexpr std::int8_t kFalse = 0;
constexpr std::int8_t kUnknown = 1;
constexpr std::int8_t kTrue = 2;

inline std::int8_t CodeOf(bool holds) { return holds ? kTrue : kFalse; }

// A Decimal, or a double in its order among the Decimals (OrderedOf).
struct OrderedSlot {
  OrderedDecimal value{Decimal()};
};

// A block's row i through views converted to the comparison type; in
// Decimals a non-finite double keeps its place in their order.
struct ViewAccess {
  template <class T>
  using Slot = std::conditional_t<std::is_same_v<T, Decimal>, OrderedSlot, T>;
  static constexpr bool kInPlace = false;
  const BlockOperands& block;
  std::uint64_t i;
  std::size_t size() const { return block.n; }
  bool Null(std::size_t k) const { return !(*block.slots)[k].HasValue(); }
  // The slot belongs to the caller because the returned reference may point into it: it must
  // outlive the use of the value, and two operands held at once need two slots.
  template <class T>
  const auto& Value(std::size_t k, Slot<T>& slot) const {
    if constexpr (std::is_same_v<T, Decimal>) {
      slot.value = OrderedOf((*block.slots)[k], *block.result_format);
      return slot.value;
    } else {
      return Convert((*block.slots)[k], slot, *block.result_format);
    }
  }
};

// A block's row i read in place from pages of the comparison type.
struct DirectAccess {
  struct None {};
  template <class T>
  using Slot = None;
  static constexpr bool kInPlace = true;
  const BlockOperands& block;
  std::uint64_t i;
  std::size_t size() const { return block.n; }
  // A null operand has to be ruled out here before Value is called for it; Value does not look at
  // the null bits.
  bool Null(std::size_t k) const { return (block.nulls[k] >> i) & 1; }
  template <class T>
  const T& Value(std::size_t k, None&) const {
    // The cast is unchecked, so the pages of every operand read must really store T. Ids lie
    // operand by operand in strides of 64: operand 2 of row 5 is ids[133].
    return *static_cast<const PagedArray<T>*>(block.pages[k])->At(block.ids[k * 64 + i]);
  }
};

template <class Op>
constexpr expr::CompareOp kCompareOp = std::is_same_v<Op, EqualTo>      ? expr::CompareOp::kEqual
                                       : std::is_same_v<Op, NotEqualTo> ? expr::CompareOp::kNotEqual
                                       : std::is_same_v<Op, Less>       ? expr::CompareOp::kLess
                                       : std::is_same_v<Op, LessEqual>  ? expr::CompareOp::kLessEqual
                                       : std::is_same_v<Op, Greater>    ? expr::CompareOp::kGreater
                                                                        : expr::CompareOp::kGreaterEqual;

// Texts relate as the comparisons relate them: two compound keys element
// by element.
template <class T, class Op>
struct Compare {
  template <class Access>
  static std::int8_t Decide(const Access& a) {
    if (a.Null(0) || a.Null(1)) return kUnknown;
    typename Access::template Slot<T> x{};
    typename Access::template Slot<T> y{};
    const auto& v = a.template Value<T>(0, x);
    const auto& w = a.template Value<T>(1, y);
    if constexpr (std::is_same_v<T, String>) {
      // Only when both texts may be compound keys does the element-wise comparison run; one
      // ordinary text is enough to fall through to the plain relation below.
      if (expr::MayBeCompoundKey(v) && expr::MayBeCompoundKey(w)) {
        return CodeOf(expr::CompareTextValues(kCompareOp<Op>, v, w, *a.block.result_format));
      }
    }
    return CodeOf(Relation(v, w, Op{}));
  }
};

// The lower test first; the upper one only when it holds, or when the
// lower bound is null (a null bound's side is UNKNOWN).
template <class T>
struct Between {
  template <class Access>
  static std::int8_t Decide(const Access& a) {
    if (a.Null(0)) return kUnknown;
    typename Access::template Slot<T> value_slot{};
    const auto& v = a.template Value<T>(0, value_slot);
    std::int8_t low = kUnknown;
    if (!a.Null(1)) {
      typename Access::template Slot<T> slot{};
      low = CodeOf(Relation(a.template Value<T>(1, slot), v, LessEqual{}));
      if (low == kFalse) return kFalse;
    }
    // The lower side is TRUE or UNKNOWN at this point, and either one ANDed with an UNKNOWN upper
    // side gives UNKNOWN.
    if (a.Null(2)) return kUnknown;
    typename Access::template Slot<T> slot{};
    // With a null lower bound, low is 1: an upper test that holds (2) leaves 1, UNKNOWN, while one
    // that fails (0) still makes the row FALSE.
    return std::min(low, CodeOf(Relation(v, a.template Value<T>(2, slot), LessEqual{})));
  }
};

// Every member is converted; read in place, the first equal one decides.
template <class T>
struct In {
  template <class Access>
  static std::int8_t Decide(const Access& a) {
    if (a.Null(0)) return kUnknown;
    typename Access::template Slot<T> value_slot{};
    const auto& v = a.template Value<T>(0, value_slot);
    std::int8_t r = kFalse;
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (a.Null(k)) {
        // max lifts FALSE to UNKNOWN but keeps a TRUE found earlier, since in views the loop goes
        // on after a match. For 5 IN (5, NULL) the result stays 2; for 4 IN (5, NULL) it ends at
        // 1.
        r = std::max(r, kUnknown);
        continue;
      }
      typename Access::template Slot<T> slot{};
      if (CodeOf(Relation(a.template Value<T>(k, slot), v, EqualTo{})) == kTrue) {
        r = kTrue;
        if constexpr (Access::kInPlace) break;
      }
    }
    return r;
  }
};

// Places the views of row i in the slots.
void LoadRow(const BlockOperands& b, std::uint64_t i) {
  ObjectRef* slots = b.slots->data();
  for (std::size_t k = 0; k < b.n; ++k) {
    // A null cell gets an empty view without its node id being read, so the id stored for it does
    // not matter.
    slots[k] = ((b.nulls[k] >> i) & 1) ? ObjectRef() : b.readers[k](b.pages[k], b.ids[k * 64 + i]);
  }
}

// Gathers the outcomes of the rows decided (bit i of rows for row i) in
// registers, in row order, then ORs them into words.
template <class Decide>
void Gather(std::uint64_t rows, std::uint64_t* words, const Decide& decide) {
  std::uint64_t unknown = 0;
  std::uint64_t holds = 0;
  // Clearing the lowest set bit each turn visits the rows in ascending order, and the loop
  // condition keeps zero away from __builtin_ctzll, which is undefined for it.
  for (std::uint64_t left = rows; left != 0; left &= left - 1) {
    const auto i = static_cast<std::uint64_t>(__builtin_ctzll(left));
    const std::int8_t outcome = decide(i);
    unknown |= std::uint64_t{outcome == kUnknown} << i;
    holds |= std::uint64_t{outcome == kTrue} << i;
  }
  // FALSE is what remains of the decided rows. With rows 0b1011 and outcomes TRUE, UNKNOWN, FALSE
  // for rows 0, 1 and 3, the masks are 0b0001, 0b0010 and 0b1000. Since words is written only
  // after the loop, a decision that throws leaves it unchanged.
  words[kFalse] |= rows & ~(unknown | holds);
  words[kUnknown] |= unknown;
  words[kTrue] |= holds;
}

template <class Rule, bool kDirect>
void DecideRows(const BlockOperands& b, std::uint64_t* words) {
  Gather(b.rows, words, [&b](std::uint64_t i) {
    if constexpr (kDirect) {
      return Rule::Decide(DirectAccess{b, i});
    } else {
      LoadRow(b, i);
      return Rule::Decide(ViewAccess{b, i});
    }
  });
}

// The position in the array is the kind number, so the entries must stay in the order of kinds 0
// to 7.
template <class T, bool kDirect>
constexpr std::array<BlockDecision, 8> kKinds = {
    &DecideRows<Compare<T, EqualTo>, kDirect>,   &DecideRows<Compare<T, NotEqualTo>, kDirect>,
    &DecideRows<Compare<T, Less>, kDirect>,      &DecideRows<Compare<T, LessEqual>, kDirect>,
    &DecideRows<Compare<T, Greater>, kDirect>,   &DecideRows<Compare<T, GreaterEqual>, kDirect>,
    &DecideRows<Between<T>, kDirect>,            &DecideRows<In<T>, kDirect>};

constexpr auto kConverting =
    MakeValueTypeTable([](auto tag) { return kKinds<typename decltype(tag)::type, false>.data(); });
constexpr auto kDirectByType =
    MakeValueTypeTable([](auto tag) { return kKinds<typename decltype(tag)::type, true>.data(); });

template <class T>
ObjectRef Read(const void* paged_array, std::uint64_t node_id) {
  return ObjectRef(*static_cast<const PagedArray<T>*>(paged_array)->At(node_id));
}

constexpr auto kReaders = MakeValueTypeTable([](auto tag) -> ValueReader { return &Read<typename decltype(tag)::type>; });

// Index 0 is text. A null does not count as non-text, which lets EvaluateLike turn it into UNKNOWN
// later.
bool HoldsNonText(const ObjectRef& slot) { return slot.HasValue() && slot.GetIndex() != 0; }

}  // namespace

// Neither index is checked: the -1 that RowComparisonType returns for operands that do not compare
// must be handled before coming here.
BlockDecision TypedDecision(int kind, int comparison_type, bool direct) noexcept {
  return (direct ? kDirectByType : kConverting)[comparison_type][kind];
}

namespace {

// The fold of row i's types: the value's, then each non-null bound or
// member's; -1 when a pair does not compare (throwing raises its error).
template <bool kThrow>
int FoldRow(int kind, const std::int32_t* types, const BlockOperands& b, std::uint64_t i) {
  int type = types[0];
  if ((b.nulls[0] >> i) & 1) return type;
  // BETWEEN folds exactly operands 1 and 2; IN folds however many members the block has.
  const std::size_t last = kind == 6 ? 3 : b.n;
  for (std::size_t k = 1; k < last && type >= 0; ++k) {
    if ((b.nulls[k] >> i) & 1) continue;
    type = kThrow ? expr::GetBinaryOperationCompType(type, types[k]) : expr::FindBinaryOperationCompType(type, types[k]);
  }
  return type;
}

}  // namespace

int RowComparisonType(int kind, const std::int32_t* types, const BlockOperands& b, std::uint64_t i) noexcept {
  return FoldRow<false>(kind, types, b, i);
}

void RaiseRowComparisonType(int kind, const std::int32_t* types, const BlockOperands& b, std::uint64_t i) {
  FoldRow<true>(kind, types, b, i);
  // Reached only when the fold raised nothing itself; the function is declared [[noreturn]] and so
  // must not fall off its end.
  throw Exception(error::kInvalidOperation, "invalid operation for this type.");
}

// EvaluateLike takes its operand count from the size of the slots vector, not from b.n, so the two
// must agree. An error raised for a row ends the whole block, and the lowest failing row is the
// one that raises.
void DecideLike(const BlockOperands& b, std::uint64_t* words) {
  const PredicateOperands operands{b.slots, b.result_format};
  Gather(b.rows, words, [&](std::uint64_t i) {
    LoadRow(b, i);
    return EvaluateLike(operands);
  });
}

ValueReader ReaderOf(int value_type) noexcept { return kReaders[value_type]; }

std::int8_t EvaluateLike(const PredicateOperands& o) {
  const qor::vector<ObjectRef>& slots = *o.operands;
  const std::size_t n = slots.size();
  if (n == 3 && !slots[2].HasValue()) {
    throw Exception(error::kNullEscape, "escape character must not be NULL.");
  }
  // The type test precedes the null test, so a non-text value raises even when the pattern is
  // null.
  if ((n >= 1 && HoldsNonText(slots[0])) || (n >= 2 && HoldsNonText(slots[1]))) expr::ThrowInvalidOperation();
  if (n < 2 || n > 3 || !slots[0].HasValue() || !slots[1].HasValue()) return kUnknown;
  const qor::allocator<char> process_heap(qor::heap::SingletonHeap());
  // These buffers give ToString somewhere to build a text, and the references taken below may
  // refer to them, so they have to live until MatchLike returns.
  String value_text(process_heap);
  String pattern_text(process_heap);
  String escape_text(process_heap);
  const String& value = slots[0].ToString(value_text, *o.result_format);
  const String& pattern = slots[1].ToString(pattern_text, *o.result_format);
  const String& escape = n == 3 ? slots[2].ToString(escape_text, *o.result_format) : escape_text;
  return CodeOf(expr::MatchLike(value, pattern, escape));
}

}  // namespace qor::zo::engine::filter::detail
