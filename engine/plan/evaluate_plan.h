#pragma once
// Evaluating a plan on the coordinating engine. The plan is rewritten
// (statistics from the data nodes, the optimizer, every node's
// PrepareOwnNode), explained to the analysis log, then walked in post-order:
// each vertex is evaluated here (equal subtrees once per call through the
// plan cache) and, unless its result came from the cache, every data node
// begins a query, the vertex's secondary operands are copied to the data
// nodes that lack them, every data node evaluates the vertex (a watcher
// forwards a cancellation to them meanwhile) and the node's Merge finishes
// it here. The result is one result-set handle per data node: those of the
// last vertex that was evaluated anew.
//
// An empty plan gives result id -1, 0 rows and one 0 handle per connection.
// When the database is registered under its name the close actions hold it
// by shared ownership; otherwise they refer to it without owning it, and
// the host keeps it alive while its pool lives.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "engine/plan/plan_tree.h"
#include "engine/storage/normal_relation.h"

namespace qor::zo::engine {

using RetainedIds = std::unordered_set<std::uint32_t, std::hash<std::uint32_t>, std::equal_to<std::uint32_t>,
                                       qor::allocator<std::uint32_t>>;
using LoadGens = std::map<std::uint32_t, qor::zo::LoadGen>;

ResultSetHandles EvaluatePlan(const Context& ctx, const Connections& connections, const PlanTree& plan,
                              const RetainedIds& retained_ids, Database* db, std::uint32_t* result_id,
                              std::uint64_t* num_rows, std::uint64_t* agg_input_rows, std::uint32_t* base_relation_id,
                              std::uint32_t* stop_relation_id, std::mutex* cancel_mutex,
                              std::condition_variable* cancel_cond, LoadGens* load_gens);
ResultSetHandles EvaluatePlan(const Context& ctx, const Connections& connections, const PlanTree& plan,
                              const RetainedIds& retained_ids, Database* db, std::uint32_t* result_id,
                              std::uint64_t* num_rows);

// Every data node runs MergeTempData(ctx, name, value, flag) through its
// connection, all nodes at once; the database takes no part. The first
// error is rethrown once every call has returned.
void MergeTempData(const Context& ctx, const std::string& name, std::uint32_t value, bool flag,
                   const Connections& connections, Database* db);

// The optimised copy of plan, each node prepared for the deployment.
PlanTree RewritePlanTree(const Context& ctx, const Connections& connections, const PlanTree& plan, Database* db);

// Appends, comma-separated, the names of the spread Relation nodes from it
// up to and including stop.
void PickRelationNames(PlanNode::iterator it, const PlanNode* stop, qor::basic_string<char>& names);

}  // namespace qor::zo::engine
