#pragma once
// The lexer of the formula language and the parse-tree nodes it makes. Nodes
// live in the workspace's node pool at even offsets and name each other by
// offset:
//   u8 class, kind, type, rule, argument count, text capacity - 1 (unused
//   high part); u16 masks[argument count]; u16 arguments[argument count];
//   the text, zero-terminated.
// A node is charged text length + 14 + 10 × argument count bytes of the
// 4,096-byte pool (1008 when they do not fit); its bytes in the pool never
// exceed what was charged.
#include <cstddef>
#include <cstdint>

#include "fclib/workspace.h"

namespace tv::fclib {

// Token kinds.
enum TokenKind : uint8_t {
  kStart = 0,
  kEnd = 1,
  kOr = 2,
  kAnd = 3,
  kEq = 4,
  kGt = 5,
  kLt = 6,
  kNe = 7,
  kGe = 8,
  kLe = 9,
  kAdd = 10,
  kSub = 11,
  kMul = 12,
  kDiv = 13,
  kMod = 14,
  kCall = 15,
  kComma = 16,
  kFieldRef = 17,
  kVariableRef = 18,
  kStringConst = 19,
  kNumberConst = 20,
  kPlaceholder = 21,
  kPrefix = 22,
  kOpen = 24,
  kClose = 25,
};

// Precedence classes.
enum TokenClass : uint8_t {
  kClassStart = 0,
  kClassEnd = 1,
  kClassOr = 2,
  kClassAnd = 3,
  kClassCompare = 4,
  kClassAdditive = 5,
  kClassMultiplicative = 6,
  kClassFunction = 7,
  kClassComma = 8,
  kClassOperand = 9,
  kClassPrefix = 10,
  kClassOpen = 11,
  kClassClose = 12,
};

// Compile flags.
enum CompileFlag : uint16_t {
  kFlagAnd = 1,
  kFlagOr = 2,
  kFlagCompare = 4,
  kFlagArithmetic = 8,
  kFlagCall = 16,
  kFlagVariable = 32,
  kFlagCompareNotVariable = 64,
  kFlagPlainComparison = 128,
};

uint8_t ClassOfKind(uint8_t kind);

struct Node {
  uint8_t cls;
  uint8_t kind;
  uint8_t type;
  uint8_t rule;
  uint8_t argc;
  uint8_t reserved;
};

inline Node* NodeAt(Workspace* ws, uint16_t off) { return reinterpret_cast<Node*>(ws->pool + off); }
uint16_t NodeMask(Workspace* ws, uint16_t off, int i);
uint16_t NodeArg(Workspace* ws, uint16_t off, int i);
void SetNodeArg(Workspace* ws, uint16_t off, int i, uint16_t arg);
char* NodeText(Workspace* ws, uint16_t off);

// A leaf node (no arguments). capacity: least room for its text, terminator
// included (the compiler's date conversion rewrites six-byte texts into
// eight digits).
uint16_t MakeLeaf(Workspace* ws, uint8_t kind, uint8_t type, const char* text, std::size_t length, std::size_t capacity,
                  uint16_t* off);
// A node of a function record with `argc` argument slots (masks from the
// record), its text the given name.
uint16_t MakeRecordNode(Workspace* ws, uint8_t kind, int record, int argc, const char* text, uint16_t* off);

// Reads the next token at ws->cursor. 0 with *have false: a run of signs
// that cancels out. Statuses 1001, 1002, 1005, 1008.
uint16_t NextToken(Workspace* ws, uint16_t* node, bool* have);

}  // namespace tv::fclib
