// The walks over a subtree: copying and view expansion, hashing and
// equality, cost estimation, and the per-vertex evaluation steps.
#include <deque>
#include <string>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Views nest no deeper than this when expanded.
constexpr std::size_t kMaxViewNesting = 256;

using ViewChain = std::vector<std::string>;

// Rebuilds the subtree bottom-up with a stack of finished copies. The walk is post-order, so a
// vertex finds the copies of its children on top of the stack, takes them and pushes itself. For a
// join of A and B the stack goes [A], [A, B], [join]. With expand set, a view vertex pushes the
// rebuilt plan of its view in place of its own copy. The chain holds the names of the views open
// on the path to this call.
std::unique_ptr<PlanNode> Rebuild(const PlanNode& root, bool expand, ViewChain& chain) {
  std::deque<std::unique_ptr<PlanNode>> stack;
  for (const PlanNode& source : root) {
    const BaseNode* node = source.GetNode();
    std::unique_ptr<BaseNode> clone = node->Clone();
    if (!clone) throw Exception(error::kBadState, "node_ is null.");
    // Clone hands back flag 0, so without this step the copy would lose the mark of the nodes the
    // optimizer inserted.
    clone->SetNodeFlag(node->GetNodeFlag());
    if (expand && clone->GetType() == NodeType::kView) {
      const Definition* definition = clone->GetDefinition();
      if (definition == nullptr) throw Exception(error::kBadState, "view node holds no definition.");
      const std::string name(definition->GetName().data(), definition->GetName().size());
      // Only views still being expanded are in the chain, so a view joined with itself passes: its
      // name is popped after the first use and pushed again for the second. If a uses b and b uses
      // a, the chain is [a, b] when a turns up again, and that raises.
      for (const std::string& outer : chain) {
        if (outer == name) throw Exception(error::kBadState, ("view [" + name + "] refers to itself.").c_str());
      }
      // Each open view costs one level of recursion, so this also bounds the call stack: with 256
      // names in the chain a further nested view is refused.
      if (chain.size() >= kMaxViewNesting) throw Exception(error::kBadState, "views nested too deeply.");
      const PlanTree& plan = definition->GetPlanTree();
      if (plan.GetRoot() == nullptr) throw Exception(error::kBadState, ("view [" + name + "] has no plan.").c_str());
      chain.push_back(name);
      std::unique_ptr<PlanNode> expanded;
      try {
        // Passing expand on resolves the views inside this view too, so the returned plan needs no
        // second pass. If this throws, the name stays in the chain, which does no harm because the
        // whole expansion is abandoned with it.
        expanded = Rebuild(*plan.GetRoot(), true, chain);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::PlanNode::ExpandViewNode");
      }
      chain.pop_back();
      stack.push_back(std::move(expanded));
      continue;
    }
    CheckChildCount(*clone, source.GetNumChildren());
    const int n = clone->GetNumOperands();
    if (static_cast<std::size_t>(n) > stack.size())
      throw Exception(error::kBadState, "plan vertex has fewer children than operands.");
    PlanNode::Children children(static_cast<std::size_t>(n));
    // The last child was pushed last and lies on top, so the slots are filled from the right to
    // keep the operand order.
    for (int i = n - 1; i >= 0; --i) {
      children[static_cast<std::size_t>(i)] = std::move(stack.back());
      stack.pop_back();
    }
    stack.push_back(std::make_unique<PlanNode>(std::move(clone), std::move(children)));
  }
  // Each child was taken by its parent, so what is left on top is the copy of the root.
  if (stack.empty()) throw Exception(error::kBadState, "node_ is null.");
  return std::move(stack.back());
}

