/*
 * Evaluates the functions that choose among their operands: the first non-null one, the result of
 * a matching search value, the largest or the smallest. The lazy ones read operands one by one,
 * then collect the types of those read and of the leaves, and convert the chosen value to the
 * common type. The order of reads therefore decides which types take part and which errors can
 * arise. The result type functions have no values to go by and judge the complete type list
 * instead.
 */
#include "engine/expr/conditional.h"

#include <cstring>

#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

// Joins string literals during compilation, so a frame name costs nothing at run time:
// TV_NAME(Nvl, GetResultType) gives "qor::zo::engine::expr::Nvl::GetResultType".
#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

constexpr int kErrCoalesceGroup = static_cast<int>(0x80003800u);
constexpr int kErrCaseGroup = static_cast<int>(0x8000B400u);

// An argument or literal operand: its value is there without computing.
bool IsLeaf(const Thunk& t) {
  const ExprType kind = t.GetExprType();
  return kind == ExprType::Argument || kind == ExprType::Literal;
}

// Appends the types of the leaf operands among [begin, end) of a list of
// operand indexes (read ones are added by the caller).
void AddLeafTypes(const ThunkList& ops, const qor::vector<std::size_t>& list, std::size_t begin, TypeList& types) {
  for (std::size_t i = begin; i < list.size(); ++i) {
    const Thunk& t = ops[list[i]];
    if (t.IsEvaluated() || IsLeaf(t)) types.push_back(t.GetType());
  }
}

Object Converted(const Thunk& t, int type, void*) { return t.ToNumber(type); }

// ----- Coalesce

Object CoalesceValue(const BaseOperator& op) {
  const ThunkList& ops = op.operands_;
  if (ops.empty()) ThrowArgumentCount("Coalesce");
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].IsNull()) continue;
    TypeList types;
    // Operands up to i were read by the loop above, so their types count even where they were
    // null. For a null Decimal column, an int64 column and a computed double not yet evaluated, i
    // is 1 and the types are 3 and 1; the double stays out.
    for (std::size_t j = 0; j < ops.size(); ++j) {
      if (j <= i || ops[j].IsEvaluated() || IsLeaf(ops[j])) types.push_back(ops[j].GetType());
    }
    return Converted(ops[i], GetCommonResultType(types), op.heap_);
  }
  return Object();
}

int CoalesceResultType(const TypeList& types) {
  if (types.empty()) ThrowArgumentCount("Coalesce");
  // Type 9 sets no group, so the first other type does, and later entries of type 9 are accepted
  // beside it. A first type 1 followed by 4 is refused. A first type 0 or 8 lets everything pass
  // this loop and leaves the judgement to GetCommonResultType.
  std::size_t first = 0;
  while (first < types.size() && types[first] == 9) ++first;
  if (first < types.size()) {
    const int t = types[first];
    for (std::size_t i = first + 1; i < types.size(); ++i) {
      const int u = types[i];
      bool ok = true;
      if (t >= 1 && t <= 3) ok = u <= 3 || u == 9;
      else if (t == 4 || t == 6) ok = u == 0 || u == 4 || u == 6 || u == 9;
      else if (t == 5 || t == 7) ok = u == 0 || u == 5 || u == 7 || u == 9;
      if (!ok) ThrowError(kErrCoalesceGroup, "Coalesce():illegal data type group.");
    }
  }
  return GetCommonResultType(types);
}

// ----- Nullif

// The first value converted to type c, or null when both are equal in c.
Object NullifCompare(const BaseOperator& op, int c) {
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  void* heap = op.heap_;
  // Equality is decided after both sides are brought to c: with c = 2, the int64 1 and the double
  // 1.0 are equal and give null. The value returned is in type c, not in the operand's own type,
  // so NullifValue may still have to convert it.
  switch (c) {
    case 1: {
      const std::int64_t x = a.ToInt64();
      return x == b.ToInt64() ? Object() : MakeInt64(heap, x);
    }
    case 2: {
      const double x = a.ToDouble();
      return x == b.ToDouble() ? Object() : MakeDouble(heap, x);
    }
    case 3: {
      const OrderedDecimal x = ToOrderedDecimal(*a.GetValue());
      return x == ToOrderedDecimal(*b.GetValue()) ? Object() : MakeDecimal(heap, x.ToDecimal());
    }
    case 4: {
      const Date x = a.ToDate();
      return x == b.ToDate() ? Object() : MakeDate(heap, x);
    }
    case 5: {
      const Time x = a.ToTime();
      return x == b.ToTime() ? Object() : MakeTime(heap, x);
    }
    case 6: {
      const Timestamp x = a.ToTimestamp();
      return x == b.ToTimestamp() ? Object() : MakeTimestamp(heap, x);
    }
    case 7: {
      const Interval x = a.ToInterval();
      return x == b.ToInterval() ? Object() : MakeInterval(heap, x);
    }
    // Every type without a case above, text included, is compared as text.
    default: {
      const Object::String x = a.GetString();
      const Object::String y = b.GetString();
      return x == y ? Object() : MakeText(heap, x);
    }
  }
}

