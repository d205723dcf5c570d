// Executors of the aggregate functions: the slot forms COUNT, SUM, AVG, MIN
// and MAX, running aggregates whose slots survive from one execution to the
// next; the P forms PCOUNT ... PMAX, which take every datum in one call; and
// the G, R and A family, which gives the number zero.
//
// An aggregate takes its data from the host, for the field or variable
// whose reference item ran just before its call item (its argument's, or
// its second argument's); after any other item it aggregates nothing.
// Host protocol: the callback is called with its first argument replaced by
// a pointer to a uint32_t request code (slot forms: 3 probe, 2 next datum)
// or by the function's name text "COUNT", "SUM", "AVG", "MIN" or "MAX" (P
// forms), the source name ("" for the probe), the datum buffer and the
// kind, which holds the source item's type on the first call of a loop and
// the last reply's kind after that.
// - Probe (not COUNT): 0xFFFE computes as the P form, 0xFFFF goes on as a
//   slot form, any other status gives no result.
// - Slot forms: a status of 0xFFFF asks again; any other status is the pass
//   code. A pass code other than the last one starts the slot indexes of
//   that function at 0 again. Kind 0xFFFE ends and keeps the slot, 0xFFFF
//   ends and clears it; each end advances the function's slot index. An
//   index at the function's slot count (COUNT: 64) gives the number zero
//   with the pass code as the status.
// - P forms: a status other than 0 asks again; kind 0xFFFF ends.
// - Any other kind is a datum, read as a number of the representation its
//   high byte names whatever its low byte says; a text datum must end
//   within the datum buffer (else 1005). COUNT and PCOUNT only count.
// AVG and PAVG of no datum give 0/0 (not a number) in number mode 0. The
// slot positions and contents are process-wide and unlocked.
#include "fclib/aggregate_slots.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

enum Function { kSum = kAggSum, kAvg = kAggAvg, kMin = kAggMin, kMax = kAggMax, kCount = kAggCount };

constexpr uint16_t kAskAgain = 0xFFFF;
constexpr uint16_t kAsPForm = 0xFFFE;
constexpr uint16_t kEndKeep = 0xFFFE;
constexpr uint16_t kEndClear = 0xFFFF;
constexpr uint32_t kProbe = 3;
constexpr uint32_t kNext = 2;

const char* const kPFormNames[kSlotFunctions] = {"SUM", "AVG", "MIN", "MAX", "COUNT"};

// One accumulator: a slot, or the P form's locals. Only the members of the
// function and of the number mode in use are read.
struct Cell {
  double* count = nullptr;  // COUNT, AVG
  double* value = nullptr;  // number mode 0: sum, least or greatest
  NUMBER* number = nullptr;  // decimal modes: the same
  unsigned char* flag = nullptr;  // MIN, MAX: a value is held
};

bool IsReference(const unsigned char* item) {
  return item != nullptr && (item[0] == FCL_FIELD || item[0] == FCL_VARIABLE);
}

unsigned char* Datum(Workspace* ws) { return ws->result + kDatumOffset; }

int SlotLimit(Function f) {
  return f == kCount ? kCountSlots : UsableSlots(static_cast<AggregateKind>(f), DecimalMode());
}

Cell SlotCell(Function f, int i) {
  Cell c;
  if (f == kCount) {
    c.count = &CountSlot(i);
    return c;
  }
  AggregateFamily& family = Family(static_cast<AggregateKind>(f));
  if (DecimalMode()) {
    c.number = &family.numbers[i];
  } else {
    c.value = &family.sums[i];
  }
  if (f == kAvg) c.count = &family.counts[i];
  if (f == kMin || f == kMax) c.flag = &family.flags[i];
  return c;
}

uint16_t Accumulate(Workspace* ws, Function f, const Cell& c, uint16_t kind) {
  if (f == kCount) {
    *c.count += 1;
    return 0;
  }
  const unsigned char* datum = Datum(ws);
  if (IsTextRepresentation(kind >> 8u) && std::memchr(datum, 0, kDatumSize) == nullptr) return FCL_ERR_NAME;
  BuildValue(static_cast<uint16_t>((kind & 0xFF00u) | FCL_NUMBER), 0, datum, ws->result, ws);
  const bool decimal = DecimalMode();
  double v = 0.0;
  if (decimal) {
    ReadFirst(ws, ws->result);
  } else {
    v = DoubleOf(ws->result);
  }
  const OpTable& ops = Ops();
  switch (f) {
    case kAvg:
      *c.count += 1;
      [[fallthrough]];
    case kSum:
      if (decimal) {
        ops.add(c.number, &ws->scratch);
      } else {
        *c.value += v;
      }
      return 0;
    case kMin:
    case kMax: {
      bool take = *c.flag == 0;
      if (!take && decimal) {
        const int order = ops.compare(&ws->scratch, c.number);
        take = f == kMin ? order < 0 : order > 0;
      } else if (!take) {
        take = f == kMin ? v < *c.value : v > *c.value;
      }
      if (take) {
        if (decimal) {
          std::memcpy(c.number, &ws->scratch, sizeof(NUMBER));
        } else {
          *c.value = v;
        }
      }
      *c.flag = 1;
      return 0;
    }
    default: return 0;
  }
}

