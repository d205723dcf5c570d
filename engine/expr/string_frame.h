#pragma once
// The frame shared by the string functions: result texts on the operator's
// heap, the text model (character lengths from lead bytes alone, a byte
// 0x80-0xBF where a character begins is 0x800C0007 "Unknown character code
// is included." raised by the common library with its own trail), copies up
// to the first NUL byte for the common library, the fixed result-type rule
// and the check of 32-bit arguments.
//
// Choice made here: a start, occurrence or length argument that the
// function keeps in 32 bits is refused when it lies outside the 32-bit range
// (0x8000B006 "<name>():illegal function argument.(<what> out of range)"),
// never cut to its low bits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/lstring.h"
#include "engine/expr/operator_base.h"

// "qor::zo::engine::expr::<Name>::<member>".
#define TV_EXPR_TRAIL(Name, member) "qor::zo::engine::expr::" #Name "::" member

namespace qor::zo::engine::expr {

// Byte length of the character whose lead byte is b: 1, 2, 3 or 4, or 0
// for a continuation byte.
inline int LeadLength(unsigned char b) noexcept {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Raises the common library's error for the continuation byte at p; null p
// stands for a character that the end of its text cuts short.
[[noreturn]] void ThrowUnknownCharacter(const char* p);

// Byte length of the character at p (lead byte only); raises for a
// continuation byte. The length may exceed the bytes left.
inline std::size_t CharBytes(const char* p) {
  const int n = LeadLength(static_cast<unsigned char>(*p));
  if (n == 0) ThrowUnknownCharacter(p);
  return static_cast<std::size_t>(n);
}

// Characters of text; a last character cut short counts as one.
std::int64_t CountChars(std::string_view text);

// The text before its first NUL byte.
inline std::string_view UpToNul(std::string_view text) noexcept {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}
inline LString ToLString(std::string_view text) { return LString(text.data(), text.size()); }

Object MakeText(void* heap, std::string_view text);
// Takes over text, whose allocator must be the heap's.
Object MakeText(void* heap, Object::String&& text);

// The operands of a search-and-replace (Replace, RegexpReplace): null text
// gives null, a null search text gives the text's value unchanged (both
// into decided, answering false); a missing or null replacement is empty.
struct SearchReplaceOperands {
  Object::String text, search, replacement;
};
bool ReadSearchReplace(const BaseOperator& op, const char* name, SearchReplaceOperands* out, Object* decided);

// The operands of a positional search (Instr, RegexpInstr): any null one
// gives null (false); start and occurrence default to 1, the occurrence
// must be 1 or more and both must fit 32 bits; they are read before the
// texts.
struct PositionSearchOperands {
  Object::String text, search;
  std::int32_t start = 1;
  std::int32_t occurrence = 1;
};
bool ReadPositionSearch(const BaseOperator& op, const char* name, PositionSearchOperands* out);

// The type rule of a function with a fixed result type: the operand count
// must lie in [min, max] (else name's argument-count error).
int FixedResultType(const TypeList& types, std::size_t min, std::size_t max, const char* name, int type);
// The operand count check of operator(), made before any operand is read.
void CheckArgumentCount(const ThunkList& operands, std::size_t min, std::size_t max, const char* name);

// value as a 32-bit argument of function name; what names it in the error.
std::int32_t CheckInt32(std::int64_t value, const char* name, const char* what);

}  // namespace qor::zo::engine::expr
