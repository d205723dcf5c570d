#include "fclib/op_table.h"

#include <atomic>

namespace tv::fclib {
namespace {

// Empty until the load-time set-up installs the decimal table (reads fall
// back to it meanwhile); atomic so that unlocked readers are well defined.
std::atomic<const OpTable*> g_table{nullptr};

}  // namespace

const OpTable& Ops() {
  const OpTable* t = g_table.load(std::memory_order_acquire);
  return t != nullptr ? *t : DecimalTable();
}

void InstallTable(int mode) {
  const OpTable* t = mode == 5 ? &DecimalTable() : &DoubleTable(mode == 1 ? 1 : 0);
  g_table.store(t, std::memory_order_release);
}

}  // namespace tv::fclib
