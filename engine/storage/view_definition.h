#pragma once
// The definition of a view: its text and the plan whose result is the view.
// Every column question is answered by the definition of the plan's root.
//
// Storage's one reach into the plan layer: view_definition.cpp includes
// plan_tree.h from there, for the tree a view holds, saves and loads (the
// tree reaches its nodes through their registered codecs). Every other
// storage file sees PlanTree only as a declared name.
#include "engine/storage/base_definition.h"

namespace qor::zo::engine {

class ViewDefinition : public BaseDefinition {
 public:
  // Copies the text and takes the tree over; the given tree is left empty.
  ViewDefinition(const String& text, PlanTree plan_tree);
  ~ViewDefinition() override;

  const String& GetText() const { return text_; }

  std::int8_t GetTableType() const override { return kViewKind; }
  std::uint16_t GetNumColumns() const override;
  std::uint16_t GetColumnID(const String& name, const String& org_name) const override;
  std::uint16_t GetColumnID(const String& name) const override;
  std::uint16_t GetColumnIDOrg(const String& org_name) const override;
  const ColumnDefinition& GetColumnDefinition(std::uint16_t id) const override;
  const_iterator begin() const override;
  const_iterator end() const override;
  const_iterator find(const String& name, const String& org_name) const override;
  const_iterator find(const String& name) const override;
  const_iterator findOrg(const String& org_name) const override;
  // The view's own tree, not a copy.
  const PlanTree& GetPlanTree() const override { return *plan_tree_; }
  std::unique_ptr<BaseDefinition> Clone() const override;
  const CompoundKeys& GetCompoundKeys() const override;

  // The text (u64 length and bytes), then the plan stream.
  void Save(Stream* stream) const;
  static std::unique_ptr<ViewDefinition> Load(Stream* stream);

 private:
  String text_;
  std::unique_ptr<PlanTree> plan_tree_;
};

}  // namespace qor::zo::engine
