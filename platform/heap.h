#pragma once
// Heaps of our own in place of the operating system's private heaps.
// Thread-safe; a block remembers the heap it came from. A handle is opaque
// (not an address): HeapDestroy, HeapAlloc and HeapAllocatedBytes answer
// false, null (errno EINVAL) and 0 for a handle that names no live heap, a
// destroyed heap's included, even when a newer heap took its place.
#include <cstddef>

namespace tv::platform {

// A new growable heap (maximum_size 0) or one limited to maximum_size bytes
// of live blocks. Null on failure, with the reason in errno.
void* HeapCreate(unsigned options, std::size_t initial_size, std::size_t maximum_size);
// Releases every block still live and the heap itself. The process heap and
// null are refused (false).
bool HeapDestroy(void* heap);
// A block of at least bytes bytes, aligned for any fundamental type; null when
// the heap cannot supply it.
void* HeapAlloc(void* heap, std::size_t bytes);
// Returns a block to the heap it came from, whichever handle is given.
void HeapFree(void* heap, void* block);
// The exact sum of the sizes of the live blocks of the heap.
std::size_t HeapAllocatedBytes(void* heap);
// The distinguished handle of the C runtime's heap (malloc/free).
void* ProcessHeap();

}  // namespace tv::platform
