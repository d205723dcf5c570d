/*
 * Checks the requested ids against the input, then wraps the input and the id list in a
 * ProjectedRelation instead of building rows.
 */
#include "engine/plan/projection.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/plan/context.h"
#include "engine/storage/projected_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::shared_ptr<const Relation> Projection(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                           const qor::vector<std::uint16_t>& ids) {
  try {
    ctx.ThrowIfCanceled();
    if (!input) return nullptr;
    // Runs after the null test because it reads the input's column count; with three columns, id 2
    // passes and id 3 raises.
    for (const std::uint16_t id : ids) {
      if (id >= input->GetNumColumns()) throw Exception(error::kColumnNotFound, "column not found");
    }
    return std::make_shared<ProjectedRelation>(input, ids);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Projection");
  }
}

}  // namespace qor::zo::engine
