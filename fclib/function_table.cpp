/*
 * Maps function names of the formula language to record numbers, and record numbers to the
 * executors that run them. A lookup scans the constant records by name and, if asked, by argument
 * count; the number it gives indexes both executor arrays. Executor files fill those arrays
 * through static ExecutorRegistration objects while the library loads, so the arrays are complete
 * only after that. They bind by literal number, as exec_val.cpp does with 28, 77 and 78, so a
 * record inserted in the middle would shift later functions onto wrong executors. Number 0 means
 * no function, and slot 0 of each array stays unused.
 */
#include "fclib/function_table.h"

namespace tv::fclib {
namespace {

// One-letter aliases keep a record on one line. Each is a set of value types, used both for a
// result and for an argument position.
constexpr uint16_t S = kMaskS, N = kMaskN, L = kMaskL, T = kMaskT, D = kMaskD;
// Sets are joined with a bitwise or, so an argument marked SD takes a value of either type.
constexpr uint16_t SN = S | N, NL = N | L, ST = S | T, SD = S | D;
// The ordering functions LE, GE, LT, GT, BETWEEN and IN use X for their arguments, while EQ and NE
// use A and so also compare logical values.
constexpr uint16_t X = kMaskNotLogical, A = kMaskAny;

// The records in their fixed order; record k is kRecords[k - 1].
constexpr FunctionRecord kRecords[kRecordCount] = {
    {"AND", 0, 2, L, {L, L}},          // 1
    {"OR", 0, 2, L, {L, L}},           // 2
    {"EQ", 1, 2, L, {A, A}},           // 3
    {"NE", 1, 2, L, {A, A}},           // 4
    {"LE", 1, 2, L, {X, X}},           // 5
    {"GE", 1, 2, L, {X, X}},           // 6
    {"LT", 1, 2, L, {X, X}},           // 7
    {"GT", 1, 2, L, {X, X}},           // 8
    {"ADD", 2, 2, SN, {SN, SN}},       // 9
    {"SUB", 0, 2, N, {N, N}},          // 10
    {"MUL", 0, 2, N, {N, N}},          // 11
    {"DIV", 0, 2, N, {N, N}},          // 12
    {"MOD", 0, 2, N, {N, N}},          // 13
    {"NEG", 0, 1, N, {N}},             // 14
    {"NOT", 0, 1, L, {NL}},            // 15
    {"BETWEEN", 1, 3, L, {X, X, X}},   // 16
    {"IN", 1, 2, L, {X, X}},           // 17
    {"IN", 1, 3, L, {X, X, X}},        // 18
    {"IN", 1, 4, L, {X, X, X, X}},     // 19
    {"IN", 1, 5, L, {X, X, X, X, X}},  // 20
    {"LEFT", 0, 2, S, {S, N}},         // 21
    {"RIGHT", 0, 2, S, {S, N}},        // 22
    {"MID", 0, 3, S, {S, N, N}},       // 23
    {"MID", 0, 2, S, {S, N}},          // 24
    {"STR", 0, 3, S, {N, N, N}},       // 25
    {"STR", 0, 2, S, {N, N}},          // 26
    {"STR", 0, 1, S, {A}},             // 27
    {"VAL", 0, 1, N, {A}},             // 28
    {"LEN", 0, 1, N, {S}},             // 29
    {"REP", 0, 2, S, {S, N}},          // 30
    {"SPC", 0, 1, S, {N}},             // 31
    {"AT", 0, 2, N, {S, S}},           // 32
    {"LIKE", 0, 2, L, {S, S}},         // 33
    {"ASC", 0, 1, N, {S}},             // 34
    {"CHR", 0, 1, S, {N}},             // 35
    {"ABS", 0, 1, N, {N}},             // 36
    {"INT", 0, 1, N, {N}},             // 37
    {"ROUND", 0, 1, N, {N}},           // 38
    {"ROUND", 0, 2, N, {N, N}},        // 39
    {"DATE", 0, 0, D, {}},             // 40
    {"TIME", 0, 0, T, {}},             // 41
    {"YEAR", 0, 1, N, {SD}},           // 42
    {"MONTH", 0, 1, N, {SD}},          // 43
    {"DAY", 0, 1, N, {SD}},            // 44
    {"DOW", 0, 1, N, {SD}},            // 45
    {"CDOW", 0, 1, S, {SD}},           // 46
    {"DTOC", 0, 1, S, {SD}},           // 47
    {"CTOD", 0, 1, D, {S}},            // 48
    {"ADATE", 0, 2, D, {D, N}},        // 49
    {"CDATE", 0, 2, N, {D, D}},        // 50
    {"SEI2WA", 0, 1, S, {SD}},         // 51
    {"WA2SEI", 0, 1, D, {S}},          // 52
    {"WYEAR", 0, 1, N, {SD}},          // 53
    {"NENGO", 0, 1, S, {SD}},          // 54
    {"SEI2WA1", 0, 1, S, {SD}},        // 55
    {"SEI2WA1Z", 0, 1, S, {SD}},       // 56
    {"MONTH2", 0, 1, S, {SD}},         // 57
    {"HOUR", 0, 1, N, {ST}},           // 58
    {"MINT", 0, 1, N, {ST}},           // 59
    {"SEC", 0, 1, N, {ST}},            // 60
    {"TTOC", 0, 1, S, {ST}},           // 61
    {"CTOT", 0, 1, T, {S}},            // 62
    {"ATIME", 0, 2, T, {T, N}},        // 63
    {"CTIME", 0, 3, N, {T, T, N}},     // 64
    {"CTIME", 0, 2, N, {T, T}},        // 65
    {"IF", 3, 3, A, {L, A, A}},        // 66
    {"COUNT", 0, 1, N, {A}},           // 67
    {"PCOUNT", 0, 1, N, {A}},          // 68
    {"SUM", 0, 1, N, {N}},             // 69
    {"PSUM", 0, 1, N, {N}},            // 70
    {"AVG", 0, 1, N, {N}},             // 71
    {"PAVG", 0, 1, N, {N}},            // 72
    {"MIN", 2, 1, N, {N}},             // 73
    {"PMIN", 2, 1, N, {N}},            // 74
    {"MAX", 2, 1, N, {N}},             // 75
    {"PMAX", 2, 1, N, {N}},            // 76
    {"REVERSE", 0, 1, S, {S}},         // 77
    {"REPLACE", 0, 3, S, {S, S, S}},   // 78
    {"FORMAT", 0, 2, S, {A, S}},       // 79
    {"PAGE", 0, 0, S, {}},             // 80
    {"PAGE", 0, 2, S, {N, N}},         // 81
    {"SELECT", 3, 3, A, {N, A, A}},    // 82
    {"SELECT", 3, 4, A, {N, A, A, A}},                       // 83
    {"SELECT", 3, 5, A, {N, A, A, A, A}},                    // 84
    {"SELECT", 3, 6, A, {N, A, A, A, A, A}},                 // 85
    {"SELECT", 3, 7, A, {N, A, A, A, A, A, A}},              // 86
    {"SELECT", 3, 8, A, {N, A, A, A, A, A, A, A}},           // 87
    {"SELECT", 3, 9, A, {N, A, A, A, A, A, A, A, A}},        // 88
    {"SELECT", 3, 10, A, {N, A, A, A, A, A, A, A, A, A}},    // 89
    {"SELECT", 3, 11, A, {N, A, A, A, A, A, A, A, A, A, A}}, // 90
    {"IDATE", 0, 0, D, {}},            // 91
    {"ITIME", 0, 0, T, {}},            // 92
    {"GSUM", 0, 1, N, {N}},            // 93
    {"GAVG", 0, 1, N, {N}},            // 94
    {"GMAX", 2, 1, N, {N}},            // 95
    {"GMIN", 2, 1, N, {N}},            // 96
    {"GCOUNT", 0, 1, N, {A}},          // 97
    {"RSUM", 0, 1, N, {N}},            // 98
    {"RAVG", 0, 1, N, {N}},            // 99
    {"RMAX", 2, 1, N, {N}},            // 100
    {"RMIN", 2, 1, N, {N}},            // 101
    {"RCOUNT", 0, 1, N, {A}},          // 102
    {"RANK", 0, 1, N, {A}},            // 103
    {"PRANK", 0, 1, N, {A}},           // 104
    {"RRANK", 0, 1, N, {A}},           // 105
    {"GRANK", 0, 1, N, {A}},           // 106
    {"COUNT", 0, 2, N, {A, L}},        // 107
    {"PCOUNT", 0, 2, N, {A, L}},       // 108
    {"SUM", 0, 2, N, {N, L}},          // 109
    {"PSUM", 0, 2, N, {N, L}},         // 110
    {"AVG", 0, 2, N, {N, L}},          // 111
    {"PAVG", 0, 2, N, {N, L}},         // 112
    {"MIN", 0, 2, N, {N, L}},          // 113
    {"PMIN", 0, 2, N, {N, L}},         // 114
    {"MAX", 0, 2, N, {N, L}},          // 115
    {"PMAX", 0, 2, N, {N, L}},         // 116
    {"GSUM", 0, 2, N, {N, L}},         // 117
    {"GAVG", 0, 2, N, {N, L}},         // 118
    {"GMAX", 0, 2, N, {N, L}},         // 119
    {"GMIN", 0, 2, N, {N, L}},         // 120
    {"GCOUNT", 0, 2, N, {A, L}},       // 121
    {"RSUM", 0, 2, N, {N, L}},         // 122
    {"RAVG", 0, 2, N, {N, L}},         // 123
    {"RMAX", 0, 2, N, {N, L}},         // 124
    {"RMIN", 0, 2, N, {N, L}},         // 125
    {"RCOUNT", 0, 2, N, {A, L}},       // 126
    {"RANK", 0, 2, N, {A, L}},         // 127
    {"PRANK", 0, 2, N, {A, L}},        // 128
    {"RRANK", 0, 2, N, {A, L}},        // 129
    {"GRANK", 0, 2, N, {A, L}},        // 130
    {"ASUM", 0, 1, N, {N}},            // 131
    {"AAVG", 0, 1, N, {N}},            // 132
    {"AMAX", 0, 1, N, {N}},            // 133
    {"AMIN", 0, 1, N, {N}},            // 134
    {"ACOUNT", 0, 1, N, {A}},          // 135
    {"ARANK", 0, 1, N, {A}},           // 136
    {"ASUM", 0, 2, N, {N, L}},         // 137
    {"AAVG", 0, 2, N, {N, L}},         // 138
    {"AMAX", 0, 2, N, {N, L}},         // 139
    {"AMIN", 0, 2, N, {N, L}},         // 140
    {"ACOUNT", 0, 2, N, {A, L}},       // 141
    {"ARANK", 0, 2, N, {A, L}},        // 142
};

// Constant-initialised for the same reason as the executor arrays: registrations in other files
// may count a fault before this file's dynamic initialisation, and the count must not be reset
// afterwards.
constinit int g_faults = 0;

// Changes ASCII letters only and ignores the locale; bytes of double-byte characters come back
// unchanged, also where char is signed.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(const char* record_name, const char* name) {
  std::size_t i = 0;
  // Bounded by the size of the name field as well as by a terminator, so the scan cannot run past
  // the record.
  for (; i < sizeof(FunctionRecord::name) && record_name[i] != '\0'; ++i) {
    // A name shorter than the record's stops here, because its terminator differs from the
    // record's next letter; nothing after that terminator is read.
    if (Upper(record_name[i]) != Upper(name[i])) return false;
  }
  // The record's name is used up, so name must end here too. "SEI2WA1" against the record "SEI2WA"
  // matches six characters, then finds '1' and fails.
  return name[i] == '\0';
}

}  // namespace

