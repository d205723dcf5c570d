#include "engine/expr/join_expr_access.h"

#include "engine/base/installed.h"

namespace qor::zo::engine {

namespace {
constinit Installed<JoinExprAccess> g_access("join expression bodies: not yet built.");
}  // namespace

void InstallJoinExprAccess(const JoinExprAccess* access) noexcept { g_access.Install(access); }

const JoinExprAccess& GetJoinExprAccess() { return g_access.Get(); }

}  // namespace qor::zo::engine
