#pragma once
// The definition of a stored table: its columns in column order (a column's
// position is its id) and its compound keys. Holds at most 65,535 columns.
#include "engine/storage/base_definition.h"

namespace qor::zo::engine {

class TableDefinition : public BaseDefinition {
 public:
  TableDefinition();
  // Raises 0x9020FFFF "too many columns." beyond 65,535 columns.
  TableDefinition(ColumnDefinitions columns, CompoundKeys keys);
  ~TableDefinition() override;

  std::int8_t GetTableType() const override { return kTableKind; }
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(columns_.size()); }
  std::uint16_t GetColumnID(const String& name, const String& org_name) const override;
  std::uint16_t GetColumnID(const String& name) const override;
  std::uint16_t GetColumnIDOrg(const String& org_name) const override;
  const ColumnDefinition& GetColumnDefinition(std::uint16_t id) const override;
  const_iterator begin() const override { return columns_.begin(); }
  const_iterator end() const override { return columns_.end(); }
  const_iterator find(const String& name, const String& org_name) const override;
  const_iterator find(const String& name) const override;
  const_iterator findOrg(const String& org_name) const override;
  // Always raises 0x80003704.
  const PlanTree& GetPlanTree() const override;
  std::unique_ptr<BaseDefinition> Clone() const override;
  const CompoundKeys& GetCompoundKeys() const override { return keys_; }

  // u64 column count, the columns, u64 key count, the keys.
  void Save(Stream* stream) const;
  static std::unique_ptr<TableDefinition> Load(Stream* stream);

 private:
  ColumnDefinitions columns_;
  CompoundKeys keys_;
};

// Column count, columns and compound keys, each seen through BaseDefinition.
bool operator==(const BaseDefinition& a, const BaseDefinition& b);
inline bool operator!=(const BaseDefinition& a, const BaseDefinition& b) { return !(a == b); }

}  // namespace qor::zo::engine
