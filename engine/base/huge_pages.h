#pragma once
// Large buffers that are filled right after allocation (sort words, row
// orders, per-row node ids) ask the kernel for transparent huge pages, so
// that their first touch takes one fault per 2 MB instead of one per 4 KB.
// Only the whole 2 MB pages inside the buffer are advised; buffers under
// 4 MB, and kernels that refuse the advice, are left as they are.
#include <cstddef>
#include <functional>

namespace qor::zo {

void AdviseHugePages(void* data, std::size_t bytes) noexcept;

// Zeroes bytes bytes at data. From 8 MB on, the range is advised as above
// and zeroed on several threads, each writing whole 2 MB pieces of its own,
// so that the page faults of a fresh buffer are taken in parallel.
void ZeroInParallel(void* data, std::size_t bytes);
// The same, each 2 MB piece (below 8 MB the whole) begun only while stop()
// is false, which every thread asks before each piece; false when stop
// ended it, the bytes then zeroed in part.
bool ZeroInParallel(void* data, std::size_t bytes, const std::function<bool()>& stop);

// Copies bytes bytes from source to data (not overlapping) the same way:
// from 8 MB on on several threads, each a whole 2 MB piece of data at a
// time, so that the page faults of a fresh destination are taken in
// parallel.
void CopyInParallel(void* data, const void* source, std::size_t bytes);

}  // namespace qor::zo
