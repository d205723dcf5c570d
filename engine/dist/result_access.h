#pragma once
// Reading a result left on the data nodes, through the host's connections.
// A relation of distribution style all (Definition::kDistAll: every node
// holds all rows) is read from one node, picked by the process-wide node
// selector (a round-robin counter); any other relation, or one the local
// catalogue does not know, from every node in order. A window (offset, count) runs over the
// concatenation of the nodes' parts, node 0 first.
//
// A data node's answer is checked: rows returned above the count asked, or
// rows passed over above the offset left, raise 0x9020FFFF "invalid answer
// of a data node." instead of wrapping the window.
#include <cstdint>
#include <functional>

#include "engine/dist/data_node_connection.h"
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"

namespace qor::zo::engine {

class Database;

using NodeSelector = std::function<std::uint64_t(std::uint64_t)>;
// The process-wide selector: each call returns the counter modulo n and
// advances it by one.
const NodeSelector& GetNodeSelector();

std::uint64_t GetNumRows(Database* db, std::uint32_t relation_id, const Connections& connections);
FetchResult Fetch(const Context& ctx, Database* db, std::uint32_t relation_id, const Connections& connections,
                  const ResultSetHandles& rs_handles, std::uint64_t offset, std::uint64_t count);
qor::basic_string<char> FetchString(const Context& ctx, Database* db, std::uint32_t relation_id,
                                    const Connections& connections, const ResultSetHandles& rs_handles,
                                    std::uint64_t offset, std::uint64_t count, std::uint64_t fetch_option,
                                    std::uint64_t* fetched_rows);
std::uint64_t GetMemoryUsage(const Connections& connections, std::uint64_t first, std::uint64_t second);

}  // namespace qor::zo::engine
