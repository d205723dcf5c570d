#pragma once
// Failing engine allocations on purpose, for test programs only.
//
// A test program that links failing_allocations.cpp defines the heap entry
// points qor::heap::Create, Destroy, Allocate and Deallocate itself; the
// program's own definitions win over the allocator library's at link time,
// and each forwards to the library's (found with dlsym(RTLD_NEXT)). Neither
// the library nor the engine changes, and a program without the file pays
// nothing.
//
// While disarmed the definitions only keep the set of live private heaps.
// Armed, they count every allocation, make exactly the Nth of them fail
// (a null block, which the engine's allocator turns into "bad allocation")
// and, with a budget, refuse a block of a heap created while armed (the
// request pool's heaps) once the live bytes of those heaps would pass the
// budget; the peak of those live bytes is kept. One arming at a time, for
// the whole process: every thread's allocations count.
#include <cstddef>
#include <cstdint>
#include <map>

namespace tv_test {

class FailingAllocations {
 public:
  // fail_nth 0 fails none; budget 0 is unlimited. Counts start at zero.
  static void Arm(std::uint64_t fail_nth, std::size_t budget);
  static void Disarm();

  // Since the last Arm: allocations asked for (failed ones included), the
  // allocations refused, and the peak live bytes of the heaps created since.
  static std::uint64_t Allocations();
  static std::uint64_t Refused();
  static std::size_t PeakBytes();

  // Every live private heap with its live bytes, and the singleton heap.
  static std::map<void*, std::size_t> LiveHeaps();
};

// Arms for its lifetime.
class ArmedAllocations {
 public:
  ArmedAllocations(std::uint64_t fail_nth, std::size_t budget) { FailingAllocations::Arm(fail_nth, budget); }
  ~ArmedAllocations() { FailingAllocations::Disarm(); }
  ArmedAllocations(const ArmedAllocations&) = delete;
  ArmedAllocations& operator=(const ArmedAllocations&) = delete;
};

}  // namespace tv_test
