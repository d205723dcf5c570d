/*
 * Looks columns up by name or by position, and writes and reads the whole definition as a stream.
 * The find overloads do the searching and report a miss as end(); the id getters turn their result
 * into a position or an exception. Load checks each count before it reserves memory, then hands
 * both vectors to the constructor, which applies the column limit again. Failures in the throwing
 * methods leave through RethrowWithTrail with the method's name.
 */
#include "engine/storage/table_definition.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The smallest persisted column definition and compound key.
constexpr std::size_t kMinColumnBytes = 62;
constexpr std::size_t kMinKeyBytes = 33;

using String = BaseDefinition::String;

[[noreturn]] void ThrowNotFound(const std::string& message) {
  throw Exception(error::kColumnNotFound, message.c_str());
}

std::string Text(const String& s) { return std::string(s.data(), s.size()); }

}  // namespace

TableDefinition::TableDefinition() = default;

// The limit is checked on columns_ because the parameter has been moved from by then. 65,535
// columns use the ids 0 to 65,534 and their count still fits the 16 bits of GetNumColumns; a count
// of 65,536 would come back as 0.
TableDefinition::TableDefinition(ColumnDefinitions columns, CompoundKeys keys)
    : columns_(std::move(columns)), keys_(std::move(keys)) {
  // Column ids are 16 bits wide.
  if (columns_.size() > kMaxColumns) throw Exception(error::kBadState, "too many columns.");
}

TableDefinition::~TableDefinition() = default;

// A linear scan in column order, so the first match wins if names repeat. Both names must match in
// the same column.
TableDefinition::const_iterator TableDefinition::find(const String& name, const String& org_name) const {
  return std::find_if(columns_.begin(), columns_.end(),
                      [&](const ColumnDefinition& c) { return c.GetName() == name && c.GetOrgName() == org_name; });
}

TableDefinition::const_iterator TableDefinition::find(const String& name) const {
  return std::find_if(columns_.begin(), columns_.end(), [&](const ColumnDefinition& c) { return c.GetName() == name; });
}

TableDefinition::const_iterator TableDefinition::findOrg(const String& org_name) const {
  return std::find_if(columns_.begin(), columns_.end(),
                      [&](const ColumnDefinition& c) { return c.GetOrgName() == org_name; });
}

std::uint16_t TableDefinition::GetColumnID(const String& name, const String& org_name) const {
  try {
    const auto it = find(name, org_name);
    if (it == columns_.end())
      ThrowNotFound("column named " + Text(name) + " org named " + Text(org_name) + " was not found");
    // The distance from begin() is the id; the constructor's limit keeps this cast from losing
    // bits.
    return static_cast<std::uint16_t>(it - columns_.begin());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::GetColumnID");
  }
}

std::uint16_t TableDefinition::GetColumnID(const String& name) const {
  try {
    const auto it = find(name);
    if (it == columns_.end()) ThrowNotFound("column named " + Text(name) + " was not found");
    return static_cast<std::uint16_t>(it - columns_.begin());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::GetColumnID");
  }
}

std::uint16_t TableDefinition::GetColumnIDOrg(const String& org_name) const {
  try {
    const auto it = findOrg(org_name);
    if (it == columns_.end()) ThrowNotFound("org named " + Text(org_name) + " was not found");
    return static_cast<std::uint16_t>(it - columns_.begin());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::GetColumnIDOrg");
  }
}

const ColumnDefinition& TableDefinition::GetColumnDefinition(std::uint16_t id) const {
  try {
    // Valid ids run from 0 to size - 1, so a definition without columns refuses every id. The
    // reference returned below points into columns_ and must not outlive this definition.
    if (id >= columns_.size()) ThrowNotFound("column not found");
    return columns_[id];
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::GetColumnDefinition");
  }
}

const PlanTree& TableDefinition::GetPlanTree() const {
  try {
    throw Exception(error::kUnsupportedCall, "table definition can not call GetPlanTree()");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::GetPlanTree");
  }
}

std::unique_ptr<BaseDefinition> TableDefinition::Clone() const {
  try {
    // The constructor takes its arguments by value and moves from them, so the copies are made
    // here and this definition keeps its own columns and keys.
    return std::make_unique<TableDefinition>(ColumnDefinitions(columns_), CompoundKeys(keys_));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::Clone");
  }
}

void TableDefinition::Save(Stream* stream) const {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    // Load reads the same sequence with the same 64-bit counts, so a change to the order or width
    // here must be made there too.
    ser::Save(static_cast<std::uint64_t>(columns_.size()), stream);
    for (const ColumnDefinition& column : columns_) column.Save(stream);
    ser::Save(static_cast<std::uint64_t>(keys_.size()), stream);
    for (const CompoundKey& key : keys_) ser::Save(key, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::Save");
  }
}

std::unique_ptr<TableDefinition> TableDefinition::Load(Stream* stream) {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    // Both vectors take their memory from the heap of the stream's allocator.
    void* heap = stream->GetAllocator().heap();
    ColumnDefinitions columns{qor::allocator<ColumnDefinition>(heap)};
    try {
      const auto count = ser::Load<std::uint64_t>(stream);
      if (count > kMaxColumns) ser::detail::ThrowBadStream("column count exceeds 65535.");
      // Tested before reserve, so a damaged count cannot ask for more columns than the remaining
      // bytes could hold. With 600 bytes left, 600 / 62 is 9, and a count of 10 is refused.
      if (count > ser::detail::BytesLeft(stream) / kMinColumnBytes)
        ser::detail::ThrowBadStream("element count exceeds the stream.");
      columns.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) columns.push_back(ser::Load<ColumnDefinition>(stream));
    } catch (...) {
      // An error while reading columns gets the loader's name here and then this method's name in
      // the outer handler; the key block does the same.
      RethrowWithTrail(ser::detail::kLoadName);
    }
    CompoundKeys keys{qor::allocator<CompoundKey>(heap)};
    try {
      const auto count = ser::detail::LoadElementCount(stream, kMinKeyBytes, keys.max_size());
      keys.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) keys.push_back(ser::Load<CompoundKey>(stream));
    } catch (...) {
      RethrowWithTrail(ser::detail::kLoadName);
    }
    return std::make_unique<TableDefinition>(std::move(columns), std::move(keys));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TableDefinition::Load");
  }
}

bool operator==(const BaseDefinition& a, const BaseDefinition& b) {
  const std::uint16_t n = a.GetNumColumns();
  // Equal counts are settled first, so the loop below asks both sides only for ids that exist.
  if (n != b.GetNumColumns()) return false;
  for (std::uint16_t i = 0; i < n; ++i) {
    // Columns are compared position by position: the same columns in another order make the
    // definitions unequal. The table type takes no part in the result.
    if (a.GetColumnDefinition(i) != b.GetColumnDefinition(i)) return false;
  }
  return a.GetCompoundKeys() == b.GetCompoundKeys();
}

}  // namespace qor::zo::engine
