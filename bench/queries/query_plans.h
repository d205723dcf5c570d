#pragma once
// The six benchmark queries over the generated table f as plan trees:
//   1. SELECT count(*) FROM f WHERE d = 5 AND v < 5000
//   2. SELECT k, sum(v), count(*) FROM f GROUP BY k
//   3. SELECT s, max(v) FROM f GROUP BY s
//   4. SELECT * FROM f ORDER BY v DESC LIMIT 10
//   5. SELECT count(DISTINCT s) FROM f
//   6. SELECT count(*) FROM f WHERE s LIKE 's12%'
// MakeQueryPlan returns an empty tree for a query whose plan nodes this
// build does not have.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"

namespace tv::queries {

inline constexpr int kQueryCount = 6;

// query: 1 to 6; table: the id of f.
std::unique_ptr<qor::zo::engine::PlanNode> MakeQueryPlan(int query, std::uint32_t table);

}  // namespace tv::queries
