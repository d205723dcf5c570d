// Installs, as the program starts, what the upper layers implement for the
// interfaces that lower layers declare (engine/base/installed.h): the filter
// layer's composite filter for the expressions, the join layer's key
// expressions for their persistence and remapping, and the plan layer's
// trees for the views of storage. This object is linked whole into every program
// and test that links tvengine (engine/CMakeLists.txt), so the installation
// needs no call and survives the static link.
#include "engine/filter/composite_filter.h"
#include "engine/join/join_exprs.h"
#include "engine/plan/plan_tree.h"

namespace qor::zo::engine {

namespace {

struct LayerInstalls {
  LayerInstalls() noexcept {
    filter::InstallCompositeFilter();
    InstallPlanTreeAccess();
    InstallJoinExprs();
  }
};

const LayerInstalls installs;

}  // namespace

}  // namespace qor::zo::engine
