// Heaps of our own over malloc/free.
//
// Blocks. Every block is one malloc'd piece: a 32-byte header (its shard, the
// links of its shard's live list, its requested size with a check tag)
// followed by the caller's bytes, so the caller's pointer keeps malloc's
// 16-byte alignment. Destroy walks the live lists and frees every block.
//
// Shards. A heap has kOwnedShards owned shards and one shared shard. A thread
// leases one owned-shard index on its first allocation, for all heaps at
// once, and returns it when it ends; while it holds index i it alone changes
// shard i of every heap, so its own allocations and frees take no lock and no
// atomic read-modify-write. A block freed by another thread is pushed on its
// shard's remote stack (one atomic add, one compare-and-swap); the owner
// unlinks and frees the pushed blocks on its next allocation from that heap,
// or Destroy does.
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
// (malloc grows on demand), but an initial size above a non-zero maximum is
// refused with EINVAL. The process heap uses the same block format and is
// never destroyed. A handle that is misaligned or lacks the magic word of a
// live heap is refused; a block without the check tag is not freed. Blocks
// pushed to a shard whose thread has ended are freed when another thread
// leases that index and allocates from the heap, or when the heap is
// destroyed.
#include "platform/heap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/thread.h"

namespace tv::platform {
namespace {

constexpr std::size_t kCacheLine = 64;
constexpr unsigned kOwnedShards = 64;
constexpr unsigned kSharedShard = kOwnedShards;  // index of the locked shard
constexpr std::uint64_t kHeapMagic = 0x3150414548565451ull;  // "QTVHEAP1"
constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kBlockTag = std::uint64_t{0xB10C} << 48;
// No address space holds a block this large; refusing it early also keeps
// header size + bytes from wrapping around.
constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 47;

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
  Shard* shard;
  BlockHeader* prev;
  BlockHeader* next;
  // Requested size (low 48 bits) | kBlockTag while live; once pushed on the
  // remote stack, the next block of that stack.
  std::atomic<std::uint64_t> info;
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0,
              "the caller's pointer must keep malloc's alignment");

struct Shard {
  // Changed by the owning thread only (under the lock for the shared shard).
  alignas(kCacheLine) BlockHeader* head = nullptr;
  std::atomic<std::size_t> bytes{0};  // allocated minus freed by the owner
  Heap* heap = nullptr;
  unsigned index = 0;
  bool limited = false;  // the heap has a maximum size
  SpinLock lock;  // the shared shard only
  // Written by other threads.
  alignas(kCacheLine) std::atomic<BlockHeader*> remote{nullptr};
  std::atomic<std::size_t> remote_bytes{0};  // freed by other threads
};

// Two-line aligned: each shard then fills one pair of lines that the
// processor fetches together.
struct alignas(2 * kCacheLine) Heap {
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

