/*
 * Supplies the out-of-line helpers of the traits: raising the invalid-operator error under a
 * caller's name, creating the zero accumulator of a decimal sum, and adding a double's square
 * under floating-point flags.
 */
#include "engine/agg/accumulation_traits.h"

#include <new>

#include "engine/base/bad_alloc.h"
#include "engine/base/checked_math.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

void ThrowInvalidOperator(const char* name) {
  const Exception error("invalid aggregation operator for this type.");
  error.Append(name);
  throw error;
}

std::uint64_t NewZeroDecimal(void* heap, DecimalHolder* holder, const char* name) {
  try {
    void* room = heap::Allocate(heap ? heap : heap::SingletonHeap(), sizeof(Decimal));
    if (room == nullptr) throw qor::bad_allocation();
    Decimal* zero = new (room) Decimal(std::int64_t{0});
    // From here holder owns the decimal; the returned word is only its address and dangles once
    // holder releases it.
    holder->Reset(heap, zero);
    return reinterpret_cast<std::uintptr_t>(zero);
  } catch (...) {
    RethrowWithTrail(name);
  }
}

bool AddSquareDouble(std::uint64_t& slot, double v) noexcept {
  int flags = 0;
  slot = std::bit_cast<std::uint64_t>(FlaggedSquareAdd(std::bit_cast<double>(slot), v, &flags));
  return flags == 0;
}

}  // namespace qor::zo::engine::agg
