#pragma once
// The formula workspace, shared by compilation and execution, and the value
// encoding of the formula language: a type byte followed by its payload,
// which is also the encoding of the compiled form's items.
//
// Every buffer an executor argument can point into (the code copy in the
// text area, the value area) is followed by kPad zero bytes, so that reading
// a payload as the wrong type (a damaged compiled form, a host that answers
// another type than it declared) stays inside the workspace and finds a
// terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fclib/fcl.h"
#include "fclib/number.h"
#include "fclib/setup.h"

namespace tv::fclib {

inline constexpr std::size_t kStackEntries = 128;  // entries 1..127 are used
inline constexpr std::size_t kNodePool = 4096;     // node pool, then value area
inline constexpr std::size_t kTextArea = FCL_CODE_MAX;
inline constexpr std::size_t kResultSize = FCL_VALUE_MAX;
inline constexpr std::size_t kDatumOffset = 10;  // host datum buffer in the result buffer
inline constexpr std::size_t kDatumSize = FCL_DATUM_SIZE;
inline constexpr std::size_t kMaxCalls = 15;      // calls open at once
inline constexpr std::size_t kValueEntries = 32;  // entries 1..31 are used
inline constexpr std::size_t kMaxString = FCL_STRING_MAX;
inline constexpr std::size_t kPad = 16;

// One item of the compiled form as the runtime executes it, decoded once
// per compiled form.
using Executor = uint16_t (*)(const unsigned char* const* args, unsigned char* result, struct Workspace* ws);
using FastExecutor = std::size_t (*)(const unsigned char* const* args, unsigned char* out);
struct Step {
  uint8_t kind;         // StepKind
  uint8_t code;         // fetch: the item code; call: the record number
  uint8_t arguments;    // call: the record's argument count
  bool full;            // the value the step pushes finds the stack full
  uint16_t offset;      // the item in the code copy
  // Fail: the status. A number constant in a decimal mode: 1 + the place of
  // the NUMBER its text reads as among the plan's numbers; 0 for none. A
  // logic call: its LogicStep.
  uint16_t status;
  Executor executor;  // call: the record's executor
  FastExecutor fast;  // call in number mode 0: the executor's fast form, if any
};
// kStepLogic: a call of AND, OR or a comparison in number mode 0, which the
// runtime runs itself (a call step where it leaves the values to the
// executor).
enum StepKind : uint8_t { kStepConstant, kStepFetch, kStepCall, kStepLogic, kStepFail, kStepEnd };
// Every item takes two bytes or more: at most this many steps and the end.
inline constexpr std::size_t kMaxSteps = kTextArea / 2 + 1;
// A number constant takes three bytes or more.
inline constexpr std::size_t kMaxNumberConstants = kTextArea / 3;

struct Workspace {
  // Compilation.
  uint16_t code_length;
  uint16_t token_depth;
  uint16_t token_stack[kStackEntries];  // node offsets in the pool
  uint16_t operand_depth;
  uint16_t operand_stack[kStackEntries];
  uint16_t compile_flags;
  uint16_t previous_class;
  uint16_t call_level;
  uint16_t argument_counts[kMaxCalls + 1];
  const char* cursor;
  char token_text[kTextArea];
  uint16_t pool_used;      // bytes charged to the node pool
  uint16_t pool_physical;  // bytes the nodes occupy (never above pool_used)
  // The node pool at compile time, the value area at execution.
  alignas(8) unsigned char pool[kNodePool + kPad];

  // Both.
  FCLCALLBACK callback;
  void* context;
  // Compile: the formula text. Execution: the code copy.
  unsigned char text[kTextArea + kPad];
  // Compile: the form being assembled. Execution: each executor's and
  // fetch's value; bytes kDatumOffset.. are the host datum buffer.
  alignas(8) unsigned char result[kResultSize];

  // Execution.
  const unsigned char* current_item;  // the item handled last
  // Where the next fetch and the value writers build a value (kResultSize
  // bytes of room): the value area's free end, or the result buffer when
  // the area has not that much room left.
  unsigned char* out;
  uint16_t result_size;  // set by the value writers, 0 before
  // Decimal modes: the NUMBER the value just written reads as, when it is
  // known (set by the value writers and the fetch, false before).
  bool result_number_known;
  NUMBER result_number;
  uint16_t value_depth;
  const unsigned char* value_at[kValueEntries];  // entries 1..31
  // The value area's used bytes before the entry was pushed: an entry's
  // copy takes the difference to the next one's (a constant none).
  uint16_t used_below[kValueEntries];
  // Decimal modes: the NUMBER an entry's text reads as, where it is known,
  // so that executors take it without reading the text (ReadFirst).
  bool number_known[kValueEntries];
  NUMBER number_at[kValueEntries];
  // An entry's logical that a logic step gave, kept outside the value area.
  unsigned char logical_at[kValueEntries][2];
  uint16_t area_used;
  unsigned char* area_base;
  NUMBER scratch;   // first work area
  NUMBER scratch2;  // second work area

  // The steps of the compiled form in the code copy, kept while the next
  // execution runs the same bytes in the same kind of number mode (a
  // compilation in the workspace drops them).
  bool plan_valid;
  bool plan_decimal;
  uint16_t plan_length;
  const void* plan_table;     // the operation table the plan's numbers were read with
  unsigned plan_executors;    // the executors' version the plan's calls were taken from
  Step plan[kMaxSteps];
  NUMBER plan_numbers[kMaxNumberConstants];
};

inline Workspace* AsWorkspace(FCLHANDLE h) { return static_cast<Workspace*>(h); }
// The library's own workspace of FCLCOMPILE and FCLEXECUTE.
Workspace& StaticWorkspace();

// Whether formula numbers travel as decimal text (any number mode but 0).
inline bool DecimalMode() { return Settings().number_mode != 0; }

// The value size rule within the `room` bytes at v: the bytes of the value
// or item (type byte included); 0 for a code that has none, or when its
// terminator (or fixed payload) does not fit in them.
std::size_t BoundedValueSize(const unsigned char* v, std::size_t room);
// Whether a datum of this representation (the kind's high byte) is a
// zero-terminated text rather than a binary integer or double.
bool IsTextRepresentation(unsigned representation);

// Whether code is one of the five value types.
inline bool IsValueType(unsigned code) {
  return code == FCL_STRING || code == FCL_NUMBER || code == FCL_LOGICAL || code == FCL_TIME || code == FCL_DATE;
}

// Writes the empty value of a type into out (at most 10 bytes): the empty
// string, number 0 (eight zero bytes or the text "0"), logical 0, "000000",
// "00000000"; a type that is not a value type gives the empty string.
// Returns its size.
std::size_t WriteEmptyValue(unsigned type, unsigned char* out);

}  // namespace tv::fclib
