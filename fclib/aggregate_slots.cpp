#include "fclib/aggregate_slots.h"

#include <cstdlib>
#include <cstring>

#include "fclib/setup.h"
#include "fclib/test_hooks.h"
#include "platform/settings.h"

namespace tv::fclib {
namespace {

// Built-in arrays: room for capacity 10 with the allocation rule below
// (n+1 values, n+8 flags).
constexpr int kBuiltinValues = kBuiltinSlots + 1;
constexpr int kBuiltinFlags = kBuiltinSlots + 8;

struct Builtin {
  double counts[kBuiltinValues];
  double sums[kBuiltinValues];
  NUMBER numbers[kBuiltinValues];
  unsigned char flags[kBuiltinFlags];
};

// Blocks FCLINIT allocated and has not released yet, per family. Kept apart
// from the visible pointers, so that no allocation is ever lost when the
// visible pointers go back to the built-in arrays.
struct Owned {
  double* counts;
  double* sums;
  NUMBER* numbers;
  unsigned char* flags;
};

Builtin g_builtin[kAggregateKinds];
SlotCursor g_cursors[kSlotFunctions];
double g_count_slots[kCountSlots];
Owned g_owned[kAggregateKinds];

constinit AggregateFamily g_family[kAggregateKinds] = {
    {0, 1, g_builtin[0].counts, g_builtin[0].sums, g_builtin[0].numbers, g_builtin[0].flags,
     kBuiltinValues, kBuiltinValues},
    {0, 1, g_builtin[1].counts, g_builtin[1].sums, g_builtin[1].numbers, g_builtin[1].flags,
     kBuiltinValues, kBuiltinValues},
    {0, 1, g_builtin[2].counts, g_builtin[2].sums, g_builtin[2].numbers, g_builtin[2].flags,
     kBuiltinValues, kBuiltinValues},
    {0, 1, g_builtin[3].counts, g_builtin[3].sums, g_builtin[3].numbers, g_builtin[3].flags,
     kBuiltinValues, kBuiltinValues},
};

const char* const kSizeKeys[kAggregateKinds] = {"SumSize", "AvgSize", "MinSize", "MaxSize"};

void UseBuiltin(int k) {
  AggregateFamily& f = g_family[k];
  f.counts = g_builtin[k].counts;
  f.sums = g_builtin[k].sums;
  f.numbers = g_builtin[k].numbers;
  f.flags = g_builtin[k].flags;
  f.double_elements = kBuiltinValues;
  f.number_elements = kBuiltinValues;
  f.capacity = kBuiltinSlots;
}

void ReleaseOwned(int k) {
  Owned& o = g_owned[k];
  std::free(o.counts);
  std::free(o.sums);
  std::free(o.numbers);
  std::free(o.flags);
  o = Owned{};
}

// Decimal integer as the C run-time reads it (blanks, sign, digits); false
// when it lies outside 0..kMaxSlots.
bool ParseSlots(const char* text, int* n) {
  const long long v = std::strtoll(text, nullptr, 10);
  if (v < 0 || v > kMaxSlots) return false;
  *n = static_cast<int>(v);
  return true;
}

// Allocates the arrays of family k for n slots in the current number mode.
bool Allocate(int k, int n, bool decimal) {
  AggregateFamily& f = g_family[k];
  Owned& o = g_owned[k];
  const std::size_t values = static_cast<std::size_t>(n) + 1;
  const bool has_counts = k == kAggAvg;
  const bool has_flags = k == kAggMin || k == kAggMax;
  if (has_counts && (o.counts = static_cast<double*>(std::calloc(values, sizeof(double)))) == nullptr) return false;
  if (has_flags && (o.flags = static_cast<unsigned char*>(std::calloc(values + 7, 1))) == nullptr) return false;
  if (decimal) {
    if ((o.numbers = static_cast<NUMBER*>(std::calloc(values, sizeof(NUMBER)))) == nullptr) return false;
    f.numbers = o.numbers;
    f.number_elements = static_cast<int>(values);
  } else {
    if ((o.sums = static_cast<double*>(std::calloc(values, sizeof(double)))) == nullptr) return false;
    f.sums = o.sums;
    f.double_elements = static_cast<int>(values);
  }
  if (has_counts) f.counts = o.counts;
  if (has_flags) f.flags = o.flags;
  return true;
}

void ClearFirstSlot(int k) {
  AggregateFamily& f = g_family[k];
  f.sums[0] = 0.0;
  std::memset(&f.numbers[0], 0, sizeof(NUMBER));
  if (k == kAggAvg) f.counts[0] = 0.0;
  if (k == kAggMin || k == kAggMax) f.flags[0] = 0;
}

void AllocateFromProfile(int k) {
  // Arrays of an earlier FCLINIT 1 are released, not abandoned.
  ReleaseOwned(k);
  UseBuiltin(k);
  g_family[k].state = 1;
  char text[128];
  const std::size_t len =
      platform::ReadProfileString(kProfileSection, kSizeKeys[k], "", text, sizeof text);
  int n = 0;
  if (len > 0 && ParseSlots(text, &n)) {
    if (Allocate(k, n, Settings().number_mode != 0)) {
      g_family[k].capacity = n;
      g_family[k].state = 0;
    } else {
      ReleaseOwned(k);
      UseBuiltin(k);
    }
  }
  ClearFirstSlot(k);
}

}  // namespace

AggregateFamily& Family(AggregateKind kind) { return g_family[kind]; }

SlotCursor& Cursor(int function) { return g_cursors[function]; }

double& CountSlot(int index) { return g_count_slots[index]; }

void ResetAggregatesForTesting() {
  for (SlotCursor& c : g_cursors) c = SlotCursor{};
  for (double& count : g_count_slots) count = 0.0;
}

int UsableSlots(AggregateKind kind, bool decimal_mode) {
  const AggregateFamily& f = g_family[kind];
  const int held = (decimal_mode ? f.number_elements : f.double_elements) - 1;
  return f.capacity < held ? f.capacity : held;
}

void InitAggregates(int mode) {
  switch (mode) {
    case 1:
      for (int k = 0; k < kAggregateKinds; ++k) AllocateFromProfile(k);
      break;
    case 2:
      for (int k = 0; k < kAggregateKinds; ++k) {
        if (g_family[k].state != 0) continue;
        ReleaseOwned(k);
        UseBuiltin(k);
        g_family[k].state = 1;
      }
      break;
    case 3:
      break;
    default:
      for (int k = 0; k < kAggregateKinds; ++k) UseBuiltin(k);
      break;
  }
}

}  // namespace tv::fclib

extern "C" int FCLINIT(void* /*handle*/, const int* mode) {
  if (mode != nullptr) tv::fclib::InitAggregates(*mode);
  return 1;
}
