#include "engine/plan/projection.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/plan/context.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::shared_ptr<const Relation> Projection(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                           const qor::vector<std::uint16_t>& ids) {
  try {
    ctx.ThrowIfCanceled();
    if (!input) return nullptr;
    for (const std::uint16_t id : ids) {
      if (id >= input->GetNumColumns()) throw Exception(error::kColumnNotFound, "column not found");
    }
    const auto* table = dynamic_cast<const NormalRelation*>(input.get());
    if (table == nullptr || input->GetKind() != Relation::kNormal) {
      const std::string text = "projection of relation kind " + std::to_string(input->GetKind()) + " is not supported.";
      throw Exception(error::kBadState, text.c_str());
    }
    return std::make_shared<NormalRelation>(*table, ids);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Projection");
  }
}

}  // namespace qor::zo::engine
