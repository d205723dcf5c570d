#pragma once
// The function table of the formula language: one read-only record per
// operator or function signature, 142 records numbered from 1 in a fixed
// order (a compiled call item stores the record number), and the registry
// of the executors that compute them.
//
// Executors register themselves per family: a family's source file defines
// its executors and one ExecutorRegistration object listing (record number,
// executor) pairs; the library's object files are all linked, so every
// registration runs when the library is loaded. Every record has an
// executor (a slot a test emptied ends the execution with 1002).
//
// Executor contract: args points to the argument values, first argument
// first; result is the workspace's result buffer, whose first u16 holds the
// argument count on entry. An executor writes one value there through the
// value writers of exec_support.h and returns 0, or returns a status that
// ends the execution. One that returns 0 without writing leaves the empty
// value of its record's result type.
#include <cstddef>
#include <cstdint>

#include "fclib/workspace.h"

namespace tv::fclib {

inline constexpr int kRecordCount = 142;
inline constexpr int kMaxArguments = 13;

// Type bits of the argument masks.
inline constexpr uint16_t kMaskS = FCL_STRING, kMaskN = FCL_NUMBER, kMaskL = FCL_LOGICAL, kMaskT = FCL_TIME,
                          kMaskD = FCL_DATE;
inline constexpr uint16_t kMaskNotLogical = kMaskS | kMaskN | kMaskT | kMaskD;
inline constexpr uint16_t kMaskAny = kMaskNotLogical | kMaskL;

struct FunctionRecord {
  char name[16];
  uint16_t rule;  // unification rule 0..3
  uint16_t argument_count;
  uint16_t result_type;
  uint16_t masks[kMaxArguments];
};

// Executor (workspace.h): the function of a record. FastExecutor: the fast
// form of an executor in number mode 0, which the runtime tries first: for
// arguments it takes, it writes the executor's value at out and returns its
// size; for others it writes nothing and returns 0, and the executor runs.
// It reads no workspace state and never fails (a status is the executor's
// to return).

// Record 1..142, else null.
const FunctionRecord* RecordAt(int number);
// The first record whose name matches (ASCII case ignored), 0 when none.
int FindByName(const char* name);
// The first record whose name matches and whose argument count is count; a
// count of 0 takes the first record of the name. 0 when none.
int FindByNameAndCount(const char* name, int count);

// The executors and their fast forms by record number (0 unused), null
// where none is registered, and a number that changes whenever a test
// replaces one.
extern Executor g_executors[kRecordCount + 1];
extern FastExecutor g_fast_executors[kRecordCount + 1];
extern unsigned g_executors_version;

// The executor registered for a record, or null.
inline Executor ExecutorOf(int number) {
  return (number >= 1 && number <= kRecordCount) ? g_executors[number] : nullptr;
}

struct ExecutorBinding {
  int record;
  Executor executor;
  FastExecutor fast = nullptr;
};

// Registers a family's executors when the library is loaded. A record out
// of range or registered twice is not taken; it is counted in
// RegistrationFaults().
class ExecutorRegistration {
 public:
  template <std::size_t N>
  explicit ExecutorRegistration(const ExecutorBinding (&bindings)[N]) {
    Register(bindings, N);
  }

 private:
  static void Register(const ExecutorBinding* bindings, std::size_t count);
};

int RegistrationFaults();

// Tests only: puts an executor (or null) in a record's slot and returns the
// one it held; the record keeps no fast form. Not for use while formulas
// run.
Executor ReplaceExecutorForTesting(int number, Executor executor);

}  // namespace tv::fclib