// Estimates a subtree with the same stack scheme as Rebuild, holding records instead of vertices.
// It takes no memo, so the estimates of inner vertices are dropped once their parent has used
// them.
void WalkCost(const PlanNode& root, const RelationStatisticsMap& statistics, CostRecord* output) {
  std::vector<CostRecord> stack;
  std::vector<CostRecord> operands;
  for (const PlanNode& vertex : root) {
    CheckChildCount(*vertex.GetNode(), vertex.GetNumChildren());
    const int n = vertex.GetNode()->GetNumOperands();
    operands.assign(static_cast<std::size_t>(n), CostRecord());
    for (int i = n - 1; i >= 0; --i) {
      if (stack.empty()) throw Exception(error::kBadState, "Cost stack is empty.");
      operands[static_cast<std::size_t>(i)] = std::move(stack.back());
      stack.pop_back();
    }
    CostRecord record;
    vertex.GetNode()->EstimateCost(operands, statistics, &record);
    stack.push_back(std::move(record));
  }
  *output = stack.empty() ? CostRecord() : std::move(stack.back());
}

}  // namespace

// Callers size their operand lists and count their pops by the operand count, so a negative count
// is refused here before they cast it.
void CheckChildCount(const BaseNode& node, std::size_t children) {
  const int n = node.GetNumOperands();
  if (n < 0 || static_cast<std::size_t>(n) != children) {
    throw Exception(error::kBadState, "plan vertex has a child count other than its operand count.");
  }
}

// The cache key is the content of the whole subtree, not the address, so a lookup walks all its
// vertices. The vertices used as keys must stay alive and unchanged as long as the cache is in
// use.
std::size_t PlanNodeHash::operator()(const PlanNode* node) const { return static_cast<std::size_t>(node->HashCode()); }

bool PlanNodeEqual::operator()(const PlanNode* a, const PlanNode* b) const { return a == b || a->Equals(*b, false); }

std::unique_ptr<PlanNode> PlanNode::Clone() const {
  try {
    ViewChain chain;
    return Rebuild(*this, false, chain);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Clone");
  }
}

std::unique_ptr<PlanNode> PlanNode::ExpandViewNode() const {
  try {
    ViewChain chain;
    return Rebuild(*this, true, chain);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::ExpandViewNode");
  }
}

std::uint64_t PlanNode::HashCode() const {
  try {
    std::uint64_t h = kMixStart;
    // Child counts are not mixed in. Equal subtrees still give equal hashes, since they yield the
    // same sequence of nodes, and Equals compares the counts itself.
    for (const PlanNode& vertex : *this) h = MixHash(h, vertex.node_->HashCode());
    return h;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::HashCode");
  }
}

bool PlanNode::Equals(const PlanNode& other, bool flag) const {
  try {
    // Pairs still to compare; depth first, stopping at the first difference.
    std::vector<std::pair<const PlanNode*, const PlanNode*>> pending{{this, &other}};
    while (!pending.empty()) {
      auto [a, b] = pending.back();
      pending.pop_back();
      if (!a->node_->Equals(*b->node_, flag)) return false;
      if (a->children_.size() != b->children_.size()) return false;
      // Pushed in reverse so that child 0 is compared first. The counts were found equal above, so
      // the index is valid on both sides.
      for (std::size_t i = a->children_.size(); i-- > 0;)
        pending.emplace_back(a->children_[i].get(), b->children_[i].get());
    }
    return true;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Equals");
  }
}

// Looks up the direct children in the memo and walks only those that are missing, then stores this
// vertex as well. Calling it vertex by vertex in post-order with one memo therefore costs each
// vertex once; a single call on the root stores just the root and its children.
void PlanNode::EstimateCost(const RelationStatisticsMap& statistics, CostMemo* memo, CostRecord* output) const {
  try {
    if (output == nullptr) return;
    CheckChildCount(*node_, children_.size());
    // Stands in for a missing memo and has to live to the end of the call, because memo may point
    // to it.
    CostMemo own;
    if (memo == nullptr) memo = &own;
    if (const auto it = memo->find(this); it != memo->end()) {
      *output = it->second;
      return;
    }
    std::vector<CostRecord> operands(children_.size());
    for (std::size_t i = 0; i < children_.size(); ++i) {
      const PlanNode* child = children_[i].get();
      auto it = memo->find(child);
      if (it == memo->end()) {
        CostRecord record;
        WalkCost(*child, statistics, &record);
        it = memo->emplace(child, std::move(record)).first;
      }
      operands[i] = it->second;
    }
    node_->EstimateCost(operands, statistics, output);
    (*memo)[this] = *output;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::EstimateCost");
  }
}

