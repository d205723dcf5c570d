/*
 * Runs a query plan over the coordinating engine and its data nodes, one vertex at a time. Results
 * pass between vertices as relation ids on a stack, and a cache shared by the whole walk answers
 * repeated subtrees. For a new result the order is fixed: begin the queries, let Prepare copy
 * operands, evaluate on the data nodes, then merge. Prepare makes its copies by calling
 * EvaluatePlan on a small plan of its own, so the two are mutually recursive.
 */
#include "engine/plan/evaluate_plan.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/parallel.h"
#include "engine/base/resource_pool.h"
#include "engine/base/trail.h"
#include "engine/dist/cancellation_watcher.h"
#include "engine/dist/result_access.h"
#include "engine/exec/close_action.h"
#include "engine/exec/context.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/node_evaluations.h"
#include "engine/plan/node_support.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

void LogEntry(const SessionInfo& info, picojson::object inner) {
  picojson::object outer;
  outer["SQL"] = picojson::value(std::move(inner));
  const std::string text = picojson::value(std::move(outer)).serialize();
  FunctionUtil::LogAnalysis(info, qor::basic_string<char>(text.data(), text.size()));
}

std::string Phase(int step, const char* suffix) { return "eval_" + std::to_string(step) + suffix; }

std::shared_ptr<Database> SharedDatabase(Database* db) {
  try {
    // The lookup goes by name, and a different database may hold that name, so the pointers are
    // compared before the shared owner is used. A lookup that throws counts as not found.
    if (auto found = Database::FindDatabase(db->GetName()); found.get() == db) return found;
  } catch (...) {
  }
  // The aliasing constructor with an empty owner gives a pointer to db without a reference count:
  // its copies neither keep db alive nor delete it.
  return std::shared_ptr<Database>(std::shared_ptr<void>(), db);
}

// Registers the close action of a new result; when that fails the result
// is removed at once and the error goes on.
void RegisterCloseActionOrDrop(ResourcePool& pool, Database* db, std::uint32_t id, const SessionInfo& info,
                               const Context& ctx) {
  try {
    RegisterCloseAction(pool, SharedDatabase(db), id, info, ctx.GetSharedClients());
  } catch (...) {
    // The clean-up has its own handler so that a second failure cannot replace the first: once
    // that handler is left, throw sends on the registration error. Only a temporary relation that
    // still exists is removed.
    try {
      if (IsTempRelationID(id) && db->GetConstRelation(id)) db->RemoveRelation(id);
    } catch (...) {
    }
    throw;
  }
}

std::uint32_t RelationIdOf(const PlanNode& vertex) {
  // The cast is unchecked, so the caller must have seen NodeType::kRelation on the vertex first.
  return static_cast<const RelationNode*>(vertex.GetNode())->GetRelationId();
}

}  // namespace

// Replaces each secondary operand that is not yet held in full by every data node. A two-vertex
// plan, a Broadcasting node over a Relation node, goes through EvaluatePlan, which writes the
// copy's id over the operand. With fewer than two connections nothing needs copying.
void BaseNode::Prepare(const Context& ctx, const Connections& connections, Operands* operands, Database* db,
                       BaseDynamicBitmap* copied) const {
  try {
    if (connections.size() < 2) return;
    const std::size_t n = operands->size();
    if (copied != nullptr && copied->size() < n) copied->resize(n, false);
    // Operand 0, the main input, stays where it is.
    for (std::size_t i = 1; i < n; ++i) {
      std::uint32_t& id = (*operands)[i];
      const Definition definition = db->GetDefinition(id);
      if (StyleOf(definition) == DistStyle::kAll) continue;
      PlanNode::Children input;
      input.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(id, Definition(definition)),
                                                 PlanNode::Children()));
      const PlanTree copy(std::make_unique<PlanNode>(
          std::make_unique<BroadcastingNode>(Definition(definition), Partitioner(CopyAllPartitioner()), kNoRelationId),
          std::move(input)));
      RetainedIds retained(8);
      retained.max_load_factor(1.0f);
      // The source relation was not made by the nested run. Listing it as retained keeps that run
      // from registering a close action for it; the copy is not listed and can get one.
      retained.insert(id);
      EvaluatePlan(ctx, connections, copy, retained, db, &id, nullptr);
      if (copied != nullptr) copied->set(i);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::Prepare");
  }
}

