#pragma once
// The phases of an aggregation after its workers' scans, each of which
// looks at the request's cancel at its start and every few milliseconds of
// its work, so that a cancel ends the request soon with its error. Tests
// may watch them: a watcher is called at the start of each phase with the
// request's context (a test cancels there and sees that the phase ends the
// request before the next one starts).
#include <cstdint>

namespace qor::zo::engine {
class Context;
}

namespace qor::zo::engine::agg {

enum class Phase : std::uint8_t {
  kMergeStates,  // a worker join's merge of the groups' states, after its key pass
  kFinishSums,   // the exact sums' rounding after the reduction
  kBuild,        // the result columns
  kExactPass,    // ExactSums' pass over the rows, after its aggregation
};

using PhaseWatcher = void (*)(const Context& context, Phase phase);

// Installs watcher (null: none) for every aggregation of the process.
void WatchPhases(PhaseWatcher watcher) noexcept;

// Calls the watcher, if any.
void EnterPhase(const Context& context, Phase phase);

}  // namespace qor::zo::engine::agg
