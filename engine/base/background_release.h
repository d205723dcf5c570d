#pragma once
// Memory a call no longer hands over, freed on a thread of the library's
// own so that the call returns at once (a cancelled request's rows: freeing
// millions of blocks takes longer than a cancel may). The thread starts
// with the first release and drops the references in the order they came;
// the library's unload, or the process's exit, waits for those left.
#include <memory>

namespace qor::zo::engine {

// Hands reference over to the release thread, which drops it: what it owns
// must stay valid after the call returns (blocks of a heap that lives on,
// or whose handle it holds). False, reference left to the caller, while
// another release waits for the thread (what waits stays bounded), in a
// forked child and when no thread can be started.
bool ReleaseInBackground(std::shared_ptr<const void>& reference) noexcept;

}  // namespace qor::zo::engine
