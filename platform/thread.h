#pragma once
// Thread identity, yielding and whether this process is a forked child.

namespace tv::platform {

// The operating system's id of the calling thread (unique among live threads;
// right in a forked child too).
unsigned CurrentThreadId();
// Gives the processor to another thread.
void YieldThread();
// True in the child of a fork: such a process starts no threads of its own
// and waits for none of its parent's (its parent may have held locks a new
// thread would need, and its threads are not in the child).
bool InForkedChild() noexcept;

}  // namespace tv::platform
