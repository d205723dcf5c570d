#pragma once
// The byte stream every persisted or shipped record goes through. Each stream
// also carries the heap on which containers loaded from it are built.
#include <cstddef>
#include <memory>

#include "engine/base/allocator.h"

namespace qor::zo {

class Stream {
 public:
  Stream();
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Copies up to n bytes at the position into dst, advances the position by
  // the count copied and returns that count (fewer than n at the end).
  virtual std::size_t read(void* dst, std::size_t n) = 0;
  // Writes n bytes at the position and advances it by n.
  virtual void write(const void* src, std::size_t n) = 0;
  virtual void seek(std::size_t pos) = 0;
  virtual std::size_t tell() = 0;
  // Total length of the content in bytes.
  virtual std::size_t size() = 0;
  // Finishes the stream and reports what went wrong while it did (a file
  // put in place, its last bytes written); nothing for streams in memory.
  virtual void close();

  // The installed heap; empty when none was installed (loads then use the
  // singleton heap).
  std::shared_ptr<void> GetHeap() const;
  // Installs a heap (co-owned by the stream); an empty handle goes back to
  // the singleton heap.
  void SetHeap(std::shared_ptr<void> heap);
  // The raw handle of the stream's heap, never null, as an allocator.
  allocator<char>& GetAllocator();

 private:
  struct HeapRecord {
    std::shared_ptr<void> heap;
    allocator<char> raw;  // heap.get(), or the singleton heap
  };
  std::unique_ptr<HeapRecord> heap_record_;
};

}  // namespace qor::zo
