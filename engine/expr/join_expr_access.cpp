/*
 * Keeps one process-wide pointer to the join expression implementation: one function sets it, and
 * the other reads it for callers.
 */
#include "engine/expr/join_expr_access.h"

#include "engine/base/installed.h"

namespace qor::zo::engine {

namespace {
constinit Installed<JoinExprAccess> g_access("the join expressions are not installed.");
}  // namespace

void InstallJoinExprAccess(const JoinExprAccess* access) noexcept { g_access.Install(access); }

const JoinExprAccess& GetJoinExprAccess() { return g_access.Get(); }

}  // namespace qor::zo::engine
