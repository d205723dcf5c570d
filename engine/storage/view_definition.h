#pragma once
// The definition of a view: its text and the plan whose result is the view.
// Every column question is answered by the definition of the plan's root.
//
// The plan tree belongs to the plan layer, above storage: storage sees
// PlanTree only as a declared name, and the view copies, destroys, saves and
// loads its tree and asks its root's definition only through PlanTreeAccess,
// which the plan layer implements and installs (InstallPlanTreeAccess in
// engine/plan/plan_tree.h). While nothing is installed, making or loading a
// view raises 0x9020FFFF "the plan tree access is not installed.". How the
// installation survives a static link: engine/base/installed.h.
#include <memory>

#include "engine/storage/base_definition.h"

namespace qor::zo::engine {

class Definition;

class PlanTreeAccess {
 public:
  // A tree of its own that holds what tree held; tree is left empty.
  virtual PlanTree* Take(PlanTree&& tree) const = 0;
  virtual PlanTree* Copy(const PlanTree& tree) const = 0;
  // Destroys a tree made by this access.
  virtual void Destroy(PlanTree* tree) const noexcept = 0;
  // The plan stream.
  virtual void Save(const PlanTree& tree, Stream* stream) const = 0;
  virtual PlanTree* Load(Stream* stream) const = 0;
  // The root node's definition.
  virtual const Definition& GetDefinition(const PlanTree& tree) const = 0;

 protected:
  ~PlanTreeAccess() = default;
};

// Installs the plan layer's implementation (null: none).
void SetPlanTreeAccess(const PlanTreeAccess* access) noexcept;

class ViewDefinition : public BaseDefinition {
 public:
  // Copies the text and takes the tree over; the given tree is left empty.
  ViewDefinition(const String& text, PlanTree&& plan_tree);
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
  // A tree is destroyed by the access that made it.
  struct TreeDelete {
    const PlanTreeAccess* access;
    void operator()(PlanTree* tree) const noexcept;
  };
  using Tree = std::unique_ptr<PlanTree, TreeDelete>;
  static Tree Take(PlanTree&& tree);
  const PlanTreeAccess& Access() const noexcept { return *plan_tree_.get_deleter().access; }
  ViewDefinition(const String& text, Tree plan_tree);

  String text_;
  Tree plan_tree_;
};

}  // namespace qor::zo::engine
