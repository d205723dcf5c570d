#include "engine/plan/node_evaluations.h"

#include <atomic>
#include <memory>
#include <string>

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

}  // namespace

void EvaluateOnEveryNode(const Context& ctx, const Connections& connections, const ResultSetHandles& handles,
                         const std::function<void(std::size_t)>& evaluate) {
  if (connections.size() <= 1) {
    ForEachConnection(connections, evaluate);
    return;
  }
  std::atomic<bool> failed{false};
  ForEachConnection(connections, [&](std::size_t i) {
    std::string before;
    try {
      before = CurrentTrail();
      evaluate(i);
    } catch (...) {
      if (failed.exchange(true)) {
        PutTrailBack(before);
        return;
      }
      if (!ctx.IsCanceled()) CancelOthers(connections, handles, i);
      throw;
    }
  });
}

}  // namespace qor::zo::engine
