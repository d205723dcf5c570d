/*
 * Answers questions about a distributed relation by asking the data nodes and combining what they
 * return. The relation's distribution style decides whether one node or all of them are asked, and
 * a counter shared by the whole process spreads the single-node reads. Row fetches visit the
 * chosen nodes in connection order and carry one offset and count window from node to node, so the
 * parts join into one sequence. Memory usage skips that choice and sums over all connections.
 */
#include "engine/dist/result_access.h"

#include <atomic>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Atomic because concurrent requests draw from the same counter.
std::atomic<std::uint64_t> gNodeCounter{0};

// The connection indexes to read, as [first, last).
struct Chosen {
  std::size_t first = 0;
  std::size_t last = 0;
};

Chosen ChooseNodes(Database* db, std::uint32_t relation_id, const Connections& connections) {
  std::int8_t style = Definition::kDistEven;
  // A null database or an unknown relation keeps the even style, so all nodes are read.
  if (db != nullptr && db->GetRelation(relation_id) != nullptr) style = db->GetDefinition(relation_id).GetDistStyle();
  const std::size_t n = connections.size();
  // Under this style one node answers for the whole relation; adding up 3 nodes with 100 rows each
  // would report 300 instead of 100. A single connection needs no choice and falls through to {0,
  // 1}.
  if (n >= 2 && style == Definition::kDistAll) {
    const auto index = static_cast<std::size_t>(GetNodeSelector()(n));
    return {index, index + 1};
  }
  return {0, n};
}

// Runs before the fetch loops, which use one index for both lists.
void CheckHandles(const Connections& connections, const ResultSetHandles& rs_handles) {
  if (rs_handles.size() != connections.size()) {
    throw Exception(error::kBadState, "invalid rs_handle list.");
  }
}

// Moves the window past one node's answer.
void Advance(std::uint64_t returned, std::uint64_t skipped, std::uint64_t& offset, std::uint64_t& count) {
  // Both values are unsigned, so without this test an oversized answer would wrap the subtractions
  // below to huge numbers.
  if (returned > count || skipped > offset) {
    throw Exception(error::kBadState, "invalid answer of a data node.");
  }
  count -= returned;
  // Once a node has returned rows, the offset is used up and the next node starts at its first
  // row. With offset 5, count 10 and nodes of 3, 4 and 20 rows, the first skips 3, the second
  // skips 2 and returns 2, and the third returns 8.
  if (returned != 0) {
    offset = 0;
  } else {
    offset -= skipped;
  }
}

}  // namespace

const NodeSelector& GetNodeSelector() {
  static const NodeSelector selector = [](std::uint64_t n) {
    // Takes turns: with n = 3 the results run 0, 1, 2, 0. Relaxed order suffices, since only the
    // counter's own value matters. n must not be 0; ChooseNodes asks only from 2 up.
    return gNodeCounter.fetch_add(1, std::memory_order_relaxed) % n;
  };
  return selector;
}

std::uint64_t GetNumRows(Database* db, std::uint32_t relation_id, const Connections& connections) {
  try {
    const Chosen chosen = ChooseNodes(db, relation_id, connections);
    if (relation_id == 0xFFFFFFFFu || connections.empty()) return 0;
    std::uint64_t rows = 0;
    for (std::size_t i = chosen.first; i < chosen.last; ++i) rows += connections[i]->GetNumRows(relation_id);
    return rows;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetNumRows");
  }
}

FetchResult Fetch(const Context& ctx, Database* db, std::uint32_t relation_id, const Connections& connections,
                  const ResultSetHandles& rs_handles, std::uint64_t offset, std::uint64_t count) {
  try {
    CheckHandles(connections, rs_handles);
    const Chosen chosen = ChooseNodes(db, relation_id, connections);
    FetchResult result(ctx.GetAllocator());
    // Stops as soon as the window is full, so later nodes are not contacted.
    for (std::size_t i = chosen.first; i < chosen.last && count != 0; ++i) {
      std::uint64_t returned = 0;
      std::uint64_t skipped = 0;
      FetchResult part = connections[i]->Fetch(ctx, rs_handles[i], offset, count, &returned, &skipped);
      // Checks the answer before its rows are appended; a bad one throws and the partial result is
      // dropped.
      Advance(returned, skipped, offset, count);
      result.Append(std::move(part));
    }
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Fetch");
  }
}

qor::basic_string<char> FetchString(const Context& ctx, Database* db, std::uint32_t relation_id,
                                    const Connections& connections, const ResultSetHandles& rs_handles,
                                    std::uint64_t offset, std::uint64_t count, std::uint64_t fetch_option,
                                    std::uint64_t* fetched_rows) {
  try {
    CheckHandles(connections, rs_handles);
    const Chosen chosen = ChooseNodes(db, relation_id, connections);
    qor::basic_string<char> text{ctx.GetAllocator()};
    std::uint64_t total = 0;
    for (std::size_t i = chosen.first; i < chosen.last && count != 0; ++i) {
      std::uint64_t returned = 0;
      std::uint64_t skipped = 0;
      const qor::basic_string<char> part =
          connections[i]->FetchString(ctx, rs_handles[i], offset, count, fetch_option, &returned, &skipped);
      Advance(returned, skipped, offset, count);
      // Parts are joined with no separator, in connection order.
      text += part;
      total += returned;
    }
    // Written only after all parts succeeded; a null pointer means the caller does not want the
    // count.
    if (fetched_rows != nullptr) *fetched_rows = total;
    return text;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchString");
  }
}

std::uint64_t GetMemoryUsage(const Connections& connections, std::uint64_t first, std::uint64_t second) {
  try {
    std::uint64_t total = 0;
    for (const auto& connection : connections) total += connection->GetMemoryUsage(first, second);
    return total;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetMemoryUsage");
  }
}

}  // namespace qor::zo::engine
