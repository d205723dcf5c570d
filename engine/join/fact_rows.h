#pragma once
// Small rules shared by the fact passes of the star join.
#include <cstdint>
#include <string>

#include "engine/storage/relation.h"

namespace qor::zo::engine::join {

// The result rows a fact row yields through a dimension whose key has k
// rows: k, at least one when the join keeps fact rows without partner.
inline std::uint64_t RowYield(bool keep, std::uint64_t k) noexcept { return keep && k == 0 ? 1 : k; }

// prefix, the class of the relation kind (column: of its columns), suffix:
// the trail name of a per-kind instance.
inline std::string FactKindName(std::int32_t kind, const char* prefix, const char* suffix, bool column) {
  static const char* const kRelations[4] = {"qor::zo::engine::NormalRelation", "qor::zo::engine::NestedRelation",
                                            "qor::zo::engine::ExprRelation", "qor::zo::engine::JoinedRelation"};
  static const char* const kColumns[4] = {"qor::zo::engine::Column", "qor::zo::engine::NestedColumn",
                                          "qor::zo::engine::ExprColumn", "qor::zo::engine::JoinedColumn"};
  const std::int32_t k = kind >= 0 && kind < 4 ? kind : 0;
  return std::string(prefix) + (column ? kColumns[k] : kRelations[k]) + suffix;
}

}  // namespace qor::zo::engine::join
