/*
 * Applies a width or kana conversion to the text of a single operand and returns the result as a
 * new text value. One macro gives every operator here the same flow: operator() checks and
 * evaluates the operand, then passes its text to Call, which runs the chosen WidthConverter
 * method.
 */
#include "engine/expr/width_functions.h"

#include "engine/expr/string_frame.h"
#include "engine/expr/width_converter.h"

namespace qor::zo::engine::expr {

// The count is checked before operands_[0] is touched, and null is answered before ToString, so a
// null operand never reaches the converter. Name serves both as the struct's identifier and,
// through #Name, as text; Conversion must be a WidthConverter method that takes the output string.
// Call builds its output on heap_, the same heap it passes to MakeText.
#define TV_EXPR_DEFINE_WIDTH(Name, Conversion)                                                                \
  int Name::GetResultType(const TypeList& types) const {                                                     \
    return InFrame(TV_EXPR_TRAIL(Name, "GetResultType"), [&] { return FixedResultType(types, 1, 1, #Name, 0); }); \
  }                                                                                                          \
  Object Name::operator()() const {                                                                          \
    return InFrame(TV_EXPR_TRAIL(Name, "operator()"), [&] {                                                  \
      CheckArgumentCount(operands_, 1, 1, #Name);                                                            \
      if (operands_[0].IsNull()) return Object();                                                            \
      return Call(operands_[0].ToString(format_));                                                           \
    });                                                                                                      \
  }                                                                                                          \
  Object Name::Call(const Object::String& text) const {                                                      \
    return InFrame(TV_EXPR_TRAIL(Name, "Call"), [&] {                                                        \
      Object::String out{qor::allocator<char>(heap_)};                                                       \
      WidthConverter(text).Conversion(out);                                                                  \
      return MakeText(heap_, std::move(out));                                                                \
    });                                                                                                      \
  }

TV_EXPR_DEFINE_WIDTH(Fullw, ToFullWidth)
TV_EXPR_DEFINE_WIDTH(Halfw, ToHalfWidth)
TV_EXPR_DEFINE_WIDTH(Hiraganaw, ToHiraganaWidth)
TV_EXPR_DEFINE_WIDTH(Katakanaw, ToKatakanaWidth)

}  // namespace qor::zo::engine::expr
