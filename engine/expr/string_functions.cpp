/*
 * Implements the character and length functions as operators with two stages: operator() checks
 * the operand count, settles nulls and converts operands, and most then pass plain values to Call
 * for the computation. Character positions become byte offsets through lead-byte lengths, while
 * Instr leaves its search to the common library. GetResultType checks the same operand limits as
 * operator(), so the two have to be changed together.
 */
#include "engine/expr/string_functions.h"

#include <string_view>

#include "common/mbstring.h"
#include "engine/base/error_codes.h"
#include "engine/expr/string_frame.h"

namespace qor::zo::engine::expr {

namespace {

// Offset of the character after skipping count characters from offset 0,
// stopping at the end; a last character cut short carries it past the end,
// which the caller refuses.
std::size_t SkipChars(std::string_view text, std::int64_t count) {
  // A count of zero or less leaves the offset at 0.
  std::size_t at = 0;
  for (std::int64_t k = 0; k < count && at < text.size(); ++k) at += CharBytes(text.data() + at);
  return at;
}

}  // namespace

// Chr

int Chr::GetResultType(const TypeList& types) const {
  // The last argument is the result's type code: 0 here for functions that build a text, 1 for
  // those that build an integer.
  return InFrame(TV_EXPR_TRAIL(Chr, "GetResultType"), [&] { return FixedResultType(types, 1, 1, "CHR", 0); });
}

Object Chr::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Chr, "operator()"), [&] {
    CheckArgumentCount(operands_, 1, 1, "CHR");
    if (operands_[0].IsNull()) return Object();
    const std::int64_t code = operands_[0].ToInt64();
    return Call(code);
  });
}

Object Chr::Call(std::int64_t code) const {
  return InFrame(TV_EXPR_TRAIL(Chr, "Call"), [&] {
    // Every accepted code is below 0x80, so the single byte written below is a complete character.
    if (!(code == 9 || code == 10 || code == 13 || (code >= 32 && code <= 127))) {
      throw Exception(kErrArgumentValue, "invalid value.");
    }
    const char byte = static_cast<char>(code);
    return MakeText(heap_, std::string_view(&byte, 1));
  });
}

// Length

int Length::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(Length, "GetResultType"), [&] { return FixedResultType(types, 1, 1, "LENGTH", 1); });
}

Object Length::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Length, "operator()"), [&] {
    CheckArgumentCount(operands_, 1, 1, "LENGTH");
    if (operands_[0].IsNull()) return Object();
    return Call(operands_[0].ToString(format_));
  });
}

Object Length::Call(const Object::String& text) const {
  // Counts characters where LengthB counts bytes: C3 A9 gives 1 here and 2 there. A misplaced
  // continuation byte raises in this count.
  return InFrame(TV_EXPR_TRAIL(Length, "Call"), [&] { return MakeInt64(heap_, CountChars(text)); });
}

// LengthB

int LengthB::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(LengthB, "GetResultType"), [&] { return FixedResultType(types, 1, 1, "LENGTHB", 1); });
}

Object LengthB::operator()() const {
  return InFrame(TV_EXPR_TRAIL(LengthB, "operator()"), [&] {
    CheckArgumentCount(operands_, 1, 1, "LENGTHB");
    if (operands_[0].IsNull()) return Object();
    return MakeInt64(heap_, static_cast<std::int64_t>(operands_[0].ToString(format_).size()));
  });
}

// Instr

int Instr::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(Instr, "GetResultType"), [&] { return FixedResultType(types, 2, 4, "Instr", 1); });
}

Object Instr::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Instr, "operator()"), [&] {
    PositionSearchOperands in;
    if (!ReadPositionSearch(*this, "Instr", &in)) return Object();
    return Call(in.text, in.search, in.start, in.occurrence);
  });
}

Object Instr::Call(const Object::String& text, const Object::String& search, std::int32_t start,
                   std::int32_t occurrence) const {
  return InFrame(TV_EXPR_TRAIL(Instr, "Call"), [&] {
    // These cases answer 0 without a library call; a negative start is passed on.
    if (text.empty() || search.empty() || start == 0) return MakeInt64(heap_, 0);
    // Cutting at the first NUL removes bytes from the end only, so a position found still applies
    // to the full text.
    const int at = gStr_InStr(ToLString(UpToNul(text)), ToLString(UpToNul(search)), start, occurrence);
    return MakeInt64(heap_, at);
  });
}

// Concat

int Concat::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(Concat, "GetResultType"), [&] { return FixedResultType(types, 1, 2, "CONCAT", 0); });
}

