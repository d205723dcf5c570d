/*
 * Packs several key values into one marked text and unpacks them again. Encode serves both
 * builders and writes the marker, the count and each operand in stream form. DecodeCompoundKey
 * lets Validates walk the whole text before it loads a single element. The indexes and payload
 * widths Validates knows must agree with what the serialization writes, or encoded keys would be
 * taken for plain text.
 */
#include "engine/expr/compound_key_value.h"

#include <cstring>
#include <type_traits>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::expr {

namespace {

// Payload bytes of an index other than text: Decimal 28, Date 4, the other
// scalars 8.
constexpr auto kFixedPayload = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> std::size_t {
  if constexpr (std::is_same_v<T, Decimal>) {
    return 28;
  } else if constexpr (std::is_same_v<T, Date>) {
    return 4;
  } else {
    return 8;
  }
});
std::size_t FixedPayload(unsigned index) { return kFixedPayload[index]; }

// Walks the encoding without building values. Lengths are compared with size - at, which cannot
// wrap because at never passes size, while at + length could overflow for a huge stored length.
// One int64 element needs exactly 12 bytes: 2 of head, the flag, the index and 8 of payload.
bool Validates(const Object::String& text) {
  if (!MayBeCompoundKey(text)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const unsigned count = p[1];
  if (count == 0) return false;
  std::size_t at = 2;
  for (unsigned i = 0; i < count; ++i) {
    if (at >= size) return false;
    const unsigned flag = p[at++];
    // A null element is its flag alone; no index or payload follows.
    if (flag == 1) continue;
    if (flag != 0 || at >= size) return false;
    const unsigned index = p[at++];
    if (index > 9) return false;
    std::size_t payload;
    if (index == 0 || index == 8 || index == 9) {
      if (size - at < 8) return false;
      std::uint64_t length;
      std::memcpy(&length, p + at, 8);
      at += 8;
      if (length > size - at) return false;
      payload = static_cast<std::size_t>(length);
    } else {
      payload = FixedPayload(index);
      if (payload > size - at) return false;
    }
    at += payload;
  }
  return at == size;
}

Object Encode(const BaseOperator& op, std::size_t first) {
  const ThunkList& operands = op.operands_;
  bool any_value = false;
  for (std::size_t i = first; i < operands.size(); ++i) {
    if (!operands[i].IsNull()) {
      any_value = true;
      break;
    }
  }
  // All operands null make the key null, while nulls beside at least one value are kept as
  // elements. An empty operand list ends here too, so a count of 0, which Validates refuses, is
  // never written.
  if (!any_value) return Object();
  MemoryStream stream;
  // The cast keeps the count whole only because both callers have already limited it to
  // kMaxCompoundElements.
  const unsigned char head[2] = {kCompoundKeyMarker, static_cast<unsigned char>(operands.size() - first)};
  stream.write(head, 2);
  for (std::size_t i = first; i < operands.size(); ++i) serialization::Save(*operands[i].GetValue(), &stream);
  Object result(op.heap_);
  const qor::basic_string<char>& bytes = *stream.GetBuffer();
  result.SetString(Object::String(bytes.data(), bytes.size(), qor::allocator<char>(op.heap_)));
  return result;
}

}  // namespace

bool DecodeCompoundKey(const Object::String& text, qor::vector<Object>* elements) {
  if (!Validates(text)) return false;
  const unsigned count = static_cast<unsigned char>(text[1]);
  // Loading into a separate vector leaves elements untouched when a later load throws.
  qor::vector<Object> loaded(elements->get_allocator());
  loaded.reserve(count);
  try {
    // Read in place: the stream never writes through the buffer it reads.
    MemoryStream stream(const_cast<Object::String*>(&text));
    stream.seek(2);
    for (unsigned i = 0; i < count; ++i) loaded.push_back(serialization::Load<Object>(&stream));
  } catch (const Exception&) {
    return false;  // a payload the value loader refuses (a malformed Decimal)
  }
  elements->swap(loaded);
  return true;
}

Object MakeCompound::operator()() const {
  return InFrame("qor::zo::engine::expr::MakeCompound::operator()", [&] {
    if (operands_.size() > kMaxCompoundElements) ThrowArgumentCount("MakeCompound");
    return Encode(*this, 0);
  });
}

int MakeCompound::GetResultType(const TypeList&) const { return 8; }

Object ToCompound::operator()() const {
  return InFrame("qor::zo::engine::expr::ToCompound::operator()", [&] {
    if (operands_.size() < 2 || operands_.size() - 1 > kMaxCompoundElements) ThrowArgumentCount("ToCompound");
    const Thunk& signature = operands_[0];
    // A null signature skips the count check. Otherwise a first byte of 3 demands three operands
    // after it; without the unsigned cast, counts from 128 on could compare as negative numbers.
    if (!signature.IsNull()) {
      const Object::String text = signature.GetString();
      if (text.empty() || static_cast<unsigned char>(text[0]) != operands_.size() - 1) {
        throw Exception(kErrArgumentValue, "illegal to_compound argument.(elements count of compound key)");
      }
    }
    return Encode(*this, 1);
  });
}

int ToCompound::GetResultType(const TypeList& types) const {
  return InFrame("qor::zo::engine::expr::ToCompound::GetResultType", [&] {
    if (types.size() < 2) ThrowArgumentCount("ToCompound");
    return 8;
  });
}

Object IsDelta::operator()() const { return MakeInt64(heap_, 0); }

int IsDelta::GetResultType(const TypeList&) const { return PredicateResultType(); }

}  // namespace qor::zo::engine::expr
