#pragma once
// Memory a call no longer hands over, freed on a thread of the library's
// own so that the call returns at once (a cancelled request's rows: freeing
// millions of blocks takes longer than a cancel may). The thread starts
// with the first release and drops the references in the order they came;
// the library's unload, or the process's exit, waits for those left. In a
// forked child, or when no thread can be started, the reference is dropped
// on the calling thread.
#include <memory>

namespace qor::zo::engine {

// Drops last_reference on the release thread. What it owns must stay valid
// after the call returns: blocks of a heap that lives on, or whose handle
// it holds.
void ReleaseInBackground(std::shared_ptr<const void> last_reference) noexcept;

}  // namespace qor::zo::engine
