#pragma once
// The schema handle of one table or view: its name and org name, its
// distribution style (0 even, 1 all) and an owned BaseDefinition, a table
// definition with its own columns or a view definition whose plan supplies
// them. Definition is a value type: deep copy, move, swap, equality.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/storage/base_definition.h"

namespace qor::zo::engine {

class Definition {
 public:
  using String = BaseDefinition::String;
  using const_iterator = BaseDefinition::const_iterator;

  Definition();
  // Raises 0x9020FFFF "definition_ is null." for an empty pointer.
  Definition(const String& name, const String& org_name, std::unique_ptr<BaseDefinition> definition);
  Definition(const String& name, const String& org_name, ColumnDefinitions columns, CompoundKeys keys, int dist_style);
  Definition(const String& name, const String& org_name, ColumnDefinitions columns, int dist_style);
  Definition(const String& name, const String& org_name, ColumnDefinitions columns, CompoundKeys keys);
  Definition(const String& name, const String& org_name, ColumnDefinitions columns);
  // A table definition of the source's columns at the given positions (in
  // that order, repeats allowed) and all of its compound keys; the lists
  // lie on the allocator's heap.
  Definition(const Definition& source, const qor::vector<std::uint16_t>& positions,
             const qor::allocator<char>& allocator);
  Definition(const Definition& other);
  Definition(Definition&& other) noexcept;
  Definition& operator=(const Definition& other);
  Definition& operator=(Definition&& other) noexcept;
  ~Definition();

  void swap(Definition& other) noexcept;

  const String& GetName() const { return name_; }
  const String& GetOrgName() const { return org_name_; }
  Definition& SetName(String name);
  Definition& SetOrgName(String org_name);
  // The distribution styles: the rows spread over the data nodes, or
  // every data node holding them all. Any other byte reads as even.
  static constexpr std::int8_t kDistEven = 0;
  static constexpr std::int8_t kDistAll = 1;
  std::int8_t GetDistStyle() const { return dist_style_; }
  void SetDistStyle(std::int8_t dist_style) { dist_style_ = dist_style; }
  std::int8_t GetTableType() const;

  std::uint16_t GetNumColumns() const;
  std::uint16_t GetColumnID(const String& name, const String& org_name) const;
  std::uint16_t GetColumnID(const String& name) const;
  std::uint16_t GetColumnIDOrg(const String& org_name) const;
  const ColumnDefinition& GetColumnDefinition(std::uint16_t id) const;
  const ColumnDefinition& operator[](std::uint16_t id) const;
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator find(const String& name, const String& org_name) const;
  const_iterator find(const String& name) const;
  const_iterator findOrg(const String& org_name) const;
  // The view's own plan; a table definition raises 0x80003704.
  const PlanTree& GetPlanTree() const;
  const CompoundKeys& GetCompoundKeys() const;

  // Name, org name, style byte, kind byte, the kind's record.
  void Save(Stream* stream) const;
  static Definition Load(Stream* stream);

 private:
  String name_;
  String org_name_;
  std::int8_t dist_style_ = 0;
  std::unique_ptr<BaseDefinition> definition_;
};

inline void swap(Definition& a, Definition& b) noexcept { a.swap(b); }

// Names, org names, then columns and compound keys pairwise; the style and
// the kind take no part.
bool operator==(const Definition& a, const Definition& b);
inline bool operator!=(const Definition& a, const Definition& b) { return !(a == b); }

// The columns and then the compound keys of the inputs in order, as a table
// definition with empty names and style 0; the lists lie on the allocator's
// heap.
Definition ConcatDefinitions(const Definition& first, const Definition& second, const qor::allocator<char>& allocator);
Definition ConcatDefinitions(const qor::vector<Definition>& definitions, const qor::allocator<char>& allocator);
Definition ConcatDefinitions(const Definition& first, const qor::vector<Definition>& rest,
                             const qor::allocator<char>& allocator);

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

// Refuses an empty pointer (0x9005FFFF "saved ptr is null.").
void Save(const std::unique_ptr<engine::BaseDefinition>& value, Stream* stream);

}  // namespace qor::zo::serialization