PlanTree RewritePlanTree(const Context& ctx, const Connections& connections, const PlanTree& plan, Database* db) {
  try {
    RelationStatisticsMap statistics;
    for (const PlanNode& vertex : plan) {
      if (vertex.GetNodeType() != NodeType::kRelation) continue;
      const std::uint32_t id = RelationIdOf(vertex);
      if (IsTempRelationID(id)) continue;
      CostRecord running;
      std::size_t n = connections.size();
      // Rows are added up over the data nodes, so a relation held in full by each of them is asked
      // for once. Three nodes with 100, 120 and 80 rows count as 300; a full copy of 100 rows on
      // each counts as 100.
      if (n >= 2 && StyleOf(db->GetDefinition(id)) == DistStyle::kAll) n = 1;
      for (std::size_t i = 0; i < n; ++i) {
        CostRecord node;
        connections[i]->GetStatistics(id, node);
        running.rows += node.rows;
        // Column figures are combined by maximum, not by sum: 7, 9 and 5 give 9. The running list
        // grows to the longest list that a node reports.
        if (running.columns.size() < node.columns.size()) running.columns.resize(node.columns.size(), 0);
        for (std::size_t c = 0; c < node.columns.size(); ++c)
          running.columns[c] = std::max(running.columns[c], node.columns[c]);
      }
      // running starts afresh for each vertex and is assigned here, so a relation that appears
      // twice in the plan is not counted double.
      statistics[id] = std::move(running);
    }
    PlanTree tree;
    if (ScopedPlanRewriteSkip::Active()) {
      // As written, with the distribution styles the rewrite's last step
      // gives every plan: copying a join resets its output's style.
      if (plan.GetRoot()) {
        tree = Optimizer::Functions::Optimize(plan, &Optimizer::Functions::SetDistStyleAll);
      } else {
        tree = plan;
      }
    } else {
      Optimizer optimizer(std::move(statistics));
      tree = optimizer.Optimize(plan);
    }
    if (PlanNode* root = tree.GetRoot()) {
      // Every vertex in post-order; the iterator walks const vertices.
      std::vector<PlanNode*> order;
      // The pointers are gathered first, so the iterator is finished before PrepareOwnNode changes
      // a vertex. The const_cast is valid because tree is a non-const local.
      for (const PlanNode& vertex : *root) order.push_back(const_cast<PlanNode*>(&vertex));
      for (PlanNode* vertex : order) vertex->PrepareOwnNode(ctx, connections);
    }
    return tree;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::RewritePlanTree");
  }
}

