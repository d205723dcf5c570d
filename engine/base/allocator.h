#pragma once
// The allocator of every engine container: one heap handle, allocation
// through qor::heap, null results turned into "bad allocation".
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "engine/base/bad_alloc.h"
#include "support/allocator/heap.h"

namespace qor {

template <class T>
class allocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  allocator() noexcept : heap_(heap::SingletonHeap()) {}
  // A null handle means the singleton heap.
  explicit allocator(void* heap) noexcept : heap_(heap ? heap : heap::SingletonHeap()) {}
  template <class U>
  allocator(const allocator<U>& other) noexcept : heap_(other.heap()) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw bad_allocation();
    void* p = heap::Allocate(heap_, n * sizeof(T));
    if (p == nullptr) throw bad_allocation();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { heap::Deallocate(heap_, p, n * sizeof(T)); }

  void* heap() const noexcept { return heap_; }

  template <class U>
  bool operator==(const allocator<U>& other) const noexcept {
    return heap_ == other.heap();
  }

 private:
  void* heap_;
};

// The allocator over the same heap whose containers leave new elements
// default-initialised when no value is given (resize(n), vector(n)): for
// buffers of plain words that are filled right after, by several threads.
template <class T>
class default_init_allocator : public allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = default_init_allocator<U>;
  };

  default_init_allocator() noexcept = default;
  explicit default_init_allocator(void* heap) noexcept : allocator<T>(heap) {}
  template <class U>
  default_init_allocator(const allocator<U>& other) noexcept : allocator<T>(other.heap()) {}

  template <class U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace qor
