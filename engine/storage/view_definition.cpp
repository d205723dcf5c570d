/*
 * Holds a view as its text and an owned plan tree, and answers column questions from the
 * definition at the tree's root. Trees are copied, saved, loaded and destroyed through an access
 * object that SetPlanTreeAccess installs, which must happen before the first view is built or
 * loaded. Each tree is owned together with the access it came from, and both building and loading
 * end in one constructor that refuses a null tree.
 */
#include "engine/storage/view_definition.h"

#include "engine/base/error_codes.h"
#include "engine/base/installed.h"
#include "engine/storage/definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Initialised at compile time, so an access installed while other static objects are being built
// is not wiped out by a later initialisation here.
constinit Installed<PlanTreeAccess> plan_tree_access("the plan tree access is not installed.");

const PlanTreeAccess& Trees() { return plan_tree_access.Get(); }

}  // namespace

void SetPlanTreeAccess(const PlanTreeAccess* access) noexcept { plan_tree_access.Install(access); }

// The access kept with the tree is used, not the one installed now. A unique_ptr skips its deleter
// for a null tree, so an empty Tree needs no access.
void ViewDefinition::TreeDelete::operator()(PlanTree* tree) const noexcept { access->Destroy(tree); }

ViewDefinition::Tree ViewDefinition::Take(PlanTree&& tree) {
  const PlanTreeAccess& access = Trees();
  // The deleter stores the address of access, so the installed object must outlive the trees.
  return Tree(access.Take(std::move(tree)), TreeDelete{&access});
}

ViewDefinition::ViewDefinition(const String& text, PlanTree&& plan_tree)
    : ViewDefinition(text, Take(std::move(plan_tree))) {}

ViewDefinition::ViewDefinition(const String& text, Tree plan_tree) : text_(text), plan_tree_(std::move(plan_tree)) {
  try {
    // The forwarders dereference plan_tree_ without a test and rely on this check.
    if (!plan_tree_) throw Exception(error::kBadState, "plan_tree_ is null.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ViewDefinition::ViewDefinition");
  }
}

ViewDefinition::~ViewDefinition() = default;

// Each forwarder asks the root's definition and adds its name to a failure.
#define TV_FORWARD(trail, call)                                  \
  try {                                                          \
    return Access().GetDefinition(*plan_tree_).call;             \
  } catch (...) {                                                \
    RethrowWithTrail("qor::zo::engine::ViewDefinition::" trail); \
  }

std::uint16_t ViewDefinition::GetNumColumns() const {TV_FORWARD("GetNumColumns", GetNumColumns())} std::uint16_t
    ViewDefinition::GetColumnID(const String& name, const String& org_name) const {
        TV_FORWARD("GetColumnID",
                   GetColumnID(name, org_name))} std::uint16_t ViewDefinition::GetColumnID(const String& name) const {
        TV_FORWARD("GetColumnID",
                   GetColumnID(name))} std::uint16_t ViewDefinition::GetColumnIDOrg(const String& org_name) const {
  TV_FORWARD("GetColumnIDOrg", GetColumnIDOrg(org_name))
}
const ColumnDefinition& ViewDefinition::GetColumnDefinition(std::uint16_t id) const {
    TV_FORWARD("GetColumnDefinition",
               GetColumnDefinition(id))} ViewDefinition::const_iterator ViewDefinition::begin() const {
    // begin and end each fetch the definition anew, so a loop relies on both calls reaching the
    // same one.
    TV_FORWARD("begin", begin())} ViewDefinition::const_iterator ViewDefinition::end() const {
    TV_FORWARD("end", end())} ViewDefinition::const_iterator ViewDefinition::find(const String& name,
                                                                                  const String& org_name) const {
    TV_FORWARD("find",
               find(name, org_name))} ViewDefinition::const_iterator ViewDefinition::find(const String& name) const {
    TV_FORWARD("find",
               find(name))} ViewDefinition::const_iterator ViewDefinition::findOrg(const String& org_name) const {
  TV_FORWARD("findOrg", findOrg(org_name))
}
const CompoundKeys& ViewDefinition::GetCompoundKeys() const {TV_FORWARD("GetCompoundKeys", GetCompoundKeys())}
#undef TV_FORWARD

std::unique_ptr<BaseDefinition> ViewDefinition::Clone() const {
  try {
    // The copy gets this tree's deleter and so is destroyed through the same access.
    Tree copy(Access().Copy(*plan_tree_), plan_tree_.get_deleter());
    return std::unique_ptr<ViewDefinition>(new ViewDefinition(String(text_), std::move(copy)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ViewDefinition::Clone");
  }
}

void ViewDefinition::Save(Stream* stream) const {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    ser::Save(text_, stream);
    // The inner try gives tree failures one more trail name than text failures; the text goes
    // first, and Load reads in that order.
    try {
      if (!plan_tree_) ser::detail::ThrowNullPointer();
      Access().Save(*plan_tree_, stream);
    } catch (...) {
      RethrowWithTrail(ser::detail::kSaveName);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ViewDefinition::Save");
  }
}

std::unique_ptr<ViewDefinition> ViewDefinition::Load(Stream* stream) {
  namespace ser = serialization;
  try {
    ser::detail::CheckStream(stream);
    String text = ser::Load<String>(stream);
    Tree tree;
    try {
      const PlanTreeAccess& access = Trees();
      tree = Tree(access.Load(stream), TreeDelete{&access});
    } catch (...) {
      RethrowWithTrail(ser::detail::kLoadName);
    }
    // A null tree from the access gets this far and is refused by the constructor.
    return std::unique_ptr<ViewDefinition>(new ViewDefinition(text, std::move(tree)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ViewDefinition::Load");
  }
}

}  // namespace qor::zo::engine
