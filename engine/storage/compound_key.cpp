#include "engine/storage/compound_key.h"

namespace qor::zo::engine {

bool operator==(const CompoundKey& a, const CompoundKey& b) {
  return a.column_names == b.column_names && a.flag == b.flag;
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

using String = qor::basic_string<char>;

void Save(const engine::CompoundKey& value, Stream* stream) {
  try {
    Save(static_cast<std::uint64_t>(value.column_names.size()), stream);
    for (const String& name : value.column_names) Save(name, stream);
    Save(value.table_name, stream);
    Save(value.name, stream);
    Save(value.third, stream);
    Save(value.flag, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
engine::CompoundKey Load<engine::CompoundKey>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    engine::CompoundKey result;
    qor::vector<String> names{qor::allocator<String>(stream->GetAllocator().heap())};
    // Every name takes at least its 8-byte length.
    const std::uint64_t count = detail::LoadElementCount(stream, sizeof(std::uint64_t), names.max_size());
    names.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) names.push_back(Load<String>(stream));
    result.column_names = std::move(names);
    result.table_name = Load<String>(stream);
    result.name = Load<String>(stream);
    result.third = Load<String>(stream);
    result.flag = Load<bool>(stream);
    return result;
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace qor::zo::serialization