  std::atomic<std::uint64_t> magic{kHeapMagic};
  const std::size_t maximum;  // 0: growable
  alignas(kCacheLine) std::atomic<std::size_t> live{0};  // only when maximum > 0
  Shard shards[kOwnedShards + 1];
};
static_assert(offsetof(Heap, shards) % (2 * kCacheLine) == 0 && sizeof(Shard) == 2 * kCacheLine);

constinit Heap g_process_heap{0};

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

// ---- Live lists ---------------------------------------------------------

void Link(Shard& shard, BlockHeader* block, std::size_t bytes) noexcept {
  block->prev = nullptr;
  block->next = shard.head;
  if (shard.head != nullptr) shard.head->prev = block;
  shard.head = block;
  shard.bytes.store(shard.bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void Unlink(Shard& shard, BlockHeader* block) noexcept {
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else {
    shard.head = block->next;
  }
  if (block->next != nullptr) block->next->prev = block->prev;
}

void FreeBlock(BlockHeader* block) noexcept {
  block->info.store(0, std::memory_order_relaxed);
  std::free(block);
}

// Frees the blocks other threads pushed; the owner only.
[[gnu::noinline]] void DrainRemote(Shard& shard) noexcept {
  BlockHeader* block = shard.remote.exchange(nullptr, std::memory_order_acquire);
  while (block != nullptr) {
    auto* next = reinterpret_cast<BlockHeader*>(block->info.load(std::memory_order_relaxed));
    Unlink(shard, block);
    FreeBlock(block);
    block = next;
  }
}

void PushRemote(Shard& shard, BlockHeader* block, std::size_t bytes) noexcept {
  shard.remote_bytes.fetch_add(bytes, std::memory_order_release);
  BlockHeader* top = shard.remote.load(std::memory_order_relaxed);
  do {
    block->info.store(reinterpret_cast<std::uintptr_t>(top), std::memory_order_relaxed);
  } while (!shard.remote.compare_exchange_weak(top, block, std::memory_order_release,
                                               std::memory_order_relaxed));
}

Heap* LiveHeap(void* handle) noexcept {
  if (handle == nullptr || reinterpret_cast<std::uintptr_t>(handle) % alignof(Heap) != 0) return nullptr;
  Heap* heap = static_cast<Heap*>(handle);
  return heap->magic.load(std::memory_order_relaxed) == kHeapMagic ? heap : nullptr;
}

}  // namespace

void* HeapCreate(unsigned /*options*/, std::size_t initial_size, std::size_t maximum_size) {
  if (maximum_size != 0 && initial_size > maximum_size) {
    errno = EINVAL;
    return nullptr;
  }
  Heap* heap = new (std::nothrow) Heap(maximum_size);
  if (heap == nullptr) errno = ENOMEM;
  return heap;
}

bool HeapDestroy(void* handle) {
  Heap* heap = LiveHeap(handle);
  if (heap == nullptr || heap == &g_process_heap) {
    errno = EINVAL;
    return false;
  }
  heap->magic.store(0, std::memory_order_relaxed);
  for (Shard& shard : heap->shards) {
    // Pushed blocks are still on the live list: the walk frees them too.
    shard.remote.store(nullptr, std::memory_order_relaxed);
    for (BlockHeader* block = shard.head; block != nullptr;) {
      BlockHeader* next = block->next;
      FreeBlock(block);
      block = next;
    }
    shard.head = nullptr;
  }
  delete heap;
  return true;
}

void* HeapAlloc(void* handle, std::size_t bytes) {
  Heap* heap = LiveHeap(handle);
  if (heap == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (bytes >= kMaxBlockBytes || (heap->maximum != 0 && !heap->Reserve(bytes))) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  if (block == nullptr) {
    if (heap->maximum != 0) heap->Release(bytes);
    errno = ENOMEM;
    return nullptr;
  }
  Shard& shard = heap->shards[ThisThreadShard()];
  block->shard = &shard;
  block->info.store(bytes | kBlockTag, std::memory_order_relaxed);
  if (shard.index == kSharedShard) {
    shard.lock.lock();
    Link(shard, block, bytes);
    shard.lock.unlock();
  } else {
    if (shard.remote.load(std::memory_order_relaxed) != nullptr) DrainRemote(shard);
    Link(shard, block, bytes);
  }
  return block + 1;
}

void HeapFree(void* /*heap*/, void* pointer) {
  if (pointer == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
  const std::uint64_t info = block->info.load(std::memory_order_relaxed);
  if ((info & ~kSizeMask) != kBlockTag) return;
  const std::size_t bytes = info & kSizeMask;
  Shard& shard = *block->shard;
  if (shard.limited) shard.heap->Release(bytes);

  if (shard.index == kSharedShard) {
    shard.lock.lock();
    Unlink(shard, block);
    shard.bytes.store(shard.bytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
    shard.lock.unlock();
  } else if (shard.index + 1 == t_shard) {
    Unlink(shard, block);
    shard.bytes.store(shard.bytes.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
  } else {
    PushRemote(shard, block, bytes);
    return;
  }
  FreeBlock(block);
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

void* ProcessHeap() { return &g_process_heap; }

}  // namespace tv::platform
