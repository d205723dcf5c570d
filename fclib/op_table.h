#pragma once
// The process-wide operation table behind the Num* exports: decimal kernels
// on 28-byte NUMBERs or double kernels on 8-byte doubles. The formula
// executors call the table entries directly.
#include <atomic>

#include "fclib/number.h"

namespace tv::fclib {

struct OpTable {
  int type;  // 5 decimal; 1 or 0 double
  int size;  // 28 or 8
  // Writes the value's text into out (room for kTextWork bytes).
  void (*to_text)(const NUMBER* value, char* out, int form, int decimals);
  void (*from_text)(NUMBER* out, const char* text);
  void (*from_int)(NUMBER* out, int value);
  void (*from_double)(NUMBER* out, double value);
  int (*compare)(const NUMBER* a, const NUMBER* b);
  int (*is_zero)(const NUMBER* a);
  void (*zero)(NUMBER* a);
  void (*minimum)(NUMBER* out);
  void (*maximum)(NUMBER* out);
  void (*negate)(NUMBER* a);
  void (*integer_part)(NUMBER* a);
  void (*add)(NUMBER* a, const NUMBER* b);
  void (*subtract)(NUMBER* a, const NUMBER* b);
  void (*multiply)(NUMBER* a, const NUMBER* b);
  void (*divide)(NUMBER* a, const NUMBER* b);
};

const OpTable& DecimalTable();
const OpTable& DoubleTable(int type);

// Empty until the load-time set-up installs the decimal table (reads fall
// back to it meanwhile); atomic so that unlocked readers are well defined.
extern std::atomic<const OpTable*> g_table;

// The table in force. Set once before use; switching while other threads
// compute is the caller's mistake.
inline const OpTable& Ops() {
  const OpTable* t = g_table.load(std::memory_order_acquire);
  return t != nullptr ? *t : DecimalTable();
}
// Mode 5: decimal; 1: double, type 1; anything else: double, type 0.
void InstallTable(int mode);

}  // namespace tv::fclib