Object NullifValue(const BaseOperator& op) {
  if (op.operands_.size() != 2) ThrowArgumentCount("Nullif");
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  // A null first operand ends the call before the second is read. A null second operand returns
  // the first in its own type, ahead of the group check and of any conversion.
  if (a.IsNull()) return Object();
  if (b.IsNull()) {
    Object copy(op.heap_);
    copy = *a.GetValue();
    return copy;
  }
  const TypeList types{a.GetType(), b.GetType()};
  if (!IsSameDataTypeGroup(types)) ThrowError(kErrDataType, "Nullif():illegal data type group.");
  const int c = GetCompType(types);
  const int r = GetCommonResultType(types);
  Object t = InFrame(TV_NAME(Nullif, Call), [&] { return NullifCompare(op, c); });
  // The comparison type and the result type are worked out separately and can differ; a null
  // result needs no conversion.
  if (!t.IsNull() && c != r) return t.ConvertObject(r);
  return t;
}

// ----- Decode and Case

struct Lists {
  qor::vector<std::size_t> search;  // operand 0, then the odd operands that are not the last
  qor::vector<std::size_t> result;  // the others from 1 on
  bool has_default = false;
};

// Six operands give search {0, 1, 3} and result {2, 4, 5} with operand 5 as the default; five give
// search {0, 1, 3} and result {2, 4} without one. In both, search[i] belongs to result[i - 1],
// because search starts with the compared operand. Callers ensure at least three operands, so
// result is never empty.
Lists Split(std::size_t n) {
  Lists lists;
  lists.search.push_back(0);
  for (std::size_t i = 1; i < n; ++i) {
    if (i % 2 == 1 && i != n - 1) {
      lists.search.push_back(i);
    } else {
      lists.result.push_back(i);
    }
  }
  lists.has_default = n % 2 == 0;
  return lists;
}

// The group check over the read and leaf operands of one list.
void CheckGroup(const ThunkList& ops, const qor::vector<std::size_t>& list, int code, const char* text) {
  TypeList types;
  AddLeafTypes(ops, list, 0, types);
  if (!IsSameDataTypeGroup(types)) ThrowError(code, text);
}

// The selected result converted to the common type of the result list.
Object Select(const BaseOperator& op, const Lists& lists, std::size_t chosen, int group_code, const char* group_text) {
  const ThunkList& ops = op.operands_;
  const Thunk& value = ops[chosen];
  // The type itself is dropped. The call is there so that a computed result counts as read when
  // the group check and the type list below look for evaluated operands.
  value.GetType();
  CheckGroup(ops, lists.result, group_code, group_text);
  TypeList types;
  AddLeafTypes(ops, lists.result, 0, types);
  return Converted(value, GetCommonResultType(types), op.heap_);
}

