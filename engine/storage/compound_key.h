#pragma once
// A key made of several columns of a table: its column names in key order,
// three carried strings and a flag. Equality looks at the column names and
// the flag only.
#include "engine/base/containers.h"
#include "engine/base/serialization.h"

namespace qor::zo::engine {

struct CompoundKey {
  qor::vector<qor::basic_string<char>> column_names;
  qor::basic_string<char> table_name;
  qor::basic_string<char> name;
  qor::basic_string<char> third;
  bool flag = false;
};

bool operator==(const CompoundKey& a, const CompoundKey& b);
inline bool operator!=(const CompoundKey& a, const CompoundKey& b) { return !(a == b); }

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

// u64 name count, the names, the table name, the name, the third string,
// the flag byte.
void Save(const engine::CompoundKey& value, Stream* stream);
template <>
engine::CompoundKey Load<engine::CompoundKey>(Stream* stream);

}  // namespace qor::zo::serialization