void WriteResult(Workspace* ws, Function f, const Cell& c) {
  if (!DecimalMode()) {
    if (f == kCount) {
      PutDouble(ws, *c.count);
    } else if (f == kAvg) {
      PutDouble(ws, *c.value / *c.count);
    } else {
      PutDouble(ws, *c.value);
    }
    return;
  }
  const OpTable& ops = Ops();
  if (f == kCount) {
    ops.from_double(&ws->scratch, *c.count);
    PutNumber(ws, &ws->scratch);
  } else if (f == kAvg) {
    ops.from_double(&ws->scratch, *c.count);
    std::memcpy(&ws->scratch2, c.number, sizeof(NUMBER));
    ops.divide(&ws->scratch2, &ws->scratch);
    PutNumber(ws, &ws->scratch2);
  } else {
    PutNumber(ws, c.number);
  }
}

void Clear(const Cell& c) {
  if (c.count != nullptr) *c.count = 0.0;
  if (c.value != nullptr) *c.value = 0.0;
  if (c.number != nullptr) Ops().zero(c.number);
  if (c.flag != nullptr) *c.flag = 0;
}

template <Function F>
uint16_t PForm(Args, unsigned char*, Workspace* ws) {
  double count = 0.0, value = 0.0;
  NUMBER number;
  Ops().zero(&number);
  unsigned char flag = 0;
  const Cell cell{&count, &value, &number, &flag};
  const unsigned char* item = ws->current_item;
  if (!IsReference(item)) return 0;
  if (ws->callback == nullptr) return FCL_ERR_NAME;
  const char* name = reinterpret_cast<const char*>(item + 1);
  uint16_t kind = item[0];
  while (true) {
    const uint16_t st = ws->callback(const_cast<char*>(kPFormNames[F]), name, Datum(ws), &kind);
    if (st != 0) continue;
    if (kind == kEndClear) {
      WriteResult(ws, F, cell);
      return 0;
    }
    if (const uint16_t e = Accumulate(ws, F, cell, kind); e != 0) return e;
  }
}

template <Function F>
uint16_t SlotForm(Args args, unsigned char* result, Workspace* ws) {
  if (ws->callback == nullptr) return FCL_ERR_NAME;
  if (F != kCount) {
    uint32_t code = kProbe;
    uint16_t kind = 0;
    const uint16_t st = ws->callback(&code, "", Datum(ws), &kind);
    if (st == kAsPForm) return PForm<F>(args, result, ws);
    if (st != kAskAgain) return 0;
  }
  SlotCursor& cursor = Cursor(F);
  const unsigned char* item = ws->current_item;
  if (!IsReference(item)) {
    if (cursor.index < kMaxSlots) ++cursor.index;
    return 0;
  }
  const char* name = reinterpret_cast<const char*>(item + 1);
  uint16_t kind = item[0];
  while (true) {
    uint32_t code = kNext;
    const uint16_t st = ws->callback(&code, name, Datum(ws), &kind);
    if (st == kAskAgain) continue;
    if (st != cursor.pass_code) {
      cursor.index = 0;
      cursor.pass_code = st;
    }
    if (cursor.index >= SlotLimit(F)) {
      PutZero(ws);
      return st;
    }
    const Cell cell = SlotCell(F, cursor.index);
    if (kind == kEndKeep || kind == kEndClear) {
      WriteResult(ws, F, cell);
      if (kind == kEndClear) Clear(cell);
      ++cursor.index;
      return 0;
    }
    if (const uint16_t e = Accumulate(ws, F, cell, kind); e != 0) return e;
  }
}

uint16_t Zero(Args, unsigned char*, Workspace* ws) {
  PutZero(ws);
  return 0;
}

const ExecutorBinding kAggregateExecutors[] = {
    {67, SlotForm<kCount>},  {107, SlotForm<kCount>}, {68, PForm<kCount>}, {108, PForm<kCount>},
    {69, SlotForm<kSum>},    {109, SlotForm<kSum>},   {70, PForm<kSum>},   {110, PForm<kSum>},
    {71, SlotForm<kAvg>},    {111, SlotForm<kAvg>},   {72, PForm<kAvg>},   {112, PForm<kAvg>},
    {73, SlotForm<kMin>},    {113, SlotForm<kMin>},   {74, PForm<kMin>},   {114, PForm<kMin>},
    {75, SlotForm<kMax>},    {115, SlotForm<kMax>},   {76, PForm<kMax>},   {116, PForm<kMax>},
    {93, Zero},  {94, Zero},  {95, Zero},  {96, Zero},  {97, Zero},  {98, Zero},  {99, Zero},  {100, Zero},
    {101, Zero}, {102, Zero}, {103, Zero}, {104, Zero}, {105, Zero}, {106, Zero}, {117, Zero}, {118, Zero},
    {119, Zero}, {120, Zero}, {121, Zero}, {122, Zero}, {123, Zero}, {124, Zero}, {125, Zero}, {126, Zero},
    {127, Zero}, {128, Zero}, {129, Zero}, {130, Zero}, {131, Zero}, {132, Zero}, {133, Zero}, {134, Zero},
    {135, Zero}, {136, Zero}, {137, Zero}, {138, Zero}, {139, Zero}, {140, Zero}, {141, Zero}, {142, Zero},
};
const ExecutorRegistration kRegistration(kAggregateExecutors);

}  // namespace
}  // namespace tv::fclib
