#pragma once
// The definition behind a Definition handle: the column questions every
// kind answers, a table definition from its own columns and a view
// definition from its plan. The kinds derive from BaseDefinition; only the
// handle (definition.h) knows them all and picks one by kind when loading.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/compound_key.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class PlanTree;

using ColumnDefinitions = qor::vector<ColumnDefinition>;
using CompoundKeys = qor::vector<CompoundKey>;

// Kinds of an owned definition, as GetTableType returns and the stream holds.
inline constexpr std::int8_t kTableKind = 0;
inline constexpr std::int8_t kViewKind = 1;

class BaseDefinition {
 public:
  using String = qor::basic_string<char>;
  using const_iterator = ColumnDefinitions::const_iterator;

  virtual ~BaseDefinition() = default;
  virtual std::int8_t GetTableType() const = 0;
  virtual std::uint16_t GetNumColumns() const = 0;
  // Lookups: exact comparison, first match in column order; no match raises
  // 0x80005003. The find forms answer end() instead.
  virtual std::uint16_t GetColumnID(const String& name, const String& org_name) const = 0;
  virtual std::uint16_t GetColumnID(const String& name) const = 0;
  virtual std::uint16_t GetColumnIDOrg(const String& org_name) const = 0;
  virtual const ColumnDefinition& GetColumnDefinition(std::uint16_t id) const = 0;
  virtual const_iterator begin() const = 0;
  virtual const_iterator end() const = 0;
  virtual const_iterator find(const String& name, const String& org_name) const = 0;
  virtual const_iterator find(const String& name) const = 0;
  virtual const_iterator findOrg(const String& org_name) const = 0;
  virtual const PlanTree& GetPlanTree() const = 0;
  virtual std::unique_ptr<BaseDefinition> Clone() const = 0;
  virtual const CompoundKeys& GetCompoundKeys() const = 0;

  // The kind byte, then the kind's own record.
  static void Save(const BaseDefinition& value, Stream* stream);
  // Refuses a kind byte other than 0 or 1.
  static std::unique_ptr<BaseDefinition> Load(Stream* stream);
};

}  // namespace qor::zo::engine