// One step of a post-order evaluation, with the caller running the walk. With [7, 8] on the stack,
// a two-operand node gets operands {7, 8}, and if its result is 9 the stack ends as [9]. The
// operands are filled in on a cache hit too.
bool PlanNode::Evaluate(const Context& ctx, Database* db, RelationStack* stack, PlanCache* cache,
                        BaseNode::Operands* operands) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    if (stack == nullptr) throw Exception(error::kBadState, "result_stack is null.");
    if (cache == nullptr) throw Exception(error::kBadState, "plan_cache is null.");
    if (operands == nullptr) throw Exception(error::kBadState, "operands_ptr is null.");
    CheckChildCount(*node_, children_.size());
    const int n = node_->GetNumOperands();
    operands->clear();
    operands->resize(static_cast<std::size_t>(n), 0);
    for (int i = n - 1; i >= 0; --i) {
      if (stack->empty()) throw Exception(error::kBadState, "Relation stack is empty.");
      (*operands)[static_cast<std::size_t>(i)] = stack->back();
      stack->pop_back();
    }
    // Tested after the pops, so a vertex with operands still fits on a stack of 1024 entries,
    // while a leaf is refused.
    if (stack->size() >= kMaxRelationStack) throw Exception(error::kBadState, "Relation stack is full.");
    // An equal subtree elsewhere in the plan also hits, and the same id may then be on the stack
    // more than once. The true result tells the caller that no new relation was registered.
    if (const auto it = cache->find(this); it != cache->end()) {
      stack->push_back(it->second);
      return true;
    }
    // The stack's and the cache's room for the result are made first: once
    // the node has registered a new result nothing here may fail, or no one
    // would drop it.
    stack->push_back(kNoRelationId);
    try {
      const auto slot = cache->emplace(this, kNoRelationId).first;
      try {
        stack->back() = slot->second = node_->Evaluate(ctx, *operands, -1, db);
      } catch (...) {
        // A placeholder left behind would be a hit for the next equal subtree and hand out
        // kNoRelationId as its result.
        cache->erase(slot);
        throw;
      }
    } catch (...) {
      // Also reached when the cache insertion fails. It removes the placeholder, but the operand
      // ids popped earlier are not put back.
      stack->pop_back();
      throw;
    }
    return false;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Evaluate");
  }
}

// Evaluates one vertex with a cache of its own, which starts empty, so the node is always run. The
// caller gets the consumed operand ids back and finds the result id on top of the stack.
BaseNode::Operands PlanNode::Evaluate(const Context& ctx, Database* db, RelationStack* stack) const {
  try {
    PlanCache cache(8, PlanNodeHash(), PlanNodeEqual(),
                    qor::allocator<std::pair<const PlanNode* const, std::uint32_t>>(ctx.GetAllocator()));
    cache.max_load_factor(1.0f);
    BaseNode::Operands operands{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
    Evaluate(ctx, db, stack, &cache, &operands);
    return operands;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Evaluate");
  }
}

void PlanNode::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                     const Connections& connections, Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    node_->Merge(ctx, result_id, handles, connections, db);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Merge");
  }
}

void PlanNode::Prepare(const Context& ctx, const Connections& connections, BaseNode::Operands* operands, Database* db,
                       BaseDynamicBitmap* copied) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    if (operands == nullptr) throw Exception(error::kBadState, "operands is null.");
    node_->Prepare(ctx, connections, operands, db, copied);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::Prepare");
  }
}

// Unlike Prepare, which rewrites operand ids, this may change the node itself. Hashes and
// estimates taken before the call need not hold after it.
void PlanNode::PrepareOwnNode(const Context& ctx, const Connections& connections) {
  try {
    node_->PrepareOwnNode(ctx, connections);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::PlanNode::PrepareOwnNode");
  }
}

}  // namespace qor::zo::engine
