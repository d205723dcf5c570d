// The execute entry points: a stack machine over a copy of the compiled
// form. Constants are pushed where they lie in the code copy, fields and
// variables are fetched from the host, and call items run their record's
// executor on the top values. Every failure yields the empty value of the
// formula's result type with its status.
//
// The compiled form is not trusted: its length must lie within 5 and
// FCL_CODE_MAX and every item must end within it (else 1007). What depends
// only on its bytes and on the kind of number mode (each item's size and
// place, the record and argument count of a call, the stack depth at every
// item and so the statuses a malformed form ends with) is worked out once
// into the workspace's steps; the next execution of the same bytes runs
// them without looking at the items again. A step that ends the execution
// by the form's shape fails at the place where the items would, after the
// fetches and calls before it.
#include <algorithm>
#include <cstring>

#include "fclib/exec_logic.h"
#include "fclib/fcl.h"
#include "fclib/function_table.h"
#include "fclib/op_table.h"
#include "fclib/value_builder.h"
#include "fclib/workspace.h"

namespace tv::fclib {
namespace {

constexpr std::size_t kValueLimit = kValueEntries - 1;  // entries 1..31

// Decodes the code copy of the given length into the workspace's steps;
// with the decimal operation table, number constants are read into the
// plan's numbers.
void Decode(Workspace* ws, std::size_t length) {
  Step* step = ws->plan;
  const bool read_numbers = DecimalMode() && Ops().type == 5;
  uint16_t numbers = 0;
  auto fail = [&](std::size_t pos, uint16_t status) {
    *step = Step{kStepFail, 0, 0, false, static_cast<uint16_t>(pos), status, nullptr, nullptr};
  };
  std::size_t pos = 4, depth = 0;
  while (pos < length) {
    const unsigned char* item = ws->text + pos;
    const unsigned c = item[0];
    if (!IsValueType(c) && c != FCL_FIELD && c != FCL_VARIABLE && c != FCL_CALL) break;
    const std::size_t size = BoundedValueSize(item, length - pos);
    if (size == 0) return fail(pos, FCL_ERR_CODE);
    const uint16_t offset = static_cast<uint16_t>(pos);
    if (IsValueType(c)) {
      if (depth >= kValueLimit) return fail(pos, FCL_ERR_LIMIT);
      uint16_t number = 0;
      if (read_numbers && c == FCL_NUMBER && numbers < kMaxNumberConstants) {
        Ops().from_text(&ws->plan_numbers[numbers], reinterpret_cast<const char*>(item + 1));
        number = ++numbers;
      }
      *step++ = Step{kStepConstant, 0, 0, false, offset, number, nullptr, nullptr};
      ++depth;
    } else if (c != FCL_CALL) {
      // A full stack shows after the fetch (the host's refusal first).
      const bool full = depth >= kValueLimit;
      *step++ = Step{kStepFetch, static_cast<uint8_t>(c), 0, full, offset, 0, nullptr, nullptr};
      if (full) return fail(pos, FCL_ERR_LIMIT);
      ++depth;
    } else {
      const FunctionRecord* r = RecordAt(item[1]);
      if (r == nullptr) return fail(pos, FCL_ERR_FUNCTION);
      const std::size_t n = r->argument_count;
      if (depth < n) return fail(pos, FCL_ERR_CODE);
      const Executor executor = g_executors[item[1]];
      if (executor == nullptr) return fail(pos, FCL_ERR_FUNCTION);  // a test emptied the slot
      depth = depth - n + 1;
      const bool full = depth > kValueLimit;
      const FastExecutor fast = DecimalMode() ? nullptr : g_fast_executors[item[1]];
      const LogicStep logic = n == 2 ? LogicStepOf(fast) : LogicStep::kNone;
      *step++ = Step{logic != LogicStep::kNone ? kStepLogic : kStepCall, item[1], static_cast<uint8_t>(n), full,
                     offset, static_cast<uint16_t>(logic), executor, fast};
      if (full) return fail(pos, FCL_ERR_LIMIT);
    }
    pos += size;
  }
  if (depth != 1) return fail(pos, FCL_ERR_CODE);
  *step = Step{kStepEnd, 0, 0, false, static_cast<uint16_t>(pos), 0, nullptr, nullptr};  // status 0
}

// The type whose empty value an executor that wrote nothing leaves.
unsigned DeclaredType(const FunctionRecord& r, const unsigned char* const* args) {
  if (r.rule == 2 && r.argument_count >= 1) return args[0][0];
  if (r.rule == 3 && r.argument_count >= 2) return args[1][0];
  return r.result_type;
}

// Copies the first and the last bytes of a value of size bytes, N to N * 2,
// in two overlapping words.
template <typename Word>
[[gnu::always_inline]] inline void CopyEnds(unsigned char* dest, const unsigned char* source, std::size_t size) {
  Word head, tail;
  std::memcpy(&head, source, sizeof head);
  std::memcpy(&tail, source + size - sizeof tail, sizeof tail);
  std::memcpy(dest, &head, sizeof head);
  std::memcpy(dest + size - sizeof tail, &tail, sizeof tail);
}

// Copies size bytes (at least 2); values are mostly a few bytes.
void CopyValue(unsigned char* dest, const unsigned char* source, std::size_t size) {
  if (size >= 8 && size <= 16) {
    CopyEnds<uint64_t>(dest, source, size);
  } else if (size < 8) {
    size >= 4 ? CopyEnds<uint32_t>(dest, source, size) : CopyEnds<uint16_t>(dest, source, size);
  } else {
    std::memmove(dest, source, size);
  }
}

// Moves the values of the stack's first depth entries that lie in the value
// area (used bytes in all) to its start, in order; returns used.
std::size_t Compact(Workspace* ws, std::size_t depth, std::size_t used) {
  unsigned char* end = ws->area_base;
  for (std::size_t d = 1; d <= depth; ++d) {
    const std::size_t size = (d < depth ? ws->used_below[d + 1] : used) - ws->used_below[d];
    if (size == 0) continue;
    std::memmove(end, ws->value_at[d], size);
    ws->value_at[d] = end;
    end += size;
  }
  return static_cast<std::size_t>(end - ws->area_base);
}

// Runs a call step's executor (the record has no fast form, or the fast
// form left these arguments to it) with what executors may read of the
// workspace set, the item before it among them; an executor that wrote
// nothing leaves the empty value. Writes the value's size to *size.
[[gnu::noinline]] uint16_t RunExecutor(Workspace* ws, const Step* step, const unsigned char* const* args,
                                       std::size_t depth, std::size_t* size) {
  const uint16_t count = step->arguments;
  std::memcpy(ws->out, &count, sizeof count);
  ws->result_size = 0;
  ws->result_number_known = false;
  ws->current_item = step == ws->plan ? nullptr : ws->text + step[-1].offset;
  ws->value_depth = static_cast<uint16_t>(depth);
  if (const uint16_t st = step->executor(args, ws->out, ws); st != 0) return st;
  if (ws->result_size == 0) {
    ws->result_size = static_cast<uint16_t>(WriteEmptyValue(DeclaredType(*RecordAt(step->code), args), ws->out));
  }
  *size = ws->result_size;
  return 0;
}

// The value of size bytes in the result buffer moved into a value area
// that has no room left at its end: the live values move together first.
// Returns where the value is now.
[[gnu::noinline, gnu::cold]] unsigned char* PlaceInCompactArea(Workspace* ws, std::size_t depth, std::size_t used,
                                                               std::size_t size) {
  unsigned char* at = ws->area_base + Compact(ws, depth, used);
  CopyValue(at, ws->result, size);
  return at;
}

// Runs the steps. Fetches and executors build their values in place at the
// value area's free end, so a value is pushed without being copied; the
// arguments a call takes off the stack keep their place until the area
// runs short of room for the next value and the live values are moved
// together; in number mode 0 the logical of AND, OR or a comparison of two
// numbers is kept in its entry's slot outside the area instead (moved in
// like the others when the area is compacted). The used bytes that count
// against the area's limit are those of the values on the stack. The stack's depth and the bytes live in
// locals (no executor reads them) and go back to the workspace at the end.
// kDecimal: the plan's numbers and the NUMBERs values carry are kept.
template <bool kDecimal>
uint16_t Run(Workspace* ws) {
  // end: the area's bytes in place, never below used (where compaction
  // puts the next value, whatever lies outside the area below it)
  std::size_t depth = 0, used = 0, end = 0;
  unsigned char* const area = ws->area_base;
  uint16_t status = 0;
  // Points out at room for a value.
  auto reserve = [&] {
    if (end + kResultSize > kNodePool) end = Compact(ws, depth, used);
    ws->out = end + kResultSize <= kNodePool ? area + end : ws->result;
  };
  // Pushes the value of size bytes built at out; full: the stack has no
  // room for it.
  auto push = [&](bool full, std::size_t size) -> uint16_t {
    if (full || used + size >= kNodePool) return FCL_ERR_LIMIT;
    unsigned char* at = ws->out;
    if (at == ws->result) at = PlaceInCompactArea(ws, depth, used, size);
    ++depth;
    ws->value_at[depth] = at;
    ws->used_below[depth] = static_cast<uint16_t>(used);
    if (kDecimal) {
      ws->number_known[depth] = ws->result_number_known;
      if (ws->result_number_known) ws->number_at[depth] = ws->result_number;
    }
    end = static_cast<std::size_t>(at - area) + size;
    used += size;
    return 0;
  };
  for (const Step* step = ws->plan;; ++step) {
    switch (step->kind) {
      case kStepConstant:
        ++depth;
        ws->value_at[depth] = ws->text + step->offset;
        ws->used_below[depth] = static_cast<uint16_t>(used);
        if (kDecimal) {
          ws->number_known[depth] = step->status != 0;
          if (step->status != 0) ws->number_at[depth] = ws->plan_numbers[step->status - 1];
        }
        break;
      case kStepFetch:
        reserve();
        if (kDecimal) ws->result_number_known = false;
        status = Fetch(ws, step->code, reinterpret_cast<const char*>(ws->text + step->offset + 1));
        if (status == 0) status = push(step->full, ws->result_size);
        break;
      case kStepLogic:
        if (const int v = kDecimal ? -1 : LogicalOf(static_cast<LogicStep>(step->status), ws->value_at[depth - 1],
                                                   ws->value_at[depth]);
            v >= 0) {
          // The logical takes the two values' place in its entry's slot;
          // its bytes count as a pushed value's. Compaction moves it to
          // the two bytes below the new used, so the next value is built
          // at used or past it even when the two values lay outside the
          // area and freed nothing.
          --depth;
          used = ws->used_below[depth];
          if (used + 2 >= kNodePool) {
            status = FCL_ERR_LIMIT;
            break;
          }
          unsigned char* at = ws->logical_at[depth];
          at[0] = FCL_LOGICAL;
          at[1] = static_cast<unsigned char>(v);
          ws->value_at[depth] = at;
          used += 2;
          end = std::max(end, used);
          break;
        }
        [[fallthrough]];
      case kStepCall: {
        reserve();
        const std::size_t n = step->arguments;
        const unsigned char* const* args = ws->value_at + (depth - n + 1);
        std::size_t size = kDecimal || step->fast == nullptr ? 0 : step->fast(args, ws->out);
        if (size == 0) status = RunExecutor(ws, step, args, depth, &size);
        if (status != 0) break;
        if (n != 0) {
          depth -= n;
          used = ws->used_below[depth + 1];
        }
        status = push(step->full, size);
        break;
      }
      default:
        status = step->status;
        step = nullptr;  // the end, or a failure the form's shape gives
        break;
    }
    if (status != 0 || step == nullptr) break;
  }
  ws->value_depth = static_cast<uint16_t>(depth);
  ws->area_used = static_cast<uint16_t>(used);
  return status;
}

uint16_t Execute(Workspace* ws, FCLCALLBACK callback, void* context, const unsigned char* compiled,
                 unsigned char* result) {
  uint16_t status = FCL_ERR_CODE;
  unsigned type = FCL_STRING;
  if (ws != nullptr && compiled != nullptr) {
    ws->callback = callback;
    ws->context = context;
    type = compiled[0];
    const std::size_t length = compiled[2] | (static_cast<std::size_t>(compiled[3]) << 8);
    if (length >= 5 && length <= FCL_CODE_MAX) {
      const bool decimal = DecimalMode();
      const void* table = &Ops();
      if (!ws->plan_valid || ws->plan_length != length || ws->plan_decimal != decimal || ws->plan_table != table ||
          ws->plan_executors != g_executors_version || std::memcmp(ws->text, compiled, length) != 0) {
        std::memcpy(ws->text, compiled, length);
        std::memset(ws->text + length, 0, kPad);
        Decode(ws, length);
        ws->plan_valid = true;
        ws->plan_length = static_cast<uint16_t>(length);
        ws->plan_decimal = decimal;
        ws->plan_table = table;
        ws->plan_executors = g_executors_version;
      }
      ws->value_depth = 0;
      ws->area_used = 0;
      ws->area_base = ws->pool;
      status = ws->plan_decimal ? Run<true>(ws) : Run<false>(ws);
      if (status == 0) {
        // The one value left: built with its size in the value area, or a
        // constant in the code copy.
        const unsigned char* top = ws->value_at[1];
        const std::size_t size = ws->area_used != 0
                                     ? ws->area_used
                                     : BoundedValueSize(top, length - static_cast<std::size_t>(top - ws->text));
        if (size == 0) {
          status = FCL_ERR_CODE;
        } else if (result != nullptr) {
          CopyValue(result, top, size);
        }
      }
    }
  }
  if (status != 0 && result != nullptr) WriteEmptyValue(type, result);
  return status;
}

}  // namespace
}  // namespace tv::fclib

extern "C" {

uint16_t FCLEXECUTE(FCLCALLBACK callback, void* context, const unsigned char* compiled, unsigned char* result) {
  return tv::fclib::Execute(&tv::fclib::StaticWorkspace(), callback, context, compiled, result);
}

uint16_t FCLEXECUTE2(FCLCALLBACK callback, void* context, const unsigned char* compiled, unsigned char* result,
                     FCLHANDLE workspace) {
  return tv::fclib::Execute(tv::fclib::AsWorkspace(workspace), callback, context, compiled, result);
}

}  // extern "C"