Object Concat::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Concat, "operator()"), [&] {
    CheckArgumentCount(operands_, 1, 2, "CONCAT");
    if (operands_[0].IsNull()) return Object();
    // With one operand the result is that operand's text, and Call is not used.
    if (operands_.size() == 1) return MakeText(heap_, operands_[0].ToString(format_));
    if (operands_[1].IsNull()) return Object();
    const Object::String left = operands_[0].ToString(format_);
    return Call(left, operands_[1].ToString(format_));
  });
}

Object Concat::Call(const Object::String& left, const Object::String& right) const {
  return InFrame(TV_EXPR_TRAIL(Concat, "Call"), [&] {
    // Built with the heap's allocator because the MakeText overload that takes the text over
    // requires it.
    Object::String text{qor::allocator<char>(heap_)};
    text.reserve(left.size() + right.size());
    text.append(left).append(right);
    return MakeText(heap_, std::move(text));
  });
}

// Replace

int Replace::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(Replace, "GetResultType"), [&] { return FixedResultType(types, 2, 3, "REPLACE", 0); });
}

Object Replace::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Replace, "operator()"), [&] {
    SearchReplaceOperands in;
    Object decided;
    if (!ReadSearchReplace(*this, "REPLACE", &in, &decided)) return decided;
    return Call(in.text, in.search, in.replacement);
  });
}

Object Replace::Call(const Object::String& text, const Object::String& search,
                     const Object::String& replacement) const {
  return InFrame(TV_EXPR_TRAIL(Replace, "Call"), [&] {
    // An empty search text must not reach the loop: find would keep returning the same offset and
    // from would not advance.
    if (text.empty() || search.empty()) return MakeText(heap_, text);
    Object::String out{qor::allocator<char>(heap_)};
    std::size_t from = 0;
    // Matches do not overlap and inserted text is not searched again: replacing "aa" by "b" in
    // "aaa" appends "b", continues at offset 2 and ends as "ba".
    for (std::size_t at = text.find(search); at != text.npos; at = text.find(search, from)) {
      out.append(text, from, at - from).append(replacement);
      from = at + search.size();
    }
    out.append(text, from, text.npos);
    return MakeText(heap_, std::move(out));
  });
}

// Mid

int Mid::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(Mid, "GetResultType"), [&] { return FixedResultType(types, 2, 3, "MID", 0); });
}

Object Mid::operator()() const {
  return InFrame(TV_EXPR_TRAIL(Mid, "operator()"), [&] {
    CheckArgumentCount(operands_, 2, 3, "MID");
    // All operands are tested for null before the first conversion, so a null length wins over an
    // error in converting the text.
    for (const Thunk& operand : operands_) {
      if (operand.IsNull()) return Object();
    }
    const Object::String text = operands_[0].ToString(format_);
    const std::int64_t start = operands_[1].ToInt64();
    // The form without a length needs its own overload, because a length of zero or less given as
    // an operand means an empty result.
    if (operands_.size() == 2) return Call(text, start);
    return Call(text, start, operands_[2].ToInt64());
  });
}

namespace {

// The byte range of the characters from start on (length of them, or all
// when length is negative) as Mid takes it.
std::string_view MidRange(std::string_view text, std::int64_t start, std::int64_t length) {
  if (text.empty()) return {};
  std::size_t first = 0;
  if (start < 0) {
    const std::int64_t count = CountChars(text);
    // For "abcde", start -2 skips 5 - 2 = 3 characters and leaves "de"; -5 is the lowest start
    // that still yields text.
    if (start < -count) return {};
    first = SkipChars(text, count + start);
  } else {
    // Start 0 acts as 1. A start beyond the last character stops at the end and gives an empty
    // text.
    first = SkipChars(text, start == 0 ? 0 : start - 1);
    // Reached when a cut-short last character was skipped; substr would throw its own exception
    // for such an offset.
    if (first > text.size()) throw Exception(error::kFailure, "invalid string position");
  }
  const std::string_view rest = text.substr(first);
  if (length < 0) return rest;
  // Turns the length from characters into bytes. An offset carried past the end by a cut-short
  // character is clamped by substr.
  return rest.substr(0, SkipChars(rest, length));
}

}  // namespace

Object Mid::Call(const Object::String& text, std::int64_t start) const {
  return InFrame(TV_EXPR_TRAIL(Mid, "Call"), [&] { return MakeText(heap_, MidRange(text, start, -1)); });
}

Object Mid::Call(const Object::String& text, std::int64_t start, std::int64_t length) const {
  return InFrame(TV_EXPR_TRAIL(Mid, "Call"), [&] {
    // Must come before MidRange, which takes a negative length as "all the rest".
    if (length <= 0) return MakeText(heap_, std::string_view());
    return MakeText(heap_, MidRange(text, start, length));
  });
}

}  // namespace qor::zo::engine::expr
