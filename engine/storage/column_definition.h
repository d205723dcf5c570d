#pragma once
// The schema of one column: names, value type code (0 string ... 7
// interval) with precision and scale, not-null and unique flags, two carried
// texts, the table name and a list of compound-key names. A plain value.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/serialization.h"

namespace qor::zo::engine {

class ColumnDefinition {
 public:
  using String = qor::basic_string<char>;
  using Names = qor::vector<String>;

  ColumnDefinition(const String& name, const String& org_name, int data_type, int precision, int scale,
                   bool not_null, bool unique, const String& extra1, const String& extra2,
                   const String& table_name, const Names& compound_keys);
  ColumnDefinition(const String& name, const String& org_name, int data_type, int precision, int scale,
                   bool not_null, bool unique, const String& extra1, const String& extra2,
                   const String& table_name);
  ColumnDefinition(const String& name, int data_type, int precision, int scale, bool not_null, bool unique,
                   const String& extra1, const String& extra2);
  ColumnDefinition(const String& name, const String& org_name, int data_type, const String& table_name);
  ColumnDefinition(const String& name, int data_type, const String& table_name);
  ColumnDefinition(const String& name, const String& org_name, int data_type);
  ColumnDefinition(const String& name, int data_type);
  // A copy of other with both flags replaced.
  ColumnDefinition(const ColumnDefinition& other, bool not_null, bool unique);

  ColumnDefinition(const ColumnDefinition& other) = default;
  ColumnDefinition(ColumnDefinition&& other) noexcept;
  // Each member ends on the heap of the source's member.
  ColumnDefinition& operator=(const ColumnDefinition& other);
  ColumnDefinition& operator=(ColumnDefinition&& other) noexcept;
  ~ColumnDefinition() = default;

  const String& GetName() const { return name_; }
  const String& GetOrgName() const { return org_name_; }
  const String& GetTableName() const { return table_name_; }
  int GetDataType() const { return data_type_; }
  int Precision() const { return precision_; }
  int Scale() const { return scale_; }
  bool HasNotNull() const { return not_null_; }
  bool HasUnique() const { return unique_; }

  void Save(Stream* stream) const;
  static ColumnDefinition Load(Stream* stream);

  // Org name and table name take no part.
  friend bool operator==(const ColumnDefinition& a, const ColumnDefinition& b);
  friend bool operator!=(const ColumnDefinition& a, const ColumnDefinition& b) { return !(a == b); }

 private:
  String name_;
  String org_name_;
  std::int32_t data_type_;
  std::int32_t precision_ = 0;
  std::int32_t scale_ = -1;
  bool not_null_ = false;
  bool unique_ = false;
  String extra1_;
  String extra2_;
  String table_name_;
  Names compound_keys_;
};

// Builds a column definition field by field; starts from empty texts, data
// type 0, precision 0, scale -1, both flags false and no names.
class ColumnDefinitionBuilder {
 public:
  using String = ColumnDefinition::String;
  using Names = ColumnDefinition::Names;

  ColumnDefinitionBuilder();

  ColumnDefinitionBuilder& DataType(int data_type);
  ColumnDefinitionBuilder& Precision(int precision);
  ColumnDefinitionBuilder& Scale(int scale);
  ColumnDefinitionBuilder& NotNull(bool not_null);
  ColumnDefinitionBuilder& Unique(bool unique);
  ColumnDefinitionBuilder& CompoundKeys(const Names& names);

  ColumnDefinition Build() const;

 private:
  String name_;
  String org_name_;
  std::int32_t data_type_ = 0;
  std::int32_t precision_ = 0;
  std::int32_t scale_ = -1;
  bool not_null_ = false;
  bool unique_ = false;
  String extra1_;
  String extra2_;
  String table_name_;
  Names compound_keys_;
};

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

template <>
engine::ColumnDefinition Load<engine::ColumnDefinition>(Stream* stream);

}  // namespace qor::zo::serialization
