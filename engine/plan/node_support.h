#pragma once
// Helpers shared by the plan node classes: the 64-bit FNV-1a hash and the
// subtree mixing step, hashing a node's parameters in their stream form,
// running one step on every connection at once, registering a node's result
// relation, and saving an owned definition (refused when it is missing).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/memory_stream.h"
#include "engine/base/parallel.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class Relation;

inline constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;
inline constexpr std::uint64_t kMixStart = 127;

inline std::uint64_t Fnv1a(const void* data, std::size_t n, std::uint64_t h = kFnvOffset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * kFnvPrime;
  return h;
}
// Little-endian bytes of an integer.
template <class T>
std::uint64_t Fnv1aOf(T value) {
  unsigned char bytes[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
  return Fnv1a(bytes, sizeof(T));
}
inline std::uint64_t MixHash(std::uint64_t h, std::uint64_t node_hash) { return (h ^ node_hash) * 31; }

// The FNV-1a hash of everything a writer puts on a fresh memory stream.
template <class Writer>
std::uint64_t HashWritten(const Writer& write) {
  MemoryStream stream;
  write(&stream);
  const auto* buffer = stream.GetBuffer();
  return buffer ? Fnv1a(buffer->data(), buffer->size()) : kFnvOffset;
}

// body(i) for every connection index, in parallel with grain 1; returns once
// every call has returned and rethrows the first error.
template <class Body>
void ForEachConnection(const Connections& connections, const Body& body) {
  const std::size_t n = connections.size();
  if (n == 0) return;
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

// A definition's name as far as its first NUL.
std::uint64_t HashDefinitionName(const Definition& definition);

// The relation under operand 0 of a one-operand node: 0x9020FFFF "db is
// null." without a database, "invalid relation id." and the id in decimal
// when it holds none.
std::shared_ptr<const Relation> OperandRelation(Database* db, const BaseNode::Operands& operands);

// Registers relation as the result of a node: a new temporary relation for
// target -1, else under the target id. A definition of another column count
// than the relation's is refused (0x9020FFFF "definition does not match the
// result."), so no result is read through a definition that does not
// describe it, on any engine.
std::uint32_t RegisterResult(Database* db, std::int32_t target, const Definition& definition,
                             std::shared_ptr<Relation> relation);

// Refuses (0x9020FFFF "invalid column id.") a column id at or beyond the
// definition's column count: loading a node that names its input's columns
// by its own definition, and evaluating one built through the API, alike.
void CheckColumnIds(const qor::vector<std::uint16_t>& columns, const Definition& definition);

// "saved ptr is null." (0x9005FFFF) for a missing definition.
void SaveOwnedDefinition(const std::unique_ptr<Definition>& definition, Stream* stream);

// The qualified names of columns of operand 0 of node, for explain.
picojson::value InputColumnNames(const BaseNode& node, const qor::vector<std::uint16_t>& columns);

}  // namespace qor::zo::engine
