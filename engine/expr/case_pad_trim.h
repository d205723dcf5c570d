#pragma once
// Case, padding and trimming functions: InitCap, UCase, LCase (codes 39 to
// 41), LPad, RPad (46, 47), LTrim, RTrim, Trim (48 to 50), in the frame of
// the string functions (string_functions.h) over the common library's
// multibyte routines, which receive copies up to the first NUL byte.
//
// Case mapping covers ASCII and the full-width Latin letters. Padding
// counts width units (one-byte 1, two-byte 2, half-width katakana 1, other
// three-byte 3, four-byte 4); its length must lie in the 32-bit range. The
// trim text is one whole string, removed repeatedly, a blank by default.
#include <cstdint>

#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

#define TV_EXPR_DECLARE_TEXT_FUNCTION(Name)                                \
  struct Name : BaseOperator {                                            \
    using BaseOperator::BaseOperator;                                     \
    Object operator()() const;                                            \
    int GetResultType(const TypeList& types) const;                       \
    Object Call(const Object::String& text) const;                        \
  };

#define TV_EXPR_DECLARE_PAD_FUNCTION(Name)                                                       \
  struct Name : BaseOperator {                                                                  \
    using BaseOperator::BaseOperator;                                                           \
    Object operator()() const;                                                                  \
    int GetResultType(const TypeList& types) const;                                             \
    Object Call(const Object::String& text, std::int32_t length, const Object::String& pad) const; \
  };

#define TV_EXPR_DECLARE_TRIM_FUNCTION(Name)                                     \
  struct Name : BaseOperator {                                                 \
    using BaseOperator::BaseOperator;                                          \
    Object operator()() const;                                                 \
    int GetResultType(const TypeList& types) const;                            \
    Object Call(const Object::String& text, const Object::String& trim) const; \
  };

TV_EXPR_DECLARE_TEXT_FUNCTION(InitCap)
TV_EXPR_DECLARE_TEXT_FUNCTION(UCase)
TV_EXPR_DECLARE_TEXT_FUNCTION(LCase)
TV_EXPR_DECLARE_PAD_FUNCTION(LPad)
TV_EXPR_DECLARE_PAD_FUNCTION(RPad)
TV_EXPR_DECLARE_TRIM_FUNCTION(LTrim)
TV_EXPR_DECLARE_TRIM_FUNCTION(RTrim)
TV_EXPR_DECLARE_TRIM_FUNCTION(Trim)

}  // namespace qor::zo::engine::expr
