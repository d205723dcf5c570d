// The compile entry points: the formula text is parsed into a tree and its
// items are generated in post-order between a 4-byte header (result type,
// compile flags, total length) and a zero terminator.
#include <cstring>

#include "fclib/fcl.h"
#include "fclib/lexer.h"
#include "fclib/parser.h"
#include "fclib/value_builder.h"
#include "fclib/workspace.h"

namespace tv::fclib {
namespace {

constexpr unsigned char kEmptyForm[7] = {FCL_STRING, 0, 7, 0, FCL_STRING, 0, 0};

uint16_t Generate(Workspace* ws, uint16_t off) {
  const Node node = *NodeAt(ws, off);
  for (int i = 0; i < node.argc; ++i) {
    if (const uint16_t st = Generate(ws, NodeArg(ws, off, i)); st != 0) return st;
  }
  const char* text = NodeText(ws, off);
  unsigned char item[kResultSize];
  uint16_t size = 0;
  if ((node.cls >= kClassOr && node.cls <= kClassFunction) || node.cls == kClassPrefix) {
    size = BuildValue(FCL_CALL, node.argc, text, item, ws);
  } else if (node.kind == kFieldRef) {
    size = BuildValue(FCL_FIELD, 0, text, item, ws);
  } else if (node.kind == kVariableRef) {
    size = BuildValue(FCL_VARIABLE, 0, text, item, ws);
  } else if (node.kind == kStringConst || node.kind == kNumberConst) {
    size = BuildValue(node.type, 0, text, item, ws);
  }
  if (size == 0) return FCL_ERR_CODE;
  if (ws->code_length + size + 1u > FCL_CODE_MAX) return FCL_ERR_LIMIT;
  std::memcpy(ws->result + ws->code_length, item, size);
  ws->code_length = static_cast<uint16_t>(ws->code_length + size);
  return 0;
}

uint16_t Compile(Workspace* ws, FCLCALLBACK callback, void* context, const char* text, unsigned char* out,
                 uint16_t* out_length) {
  if (out != nullptr) std::memcpy(out, kEmptyForm, sizeof kEmptyForm);
  if (out_length != nullptr) *out_length = sizeof kEmptyForm;
  if (ws == nullptr) return FCL_ERR_CODE;
  ws->plan_valid = false;  // the text area is the formula's now
  ws->callback = callback;
  ws->context = context;
  ws->compile_flags = 0;
  ws->token_depth = 0;
  ws->operand_depth = 0;
  ws->pool_used = 0;
  ws->pool_physical = 0;
  ws->code_length = 4;
  if (text == nullptr) text = "";
  const std::size_t length = strnlen(text, FCL_TEXT_MAX + 1);
  if (length > FCL_TEXT_MAX) return FCL_ERR_LIMIT;
  std::size_t skip = 0;
  while (text[skip] == ' ') ++skip;
  std::memcpy(ws->text, text + skip, length - skip + 1);
  if (ws->text[0] == '\0') return 0;
  ws->cursor = reinterpret_cast<const char*>(ws->text);
  if (const uint16_t st = Parse(ws); st != 0) return st;
  const uint16_t root = ws->operand_stack[1];
  if (const uint16_t st = Generate(ws, root); st != 0) return st;
  const Node* r = NodeAt(ws, root);
  if (r->cls == kClassCompare && r->argc == 2 && NodeAt(ws, NodeArg(ws, root, 0))->cls == kClassOperand &&
      NodeAt(ws, NodeArg(ws, root, 1))->cls == kClassOperand) {
    ws->compile_flags |= kFlagPlainComparison;
  }
  const uint16_t total = static_cast<uint16_t>(ws->code_length + 1);
  ws->result[0] = r->type;
  ws->result[1] = static_cast<unsigned char>(ws->compile_flags & 0xFFu);
  ws->result[2] = static_cast<unsigned char>(total & 0xFFu);
  ws->result[3] = static_cast<unsigned char>(total >> 8);
  ws->result[ws->code_length] = 0;
  if (out != nullptr) std::memcpy(out, ws->result, total);
  if (out_length != nullptr) *out_length = total;
  return 0;
}

}  // namespace
}  // namespace tv::fclib

extern "C" {

uint16_t FCLCOMPILE(FCLCALLBACK callback, void* context, const char* text, unsigned char* out, uint16_t* out_length) {
  tv::fclib::Workspace& ws = tv::fclib::StaticWorkspace();
  std::memset(&ws, 0, sizeof ws);
  return tv::fclib::Compile(&ws, callback, context, text, out, out_length);
}

uint16_t FCLCOMPILE2(FCLCALLBACK callback, void* context, const char* text, unsigned char* out, uint16_t* out_length,
                     FCLHANDLE workspace) {
  return tv::fclib::Compile(tv::fclib::AsWorkspace(workspace), callback, context, text, out, out_length);
}

}  // extern "C"