void PickRelationNames(PlanNode::iterator it, const PlanNode* stop, qor::basic_string<char>& names) {
  try {
    // The walk ends once stop itself has been handled, or when the iterator runs out. The comma
    // depends on what names already holds, so successive calls extend one list: "a", then "b",
    // gives "a,b".
    for (; it.Get() != nullptr; ++it) {
      if (it->GetNodeType() == NodeType::kRelation && it->GetDistStyle() != DistStyle::kAll) {
        if (!names.empty()) names.push_back(',');
        const auto& name = it->GetDefinition().GetName();
        names.append(name.data(), name.size());
      }
      if (it.Get() == stop) break;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PickRelationNames");
  }
}

ResultSetHandles EvaluatePlan(const Context& ctx, const Connections& connections, const PlanTree& plan,
                              const RetainedIds& retained_ids, Database* db, std::uint32_t* result_id,
                              std::uint64_t* num_rows, std::uint64_t* agg_input_rows, std::uint32_t* base_relation_id,
                              std::uint32_t* stop_relation_id, std::mutex* cancel_mutex,
                              std::condition_variable* cancel_cond, LoadGens* load_gens) {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const PlanTree tree = RewritePlanTree(ctx, connections, plan, db);
    const SessionInfo& info = ctx.GetSessionInfo();
    {
      picojson::object explain;
      explain["explain"] = tree.GetRoot() ? tree.ToJson() : picojson::value(picojson::object());
      LogEntry(info, std::move(explain));
    }
    ResultSetHandles handles(connections.size(), 0);
    RelationStack stack{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
    PlanCache cache(8, PlanNodeHash(), PlanNodeEqual(),
                    qor::allocator<std::pair<const PlanNode* const, std::uint32_t>>(ctx.GetAllocator()));
    BaseNode::Operands operands{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
    int step = 0;
    std::uint64_t last_rows = 0;
    std::uint32_t current = kNoRelationId;
    const bool phases = !info.connection_id.empty();
    for (const PlanNode& vertex : tree) {
      ctx.ThrowIfCanceled();
      const NodeType type = vertex.GetNodeType();
      if (phases) {
        picojson::object start;
        start["phase"] = picojson::value(Phase(step, "_start"));
        start["plan_type"] = picojson::value(GetNodeTypeName(type));
        start["dist_style"] = picojson::value(vertex.GetDistStyle() == DistStyle::kAll ? "all" : "even");
        start["plan_param"] = vertex.GetNode()->ToJson();
        LogEntry(info, std::move(start));
      }
      // last_rows still holds the count of the vertex visited just before, in post-order the input
      // of a single-child aggregation. This must stay ahead of the update of last_rows below.
      if (agg_input_rows != nullptr && type == NodeType::kAggregation && vertex.GetNodeFlag() == 0)
        *agg_input_rows = last_rows;
      operands.clear();
      const bool hit = vertex.Evaluate(ctx, db, &stack, &cache, &operands);
      current = stack.back();
      // The new result's close action first, before anything else can fail:
      // a result without one would outlive the request.
      if (ResourcePool* pool = ctx.GetResourcePool(); !hit && pool != nullptr && retained_ids.count(current) == 0)
        RegisterCloseActionOrDrop(*pool, db, current, info, ctx);
      // The load generation is noted when a stored relation is first seen and is kept if it
      // appears again. A relation that is not a NormalRelation gives a null cast and is left out.
      if (type == NodeType::kRelation && load_gens != nullptr && !IsTempRelationID(current) &&
          load_gens->count(current) == 0) {
        const auto relation = std::dynamic_pointer_cast<const NormalRelation>(db->GetConstRelation(current));
        if (relation) load_gens->emplace(current, relation->GetLoadGen());
      }
      {
        picojson::object result;
        result["phase"] = picojson::value(Phase(step, "_result"));
        result["result_id"] = picojson::value(static_cast<double>(current));
        result["cache_hit"] = picojson::value(hit ? "true" : "false");
        LogEntry(info, std::move(result));
      }
      if (!hit) {
        // Each call writes only its own slot of handles. The handles must be there before the
        // watcher and the evaluation, which both take them.
        ForEachConnection(connections, [&](std::size_t i) { handles[i] = connections[i]->BeginQuery(ctx); });
        // A watcher without the host's mutex and condition, or without data
        // nodes, would end at once: none is started then.
        std::optional<CancellationWatcher> watcher;
        if (!connections.empty() && cancel_mutex != nullptr && cancel_cond != nullptr)
          watcher.emplace(ctx, connections, handles, cancel_mutex, cancel_cond);
        BaseDynamicBitmap copied(operands.size(), false);
        // Evaluate above has already worked with the original operand ids. Prepare now changes
        // them to the ids of the copies, and those are what the data nodes receive below.
        vertex.Prepare(ctx, connections, &operands, db, &copied);
        if (FunctionUtil::IsSQLLog(3) && BaseDynamicBitmap::count(copied.data(), copied.size(), 1) > 0) {
          ResourcePool* pool = ctx.GetResourcePool();
          const bool* executing = pool ? pool->Find<bool>("is_query_executing") : nullptr;
          if (executing != nullptr && *executing) {
            qor::basic_string<char> names;
            // A set bit is an operand's position, used here as the child's position. The names
            // come from the child's whole subtree.
            for (std::uint64_t k = copied.find_first(); k < copied.size(); k = copied.find_next(k, copied.size())) {
              if (k < vertex.GetNumChildren())
                PickRelationNames(vertex.GetChild(k).begin(), &vertex.GetChild(k), names);
            }
            const std::string text = "runtime-copied objects: [" + std::string(names.data(), names.size()) + "]";
            FunctionUtil::LogSQL(info, 3, "I", qor::basic_string<char>(text.data(), text.size()));
          }
        }
        EvaluateOnEveryNode(ctx, connections, handles, [&](std::size_t i) {
          connections[i]->EvaluatePlan(handles[i], vertex, operands, current, nullptr);
        });
        vertex.Merge(ctx, current, handles, connections, db);
        // The watcher covers the merge too. If something throws earlier, the optional destroys the
        // watcher as the block unwinds.
        if (watcher) watcher->Stop();
      }
      last_rows = GetNumRows(db, current, connections);
      if (base_relation_id != nullptr && type == NodeType::kRelation && vertex.GetNodeFlag() == 0 &&
          !IsTempRelationID(current))
        *base_relation_id = current;
      if (phases) {
        picojson::object end;
        end["phase"] = picojson::value(Phase(step, "_end"));
        end["plan_type"] = picojson::value(GetNodeTypeName(type));
        end["rs_count"] = picojson::value(static_cast<double>(last_rows));
        end["result_id"] = picojson::value(static_cast<double>(current));
        LogEntry(info, std::move(end));
      }
      // The walk ends at the first stored relation that is not flagged. *result_id and *num_rows
      // are not written on this path, so a caller that passes stop_relation_id has to look at it
      // before using them.
      if (stop_relation_id != nullptr && type == NodeType::kRelation && !IsTempRelationID(current) &&
          !db->IsRelationFlagged(current)) {
        *stop_relation_id = current;
        return handles;
      }
      ++step;
    }
    if (result_id != nullptr) *result_id = current;
    if (num_rows != nullptr) *num_rows = last_rows;
    return handles;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::EvaluatePlan");
  }
}

ResultSetHandles EvaluatePlan(const Context& ctx, const Connections& connections, const PlanTree& plan,
                              const RetainedIds& retained_ids, Database* db, std::uint32_t* result_id,
                              std::uint64_t* num_rows) {
  try {
    // With these nulls the walk starts no watcher and does not stop early at a relation. Prepare
    // comes through here, and its nested run happens while the outer watcher, if there is one, is
    // already active.
    return EvaluatePlan(ctx, connections, plan, retained_ids, db, result_id, num_rows, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::EvaluatePlan");
  }
}

void MergeTempData(const Context& ctx, const std::string& name, std::uint32_t value, bool flag,
                   const Connections& connections, Database*) {
  try {
    ForEachConnection(connections, [&](std::size_t i) {
      try {
        connections[i]->MergeTempData(ctx, name, value, flag);
      } catch (...) {
        RethrowWithTrail("lambda [](unsigned __int64)->auto::operator()");
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::MergeTempData");
  }
}

}  // namespace qor::zo::engine
