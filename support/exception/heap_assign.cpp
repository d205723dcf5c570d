// SetThisThreadHeap's assignment, which this library needs as well as the
// allocator library.
#include "support/allocator/heap.h"

namespace qor::heap {

// An installer is bound to its own thread's slot, so assigning one changes
// nothing. The allocator library defines the same member.
SetThisThreadHeap& SetThisThreadHeap::operator=(const SetThisThreadHeap&) { return *this; }

}  // namespace qor::heap
