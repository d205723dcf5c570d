#pragma once
// A stored table whose dictionaries hold a few values under keys far apart
// (as a saved table or a forged record may name them: 0, 4 * 10^8 and
// 2^32 - 1 by default), one column per value type, loaded from its record
// as a saved table is. Readers sized by the largest key would need
// gigabytes; readers sized by the entries need a few kilobytes.
//
// Column c holds value type c (0 text, 1 int64, 2 double, 3 Decimal, 4
// date, 5 time, 6 timestamp, 7 interval). Row r holds entry r % keys of
// every column, Make<T>(entry + 1) under keys[entry], except rows r % 5 ==
// 4, null in every column.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/value_type.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test::far_keys {

inline const std::vector<std::uint64_t> kFarKeys = {0, 400000000, 0xFFFFFFFFull};

// Keys either side of the rule that keeps a structure by key dense (within
// 4 slots per entry and 1,024 more: for 100 entries a bound of 1,424), and
// keys far apart.
struct KeyLayout {
  const char* name;
  std::vector<std::uint64_t> keys;
  bool dense;
};
inline std::vector<KeyLayout> DenseRuleLayouts() {
  // 100 entries: keys 0 .. 98 and last.
  const auto up_to = [](std::uint64_t last) {
    std::vector<std::uint64_t> keys;
    for (std::uint64_t k = 0; k < 99; ++k) keys.push_back(k);
    keys.push_back(last);
    return keys;
  };
  return {
      {"dense", up_to(99), true},
      {"gaps within the bound", up_to(1423), true},
      {"gaps one key past the bound", up_to(1424), false},
      {"keys 0 and 4e8", {0, 400000000}, false},
      {"keys 0 and 2^32 - 1", {0, 0xFFFFFFFFull}, false},
      {"keys 0, 4e8 and 2^32 - 1", kFarKeys, false},
  };
}

inline bool NullRow(std::uint64_t r) { return r % 5 == 4; }

// The value of entry e of a column of type T.
template <class T>
T EntryValue(std::size_t e) {
  return Make<T>(static_cast<int>(e) + 1);
}

namespace detail {

template <class V>
std::string Bytes(const V& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
std::string Encoded(const T& value) {
  qor::zo::MemoryStream s;
  qor::zo::serialization::Save(value, &s);
  return std::string(s.GetBuffer()->data(), s.GetBuffer()->size());
}

// A column record of rows rows over the entries under keys.
template <class T>
std::string ColumnRecord(const std::vector<std::uint64_t>& keys, std::uint64_t rows) {
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  std::string ids;
  std::vector<std::uint64_t> words((rows + 63) / 64, 0);
  for (std::uint64_t r = 0; r < rows; ++r) {
    const bool null = NullRow(r);
    if (null) words[r / 64] |= std::uint64_t{1} << (r % 64);
    ids += Bytes(static_cast<std::uint32_t>(null ? 0 : keys[r % keys.size()]));
  }
  std::string record = Bytes(code) + '\0' + '\0' + Bytes(std::int32_t{18}) + Bytes(std::int32_t{2});
  record += Bytes(std::int32_t{2}) + Bytes(std::uint64_t{ids.size()}) + ids;
  record += Bytes(rows) + Bytes(std::uint64_t{words.size()});
  for (const std::uint64_t w : words) record += Bytes(w);
  record += Bytes(code) + Bytes(std::uint64_t{keys.size()});
  for (std::size_t e = 0; e < keys.size(); ++e) record += Encoded(EntryValue<T>(e)) + Bytes(keys[e]);
  return record;
}

}  // namespace detail

// A dictionary of type T holding EntryValue<T>(e) under keys[e] (distinct,
// below 2^32), loaded from its plain record.
template <class T>
Dictionary DictionaryWithKeys(const std::vector<std::uint64_t>& keys) {
  std::string record =
      detail::Bytes(qor::zo::engine::ValueTraits<T>::kCode) + detail::Bytes(std::uint64_t{keys.size()});
  for (std::size_t e = 0; e < keys.size(); ++e) record += detail::Encoded(EntryValue<T>(e)) + detail::Bytes(keys[e]);
  qor::zo::MemoryStream in(qor::basic_string<char>(record.data(), record.size()));
  return qor::zo::serialization::Load<Dictionary>(&in);
}

// The table of rows rows over the entries under keys (ascending, distinct,
// below 2^32).
inline std::shared_ptr<qor::zo::engine::NormalRelation> FarKeyTable(std::uint64_t rows,
                                                                    const std::vector<std::uint64_t>& keys = kFarKeys) {
  using qor::zo::engine::Column;
  const std::string records[] = {
      detail::ColumnRecord<String>(keys, rows),    detail::ColumnRecord<std::int64_t>(keys, rows),
      detail::ColumnRecord<double>(keys, rows),    detail::ColumnRecord<Decimal>(keys, rows),
      detail::ColumnRecord<Date>(keys, rows),      detail::ColumnRecord<Time>(keys, rows),
      detail::ColumnRecord<Timestamp>(keys, rows), detail::ColumnRecord<Interval>(keys, rows)};
  qor::zo::engine::NormalRelation::Columns columns;
  for (const std::string& record : records) {
    qor::zo::MemoryStream in(qor::basic_string<char>(record.data(), record.size()));
    columns.push_back(std::make_shared<Column>(Column::Load(&in)));
  }
  return std::make_shared<qor::zo::engine::NormalRelation>(nullptr, std::move(columns), nullptr);
}

}  // namespace tv_test::far_keys