// Zero until the registrations run at load; constant-initialised, so the
// order of the registering objects does not matter.
constinit Executor g_executors[kRecordCount + 1] = {};
constinit FastExecutor g_fast_executors[kRecordCount + 1] = {};
// Goes up by one with each replacement below and is left alone by Register, so code that remembers
// the value can tell that an executor was swapped.
constinit unsigned g_executors_version = 0;

// Numbers start at 1 while the array starts at 0: number 142 reads kRecords[141], and 0 or 143
// gives null.
const FunctionRecord* RecordAt(int number) {
  return (number >= 1 && number <= kRecordCount) ? &kRecords[number - 1] : nullptr;
}

// Gives the first record of an overloaded name, whatever its argument count: "MID" gives 23, the
// form with three arguments.
int FindByName(const char* name) { return FindByNameAndCount(name, 0); }

// Gives 0 for a null or unknown name, and for a known name without a form of that count.
int FindByNameAndCount(const char* name, int count) {
  if (name == nullptr) return 0;
  for (int i = 0; i < kRecordCount; ++i) {
    // The first match wins, so record order decides between overloads when count is 0. "IN" with
    // count 4 passes over 17 and 18 and gives 19. Count 0 accepts any form, so it cannot ask for
    // one without arguments: "LEFT" with 0 still gives 21.
    if (SameName(kRecords[i].name, name) && (count == 0 || kRecords[i].argument_count == count)) return i + 1;
  }
  return 0;
}

