/*
 * Supplies the steps the string functions share: checking operand counts, reading operands with
 * their null rules, range-checking numbers, counting characters and building result texts on a
 * given heap. The two Read functions return false when a null operand already settles the result,
 * and the caller then skips its computation.
 */
#include "engine/expr/string_frame.h"

#include <limits>
#include <string>

#include "common/mbstring.h"

namespace qor::zo::engine::expr {

void ThrowUnknownCharacter(const char* p) {
  // A null p is replaced by a lone continuation byte, so a cut-short character takes the same path
  // through the library as a misplaced one.
  gUTF8HowBytes_Char(p != nullptr ? p : "\x80");
  // The library accepts the byte only when it is not a continuation byte.
  throw Exception(static_cast<int>(0x800C0007u), "Unknown character code is included.");
}

std::int64_t CountChars(std::string_view text) {
  std::int64_t count = 0;
  // A cut-short last character carries i past the end, which simply stops the loop after counting
  // it.
  for (std::size_t i = 0; i < text.size(); ++count) i += CharBytes(text.data() + i);
  return count;
}

Object MakeText(void* heap, std::string_view text) {
  Object result(heap);
  result.SetString(Object::String(text.data(), text.size(), qor::allocator<char>(heap)));
  return result;
}

Object MakeText(void* heap, Object::String&& text) {
  Object result(heap);
  result.SetString(std::move(text));
  return result;
}

bool ReadSearchReplace(const BaseOperator& op, const char* name, SearchReplaceOperands* out, Object* decided) {
  CheckArgumentCount(op.operands_, 2, 3, name);
  if (op.operands_[0].IsNull()) {
    *decided = Object();
    return false;
  }
  if (op.operands_[1].IsNull()) {
    *decided = *op.operands_[0].GetValue();
    return false;
  }
  out->text = op.operands_[0].ToString(op.format_);
  out->search = op.operands_[1].ToString(op.format_);
  // When skipped, replacement keeps its default empty text.
  if (op.operands_.size() == 3 && !op.operands_[2].IsNull()) out->replacement = op.operands_[2].ToString(op.format_);
  return true;
}

bool ReadPositionSearch(const BaseOperator& op, const char* name, PositionSearchOperands* out) {
  CheckArgumentCount(op.operands_, 2, 4, name);
  for (const Thunk& operand : op.operands_) {
    if (operand.IsNull()) return false;
  }
  const std::int64_t start = op.operands_.size() >= 3 ? op.operands_[2].ToInt64() : 1;
  const std::int64_t occurrence = op.operands_.size() == 4 ? op.operands_[3].ToInt64() : 1;
  // Tested before the 32-bit check, so a large negative occurrence gets this same message.
  if (occurrence <= 0) {
    const std::string text = std::string(name) + "():illegal function argument.(occurrence out of range)";
    throw Exception(kErrArgumentValue, text.c_str());
  }
  out->start = CheckInt32(start, name, "start");
  out->occurrence = CheckInt32(occurrence, name, "occurrence");
  out->text = op.operands_[0].ToString(op.format_);
  out->search = op.operands_[1].ToString(op.format_);
  return true;
}

int FixedResultType(const TypeList& types, std::size_t min, std::size_t max, const char* name, int type) {
  if (types.size() < min || types.size() > max) ThrowArgumentCount(name);
  return type;
}

void CheckArgumentCount(const ThunkList& operands, std::size_t min, std::size_t max, const char* name) {
  if (operands.size() < min || operands.size() > max) ThrowArgumentCount(name);
}

std::int32_t CheckInt32(std::int64_t value, const char* name, const char* what) {
  // The comparison is made in 64 bits, before the cast could drop high bits.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    const std::string text = std::string(name) + "():illegal function argument.(" + what + " out of range)";
    throw Exception(kErrArgumentValue, text.c_str());
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace qor::zo::engine::expr
