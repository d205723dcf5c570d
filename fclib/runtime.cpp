// The execute entry points: a stack machine over a copy of the compiled
// form. Constants are pushed where they lie in the code copy, fields and
// variables are fetched from the host, and call items run their record's
// executor on the top values. Every failure yields the empty value of the
// formula's result type with its status.
//
// The compiled form is not trusted: its length must lie within 5 and
// FCL_CODE_MAX and every item must end within it (else 1007).
#include <cstring>

#include "fclib/fcl.h"
#include "fclib/function_table.h"
#include "fclib/workspace.h"

namespace tv::fclib {
namespace {

constexpr std::size_t kValueLimit = kValueEntries - 1;  // entries 1..31

void Reset(Workspace* ws) {
  ws->value_depth = 0;
  ws->area_used = 0;
  ws->area_base = ws->pool;
  ws->current_item = nullptr;
}

// Copies the result buffer's value onto the value stack.
uint16_t PushResult(Workspace* ws) {
  const std::size_t size = BoundedValueSize(ws->result, kResultSize);
  if (size == 0) return FCL_ERR_CODE;
  if (ws->value_depth >= kValueLimit || ws->area_used + size >= kNodePool) return FCL_ERR_LIMIT;
  unsigned char* copy = ws->area_base + ws->area_used;
  std::memcpy(copy, ws->result, size);
  ws->values[++ws->value_depth] = ValueEntry{copy, static_cast<uint16_t>(size)};
  ws->area_used = static_cast<uint16_t>(ws->area_used + size);
  return 0;
}

// The type whose empty value an executor that wrote nothing leaves.
unsigned DeclaredType(const FunctionRecord& r, const unsigned char* const* args) {
  if (r.rule == 2 && r.argument_count >= 1) return args[0][0];
  if (r.rule == 3 && r.argument_count >= 2) return args[1][0];
  return r.result_type;
}

uint16_t Call(Workspace* ws, int number) {
  const FunctionRecord* r = RecordAt(number);
  if (r == nullptr) return FCL_ERR_FUNCTION;
  const int n = r->argument_count;
  if (ws->value_depth < n) return FCL_ERR_CODE;
  const unsigned char* args[kMaxArguments];
  const int base = ws->value_depth - n + 1;
  for (int i = 0; i < n; ++i) args[i] = ws->values[base + i].value;
  const Executor exec = ExecutorOf(number);
  if (exec == nullptr) return FCL_ERR_FUNCTION;
  const uint16_t count = static_cast<uint16_t>(n);
  std::memcpy(ws->result, &count, sizeof count);
  ws->result_written = false;
  if (const uint16_t st = exec(args, ws->result, ws); st != 0) return st;
  if (!ws->result_written) WriteEmptyValue(DeclaredType(*r, args), ws->result);
  for (int i = 0; i < n; ++i)
    ws->area_used = static_cast<uint16_t>(ws->area_used - ws->values[ws->value_depth--].area_size);
  return PushResult(ws);
}

uint16_t Run(Workspace* ws, std::size_t length) {
  const unsigned char* code = ws->text;
  std::size_t pos = 4;
  while (pos < length) {
    const unsigned char* item = code + pos;
    const unsigned c = item[0];
    const std::size_t size = BoundedValueSize(item, length - pos);
    if (IsValueType(c)) {
      if (size == 0) return FCL_ERR_CODE;
      if (ws->value_depth >= kValueLimit) return FCL_ERR_LIMIT;
      ws->values[++ws->value_depth] = ValueEntry{item, 0};
    } else if (c == FCL_FIELD || c == FCL_VARIABLE) {
      if (size == 0) return FCL_ERR_CODE;
      if (const uint16_t st = Fetch(ws, c, reinterpret_cast<const char*>(item + 1)); st != 0) return st;
      if (const uint16_t st = PushResult(ws); st != 0) return st;
    } else if (c == FCL_CALL) {
      if (size == 0) return FCL_ERR_CODE;
      if (const uint16_t st = Call(ws, item[1]); st != 0) return st;
    } else {
      break;
    }
    ws->current_item = item;
    pos += size;
  }
  return ws->value_depth == 1 ? 0 : FCL_ERR_CODE;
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
      std::memcpy(ws->text, compiled, length);
      std::memset(ws->text + length, 0, kPad);
      Reset(ws);
      status = Run(ws, length);
      if (status == 0) {
        const unsigned char* top = ws->values[1].value;
        const std::size_t room =
            ws->values[1].area_size != 0 ? ws->values[1].area_size : length - static_cast<std::size_t>(top - ws->text);
        const std::size_t size = BoundedValueSize(top, room);
        if (size == 0) {
          status = FCL_ERR_CODE;
        } else if (result != nullptr) {
          std::memmove(result, top, size);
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
