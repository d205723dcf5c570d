/*
 * Publishes the chosen operation table through one atomic pointer, which Ops() reads without a
 * lock.
 */
#include "fclib/op_table.h"

#include <atomic>

namespace tv::fclib {

std::atomic<const OpTable*> g_table{nullptr};

void InstallTable(int mode) {
  const OpTable* t = mode == 5 ? &DecimalTable() : &DoubleTable(mode == 1 ? 1 : 0);
  g_table.store(t, std::memory_order_release);
}

}  // namespace tv::fclib
