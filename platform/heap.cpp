// Heaps of our own over TBB's scalable allocator.
//
// Blocks. Every block carries a 16-byte header just before the caller's
// bytes: its home shard and its requested size with a tag that says what
// kind of block it is. Three kinds:
//  - small (up to 8 KiB with the header): carved from the home shard's
//    chunks by size class (16-byte steps up to 512 bytes, then four per
//    power of two), kept on the shard's per-class free lists once freed for
//    that shard's next blocks of the class; the chunks go back to the system
//    when the heap is destroyed;
//  - large: one scalable_malloc'd piece each, with a 16-byte prefix holding
//    its index in the home shard's slot table, the table Destroy walks;
//  - runtime: blocks of the process heap, one malloc'd piece each, untracked
//    (the process heap is never destroyed).
// Neither the free lists nor the slot tables touch another live block.
// Sanitizer builds (TV_HEAP_OVER_MALLOC) make every private block a large
// one over malloc, so AddressSanitizer and ThreadSanitizer see each block.
//
// Shards. A heap has kOwnedShards owned shards and one shared shard. A thread
// leases one owned-shard index on its first allocation, for all heaps at
// once, and returns it when it ends; while it holds index i it alone changes
// shard i of every heap, so its own allocations and frees take no lock and no
// atomic read-modify-write. A block freed by another thread is pushed on its
// shard's remote stack (one atomic add, one compare-and-swap, the header's
// shard field as the link); the owner takes the pushed blocks back on its
// next allocation from that heap, or Destroy does.
// A thread that finds no free index (more than kOwnedShards threads at once)
// uses the shared shard, which has a spin lock.
//
// Figures. A shard counts the requested bytes its owner allocated minus those
// it freed itself, and separately the bytes freed remotely; the heap's
// allocated bytes are the sum of the differences: exact whenever no
// allocation or free runs at the same time, and never more than was ever
// allocated while they do. A heap created with a maximum size > 0 also keeps
// one atomic total of live requested bytes and refuses a block that would
// take it beyond the maximum; growable heaps (maximum 0) never touch it.
//
// Choices. The options are accepted and ignored: every heap is thread-safe
// and reports failure by a null result. The initial size reserves nothing
// (chunks grow on demand), but an initial size above a non-zero maximum is
// refused with EINVAL. A block without a live tag (already freed, or never
// a block) is not freed. Blocks pushed to a shard whose thread has ended are
// taken back when another thread leases that index and allocates from the
// heap, or when the heap is destroyed.
//
// Handles. A handle is not the heap's address but a registry ticket: the
// index of the heap's slot in a fixed table of live heaps (low kSlotBits
// bits) and a serial number that no other heap of the process gets (the
// bits above). A handle names a live heap exactly when its slot holds that
// same ticket, so checking one reads only the table, never the memory
// behind a handle: a destroyed heap's handle, the handle of a heap whose
// slot (or address) a newer heap took over, and a forged pointer are all
// refused. The table is zero-filled memory that the system maps on first
// touch; slot 0 stays empty, so null names no heap. The process heap's
// handle is a ticket of its own that no slot holds.
#include "platform/heap.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/thread.h"

