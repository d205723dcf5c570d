#include "engine/plan/node_evaluations.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "engine/agg/total_failure.h"
#include "engine/base/trail_text.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"

namespace qor::zo::engine {
namespace {

// Cancels the query of every node but failed, keeping this thread's trail
// free of any error a cancel raises.
void CancelOthers(const Connections& connections, const ResultSetHandles& handles, std::size_t failed) {
  for (std::size_t j = 0; j < connections.size() && j < handles.size(); ++j) {
    if (j == failed) continue;
    std::string before;
    try {
      before = CurrentTrail();
      const std::unique_ptr<DataNodeConnection> connection = connections[j]->Duplicate();
      connection->Cancel(handles[j]);
    } catch (...) {
      PutTrailBack(before);
    }
  }
}

void EvaluateOnNodes(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                     const std::function<void(std::size_t)>& evaluate, bool rank_totals) {
  if (connections.size() <= 1) {
    ForEachConnection(connections, evaluate);
    return;
  }
  // Ranking totals, a total's interval range error is held while the other
  // nodes go on, since another node may yet fail with an overflow, which
  // comes first. Any other failure settles the evaluation: an overflow wins
  // over a held range error, any other error leaves the first failure's;
  // the nodes still running are then cancelled and their errors dropped.
  std::mutex mutex;
  bool settled = false;
  bool held = false;
  // A node's failure as it came back: its rank from the error's code alone
  // (as it crosses from a remote node), and the trail it had.
  agg::TrailedFailure best;
  ForEachConnection(connections, [&](std::size_t i) {
    std::string before;
    try {
      before = CurrentTrail();
      evaluate(i);
    } catch (...) {
      // The error's trail stays on this thread until the error is dropped
      // or held; where it cannot be read, the error is ranked as none of a
      // total's.
      std::string trail;
      agg::TotalFailure failure;
      failure.rank = 2;
      failure.error = std::current_exception();
      try {
        trail = CurrentTrail();
        failure = agg::NoteTotalFailure(0, i, trail);
      } catch (...) {
      }
      bool raise = false;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        const bool overflow = rank_totals && failure.rank == 0;
        const bool range = rank_totals && failure.rank == 1;
        if (!settled && (range || (overflow && held))) {
          if (!held || failure.Before(best.failure)) {
            best.failure = failure;
            best.trail.swap(trail);
            held = true;
          }
        } else if (!settled) {
          raise = !held;
        }
        if (!raise) PutTrailBack(before);
        if (range || settled) return;
        settled = true;
      }
      if (!ctx.IsCanceled()) CancelOthers(connections, handles, i);
      if (raise) throw;
    }
  });
  if (!held) return;
  // Raised as a node's failure is, from a step of the pool, so that the
  // trail reaches the caller the same way.
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, 1, 1), [&](const auto&) {
    PutTrailBack(best.trail);
    agg::RethrowTotalFailure(best.failure);
  });
}

}  // namespace

void EvaluateOnEveryNode(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                         const std::function<void(std::size_t)>& evaluate) {
  EvaluateOnNodes(ctx, connections, handles, evaluate, false);
}

void EvaluateTotalsOnEveryNode(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                               const std::function<void(std::size_t)>& evaluate) {
  EvaluateOnNodes(ctx, connections, handles, evaluate, true);
}

}  // namespace qor::zo::engine
