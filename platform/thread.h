#pragma once
// Thread identity and yielding.

namespace tv::platform {

// The operating system's id of the calling thread (unique among live threads;
// right in a forked child too).
unsigned CurrentThreadId();
// Gives the processor to another thread.
void YieldThread();

}  // namespace tv::platform