#ifndef TV_HEAP_OVER_MALLOC
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace tv::platform {
namespace {

constexpr std::size_t kCacheLine = 64;
constexpr unsigned kOwnedShards = 64;
constexpr unsigned kSharedShard = kOwnedShards;              // index of the locked shard
// Live private heaps at once (about 10^6): each takes about 37 KiB, so
// memory runs out long before the table does.
constexpr unsigned kSlotBits = 20;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
// The process heap's handle: serial 1 in the empty slot 0.
constexpr std::uintptr_t kProcessHandle = std::uintptr_t{1} << kSlotBits;
constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 48) - 1;
// No address space holds a block this large; refusing it early also keeps
// header size + bytes from wrapping around.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 47;

// Tags (the header's top 16 bits): live blocks of each kind, and blocks
// waiting on a remote stack, which a second free leaves alone.
constexpr std::uint64_t kSmallTag = std::uint64_t{0xB10C} << 48;
constexpr std::uint64_t kLargeTag = std::uint64_t{0xB10D} << 48;
constexpr std::uint64_t kRuntimeTag = std::uint64_t{0xB10E} << 48;
constexpr std::uint64_t kPushedSmallTag = std::uint64_t{0xF10C} << 48;
constexpr std::uint64_t kPushedLargeTag = std::uint64_t{0xF10D} << 48;

// Size classes of small blocks (header included): 16-byte steps up to
// 512 bytes, then four steps per power of two up to 8 KiB.
constexpr std::size_t kSmallMaxBytes = 8192 - 16;
constexpr std::size_t kFineClasses = 32;  // 32 .. 512 bytes
constexpr std::size_t kClassCount = kFineClasses + 4 * 4;
#ifdef TV_HEAP_OVER_MALLOC
constexpr bool kSizeClasses = false;  // every block is large
void* RawAlloc(std::size_t bytes) noexcept { return std::malloc(bytes); }
void RawFree(void* raw) noexcept { std::free(raw); }
#else
constexpr bool kSizeClasses = true;
void* RawAlloc(std::size_t bytes) noexcept { return scalable_malloc(bytes); }
void RawFree(void* raw) noexcept { scalable_free(raw); }
#endif
constexpr std::size_t kFirstChunkBytes = std::size_t{4} << 10;
constexpr std::size_t kLastChunkBytes = std::size_t{64} << 10;

// Test-and-test-and-set lock; held only for a few pointer writes.
class SpinLock {
 public:
  void lock() noexcept {
    for (unsigned spins = 0; taken_.exchange(true, std::memory_order_acquire);) {
      while (taken_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
          __builtin_ia32_pause();
        } else {
          YieldThread();
        }
      }
    }
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

struct Heap;
struct Shard;

struct BlockHeader {
  // The home shard while live; the next block on a free list or remote stack.
  union {
    Shard* shard;
    BlockHeader* next;
  };
  std::uint64_t info;  // requested size (low 48 bits) | tag
};
static_assert(sizeof(BlockHeader) == 16 && 16 % alignof(std::max_align_t) == 0,
              "the caller's pointer must keep malloc's alignment");

// Before the header of a large block: its index in the slot table.
struct LargePrefix {
  std::size_t slot;
  std::size_t unused;
};
static_assert(sizeof(LargePrefix) == 16);

// Start of every chunk: the chunk list's link.
struct ChunkHeader {
  ChunkHeader* next;
  std::size_t bytes;
};
static_assert(sizeof(ChunkHeader) == 16);

// The class of a small block of the given requested size.
std::size_t ClassOf(std::size_t bytes) noexcept {
  if (bytes + sizeof(BlockHeader) <= kFineClasses * 16) return (bytes + 15) / 16;  // max(c, 1) * 16 bytes
  const std::size_t last = bytes + sizeof(BlockHeader) - 1;
  const int power = std::bit_width(last) - 1;  // 9 .. 12
  return kFineClasses + 4 * static_cast<std::size_t>(power - 9) + ((last >> (power - 2)) & 3);
}

// The bytes a block of class cls takes, its header included.
std::size_t ClassBlockBytes(std::size_t cls) noexcept {
  if (cls < kFineClasses) return sizeof(BlockHeader) + (cls == 0 ? 1 : cls) * 16;
  const std::size_t step = cls - kFineClasses;
  return (5 + step % 4) << (step / 4 + 7);
}

struct Shard {
  // Changed by the owning thread only (under the lock for the shared shard).
  alignas(kCacheLine) std::atomic<std::size_t> bytes{0};  // allocated minus freed by the owner
  Heap* heap = nullptr;
  unsigned index = 0;
  bool limited = false;  // the heap has a maximum size
  SpinLock lock;         // the shared shard only
  char* bump = nullptr;  // the unused rest of the newest chunk
  char* bump_end = nullptr;
  ChunkHeader* chunks = nullptr;
  // Slot table of the large blocks: a live block's base, or a free slot as
  // (index of the next free slot + 1) * 2 + 1; free_slot is that of the first.
  std::uintptr_t* slots = nullptr;
  std::size_t slot_count = 0;
  std::size_t slot_capacity = 0;
  std::uintptr_t free_slot = 1;  // none
  BlockHeader* free_lists[kClassCount] = {};
  // Written by other threads.
  alignas(kCacheLine) std::atomic<BlockHeader*> remote{nullptr};
  std::atomic<std::size_t> remote_bytes{0};  // freed by other threads
};

struct alignas(kCacheLine) Heap {
  constexpr explicit Heap(std::size_t maximum_size) : maximum(maximum_size) {
    for (unsigned i = 0; i <= kSharedShard; ++i) {
      shards[i].heap = this;
      shards[i].index = i;
      shards[i].limited = maximum_size != 0;
    }
  }

  // Claims bytes against the maximum; false when they do not fit.
  bool Reserve(std::size_t n) noexcept {
    std::size_t used = live.load(std::memory_order_relaxed);
    do {
      if (n > maximum - used) return false;
    } while (!live.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  void Release(std::size_t n) noexcept { live.fetch_sub(n, std::memory_order_relaxed); }

  const std::size_t maximum;                             // 0: growable
  alignas(kCacheLine) std::atomic<std::size_t> live{0};  // only when maximum > 0
  Shard shards[kOwnedShards + 1];
};
static_assert(offsetof(Heap, shards) % kCacheLine == 0 && sizeof(Shard) % kCacheLine == 0);

constinit Heap g_process_heap{0};

// ---- Registry of the live private heaps ----------------------------------

struct RegistrySlot {
  // The live heap's handle; 0 while the slot is free.
  std::atomic<std::uintptr_t> handle{0};
  // The live heap, or (free slots) the index of the next free slot.
  union {
    Heap* heap = nullptr;
    std::size_t next_free;
  };
};

constinit SpinLock g_registry_lock;  // Create and Destroy
constinit RegistrySlot g_slots[std::size_t{1} << kSlotBits];
constinit std::size_t g_slots_used = 1;  // slots ever taken; slot 0 is never
constinit std::size_t g_first_free = 0;  // 0: none
constinit std::uintptr_t g_serial = 1;   // the process heap's

// The heap the handle names, or null when it names no live heap.
Heap* LiveHeap(void* handle) noexcept {
  const auto ticket = reinterpret_cast<std::uintptr_t>(handle);
  const RegistrySlot& slot = g_slots[ticket & kSlotMask];
  // A null handle meets the empty slot 0, whose heap is null.
  if (slot.handle.load(std::memory_order_acquire) == ticket) return slot.heap;
  return ticket == kProcessHandle ? &g_process_heap : nullptr;
}

// Gives the heap a slot and its handle; null when every slot is taken.
void* Register(Heap* heap) noexcept {
  g_registry_lock.lock();
  std::size_t index = g_first_free;
  if (index != 0) {
    g_first_free = g_slots[index].next_free;
  } else if (g_slots_used <= kSlotMask) {
    index = g_slots_used++;
  } else {
    g_registry_lock.unlock();
    return nullptr;
  }
  const std::uintptr_t ticket = (++g_serial << kSlotBits) | index;
  g_slots[index].heap = heap;
  g_slots[index].handle.store(ticket, std::memory_order_release);
  g_registry_lock.unlock();
  return reinterpret_cast<void*>(ticket);
}

// Frees the handle's slot and gives back its heap; null when the handle
// names no live private heap (also when another thread freed it first).
Heap* Unregister(void* handle) noexcept {
  const auto ticket = reinterpret_cast<std::uintptr_t>(handle);
  const std::size_t index = ticket & kSlotMask;
  if (index == 0) return nullptr;
  g_registry_lock.lock();
  RegistrySlot& slot = g_slots[index];
  Heap* heap = nullptr;
  if (slot.handle.load(std::memory_order_relaxed) == ticket) {
    heap = slot.heap;
    slot.handle.store(0, std::memory_order_release);
    slot.next_free = g_first_free;
    g_first_free = index;
  }
  g_registry_lock.unlock();
  return heap;
}

// ---- Shard index leases -------------------------------------------------

constinit SpinLock g_lease_lock;
constinit std::uint64_t g_leased = 0;  // bit i: index i is held by a thread
static_assert(kOwnedShards == 64, "one bit per owned shard");

// Index + 1 of the calling thread's shard; 0 until its first allocation.
[[gnu::tls_model("initial-exec")]] constinit thread_local unsigned t_shard = 0;

// Returns the leased index when the thread ends. From then on the thread
// allocates from the shared shard.
struct Lease {
  ~Lease() {
    const unsigned index = t_shard - 1;
    t_shard = kSharedShard + 1;
    if (index < kOwnedShards) {
      g_lease_lock.lock();
      g_leased &= ~(std::uint64_t{1} << index);
      g_lease_lock.unlock();
    }
  }
};
thread_local Lease t_lease;

[[gnu::noinline]] unsigned TakeLease() noexcept {
  unsigned index = kSharedShard;
  g_lease_lock.lock();
  if (g_leased != ~std::uint64_t{0}) {
    index = static_cast<unsigned>(__builtin_ctzll(~g_leased));  // lowest free
    g_leased |= std::uint64_t{1} << index;
  }
  g_lease_lock.unlock();
  t_shard = index + 1;
  (void)&t_lease;  // registers the destructor that gives the index back
  return index;
}

unsigned ThisThreadShard() noexcept {
  const unsigned shard = t_shard;
  return shard != 0 ? shard - 1 : TakeLease();
}

// ---- Block storage of one shard (its owner, or under its lock) ------------

void AddBytes(Shard& shard, std::size_t bytes) noexcept {
  shard.bytes.store(shard.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

// A fresh small block of class cls from the newest chunk, or from a new one.
[[gnu::noinline]] BlockHeader* CarveSmall(Shard& shard, std::size_t cls) noexcept {
  const std::size_t need = ClassBlockBytes(cls);
  if (static_cast<std::size_t>(shard.bump_end - shard.bump) < need) {
    std::size_t chunk_bytes = shard.chunks == nullptr ? kFirstChunkBytes : 2 * shard.chunks->bytes;
    if (chunk_bytes > kLastChunkBytes || chunk_bytes < sizeof(ChunkHeader) + need) chunk_bytes = kLastChunkBytes;
    auto* chunk = static_cast<ChunkHeader*>(RawAlloc(chunk_bytes));
    if (chunk == nullptr) return nullptr;
    chunk->next = shard.chunks;
    chunk->bytes = chunk_bytes;
    shard.chunks = chunk;
    shard.bump = reinterpret_cast<char*>(chunk + 1);
    shard.bump_end = reinterpret_cast<char*>(chunk) + chunk_bytes;
  }
  auto* block = reinterpret_cast<BlockHeader*>(shard.bump);
  shard.bump += need;
  return block;
}

void PutSmall(Shard& shard, BlockHeader* block) noexcept {
  const std::size_t cls = ClassOf(block->info & kSizeMask);
  block->info = 0;
  block->next = shard.free_lists[cls];
  shard.free_lists[cls] = block;
}

[[gnu::noinline]] BlockHeader* AllocateLarge(Shard& shard, std::size_t bytes) noexcept {
  if (shard.free_slot == 1 && shard.slot_count == shard.slot_capacity) {
    const std::size_t capacity = shard.slot_capacity == 0 ? 64 : 2 * shard.slot_capacity;
    void* slots = std::realloc(shard.slots, capacity * sizeof *shard.slots);
    if (slots == nullptr) return nullptr;
    shard.slots = static_cast<std::uintptr_t*>(slots);
    shard.slot_capacity = capacity;
  }
  auto* prefix = static_cast<LargePrefix*>(RawAlloc(sizeof(LargePrefix) + sizeof(BlockHeader) + bytes));
  if (prefix == nullptr) return nullptr;
  std::size_t slot;
  if (shard.free_slot != 1) {
    slot = shard.free_slot / 2 - 1;
    shard.free_slot = shard.slots[slot];
  } else {
    slot = shard.slot_count++;
  }
  shard.slots[slot] = reinterpret_cast<std::uintptr_t>(prefix);
  prefix->slot = slot;
  auto* block = reinterpret_cast<BlockHeader*>(prefix + 1);
  block->info = bytes | kLargeTag;
  return block;
}

void FreeLarge(Shard& shard, BlockHeader* block) noexcept {
  LargePrefix* prefix = reinterpret_cast<LargePrefix*>(block) - 1;
  shard.slots[prefix->slot] = shard.free_slot;
  shard.free_slot = (prefix->slot + 1) * 2 + 1;
  block->info = 0;
  RawFree(prefix);
}

// Returns a block of the shard freed by its owner; the bytes are counted by
// the caller.
void TakeBack(Shard& shard, BlockHeader* block) noexcept {
  if ((block->info & ~kSizeMask) == kSmallTag) {
    PutSmall(shard, block);
  } else {
    FreeLarge(shard, block);
  }
}

// Takes back the blocks other threads pushed; the owner only.
[[gnu::noinline]] void DrainRemote(Shard& shard) noexcept {
  BlockHeader* block = shard.remote.exchange(nullptr, std::memory_order_acquire);
  while (block != nullptr) {
    BlockHeader* next = block->next;
    // Back to its live tag, which TakeBack reads.
    block->info = (block->info & kSizeMask) | ((block->info & ~kSizeMask) == kPushedSmallTag ? kSmallTag : kLargeTag);
    TakeBack(shard, block);
    block = next;
  }
}

void PushRemote(Shard& shard, BlockHeader* block, std::size_t bytes) noexcept {
  shard.remote_bytes.fetch_add(bytes, std::memory_order_release);
  block->info = bytes | ((block->info & ~kSizeMask) == kSmallTag ? kPushedSmallTag : kPushedLargeTag);
  BlockHeader* top = shard.remote.load(std::memory_order_relaxed);
  do {
    block->next = top;
  } while (!shard.remote.compare_exchange_weak(top, block, std::memory_order_release, std::memory_order_relaxed));
}

BlockHeader* AllocateIn(Shard& shard, std::size_t bytes) noexcept {
  BlockHeader* block;
  if (kSizeClasses && bytes <= kSmallMaxBytes) {
    const std::size_t cls = ClassOf(bytes);
    block = shard.free_lists[cls];
    if (block != nullptr) {
      shard.free_lists[cls] = block->next;
    } else {
      block = CarveSmall(shard, cls);
      if (block == nullptr) return nullptr;
    }
    block->info = bytes | kSmallTag;
  } else {
    block = AllocateLarge(shard, bytes);
    if (block == nullptr) return nullptr;
  }
  block->shard = &shard;
  AddBytes(shard, bytes);
  return block;
}

// Every large block and chunk of the shard, whatever is pushed or listed.
void ReleaseAll(Shard& shard) noexcept {
  for (std::size_t i = 0; i < shard.slot_count; ++i) {
    if (shard.slots[i] % 2 == 0) RawFree(reinterpret_cast<void*>(shard.slots[i]));
  }
  std::free(shard.slots);
  for (ChunkHeader* chunk = shard.chunks; chunk != nullptr;) {
    ChunkHeader* next = chunk->next;
    RawFree(chunk);
    chunk = next;
  }
}

// A process heap block: malloc'd, counted on the calling thread's shard.
void* AllocateRuntime(std::size_t bytes) noexcept {
  auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  if (block == nullptr) return nullptr;
  Shard& shard = g_process_heap.shards[ThisThreadShard()];
  block->shard = &shard;
  block->info = bytes | kRuntimeTag;
  if (shard.index == kSharedShard) {
    shard.lock.lock();
    AddBytes(shard, bytes);
    shard.lock.unlock();
  } else {
    AddBytes(shard, bytes);
  }
  return block + 1;
}

[[gnu::noinline]] void* AllocateSlow(Heap* heap, std::size_t bytes) noexcept {
  if (bytes >= kMaxBlockBytes || (heap->maximum != 0 && !heap->Reserve(bytes))) {
    errno = ENOMEM;
    return nullptr;
  }
  BlockHeader* block;
  if (heap == &g_process_heap) {
    if (void* pointer = AllocateRuntime(bytes)) return pointer;
    block = nullptr;
  } else {
    Shard& shard = heap->shards[ThisThreadShard()];
    if (shard.index == kSharedShard) {
      shard.lock.lock();
      block = AllocateIn(shard, bytes);
      shard.lock.unlock();
    } else {
      if (shard.remote.load(std::memory_order_relaxed) != nullptr) DrainRemote(shard);
      block = AllocateIn(shard, bytes);
    }
  }
  if (block == nullptr) {
    if (heap->maximum != 0) heap->Release(bytes);
    errno = ENOMEM;
    return nullptr;
  }
  return block + 1;
}

[[gnu::noinline]] void FreeSlow(BlockHeader* block, std::uint64_t tag) noexcept {
  const std::size_t bytes = block->info & kSizeMask;
  Shard& shard = *block->shard;
  if (shard.limited) shard.heap->Release(bytes);

  if (shard.index == kSharedShard) {
    shard.lock.lock();
    AddBytes(shard, -bytes);
    if (tag != kRuntimeTag) TakeBack(shard, block);
    shard.lock.unlock();
  } else if (shard.index + 1 == t_shard) {
    AddBytes(shard, -bytes);
    if (tag != kRuntimeTag) TakeBack(shard, block);
  } else if (tag != kRuntimeTag) {
    PushRemote(shard, block, bytes);
    return;
  } else {
    shard.remote_bytes.fetch_add(bytes, std::memory_order_release);
  }
  if (tag == kRuntimeTag) {
    block->info = 0;
    std::free(block);
  }
}

}  // namespace

void* HeapCreate(unsigned /*options*/, std::size_t initial_size, std::size_t maximum_size) {
  if (maximum_size != 0 && initial_size > maximum_size) {
    errno = EINVAL;
    return nullptr;
  }
  Heap* heap = new (std::nothrow) Heap(maximum_size);
  void* handle = heap != nullptr ? Register(heap) : nullptr;
  if (handle == nullptr) {
    delete heap;
    errno = ENOMEM;
  }
  return handle;
}

bool HeapDestroy(void* handle) {
  Heap* heap = Unregister(handle);
  if (heap == nullptr) {
    errno = EINVAL;
    return false;
  }
  for (Shard& shard : heap->shards) ReleaseAll(shard);
  delete heap;
  return true;
}

void* HeapAlloc(void* handle, std::size_t bytes) {
  Heap* heap = LiveHeap(handle);
  if (heap == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Fast path: a small block off the free list of the thread's own shard of
  // a growable private heap with nothing pushed back.
  const unsigned index = t_shard - 1;
  if (kSizeClasses && bytes <= kSmallMaxBytes && index < kOwnedShards && heap->maximum == 0 &&
      heap != &g_process_heap) {
    Shard& shard = heap->shards[index];
    const std::size_t cls = ClassOf(bytes);
    BlockHeader* block = shard.free_lists[cls];
    if (block != nullptr && shard.remote.load(std::memory_order_relaxed) == nullptr) {
      shard.free_lists[cls] = block->next;
      block->shard = &shard;
      block->info = bytes | kSmallTag;
      AddBytes(shard, bytes);
      return block + 1;
    }
  }
  return AllocateSlow(heap, bytes);
}

void HeapFree(void* /*heap*/, void* pointer) {
  if (pointer == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
  const std::uint64_t info = block->info;
  const std::uint64_t tag = info & ~kSizeMask;
  if (tag != kSmallTag && tag != kLargeTag && tag != kRuntimeTag) return;
  Shard& shard = *block->shard;
  // Fast path: a small block of the thread's own shard of a growable heap.
  const unsigned own = t_shard;
  if (tag == kSmallTag && shard.index + 1 == own && own <= kOwnedShards && !shard.limited) {
    AddBytes(shard, -(info & kSizeMask));
    PutSmall(shard, block);
    return;
  }
  FreeSlow(block, tag);
}

std::size_t HeapAllocatedBytes(void* handle) {
  Heap* heap = LiveHeap(handle);
  if (heap == nullptr) return 0;
  std::size_t total = 0;
  for (const Shard& shard : heap->shards) {
    // Remote first: every remote free seen here follows the allocation it
    // undoes, so the difference never goes below zero.
    const std::size_t remote = shard.remote_bytes.load(std::memory_order_acquire);
    total += shard.bytes.load(std::memory_order_relaxed) - remote;
  }
  return total;
}

void* ProcessHeap() { return reinterpret_cast<void*>(kProcessHandle); }

}  // namespace tv::platform
