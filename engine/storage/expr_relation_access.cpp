/*
 * Defines the virtual destructor of ExprColumnAccess out of line, in one place.
 */
#include "engine/storage/expr_relation_access.h"

namespace qor::zo::engine {

ExprColumnAccess::~ExprColumnAccess() = default;

}  // namespace qor::zo::engine