// Runs during static initialisation, where a bad binding is counted rather than reported; the
// remaining bindings are still entered.
void ExecutorRegistration::Register(const ExecutorBinding* bindings, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int r = bindings[i].record;
    // The range test must come first, since r indexes the array in the next test. A second binding
    // for a record is refused and the first stays, though which file comes first depends on
    // initialisation order.
    if (r < 1 || r > kRecordCount || g_executors[r] != nullptr || bindings[i].executor == nullptr) {
      ++g_faults;
      continue;
    }
    g_executors[r] = bindings[i].executor;
    // Copied without a test, unlike the main executor.
    g_fast_executors[r] = bindings[i].fast;
  }
}

// Zero means that every binding registered so far was accepted.
int RegistrationFaults() { return g_faults; }

// Returns the previous executor so that the caller can put it back. Null comes back both for a
// number out of range, where nothing changes, and for a record that had no executor.
Executor ReplaceExecutorForTesting(int number, Executor executor) {
  if (number < 1 || number > kRecordCount) return nullptr;
  const Executor old = g_executors[number];
  g_executors[number] = executor;
  // The fast executor belongs to the replaced function, so it is dropped to keep it from standing
  // in for the new one. Putting the old executor back through this function leaves the fast slot
  // null.
  g_fast_executors[number] = nullptr;
  ++g_executors_version;
  return old;
}

}  // namespace tv::fclib
