/*
 * Implements the case, padding and trimming operators as thin classes over shared helpers and the
 * multibyte string library. For each family, operator() calls a shared operator helper that checks
 * the count, answers null if any operand is null and converts the operands. The helper then calls
 * back into the class's own Call, which runs the library function through a second shared helper.
 * The class definitions come from one macro per family, so the classes in a family differ only in
 * their names and in the library function or trim side.
 */
#include "engine/expr/case_pad_trim.h"

#include "common/mbstring.h"
#include "engine/expr/string_frame.h"

namespace qor::zo::engine::expr {

namespace {

using LibraryCase = void (*)(const LString&, LString&);
using LibraryPad = void (*)(const LString&, int, const LString*, bool, LString&);

// The call parameter leads back to the operator's own Call, so the shared checks run in the
// operator() frame and the string work in the Call frame. The name is what argument-count errors
// report.
Object CaseOperator(const BaseOperator& op, const char* name, Object (*call)(const BaseOperator&, const Object::String&)) {
  CheckArgumentCount(op.operands_, 1, 1, name);
  if (op.operands_[0].IsNull()) return Object();
  return call(op, op.operands_[0].ToString(op.format_));
}

Object MapCase(void* heap, const Object::String& text, LibraryCase library) {
  // Empty text is answered without entering the library. Otherwise both the text going in and the
  // result coming out pass through UpToNul.
  if (text.empty()) return MakeText(heap, std::string_view());
  LString out;
  library(ToLString(UpToNul(text)), out);
  return MakeText(heap, UpToNul(out));
}

Object PadOperator(const BaseOperator& op, const char* name,
                   Object (*call)(const BaseOperator&, const Object::String&, std::int32_t, const Object::String&)) {
  CheckArgumentCount(op.operands_, 2, 3, name);
  // All operands are tested for null before any is converted, so a null pad gives null even when
  // the length would be out of range.
  for (const Thunk& operand : op.operands_) {
    if (operand.IsNull()) return Object();
  }
  const Object::String text = op.operands_[0].ToString(op.format_);
  // The length is read as 64 bits and narrowed by CheckInt32, which receives the function and
  // parameter names to report; a plain cast could turn a huge length into a small one unnoticed.
  const std::int32_t length = CheckInt32(op.operands_[1].ToInt64(), name, "length");
  // One space is used only when the third operand is absent. A pad given as an empty text is
  // passed on as it is.
  const Object::String pad = op.operands_.size() == 3 ? op.operands_[2].ToString(op.format_) : Object::String(" ");
  return call(op, text, length, pad);
}

// Unlike MapCase, this has no shortcut for empty text, which still goes to the library with its
// length and pad.
Object PadText(void* heap, const Object::String& text, std::int32_t length, const Object::String& pad,
               LibraryPad library) {
  LString out;
  // The library takes the pad by address, so the copy needs a name and must live until the call
  // returns.
  const LString pad_copy = ToLString(UpToNul(pad));
  library(ToLString(UpToNul(text)), length, &pad_copy, false, out);
  return MakeText(heap, UpToNul(out));
}

// Works as PadOperator does: nulls are settled first, and a missing second operand means trimming
// spaces.
Object TrimOperator(const BaseOperator& op, const char* name,
                    Object (*call)(const BaseOperator&, const Object::String&, const Object::String&)) {
  CheckArgumentCount(op.operands_, 1, 2, name);
  for (const Thunk& operand : op.operands_) {
    if (operand.IsNull()) return Object();
  }
  const Object::String text = op.operands_[0].ToString(op.format_);
  const Object::String trim = op.operands_.size() == 2 ? op.operands_[1].ToString(op.format_) : Object::String(" ");
  return call(op, text, trim);
}

enum class TrimSide { kLeading, kTrailing, kBoth };

// The two passes are guarded by the side each must skip, so kBoth runs both, leading first.
// Trimming x from xxaxx leaves axx after the first pass and a after the second.
Object TrimText(void* heap, const Object::String& text, const Object::String& trim, TrimSide side) {
  // With nothing to trim or nothing to trim by, the text is returned as given, without passing
  // through UpToNul.
  if (text.empty() || trim.empty()) return MakeText(heap, text);
  const LString trim_copy = ToLString(UpToNul(trim));
  LString current = ToLString(UpToNul(text));
  if (side != TrimSide::kTrailing) {
    // Each pass writes to a fresh string because current is the input of the same call. The swap
    // then makes the result the input of the next pass without copying the characters.
    LString out;
    gStr_LTrim(current, &trim_copy, out);
    current.swap(out);
  }
  if (side != TrimSide::kLeading) {
    LString out;
    gStr_RTrim(current, &trim_copy, out);
    current.swap(out);
  }
  return MakeText(heap, UpToNul(current));
}

}  // namespace

// Arity is the function name shown in argument errors, not a number; the count bounds are the
// literals passed to FixedResultType and must agree with those in CaseOperator. The lambda
// captures nothing because it has to convert to a plain function pointer, and its cast is valid
// because the op it receives is the same object, of class Name, that operator() was called on.
#define TV_EXPR_DEFINE_CASE(Name, Arity, Library)                                                              \
  int Name::GetResultType(const TypeList& types) const {                                                      \
    return InFrame(TV_EXPR_TRAIL(Name, "GetResultType"), [&] { return FixedResultType(types, 1, 1, Arity, 0); }); \
  }                                                                                                           \
  Object Name::operator()() const {                                                                           \
    return InFrame(TV_EXPR_TRAIL(Name, "operator()"), [&] {                                                   \
      return CaseOperator(*this, Arity, [](const BaseOperator& op, const Object::String& text) {             \
        return static_cast<const Name&>(op).Call(text);                                                       \
      });                                                                                                     \
    });                                                                                                       \
  }                                                                                                           \
  Object Name::Call(const Object::String& text) const {                                                       \
    return InFrame(TV_EXPR_TRAIL(Name, "Call"), [&] { return MapCase(heap_, text, &Library); });              \
  }

// Library is passed as a bare function name whose address the macro takes, so it must have the
// LibraryCase signature. The pad and trim macros below follow the same pattern, with bounds of 2
// to 3 and 1 to 2 operands matching PadOperator and TrimOperator. To add a function to a family,
// declare its class and add one such line.
TV_EXPR_DEFINE_CASE(InitCap, "INITCAP", gStr_InitCap)
TV_EXPR_DEFINE_CASE(UCase, "UCASE", gStr_UCase)
TV_EXPR_DEFINE_CASE(LCase, "LCASE", gStr_LCase)

#define TV_EXPR_DEFINE_PAD(Name, Arity, Library)                                                               \
  int Name::GetResultType(const TypeList& types) const {                                                      \
    return InFrame(TV_EXPR_TRAIL(Name, "GetResultType"), [&] { return FixedResultType(types, 2, 3, Arity, 0); }); \
  }                                                                                                           \
  Object Name::operator()() const {                                                                           \
    return InFrame(TV_EXPR_TRAIL(Name, "operator()"), [&] {                                                   \
      return PadOperator(*this, Arity,                                                                        \
                         [](const BaseOperator& op, const Object::String& text, std::int32_t length,          \
                            const Object::String& pad) { return static_cast<const Name&>(op).Call(text, length, pad); }); \
    });                                                                                                       \
  }                                                                                                           \
  Object Name::Call(const Object::String& text, std::int32_t length, const Object::String& pad) const {       \
    return InFrame(TV_EXPR_TRAIL(Name, "Call"), [&] { return PadText(heap_, text, length, pad, &Library); }); \
  }

TV_EXPR_DEFINE_PAD(LPad, "LPAD", gStr_LPad)
TV_EXPR_DEFINE_PAD(RPad, "RPAD", gStr_RPad)

#define TV_EXPR_DEFINE_TRIM(Name, Arity, Side)                                                                 \
  int Name::GetResultType(const TypeList& types) const {                                                      \
    return InFrame(TV_EXPR_TRAIL(Name, "GetResultType"), [&] { return FixedResultType(types, 1, 2, Arity, 0); }); \
  }                                                                                                           \
  Object Name::operator()() const {                                                                           \
    return InFrame(TV_EXPR_TRAIL(Name, "operator()"), [&] {                                                   \
      return TrimOperator(*this, Arity, [](const BaseOperator& op, const Object::String& text,                \
                                           const Object::String& trim) {                                      \
        return static_cast<const Name&>(op).Call(text, trim);                                                 \
      });                                                                                                     \
    });                                                                                                       \
  }                                                                                                           \
  Object Name::Call(const Object::String& text, const Object::String& trim) const {                           \
    return InFrame(TV_EXPR_TRAIL(Name, "Call"), [&] { return TrimText(heap_, text, trim, Side); });           \
  }

TV_EXPR_DEFINE_TRIM(LTrim, "LTRIM", TrimSide::kLeading)
TV_EXPR_DEFINE_TRIM(RTrim, "RTRIM", TrimSide::kTrailing)
TV_EXPR_DEFINE_TRIM(Trim, "TRIM", TrimSide::kBoth)

}  // namespace qor::zo::engine::expr
