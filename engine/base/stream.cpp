/*
 * Keeps a stream's heap handle and the allocator made from it in one record, which SetHeap updates
 * together.
 */
#include "engine/base/stream.h"

#include <utility>

namespace qor::zo {

Stream::Stream() : heap_record_(std::make_unique<HeapRecord>()) {}

Stream::~Stream() = default;

void Stream::close() {}

std::shared_ptr<void> Stream::GetHeap() const { return heap_record_->heap; }

void Stream::SetHeap(std::shared_ptr<void> heap) {
  heap_record_->heap = std::move(heap);
  // Reads the stored handle, because the move has emptied the parameter.
  heap_record_->raw = allocator<char>(heap_record_->heap.get());
}

allocator<char>& Stream::GetAllocator() { return heap_record_->raw; }

}  // namespace qor::zo
