/*
 * Keeps one process-wide phase watcher in an atomic pointer.
 */
#include "engine/agg/aggregation_phases.h"

#include <atomic>

namespace qor::zo::engine::agg {

namespace {
std::atomic<PhaseWatcher> g_watcher{nullptr};
}  // namespace

void WatchPhases(PhaseWatcher watcher) noexcept { g_watcher.store(watcher, std::memory_order_release); }

void EnterPhase(const Context& context, Phase phase) {
  // A single load serves test and call, so a concurrent WatchPhases(nullptr) cannot clear the
  // pointer in between.
  if (const PhaseWatcher watcher = g_watcher.load(std::memory_order_acquire)) watcher(context, phase);
}

}  // namespace qor::zo::engine::agg
