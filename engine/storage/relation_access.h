#pragma once
// Reads of any relation whose class the caller does not know. Each function
// reads the relation's kind once (GetKind) and calls the member of that
// kind's class directly: NormalRelation (0), NestedRelation and every view
// (1), the expression relation through ExprRelationAccess (2) and the
// JoinedRelation of a star join (3).
//
// Nothing is range-checked here (column, row, node id, value type): the
// classes check what they check. Strings and decimals come back as
// references into the column's dictionary, valid while it lives. Every
// function appends its qualified name to a passing error.
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/base/containers.h"
#include "engine/storage/column.h"
#include "engine/storage/definition.h"
#include "engine/storage/object.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {

// The null marker of GetNodeIDCheckNull.
inline constexpr std::uint64_t kNullNodeID = 0xFFFFFFFFFFFFFFFEull;

std::int32_t GetCompressMode(const Relation& relation, std::uint16_t column);
// Calls f once with a value of the node-id type of compress mode mode
// (uint8, uint16, uint32, uint64; 3 and above the last) and returns what f
// returns.
template <class F>
decltype(auto) WithCompressMode(std::int32_t mode, F&& f) {
  switch (mode) {
    case 0:
      return f(std::uint8_t{0});
    case 1:
      return f(std::uint16_t{0});
    case 2:
      return f(std::uint32_t{0});
    default:
      return f(std::uint64_t{0});
  }
}
// The same for the column's compress mode; an error inside f gets no name
// of this function.
template <class F>
decltype(auto) GetCompressMode(const Relation& relation, std::uint16_t column, F&& f) {
  return WithCompressMode(GetCompressMode(relation, column), std::forward<F>(f));
}

bool IsNull(const Relation& relation, std::uint16_t column, std::uint64_t row);
// No null test: a null cell gives what the class keeps for it.
std::uint64_t GetNodeID(const Relation& relation, std::uint16_t column, std::uint64_t row);
// kNullNodeID for a null cell, else GetNodeID.
std::uint64_t GetNodeIDCheckNull(const Relation& relation, std::uint16_t column, std::uint64_t row);
std::shared_ptr<Dictionary> GetDictionary(const Relation& relation, std::uint16_t column);
// True when reading the column's node ids cannot fail: a stored table's
// column, or a computed column whose every result is made, through any
// views over it. A computed column with a key still pending (its
// expression failed there; a read of the key raises the error) is not.
bool ReadsCannotFail(const Relation& relation, std::uint16_t column);

// T must be the column's value type; no null test.
template <class T>
ColumnValue<T> GetValue(const Relation& relation, std::uint16_t column, std::uint64_t row);
// node_id must be a key of the column's dictionary.
template <class T>
ColumnValue<T> GetValueByNodeID(const Relation& relation, std::uint16_t column, std::uint64_t node_id);

// Fills *out (nothing when out is null) with the cell: null for a null cell,
// else the value read at the column's data type (8 and 9 read as strings).
void GetValue(const qor::allocator<void>& allocator, const Relation& relation, std::uint16_t column, std::uint64_t row,
              Object* out);
// The cell as an Object on the allocator's heap.
Object GetValue(const qor::allocator<void>& allocator, const Relation& relation, std::uint16_t column,
                std::uint64_t row);
// The value of a node id into *out (nothing when out is null); no null test.
void GetValueByNodeID(const qor::allocator<void>& allocator, const Relation& relation, std::uint16_t column,
                      std::uint64_t node_id, Object* out);

// A nameless table definition with the relation's column shapes (type,
// not-null, unique, precision, scale) and dist style 0.
Definition ActualDefinitionOf(const Relation& relation);

#define TV_RELATION_ACCESS_DECLARATIONS(T)                                                   \
  extern template ColumnValue<T> GetValue<T>(const Relation&, std::uint16_t, std::uint64_t); \
  extern template ColumnValue<T> GetValueByNodeID<T>(const Relation&, std::uint16_t, std::uint64_t);
TV_VALUE_TYPES(TV_RELATION_ACCESS_DECLARATIONS)
#undef TV_RELATION_ACCESS_DECLARATIONS

}  // namespace qor::zo::engine