// decode: a null first operand matches a null search value; case: nothing
// matches a null first operand.
Object Choose(const BaseOperator& op, const char* name, bool decode, int group_code, const char* group_text) {
  const ThunkList& ops = op.operands_;
  if (ops.size() < 3) ThrowArgumentCount(name);
  const Lists lists = Split(ops.size());
  const Thunk& x = ops[0];
  const bool x_null = x.IsNull();
  if (x_null) {
    if (decode && x.GetExprType() == ExprType::Literal) {
      CheckGroup(ops, lists.search, group_code, group_text);
      CheckGroup(ops, lists.result, group_code, group_text);
      Object copy(op.heap_);
      copy = *ops[lists.result[0]].GetValue();
      return copy;
    }
    // Nothing can match here, so no search value is read. The default is copied in its own type,
    // without the conversion that Select makes.
    if (!decode) {
      CheckGroup(ops, lists.search, group_code, group_text);
      CheckGroup(ops, lists.result, group_code, group_text);
      if (!lists.has_default) return Object();
      Object copy(op.heap_);
      copy = *ops[lists.result.back()].GetValue();
      return copy;
    }
  }
  const int x_type = x.GetType();
  for (std::size_t i = 1; i < lists.search.size(); ++i) {
    const Thunk& s = ops[lists.search[i]];
    const bool s_null = s.IsNull();
    // Repeated in each round because reading s can add its type to the ones checked. A computed
    // search value of a foreign group is refused when the loop reaches it, and one behind the
    // match is not looked at.
    CheckGroup(ops, lists.search, group_code, group_text);
    bool match;
    // Only decode comes this far with a null first operand; the other mode has returned above.
    if (x_null) {
      match = s_null;
    } else {
      match = !s_null && x.IsEqualValue(s, GetCompType(TypeList{x_type, s.GetType()}));
    }
    // With five operands, a match on operand 3 is found at i = 2 and selects result[1], which is
    // operand 4.
    if (match) return Select(op, lists, lists.result[i - 1], group_code, group_text);
  }
  CheckGroup(ops, lists.search, group_code, group_text);
  // Even when the outcome is null, the result operands that are leaves or already read must share
  // one group.
  if (!lists.has_default) {
    CheckGroup(ops, lists.result, group_code, group_text);
    return Object();
  }
  return Select(op, lists, lists.result.back(), group_code, group_text);
}

// Judges all types at once, so it can refuse a call whose rows would never read the offending
// operand. The search types are only checked; the answer comes from the result types alone.
int ChooseResultType(const TypeList& types, const char* name, int group_code, const char* group_text) {
  if (types.size() < 3) ThrowArgumentCount(name);
  const Lists lists = Split(types.size());
  TypeList search;
  TypeList result;
  for (std::size_t i : lists.search) search.push_back(types[i]);
  for (std::size_t i : lists.result) result.push_back(types[i]);
  if (!IsSameDataTypeGroup(search) || !IsSameDataTypeGroup(result)) ThrowError(group_code, group_text);
  return GetCommonResultType(result);
}

constexpr const char kDecodeGroup[] = "Decode():illegal data type group.";
constexpr const char kCaseGroup[] = "Case():illegal data type group.";

// ----- Nvl

Object NvlValue(const BaseOperator& op) {
  if (op.operands_.size() != 2) ThrowArgumentCount("Nvl");
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  // Has to come before any use of b, which may be read only when a is null or when b is a leaf or
  // already evaluated.
  const bool a_null = a.IsNull();
  TypeList types{a.GetType()};
  // With a non-null int64 a, a computed double b that was not read leaves the result an int64,
  // while a literal double b takes part in the common type.
  if (a_null || b.IsEvaluated() || IsLeaf(b)) types.push_back(b.GetType());
  if (!IsSameDataTypeGroup(types)) ThrowInvalidDataType();
  return Converted(a_null ? b : a, GetCommonResultType(types), op.heap_);
}

int PairResultType(const TypeList& types, const char* name, int group_code, const char* group_text) {
  if (types.size() != 2) ThrowArgumentCount(name);
  if (!IsSameDataTypeGroup(types)) ThrowError(group_code, group_text);
  return GetCommonResultType(types);
}

// ----- Greatest and Least

template <class T, class Read>
T Extreme(const ThunkList& ops, bool greatest, Read read) {
  T m = read(ops[0]);
  for (std::size_t i = 1; i < ops.size(); ++i) {
    const T v = read(ops[i]);
    // The strict test, written from the side of m, settles both ties and NaN. For 1.0, NaN, 0.5
    // each comparison is false, so m moves to NaN and then to 0.5. Turning it into v >= m would
    // keep 1.0 in the first step and change the result.
    const bool keep = greatest ? (m > v) : (m < v);
    if (!keep) m = v;
  }
  return m;
}

