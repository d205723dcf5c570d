// Strict equality, order and hash of Objects (alternative first, never a
// conversion), and value equality under a type code.
#include <bit>
#include <cstring>

#include "engine/base/trail.h"
#include "engine/storage/object.h"
#include "engine/storage/object_detail.h"

namespace qor::zo::engine {

namespace {

using detail::ObjectAccess;
using String = Object::String;

// The standard 64-bit FNV-1a offset basis and prime. Hashing no bytes returns the basis unchanged,
// so an empty text hashes to it and stays distinct from a null, which hashes to 0.
constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

std::uint64_t Fnv1a(const void* data, std::size_t n) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t hash = kFnvBasis;
  for (std::size_t i = 0; i < n; ++i) {
    // The xor comes before the multiply, which is what makes this FNV-1a and not FNV-1; the
    // product wraps modulo 2^64 by unsigned arithmetic.
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

std::uint64_t Fnv1a64(std::uint64_t word) noexcept {
  unsigned char bytes[8];
  // The bytes are taken low first by shifting, not by copying memory, so the hash does not depend
  // on the machine's byte order.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  return Fnv1a(bytes, 8);
}

// Byte-wise as unsigned bytes, then the shorter first.
int CompareText(const String& a, const String& b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // The test for n == 0 keeps memcmp from being called for an empty text. With "ab" and "abc", n
  // is 2 and the bytes tie, so the sizes decide and give -1; with "b" and "abc", the first byte
  // already decides.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Both Objects hold the same alternative (not null).
using EqualFn = bool (*)(const Object&, const Object&);
bool EqualText(const Object& a, const Object& b) { return a.GetString() == b.GetString(); }
bool EqualInt64(const Object& a, const Object& b) { return a.GetInt64() == b.GetInt64(); }
// Compares as IEEE doubles: a NaN is unequal even to itself, and 0.0 equals -0.0, which HashDouble
// has to match.
bool EqualDouble(const Object& a, const Object& b) { return a.GetDouble() == b.GetDouble(); }
bool EqualDecimal(const Object& a, const Object& b) { return a.GetDecimal() == b.GetDecimal(); }
bool EqualDate(const Object& a, const Object& b) { return a.GetDate() == b.GetDate(); }
bool EqualTime(const Object& a, const Object& b) { return a.GetTime() == b.GetTime(); }
bool EqualTimestamp(const Object& a, const Object& b) { return a.GetTimestamp() == b.GetTimestamp(); }
// Compares the raw words because GetInterval is not declared noexcept, while the operator== that
// calls this is.
bool EqualInterval(const Object& a, const Object& b) { return ObjectAccess::Word(a) == ObjectAccess::Word(b); }
bool EqualNull(const Object&, const Object&) { return true; }
// Indexed directly by index_, so the order of entries must follow the alternative numbers: 8 and 9
// are texts again and 10 is null.
constexpr EqualFn kEqual[detail::kAlternatives] = {EqualText, EqualInt64, EqualDouble,    EqualDecimal,
                                                   EqualDate, EqualTime,  EqualTimestamp, EqualInterval,
                                                   EqualText, EqualText,  EqualNull};

using LessFn = bool (*)(const Object&, const Object&);
bool LessText(const Object& a, const Object& b) { return CompareText(a.GetString(), b.GetString()) < 0; }
bool LessInt64(const Object& a, const Object& b) { return a.GetInt64() < b.GetInt64(); }
bool LessDouble(const Object& a, const Object& b) { return a.GetDouble() < b.GetDouble(); }
bool LessDecimal(const Object& a, const Object& b) { return a.GetDecimal() < b.GetDecimal(); }
bool LessDate(const Object& a, const Object& b) { return a.GetDate() < b.GetDate(); }
bool LessTime(const Object& a, const Object& b) { return a.GetTime() < b.GetTime(); }
bool LessTimestamp(const Object& a, const Object& b) { return a.GetTimestamp() < b.GetTimestamp(); }
bool LessInterval(const Object& a, const Object& b) {
  // The word is stored unsigned. Without the casts an interval of -1 would read as 2^64 - 1 and
  // sort after the positive ones.
  return static_cast<std::int64_t>(ObjectAccess::Word(a)) < static_cast<std::int64_t>(ObjectAccess::Word(b));
}
// One entry shorter than kEqual: operator< answers for nulls itself, so index 10 must not reach
// this table.
constexpr LessFn kLess[detail::kAlternatives - 1] = {LessText, LessInt64,     LessDouble,   LessDecimal, LessDate,
                                                     LessTime, LessTimestamp, LessInterval, LessText,    LessText};

using HashFn = std::uint64_t (*)(const Object&);
std::uint64_t HashText(const Object& o) { return Fnv1a(o.GetString().data(), o.GetString().size()); }
std::uint64_t HashWord(const Object& o) { return Fnv1a64(ObjectAccess::Word(o)); }
std::uint64_t HashDouble(const Object& o) {
  const double value = o.GetDouble();
  // Both zeros are hashed as the word 0, since EqualDouble calls them equal and equal Objects must
  // have equal hashes. Their bits differ in the sign, so hashing those would break that rule.
  return Fnv1a64(value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value));
}
// The value word of a Decimal is the address of its block, so HashWord would give equal Decimals
// in two blocks different hashes.
std::uint64_t HashDec(const Object& o) { return HashDecimal(o.GetDecimal()); }
std::uint64_t HashDate(const Object& o) {
  // Only the low 32 bits carry the date. Four bytes are hashed, not the eight of HashWord, so the
  // two are not interchangeable.
  const auto word = static_cast<std::uint32_t>(ObjectAccess::Word(o));
  const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  return Fnv1a(bytes, 4);
}
std::uint64_t HashNull(const Object&) { return 0; }
constexpr HashFn kHash[detail::kAlternatives] = {HashText, HashWord, HashDouble, HashDec,  HashDate, HashWord,
                                                 HashWord, HashWord, HashText,   HashText, HashNull};

// Value equality: both operands converted to the type code's value type.
using EqualValueFn = bool (*)(const Object&, const Object&);
template <class T>
bool EqualAfter(const Object& a, const Object& b) {
  try {
    if constexpr (std::is_same_v<T, Decimal>) {
      // A non-finite double equals no Decimal (and NaN not even itself).
      return ToOrderedDecimal(a) == ToOrderedDecimal(b);
    } else {
      // a is converted before b, so when both would fail the error of a is the one reported. A
      // failed conversion throws; it does not count as unequal.
      const T x = ToTypedValue<T>(a);
      const T y = ToTypedValue<T>(b);
      return x == y;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::<unnamed>::IsEqualValue::operator()");
  }
}
bool EqualAsText(const Object& a, const Object& b) {
  try {
    // One default ResultFormat serves both operands, so a difference in text can only come from
    // the values.
    const ResultFormat format;
    const String x = a.ToString(format);
    const String y = b.ToString(format);
    return x == y;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::<unnamed>::IsEqualValue::operator()");
  }
}
constexpr auto kEqualValue = MakeValueTypeTable([]<class T>(std::type_identity<T>) -> EqualValueFn {
  if constexpr (std::is_same_v<T, String>) {
    return &EqualAsText;
  } else {
    return &EqualAfter<T>;
  }
});

}  // namespace

bool Object::operator==(const Object& other) const noexcept {
  // No conversion is tried: int64 1 and double 1.0 are unequal, and so are the same text under
  // alternatives 0 and 8.
  if (index_ != other.index_) return false;
  return kEqual[index_](*this, other);
}

bool Object::operator<(const Object& other) const noexcept {
  const int rank_a = GetIndex();
  const int rank_b = other.GetIndex();
  if (rank_a != rank_b) return rank_a < rank_b;
  // Equal ranks: a null comes before nothing; a null and an alternative 9
  // text share rank 9 and are taken as unordered.
  if (IsNull() || other.IsNull()) return false;
  // Equal ranks without a null mean equal index_ values from 0 to 9, so the lookup is in range and
  // both operands suit the same getter.
  return kLess[index_](*this, other);
}

std::uint64_t Object::Hash() const noexcept { return kHash[index_](*this); }

bool Object::IsEqualValue(const Object& other, int type_code) const {
  try {
    // Must precede the lookup, as the code indexes the table unchecked. Null operands pass this
    // test and fail later: two nulls are equal under operator==, yet throw here when the type is
    // not text.
    if (type_code < 0 || type_code >= engine::type_code::kNumCodes) detail::ThrowInvalidDataType();
    return kEqualValue[static_cast<std::size_t>(type_code)](*this, other);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::IsEqualValue");
  }
}

}  // namespace qor::zo::engine
