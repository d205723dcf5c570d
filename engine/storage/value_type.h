#pragma once
// The engine's value types in one place: the ten value type codes by name,
// each type's code and its spelling in trail names, the list of the eight
// types for instantiating templates, and the dispatch from a code to its type.
//
// Codes 0 to 7 name the eight value types; 8 and 9 are two further string
// alternatives that dispatch like 0 (a dictionary never carries them).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

using String = qor::basic_string<char, std::char_traits<char>, qor::allocator<char>>;

// The one list of the eight value types in code order: ROW(X, type, name of
// its code, its spelling in trail names). Every other listing below derives
// from it. Names are qualified so that the list serves in any namespace.
#define TV_VALUE_TYPE_LIST(ROW, X)                                                                                  \
  ROW(X, qor::zo::engine::String, kString, "qor::basic_string<char, std::char_traits<char>, qor::allocator<char>>") \
  ROW(X, std::int64_t, kInt64, "__int64")                                                                           \
  ROW(X, double, kDouble, "double")                                                                                 \
  ROW(X, qor::zo::Decimal, kDecimal, "qor::zo::Decimal")                                                            \
  ROW(X, qor::zo::Date, kDate, "qor::zo::Date")                                                                     \
  ROW(X, qor::zo::Time, kTime, "qor::zo::Time")                                                                     \
  ROW(X, qor::zo::Timestamp, kTimestamp, "qor::zo::Timestamp")                                                      \
  ROW(X, qor::zo::Interval, kInterval, "qor::zo::Interval")

namespace type_code {
namespace position {
#define TV_VALUE_TYPE_POSITION(X, T, NAME, SPELLED) NAME,
enum : std::int32_t { TV_VALUE_TYPE_LIST(TV_VALUE_TYPE_POSITION, ~) kCount };
#undef TV_VALUE_TYPE_POSITION
}  // namespace position
// Each type's code is its place in the list.
#define TV_VALUE_TYPE_CODE(X, T, NAME, SPELLED) inline constexpr std::int32_t NAME = position::NAME;
TV_VALUE_TYPE_LIST(TV_VALUE_TYPE_CODE, ~)
#undef TV_VALUE_TYPE_CODE
inline constexpr std::int32_t kString8 = 8;  // a further string alternative
inline constexpr std::int32_t kString9 = 9;  // a further string alternative
// Codes of the eight value types, and of all ten alternatives.
inline constexpr std::int32_t kNumTypes = position::kCount;
inline constexpr std::int32_t kNumCodes = 10;
static_assert(kNumTypes == kString8 && kString9 + 1 == kNumCodes,
              "the value types take the codes 0 to 7, the further texts 8 and 9");
}  // namespace type_code

// The eight value types, in code order, for X(type) instantiations.
#define TV_VALUE_TYPE_ONLY(X, T, NAME, SPELLED) X(T)
#define TV_VALUE_TYPES(X) TV_VALUE_TYPE_LIST(TV_VALUE_TYPE_ONLY, X)

// The code of each value type and its spelling in trail names.
template <class T>
struct ValueTraits;
#define TV_VALUE_TRAITS(X, T, NAME, SPELLED)               \
  template <>                                              \
  struct ValueTraits<T> {                                  \
    static constexpr std::int32_t kCode = type_code::NAME; \
    static constexpr char kSpelled[] = SPELLED;            \
  };
TV_VALUE_TYPE_LIST(TV_VALUE_TRAITS, ~)
#undef TV_VALUE_TRAITS

namespace value_type_detail {
template <std::int32_t kCode>
struct TypeOf {
  using type = String;  // 8 and 9
};
#define TV_TYPE_OF(T)                    \
  template <>                            \
  struct TypeOf<ValueTraits<T>::kCode> { \
    using type = T;                      \
  };
TV_VALUE_TYPES(TV_TYPE_OF)
#undef TV_TYPE_OF
}  // namespace value_type_detail

// The value type a code 0 to 9 selects.
template <std::int32_t kCode>
using ValueTypeOf = typename value_type_detail::TypeOf<kCode>::type;

// Calls f with std::type_identity of the type a code 0 to 9 selects; any other
// code raises 0x80005001 "invalid data type.".
template <class F>
decltype(auto) VisitValueType(std::int32_t code, F&& f) {
  switch (code) {
#define TV_VISIT_CASE(T) \
  case ValueTraits<T>::kCode: return f(std::type_identity<T>{});
    TV_VALUE_TYPES(TV_VISIT_CASE)
#undef TV_VISIT_CASE
    case type_code::kString8:
    case type_code::kString9: return f(std::type_identity<String>{});
    default: break;
  }
  throw Exception(error::kInvalidDataType, "invalid data type.");
}

// The ten-entry table, by code, of make(std::type_identity<type of the code>).
template <class Make>
constexpr auto MakeValueTypeTable(Make make) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{make(std::type_identity<ValueTypeOf<static_cast<std::int32_t>(I)>>{})...};
  }
  (std::make_index_sequence<type_code::kNumCodes>());
}

// List<the eight value types in code order>, e.g. a list of test types.
template <template <class...> class List, class Codes = std::make_index_sequence<type_code::kNumTypes>>
struct ValueTypeListOf;
template <template <class...> class List, std::size_t... I>
struct ValueTypeListOf<List, std::index_sequence<I...>> {
  using type = List<ValueTypeOf<static_cast<std::int32_t>(I)>...>;
};
template <template <class...> class List>
using ValueTypeList = typename ValueTypeListOf<List>::type;

// A text literal as a template argument.
template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT: implicit on purpose
  char chars[N];
};

namespace value_type_detail {
template <Literal kPrefix, class T, Literal kSuffix>
struct Spelled {
  static constexpr std::size_t kPrefixSize = sizeof(kPrefix.chars) - 1;
  static constexpr std::size_t kTypeSize = sizeof(ValueTraits<T>::kSpelled) - 1;
  static constexpr std::size_t kSuffixSize = sizeof(kSuffix.chars) - 1;
  static constexpr std::array<char, kPrefixSize + kTypeSize + kSuffixSize + 1> kText = [] {
    std::array<char, kPrefixSize + kTypeSize + kSuffixSize + 1> text{};
    std::copy_n(kPrefix.chars, kPrefixSize, text.begin());
    std::copy_n(ValueTraits<T>::kSpelled, kTypeSize, text.begin() + kPrefixSize);
    std::copy_n(kSuffix.chars, kSuffixSize, text.begin() + kPrefixSize + kTypeSize);
    return text;
  }();
};
}  // namespace value_type_detail

// kPrefix, T's spelling and kSuffix as one constant text: the trail name of a
// member of a template instantiated for T.
template <Literal kPrefix, class T, Literal kSuffix>
inline constexpr const char* kSpelledName = value_type_detail::Spelled<kPrefix, T, kSuffix>::kText.data();

}  // namespace qor::zo::engine
