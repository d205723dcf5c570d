#pragma once
// Slot arrays of the aggregate formula functions SUM, AVG, MIN and MAX, and
// FCLINIT, which allocates them from the settings file or returns them to
// the built-in arrays; COUNT's 64 fixed slots; and where each slot form
// stands in the host's passes. Process-wide and unlocked, like the other
// settings.
#include <cstdint>

#include "fclib/number.h"

namespace tv::fclib {

enum AggregateKind { kAggSum = 0, kAggAvg = 1, kAggMin = 2, kAggMax = 3 };
inline constexpr int kAggregateKinds = 4;
inline constexpr int kBuiltinSlots = 10;
// Larger (or negative) sizes from the settings file fall back to the
// built-in arrays.
inline constexpr int kMaxSlots = 1000000;

struct AggregateFamily {
  int capacity;            // 0 until the first FCLINIT
  int state;               // 1 built-in arrays in use, 0 allocated ones
  double* counts;          // AVG: per-slot counts (8-byte cells)
  double* sums;            // number mode 0: sums or least/greatest values
  NUMBER* numbers;         // decimal number modes: the same as NUMBERs
  unsigned char* flags;    // MIN, MAX: has-value flags
  int double_elements;     // elements behind counts and sums
  int number_elements;     // elements behind numbers
};

AggregateFamily& Family(AggregateKind kind);

// Slots that may be used for the given number mode: the capacity, bounded by
// what the value array of that mode holds (capacity n sizes the arrays of
// the mode that was in force when FCLINIT allocated them).
int UsableSlots(AggregateKind kind, bool decimal_mode);

// The slot forms SUM, AVG, MIN and MAX (by AggregateKind) and COUNT.
inline constexpr int kAggCount = kAggregateKinds;
inline constexpr int kSlotFunctions = kAggregateKinds + 1;
inline constexpr int kCountSlots = 64;

// Per slot form: the pass code of the host's last reply (initially 1) and
// the slot its next occurrence uses.
struct SlotCursor {
  uint16_t pass_code = 1;
  int index = 0;
};

SlotCursor& Cursor(int function);
// COUNT's slot index (0 .. kCountSlots - 1): its count.
double& CountSlot(int index);

// FCLINIT's actions by *mode: 1 allocate from the settings file, 2 release,
// 3 nothing, other values point every family at its built-in arrays.
void InitAggregates(int mode);

}  // namespace tv::fclib