Object ExtremeValue(const BaseOperator& op, bool greatest, const char* name, const char* call) {
  const ThunkList& ops = op.operands_;
  if (ops.size() < 2) ThrowArgumentCount(name);
  TypeList types;
  // Nothing is lazy here: each operand's type is taken before the null test, so mixed groups raise
  // an error even when one operand is null.
  for (const Thunk& t : ops) types.push_back(t.GetType());
  if (!IsSameDataTypeGroup(types)) ThrowInvalidDataType();
  for (const Thunk& t : ops) {
    if (t.IsNull()) return Object();
  }
  void* heap = op.heap_;
  // Types 1 and 2 are finished without the additional frame; the remaining types are read and
  // compared inside the frame named by call.
  switch (GetCommonResultType(types)) {
    case 1: return MakeInt64(heap, Extreme<std::int64_t>(ops, greatest, [](const Thunk& t) { return t.ToInt64(); }));
    case 2: return MakeDouble(heap, Extreme<double>(ops, greatest, [](const Thunk& t) { return t.ToDouble(); }));
    default: break;
  }
  return InFrame(call, [&] {
    switch (GetCommonResultType(types)) {
      case 3: {
        const auto read = [](const Thunk& t) { return ToOrderedDecimal(*t.GetValue()); };
        return MakeDecimal(heap, Extreme<OrderedDecimal>(ops, greatest, read).ToDecimal());
      }
      case 4: return MakeDate(heap, Extreme<Date>(ops, greatest, [](const Thunk& t) { return t.ToDate(); }));
      case 5: return MakeTime(heap, Extreme<Time>(ops, greatest, [](const Thunk& t) { return t.ToTime(); }));
      case 6:
        return MakeTimestamp(heap, Extreme<Timestamp>(ops, greatest, [](const Thunk& t) { return t.ToTimestamp(); }));
      case 7:
        return MakeInterval(heap, Extreme<Interval>(ops, greatest, [](const Thunk& t) { return t.ToInterval(); }));
      default:
        return MakeText(heap,
                        Extreme<Object::String>(ops, greatest, [](const Thunk& t) { return t.GetString(); }));
    }
  });
}

// Makes the same count and group checks as ExtremeValue, so a list refused here would be refused
// there for the same types.
int ExtremeResultType(const TypeList& types, const char* name) {
  if (types.size() < 2) ThrowArgumentCount(name);
  if (!IsSameDataTypeGroup(types)) ThrowInvalidDataType();
  return GetCommonResultType(types);
}

}  // namespace

Object Coalesce::operator()() const {
  return InFrame(TV_NAME(Coalesce, operator()), [&] { return CoalesceValue(*this); });
}
int Coalesce::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Coalesce, GetResultType), [&] { return CoalesceResultType(types); });
}

Object Nullif::operator()() const { return InFrame(TV_NAME(Nullif, operator()), [&] { return NullifValue(*this); }); }
int Nullif::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Nullif, GetResultType),
                 [&] { return PairResultType(types, "Nullif", kErrDataType, "Nullif():illegal data type group."); });
}

Object Decode::operator()() const {
  return InFrame(TV_NAME(Decode, operator()),
                 [&] { return Choose(*this, "Decode", true, kErrDataType, kDecodeGroup); });
}
int Decode::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Decode, GetResultType),
                 [&] { return ChooseResultType(types, "Decode", kErrDataType, kDecodeGroup); });
}

Object Nvl::operator()() const { return InFrame(TV_NAME(Nvl, operator()), [&] { return NvlValue(*this); }); }
int Nvl::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Nvl, GetResultType),
                 [&] { return PairResultType(types, "Nvl", kErrDataType, "invlaid data type."); });
}

Object Case::operator()() const {
  // The false flag keeps a null first operand from matching a null search value, and the separate
  // code distinguishes this group error from the one Decode raises.
  return InFrame(TV_NAME(Case, operator()), [&] { return Choose(*this, "Case", false, kErrCaseGroup, kCaseGroup); });
}
int Case::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Case, GetResultType),
                 [&] { return ChooseResultType(types, "Case", kErrCaseGroup, kCaseGroup); });
}

Object Greatest::operator()() const {
  return InFrame(TV_NAME(Greatest, operator()),
                 [&] { return ExtremeValue(*this, true, "Greatest", TV_NAME(Greatest, CallMax)); });
}
int Greatest::GetResultType(const TypeList& types) const { return ExtremeResultType(types, "Greatest"); }

Object Least::operator()() const {
  return InFrame(TV_NAME(Least, operator()),
                 [&] { return ExtremeValue(*this, false, "Least", TV_NAME(Least, CallMin)); });
}
int Least::GetResultType(const TypeList& types) const { return ExtremeResultType(types, "Least"); }

}  // namespace qor::zo::engine::expr
