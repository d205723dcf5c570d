/*
 * Implements the checks and small conversions that node classes share around evaluation,
 * persistence and explain. Bad ids, missing definitions and mismatched column counts end in
 * exceptions here, before a result is registered or a definition written.
 */
#include "engine/plan/node_support.h"

#include <cstring>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::uint64_t HashDefinitionName(const Definition& definition) {
  const auto& name = definition.GetName();
  // strnlen stops at the array's end, so a name that fills it without a NUL is hashed whole.
  return Fnv1a(name.data(), strnlen(name.data(), name.size()));
}

std::uint32_t RegisterResult(Database* db, std::int32_t target, const Definition& definition,
                             std::shared_ptr<Relation> relation) {
  // A null relation skips the check and is handed on as it is.
  if (relation && relation->GetNumColumns() != definition.GetNumColumns()) {
    throw Exception(error::kBadState, "definition does not match the result.");
  }
  if (target == -1) return db->AddTempRelation(definition, std::move(relation));
  // Only -1 asks for a new id. Any other negative target keeps its bits as an unsigned id: -2
  // becomes 0xFFFFFFFE.
  return db->SetTempRelation(static_cast<std::uint32_t>(target), definition, std::move(relation));
}

std::shared_ptr<const Relation> OperandRelation(Database* db, const BaseNode::Operands& operands) {
  if (db == nullptr) throw Exception(error::kBadState, "db is null.");
  // An empty operand list takes the no-relation id and so shares the lookup and its error below.
  const std::uint32_t id = operands.empty() ? kNoRelationId : operands[0];
  std::shared_ptr<const Relation> input = db->GetConstRelation(id);
  if (!input) throw Exception(error::kBadState, ("invalid relation id." + std::to_string(id)).c_str());
  return input;
}

void CheckColumnIds(const qor::vector<std::uint16_t>& columns, const Definition& definition) {
  for (const std::uint16_t c : columns) {
    // With three columns, ids 0 to 2 pass and 3 is refused; repeated ids and an empty list pass.
    if (c >= definition.GetNumColumns()) serialization::detail::ThrowBadStream("invalid column id.");
  }
}

void SaveOwnedDefinition(const std::unique_ptr<Definition>& definition, Stream* stream) {
  if (!definition) serialization::detail::ThrowNullPointer();
  definition->Save(stream);
}

picojson::value InputColumnNames(const BaseNode& node, const qor::vector<std::uint16_t>& columns) {
  picojson::array names;
  names.reserve(columns.size());
  for (const std::uint16_t c : columns) {
    const auto name = node.ColumnName(c, 0);
    names.emplace_back(std::string(name.data(), name.size()));
  }
  return picojson::value(std::move(names));
}

}  // namespace qor::zo::engine
