#pragma once
// One step evaluated on every data node at once, where a failure on one node
// stops the others.
#include <cstddef>
#include <functional>

#include "engine/dist/data_node_connection.h"

namespace qor::zo::engine {

class Context;

// Runs evaluate(i) for every connection index in parallel; evaluate(i)
// evaluates a plan on node i under handles[i]. On more than one node, the
// first node to fail stops the others: their queries are cancelled over
// duplicated connections, as a remote coordinator would, unless the host
// has cancelled the request (its watcher does that). Only the first failure
// leaves, with the trail it has there; the others' errors, the
// cancellations they end with among them, are dropped and the trail of the
// thread that raised them is put back as it was before the call.
void EvaluateOnEveryNode(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                         const std::function<void(std::size_t)>& evaluate);

// As EvaluateOnEveryNode, for a step whose nodes work apart (no node waits
// for another) and round totals: the query's error does not depend on which
// node fails first. A node's interval range error (0x80006005) stops no
// other node, and an arithmetic overflow (0x80100002) on another comes
// before it, as one node's totals rank them; any other error, a cancel
// among them, leaves the first failure's error (a range error met before
// it) and stops the others. The rank is read from the error's code alone,
// as it comes back from a remote node.
void EvaluateTotalsOnEveryNode(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                               const std::function<void(std::size_t)>& evaluate);

}  // namespace qor::zo::engine
