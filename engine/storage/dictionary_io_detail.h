#pragma once
// Shared by the dictionary's bulk load and its save and load: the trail
// names per value type and the way values are read from rows and streams.
#include <cstdint>
#include <type_traits>

#include "engine/storage/dictionary.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::dictionary_io {

template <class T>
struct Names;

#define TV_DICTIONARY_IO_NAMES(T, SPELLED)                                                 \
  template <>                                                                           \
  struct Names<T> {                                                                     \
    static constexpr const char* kSave = "qor::zo::engine::Dictionary::Typed<" SPELLED ">::Save"; \
    static constexpr const char* kLoad = "qor::zo::engine::Dictionary::Typed<" SPELLED ">::Load"; \
    static constexpr const char* kPersistentSave =                                      \
        "qor::zo::engine::Dictionary::Typed<" SPELLED ">::PersistentSave";              \
    static constexpr const char* kPersistentLoad =                                      \
        "qor::zo::engine::Dictionary::Typed<" SPELLED ">::PersistentLoad";              \
    static constexpr const char* kLoadStream = "qor::zo::engine::Dictionary::Typed<" SPELLED ">::LoadStream"; \
    static constexpr const char* kBulkLoad = "qor::zo::engine::Dictionary::Typed<" SPELLED ">::BulkLoad"; \
  };

TV_DICTIONARY_IO_NAMES(String, "qor::basic_string<char, std::char_traits<char>, qor::allocator<char>>")
TV_DICTIONARY_IO_NAMES(std::int64_t, "__int64")
TV_DICTIONARY_IO_NAMES(double, "double")
TV_DICTIONARY_IO_NAMES(Decimal, "qor::zo::Decimal")
TV_DICTIONARY_IO_NAMES(Date, "qor::zo::Date")
TV_DICTIONARY_IO_NAMES(Time, "qor::zo::Time")
TV_DICTIONARY_IO_NAMES(Timestamp, "qor::zo::Timestamp")
TV_DICTIONARY_IO_NAMES(Interval, "qor::zo::Interval")
#undef TV_DICTIONARY_IO_NAMES

// Calls f with std::type_identity of the type the code names (8 and 9: string), for
// codes 0 to 9; any other code raises 0x80005001 "invalid data type.".
template <class F>
decltype(auto) VisitValueType(std::int32_t code, F&& f) {
  switch (code) {
    case 1: return f(std::type_identity<std::int64_t>{});
    case 2: return f(std::type_identity<double>{});
    case 3: return f(std::type_identity<Decimal>{});
    case 4: return f(std::type_identity<Date>{});
    case 5: return f(std::type_identity<Time>{});
    case 6: return f(std::type_identity<Timestamp>{});
    case 7: return f(std::type_identity<Interval>{});
    case 0:
    case 8:
    case 9: return f(std::type_identity<String>{});
    default: break;
  }
  throw Exception(static_cast<int>(0x80005001u), "invalid data type.");
}

}  // namespace qor::zo::engine::dictionary_io
