#include "engine/expr/subquery_rows.h"
#include "engine/base/error_codes.h"

#include <string>

#include "support/exception/exception.h"

namespace qor::zo::engine::expr {

void ThrowKindNotYetBuilt(std::int32_t kind) {
  static constexpr const char* kKinds[] = {"stored", "nested", "expression", "joined"};
  const std::string name = kind >= 0 && kind < 4 ? kKinds[kind] : "unknown";
  throw Exception(error::kBadState, (name + " relation: not yet built.").c_str());
}

void ThrowInvalidRelationId(std::int32_t index) {
  const std::string text = "invalid relation id." + (index < 0 ? std::string() : std::to_string(index));
  throw Exception(error::kBadState, text.c_str());
}

}  // namespace qor::zo::engine::expr
